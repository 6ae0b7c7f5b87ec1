#pragma once

#include <string>
#include <vector>

namespace quorvel {

enum class IndexFileFormat { ofTxt = 0, ofHtml = 1, ofRtf = 2 };
enum class NumberingMode { nmContinuous = 0, nmNone = 1, nmPerDirectory = 2 };
// The character encoding of the TXT and HTML files: Native is UTF-16 with CR LF for TXT and GBK
// for HTML; Utf8 is UTF-8 for both (TXT without byte-order mark and with LF line ends).
enum class TextEncoding { Native = 0, Utf8 = 1 };

// The options of one run and of the save command, one field per option of the main window,
// with the window's defaults. Paths and the mask are UTF-8 texts as typed (paths are used as
// raw bytes for the file system).
struct IndexOptions {
  std::string RootDir;     // set by the owner: the working directory at start-up
  std::string OutputPath;  // set by the owner: the working directory followed by "/索引文件.txt"
  bool AttrNormal = true;
  bool AttrArchive = true;
  bool AttrReadOnly = true;
  bool AttrHidden = false;
  bool AttrSystem = false;
  bool AttrCompressed = false;
  bool AttrEncrypted = false;
  bool AnyAttr = true;
  bool IncludeSubdirs = true;
  bool KindDocument = false;
  bool KindPicture = false;
  bool KindVideo = false;
  bool KindAudio = false;
  bool KindArchive = false;
  bool KindOther = false;
  std::string FileMask = "*";
  bool AllKinds = true;
  IndexFileFormat OutputFormat = IndexFileFormat::ofTxt;
  NumberingMode Numbering = NumberingMode::nmContinuous;
  bool ShowSize = false;
  bool ShowCreated = false;
  bool ShowModified = false;
  bool ShowAccessed = false;
  bool ShowAttributes = false;
  bool ShowKindStats = false;
  bool DirStatsOnly = false;
  // Not a choice of the window: the threads that list and describe directories ahead of the run.
  // 0 lets the run choose them by the file system and the speed of its calls.
  int WalkThreads = 0;
  // Our own selection options beyond the window's, each off by default. Wildcard patterns (UTF-8,
  // as typed) of entries the walk leaves out: a pattern with "/" in it is matched against the
  // path relative to the root, any other against the name (see ExcludeFilter).
  std::vector<std::string> ExcludePatterns;
  // Directories deeper than this below the root are not listed (0: the root alone); -1: no limit.
  int MaxDepth = -1;
  // Directories on another device than the root's are not entered.
  bool OneFileSystem = false;
  // How the TXT and HTML files are encoded.
  TextEncoding Encoding = TextEncoding::Native;
};

// The bare name of the default output file.
inline constexpr const char* kDefaultOutputName = "索引文件.txt";

// `dir` with a "/" added unless it ends with one, followed by `name`.
inline std::string JoinPath(const std::string& dir, const std::string& name) {
  return dir.empty() || dir.back() != '/' ? dir + "/" + name : dir + name;
}

}  // namespace quorvel
