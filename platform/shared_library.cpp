/*
 * Wraps dlopen and dlsym: the constructor opens the library, Symbol looks up one name in it, and a
 * null result from either becomes a std::runtime_error with the dynamic linker's text.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

#include <stdexcept>
#include <utility>

namespace quorvel {
namespace {

std::string LinkerReason() {
  const char* reason = dlerror();
  return reason != nullptr ? reason : "unknown reason";
}

}  // namespace

SharedLibrary::SharedLibrary(std::string soname) : soname_(std::move(soname)) {
  handle_ = dlopen(soname_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    throw std::runtime_error(std::string("cannot load ") + soname_ + ": " + LinkerReason());
  }
}

void* SharedLibrary::Symbol(const char* name) const {
  // Clears any older error, so that LinkerReason tells of this lookup.
  dlerror();
  void* address = dlsym(handle_, name);
  if (address == nullptr) {
    throw std::runtime_error(std::string("no function ") + name + " in " + soname_ + ": " +
                             LinkerReason());
  }
  return address;
}

}  // namespace quorvel
