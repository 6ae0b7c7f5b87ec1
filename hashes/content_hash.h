#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvel {

// The hashes of a file's content. xxh128 (XXH3, 128 bits, from libxxhash) is fast and finds
// accidental change (a bad copy, a disk that rots), but anyone can make two files with one
// xxh128; sha256 (SHA-256, from OpenSSL) is slower and is the one to use where someone might
// change files on purpose.
enum class HashAlgorithm : std::uint8_t { Xxh128, Sha256 };

// "xxh128" or "sha256".
std::string_view HashAlgorithmName(HashAlgorithm algorithm);
// The algorithm of that name, nullopt for any other text.
std::optional<HashAlgorithm> ParseHashAlgorithm(std::string_view name);

// A content hash: its algorithm and its digest bytes.
class ContentHash {
 public:
  ContentHash() = default;
  // `digest` must be 16 bytes for xxh128 and 32 for sha256.
  ContentHash(HashAlgorithm algorithm, std::span<const unsigned char> digest);

  HashAlgorithm Algorithm() const { return algorithm_; }
  std::span<const unsigned char> Digest() const { return {bytes_.data(), length_}; }
  // "xxh128:" or "sha256:" and the digest in lowercase hex: for xxh128 the canonical
  // (big-endian) form, the text `xxhsum -H2` prints; for sha256 the text of `sha256sum`.
  std::string Text() const;
  // The text's parse; nullopt for anything Text does not make.
  static std::optional<ContentHash> FromText(std::string_view text);

  friend bool operator==(const ContentHash& a, const ContentHash& b) {
    return a.algorithm_ == b.algorithm_ && a.length_ == b.length_ && a.bytes_ == b.bytes_;
  }
  friend auto operator<=>(const ContentHash& a, const ContentHash& b) {
    if (a.algorithm_ != b.algorithm_) return a.algorithm_ <=> b.algorithm_;
    return a.bytes_ <=> b.bytes_;
  }
  // The first eight digest bytes, for hash tables.
  std::uint64_t Key() const;

 private:
  std::array<unsigned char, 32> bytes_{};
  std::uint8_t length_ = 0;
  HashAlgorithm algorithm_ = HashAlgorithm::Xxh128;
};

// Hashes content given piece by piece. Not copyable; one per thread.
class ContentDigest {
 public:
  explicit ContentDigest(HashAlgorithm algorithm);
  ~ContentDigest();
  ContentDigest(const ContentDigest&) = delete;
  ContentDigest& operator=(const ContentDigest&) = delete;

  // Starts again with no content.
  void Reset();
  void Update(std::span<const char> bytes);
  // The hash of what was given since the last Reset (or construction); Reset before reusing.
  ContentHash Finish();

 private:
  struct State;
  HashAlgorithm algorithm_;
  std::unique_ptr<State> state_;
};

// The hash of `bytes` at once.
ContentHash HashBytes(HashAlgorithm algorithm, std::span<const char> bytes);

}  // namespace quorvel
