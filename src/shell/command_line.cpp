/*
 * Answers the options that end the program before it does any work. The arguments are first
 * reduced to one action, which then selects the text, the stream and the returned status. Nothing
 * is started or stored here, and a link argument is passed over without being checked.
 */
#include "shell/command_line.h"

#include <cstdio>

#include "foundation/program_version.h"

namespace lumenhold::shell {

namespace {

// Printed both for --help and after an unknown option. In this raw string line breaks and quotes
// are literal, and a closing parenthesis directly followed by a double quote would end it early.
constexpr const char* kUsage =
    R"(Usage: lumenhold [lumenhold://LINK]
       lumenhold --help | -h
       lumenhold --version

Keeps named provider profiles (API key, base URL, models) for AI coding tools
and switches a tool to one by rewriting its own files and the user
environment, after a backup, with rollback on failure.

With a display it opens its window; without one, or with LUMENHOLD_SERVE, it
serves its page on a loopback address and prints
"Lumenhold UI: http://127.0.0.1:PORT/#token=TOKEN": open that whole address.
A lumenhold:// link is imported; a second start hands its link to the
program already running and exits.

Options:
  -h, --help     print this text and exit
  --version      print the version and exit

Environment:
  LUMENHOLD_SERVE              serve headless on this loopback address and
                               port (127.0.0.1:0 picks a free one)
  LUMENHOLD_SERVE_TOKEN        the token of the served page (else a new one
                               each start); no program started inherits it
  LUMENHOLD_CLAUDE_PROXY_PORT  the port of the local Claude Code proxy
                               (25789; 0 picks a free one)
  LUMENHOLD_<HOST>_URL         the address of an outside host, such as
                               LUMENHOLD_DOWNLOAD_PAGE_URL,
                               LUMENHOLD_UPDATE_FEED_URL,
                               LUMENHOLD_GITHUB_API_URL (local fakes in tests)
  LUMENHOLD_CA_FILE            certificates trusted instead of the system's
  LUMENHOLD_RESOURCE_DIR       the folder of the Claude Desktop language pack
  LUMENHOLD_CODEX_APP_RESTART  1: the mobile remote may restart the Codex app
  LUMENHOLD_ACCEPT_DEVELOPMENT_UPDATE_KEY
                               1: a build without the release key installs
                               signed updates
  LUMENHOLD_WINDOW_PROBE, LUMENHOLD_TEST_CRASH_AT
                               check hooks of the tests
  DISPLAY, WAYLAND_DISPLAY     a window when either is set
  HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR, TMPDIR
                               the user's folders; the data folder is
                               $XDG_CONFIG_HOME/com.lumenhold.desktop
  CODEX_HOME, OPENCODE_CONFIG  Codex's folder and OpenCode's settings file,
                               as those tools read them
  HTTPS_PROXY, HTTP_PROXY, NO_PROXY
                               the proxy of requests to outside hosts

Everything else is set on the program's settings page. See lumenhold(1).
)";

// The option text is filled in only for kUnknownOption and stays empty otherwise.
struct CommandLine {
  enum class Action { kRun, kHelp, kVersion, kUnknownOption };
  Action action = Action::kRun;
  std::string option;  // the unknown option, as given
};

// `args` holds the program path first. The first argument that starts with
// "-" decides; without one the program runs.
CommandLine read_command_line(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.empty() || arg[0] != '-') continue;
    if (arg == "--help" || arg == "-h") return {CommandLine::Action::kHelp, {}};
    if (arg == "--version") return {CommandLine::Action::kVersion, {}};
    // The first dash argument settles the matter, so "--foo --help" reports "--foo" and never
    // reaches the help. A lone "-" or "--" is unknown too.
    return {CommandLine::Action::kUnknownOption, arg};
  }
  return {};
}

// The text of --help: the forms of the command line, the options and every
// environment variable the program reads. The manual page says the same.
std::string usage_text() { return kUsage; }

// The text of --version: "lumenhold VERSION".
std::string version_text() {
  // Carries its own newline because fputs, unlike puts, adds none.
  std::string text = "lumenhold ";
  text += foundation::kProgramVersion;
  text += '\n';
  return text;
}

}  // namespace

int answer_command_line(const std::vector<std::string>& args) {
  const CommandLine line = read_command_line(args);
  switch (line.action) {
    case CommandLine::Action::kRun:
      // -1 means no option was answered; it stays distinct from the statuses 0 and 2 returned for
      // handled options.
      return -1;
    case CommandLine::Action::kHelp:
      std::fputs(usage_text().c_str(), stdout);
      return 0;
    case CommandLine::Action::kVersion:
      std::fputs(version_text().c_str(), stdout);
      return 0;
    case CommandLine::Action::kUnknownOption:
      // Leaves the switch for the error output below. An action added to the enum without a case
      // here would land there as well and be reported as an unknown option.
      break;
  }
  // Goes to stderr, so a script capturing stdout gets no usage text in place of the output it
  // expected. The option and the usage are passed as arguments, not as the format, so a "%" typed
  // by the user is printed literally.
  std::fprintf(stderr, "lumenhold: unknown option %s\n\n%s", line.option.c_str(),
               usage_text().c_str());
  return 2;
}

}  // namespace lumenhold::shell
