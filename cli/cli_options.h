#pragma once

#include <optional>
#include <span>
#include <string>

#include "index/options.h"

namespace quorvel {

// What the command line of quorvel-index asks for.
struct CliRequest {
  IndexOptions Options;
  bool Verbose = false;
  bool Quiet = false;  // no line for directories that could not be listed
  bool Help = false;
  bool Version = false;
};

// Thrown for a command line that cannot be understood; the message says what is wrong.
struct UsageError {
  std::string Message;
};

// Parses the arguments after the program name. `currentDirectory` is the default root; the
// default output path is the root followed by "/索引文件.txt" (no doubled "/"). Throws UsageError.
CliRequest ParseCommandLine(std::span<const std::string> args, const std::string& currentDirectory);

// The --help text.
std::string HelpText();

}  // namespace quorvel
