/*
 * Stores waiting changes as a byte sequence and gives them back, and defines the order of the
 * places where changes are reported. Each change is a fixed head followed by its folder, name and
 * origin; the head holds their lengths, as nothing separates the texts. Append and Read must
 * therefore agree on fields and order.
 */
#include "reports/change_spool.h"

#include "platform/name_order.h"

namespace quorvel {
namespace {

// The fixed part of a Pending as the spool stores it.
struct PendingHead {
  std::uint8_t Type, IsDirectory, Changed, Side, Complete;
  std::int32_t OneSided;
  std::int64_t Files;
  std::uint64_t BytesLow, BytesHigh;
  FileState OldState, State;
  std::uint32_t FolderLength, NameLength, FromLength;
};

}  // namespace

// Compares folders first, then puts the folder's own record before its files. For two folder
// records the names are ignored, so they compare equal whenever their folders do.
int Compare(const Position& a, const Position& b) {
  if (const int c = CompareDirectoryPaths(a.Folder, b.Folder); c != 0) return c;
  if (a.IsFile != b.IsFile) return a.IsFile ? 1 : -1;
  return a.IsFile ? CompareListedNames(a.Name, b.Name) : 0;
}

void ChangeSpool::Append(const Pending& p) {
  PendingHead head{static_cast<std::uint8_t>(p.Type),
                   p.IsDirectory,
                   p.Changed,
                   static_cast<std::uint8_t>(p.Side),
                   p.Complete,
                   p.OneSided,
                   p.Files,
                   p.Bytes.Low(),
                   p.Bytes.High(),
                   p.OldState,
                   p.State,
                   static_cast<std::uint32_t>(p.Folder.size()),
                   static_cast<std::uint32_t>(p.Name.size()),
                   static_cast<std::uint32_t>(p.From.size())};
  // The head goes first, because Read needs the three lengths before it can take the texts.
  AppendRaw(bytes_, head);
  bytes_.Append(p.Folder);
  bytes_.Append(p.Name);
  bytes_.Append(p.From);
  bytes_.Appended();
}

// The end is tested only between records. Every field of `p` is set, so one object can serve for a
// whole read.
bool ChangeSpool::Read(Pending& p) {
  if (bytes_.AtEnd()) return false;
  PendingHead head;
  ReadRaw(bytes_, head);
  p.Type = static_cast<ChangeType>(head.Type);
  p.IsDirectory = head.IsDirectory != 0;
  p.Changed = head.Changed;
  p.Side = static_cast<CompareSide>(head.Side);
  p.Complete = head.Complete != 0;
  p.OneSided = head.OneSided;
  p.Files = head.Files;
  p.Bytes = ExactBytes(head.BytesLow, head.BytesHigh);
  p.OldState = head.OldState;
  p.State = head.State;
  bytes_.ReadString(p.Folder, head.FolderLength);
  bytes_.ReadString(p.Name, head.NameLength);
  bytes_.ReadString(p.From, head.FromLength);
  return true;
}

}  // namespace quorvel
