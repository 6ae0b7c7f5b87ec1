#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/mask_list.h"
#include "index/options.h"

namespace quorvel {

// The kind of a file, named by its extension.
enum FileKind : int {
  fkNone = 0,
  fkProgram = 1,
  fkDocument = 2,
  fkPicture = 3,
  fkVideo = 4,
  fkAudio = 5,
  fkArchive = 6,
};

// The extension of a file name: from its last "." to the end, the dot included; the empty text
// when the name has no "." (or, for a path, when a "/" follows the last "."). A colon is an
// ordinary character. ("a.tar.gz" gives ".gz", ".profile" gives ".profile", "name." gives ".")
std::u16string_view ExtractFileExt(std::u16string_view name);

// The kind of an extension (with its dot) by the six fixed extension tables; a later table wins
// where an extension stands in two (".swf" is fkVideo, ".rpm" is fkArchive). The empty text and
// unknown extensions give fkNone. Letters A to Z compare without regard to case.
FileKind GetFileKind(std::u16string_view ext);

// The file selection of one run: the attribute mask and the kind test, made from the options
// once so that the per-file tests cost little.
class FileSelector {
 public:
  explicit FileSelector(const IndexOptions& options);

  // The attribute mask of the attribute options (AnyAttr adds all seven values: 18599).
  std::int32_t AttributeMask() const { return attrMask_; }

  // The kind test for a file name as listed (without its directory); the mask step matches the
  // name against each mask of the ";"-separated list (MaskList). Throws the invalid-mask
  // error each time a name reaches the mask step (KindOther set) while the mask is invalid.
  bool SelectsKind(std::u16string_view name) const;

 private:
  std::int32_t attrMask_ = 0;
  bool allKinds_ = true;
  bool kinds_[7] = {};
  bool kindOther_ = false;
  std::optional<MaskList> mask_;
  std::string maskError_;  // set when the mask is invalid
};

}  // namespace quorvel
