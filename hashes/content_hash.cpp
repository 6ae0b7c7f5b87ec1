/*
 * Computes XXH3 128-bit or SHA-256 digests of content and converts them to and from a text of the
 * form name, colon, lower-case hex. A ContentDigest is fed through Update and turned into a
 * ContentHash by Finish, while HashBytes does both in one call. The algorithm chosen at
 * construction decides which of two library states is used, and SHA-256 goes through the function
 * table from LoadedEvp. Library failures throw, whereas malformed text only yields an empty
 * optional.
 */
#include "hashes/content_hash.h"

#include <xxhash.h>

#include <stdexcept>

#include "hashes/evp_functions.h"

namespace quorvel {
namespace {

constexpr std::size_t kXxh128Bytes = 16;
constexpr std::size_t kSha256Bytes = 32;

std::size_t DigestBytes(HashAlgorithm algorithm) {
  return algorithm == HashAlgorithm::Xxh128 ? kXxh128Bytes : kSha256Bytes;
}

// Upper-case digits are refused, so a digest has just the one spelling that Text produces.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

struct XxhStateFree {
  void operator()(XXH3_state_t* s) const { XXH3_freeState(s); }
};
// Frees the context through the same function table that created it.
struct EvpFree {
  void operator()(EVP_MD_CTX* c) const { LoadedEvp().MdCtxFree(c); }
};

}  // namespace

std::string_view HashAlgorithmName(HashAlgorithm algorithm) {
  return algorithm == HashAlgorithm::Xxh128 ? "xxh128" : "sha256";
}

// Must accept exactly the names HashAlgorithmName gives, or FromText could not read what Text
// wrote.
std::optional<HashAlgorithm> ParseHashAlgorithm(std::string_view name) {
  if (name == "xxh128") return HashAlgorithm::Xxh128;
  if (name == "sha256") return HashAlgorithm::Sha256;
  return std::nullopt;
}

// A digest of the wrong length throws, so length_ always fits the algorithm: 16 or 32.
ContentHash::ContentHash(HashAlgorithm algorithm, std::span<const unsigned char> digest)
    : algorithm_(algorithm) {
  if (digest.size() != DigestBytes(algorithm)) throw std::invalid_argument("digest length");
  length_ = static_cast<std::uint8_t>(digest.size());
  std::copy(digest.begin(), digest.end(), bytes_.begin());
}

std::string ContentHash::Text() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(HashAlgorithmName(algorithm_));
  out.push_back(':');
  for (const unsigned char b : Digest()) {
    // The high half of the byte comes first: 0xA7 becomes "a7".
    out.push_back(kHex[b >> 4U]);
    out.push_back(kHex[b & 15U]);
  }
  return out;
}

std::optional<ContentHash> ContentHash::FromText(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::optional<HashAlgorithm> algorithm = ParseHashAlgorithm(text.substr(0, colon));
  if (!algorithm) return std::nullopt;
  const std::string_view hex = text.substr(colon + 1);
  // The exact length, 32 or 64 digits, keeps hex[i + 1] and bytes[i / 2] in range below.
  if (hex.size() != 2 * DigestBytes(*algorithm)) return std::nullopt;
  std::array<unsigned char, 32> bytes{};
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexValue(hex[i]);
    const int low = HexValue(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i / 2] = static_cast<unsigned char>(high * 16 + low);
  }
  return ContentHash(*algorithm, std::span(bytes.data(), hex.size() / 2));
}

std::uint64_t ContentHash::Key() const {
  std::uint64_t key = 0;
  // Packs the first eight bytes with the first one highest: 01 02 .. 08 gives 0x0102030405060708.
  // Different hashes can share a key, so equal keys do not prove equal hashes.
  for (std::size_t i = 0; i < 8; ++i) key = (key << 8U) | bytes_[i];
  return key;
}

// Only the member for the chosen algorithm is set; the other stays null.
struct ContentDigest::State {
  std::unique_ptr<XXH3_state_t, XxhStateFree> Xxh;
  std::unique_ptr<EVP_MD_CTX, EvpFree> Evp;
};

ContentDigest::ContentDigest(HashAlgorithm algorithm)
    : algorithm_(algorithm), state_(std::make_unique<State>()) {
  if (algorithm_ == HashAlgorithm::Xxh128) {
    state_->Xxh.reset(XXH3_createState());
    if (!state_->Xxh) throw std::bad_alloc();
  } else {
    state_->Evp.reset(LoadedEvp().MdCtxNew());
    if (!state_->Evp) throw std::bad_alloc();
  }
  Reset();
}

// Defined here because unique_ptr needs the complete State to delete it.
ContentDigest::~ContentDigest() = default;

// The constructor ends with this call. After Finish it must run again before new content is
// hashed, since a finalised EVP context takes no more updates.
void ContentDigest::Reset() {
  if (algorithm_ == HashAlgorithm::Xxh128) {
    if (XXH3_128bits_reset(state_->Xxh.get()) != XXH_OK) throw std::runtime_error("XXH3 reset");
  } else if (LoadedEvp().DigestInit(state_->Evp.get(), LoadedEvp().Sha256(), nullptr) != 1) {
    throw std::runtime_error("EVP_DigestInit_ex(sha256) failed");
  }
}

void ContentDigest::Update(std::span<const char> bytes) {
  // An empty span may carry a null pointer, so it never reaches the libraries.
  if (bytes.empty()) return;
  if (algorithm_ == HashAlgorithm::Xxh128) {
    if (XXH3_128bits_update(state_->Xxh.get(), bytes.data(), bytes.size()) != XXH_OK) {
      throw std::runtime_error("XXH3 update");
    }
  } else if (LoadedEvp().DigestUpdate(state_->Evp.get(), bytes.data(), bytes.size()) != 1) {
    throw std::runtime_error("EVP_DigestUpdate failed");
  }
}

ContentHash ContentDigest::Finish() {
  if (algorithm_ == HashAlgorithm::Xxh128) {
    // The canonical form is big-endian (the high half first), as xxhsum prints it.
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(state_->Xxh.get()));
    return ContentHash(algorithm_, std::span(canonical.digest, kXxh128Bytes));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The buffer has room for the largest EVP digest, so the length is checked to be that of
  // SHA-256.
  if (LoadedEvp().DigestFinal(state_->Evp.get(), digest, &length) != 1 || length != kSha256Bytes) {
    throw std::runtime_error("EVP_DigestFinal_ex failed");
  }
  return ContentHash(algorithm_, std::span(digest, length));
}

ContentHash HashBytes(HashAlgorithm algorithm, std::span<const char> bytes) {
  ContentDigest digest(algorithm);
  digest.Update(bytes);
  return digest.Finish();
}

}  // namespace quorvel
