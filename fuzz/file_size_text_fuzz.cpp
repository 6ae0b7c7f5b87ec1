#include <cstddef>
#include <cstdint>
#include <cstring>

#include "index/entry_texts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < sizeof(std::int64_t)) return 0;
  std::int64_t value = 0;
  std::memcpy(&value, data, sizeof value);
  (void)quorvel::FileSizeToStr(value);
  return 0;
}
