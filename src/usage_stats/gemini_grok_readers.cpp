// Gemini CLI: ~/.gemini/tmp/<project>/chats/session-*.json, one JSON document
// per chat. Grok CLI: updates.jsonl per session under ~/.grok/sessions and
// ~/.grok/archived_sessions, whose "turn_completed" updates carry usage per
// model. Both are read whole, so files above 50 MiB yield nothing.

#include <algorithm>
#include <map>

#include "foundation/files.h"
#include "foundation/json.h"
#include "foundation/text.h"
#include "platform/file_handle.h"
#include "usage_stats/internal/dir_list.h"
#include "usage_stats/internal/find_text.h"
#include "usage_stats/internal/json_cursor.h"
#include "usage_stats/internal/line_reader.h"
#include "usage_stats/internal/tool_dirs.h"
#include "usage_stats/readers.h"

namespace lumenhold::usage_stats {
namespace fs = std::filesystem;
using foundation::Json;

namespace {

// The quotes are part of the needle, so a key such as "modelUsage" does not match. A hit inside
// some text value only costs a closer read of the line, since the turn readers decide what counts.
const internal::TextFinder kUsageField("\"usage\"");

// Reads a whole file under the size limit into `file`. False (and no error)
// when the file is above the limit.
Result<bool> read_limited(const fs::path& path, internal::WholeFile& file) {
  int err = 0;
  const auto st = platform::file_status(path, &err);
  if (!st) return Err("无法读取文件元数据: " + foundation::os_error_text(err));
  // A file of exactly the limit is still read. The false result lets callers hand back an empty
  // record list instead of an error.
  if (st->size > kWholeFileLimit) return false;
  if (Status read = file.read(path); !read.ok()) return Err("无法读取文件: " + read.error());
  // Both parsers build their JsonCursor with utf8_checked set to true, and this check of the whole
  // text is what entitles them to do so.
  if (!internal::valid_utf8(file.text()))
    return Err("无法读取文件: stream did not contain valid UTF-8");
  // Bytes are counted once the file has passed every check. Relaxed order is enough for a plain
  // counter that guards no other data.
  internal::transcript_bytes_read().fetch_add(file.text().size(), std::memory_order_relaxed);
  return true;
}

}  // namespace

PathList list_gemini_chats() {
  const fs::path root = internal::home_tool_dir(".gemini") / "tmp";
  PathList out;
  platform::FileStatus root_st;
  // When the root cannot be used as a directory the list is simply empty; the caller gets no
  // error.
  if (!internal::stat_dir(root, root_st)) return out;
  internal::for_each_dir_entry(
      root,
      [&](const internal::DirEntry& e) {
        const fs::path chats = root / e.name / "chats";
        platform::FileStatus st;
        // This return leaves the callback for one project entry, so the walk goes on with the next
        // one.
        if (!internal::stat_dir(chats, st)) return;
        internal::for_each_dir_entry(
            chats,
            [&](const internal::DirEntry& c) {
              // Prefix and suffix must both fit: "session-1.json" is listed, "session-1.json.tmp"
              // is not.
              if (foundation::is_valid_utf8(c.name) && c.name.starts_with("session-") &&
                  c.name.ends_with(".json"))
                out.push_back(chats / c.name);
            },
            &st);
      },
      &root_st);
  return out;
}

namespace {

struct GeminiMessage {
  std::optional<std::string> type;
  // Tells a message whose counts are all zero from one with no usable "tokens" member; without an
  // object here the message is not kept at all.
  bool has_tokens = false;  // an object
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t cached = 0;
  std::uint64_t thoughts = 0;
  std::optional<std::string> id;
  std::optional<std::string> model;
  std::optional<std::string> timestamp;
};

struct GeminiChat {
  std::optional<std::string> session;
  std::vector<GeminiMessage> messages;
};

// Resets every count before reading, so a repeated "tokens" key replaces the earlier object and is
// not merged with it: {"input":5} followed by {"output":2} leaves input 0 and output 2. A value
// that is not an object is skipped and clears has_tokens. The result speaks of syntax alone, not
// of whether tokens were found.
bool read_gemini_tokens(internal::JsonCursor& c, GeminiMessage& m) {
  m.has_tokens = c.peek() == '{';
  m.input = m.output = m.cached = m.thoughts = 0;
  if (!m.has_tokens) return c.skip_value();
  return c.object([&](std::string_view key) {
    if (key == "input") return internal::read_count_or_zero(c, m.input);
    if (key == "output") return internal::read_count_or_zero(c, m.output);
    if (key == "cached") return internal::read_count_or_zero(c, m.cached);
    if (key == "thoughts") return internal::read_count_or_zero(c, m.thoughts);
    return c.skip_value();
  });
}

// The members a chat's records come from, read in place. A key given twice
// counts with its last value, as in a parsed document. False on a syntax error.
bool read_gemini_chat(std::string_view text, GeminiChat& chat) {
  internal::JsonCursor c(text, /*utf8_checked=*/true);
  // A document that is valid but not an object, such as [], succeeds with an empty chat; only
  // broken syntax makes the caller report an error.
  if (c.peek() != '{') return c.skip_value() && c.finish();
  const bool ok = c.object([&](std::string_view key) {
    if (key == "sessionId") return internal::read_opt_text(c, chat.session);
    if (key != "messages") return c.skip_value();
    // Cleared before the type is looked at, so a later "messages" of any kind, even null, drops
    // what an earlier one gave.
    chat.messages.clear();
    if (c.peek() != '[') return c.skip_value();
    return c.array([&] {
      GeminiMessage m;
      if (c.peek() != '{') return c.skip_value();
      const bool member_ok = c.object([&](std::string_view k) {
        if (k == "type") return internal::read_opt_text(c, m.type);
        if (k == "tokens") return read_gemini_tokens(c, m);
        if (k == "id") return internal::read_opt_text(c, m.id);
        if (k == "model") return internal::read_opt_text(c, m.model);
        if (k == "timestamp") return internal::read_opt_text(c, m.timestamp);
        return c.skip_value();
      });
      // Decided after the whole object is read, because "type" may come after "tokens" in the
      // text.
      if (member_ok && m.type == "gemini" && m.has_tokens) chat.messages.push_back(std::move(m));
      return member_ok;
    });
  });
  return ok && c.finish();
}

}  // namespace

// Works in two steps: read_gemini_chat gathers the candidate messages, then the loop turns those
// with a count and a readable time into records. Failing to read the file or broken JSON is an
// error; an oversized file or a message that does not qualify merely yields no record.
Result<std::vector<UsageRecord>> parse_gemini_chat(const fs::path& path) {
  internal::WholeFile file;
  auto whole = read_limited(path, file);
  if (!whole) return std::move(whole).take_error();
  std::vector<UsageRecord> records;
  if (!*whole) return records;
  const std::string_view text = file.text();
  GeminiChat chat;
  if (!read_gemini_chat(text, chat)) {
    // The parser's own words for what is wrong.
    auto doc = foundation::parse_json(text);
    // The fixed text serves when the document parser accepts what the in-place reader refused, as
    // there is then no parser message to quote.
    return Err("JSON 解析失败: " + (doc ? std::string("syntax error") : doc.error()));
  }
  const std::string session = chat.session.value_or("unknown");
  SharedTextPool pool;
  std::optional<SharedText> session_text;
  // The word "unknown" goes into request ids but never becomes a session id, so such records keep
  // session_id empty.
  if (session != "unknown") session_text = pool.get(session);
  for (GeminiMessage& m : chat.messages) {
    if (m.input == 0 && m.output == 0 && m.cached == 0 && m.thoughts == 0) continue;
    if (!m.timestamp) continue;
    const auto created = parse_timestamp_seconds(*m.timestamp);
    if (!created) continue;
    UsageRecord r;
    // Built from the session and message ids and not from the path, so the same message found in
    // two files gets the same request id.
    r.request_id = "gemini_session:" + session + ":" + m.id.value_or("unknown");
    r.app = "gemini";
    r.model = pool.get(m.model ? std::string_view(*m.model) : std::string_view("unknown"));
    r.input_tokens = m.input;
    // Thought tokens count as output: output 100 and thoughts 40 are stored as 140.
    r.output_tokens = m.output + m.thoughts;
    r.cache_read_tokens = m.cached;
    r.created_at = *created;
    r.session_id = session_text;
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
  // The unsigned case has to come first, since is_number_integer is true for unsigned values too.
  // Values above INT64_MAX are turned away before the cast.
  if (ts->is_number_unsigned()) {
    const auto u = ts->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    v = static_cast<std::int64_t>(u);
  } else if (ts->is_number_integer()) {
    v = ts->get<std::int64_t>();
  } else {
    return std::nullopt;
  }
  // 1700000000 is kept as seconds, while 1700000000000 is divided down to 1700000000. Negative
  // values are below the bound and stay seconds.
  return v >= 100'000'000'001 ? v / 1000 : v;
}

// What a "turn_completed" update gives: its time, prompt, partial mark and
// usage per model (sorted by model).
struct GrokTurn {
  std::int64_t created = 0;
  std::optional<std::string> prompt_id;  // a non-empty text
  bool partial = false;
  std::vector<std::pair<std::string, GrokModelUsage>> entries;
};

// The turn of a parsed line, or none when the line gives no records.
std::optional<GrokTurn> grok_turn_of(const Json& doc) {
  const Json* method = json_member(&doc, "method");
  if (!method || !method->is_string() || *method != kGrokSessionUpdateMethod) return std::nullopt;
  const Json* update = json_member(json_member(&doc, "params"), "update");
  if (!update) return std::nullopt;
  const Json* kind = json_member(update, "sessionUpdate");
  // Only a different text rules the update out; a missing or non-text "sessionUpdate" is let
  // through, and the usage member then decides.
  if (kind && kind->is_string() && *kind != "turn_completed") return std::nullopt;
  const Json* usage = json_member(update, "usage");
  if (!usage || !usage->is_object()) return std::nullopt;
  const auto created = grok_time(json_member(&doc, "timestamp"));
  if (!created) return std::nullopt;
  GrokTurn turn;
  turn.created = *created;
  const Json* prompt_id = json_member(update, "prompt_id");
  if (prompt_id && prompt_id->is_string() && !prompt_id->get_ref<const std::string&>().empty())
    turn.prompt_id = prompt_id->get<std::string>();
  const Json* usage_partial = json_member(usage, "costIsPartial");
  turn.partial = usage_partial && usage_partial->is_boolean() && usage_partial->get<bool>();
  if (const Json* per_model = json_member(usage, "modelUsage"); per_model && per_model->is_object())
    for (const auto& [model, value] : per_model->items())
      turn.entries.emplace_back(model, read_grok_model_usage(value));
  // Without any per-model entry the counts of the usage object itself stand in, under the model
  // name "unknown".
  if (turn.entries.empty()) turn.entries.emplace_back("unknown", read_grok_model_usage(*usage));
  // Gives the order that read_grok_turn gets from its std::map, so records come out alike
  // whichever reader handled the line.
  std::stable_sort(turn.entries.begin(), turn.entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return turn;
}

// The same read in place (nearly every line with a usage member is such a
// turn). False when the document parser might read the line otherwise; the
// line is then parsed. `line` is valid UTF-8 (the file was checked whole).
bool read_grok_turn(std::string_view line, std::optional<GrokTurn>& out) {
  // There are three outcomes: false sends the line to the document parser, true with `out` empty
  // means the line gives no records, and true with a turn is the result. The rules here mirror
  // those of grok_turn_of and grok_time, so a change to one side needs the same change on the
  // other.
  if (!internal::document_parser_reads_alike(line)) return false;
  using internal::JsonCursor;
  JsonCursor c(line, /*utf8_checked=*/true);
  if (c.peek() != '{') return false;
  // One usage object, as read_grok_model_usage reads it; a name given twice
  // counts with its last value.
  struct Counts {
    bool object = false;
    GrokModelUsage u;
  };
  auto read_bool = [&](bool& v) {
    // Set first so that a value of another type, which is skipped, leaves the flag false even
    // after an earlier true.
    v = false;
    if (c.peek() == 't') return v = c.read_literal("true");
    if (c.peek() == 'f') return c.read_literal("false");
    return c.skip_value();
  };
  // Reads the count members shared by the usage object and each per-model object, and hands any
  // other key to `more`. That is how the outer call reaches "modelUsage" while the inner one skips
  // the rest.
  auto read_counts = [&](Counts& k, auto&& more) {
    k = Counts{};
    if (c.peek() != '{') return c.skip_value();
    k.object = true;
    return c.object([&](std::string_view key) {
      if (key == "costUsdTicks") return internal::read_count(c, k.u.cost_ticks);
      if (key == "inputTokens") return internal::read_count_or_zero(c, k.u.input);
      if (key == "outputTokens") return internal::read_count_or_zero(c, k.u.output);
      if (key == "cachedReadTokens") return internal::read_count_or_zero(c, k.u.cached_read);
      if (key == "costIsPartial") return read_bool(k.u.cost_is_partial);
      return more(key);
    });
  };
  std::optional<std::string> method;
  bool has_update = false, update_object = false;
  std::optional<std::string> kind, prompt_id;
  Counts usage;
  bool models_object = false;
  std::map<std::string, GrokModelUsage> models;
  // Only the raw form of the time is noted while reading; it is converted after the whole line is
  // read, because a later "timestamp" may replace it.
  enum class Time { kNone, kText, kNumber } time = Time::kNone;
  std::string time_text;
  std::string_view time_token;
  bool time_integer = false;

  auto read_usage = [&] {
    // Needed besides the same reset under "modelUsage": a second "usage" object without that key
    // must not inherit the models of the first.
    models_object = false;
    models.clear();
    return read_counts(usage, [&](std::string_view key) {
      if (key != "modelUsage") return c.skip_value();
      models_object = false;
      models.clear();
      if (c.peek() != '{') return c.skip_value();
      models_object = true;
      return c.object([&](std::string_view model) {
        // Copied before the nested object is read through the same cursor, so the name does not
        // depend on how long the view stays valid.
        const std::string name(model);
        Counts per_model;
        if (!read_counts(per_model, [&](std::string_view) { return c.skip_value(); })) return false;
        // A model whose value is not an object is still entered, with zero counts. It yields no
        // record later, but it does keep the "unknown" fallback from applying.
        models.insert_or_assign(name, per_model.u);
        return true;
      });
    });
  };
  auto read_update = [&] {
    // Set even when the value is not an object; update_object records that separately. Everything
    // below the update is reset here, so a repeated "update" starts afresh.
    has_update = true;
    update_object = false;
    kind.reset();
    prompt_id.reset();
    usage = Counts{};
    models_object = false;
    models.clear();
    if (c.peek() != '{') return c.skip_value();
    update_object = true;
    return c.object([&](std::string_view key) {
      if (key == "sessionUpdate") return internal::read_opt_text(c, kind);
      if (key == "prompt_id") return internal::read_opt_text(c, prompt_id);
      if (key == "usage") return read_usage();
      return c.skip_value();
    });
  };
  auto read_params = [&] {
    // Clearing these two flags is enough to discard an earlier update: the other members are not
    // looked at unless both are set, and read_update resets them.
    has_update = false;
    update_object = false;
    if (c.peek() != '{') return c.skip_value();
    return c.object([&](std::string_view key) {
      if (key == "update") return read_update();
      return c.skip_value();
    });
  };
  auto read_time = [&] {
    const char k = c.peek();
    if (k == '"') {
      time = Time::kText;
      return c.read_string(time_text);
    }
    if (k == '-' || (k >= '0' && k <= '9')) {
      time = Time::kNumber;
      return c.read_number(time_token, time_integer);
    }
    time = Time::kNone;
    return c.skip_value();
  };
  const bool ok = c.object([&](std::string_view key) {
    if (key == "method") return internal::read_opt_text(c, method);
    if (key == "params") return read_params();
    if (key == "timestamp") return read_time();
    return c.skip_value();
  });
  // Nothing is written to `out` until the line has been read to its end, so a refusal leaves it
  // untouched for the document parser's answer.
  if (!ok || !c.finish()) return false;

  out.reset();
  if (method != kGrokSessionUpdateMethod || !has_update || !update_object) return true;
  if (kind && *kind != "turn_completed") return true;
  if (!usage.object) return true;
  std::optional<std::int64_t> created;
  if (time == Time::kText) {
    created = parse_timestamp_seconds(time_text);
  } else if (time == Time::kNumber && time_integer) {
    std::optional<std::int64_t> v;
    // Negative and non-negative numbers are parsed apart so that the latter go through the
    // unsigned range check, as in grok_time. A number that does not fit leaves `created` empty,
    // and the line gives no records.
    if (time_token[0] == '-') {
      v = internal::parse_i64_token(time_token);
    } else if (const auto u = internal::parse_u64_token(time_token);
               u && *u <= static_cast<std::uint64_t>(INT64_MAX)) {
      v = static_cast<std::int64_t>(*u);
    }
    if (v) created = *v >= 100'000'000'001 ? *v / 1000 : *v;
  }
  if (!created) return true;
  GrokTurn turn;
  turn.created = *created;
  if (prompt_id && !prompt_id->empty()) turn.prompt_id = std::move(prompt_id);
  turn.partial = usage.u.cost_is_partial;
  if (models_object)
    for (auto& [model, u] : models) turn.entries.emplace_back(model, u);
  if (turn.entries.empty()) turn.entries.emplace_back("unknown", usage.u);
  out = std::move(turn);
  return true;
}

}  // namespace

Result<std::vector<UsageRecord>> parse_grok_update_log(const fs::path& path) {
  internal::WholeFile file;
  auto whole = read_limited(path, file);
  if (!whole) return std::move(whole).take_error();
  std::vector<UsageRecord> records;
  if (!*whole) return records;
  const std::string folder = path.parent_path().filename().native();
  // The session is named by the folder holding the log, not by anything in its lines: a log at
  // abc/updates.jsonl belongs to session "abc".
  const std::string session = foundation::is_valid_utf8(folder) ? folder : "unknown";
  SharedTextPool pool;
  std::optional<SharedText> session_text;
  if (session != "unknown") session_text = pool.get(session);

  const std::string_view all = file.text();
  std::size_t line_no = 0;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t nl = all.find('\n', start);
    const bool last = nl == std::string_view::npos;
    if (last) nl = all.size();
    std::string_view line = all.substr(start, nl - start);
    // Advanced before any of the skips below, so each `continue` moves on to the next line. For a
    // last line without a newline this passes the end and stops the loop.
    start = nl + 1;
    // Counted from 0 over all lines, blank and skipped ones included. The number can become part
    // of a request id, so it must depend on the line's place in the file and not on which lines
    // are filtered out.
    const std::size_t number = line_no++;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (foundation::trim(line).empty()) continue;
    // Only a line that names a usage member can give records.
    if (!kUsageField.in(line)) continue;
    std::optional<GrokTurn> turn;
    if (!read_grok_turn(line, turn)) {
      const std::optional<Json> parsed = foundation::parse_json_quietly(line);
      // A line that does not parse is passed over without failing the file, so the other lines
      // still give their records.
      if (!parsed) continue;
      turn = grok_turn_of(*parsed);
    }
    if (!turn) continue;
    // A turn without a prompt id is named by its line: the third line of the file gives "idx2".
    const std::string prompt = turn->prompt_id ? *turn->prompt_id : "idx" + std::to_string(number);
    for (auto& [model, u] : turn->entries) {
      // Cost is not looked at here: an entry with a reported cost but no tokens gives no record.
      if (u.input == 0 && u.output == 0 && u.cached_read == 0) continue;
      UsageRecord r;
      // The model is part of the id because one turn can give several records, one per model,
      // which would otherwise share an id.
      r.request_id = "grok_session:" + session + ":" + prompt + ":" + model;
      r.app = "grok";
      r.model = pool.get(model);
      r.input_tokens = u.input;
      r.output_tokens = u.output;
      r.cache_read_tokens = u.cached_read;
      r.created_at = turn->created;
      // Ten thousand million ticks make one unit of cost, so 25000000000 ticks become 2.5. Without
      // ticks reported_cost is left unset, which differs from a cost of zero.
      if (u.cost_ticks) r.reported_cost = static_cast<double>(*u.cost_ticks) / 10'000'000'000.0;
      // A partial mark on the whole turn applies to every model in it, while a mark on one model
      // affects its own record alone.
      r.cost_partial = turn->partial || u.cost_is_partial;
      r.session_id = session_text;
      records.push_back(std::move(r));
    }
    if (last) break;
  }
  return records;
}

}  // namespace lumenhold::usage_stats
