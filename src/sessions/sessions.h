// The CLI session list (Claude Code transcripts, Codex rollouts with Codex's
// thread index) and the resume of one session in a terminal.
//
// Only the head of each transcript is read; nothing is cached or written.
// Codex files are found under `codex_home_dir()`, so CODEX_HOME counts here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.h"
#include "platform/result.h"

namespace lumenhold::sessions {

struct CliSessionSummary {
  std::string id;
  std::string app;  // "claude" or "codex"
  std::string title;
  std::string cwd;
  std::int64_t updated_at = 0;  // Unix seconds; 0 when unknown
  std::string path;
};

inline constexpr std::uint64_t kDefaultSessionLimit = 200;
inline constexpr int kSessionWalkDepthLimit = 16;

// The first lines of a file, at most `max_lines`, from at most its first
// `max_bytes` bytes; one "\n" (and a "\r" before it) ends each line. A line
// that is not UTF-8, or a read error, ends the list without it.
std::vector<std::string> read_head_lines(const std::filesystem::path& path, std::size_t max_lines,
                                         std::size_t max_bytes);

// The "text" of each element of type "text" whose "text" is a string.
std::vector<std::string> content_text_parts(const foundation::Json& parts);

// Every "*.jsonl" below `root`, folders taken last-pushed first. Links to
// folders are not entered and the walk stops 16 levels down, so a cycle ends.
void collect_jsonl_files(const std::filesystem::path& root,
                         std::vector<std::filesystem::path>& out);

// Newest first (stable), then later repeats of an (app, id) pair dropped.
void sort_and_dedup_sessions(std::vector<CliSessionSummary>& sessions);

// {"sessions": [...]}, each object's keys in ascending order.
foundation::OrderedJson cli_session_list_json(const std::vector<CliSessionSummary>& sessions);

// The sessions of both tools (`app` absent, blank or "all"), of "claude" or
// "codex" only, or none for any other tool; filtered by `query` (case-blind,
// over title, cwd and id), newest first, at most `limit` (0 counts as 1,
// absent as 200). Never fails.
std::vector<CliSessionSummary> scan_cli_sessions(const std::optional<std::string>& query,
                                                 const std::optional<std::string>& app,
                                                 std::optional<std::uint64_t> limit);

// Opens the session in the first terminal found on PATH of
// x-terminal-emulator, gnome-terminal, konsole and xterm, running
// `claude -r <id>` or `codex resume -- <id>` in `cwd` when that names a
// folder, and the user's shell once that ends. An id is ASCII letters, digits, "-" and "_", not
// starting with "-". Errors: "会话 ID 含非法字符，已拒绝执行" (checked first); "不支持的应用类型:
// {app}"; "启动终端恢复 Claude 会话失败: {}" / "启动终端恢复 Codex 会话失败: {}".
Status resume_cli_session(std::string_view app, std::string_view id,
                          const std::optional<std::string>& cwd);

// What the terminal runs: the command, then the user's shell, so the
// terminal stays open with the command's output after it ends.
inline constexpr std::string_view kKeepTerminalOpen = "\"$@\"; exec \"${SHELL:-/bin/sh}\"";

// The terminal's argument vector for `command` (tests and the resume):
// `<terminal> -e /bin/sh -c <kKeepTerminalOpen> lumenhold <command…>`.
std::vector<std::string> terminal_argv(std::string_view terminal,
                                       const std::vector<std::string>& command);

}  // namespace lumenhold::sessions
