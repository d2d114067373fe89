/*
 * Builds the thread list from Codex's session index and converts thread records to JSON and to and
 * from their trashed form. read_codex_threads goes through the index from its last line back,
 * pairs each new id with a rollout file and lets scan_rollout fill in the folder and the message
 * previews. The JSON side is driven by two field tables that share one list of common fields.
 * Nothing is kept between calls except those constant tables.
 */
#include "codex_toolbox/threads.h"

#include <optional>
#include <unordered_set>

#include "codex_toolbox/internal/json_path.h"
#include "codex_toolbox/internal/record_tables.h"
#include "codex_toolbox/thread_files.h"
#include "foundation/app_paths.h"
#include "foundation/files.h"
#include "foundation/text.h"

namespace lumenhold::codex_toolbox {

namespace fs = std::filesystem;
using foundation::Json;
using foundation::OrderedJson;

namespace {

// The string at the first of `paths` that holds one, else nullopt.
const Json* first_string(const Json& line, std::initializer_list<const char*> a,
                         std::initializer_list<const char*> b) {
  // A value of another type at the first path does not end the search; the second path is still
  // tried.
  const Json* v = internal::at_path(line, a);
  if (v && v->is_string()) return v;
  v = internal::at_path(line, b);
  if (v && v->is_string()) return v;
  return nullptr;
}

// Fills the record in one pass with two opposite rules: the first non-empty cwd stays, while each
// later message replaces the one before, so the previews end up showing the last user and
// assistant messages.
void scan_rollout(std::string_view text, CodexThreadRecord& record) {
  internal::for_each_json_line(text, [&](const Json& line) {
    // Comes before the role check because a line without a role can still carry the cwd.
    if (record.cwd.empty()) {
      const Json* cwd = first_string(line, {"payload", "cwd"}, {"payload", "origin", "cwd"});
      if (cwd) record.cwd = cwd->get<std::string>();
    }
    const Json* role_value =
        first_string(line, {"payload", "role"}, {"payload", "message", "role"});
    const std::string role = role_value ? role_value->get<std::string>() : "";
    if (role != "user" && role != "assistant") return;
    const Json* content = internal::at_path(line, {"payload", "content"});
    // The fallbacks depend on the path being absent, not on its text being blank: a
    // payload.content that yields blank text drops the line without a look at the other two
    // places.
    if (!content) content = internal::at_path(line, {"payload", "message", "content"});
    if (!content) content = internal::at_path(line, {"payload", "text"});
    if (!content) return;
    const std::string message = extract_message_text(*content);
    // Leaving here keeps a blank message from wiping out an earlier preview.
    if (foundation::trim(message).empty()) return;
    if (role == "user") {
      record.last_user_message = compact_preview_text(message, 140);
    } else {
      record.last_assistant_message = compact_preview_text(message, 180);
    }
  });
}

// A missing member, a non-string and a blank string all come back empty, so callers need only one
// test.
std::string trimmed_string_member(const Json& line, const char* key) {
  auto it = line.find(key);
  if (it == line.end() || !it->is_string()) return "";
  return foundation::trim(it->get<std::string>());
}

}  // namespace

namespace internal {

namespace {

// A template because the two record structs are unrelated types that merely share member names.
// The order here is the key order in the file and the position of each value in the array form, so
// moving an entry changes how stored arrays are read.
template <class Record>
std::vector<foundation::Field<Record>> thread_fields() {
  using foundation::required_text;
  return {required_text("id", &Record::id),
          required_text("threadName", &Record::thread_name),
          required_text("updatedAt", &Record::updated_at),
          required_text("sessionFile", &Record::session_file),
          required_text("cwd", &Record::cwd),
          required_text("lastUserMessage", &Record::last_user_message),
          required_text("lastAssistantMessage", &Record::last_assistant_message)};
}

}  // namespace

// Built on first use and then shared; the language makes the initialisation of a local static
// thread-safe.
const Table<CodexThreadRecord>& thread_record_table() {
  static const Table<CodexThreadRecord> table{"struct CodexThreadRecord",
                                              thread_fields<CodexThreadRecord>(), true};
  return table;
}

const Table<TrashedCodexThreadRecord>& trashed_record_table() {
  static const Table<TrashedCodexThreadRecord> table = [] {
    Table<TrashedCodexThreadRecord> t{"struct TrashedCodexThreadRecord",
                                      thread_fields<TrashedCodexThreadRecord>(), true};
    // Appended last, so the seven common fields keep the same positions in both tables.
    t.fields.push_back(
        foundation::required_text("deletedAt", &TrashedCodexThreadRecord::deleted_at));
    return t;
  }();
  return table;
}

}  // namespace internal

OrderedJson to_json(const CodexThreadRecord& record) {
  return foundation::record_to_json(internal::thread_record_table(), record);
}

OrderedJson to_json(const TrashedCodexThreadRecord& record) {
  return foundation::record_to_json(internal::trashed_record_table(), record);
}

// Filled by position in the struct's declaration order. All members are strings, so the compiler
// would not notice two swapped values; a change to either struct has to be repeated here and in
// trashed_to_thread_record.
TrashedCodexThreadRecord to_trashed(const CodexThreadRecord& r, std::string deleted_at) {
  return {r.id,
          r.thread_name,
          r.updated_at,
          r.session_file,
          r.cwd,
          r.last_user_message,
          r.last_assistant_message,
          std::move(deleted_at)};
}

// Undoes to_trashed: a record taken through both compares equal to the one it started from.
CodexThreadRecord trashed_to_thread_record(const TrashedCodexThreadRecord& r) {
  return {r.id,
          r.thread_name,
          r.updated_at,
          r.session_file,
          r.cwd,
          r.last_user_message,
          r.last_assistant_message};
}

// The limit counts threads kept, not lines read. With ids a, b, a, c from oldest to newest and a
// limit of 2, the result is c, a; if c has no rollout file, it is a, b.
std::vector<CodexThreadRecord> read_codex_threads(std::size_t limit) {
  std::vector<CodexThreadRecord> out;
  const fs::path home = foundation::codex_home_dir();
  const std::vector<std::string> lines = read_text_lines(home / "session_index.jsonl");
  if (lines.empty() || limit == 0) return out;
  // One walk of the sessions tree serves every thread; each lookup then
  // takes the first name in the walk's order, as a walk per thread would.
  std::optional<std::vector<std::string>> rollouts;
  std::unordered_set<std::string> seen;
  for (auto it = lines.rbegin(); it != lines.rend() && out.size() < limit; ++it) {
    auto line = foundation::parse_json_quietly(*it);
    if (!line || !line->is_object()) continue;
    std::string id = trimmed_string_member(*line, "id");
    // The id is marked as seen before its file is looked up, so the newest line decides even when
    // the thread is then left out, and older lines of that id are not tried.
    if (id.empty() || !seen.insert(id).second) continue;
    // Put off until a usable id turns up, so an index without one costs no walk of the tree.
    if (!rollouts) rollouts = codex_rollout_files();
    std::optional<std::string> file = first_session_file_for(*rollouts, id);
    if (!file) continue;
    CodexThreadRecord record;
    record.id = std::move(id);
    record.thread_name = trimmed_string_member(*line, "thread_name");
    record.updated_at = trimmed_string_member(*line, "updated_at");
    record.session_file = std::move(*file);
    auto text = foundation::read_text_file(to_windows_separators(record.session_file));
    // A rollout file that cannot be read still leaves the thread in the list, with cwd and both
    // previews empty.
    if (text) scan_rollout(*text, record);
    out.push_back(std::move(record));
  }
  return out;
}

std::string compact_preview_text(std::string_view text, std::size_t max_chars) {
  std::string joined;
  std::size_t i = 0;
  bool pending_space = false;
  while (i < text.size()) {
    if (std::size_t ws = foundation::whitespace_len(text, i)) {
      // A space is only noted here and written before the next visible character. Leading white
      // space is dropped because `joined` is still empty, trailing because nothing follows: "  a
      // \n b " becomes "a b".
      pending_space = !joined.empty();
      i += ws;
      continue;
    }
    if (pending_space) joined += ' ';
    pending_space = false;
    joined += text[i++];
  }
  std::size_t chars = 0;
  // Counts characters, not bytes, by skipping UTF-8 continuation bytes (10xxxxxx); "é" takes two
  // bytes and counts once.
  for (unsigned char c : joined) chars += (c & 0xC0) != 0x80;
  if (chars <= max_chars) return joined;
  // The dots come on top of the limit, so a limit of 140 can give 143 characters.
  return foundation::truncate_chars(joined, max_chars) + "...";
}

std::vector<std::string> read_text_lines(const fs::path& path) {
  std::vector<std::string> out;
  auto text = foundation::read_text_file(path);
  if (!text) return out;
  std::string_view rest = *text;
  while (true) {
    const std::size_t nl = rest.find('\n');
    // Without a further line feed `nl` is npos and substr takes all that is left, so a last line
    // without a line feed is kept. The empty piece after a closing line feed is dropped like any
    // blank line.
    std::string piece = foundation::trim(rest.substr(0, nl));
    if (!piece.empty()) out.push_back(std::move(piece));
    if (nl == std::string_view::npos) break;
    rest = rest.substr(nl + 1);
  }
  return out;
}

}  // namespace lumenhold::codex_toolbox
