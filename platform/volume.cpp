/*
 * Describes the file system that holds a path: its type from the process's mount table and, when
 * the mount's source is a block device, its UUID and label from the links under /dev/disk. The
 * path's device number picks the candidate mounts, and the longest mount point above the resolved
 * path decides among them. No failure is reported: what cannot be found stays empty or at its
 * default.
 */
#include "platform/volume.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace quorvel {
namespace {

// The mount table escapes blanks, tabs, line feeds and backslashes as \ and three octal digits;
// /dev/disk/by-label escapes bytes as \x and two hexadecimal digits.
std::string Unescape(std::string_view text, bool hex) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both forms take four characters, "\040" and "\x20" each giving a blank, so three must follow
    // the backslash; otherwise it is copied as it stands.
    if (text[i] == '\\' && i + 3 < text.size()) {
      const std::string digits(text.substr(hex ? i + 2 : i + 1, hex ? 2 : 3));
      const bool escaped =
          hex ? text[i + 1] == 'x' &&
                    digits.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos
              : digits.find_first_not_of("01234567") == std::string::npos;
      if (escaped) {
        out.push_back(static_cast<char>(std::strtol(digits.c_str(), nullptr, hex ? 16 : 8)));
        i += 3;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// The name in `directory` (/dev/disk/by-...) of the link that leads to the block device `rdev`.
std::string DeviceName(const char* directory, dev_t rdev, bool hex) {
  DIR* dir = ::opendir(directory);
  if (dir == nullptr) return {};
  std::string found;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    struct stat st {};
    const std::string link = std::string(directory) + "/" + entry->d_name;
    // stat follows the link, so st_rdev is the number of the device it leads to.
    if (::stat(link.c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == rdev) {
      found = Unescape(entry->d_name, hex);
      break;
    }
  }
  ::closedir(dir);
  return found;
}

}  // namespace

VolumeInfo DescribeVolume(const std::string& path) {
  VolumeInfo volume;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return volume;
  // Mount points are compared as text, so links in the path are resolved first; if that fails, the
  // path is used as given.
  char* resolved = ::realpath(path.c_str(), nullptr);
  const std::string real = resolved != nullptr ? resolved : path;
  std::free(resolved);
  std::FILE* table = std::fopen("/proc/self/mountinfo", "re");
  if (table == nullptr) return volume;
  char wanted[48];
  std::snprintf(wanted, sizeof wanted, "%u:%u", ::major(st.st_dev), ::minor(st.st_dev));
  std::string source;
  std::size_t longest = 0;
  bool found = false;
  char* line = nullptr;
  std::size_t capacity = 0;
  while (::getline(&line, &capacity, table) > 0) {
    // "ID PARENT MAJ:MIN ROOT MOUNTPOINT OPTIONS [TAGS...] - FSTYPE SOURCE SUPEROPTIONS"
    const std::string_view text(line);
    const auto first = text.find(' ');
    const auto second = text.find(' ', first + 1);
    const auto third = text.find(' ', second + 1);
    const auto fourth = text.find(' ', third + 1);
    const auto fifth = text.find(' ', fourth + 1);
    const auto dash = text.find(" - ");
    if (fifth == std::string_view::npos || dash == std::string_view::npos ||
        text.substr(second + 1, third - second - 1) != wanted) {
      continue;
    }
    const std::string mountPoint = Unescape(text.substr(fourth + 1, fifth - fourth - 1), false);
    // The slash after the prefix matters: "/home" holds "/home/a" but not "/homework".
    const bool inside = mountPoint == "/" || real == mountPoint ||
                        (real.starts_with(mountPoint) && real[mountPoint.size()] == '/');
    // The first mount of the device is kept even if it does not hold the path, with length 0, so
    // that one that does replaces it. After that only a longer mount point wins: for
    // "/mnt/data/x", "/mnt/data" (9) beats "/" (1).
    if (found && (!inside || mountPoint.size() <= longest)) continue;
    found = true;
    longest = inside ? mountPoint.size() : 0;
    const std::string_view rest = text.substr(dash + 3);
    const auto typeEnd = rest.find(' ');
    const auto sourceEnd = rest.find(' ', typeEnd + 1);
    volume.FileSystem = Unescape(rest.substr(0, typeEnd), false);
    source = typeEnd == std::string_view::npos
                 ? std::string()
                 : Unescape(rest.substr(typeEnd + 1, sourceEnd - typeEnd - 1), false);
  }
  // getline reuses and grows this one buffer for every line, so it is freed once, after the loop.
  std::free(line);
  std::fclose(table);
  struct stat device {};
  // Sources that are no device node, such as "tmpfs", get no UUID or label.
  if (source.starts_with("/dev/") && ::stat(source.c_str(), &device) == 0 &&
      S_ISBLK(device.st_mode)) {
    volume.Uuid = DeviceName("/dev/disk/by-uuid", device.st_rdev, false);
    volume.Label = DeviceName("/dev/disk/by-label", device.st_rdev, true);
  }
  return volume;
}

}  // namespace quorvel
