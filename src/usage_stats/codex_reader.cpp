// Codex: rollouts in <Codex home>/sessions/YYYY/MM/DD and <Codex home>/archived_sessions,
// the Codex home being $CODEX_HOME, else ~/.codex (as every other Codex area has it).
// A rollout repeats running totals and last-turn counts, often several times
// per request; the reader condenses them into one de-duplicated delta per
// token report. A fork replays its parent's history, which the resolution
// leaves out once every rollout is read.

#include <algorithm>
#include <charconv>
#include <map>
#include <unordered_map>

#include "foundation/app_paths.h"
#include "foundation/ascii.h"
#include "foundation/files.h"
#include "foundation/json.h"
#include "usage_stats/internal/dir_list.h"
#include "usage_stats/internal/find_text.h"
#include "usage_stats/internal/json_cursor.h"
#include "usage_stats/internal/line_reader.h"
#include "usage_stats/internal/tool_dirs.h"
#include "usage_stats/internal/work_pool.h"
#include "usage_stats/readers.h"

namespace lumenhold::usage_stats {
namespace fs = std::filesystem;
using foundation::Json;

namespace {

constexpr std::uint64_t kU32Max = 0xffffffffULL;

// Only lines holding one of these are parsed.
const internal::TextFinder kEventMsg("\"event_msg\"");
const internal::TextFinder kTokenCount("\"token_count\"");
const internal::TextFinder kTurnContext("\"turn_context\"");
const internal::TextFinder kSessionMeta("\"session_meta\"");

std::optional<std::string> non_empty_text(const Json* v) {
  if (v && v->is_string() && !v->get_ref<const std::string&>().empty())
    return v->get<std::string>();
  return std::nullopt;
}

// One usage object of a token report, read in place. A key given twice
// counts with its last value, as in a parsed document.
struct UsageFields : CodexUsageFields {
  bool present = false;  // the member stands
};

bool read_usage_fields(internal::JsonCursor& c, UsageFields& u) {
  u = UsageFields{};
  u.present = true;
  if (c.peek() != '{') return c.skip_value();
  u.object = true;
  return c.object([&](std::string_view key) {
    for (std::size_t k = 0; k < kCodexUsageKeyCount; ++k) {
      if (key != kCodexUsageKeys[k]) continue;
      u.has[k] = true;
      return internal::read_count(c, u.count[k]);
    }
    return c.skip_value();
  });
}

// "{input},{cached},{output},{reasoning},{total},{cache write}", "n" where a
// value is missing or not a count.
std::string signature_part(const UsageFields& u) {
  if (!u.object) return "-";
  auto field = [&](CodexUsageKey key, std::optional<CodexUsageKey> alternative) {
    std::size_t k = key;
    if (!u.has[k] && alternative) k = *alternative;
    if (!u.has[k] || !u.count[k]) return std::string("n");
    return std::to_string(*u.count[k]);
  };
  std::string s = field(kCodexInputKey, std::nullopt);
  s += ',';
  s += field(kCodexCachedInputKey, kCodexCacheReadKey);
  s += ',';
  s += field(kCodexOutputKey, std::nullopt);
  s += ',';
  s += field(kCodexReasoningKey, std::nullopt);
  s += ',';
  s += field(kCodexTotalKey, std::nullopt);
  s += ',';
  s += field(kCodexCacheWriteKey, kCodexCacheCreationKey);
  return s;
}

// A member that may stand, and its text when it is a string.
struct MaybeText {
  bool present = false;
  std::optional<std::string> text;
};
bool read_maybe_text(internal::JsonCursor& c, MaybeText& out) {
  out.present = true;
  return internal::read_opt_text(c, out.text);
}

// What a token report line says, read in place (the line's other members,
// often large, are only skipped).
struct TokenCountLine {
  std::optional<std::string> type;
  std::optional<std::string> timestamp;
  bool has_payload = false;
  std::optional<std::string> payload_type;
  bool has_info = false;
  bool info_null = false;
  UsageFields total;
  UsageFields last;
  MaybeText info_model;
  MaybeText info_model_name;
  MaybeText payload_model;
  std::optional<std::string> limit_id;
};

bool read_token_count_line(std::string_view text, TokenCountLine& t) {
  using internal::JsonCursor;
  // Not valid UTF-8 fails, as in the document parser (checked for the whole
  // line at once: bytes outside strings can only be ASCII syntax).
  if (!internal::valid_utf8(text)) return false;
  JsonCursor c(text, /*utf8_checked=*/true);
  if (c.peek() != '{') return false;
  auto read_info = [&] {
    t.has_info = true;
    t.info_null = c.peek() == 'n';
    t.total = UsageFields{};
    t.last = UsageFields{};
    t.info_model.present = t.info_model_name.present = false;
    t.info_model.text.reset();
    t.info_model_name.text.reset();
    if (c.peek() != '{') return c.skip_value();
    return c.object([&](std::string_view key) {
      if (key == "total_token_usage") return read_usage_fields(c, t.total);
      if (key == "last_token_usage") return read_usage_fields(c, t.last);
      if (key == "model") return read_maybe_text(c, t.info_model);
      if (key == "model_name") return read_maybe_text(c, t.info_model_name);
      return c.skip_value();
    });
  };
  auto read_limits = [&] {
    t.limit_id.reset();
    if (c.peek() != '{') return c.skip_value();
    return c.object([&](std::string_view key) {
      if (key == "limit_id") return internal::read_opt_text(c, t.limit_id);
      return c.skip_value();
    });
  };
  auto read_payload = [&] {
    t.has_payload = true;
    t.payload_type.reset();
    t.has_info = t.info_null = false;
    t.total = UsageFields{};
    t.last = UsageFields{};
    for (MaybeText* m : {&t.info_model, &t.info_model_name, &t.payload_model}) {
      m->present = false;
      m->text.reset();
    }
    t.limit_id.reset();
    if (c.peek() != '{') return c.skip_value();
    return c.object([&](std::string_view key) {
      if (key == "type") return internal::read_opt_text(c, t.payload_type);
      if (key == "info") return read_info();
      if (key == "model") return read_maybe_text(c, t.payload_model);
      if (key == "rate_limits") return read_limits();
      return c.skip_value();
    });
  };
  const bool ok = c.object([&](std::string_view key) {
    if (key == "type") return internal::read_opt_text(c, t.type);
    if (key == "timestamp") return internal::read_opt_text(c, t.timestamp);
    if (key == "payload") return read_payload();
    return c.skip_value();
  });
  return ok && c.finish();
}

// What a turn context line says, read in place; only where the document
// parser would read the line the same.
struct ContextLine {
  std::optional<std::string> type;
  MaybeText payload_model;  // payload.model
  MaybeText info_model;     // payload.info.model
};

bool read_context_line(std::string_view text, ContextLine& t) {
  if (!internal::document_parser_reads_alike(text) || !internal::valid_utf8(text)) return false;
  using internal::JsonCursor;
  JsonCursor c(text, /*utf8_checked=*/true);
  if (c.peek() != '{') return false;
  auto read_info = [&] {
    t.info_model = MaybeText{};
    if (c.peek() != '{') return c.skip_value();
    return c.object([&](std::string_view key) {
      if (key == "model") return read_maybe_text(c, t.info_model);
      return c.skip_value();
    });
  };
  auto read_payload = [&] {
    t.payload_model = MaybeText{};
    t.info_model = MaybeText{};
    if (c.peek() != '{') return c.skip_value();
    return c.object([&](std::string_view key) {
      if (key == "model") return read_maybe_text(c, t.payload_model);
      if (key == "info") return read_info();
      return c.skip_value();
    });
  };
  const bool ok = c.object([&](std::string_view key) {
    if (key == "type") return internal::read_opt_text(c, t.type);
    if (key == "payload") return read_payload();
    return c.skip_value();
  });
  return ok && c.finish();
}

std::array<std::uint64_t, 4> counts_of(const CodexTokenUsage& u) {
  return {u.input, u.cached, u.output, u.cache_write};
}

struct RolloutState {
  ParsedCodexFile file;
  SharedText model = "unknown";
  std::map<std::optional<std::string>, std::string> last_signature_by_limit;
  std::optional<std::string> previous_signature;
  std::optional<std::array<std::uint64_t, 4>> baseline;
  std::uint32_t billable = 0;
};

// The events of a rollout share the model text while it stays the same.
void set_model_name(RolloutState& st, std::string_view name) {
  std::string cleaned = clean_codex_model_name(name);
  if (st.model != cleaned) st.model = std::move(cleaned);
}

void set_model(RolloutState& st, const Json* v) {
  if (v && v->is_string()) set_model_name(st, v->get_ref<const std::string&>());
}

void token_count_line(RolloutState& st, const TokenCountLine& line) {
  if (!line.has_payload || line.payload_type != "token_count") return;
  if (!line.has_info || line.info_null) return;
  if (!line.total.object && !line.last.object) return;
  std::string signature =
      "T[" + signature_part(line.total) + "]|L[" + signature_part(line.last) + "]";

  const MaybeText* model = &line.payload_model;
  if (line.info_model.present) {
    model = &line.info_model;
  } else if (line.info_model_name.present) {
    model = &line.info_model_name;
  }
  if (model->text) set_model_name(st, *model->text);

  std::optional<std::string> limit_id = line.limit_id;
  if (limit_id && limit_id->empty()) limit_id.reset();
  const std::optional<CodexTokenUsage> t = codex_token_usage(line.total);
  const std::optional<CodexTokenUsage> l = codex_token_usage(line.last);
  if (!t && !l) return;

  bool repeat = false;
  if (t) {
    auto it = st.last_signature_by_limit.find(limit_id);
    repeat = (it != st.last_signature_by_limit.end() && it->second == signature) ||
             (st.previous_signature && *st.previous_signature == signature);
    st.last_signature_by_limit[limit_id] = signature;
  }
  st.previous_signature = signature;

  std::array<std::uint64_t, 4> raw{};
  if (!repeat) {
    if (l) {
      raw = counts_of(*l);
    } else {
      raw = counts_of(*t);
      if (st.baseline)
        for (std::size_t k = 0; k < 4; ++k)
          raw[k] = raw[k] > (*st.baseline)[k] ? raw[k] - (*st.baseline)[k] : 0;
    }
  }
  if (t) {
    const auto tc = counts_of(*t);
    if (!st.baseline) {
      st.baseline = tc;
    } else {
      for (std::size_t k = 0; k < 4; ++k) (*st.baseline)[k] = std::max((*st.baseline)[k], tc[k]);
    }
  }
  for (auto& v : raw) v = std::min(v, kU32Max);
  CodexTokenEvent e;
  const auto input = static_cast<std::uint32_t>(raw[0]);
  const auto cached = static_cast<std::uint32_t>(std::min(raw[1], raw[0]));
  const auto output = static_cast<std::uint32_t>(raw[2]);
  const auto write = static_cast<std::uint32_t>(std::min<std::uint64_t>(raw[3], input - cached));
  e.delta = {input, cached, output, write};
  if (input != 0 || cached != 0 || output != 0) {
    if (st.billable < kU32Max) ++st.billable;
    e.event_index = st.billable;
    st.file.has_billable_tokens = true;
  }
  if (line.timestamp) e.ts_unix = parse_timestamp_seconds(*line.timestamp);
  if (e.ts_unix) {
    st.file.max_event_ts = std::max(st.file.max_event_ts.value_or(*e.ts_unix), *e.ts_unix);
  } else {
    st.file.has_token_without_timestamp = true;
  }
  e.signature = std::move(signature);
  e.model = st.model;
  st.file.events.push_back(std::move(e));
}

void session_meta_line(RolloutState& st, const Json& line) {
  ParsedCodexFile& f = st.file;
  if (f.root_meta_seen) return;
  const Json* ts = json_member(&line, "timestamp");
  if (ts && ts->is_string()) f.root_ts = parse_timestamp_seconds(ts->get_ref<const std::string&>());
  const Json* payload = json_member(&line, "payload");
  const auto forked = non_empty_text(json_member(payload, "forked_from_id"));
  const auto spawned = non_empty_text(json_member(
      json_member(json_member(json_member(payload, "source"), "subagent"), "thread_spawn"),
      "parent_thread_id"));
  if (forked && spawned && *forked != *spawned) {
    f.parent = CodexParentDeferred{"forked_from_id (" + *forked +
                                   ") 与 thread_spawn.parent_thread_id (" + *spawned + ") 不一致"};
  } else if (forked || spawned) {
    f.parent = CodexParentId{forked ? *forked : *spawned};
  } else {
    f.parent = CodexParentNone{};
  }
  f.cwd = non_empty_text(json_member(payload, "cwd"));

  const Json* meta_id = json_member(payload, "id");
  if (!meta_id) meta_id = json_member(payload, "thread_id");
  if (!meta_id) meta_id = json_member(payload, "threadId");
  if (const auto id = non_empty_text(meta_id);
      id && f.root_thread_id && !foundation::equals_ignoring_ascii_case(*id, *f.root_thread_id))
    f.parent = CodexParentDeferred{"文件名线程 ID (" + *f.root_thread_id + ") 与 root meta ID (" +
                                   *id + ") 不一致"};

  if (auto* p = std::get_if<CodexParentId>(&f.parent)) {
    if (is_uuid_text(p->id)) {
      p->id = foundation::ascii_lower(p->id);
    } else {
      f.parent = CodexParentDeferred{"显式 parent_thread_id 不是有效 UUID: " + p->id};
    }
  }
  if (const auto* p = std::get_if<CodexParentId>(&f.parent);
      p && f.root_thread_id && p->id == *f.root_thread_id)
    f.parent = CodexParentDeferred{"parent_thread_id 与 root_thread_id 相同"};
  f.root_meta_seen = true;
}

void turn_context_line(RolloutState& st, const Json& line) {
  const Json* payload = json_member(&line, "payload");
  const Json* model = json_member(payload, "model");
  if (!model) model = json_member(json_member(payload, "info"), "model");
  set_model(st, model);
}

std::int64_t whole_seconds(std::int64_t nanos) { return nanos <= 0 ? 0 : nanos / 1'000'000'000; }

}  // namespace

PathList list_codex_rollouts() {
  const fs::path home = foundation::codex_home_dir();
  PathList out;
  const fs::path sessions = home / "sessions";
  collect_codex_rollout_files(sessions, 0, out);
  list_jsonl_files(home / "archived_sessions", out);
  std::stable_sort(out.begin(), out.end());
  return out;
}

Result<ParsedCodexFile> parse_codex_rollout(const fs::path& path) {
  RolloutState st;
  st.file.root_thread_id = uuid_from_file_stem(path);
  const Status read = internal::for_each_line(path, [&](std::string_view text) {
    if (kEventMsg.in(text)) {
      if (!kTokenCount.in(text)) return;
    } else if (!kTurnContext.in(text) && !kSessionMeta.in(text)) {
      return;
    }
    // Token reports, nearly all of the lines read, are read in place.
    TokenCountLine report;
    if (kEventMsg.in(text) && read_token_count_line(text, report) && report.type == "event_msg") {
      token_count_line(st, report);
      return;
    }
    // Turn contexts, one a turn, are read in place too.
    if (ContextLine context; read_context_line(text, context)) {
      if (context.type != "turn_context") {
        if (context.type != "session_meta") return;
      } else {
        const MaybeText& model =
            context.payload_model.present ? context.payload_model : context.info_model;
        if (model.text) set_model_name(st, *model.text);
        return;
      }
    }
    const std::optional<Json> parsed = foundation::parse_json_quietly(text);
    if (!parsed) return;
    const Json& line = *parsed;
    const Json* type = json_member(&line, "type");
    if (!type || !type->is_string()) return;
    const std::string& t = type->get_ref<const std::string&>();
    if (t == "session_meta") {
      session_meta_line(st, line);
    } else if (t == "turn_context") {
      turn_context_line(st, line);
    }
  });
  if (!read.ok()) return Err(read.error());
  return std::move(st.file);
}

namespace {

// The same as views into the events, for the resolution's comparisons.
std::vector<std::string_view> signature_views_until(const std::vector<CodexTokenEvent>& events,
                                                    std::int64_t bound) {
  std::vector<std::string_view> out;
  for (const auto& e : events)
    if (e.ts_unix && *e.ts_unix <= bound) out.push_back(e.signature);
  return out;
}

using ThreadFiles = std::unordered_map<std::string, std::vector<std::size_t>>;

// How many of `events`, from the first on, are copies of `parent`'s reports:
// each is looked for after the one found before it. Time stamps play no part:
// a fork writes its copies when it starts, and a copied line may keep a time
// that lies after the fork's own start.
std::size_t copied_prefix(const std::vector<CodexTokenEvent>& events,
                          const std::vector<CodexTokenEvent>& parent) {
  std::size_t cursor = 0, copied = 0;
  for (const CodexTokenEvent& e : events) {
    const auto at =
        std::find_if(parent.begin() + static_cast<std::ptrdiff_t>(cursor), parent.end(),
                     [&](const CodexTokenEvent& p) { return p.signature == e.signature; });
    if (at == parent.end()) break;
    cursor = static_cast<std::size_t>(at - parent.begin()) + 1;
    ++copied;
  }
  return copied;
}

// How many of a rollout's first events replay its parent's history; absent
// when the rollout is held back.
std::optional<std::size_t> replayed_events(const std::vector<CodexRollout>& rollouts,
                                           const ThreadFiles& by_thread,
                                           const CodexRollout& rollout) {
  const ParsedCodexFile& f = *rollout.parsed;
  if (!f.root_thread_id || !f.root_meta_seen ||
      std::holds_alternative<CodexParentDeferred>(f.parent))
    return std::nullopt;
  std::size_t skip = 0;
  if (const auto* parent = std::get_if<CodexParentId>(&f.parent)) {
    const auto found = by_thread.find(parent->id);
    if (!f.root_ts || found == by_thread.end()) return std::nullopt;
    std::vector<std::vector<std::string_view>> lists;
    for (const std::size_t pos : found->second) {
      const CodexRollout& candidate = rollouts[pos];
      const ParsedCodexFile& pf = *candidate.parsed;
      std::int64_t written_until = whole_seconds(candidate.modified_nanos);
      if (pf.max_event_ts && *pf.max_event_ts > written_until) written_until = *pf.max_event_ts;
      // The parent's file must be written up to the fork, with every report timed.
      if (pf.has_token_without_timestamp || written_until < *f.root_ts) return std::nullopt;
      // Two files of the parent must agree on the history before the fork.
      if (found->second.size() > 1) lists.push_back(signature_views_until(pf.events, *f.root_ts));
    }
    for (std::size_t k = 1; k < lists.size(); ++k)
      if (lists[k] != lists[0]) return std::nullopt;
    // The copies are matched against all of a parent file's reports, so a
    // report is billed once even when its times disagree with the fork's.
    for (const std::size_t pos : found->second)
      skip = std::max(skip, copied_prefix(f.events, rollouts[pos].parsed->events));
  }
  return skip;
}

bool billed(const CodexTokenEvent& e) { return e.event_index && e.ts_unix; }

// The records of a resolved rollout's events from `skip` on, constructed from
// `out` on.
void write_rollout_records(const ParsedCodexFile& f, std::size_t skip, UsageRecord* out) {
  const std::string id_prefix = "codex_session:thread-v1:" + *f.root_thread_id + ":";
  // Texts the rollout's records share.
  std::optional<SharedText> project;
  if (f.cwd) project = SharedText(*f.cwd);
  const SharedText session(*f.root_thread_id);
  char number[16];
  for (std::size_t i = skip; i < f.events.size(); ++i) {
    const CodexTokenEvent& e = f.events[i];
    if (!billed(e)) continue;
    UsageRecord& r = *std::construct_at(out++);
    const auto end = std::to_chars(number, number + sizeof number, *e.event_index).ptr;
    r.request_id.reserve(id_prefix.size() + static_cast<std::size_t>(end - number));
    r.request_id.append(id_prefix).append(number, end);
    r.app = "codex";
    r.model = e.model;
    r.input_tokens = e.delta[0];
    r.cache_read_tokens = e.delta[1];
    r.output_tokens = e.delta[2];
    r.cache_creation_tokens = e.delta[3];
    r.created_at = *e.ts_unix;
    r.project = project;
    r.session_id = session;
  }
}

}  // namespace

CodexResolution resolve_codex_rollouts(const std::vector<CodexRollout>& rollouts,
                                       std::size_t max_threads) {
  ThreadFiles by_thread;
  for (std::size_t k = 0; k < rollouts.size(); ++k)
    if (auto id = uuid_from_file_stem(rollouts[k].path)) by_thread[*id].push_back(k);

  // Rollouts are resolved independently, so runs of them go to a few
  // threads: first which are held back and how many records each gives,
  // then the records, each straight into its place in the one list.
  std::size_t threads = internal::part_count(rollouts.size(), 32);
  if (max_threads != 0) threads = std::min(threads, max_threads);
  auto run = [&](const std::function<void(std::size_t)>& work) {
    internal::run_parts(threads, work);
  };
  constexpr std::size_t kHeldBack = SIZE_MAX;
  std::vector<std::size_t> skip(rollouts.size(), kHeldBack);
  std::vector<std::size_t> count(rollouts.size(), 0);
  run([&](std::size_t part) {
    const std::size_t lo = rollouts.size() * part / threads;
    const std::size_t hi = rollouts.size() * (part + 1) / threads;
    for (std::size_t k = lo; k < hi; ++k) {
      const ParsedCodexFile& f = *rollouts[k].parsed;
      if (!f.has_billable_tokens) continue;
      const std::optional<std::size_t> s = replayed_events(rollouts, by_thread, rollouts[k]);
      if (!s) continue;
      skip[k] = *s;
      count[k] = static_cast<std::size_t>(std::count_if(
          f.events.begin() + static_cast<std::ptrdiff_t>(*s), f.events.end(), billed));
    }
  });
  CodexResolution out;
  std::vector<std::size_t> first(rollouts.size() + 1, 0);
  for (std::size_t k = 0; k < rollouts.size(); ++k) {
    if (rollouts[k].parsed->has_billable_tokens && skip[k] == kHeldBack) ++out.deferred;
    first[k + 1] = first[k] + count[k];
  }
  out.records.resize(first[rollouts.size()]);
  run([&](std::size_t part) {
    const std::size_t lo = rollouts.size() * part / threads;
    const std::size_t hi = rollouts.size() * (part + 1) / threads;
    for (std::size_t k = lo; k < hi; ++k)
      if (skip[k] != kHeldBack && count[k] > 0)
        write_rollout_records(*rollouts[k].parsed, skip[k], out.records.data() + first[k]);
  });
  return out;
}

}  // namespace lumenhold::usage_stats
