#include "index/start_index.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "index/depth_limit.h"
#include "index/entry_texts.h"
#include "index/exclude_filter.h"
#include "index/file_selection.h"
#include "index/file_system_boundary.h"
#include "index/text.h"
#include "platform/directory_prefetch.h"
#include "platform/file_error.h"
#include "platform/listing.h"
#include "platform/paths.h"
#include "platform/volume.h"

namespace quorvel {
namespace {

constexpr std::size_t kFirstStatsLength = 100;
// The pool's budget when the workers make the sinks' output too (see PrefetchSettings::Budget).
constexpr std::size_t kAheadBudget = std::size_t{12} << 20U;

int QueueLength(const RunState& state) {
  return static_cast<int>(state.DirQueue.size());
}

// True when the directory `path` leads to (links followed) is the directory `dir` or lies below
// it: `dir` is among its real ancestors.
bool LeadsInto(const std::string& path, const FileIdentity& dir) {
  const std::vector<FileIdentity> ancestors = AncestorIdentities(path);
  return std::find(ancestors.begin(), ancestors.end(), dir) != ancestors.end();
}

struct IdentityHash {
  std::size_t operator()(const FileIdentity& id) const noexcept {
    return std::hash<std::uint64_t>()(id.Inode * 0x9E3779B97F4A7C15ULL ^ id.Device);
  }
};

// The identities of the root and of its real ancestors up to "/", so that a link to any of them
// (to "/", to the root's parent, /proc/self/root) is not followed out of the tree.
std::vector<FileIdentity> RootAncestry(const std::string& root) {
  std::vector<FileIdentity> ids = AncestorIdentities(root);
  if (ids.empty()) ids.push_back(DescribePath(root).Identity);
  return ids;
}

// The path of a directory relative to the root for the observer: without the root's text and
// the delimiter after it, "" for the root.
std::string_view RelativePath(std::string_view path, std::size_t rootLength) {
  path.remove_prefix(rootLength);
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return path;
}

// A directory's selected files as the workers found them ahead of the walk, with what the sink
// made of them.
class WalkAhead final : public DirectoryAhead {
 public:
  struct Selected {
    std::uint32_t Position;  // in the listing
    std::uint32_t Kind;      // in Kinds
    std::int64_t Size;
  };
  std::size_t MemoryUse() const override {
    std::size_t bytes = sizeof(*this) + Files.capacity() * sizeof(Selected) +
                        Kinds.capacity() * sizeof(std::u16string);
    for (const std::u16string& kind : Kinds) bytes += kind.capacity() * sizeof(char16_t);
    return bytes + (Part ? Part->MemoryUse() : 0);
  }

  std::vector<Selected> Files;
  // The extensions of the files, first met first, each as FileExtTable::SlotOf takes a name.
  std::vector<std::u16string> Kinds;
  std::unique_ptr<FilesAheadPart> Part;
};

// What the walk does with a directory's entries that does not depend on the run's order, done
// on a worker: which of them are selected files (by the attributes and the kinds; the exclude
// patterns are not asked here, nor the sinks), their extensions, and the sink's output for them.
// Raises what the selection and the sink raise.
std::unique_ptr<DirectoryAhead> MakeWalkAheadOrRaise(std::string_view relative,
                                                     std::span<const ListedEntry> entries,
                                                     std::span<const std::uint32_t> positions,
                                                     const FileSelector& selector,
                                                     std::uint32_t attrMask,
                                                     const FilesAheadSink& sink) {
  auto made = std::make_unique<WalkAhead>();
  std::vector<FileRecord> files;
  std::unordered_map<std::u16string, std::uint32_t> kinds;
  std::u16string nameText;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ListedEntry& entry = entries[i];
    if ((entry.Attr & Attribute::Directory) != 0) continue;
    if (entry.Name == "." || entry.Name == "..") continue;
    if ((attrMask & entry.Attr) == 0) continue;
    nameText.clear();
    AppendBytesAsText(nameText, entry.Name);
    if (!selector.SelectsKind(nameText)) continue;
    const auto dot = nameText.rfind(u'.');
    const std::u16string_view ext = dot == std::u16string::npos
                                        ? std::u16string_view(nameText)
                                        : std::u16string_view(nameText).substr(dot);
    // A name without a dot is a kind of its own: "无扩展名", which any such name stands for.
    const std::u16string key(dot == std::u16string::npos ? std::u16string_view(u"无扩展名") : ext);
    const auto [kind, added] = kinds.try_emplace(key, static_cast<std::uint32_t>(kinds.size()));
    if (added) made->Kinds.push_back(key);
    made->Files.push_back(WalkAhead::Selected{positions[i], kind->second, entry.Size});
    FileRecord file;
    file.Directory = relative;
    file.Name = entry.Name;
    file.IsLink = entry.IsLink;
    if (entry.IsLink) file.LinkTarget = entry.LinkTarget;
    file.Size = entry.Size;
    file.Created = entry.Details.Created;
    file.Modified = entry.Details.Modified;
    file.Accessed = entry.Details.Accessed;
    file.Attributes = entry.Details.Attributes;
    files.push_back(file);
  }
  made->Part = sink.MakeAhead(files);
  return made;
}

// MakeWalkAheadOrRaise, or null where it raises anything but std::bad_alloc: what goes wrong
// there (an invalid mask, a record too long) is left to the walk, which meets it in its own
// order, on its own thread, as without the work ahead.
std::unique_ptr<DirectoryAhead> MakeWalkAhead(std::string_view relative,
                                              std::span<const ListedEntry> entries,
                                              std::span<const std::uint32_t> positions,
                                              const FileSelector& selector, std::uint32_t attrMask,
                                              const FilesAheadSink& sink) {
  try {
    return MakeWalkAheadOrRaise(relative, entries, positions, selector, attrMask, sink);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    return nullptr;
  }
}

// Gives the subtree totals, the statistics and the totals of a run to `records`.
void FinishRecords(IndexObserver& records, SubtreeTotals* trees, const FileExtTable& stats,
                   std::size_t kinds, SummaryRecord summary) {
  if (trees != nullptr) {
    trees->Total();
    std::string path;
    for (std::size_t i = 0; i < trees->Count(); ++i) records.Tree(trees->At(i, path));
  }
  for (std::size_t i = 0; i < kinds; ++i) {
    const FileExtSlot& slot = stats.Slot(i);
    // The index's "无扩展名" is a text for people; a name without extension has none.
    const std::u16string_view ext =
        slot.Ext.starts_with(u'.') ? std::u16string_view(slot.Ext) : std::u16string_view();
    records.Kind(KindRecord{ext, slot.Count, slot.Exact});
  }
  summary.Kinds = static_cast<std::int64_t>(kinds);
  records.Finished(summary);
}

}  // namespace

void StartIndex(const IndexOptions& options, IndexObserver& records, RunFeedback& feedback,
                RunState& state, WalkRecords carry, FilesAheadSink* filesAhead) {
  // Reset.
  state.DirQueue.clear();
  state.DirNo = 0;
  state.FileNo = 0;
  state.ByteTotal = 0;
  state.FileTotal = 0;

  // The directory checked is the directory walked: the root as typed, blanks around it included
  // ("photos " is another directory than "photos").
  if (!IsDirectory(options.RootDir)) {
    feedback.ShowMessage("路径非法");
    return;
  }
  const std::string& root = options.RootDir;
  state.DirQueue.push_back(QueuedDir{root});
  state.FileExtStats.Reset(kFirstStatsLength);
  bool counted = false;
  feedback.SetStatusText("正在索引");
  const bool allRecords = carry == WalkRecords::All;
  // The subtree totals, given after the last directory.
  SubtreeTotals trees;
  {
    IndexRecord index;
    index.Root = root;
    const std::string absoluteRoot = CanonicalPath(root);
    index.AbsoluteRoot = absoluteRoot;
    index.HasSelection = true;
    index.Selection = SelectionRecord::FromOptions(options);
    // Which disk the index describes, for a caller that keeps the records.
    VolumeInfo volume;
    if (allRecords) volume = DescribeVolume(root);
    index.Volume = VolumeRecord{volume.FileSystem, volume.Label, volume.Uuid};
    records.Started(index);
  }
  DirectoryFiles held;
  // Adds a directory's record to the subtree totals, when the records carry them.
  const auto addToTrees = [&](std::string_view relative, std::int64_t files,
                              const ExactBytes& bytes) {
    if (allRecords && !trees.Add(relative, files, bytes)) {
      throw IndexError("the walk's directories are out of order");
    }
  };

  const FileSelector selector(options);
  ExcludeFilter exclude(options.ExcludePatterns);
  const DepthLimit depthLimit(options.MaxDepth);
  const auto attrMask = static_cast<std::uint32_t>(selector.AttributeMask());
  // Directories are listed and described ahead of the walk by a pool of threads, in the walk's
  // order: on a share every call is a round trip, and many go at once.
  PrefetchSettings prefetchSettings;
  prefetchSettings.Threads = options.WalkThreads;
  // The sink's output for each directory's files, made by the workers too: the walk's thread
  // then only hands finished directories on. The pool waits for this work when it stops.
  FilesAheadSink* const sinkAhead = exclude.Empty() ? filesAhead : nullptr;
  if (sinkAhead != nullptr) {
    // What the workers make is freed on the walk's thread, and the memory a worker's thread
    // took is not all handed back at once: a smaller budget keeps the run's peak about where
    // it is without the work ahead.
    prefetchSettings.Budget = kAheadBudget;
    prefetchSettings.Ahead = [&root, &selector, attrMask, sinkAhead](
                                 const std::string& path, std::span<const ListedEntry> entries,
                                 std::span<const std::uint32_t> positions) {
      return MakeWalkAhead(RelativePath(path, root.size()), entries, positions, selector, attrMask,
                           *sinkAhead);
    };
  }
  DirectoryPrefetch ahead(std::move(prefetchSettings));
  ahead.Push(root, DirectoryName(root), true);
  // While the walk waits for the file system, the caller is asked whether to stop.
  const std::function<bool()> stopWhileWaiting = [&feedback] {
    return feedback.StopRequestedWhileWaiting();
  };
  ListedEntry entry;
  std::u16string nameText;

  // Each directory is entered once per run, the first time it is met: links between siblings
  // (or a root on a pseudo file system, where links make every directory reachable by ever more
  // paths) cannot multiply the walk, and a link back to a directory's own ancestors, which were
  // met before it, is not followed. The root's ancestors count as met. A directory that cannot
  // be described has no identity and is not recorded.
  bool rootOnPseudo = false;
  std::unordered_set<FileIdentity, IdentityHash> met;
  const std::vector<FileIdentity> rootAncestry = RootAncestry(root);
  const FileIdentity rootIdentity = rootAncestry.front();
  for (const FileIdentity& id : rootAncestry) met.insert(id);
  const FileSystemBoundary boundary(options.OneFileSystem, rootIdentity.Device);
  // The queued directories that lie on another file system and are not entered, by where the
  // queue keeps their paths, with the type of that file system. They take their places in the
  // walk's order like any other, but the workers never see them.
  std::unordered_map<const std::string*, std::string> otherFileSystems;
  // Entries left out by the exclude patterns.
  std::int64_t excluded = 0;
  bool atRoot = true;
  // Set when the caller asks the run to stop: the walk ends where it stands.
  bool stopped = false;
  // Directories left out because their paths are too long for the system.
  long long tooLong = 0;
  // The files given through the sink's DirectoryAhead, and their bytes; for a directory so
  // given, the places (in its WalkAhead) of the files kept, and the table's slot of each of its
  // kinds once a file of it is counted.
  std::int64_t filesAheadGiven = 0;
  ExactBytes bytesAheadGiven;
  std::vector<std::uint32_t> kept;
  std::vector<std::size_t> kindSlots;
  constexpr std::size_t kNoSlot = SIZE_MAX;

  while (!state.DirQueue.empty()) {
    // A directory not yet opened when the stop comes stays in the queue, not indexed.
    if (feedback.StopRequested()) {
      stopped = true;
      break;
    }
    const QueuedDir& dir = state.DirQueue.front();
    const std::string& path = dir.Path;
    const bool endsWithDelimiter = !path.empty() && path.back() == '/';
    if (const auto other = otherFileSystems.find(&path); other != otherFileSystems.end()) {
      DirectoryRecord record;
      record.Path = RelativePath(path, root.size());
      record.Listing = ListingExtent::OtherFileSystem;
      record.Reason = other->second;
      feedback.DirectoryNotListed(TextToUtf8(BytesToText(path)),
                                  RunFeedback::NotListed::OtherFileSystem, other->second);
      records.Directory(record);
      addToTrees(record.Path, 0, ExactBytes());
      otherFileSystems.erase(other);
      atRoot = false;
      state.DirQueue.pop_front();
      feedback.SetProgressPosition(QueueLength(state));
      continue;
    }
    // A directory the stop finds not yet opened stays in the queue, not indexed.
    if (!ahead.WaitFront(stopWhileWaiting)) {
      stopped = true;
      break;
    }
    const OpenOutcome opened = ahead.FrontOutcome();
    if (opened == OpenOutcome::Opened) {
      if (atRoot && !ahead.FrontPseudoFileSystem().empty()) rootOnPseudo = true;
      if (options.Numbering == NumberingMode::PerDirectory) state.FileNo = 0;
      held.Clear();
      state.DirSize = 0;
      const std::string_view relative = RelativePath(path, root.size());
      exclude.EnterDirectory(relative);
      const bool listsBelow =
          options.IncludeSubdirs && depthLimit.ListsBelow(DepthLimit::DepthOf(relative));
      // What the workers made of it ahead, when they did.
      const auto* made = static_cast<const WalkAhead*>(ahead.FrontAhead());
      std::size_t cursor = 0;
      ExactBytes keptBytes;
      kept.clear();
      if (made != nullptr) kindSlots.assign(made->Kinds.size(), kNoSlot);
      // A stop that came while the names were read leaves the directory without entries.
      stopped = ahead.FrontInterrupted();
      while (!stopped && !(stopped = feedback.StopRequested()) &&
             ahead.Next(entry, stopWhileWaiting)) {
        const std::string& name = entry.Name;
        if (name == "." || name == "..") continue;
        if ((entry.Attr & Attribute::Directory) != 0) {
          if (!listsBelow) continue;
          if (!exclude.Empty()) {
            nameText.clear();
            AppendBytesAsText(nameText, name);
            if (exclude.Excludes(nameText, true)) {
              ++excluded;
              continue;
            }
          }
          const bool identified = entry.Identity != FileIdentity{};
          if (identified && met.contains(entry.Identity)) continue;
          std::string sub;
          sub.reserve(path.size() + 1 + name.size());
          sub.append(path);
          if (!endsWithDelimiter) sub.push_back('/');
          sub.append(name);
          // A link to a directory inside the tree is not followed: the walk meets that directory
          // by its real path, however the two sort.
          if (entry.Link && LeadsInto(sub, rootIdentity)) continue;
          if (identified) met.insert(entry.Identity);
          // Appending to the deque keeps `path` (a reference into its front) valid.
          state.DirQueue.push_back(QueuedDir{std::move(sub)});
          feedback.SetProgressMax(QueueLength(state));
          if (boundary.LeavesOut(entry.Identity)) {
            const std::string& queued = state.DirQueue.back().Path;
            otherFileSystems.emplace(&queued, DescribeVolume(queued).FileSystem);
            continue;
          }
          // Handed to the workers once the caller has heard of it; they read the path where the
          // queue keeps it.
          ahead.Push(state.DirQueue.back().Path, name, rootOnPseudo);
          continue;
        }
        if (made != nullptr) {
          // Selected (or not) ahead; what is left is what depends on the run.
          const std::size_t position = ahead.FrontPosition();
          while (cursor < made->Files.size() && made->Files[cursor].Position < position) ++cursor;
          if (cursor == made->Files.size() || made->Files[cursor].Position != position) continue;
          if (records.LeavesOut(entry.Identity)) continue;
          const WalkAhead::Selected& file = made->Files[cursor];
          ++state.FileNo;
          state.DirSize = AddBytes(state.DirSize, file.Size);
          keptBytes.Add(static_cast<std::uint64_t>(file.Size));
          kept.push_back(static_cast<std::uint32_t>(cursor));
          std::size_t& slot = kindSlots[file.Kind];
          if (slot == kNoSlot) slot = state.FileExtStats.SlotOf(made->Kinds[file.Kind]);
          state.FileExtStats.Count(slot, file.Size);
          counted = true;
          continue;
        }
        nameText.clear();
        AppendBytesAsText(nameText, name);
        if (!exclude.Empty() && exclude.Excludes(nameText, false)) {
          ++excluded;
          continue;
        }
        if ((attrMask & entry.Attr) == 0) continue;
        if (records.LeavesOut(entry.Identity)) continue;
        if (!selector.SelectsKind(nameText)) continue;
        ++state.FileNo;
        state.DirSize = AddBytes(state.DirSize, entry.Size);
        held.Add(entry, static_cast<std::uint32_t>(ahead.FrontPosition()));
        state.FileExtStats.CountFileExt(nameText, entry.Size);
        counted = true;
      }
      // The workers stopped before the rest of the listing was described.
      if (ahead.Stopped()) stopped = true;
      // Described from the open listing, not by its path again: a directory renamed or removed
      // while it was listed still gets its header.
      const PathInfo& described = ahead.FrontDescription();
      const int readError = ahead.FrontReadError();
      DirectoryRecord record;
      record.Path = RelativePath(path, root.size());
      record.HasDetails = true;
      record.Details = described.Details;
      std::string reason;
      if (readError != 0) {
        reason = SystemErrorText(readError);
        feedback.DirectoryNotListed(TextToUtf8(BytesToText(path)),
                                    RunFeedback::NotListed::Incomplete, reason);
        record.Listing = ListingExtent::Partial;
        record.Reason = reason;
      }
      // Stopped in the middle of its listing: the header counts the entries read, and says so.
      if (stopped) {
        record.Listing = ListingExtent::Stopped;
        record.Reason = {};
      }
      state.ByteTotal = AddBytes(state.ByteTotal, state.DirSize);
      ++state.DirNo;
      if (made != nullptr) {
        const auto files = static_cast<std::int64_t>(kept.size());
        state.FileTotal += files;
        record.Files = files;
        record.Bytes = keptBytes;
        sinkAhead->DirectoryAhead(record, *made->Part, kept);
        filesAheadGiven += files;
        bytesAheadGiven.Add(keptBytes);
        addToTrees(record.Path, files, keptBytes);
      } else {
        state.FileTotal += held.Count();
        held.Emit(records, record,
                  [&ahead](std::uint32_t position) { return ahead.FrontEntryName(position); });
        addToTrees(record.Path, held.Count(), held.Bytes());
      }
    } else {
      const std::string pathText = TextToUtf8(BytesToText(path));
      DirectoryRecord record;
      record.Path = RelativePath(path, root.size());
      std::string reason;
      if (opened == OpenOutcome::Pseudo) {
        reason = ahead.FrontPseudoFileSystem();
        feedback.DirectoryNotListed(pathText, RunFeedback::NotListed::PseudoFileSystem, reason);
        record.Listing = ListingExtent::NotEntered;
      } else {
        // A path too long for the system even part by part: named like any directory that cannot
        // be listed, and counted in the summary.
        if (IsPathTooLong(ahead.FrontOpenError())) ++tooLong;
        reason = SystemErrorText(ahead.FrontOpenError());
        feedback.DirectoryNotListed(pathText, RunFeedback::NotListed::CannotList, reason);
        record.Listing = ListingExtent::NotListed;
      }
      record.Reason = reason;
      records.Directory(record);
      addToTrees(record.Path, 0, ExactBytes());
    }
    atRoot = false;
    if (stopped) ahead.Cancel();
    ahead.Pop();
    state.DirQueue.pop_front();
    feedback.SetProgressPosition(QueueLength(state));
    if (stopped) break;
  }

  SummaryRecord summary;
  summary.Directories = state.DirNo;
  summary.Files = held.FilesEmitted() + filesAheadGiven;
  summary.Bytes = held.BytesEmitted();
  summary.Bytes.Add(bytesAheadGiven);
  summary.TooLong = tooLong;
  summary.Excluded = excluded;
  if (stopped) {
    // The index covers what was read; the directories still queued are named by their count.
    summary.Stopped = true;
    summary.NotIndexed = QueueLength(state);
    feedback.SetProgressPosition(0);
  }
  FinishRecords(records, allRecords ? &trees : nullptr, state.FileExtStats,
                counted ? state.FileExtStats.Used() : 0, summary);
  feedback.SetStatusText(stopped ? "索引已停止" : "索引完毕");
}

}  // namespace quorvel
