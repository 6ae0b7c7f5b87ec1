/*
 * Rethrows the exception being handled so that one chain of handlers can sort it by type and print
 * its message.
 */
#include "cli/command_errors.h"

#include <exception>
#include <iostream>

#include "platform/file_error.h"
#include "platform/shared_read.h"

namespace quorvel {

int ReportCommandError() {
  try {
    // With no exception in flight, this bare throw ends the program through std::terminate.
    throw;
  } catch (const FileError& e) {
    std::cerr << kProgram << "cannot write to standard output: " << SystemErrorText(e.Error())
              << '\n';
  } catch (const ReadError& e) {
    std::cerr << kProgram << "cannot read '" << e.Path() << "': " << SystemErrorText(e.Error())
              << '\n';
  } catch (const std::exception& e) {
    std::cerr << kProgram << e.what() << '\n';
  }
  return 1;
}

}  // namespace quorvel
