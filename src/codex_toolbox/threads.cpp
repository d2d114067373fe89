#include "codex_toolbox/threads.h"

#include <optional>
#include <unordered_set>

#include "codex_toolbox/internal/json_path.h"
#include "codex_toolbox/thread_files.h"
#include "foundation/app_paths.h"
#include "foundation/files.h"
#include "foundation/record.h"
#include "foundation/text.h"

namespace lumenhold::codex_toolbox {

namespace fs = std::filesystem;
using foundation::Json;
using foundation::OrderedJson;
using foundation::RecordReader;

namespace {

template <class Record>
void read_thread_fields(RecordReader& r, Record& out) {
  out.id = r.text("id");
  out.thread_name = r.text("threadName");
  out.updated_at = r.text("updatedAt");
  out.session_file = r.text("sessionFile");
  out.cwd = r.text("cwd");
  out.last_user_message = r.text("lastUserMessage");
  out.last_assistant_message = r.text("lastAssistantMessage");
}

template <class Record>
OrderedJson thread_fields_json(const Record& record) {
  OrderedJson j = OrderedJson::object();
  j["id"] = record.id;
  j["threadName"] = record.thread_name;
  j["updatedAt"] = record.updated_at;
  j["sessionFile"] = record.session_file;
  j["cwd"] = record.cwd;
  j["lastUserMessage"] = record.last_user_message;
  j["lastAssistantMessage"] = record.last_assistant_message;
  return j;
}

// The string at the first of `paths` that holds one, else nullopt.
const Json* first_string(const Json& line, std::initializer_list<const char*> a,
                         std::initializer_list<const char*> b) {
  const Json* v = internal::at_path(line, a);
  if (v && v->is_string()) return v;
  v = internal::at_path(line, b);
  if (v && v->is_string()) return v;
  return nullptr;
}

void scan_rollout(std::string_view text, CodexThreadRecord& record) {
  internal::for_each_json_line(text, [&](const Json& line) {
    if (record.cwd.empty()) {
      const Json* cwd = first_string(line, {"payload", "cwd"}, {"payload", "origin", "cwd"});
      if (cwd) record.cwd = cwd->get<std::string>();
    }
    const Json* role_value =
        first_string(line, {"payload", "role"}, {"payload", "message", "role"});
    const std::string role = role_value ? role_value->get<std::string>() : "";
    if (role != "user" && role != "assistant") return;
    const Json* content = internal::at_path(line, {"payload", "content"});
    if (!content) content = internal::at_path(line, {"payload", "message", "content"});
    if (!content) content = internal::at_path(line, {"payload", "text"});
    if (!content) return;
    const std::string message = extract_message_text(*content);
    if (foundation::trim(message).empty()) return;
    if (role == "user") {
      record.last_user_message = compact_preview_text(message, 140);
    } else {
      record.last_assistant_message = compact_preview_text(message, 180);
    }
  });
}

std::string trimmed_string_member(const Json& line, const char* key) {
  auto it = line.find(key);
  if (it == line.end() || !it->is_string()) return "";
  return foundation::trim(it->get<std::string>());
}

}  // namespace

Result<CodexThreadRecord> thread_record_from_json(const OrderedJson& value) {
  RecordReader r(value, "struct CodexThreadRecord", true);
  CodexThreadRecord out;
  read_thread_fields(r, out);
  r.finish();
  if (!r.ok()) return std::move(r.status()).take_error();
  return out;
}

Result<TrashedCodexThreadRecord> trashed_record_from_json(const OrderedJson& value) {
  RecordReader r(value, "struct TrashedCodexThreadRecord", true);
  TrashedCodexThreadRecord out;
  read_thread_fields(r, out);
  out.deleted_at = r.text("deletedAt");
  r.finish();
  if (!r.ok()) return std::move(r.status()).take_error();
  return out;
}

OrderedJson to_json(const CodexThreadRecord& record) { return thread_fields_json(record); }

OrderedJson to_json(const TrashedCodexThreadRecord& record) {
  OrderedJson j = thread_fields_json(record);
  j["deletedAt"] = record.deleted_at;
  return j;
}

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

CodexThreadRecord trashed_to_thread_record(const TrashedCodexThreadRecord& r) {
  return {r.id,
          r.thread_name,
          r.updated_at,
          r.session_file,
          r.cwd,
          r.last_user_message,
          r.last_assistant_message};
}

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
    if (id.empty() || !seen.insert(id).second) continue;
    if (!rollouts) rollouts = codex_rollout_files();
    std::optional<std::string> file = first_session_file_for(*rollouts, id);
    if (!file) continue;
    CodexThreadRecord record;
    record.id = std::move(id);
    record.thread_name = trimmed_string_member(*line, "thread_name");
    record.updated_at = trimmed_string_member(*line, "updated_at");
    record.session_file = std::move(*file);
    auto text = foundation::read_text_file(to_windows_separators(record.session_file));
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
      pending_space = !joined.empty();
      i += ws;
      continue;
    }
    if (pending_space) joined += ' ';
    pending_space = false;
    joined += text[i++];
  }
  std::size_t chars = 0;
  for (unsigned char c : joined) chars += (c & 0xC0) != 0x80;
  if (chars <= max_chars) return joined;
  return foundation::truncate_chars(joined, max_chars) + "...";
}

std::vector<std::string> read_text_lines(const fs::path& path) {
  std::vector<std::string> out;
  auto text = foundation::read_text_file(path);
  if (!text) return out;
  std::string_view rest = *text;
  while (true) {
    const std::size_t nl = rest.find('\n');
    std::string piece = foundation::trim(rest.substr(0, nl));
    if (!piece.empty()) out.push_back(std::move(piece));
    if (nl == std::string_view::npos) break;
    rest = rest.substr(nl + 1);
  }
  return out;
}

}  // namespace lumenhold::codex_toolbox
