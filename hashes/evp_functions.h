#pragma once

#include <openssl/evp.h>

// The few functions of OpenSSL's libcrypto that SHA-256 takes, from the library loaded on the
// first SHA-256 hash of the process: the runs that hash nothing (most of them, searches above all)
// never load the library, whose relocations alone cost each start about a millisecond.
namespace quorvel {

struct EvpFunctions {
  decltype(&EVP_MD_CTX_new) MdCtxNew;
  decltype(&EVP_MD_CTX_free) MdCtxFree;
  decltype(&EVP_sha256) Sha256;
  decltype(&EVP_DigestInit_ex) DigestInit;
  decltype(&EVP_DigestUpdate) DigestUpdate;
  decltype(&EVP_DigestFinal_ex) DigestFinal;
};

// The functions, loaded once for the process (thread-safe). Throws std::runtime_error with the
// dynamic linker's reason when libcrypto or one of them cannot be loaded (then again on the next
// call).
const EvpFunctions& LoadedEvp();

}  // namespace quorvel
