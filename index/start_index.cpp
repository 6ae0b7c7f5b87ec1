#include "index/start_index.h"

#include <functional>
#include <string>
#include <unordered_set>

#include "index/entry_texts.h"
#include "index/file_selection.h"
#include "index/text.h"
#include "platform/directory_prefetch.h"
#include "platform/files.h"
#include "platform/listing.h"

namespace quorvel {
namespace {

constexpr std::size_t kFirstStatsLength = 100;
// Ends the header of the directory whose listing a stop cut short.
constexpr std::u16string_view kPartialDirectoryNote = u"（已停止，未列完）";

int QueueLength(const RunState& state) {
  return static_cast<int>(state.DirQueue.size());
}

bool IsOwnAncestor(const DirChain* chain, const FileIdentity& id) {
  for (; chain != nullptr; chain = chain->Parent.get()) {
    if (chain->Identity == id) return true;
  }
  return false;
}

struct IdentityHash {
  std::size_t operator()(const FileIdentity& id) const noexcept {
    return std::hash<std::uint64_t>()(id.Inode * 0x9E3779B97F4A7C15ULL ^ id.Device);
  }
};

// The chain of the root: the root and its real ancestors up to "/", so that a link to any of them
// (to "/", to the root's parent, /proc/self/root) is not followed out of the tree.
std::shared_ptr<const DirChain> RootChain(const std::string& root) {
  std::vector<FileIdentity> ids = AncestorIdentities(root);
  if (ids.empty()) ids.push_back(DescribePath(root).Identity);
  std::shared_ptr<const DirChain> chain;
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    chain = std::make_shared<const DirChain>(DirChain{*it, std::move(chain)});
  }
  return chain;
}

// The path of a directory relative to the root for the observer: without the root's text and
// the delimiter after it, "" for the root.
std::string_view RelativePath(std::string_view path, std::size_t rootLength) {
  path.remove_prefix(rootLength);
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return path;
}

// Gives the statistics and the totals of a complete run to `observer`.
void FinishRecords(IndexObserver& observer, const FileExtTable& stats, std::size_t kinds,
                   const DirectoryFacts& facts) {
  for (std::size_t i = 0; i < kinds; ++i) {
    const FileExtSlot& slot = stats.Slot(i);
    // The index's "无扩展名" is a text for people; a name without extension has none.
    const std::u16string_view ext =
        slot.Ext.starts_with(u'.') ? std::u16string_view(slot.Ext) : std::u16string_view();
    observer.Kind(KindRecord{ext, slot.Count, slot.Exact});
  }
  observer.Finished(SummaryRecord{facts.DirectoriesEmitted(), facts.FilesEmitted(),
                                  facts.BytesEmitted(), static_cast<std::int64_t>(kinds)});
}

// Appends the blank line, the heading and, with ShowKindStats, one blue row per extension.
// Returns the number of extensions, shown or not.
std::size_t AppendStatistics(IndexDocument& doc, const FileExtTable& stats,
                             const IndexOptions& options, const EntryTexts& texts) {
  doc.AppendLine(u"");
  doc.SetCurrentColor(kBlue);
  doc.AppendLine(u"文件类型统计");
  if (options.ShowKindStats) {
    std::u16string row;
    for (std::size_t i = 0; i < stats.Used(); ++i) {
      const FileExtSlot& slot = stats.Slot(i);
      row.clear();
      row.push_back(u'(');
      AppendDecimal(row, static_cast<long long>(i + 1));
      row.push_back(u')');
      row.append(slot.Ext);
      row.append(u"；数量:");
      AppendDecimal(row, slot.Count);
      row.append(u"个；总大小:");
      AppendFileSize(row, slot.Total, texts.DecimalSeparator());
      doc.AppendLine(row);
    }
  }
  return stats.Used();
}

// The red header line of the directory `path` just listed. It carries the counts, so it is made
// after the listing. Raises what GetDirInfo raises.
void MakeHeader(std::u16string& header, const std::string& path, const PathInfo& described,
                std::size_t rootLength, const RunState& state, const IndexOptions& options,
                const EntryTexts& texts) {
  header.clear();
  header.push_back(u'(');
  AppendDecimal(header, state.DirNo);
  header.push_back(u')');
  AppendBytesAsText(header, std::string_view(path).substr(rootLength));
  header.append(texts.GetDirInfo(path, described));
  header.append(u"；目录中文件数:");
  AppendDecimal(header, static_cast<long long>(state.DirFileLines.Count()));
  if (options.ShowSize) {
    header.append(u"个；【大小:");
    AppendFileSize(header, state.DirSize, texts.DecimalSeparator());
    header.append(u"】");
  } else {
    header.append(u"个");
  }
}

}  // namespace

void StartIndex(const IndexOptions& options, IndexDocument& doc, RunFeedback& feedback,
                RunState& state, const RegionalSettings& settings, IndexObserver* observer) {
  // Reset.
  state.DirQueue.clear();
  state.DirNo = 0;
  state.FileNo = 0;
  state.ByteTotal = 0;
  state.FileTotal = 0;
  doc.Clear();
  doc.SetPlainText(false);

  // The root is checked as typed; the walk uses it trimmed.
  if (!IsDirectory(options.RootDir)) {
    feedback.ShowMessage("路径非法");
    return;
  }
  const std::string root(TrimControls(std::string_view(options.RootDir)));
  state.DirQueue.push_back(QueuedDir{root, RootChain(root)});
  state.FileExtStats.Reset(kFirstStatsLength);
  bool counted = false;
  feedback.SetStatusText("正在索引");
  if (observer != nullptr) {
    IndexRecord index;
    index.Root = root;
    index.HasSelection = true;
    index.Selection = SelectionRecord::FromOptions(options);
    observer->Started(index);
  }
  DirectoryFacts facts;

  const EntryTexts texts(options, settings);
  const FileSelector selector(options);
  const auto attrMask = static_cast<std::uint32_t>(selector.SetFAttr());
  // Directories are listed and described ahead of the walk by a pool of threads, in the walk's
  // order: on a share every call is a round trip, and many go at once.
  PrefetchSettings prefetchSettings;
  prefetchSettings.Threads = options.WalkThreads;
  DirectoryPrefetch ahead(std::move(prefetchSettings));
  ahead.Push(root, DirectoryName(root), true);
  // While the walk waits for the file system, the caller is asked whether to stop.
  const std::function<bool()> stopWhileWaiting = [&feedback] {
    return feedback.StopRequestedWhileWaiting();
  };
  TSearchRec entry;
  std::u16string header;
  std::u16string nameText;
  std::u16string line;

  // Each directory is entered once per run, the first time it is met: links between siblings
  // (or a root on a pseudo file system, where links make every directory reachable by ever more
  // paths) cannot multiply the walk. A directory that cannot be described has no identity and
  // is not recorded.
  bool rootOnPseudo = false;
  std::unordered_set<FileIdentity, IdentityHash> met;
  met.insert(state.DirQueue.front().Chain->Identity);
  bool atRoot = true;
  // Set when the caller asks the run to stop: the walk ends where it stands.
  bool stopped = false;

  while (!state.DirQueue.empty()) {
    // A directory not yet opened when the stop comes stays in the queue, not indexed.
    if (feedback.StopRequested()) {
      stopped = true;
      break;
    }
    const QueuedDir& dir = state.DirQueue.front();
    const std::string& path = dir.Path;
    const bool endsWithDelimiter = !path.empty() && path.back() == '/';
    // A path the system cannot open ends the run with the path check's error rather than
    // leaving the directory and everything below it out without a word.
    if (path.size() > kMaxPathBytes) CheckDirectoryPathText(path);
    // A directory the stop finds not yet opened stays in the queue, not indexed.
    if (!ahead.WaitFront(stopWhileWaiting)) {
      stopped = true;
      break;
    }
    const OpenOutcome opened = ahead.FrontOutcome();
    if (opened == OpenOutcome::Opened) {
      if (atRoot && !ahead.FrontPseudoFileSystem().empty()) rootOnPseudo = true;
      if (options.Numbering == NumberingMode::nmPerDirectory) state.FileNo = 0;
      state.DirFileLines.Clear();
      facts.Clear();
      state.DirSize = 0;
      // The chain of this directory is shared by the subdirectories it queues.
      const std::shared_ptr<const DirChain> chain = dir.Chain;
      // A stop that came while the names were read leaves the directory without entries.
      stopped = ahead.FrontInterrupted();
      while (!stopped && !(stopped = feedback.StopRequested()) &&
             ahead.Next(entry, stopWhileWaiting)) {
        const std::string& name = entry.Name;
        if (name == "." || name == "..") continue;
        if ((entry.Attr & faDirectoryValue) != 0) {
          if (!options.IncludeSubdirs || IsOwnAncestor(chain.get(), entry.Identity)) continue;
          if (entry.Identity != FileIdentity{} && !met.insert(entry.Identity).second) {
            continue;
          }
          std::string sub;
          sub.reserve(path.size() + 1 + name.size());
          sub.append(path);
          if (!endsWithDelimiter) sub.push_back('/');
          sub.append(name);
          // Appending to the deque keeps `path` (a reference into its front) valid.
          state.DirQueue.push_back(QueuedDir{
              std::move(sub), std::make_shared<const DirChain>(DirChain{entry.Identity, chain})});
          feedback.SetProgressMax(QueueLength(state));
          // Handed to the workers once the caller has heard of it.
          ahead.Push(state.DirQueue.back().Path, name, rootOnPseudo);
          continue;
        }
        if ((attrMask & entry.Attr) == 0) continue;
        if (observer != nullptr && observer->LeavesOut(entry.Identity)) continue;
        nameText.clear();
        AppendBytesAsText(nameText, name);
        if (!selector.IsFileExt(nameText)) continue;
        ++state.FileNo;
        line.clear();
        texts.AppendFDInfo(line, entry, state);
        state.DirFileLines.Append(line);
        if (observer != nullptr) facts.Add(entry);
        if (state.FileExtStats.CountFileExt(nameText, entry.Size)) counted = true;
      }
      // The workers stopped before the rest of the listing was described.
      if (ahead.Stopped()) stopped = true;
      // Described from the open listing, not by its path again: a directory renamed or removed
      // while it was listed still gets its header.
      const PathInfo& described = ahead.FrontDescription();
      const int readError = ahead.FrontReadError();
      if (readError != 0) {
        feedback.DirectoryNotListed(TextToUtf8(BytesToText(path)),
                                    RunFeedback::NotListed::Incomplete, SystemErrorText(readError));
      }
      state.ByteTotal = AddBytes(state.ByteTotal, state.DirSize);
      state.FileTotal += static_cast<std::int64_t>(state.DirFileLines.Count());

      MakeHeader(header, path, described, root.size(), state, options, texts);
      // Stopped in the middle of its listing: the header counts the entries read, and says so.
      if (stopped) header.append(kPartialDirectoryNote);
      doc.SetCurrentColor(kRed);
      doc.AppendLine(header);
      ++state.DirNo;
      doc.SetCurrentColor(kBlack);
      if (!options.DirStatsOnly) doc.AppendLines(state.DirFileLines);
      if (observer != nullptr) {
        DirectoryRecord record;
        record.Path = RelativePath(path, root.size());
        facts.Emit(*observer, record);
      }
    } else {
      const std::string pathText = TextToUtf8(BytesToText(path));
      if (opened == OpenOutcome::Pseudo) {
        feedback.DirectoryNotListed(pathText, RunFeedback::NotListed::PseudoFileSystem,
                                    ahead.FrontPseudoFileSystem());
      } else {
        feedback.DirectoryNotListed(pathText, RunFeedback::NotListed::CannotList,
                                    SystemErrorText(ahead.FrontOpenError()));
      }
    }
    atRoot = false;
    if (stopped) ahead.Cancel();
    ahead.Pop();
    state.DirQueue.pop_front();
    feedback.SetProgressPosition(QueueLength(state));
    if (stopped) break;
  }

  const std::size_t kinds = counted ? AppendStatistics(doc, state.FileExtStats, options, texts) : 0;

  // When not even the root could be listed, no directory has a header: the summary then counts
  // no subdirectories rather than -1.
  std::u16string summary = BytesToText(root);
  summary.append(u"；目录下子目录数:");
  AppendDecimal(summary, state.DirNo > 0 ? state.DirNo - 1 : 0);
  summary.append(u"个；总文件数:");
  AppendDecimal(summary, state.FileTotal);
  summary.append(u"个；文件类型共计:");
  AppendDecimal(summary, static_cast<long long>(kinds));
  summary.append(u"个；总大小:");
  AppendFileSize(summary, state.ByteTotal, texts.DecimalSeparator());
  if (stopped) {
    // The index covers what was read; the directories still queued are named by their count.
    summary.append(u"（已停止，");
    AppendDecimal(summary, QueueLength(state));
    summary.append(u" 个目录未索引）");
    feedback.SetProgressPosition(0);
  }
  doc.SetCurrentColor(kRed);
  doc.InsertFirstLine(summary);
  if (observer != nullptr) FinishRecords(*observer, state.FileExtStats, kinds, facts);
  feedback.SetStatusText(stopped ? "索引已停止" : "索引完毕");
}

}  // namespace quorvel
