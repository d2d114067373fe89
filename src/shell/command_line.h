// The program's own options (--help, -h, --version), read before anything
// starts. Every other argument (a lumenhold:// link) goes on to the start.
#pragma once

#include <string>
#include <vector>

namespace lumenhold::shell {

// Answers an option on standard output or error; the exit code, or -1 when
// the program is to run. 0 for --help, -h and --version; 2 for an unknown
// option, with the usage on standard error.
int answer_command_line(const std::vector<std::string>& args);

}  // namespace lumenhold::shell
