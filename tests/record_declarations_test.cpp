// The declarations of the switches (kSwitchOptions) and of a file record's fields (kFileFields)
// against the codecs they drive: each declared switch and field, changed alone, is written by the
// JSON Lines writer, read back by the reader as it was and kept by the record spool.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "index/index_records.h"
#include "index/record_spool.h"
#include "output/index_reader.h"
#include "output/record_writers.h"
#include "support/fixtures.h"

namespace quorvel {
namespace {

using testing::StringSink;

// Keeps the selection and the files it is given.
class Keeper final : public IndexObserver {
 public:
  void Started(const IndexRecord& index) override {
    Has = index.HasSelection;
    Switches = index.Selection.Switches;
  }
  void Directory(const DirectoryRecord&) override {}
  void File(const FileRecord& file) override {
    Sizes.push_back(file.Size);
    Attributes.push_back(file.Attributes);
    Links.push_back(file.IsLink ? "link:" + std::string(file.LinkTarget) : "plain");
    Modified.push_back(file.Modified.Seconds);
  }
  void Kind(const KindRecord&) override {}
  void Finished(const SummaryRecord&) override {}
  bool Has = false;
  std::array<bool, kSelectionSwitchCount> Switches{};
  std::vector<std::int64_t> Sizes;
  std::vector<std::uint32_t> Attributes;
  std::vector<std::string> Links;
  std::vector<std::int64_t> Modified;
};

// Gives a whole index of one directory holding `file` (named "a.txt") to `observer`.
void Feed(IndexObserver& observer, const SelectionRecord& selection, FileRecord file) {
  IndexRecord index;
  index.Root = "/r";
  index.Version = "1.2.3.4";
  index.Started = FileTime{1'700'000'000, 0, true};
  index.HasSelection = true;
  index.Selection = selection;
  if (file.Hashing) index.HashAlgorithm = "xxh128";
  observer.Started(index);
  DirectoryRecord root;
  root.Files = 1;
  root.Bytes.Add(static_cast<std::uint64_t>(file.Size));
  observer.Directory(root);
  file.Directory = "";
  file.Name = "a.txt";
  observer.File(file);
  observer.Tree(TreeRecord{"", 1, root.Bytes});
  observer.Kind(KindRecord{u".txt", 1, root.Bytes});
  SummaryRecord summary;
  summary.Directories = 1;
  summary.Files = 1;
  summary.Bytes = root.Bytes;
  summary.Kinds = 1;
  observer.Finished(summary);
}

std::string Jsonl(const SelectionRecord& selection, const FileRecord& file) {
  StringSink sink;
  auto writer = MakeRecordWriter(RecordFormat::Jsonl, sink, RecordRunInfo{"1.2.3.4", {}, {}});
  Feed(*writer, selection, file);
  return sink.data;
}

// What the reader gives of `text`, written again.
std::string ReadAndWritten(const std::string& text, Keeper& kept) {
  StringSink sink;
  auto writer = MakeRecordWriter(RecordFormat::Jsonl, sink, RecordRunInfo{"9", {}, {}});
  ObserverFan both;
  both.Add(*writer);
  both.Add(kept);
  EXPECT_EQ(ReadIndexBytes(text, "declared.jsonl", both), ReadOutcome::Complete) << text;
  return sink.data;
}

FileRecord PlainFile() {
  FileRecord file;
  file.Size = 3;
  file.Modified = FileTime{1'600'000'000, 0, true};
  file.Attributes = Attribute::Archive;
  return file;
}

TEST(SwitchDeclarations, EverySelectionSwitchAloneIsWrittenReadAndSpooled) {
  const FileRecord file = PlainFile();
  const std::string none = Jsonl(SelectionRecord{}, file);
  for (const SwitchOption& option : kSwitchOptions) {
    if (option.Role == SwitchRole::Display) continue;
    SelectionRecord selection;
    selection[option.Field] = true;
    // From the options and back: the switch's own field, and no other.
    IndexOptions options;
    for (const SwitchOption& other : kSwitchOptions) options.*other.Field = false;
    options.*option.Field = true;
    SelectionRecord fromOptions = SelectionRecord::FromOptions(options);
    fromOptions.FileMask = {};
    EXPECT_EQ(fromOptions, selection) << option.Flag;
    IndexOptions applied;
    selection.ApplyTo(applied);
    for (const SwitchOption& other : kSwitchOptions) {
      if (other.Role != SwitchRole::Display) {
        EXPECT_EQ(applied.*other.Field, other.Field == option.Field) << option.Flag;
      }
    }

    const std::string text = Jsonl(selection, file);
    EXPECT_NE(text, none) << option.Flag;
    EXPECT_NE(text.find("\"" + std::string(option.Key) + "\""), std::string::npos) << text;
    Keeper kept;
    EXPECT_EQ(ReadAndWritten(text, kept), text);
    EXPECT_TRUE(kept.Has);
    EXPECT_EQ(kept.Switches, selection.Switches) << option.Flag;

    RecordSpool spool;
    Feed(spool, selection, file);
    Keeper replayed;
    ASSERT_TRUE(spool.Replay(replayed));
    EXPECT_EQ(replayed.Switches, selection.Switches) << option.Flag;
  }
}

TEST(SwitchDeclarations, AttributeOptionsAreTheAttributeLetters) {
  // Each attribute option's value is one bit, and all of them are what "any attribute" takes.
  std::uint32_t all = 0;
  for (const SwitchOption& option : kSwitchOptions) {
    if (option.Role != SwitchRole::Attribute) continue;
    EXPECT_EQ(option.AttributeValue & (option.AttributeValue - 1), 0U) << option.Flag;
    EXPECT_EQ(all & option.AttributeValue, 0U) << option.Flag;
    all |= option.AttributeValue;
  }
  EXPECT_EQ(all, 18599U);
}

// A file whose one field, `field`, differs from PlainFile.
template <typename Field>
FileRecord Changed(const Field& field) {
  FileRecord file = PlainFile();
  if constexpr (std::is_same_v<Field, CountField<FileRecord>>) {
    file.*field.Member = 7;
  } else if constexpr (std::is_same_v<Field, TimeField<FileRecord>>) {
    file.*field.Member = FileTime{1'500'000'000, 250'000'000, true};
  } else if constexpr (std::is_same_v<Field, AttributeField<FileRecord>>) {
    file.*field.Member = Attribute::ReadOnly | Attribute::Hidden;
  } else if constexpr (std::is_same_v<Field, StampField>) {
    // Only a hashing run has them, and its files have their hashes (here: the reason for none).
    file.*field.Hashing = true;
    file.*field.Changed = FileTime{1'600'000'001, 5'000'000, true};
    file.*field.Inode = 4242;
    file.HashError = "Permission denied";
  } else if constexpr (std::is_same_v<Field, HashField>) {
    file.*field.Hashing = true;
    file.*field.Hash = "xxh128:0123456789abcdef0123456789abcdef";
  } else {
    file.*field.IsLink = true;
    file.*field.Target = "../t\xff";
  }
  return file;
}

TEST(FileFieldDeclarations, EveryFieldChangedAloneIsWrittenReadAndSpooled) {
  const std::string plain = Jsonl(SelectionRecord{}, PlainFile());
  int fields = 0;
  ForEachFileField([&](const auto& field) {
    ++fields;
    const FileRecord file = Changed(field);
    const std::string text = Jsonl(SelectionRecord{}, file);
    EXPECT_NE(text, plain) << field.Key;
    EXPECT_NE(text.find("\"" + std::string(field.Key) + "\":"), std::string::npos) << text;
    Keeper kept;
    EXPECT_EQ(ReadAndWritten(text, kept), text) << field.Key;

    RecordSpool spool;
    Feed(spool, SelectionRecord{}, file);
    StringSink sink;
    auto writer = MakeRecordWriter(RecordFormat::Jsonl, sink, RecordRunInfo{"1.2.3.4", {}, {}});
    ASSERT_TRUE(spool.Replay(*writer));
    EXPECT_EQ(sink.data, text) << field.Key;
  });
  EXPECT_EQ(fields, static_cast<int>(std::tuple_size_v<decltype(kFileFields)>));
}

TEST(FileFieldDeclarations, CsvColumnsAreTheDeclaredOnes) {
  std::string header = "\xEF\xBB\xBFtype,path";
  ForEachFileField([&](const auto& field) {
    // The hash is a column only in a run that hashes (below).
    if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(field)>, HashField>) {
      if (field.Csv) header += "," + std::string(field.Key);
    }
  });
  header += ",path_bytes\r\n";
  EXPECT_EQ(header,
            "\xEF\xBB\xBFtype,path,size,created,modified,accessed,attributes,path_bytes\r\n");
  StringSink sink;
  auto writer = MakeRecordWriter(RecordFormat::Csv, sink, RecordRunInfo{"1.2.3.4", {}, {}});
  Feed(*writer, SelectionRecord{}, PlainFile());
  EXPECT_TRUE(sink.data.starts_with(header)) << sink.data;
}

TEST(FileFieldDeclarations, AHashingRunHasTheHashColumnAndFormat3) {
  FileRecord file = PlainFile();
  file.Hashing = true;
  file.Hash = "xxh128:0123456789abcdef0123456789abcdef";
  StringSink csv;
  auto writer = MakeRecordWriter(RecordFormat::Csv, csv, RecordRunInfo{"1.2.3.4", {}, {}});
  Feed(*writer, SelectionRecord{}, file);
  EXPECT_TRUE(csv.data.starts_with(
      "\xEF\xBB\xBFtype,path,size,created,modified,accessed,attributes,hash,path_bytes\r\n"))
      << csv.data;
  EXPECT_NE(csv.data.find(",A,xxh128:0123456789abcdef0123456789abcdef,\r\n"), std::string::npos)
      << csv.data;
  const std::string text = Jsonl(SelectionRecord{}, file);
  EXPECT_TRUE(text.starts_with(R"({"type":"index","format":3,)")) << text;
  EXPECT_NE(text.find(R"(,"hash":"xxh128"})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("changed":null,"inode":0,"hash":"xxh128:0123)"), std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("unhashed":0})"), std::string::npos) << text;
  // Without hashing: format 2 and none of the keys.
  const std::string plain = Jsonl(SelectionRecord{}, PlainFile());
  EXPECT_TRUE(plain.starts_with(R"({"type":"index","format":2,)")) << plain;
  EXPECT_EQ(plain.find("hash"), std::string::npos) << plain;
  EXPECT_EQ(plain.find("inode"), std::string::npos) << plain;
}

}  // namespace
}  // namespace quorvel
