/*
 * Finds the rollout file of a thread by walking the sessions tree and matching the id against file
 * names, reads the assistant replies out of it, and opens a thread through its link. Two readers
 * share one tally: parse_codex_session_line feeds it a whole file at once, while
 * RolloutReplyReader keeps it between calls and feeds it only appended bytes. Both take the text
 * of a reply from extract_message_text, which threads.cpp uses for its previews too.
 */
#include "codex_toolbox/thread_files.h"

#include <iterator>
#include <system_error>

#include "codex_toolbox/internal/json_path.h"
#include "foundation/app_paths.h"
#include "foundation/ascii.h"
#include "foundation/files.h"
#include "foundation/text.h"
#include "foundation/url.h"
#include "platform/file_handle.h"
#include "platform/process.h"

namespace lumenhold::codex_toolbox {

namespace fs = std::filesystem;
using foundation::Json;

std::vector<std::string> codex_rollout_files() {
  std::vector<std::string> found;
  const fs::path sessions = foundation::codex_home_dir() / "sessions";
  std::error_code ec;
  (void)fs::symlink_status(sessions, ec);
  // A missing sessions folder also sets `ec`, so it gives an empty list rather than an error.
  if (ec) return found;
  // Relative paths are built from the walk itself, so every hit lies under
  // the Codex home by construction.
  std::vector<std::pair<fs::path, std::string>> stack{{sessions, "sessions"}};
  while (!stack.empty()) {
    auto [dir, rel] = std::move(stack.back());
    stack.pop_back();
    auto entries = foundation::list_dir(dir);
    // A folder that cannot be listed costs only its own subtree; the walk goes on with the rest of
    // the stack.
    if (!entries) continue;
    for (const fs::directory_entry& entry : *entries) {
      std::error_code type_ec;
      // symlink_status describes the link itself, so a link to a folder is no directory here and
      // is never pushed. This keeps a link cycle from making the walk endless.
      const fs::file_status st = entry.symlink_status(type_ec);
      if (type_ec) continue;
      const std::string name = entry.path().filename().string();
      if (fs::is_directory(st)) {
        stack.emplace_back(entry.path(), rel + "/" + name);
        continue;
      }
      if (!foundation::is_valid_utf8(name)) continue;
      if (name.size() >= 6 && name.ends_with(".jsonl")) found.push_back(rel + "/" + name);
    }
  }
  return found;
}

std::optional<std::string> first_session_file_for(const std::vector<std::string>& files,
                                                  std::string_view id) {
  for (const std::string& file : files) {
    // Only the last path component is searched, so an id that occurs in a folder name does not
    // match. Without a "/", rfind gives npos, and npos + 1 wraps to 0, which keeps the whole
    // string. An empty id matches the first file.
    const std::string_view name = std::string_view(file).substr(file.rfind('/') + 1);
    if (name.find(id) != std::string_view::npos) return file;
  }
  return std::nullopt;
}

std::optional<std::string> find_codex_session_file(std::string_view thread_id) {
  return first_session_file_for(codex_rollout_files(), thread_id);
}

fs::path to_windows_separators(std::string_view session_file) {
  return foundation::codex_home_dir() / fs::path(std::string(session_file));
}

namespace {

// A text member equal to `want`. Compared as text: g++ 12 at -O3 warns of an
// array bound in the JSON library's comparison with a literal.
bool rollout_text_is(const Json* value, std::string_view want) {
  return value && value->is_string() && value->get_ref<const std::string&>() == want;
}

}  // namespace

// Adds to what earlier calls counted, so a file may be fed in pieces as long as each piece ends at
// a line boundary. Blank replies change neither the counts nor the latest text.
void RolloutReplyReader::Tally::add_lines(std::string_view text) {
  internal::for_each_json_line(text, [&](const Json& line) {
    const Json* type = internal::at_path(line, {"payload", "type"});
    const Json* role = internal::at_path(line, {"payload", "role"});
    if (!rollout_text_is(type, "message") || !rollout_text_is(role, "assistant")) return;
    const Json* content = internal::at_path(line, {"payload", "content"});
    std::string reply = foundation::trim(content ? extract_message_text(*content) : "");
    if (reply.empty()) return;
    ++replies;
    // Copied, not moved, because the final-answer branch below still needs `reply`.
    latest_reply = reply;
    const Json* phase = internal::at_path(line, {"payload", "phase"});
    if (phase && phase->is_string()) {
      phase_seen = true;
      if (*phase == "final_answer") {
        ++finals;
        latest_final = std::move(reply);
      }
    }
  });
}

// One phased reply switches the answer to finals for good, so the count can fall: three replies
// without a phase give 3, and a fourth with a phase other than "final_answer" turns that into 0
// and an empty text.
std::pair<std::uint64_t, std::string> RolloutReplyReader::Tally::result() const {
  if (phase_seen) return {finals, latest_final};
  return {replies, latest_reply};
}

std::pair<std::uint64_t, std::string> parse_codex_session_line(const fs::path& path) {
  auto text = foundation::read_text_file(path);
  if (!text) return {0, ""};
  RolloutReplyReader::Tally tally;
  tally.add_lines(*text);
  return tally.result();
}

std::pair<std::uint64_t, std::string> RolloutReplyReader::read() {
  auto file = platform::open_regular_file(path_);
  std::optional<platform::FileStatus> st;
  if (file) {
    if (auto known = file->status()) st = *known;
  }
  // Without a status the reader starts over, so the next successful call reads the file from
  // offset 0.
  if (!st) {
    *this = RolloutReplyReader(path_);
    return {0, ""};
  }
  // A new reader holds inode 0 and normally passes through here on its first call. The reset also
  // clears `invalid_` and the tally, which belong to the old content.
  if (st->inode != inode_ || st->size < offset_) {
    *this = RolloutReplyReader(path_);
    inode_ = st->inode;
  }
  std::string tail;
  char buf[65536];
  for (std::uint64_t at = offset_;;) {
    auto n = file->read_at(at, buf, sizeof buf);
    // A failed read returns before `offset_` or `done_` is touched, so the next call reads the
    // same tail again.
    if (!n) return {0, ""};
    if (*n == 0) break;
    tail.append(buf, *n);
    at += *n;
  }
  // Whole lines go into the tally; a line still being written is only looked at.
  const std::size_t complete = tail.rfind('\n') == std::string::npos ? 0 : tail.rfind('\n') + 1;
  const std::string_view done(tail.data(), complete);
  const std::string_view rest = std::string_view(tail).substr(complete);
  // Line feeds never split a UTF-8 sequence, so this matches a whole-file check.
  if (!foundation::is_valid_utf8(done)) invalid_ = true;
  if (!invalid_) done_.add_lines(done);
  // Moves past whole lines only. With offset 100 and a 50-byte tail whose last line feed is at
  // index 29, the offset becomes 130 and the other 20 bytes are read again next time.
  offset_ += complete;
  // A bad `rest` does not set `invalid_`: the writer may be halfway through a multi-byte
  // character, and the next call can find it complete. Bad bytes in finished lines stay, so that
  // flag holds until a reset.
  if (invalid_ || !foundation::is_valid_utf8(rest)) return {0, ""};
  if (rest.empty()) return done_.result();
  // The unfinished line is tallied in a copy. Added to `done_`, it would count a second time once
  // its line feed arrives.
  Tally now = done_;
  now.add_lines(rest);
  return now.result();
}

// Recurses through nested values. An array joins its non-blank parts with line feeds, so
// [{"text":"a"},{"text":" "},"b"] gives "a", a line feed and "b". Numbers, booleans and null give
// an empty text.
std::string extract_message_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_array()) {
    std::string out;
    bool first = true;
    for (const Json& item : value) {
      std::string part = extract_message_text(item);
      if (foundation::trim(part).empty()) continue;
      if (!first) out += '\n';
      out += part;
      first = false;
    }
    return out;
  }
  if (value.is_object()) {
    auto text = value.find("text");
    // A string "text" wins even when it is blank; "content" and "message" are tried only when it
    // is absent or not a string.
    if (text != value.end() && text->is_string()) return text->get<std::string>();
    for (const char* key : {"content", "message"}) {
      auto it = value.find(key);
      if (it == value.end()) continue;
      std::string part = extract_message_text(*it);
      if (!foundation::trim(part).empty()) return part;
    }
  }
  return "";
}

std::string percent_encode_query_value(std::string_view text) {
  return foundation::percent_encode(text);
}

Status open_codex_thread(std::string_view thread_id) {
  const std::string id = foundation::trim(thread_id);
  if (id.empty()) return Err("会话 ID 为空");
  // The id becomes part of a link another program interprets; only the
  // characters Codex ids are made of pass.
  for (char c : id) {
    if (!foundation::is_ascii_alnum(c) && c != '-' && c != '_') return Err("会话 ID 含有非法字符");
  }
  Status started =
      platform::spawn_detached({"xdg-open", "codex://threads/" + percent_encode_query_value(id)});
  // Success means only that the opener was started, not that the thread was shown.
  if (!started) return Err("打开 Codex 对话失败: " + started.error());
  return Ok();
}

}  // namespace lumenhold::codex_toolbox
