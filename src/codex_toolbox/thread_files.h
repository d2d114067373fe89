// Codex's own files and links for one thread: finding its rollout file,
// the full path of a stored `sessionFile`, reply capture, message text, and
// opening a thread in the Codex desktop app.
//
// On Linux `to_windows_separators` keeps its name but gives a native path
// (the stored form already uses "/"), and `open_codex_thread` hands the
// "codex://threads/" link to xdg-open with an argument vector.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/json.h"
#include "platform/result.h"

namespace lumenhold::codex_toolbox {

// The rollout files below `sessions` in the order the search of
// find_codex_session_file visits them: paths relative to the Codex home,
// "/"-separated. Folders are walked depth first (the folder pushed last
// first, the files of a folder before its subfolders); links are not followed.
std::vector<std::string> codex_rollout_files();

// The first of `files` (in that order) whose file name ends with ".jsonl" and
// contains `id`.
std::optional<std::string> first_session_file_for(const std::vector<std::string>& files,
                                                  std::string_view id);

// The rollout file of a thread, "sessions/…/<name>.jsonl", or nothing.
std::optional<std::string> find_codex_session_file(std::string_view thread_id);

// The Codex home joined with a stored `sessionFile`.
std::filesystem::path to_windows_separators(std::string_view session_file);

// (number of assistant replies, latest reply text); final answers only once
// any reply carried a phase.
std::pair<std::uint64_t, std::string> parse_codex_session_line(const std::filesystem::path& path);

// parse_codex_session_line's answer for a file that only grows, kept up to
// date by reading only what was appended since the last call (a pass over a
// 100 MB rollout costs more than the capture's poll interval). A file that
// shrank or was replaced is read again from the start.
class RolloutReplyReader {
 public:
  explicit RolloutReplyReader(std::filesystem::path path) : path_(std::move(path)) {}
  std::pair<std::uint64_t, std::string> read();

  struct Tally {
    std::uint64_t replies = 0, finals = 0;
    std::string latest_reply, latest_final;
    bool phase_seen = false;
    void add_lines(std::string_view text);
    std::pair<std::uint64_t, std::string> result() const;
  };

 private:
  std::filesystem::path path_;
  std::uint64_t offset_ = 0;
  std::uint64_t inode_ = 0;
  bool invalid_ = false;
  Tally done_;
};

// The plain text of a message content value.
std::string extract_message_text(const foundation::Json& value);

// Bytes outside A-Z a-z 0-9 "-" "." "_" "~" as "%XX".
std::string percent_encode_query_value(std::string_view text);

// Starts the opener with "codex://threads/<id>" and does not wait. Errors:
// "会话 ID 为空"; "会话 ID 含有非法字符" for an id not made of ASCII letters,
// digits, "-" and "_" (nothing is started); "打开 Codex 对话失败: {}".
Status open_codex_thread(std::string_view thread_id);

}  // namespace lumenhold::codex_toolbox
