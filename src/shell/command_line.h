// The program's own options (--help, -h, --version), read before anything
// starts. Every other argument (a lumenhold:// link) goes on to the start.
#pragma once

#include <string>
#include <vector>

namespace lumenhold::shell {

struct CommandLine {
  enum class Action { kRun, kHelp, kVersion, kUnknownOption };
  Action action = Action::kRun;
  std::string option;  // the unknown option, as given
};

// `args` holds the program path first. The first argument that starts with
// "-" decides; without one the program runs.
CommandLine read_command_line(const std::vector<std::string>& args);

// The text of --help: the forms of the command line, the options and every
// environment variable the program reads. The manual page says the same.
std::string usage_text();

// The text of --version: "lumenhold VERSION".
std::string version_text();

// Answers an option on standard output or error; the exit code, or -1 when
// the program is to run. 0 for --help, -h and --version; 2 for an unknown
// option, with the usage on standard error.
int answer_command_line(const std::vector<std::string>& args);

}  // namespace lumenhold::shell
