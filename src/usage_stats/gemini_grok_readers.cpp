// Gemini CLI: ~/.gemini/tmp/<project>/chats/session-*.json, one JSON document
// per chat. Grok CLI: updates.jsonl per session under ~/.grok/sessions and
// ~/.grok/archived_sessions, whose "turn_completed" updates carry usage per
// model. Both are read whole, so files above 50 MiB yield nothing.

#include <sys/stat.h>

#include <algorithm>

#include "foundation/files.h"
#include "foundation/json.h"
#include "foundation/text.h"
#include "usage_stats/internal/dir_list.h"
#include "usage_stats/internal/line_reader.h"
#include "usage_stats/internal/tool_dirs.h"
#include "usage_stats/readers.h"

namespace lumenhold::usage_stats {
namespace fs = std::filesystem;
using foundation::Json;

namespace {

// Reads a whole file under the size limit. nullopt (and no error) when the
// file is above the limit.
Result<std::optional<std::string>> read_limited(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return Err("无法读取文件元数据: " + foundation::os_error_text(errno));
  if (static_cast<std::uint64_t>(st.st_size) > kWholeFileLimit) return std::optional<std::string>();
  auto text = foundation::read_text_file(path);
  if (!text) return Err("无法读取文件: " + text.error());
  internal::transcript_bytes_read().fetch_add(text->size(), std::memory_order_relaxed);
  return std::optional<std::string>(std::move(text).value());
}

}  // namespace

PathList list_gemini_chats() {
  const fs::path root = internal::home_tool_dir(".gemini") / "tmp";
  PathList out;
  if (!internal::is_dir_following_links(root)) return out;
  internal::for_each_dir_entry(root, [&](const internal::DirEntry& e) {
    const fs::path chats = root / e.name / "chats";
    if (!internal::is_dir_following_links(chats)) return;
    internal::for_each_dir_entry(chats, [&](const internal::DirEntry& c) {
      if (foundation::is_valid_utf8(c.name) && c.name.starts_with("session-") &&
          c.name.ends_with(".json"))
        out.push_back(chats / c.name);
    });
  });
  return out;
}

Result<std::vector<UsageRecord>> parse_gemini_chat(const fs::path& path) {
  auto text = read_limited(path);
  if (!text) return std::move(text).take_error();
  std::vector<UsageRecord> records;
  if (!text->has_value()) return records;
  auto doc = foundation::parse_json(**text);
  if (!doc) return Err("JSON 解析失败: " + doc.error());
  const Json* sid = json_member(&*doc, "sessionId");
  const std::string session = sid && sid->is_string() ? sid->get<std::string>() : "unknown";
  const Json* messages = json_member(&*doc, "messages");
  if (!messages || !messages->is_array()) return records;
  for (const Json& m : *messages) {
    const Json* type = json_member(&m, "type");
    const Json* tokens = json_member(&m, "tokens");
    if (!type || !type->is_string() || *type != "gemini" || !tokens || !tokens->is_object())
      continue;
    const std::uint64_t input = json_count_or_zero(json_member(tokens, "input"));
    const std::uint64_t output = json_count_or_zero(json_member(tokens, "output"));
    const std::uint64_t cached = json_count_or_zero(json_member(tokens, "cached"));
    const std::uint64_t thoughts = json_count_or_zero(json_member(tokens, "thoughts"));
    if (input == 0 && output == 0 && cached == 0 && thoughts == 0) continue;
    const Json* id = json_member(&m, "id");
    const Json* model = json_member(&m, "model");
    const Json* ts = json_member(&m, "timestamp");
    if (!ts || !ts->is_string()) continue;
    const auto created = parse_timestamp_seconds(ts->get_ref<const std::string&>());
    if (!created) continue;
    UsageRecord r;
    r.request_id = "gemini_session:" + session + ":" +
                   (id && id->is_string() ? id->get<std::string>() : "unknown");
    r.app = "gemini";
    r.model = model && model->is_string() ? model->get<std::string>() : "unknown";
    r.input_tokens = input;
    r.output_tokens = output + thoughts;
    r.cache_read_tokens = cached;
    r.created_at = *created;
    if (session != "unknown") r.session_id = session;
    records.push_back(std::move(r));
  }
  return records;
}

PathList list_grok_update_logs() {
  const fs::path grok = internal::home_tool_dir(".grok");
  PathList out;
  collect_grok_update_logs(grok / "sessions", 0, out);
  collect_grok_update_logs(grok / "archived_sessions", 0, out);
  return out;
}

namespace {

// Unix seconds of a Grok line's time: RFC 3339 text, or an integer of seconds
// (milliseconds from 100000000001 on).
std::optional<std::int64_t> grok_time(const Json* ts) {
  if (!ts) return std::nullopt;
  if (ts->is_string()) return parse_timestamp_seconds(ts->get_ref<const std::string&>());
  std::int64_t v = 0;
  if (ts->is_number_unsigned()) {
    const auto u = ts->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    v = static_cast<std::int64_t>(u);
  } else if (ts->is_number_integer()) {
    v = ts->get<std::int64_t>();
  } else {
    return std::nullopt;
  }
  return v >= 100'000'000'001 ? v / 1000 : v;
}

}  // namespace

Result<std::vector<UsageRecord>> parse_grok_update_log(const fs::path& path) {
  auto text = read_limited(path);
  if (!text) return std::move(text).take_error();
  std::vector<UsageRecord> records;
  if (!text->has_value()) return records;
  const std::string folder = path.parent_path().filename().native();
  const std::string session = foundation::is_valid_utf8(folder) ? folder : "unknown";

  const std::string_view all = **text;
  std::size_t line_no = 0;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t nl = all.find('\n', start);
    const bool last = nl == std::string_view::npos;
    if (last) nl = all.size();
    std::string_view line = all.substr(start, nl - start);
    start = nl + 1;
    const std::size_t number = line_no++;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (foundation::trim(line).empty()) continue;
    const std::optional<Json> parsed = foundation::parse_json_quietly(line);
    if (!parsed) continue;
    const Json& doc = *parsed;
    const Json* method = json_member(&doc, "method");
    if (!method || !method->is_string() || *method != kGrokSessionUpdateMethod) continue;
    const Json* update = json_member(json_member(&doc, "params"), "update");
    if (!update) continue;
    const Json* kind = json_member(update, "sessionUpdate");
    if (kind && kind->is_string() && *kind != "turn_completed") continue;
    const Json* usage = json_member(update, "usage");
    if (!usage || !usage->is_object()) continue;
    const auto created = grok_time(json_member(&doc, "timestamp"));
    if (!created) continue;
    const Json* prompt_id = json_member(update, "prompt_id");
    const std::string prompt =
        prompt_id && prompt_id->is_string() && !prompt_id->get_ref<const std::string&>().empty()
            ? prompt_id->get<std::string>()
            : "idx" + std::to_string(number);
    const Json* usage_partial = json_member(usage, "costIsPartial");
    const bool partial = usage_partial && usage_partial->is_boolean() && usage_partial->get<bool>();

    std::vector<std::pair<std::string, GrokModelUsage>> entries;
    if (const Json* per_model = json_member(usage, "modelUsage");
        per_model && per_model->is_object())
      for (const auto& [model, value] : per_model->items())
        entries.emplace_back(model, read_grok_model_usage(value));
    if (entries.empty()) entries.emplace_back("unknown", read_grok_model_usage(*usage));
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    for (auto& [model, u] : entries) {
      if (u.input == 0 && u.output == 0 && u.cached_read == 0) continue;
      UsageRecord r;
      r.request_id = "grok_session:" + session + ":" + prompt + ":" + model;
      r.app = "grok";
      r.model = model;
      r.input_tokens = u.input;
      r.output_tokens = u.output;
      r.cache_read_tokens = u.cached_read;
      r.created_at = *created;
      if (u.cost_ticks) r.reported_cost = static_cast<double>(*u.cost_ticks) / 10'000'000'000.0;
      r.cost_partial = partial || u.cost_is_partial;
      if (session != "unknown") r.session_id = session;
      records.push_back(std::move(r));
    }
    if (last) break;
  }
  return records;
}

}  // namespace lumenhold::usage_stats
