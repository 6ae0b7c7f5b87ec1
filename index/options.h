#pragma once

#include <string>

namespace quorvel {

enum class IndexFileFormat { ofTxt = 0, ofHtml = 1, ofRtf = 2 };
enum class NumberingMode { nmContinuous = 0, nmNone = 1, nmPerDirectory = 2 };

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
};

// The bare name of the default output file.
inline constexpr const char* kDefaultOutputName = "索引文件.txt";

// `dir` with a "/" added unless it ends with one, followed by `name`.
inline std::string JoinPath(const std::string& dir, const std::string& name) {
  return dir.empty() || dir.back() != '/' ? dir + "/" + name : dir + name;
}

}  // namespace quorvel
