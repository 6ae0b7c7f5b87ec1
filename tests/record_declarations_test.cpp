// The declarations of the switches (kSwitchOptions) and of the records' fields (kFileFields,
// kIndexRecordFields, ...) against the codecs they drive: each declared switch and field, changed
// alone, is written by the JSON Lines writer, read back by the reader as it was (or, for a count
// the reader checks against what it counts, refused) and kept by the record spool.
#include <gtest/gtest.h>

#include <set>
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

// A whole index of one directory holding one file (named "a.txt"), record by record.
struct Sample {
  IndexRecord Index;
  DirectoryRecord Dir;
  FileRecord File;
  TreeRecord Tree;
  KindRecord Kind;
  SummaryRecord Summary;
};

Sample MakeSample(const SelectionRecord& selection, FileRecord file) {
  Sample sample;
  sample.Index.Root = "/r";
  sample.Index.Version = "1.2.3.4";
  sample.Index.Started = FileTime{1'700'000'000, 0, true};
  sample.Index.HasSelection = true;
  sample.Index.Selection = selection;
  if (file.Hashing) sample.Index.HashAlgorithm = "xxh128";
  sample.Dir.Files = 1;
  sample.Dir.Bytes.Add(static_cast<std::uint64_t>(file.Size));
  file.Directory = "";
  file.Name = "a.txt";
  sample.File = file;
  sample.Tree = TreeRecord{"", 1, sample.Dir.Bytes};
  sample.Kind = KindRecord{u".txt", 1, sample.Dir.Bytes};
  sample.Summary.Directories = 1;
  sample.Summary.Files = 1;
  sample.Summary.Bytes = sample.Dir.Bytes;
  sample.Summary.Kinds = 1;
  return sample;
}

void Feed(IndexObserver& observer, const Sample& sample) {
  observer.Started(sample.Index);
  observer.Directory(sample.Dir);
  observer.File(sample.File);
  observer.Tree(sample.Tree);
  observer.Kind(sample.Kind);
  observer.Finished(sample.Summary);
}

void Feed(IndexObserver& observer, const SelectionRecord& selection, FileRecord file) {
  Feed(observer, MakeSample(selection, std::move(file)));
}

std::string Written(RecordFormat format, const Sample& sample) {
  StringSink sink;
  auto writer = MakeRecordWriter(format, sink, RecordRunInfo{"1.2.3.4", {}, {}});
  Feed(*writer, sample);
  return sink.data;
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

// Makes `sample` a run that hashes content, its file hashed.
void Hash(Sample& sample) {
  sample.Index.HashAlgorithm = "xxh128";
  sample.File.Hashing = true;
  sample.File.Hash = "xxh128:0123456789abcdef0123456789abcdef";
}

// Changes `field` of `record` (one of `sample`'s) from what MakeSample gives it, and whatever
// else the field needs to be written at all.
template <typename Record>
void Change(const CountField<Record>& field, Record& record, Sample& sample) {
  record.*field.Member = 7;
  if (field.When == Written::WhereExcluding) sample.Index.Selection.ExcludePatterns = {"*.o"};
  if (field.When == Written::WhereHashing) Hash(sample);
}
template <typename Record>
void Change(const TotalField<Record>& field, Record& record, Sample&) {
  record.*field.Member = ExactBytes(99);
}
template <typename Record>
void Change(const TimeField<Record>& field, Record& record, Sample&) {
  record.*field.Member = FileTime{1'500'000'000, 250'000'000, true};
}
template <typename Record>
void Change(const PathField<Record>& field, Record& record, Sample&) {
  record.*field.Member = "/s\xff";
}
template <typename Record>
void Change(const AbsolutePathField<Record>& field, Record& record, Sample&) {
  record.*field.Member = "/abs\xff";
}
template <typename Record>
void Change(const TextField<Record>& field, Record& record, Sample& sample) {
  // The one optional text names the algorithm of a run that hashes.
  if (field.Optional) {
    Hash(sample);
  } else {
    record.*field.Member = "5.6";
  }
}
template <typename Record>
void Change(const FlagCountField<Record>& field, Record& record, Sample&) {
  record.*field.Flag = true;
  record.*field.Count = 3;
}
template <typename Record>
void Change(const DetailsField<Record>& field, Record& record, Sample&) {
  record.*field.Has = true;
  EntryDetails& details = record.*field.Details;
  details.Created = FileTime{1'400'000'000, 0, true};
  details.Modified = FileTime{1'500'000'000, 250'000'000, true};
  details.Attributes = Attribute::Directory | Attribute::ReadOnly;
}
void Change(const ListingField& field, DirectoryRecord& dir, Sample&) {
  dir.*field.Listing = ListingExtent::Partial;
  dir.*field.Reason = "Input/output error";
}
// The switches have their own test above.
void Change(const SelectionField& field, IndexRecord& index, Sample&) {
  SelectionRecord& selection = index.*field.Member;
  selection.FileMask = "*.txt";
  selection.ExcludePatterns = {"*.o"};
  selection.MaxDepth = 2;
}
void Change(const VolumeField& field, IndexRecord& index, Sample&) {
  index.*field.Member = VolumeRecord{"ext4", "Disk", "0c6a-11"};
}
void Change(const ExtensionField& field, KindRecord& kind, Sample&) {
  kind.*field.Member = u".md";
}

// The first key a field writes.
template <typename Field>
std::string FirstKey(const Field& field) {
  if constexpr (requires { field.Key; }) {
    return std::string(field.Key);
  } else if constexpr (std::is_same_v<Field, ListingField>) {
    return "complete";
  } else {
    return "created";  // the details
  }
}

class Ignore final : public IndexObserver {
 public:
  void Started(const IndexRecord&) override {}
  void Directory(const DirectoryRecord&) override {}
  void File(const FileRecord&) override {}
  void Kind(const KindRecord&) override {}
  void Finished(const SummaryRecord&) override {}
};

// Each field of `declared`, the declaration of the records `Sample::*record`, changed alone: the
// JSON Lines text changes and has its key; the record spool gives it back as it came; the reader
// reads it back as it was, or refuses it where the field is one of `counted`, the values it
// checks against what it counts; a field that fills a CSV column changes the CSV.
template <typename Declared, typename Record>
void EveryFieldChangedAlone(const Declared& declared, Record Sample::*record,
                            const std::set<std::string>& counted) {
  const Sample plain = MakeSample(SelectionRecord{}, PlainFile());
  const std::string plainText = Written(RecordFormat::Jsonl, plain);
  const std::string plainCsv = Written(RecordFormat::Csv, plain);
  int fields = 0;
  ForEachDeclared(declared, [&](const auto& field) {
    ++fields;
    using Field = std::remove_cvref_t<decltype(field)>;
    // The writer writes the format of the run it writes, whatever the record says.
    if constexpr (!std::is_same_v<Field, FormatField>) {
      Sample changed = plain;
      Change(field, changed.*record, changed);
      const std::string key = FirstKey(field);
      const std::string text = Written(RecordFormat::Jsonl, changed);
      EXPECT_NE(text, plainText) << key;
      EXPECT_NE(text.find("\"" + key + "\":"), std::string::npos) << text;

      RecordSpool spool;
      Feed(spool, changed);
      StringSink sink;
      auto writer = MakeRecordWriter(RecordFormat::Jsonl, sink, RecordRunInfo{"1.2.3.4", {}, {}});
      ASSERT_TRUE(spool.Replay(*writer));
      EXPECT_EQ(sink.data, text) << key;

      if (counted.contains(key)) {
        Ignore ignore;
        EXPECT_THROW(ReadIndexBytes(text, "declared.jsonl", ignore), InvalidIndexFile) << text;
      } else {
        Keeper kept;
        EXPECT_EQ(ReadAndWritten(text, kept), text) << key;
      }

      if constexpr (requires { field.CsvColumn; }) {
        if (!field.CsvColumn.empty()) {
          EXPECT_NE(Written(RecordFormat::Csv, changed), plainCsv) << key;
        }
      }
    }
  });
  EXPECT_EQ(fields, static_cast<int>(std::tuple_size_v<Declared>));
}

TEST(RecordFieldDeclarations, EveryFieldChangedAloneIsWrittenReadAndSpooled) {
  {
    SCOPED_TRACE("index");
    EveryFieldChangedAlone(kIndexRecordFields, &Sample::Index, {});
  }
  {
    SCOPED_TRACE("dir");
    EveryFieldChangedAlone(kDirectoryFields, &Sample::Dir, {"path", "files", "bytes"});
  }
  {
    SCOPED_TRACE("tree");
    EveryFieldChangedAlone(kTreeFields, &Sample::Tree, {"path", "files", "bytes"});
  }
  {
    SCOPED_TRACE("kind");
    EveryFieldChangedAlone(kKindFields, &Sample::Kind, {"extension", "files", "bytes"});
  }
  {
    SCOPED_TRACE("summary");
    EveryFieldChangedAlone(kSummaryFields, &Sample::Summary, {"dirs", "files", "bytes", "kinds"});
  }
}

TEST(RecordFieldDeclarations, ADirectoryRowHasItsBytesInTheSizeColumn) {
  Sample sample = MakeSample(SelectionRecord{}, PlainFile());
  sample.Dir.Bytes = ExactBytes(5, 1);  // past 2^64
  EXPECT_NE(Written(RecordFormat::Csv, sample).find("\r\ndir,,18446744073709551621,,,,,\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace quorvel
