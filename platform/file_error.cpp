/*
 * Builds the exception for a failed file operation, joining step, path and reason into one
 * message, and classifies and words system error numbers.
 */
#include "platform/file_error.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace quorvel {
namespace {

const char* StepName(FileStep step) {
  switch (step) {
    case FileStep::Create:
      return "create";
    case FileStep::Write:
      return "write";
    case FileStep::Sync:
      return "sync";
    case FileStep::Close:
      return "close";
    case FileStep::Rename:
      return "rename to";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

}  // namespace

FileError::FileError(FileStep step, int error, std::string path)
    : FileError(step, error, std::move(path), SystemErrorText(error)) {}

// The base class is initialized first, so the message copies `path` and `reason` before the
// members move them away.
FileError::FileError(FileStep step, int error, std::string path, std::string reason)
    : std::runtime_error(std::string(StepName(step)) + " \"" + path + "\": " + reason),
      step_(step),
      error_(error),
      path_(std::move(path)),
      reason_(std::move(reason)) {}

bool IsOutOfRoom(int error) {
  return error == ENOSPC || error == EDQUOT;
}

bool IsPathTooLong(int error) {
  return error == ENAMETOOLONG;
}

std::string SystemErrorText(int error) {
  // The returned string copies the text, so `buffer` may end with the call.
  char buffer[256] = {};
  // The GNU strerror_r returns the text, which may or may not be in `buffer`.
  return std::string(::strerror_r(error, buffer, sizeof buffer));
}

}  // namespace quorvel
