#pragma once

#include <string_view>

namespace quorvel {

// The prefix of every message quorvel-index writes on stderr.
inline constexpr std::string_view kProgram = "quorvel-index: ";

// The one mapping of a command's errors to messages and the exit status. Call it from a catch
// block, after clearing the progress line: it names the error being handled on stderr and
// returns 1. A FileError (only the standard output raises one; a save turns its own into
// IndexError) is "cannot write to standard output: REASON", a ReadError "cannot read 'PATH':
// REASON", any other std::exception its text; each line starts with kProgram. Anything else is
// raised again.
int ReportCommandError();

}  // namespace quorvel
