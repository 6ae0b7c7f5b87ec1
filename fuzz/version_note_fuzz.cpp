#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "platform/version_note.h"

// Any image, however damaged, gives a version or none, reading only inside the image.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)quorvel::FindVersionNote([data, size](std::uint64_t offset, std::span<unsigned char> out) {
    if (offset > size || out.size() > size - offset) return false;
    if (!out.empty()) std::memcpy(out.data(), data + offset, out.size());
    return true;
  });
  return 0;
}
