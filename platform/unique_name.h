#pragma once

#include <string>

namespace quorvel {

// Eight random lower-case letters and digits, to make the name of a file that must not exist yet.
// Such a file is created with O_EXCL, so a name that is taken after all is tried again with
// another suffix and never clobbers a file. Without a random source the suffix is made from the
// process id and an address.
std::string RandomNameSuffix();

}  // namespace quorvel
