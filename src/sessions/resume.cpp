#include <array>

#include "foundation/ascii.h"
#include "foundation/text.h"
#include "platform/process.h"
#include "sessions/sessions.h"

namespace lumenhold::sessions {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 4> kTerminals = {"x-terminal-emulator", "gnome-terminal",
                                                        "konsole", "xterm"};

// Letters, digits, "-" and "_", and never a leading "-", which the CLI would
// read as one of its options.
bool valid_session_id(std::string_view id) {
  if (id.empty() || id.front() == '-') return false;
  for (char c : id) {
    if (!foundation::is_ascii_alnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> terminal_argv(std::string_view terminal,
                                       const std::vector<std::string>& command) {
  std::vector<std::string> argv{std::string(terminal)};
  argv.emplace_back(terminal == "gnome-terminal" ? "--" : "-e");
  // The terminal closes when its program ends, and with it whatever the CLI
  // printed on failing; the user's shell after the command keeps it open.
  // The command goes in as positional arguments, never into the script.
  argv.insert(argv.end(), {"/bin/sh", "-c", std::string(kKeepTerminalOpen), "lumenhold"});
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

Status resume_cli_session(std::string_view app, std::string_view id,
                          const std::optional<std::string>& cwd) {
  // The id goes into another program's arguments: refuse anything odd before
  // looking at the rest.
  const std::string session = foundation::trim(id);
  if (!valid_session_id(session)) return Err("会话 ID 含非法字符，已拒绝执行");

  fs::path folder;
  if (cwd) {
    const fs::path candidate = foundation::trim(*cwd);
    std::error_code ec;
    if (!candidate.empty() && fs::is_directory(candidate, ec)) folder = candidate;
  }

  const std::string tool = foundation::ascii_lower(foundation::trim(app));
  std::vector<std::string> command;
  std::string failure;
  if (tool == "claude") {
    command = {"claude", "-r", session};
    failure = "启动终端恢复 Claude 会话失败: ";
  } else if (tool == "codex") {
    command = {"codex", "resume", "--", session};
    failure = "启动终端恢复 Codex 会话失败: ";
  } else {
    return Err("不支持的应用类型: " + tool);
  }

  for (std::string_view name : kTerminals) {
    const auto terminal = platform::find_on_path(name);
    if (!terminal) continue;
    std::vector<std::string> argv = terminal_argv(name, command);
    argv[0] = terminal->native();
    Status started = platform::spawn_detached(argv, folder);
    if (!started) return Err(failure + started.error());
    return Ok();
  }
  return Err(failure + "未找到终端程序 (x-terminal-emulator, gnome-terminal, konsole, xterm)");
}

}  // namespace lumenhold::sessions
