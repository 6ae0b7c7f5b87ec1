/*
 * Finds libcrypto's digest functions by name at run time and keeps their addresses in one table
 * for the whole process.
 */
#include "hashes/evp_functions.h"

#include <openssl/opensslv.h>

#include <string>

#include "platform/shared_library.h"

namespace quorvel {
namespace {

// The library the headers were built against: OpenSSL keeps its ABI within a major version.
std::string CryptoLibraryName() {
  // Headers of major version 3 give "libcrypto.so.3".
  return std::string("libcrypto.so.") + std::to_string(OPENSSL_VERSION_MAJOR);
}

EvpFunctions LoadEvp() {
  // Static, so the library object outlives this call, as the addresses returned point into it.
  static const SharedLibrary library(CryptoLibraryName());
  // Filled by position: the order must match the fields of EvpFunctions.
  return {library.Function<decltype(&EVP_MD_CTX_new)>("EVP_MD_CTX_new"),
          library.Function<decltype(&EVP_MD_CTX_free)>("EVP_MD_CTX_free"),
          library.Function<decltype(&EVP_sha256)>("EVP_sha256"),
          library.Function<decltype(&EVP_DigestInit_ex)>("EVP_DigestInit_ex"),
          library.Function<decltype(&EVP_DigestUpdate)>("EVP_DigestUpdate"),
          library.Function<decltype(&EVP_DigestFinal_ex)>("EVP_DigestFinal_ex")};
}

}  // namespace

const EvpFunctions& LoadedEvp() {
  static const EvpFunctions functions = LoadEvp();
  return functions;
}

}  // namespace quorvel
