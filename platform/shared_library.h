#pragma once

#include <string>

// A shared library opened when first needed instead of at start: a library named in the program's
// own dependencies is loaded and relocated by every run, the quick ones (a search, --version)
// included, whether they call it or not.
namespace quorvel {

class SharedLibrary {
 public:
  // Opens the library `soname` (the dynamic linker's search, every symbol bound now, none of them
  // offered to other libraries). It stays loaded until the process ends. Throws
  // std::runtime_error with the linker's reason when it cannot be opened.
  explicit SharedLibrary(std::string soname);
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // The function `name` of the library, as the type F (a pointer to a function, which the caller
  // takes from the library's own header). Throws std::runtime_error naming the function and the
  // library when the library has no such symbol.
  template <typename F>
  F Function(const char* name) const {
    return reinterpret_cast<F>(Symbol(name));
  }

 private:
  void* Symbol(const char* name) const;

  std::string soname_;
  void* handle_ = nullptr;
};

}  // namespace quorvel
