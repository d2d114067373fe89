#include "usage_stats/scan_cache.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <thread>

#include "foundation/files.h"
#include "platform/memory.h"
#include "usage_stats/internal/json_cursor.h"
#include "usage_stats/internal/work_pool.h"

namespace lumenhold::usage_stats {
namespace fs = std::filesystem;
using internal::JsonCursor;

namespace {

// Compact JSON into one buffer, sized up front: a document of many
// megabytes grown step by step spends most of its time copying itself into
// fresh pages.
class JsonOut {
 public:
  explicit JsonOut(std::size_t expected) { buf_.reserve(expected); }

  void raw(std::string_view s) { buf_.append(s); }
  void ch(char c) { buf_.push_back(c); }
  void key(std::string_view k) {
    str(k);
    ch(':');
  }
  void str(std::string_view s) {
    ch('"');
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c != '"' && c != '\\' && c >= 0x20) continue;
      buf_.append(s.substr(start, i - start));
      start = i + 1;
      switch (c) {
        case '"':
          buf_.append("\\\"");
          break;
        case '\\':
          buf_.append("\\\\");
          break;
        case '\n':
          buf_.append("\\n");
          break;
        case '\r':
          buf_.append("\\r");
          break;
        case '\t':
          buf_.append("\\t");
          break;
        case '\b':
          buf_.append("\\b");
          break;
        case '\f':
          buf_.append("\\f");
          break;
        default: {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          buf_.append(esc);
        }
      }
    }
    buf_.append(s.substr(start));
    ch('"');
  }
  template <class Int>
  void num(Int v) {
    char tmp[24];
    const auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
    buf_.append(tmp, r.ptr);
  }
  void real(std::optional<double> v) {
    if (!v || !std::isfinite(*v)) {
      raw("null");
      return;
    }
    char tmp[40];
    const auto r = std::to_chars(tmp, tmp + sizeof tmp, *v);
    const std::string_view text(tmp, static_cast<std::size_t>(r.ptr - tmp));
    buf_.append(text);
    // a whole number keeps a fraction digit, as in 3.0
    if (text.find_first_of(".eE") == std::string_view::npos) buf_.append(".0");
  }
  void boolean(bool b) { raw(b ? "true" : "false"); }
  template <class Text>
  void opt_str(const std::optional<Text>& s) {
    if (s) {
      str(static_cast<const std::string&>(*s));
    } else {
      raw("null");
    }
  }
  template <class Int>
  void opt_num(const std::optional<Int>& v) {
    if (v) {
      num(*v);
    } else {
      raw("null");
    }
  }

  std::string take() { return std::move(buf_); }

 private:
  std::string buf_;
};

// A little more than the document will take (escapes aside).
std::size_t estimated_size(const CacheEntries& entries) {
  std::size_t n = 64;
  auto text = [](const auto& s) { return s ? static_cast<const std::string&>(*s).size() : 4; };
  for (const auto& [path, entry] : entries) {
    n += path.size() + 96;
    if (!entry.parsed) continue;
    if (const auto* records = std::get_if<std::vector<UsageRecord>>(entry.parsed.get())) {
      for (const UsageRecord& r : *records)
        n += r.request_id.size() + r.app.size() + r.model.str().size() + text(r.project) +
             text(r.session_id) + 360;
    } else {
      const auto& f = std::get<ParsedCodexFile>(*entry.parsed);
      n += text(f.root_thread_id) + text(f.cwd) + 256;
      for (const CodexTokenEvent& e : f.events)
        n += e.signature.size() + e.model.str().size() + 128;
    }
  }
  return n;
}

void write_record(JsonOut& o, const UsageRecord& r) {
  o.raw("{\"request_id\":");
  o.str(r.request_id);
  o.raw(",\"app\":");
  o.str(r.app);
  o.raw(",\"model\":");
  o.str(r.model.str());
  o.raw(",\"input_tokens\":");
  o.num(r.input_tokens);
  o.raw(",\"output_tokens\":");
  o.num(r.output_tokens);
  o.raw(",\"cache_read_tokens\":");
  o.num(r.cache_read_tokens);
  o.raw(",\"cache_creation_tokens\":");
  o.num(r.cache_creation_tokens);
  o.raw(",\"cache_creation_1h_tokens\":");
  o.num(r.cache_creation_1h_tokens);
  o.raw(",\"created_at\":");
  o.num(r.created_at);
  o.raw(",\"reported_cost\":");
  o.real(r.reported_cost);
  o.raw(",\"cost_partial\":");
  o.boolean(r.cost_partial);
  o.raw(",\"project\":");
  o.opt_str(r.project);
  o.raw(",\"session_id\":");
  o.opt_str(r.session_id);
  o.ch('}');
}

void write_codex(JsonOut& o, const ParsedCodexFile& f) {
  o.raw("{\"root_thread_id\":");
  o.opt_str(f.root_thread_id);
  o.raw(",\"root_meta_seen\":");
  o.boolean(f.root_meta_seen);
  o.raw(",\"root_ts\":");
  o.opt_num(f.root_ts);
  o.raw(",\"parent\":");
  if (const auto* p = std::get_if<CodexParentId>(&f.parent)) {
    o.raw("{\"Parent\":");
    o.str(p->id);
    o.ch('}');
  } else if (const auto* d = std::get_if<CodexParentDeferred>(&f.parent)) {
    o.raw("{\"Deferred\":");
    o.str(d->reason);
    o.ch('}');
  } else {
    o.raw("\"None\"");
  }
  o.raw(",\"events\":[");
  bool first = true;
  for (const CodexTokenEvent& e : f.events) {
    if (!first) o.ch(',');
    first = false;
    o.raw("{\"signature\":");
    o.str(e.signature);
    o.raw(",\"ts_unix\":");
    o.opt_num(e.ts_unix);
    o.raw(",\"delta\":[");
    for (std::size_t k = 0; k < 4; ++k) {
      if (k) o.ch(',');
      o.num(e.delta[k]);
    }
    o.raw("],\"event_index\":");
    o.opt_num(e.event_index);
    o.raw(",\"model\":");
    o.str(e.model.str());
    o.ch('}');
  }
  o.raw("],\"has_billable_tokens\":");
  o.boolean(f.has_billable_tokens);
  o.raw(",\"has_token_without_timestamp\":");
  o.boolean(f.has_token_without_timestamp);
  o.raw(",\"max_event_ts\":");
  o.opt_num(f.max_event_ts);
  o.raw(",\"cwd\":");
  o.opt_str(f.cwd);
  o.ch('}');
}

void write_document(JsonOut& o, const CacheEntries& entries) {
  o.raw("{\"version\":");
  o.num(kUsageCacheVersion);
  o.raw(",\"entries\":{");
  bool first = true;
  for (const auto& [path, entry] : entries) {
    if (!entry.parsed || !foundation::is_valid_utf8(path)) continue;
    if (!first) o.ch(',');
    first = false;
    o.key(path);
    o.raw("{\"modified_nanos\":");
    o.num(entry.modified_nanos);
    o.raw(",\"size\":");
    o.num(entry.size);
    o.raw(",\"parsed\":");
    if (const auto* records = std::get_if<std::vector<UsageRecord>>(entry.parsed.get())) {
      o.raw("{\"Records\":[");
      for (std::size_t k = 0; k < records->size(); ++k) {
        if (k) o.ch(',');
        write_record(o, (*records)[k]);
      }
      o.raw("]}");
    } else {
      o.raw("{\"Codex\":");
      write_codex(o, std::get<ParsedCodexFile>(*entry.parsed));
      o.ch('}');
    }
    o.ch('}');
  }
  o.raw("}}");
}

// ---- reading ----

// A record given as an object (any key order, unknown keys skipped, no key
// twice) or as an array of its values in stored order.
template <std::size_t N, class F>
bool read_record(JsonCursor& c, const std::array<std::string_view, N>& keys,
                 std::array<bool, N>& seen, F&& field) {
  const char k = c.peek();
  if (k == '[') {
    std::size_t at = 0;
    return c.array([&] {
      if (at >= N) return false;
      seen[at] = true;
      return field(at++);
    });
  }
  if (k != '{') return false;
  return c.object([&](std::string_view key) {
    for (std::size_t i = 0; i < N; ++i) {
      if (key != keys[i]) continue;
      if (seen[i]) return false;
      seen[i] = true;
      return field(i);
    }
    return c.skip_value();
  });
}

bool integer_token(JsonCursor& c, std::string_view& tok) {
  const char k = c.peek();
  if (k != '-' && (k < '0' || k > '9')) return false;
  bool integer = false;
  return c.read_number(tok, integer) && integer;
}

bool read_u64(JsonCursor& c, std::uint64_t& out) {
  std::string_view tok;
  if (!integer_token(c, tok)) return false;
  const auto v = internal::parse_u64_token(tok);
  if (!v) return false;
  out = *v;
  return true;
}

bool read_u32(JsonCursor& c, std::uint32_t& out) {
  std::uint64_t v = 0;
  if (!read_u64(c, v) || v > 0xffffffffULL) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

bool read_i64(JsonCursor& c, std::int64_t& out) {
  std::string_view tok;
  if (!integer_token(c, tok)) return false;
  const auto v = internal::parse_i64_token(tok);
  if (!v) return false;
  out = *v;
  return true;
}

bool read_bool(JsonCursor& c, bool& out) {
  const char k = c.peek();
  if (k == 't') {
    out = true;
    return c.read_literal("true");
  }
  if (k == 'f') {
    out = false;
    return c.read_literal("false");
  }
  return false;
}

bool read_str(JsonCursor& c, std::string& out) { return c.peek() == '"' && c.read_string(out); }

bool is_null(JsonCursor& c) { return c.peek() == 'n'; }

// A text shared with the entry's other records.
bool read_shared(JsonCursor& c, SharedText& out, SharedTextPool& pool) {
  if (c.peek() != '"') return false;
  std::string scratch;
  std::string_view view;
  if (!c.read_string(view, scratch)) return false;
  out = pool.get(view);
  return true;
}

bool read_opt_shared(JsonCursor& c, std::optional<SharedText>& out, SharedTextPool& pool) {
  if (is_null(c)) {
    out.reset();
    return c.read_literal("null");
  }
  SharedText t;
  if (!read_shared(c, t, pool)) return false;
  out = std::move(t);
  return true;
}

bool read_opt_str(JsonCursor& c, std::optional<std::string>& out) {
  if (is_null(c)) {
    out.reset();
    return c.read_literal("null");
  }
  std::string s;
  if (!read_str(c, s)) return false;
  out = std::move(s);
  return true;
}

template <class Int, class Reader>
bool read_opt_int(JsonCursor& c, std::optional<Int>& out, Reader reader) {
  if (is_null(c)) {
    out.reset();
    return c.read_literal("null");
  }
  Int v{};
  if (!reader(c, v)) return false;
  out = v;
  return true;
}

bool read_opt_double(JsonCursor& c, std::optional<double>& out) {
  if (is_null(c)) {
    out.reset();
    return c.read_literal("null");
  }
  const char k = c.peek();
  if (k != '-' && (k < '0' || k > '9')) return false;
  std::string_view tok;
  bool integer = false;
  if (!c.read_number(tok, integer)) return false;
  const auto v = internal::parse_double_token(tok);
  if (!v) return false;
  out = *v;
  return true;
}

bool read_usage_record(JsonCursor& c, UsageRecord& r, SharedTextPool& pool) {
  static constexpr std::array<std::string_view, 13> kKeys = {"request_id",
                                                             "app",
                                                             "model",
                                                             "input_tokens",
                                                             "output_tokens",
                                                             "cache_read_tokens",
                                                             "cache_creation_tokens",
                                                             "cache_creation_1h_tokens",
                                                             "created_at",
                                                             "reported_cost",
                                                             "cost_partial",
                                                             "project",
                                                             "session_id"};
  std::array<bool, 13> seen{};
  const bool ok = read_record(c, kKeys, seen, [&](std::size_t k) {
    switch (k) {
      case 0:
        return read_str(c, r.request_id);
      case 1:
        return read_str(c, r.app);
      case 2:
        return read_shared(c, r.model, pool);
      case 3:
        return read_u64(c, r.input_tokens);
      case 4:
        return read_u64(c, r.output_tokens);
      case 5:
        return read_u64(c, r.cache_read_tokens);
      case 6:
        return read_u64(c, r.cache_creation_tokens);
      case 7:
        return read_u64(c, r.cache_creation_1h_tokens);
      case 8:
        return read_i64(c, r.created_at);
      case 9:
        return read_opt_double(c, r.reported_cost);
      case 10:
        return read_bool(c, r.cost_partial);
      case 11:
        return read_opt_shared(c, r.project, pool);
      default:
        return read_opt_shared(c, r.session_id, pool);
    }
  });
  // cache_creation_1h_tokens, reported_cost, project and session_id may be missing
  for (const std::size_t required : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 8u, 10u})
    if (!seen[required]) return false;
  return ok;
}

bool read_parent(JsonCursor& c, CodexParent& out) {
  if (c.peek() == '"') {
    std::string s;
    if (!c.read_string(s) || s != "None") return false;
    out = CodexParentNone{};
    return true;
  }
  if (c.peek() != '{') return false;
  int members = 0;
  const bool ok = c.object([&](std::string_view key) {
    if (++members > 1) return false;
    std::string text;
    if (key == "Parent") {
      if (!read_str(c, text)) return false;
      out = CodexParentId{std::move(text)};
      return true;
    }
    if (key == "Deferred") {
      if (!read_str(c, text)) return false;
      out = CodexParentDeferred{std::move(text)};
      return true;
    }
    return false;
  });
  return ok && members == 1;
}

bool read_event(JsonCursor& c, CodexTokenEvent& e, SharedTextPool& pool) {
  static constexpr std::array<std::string_view, 5> kKeys = {"signature", "ts_unix", "delta",
                                                            "event_index", "model"};
  std::array<bool, 5> seen{};
  const bool ok = read_record(c, kKeys, seen, [&](std::size_t k) {
    switch (k) {
      case 0:
        return read_str(c, e.signature);
      case 1:
        return read_opt_int(c, e.ts_unix, read_i64);
      case 2: {
        if (c.peek() != '[') return false;
        std::size_t n = 0;
        return c.array([&] {
          if (n >= 4) return false;
          return read_u32(c, e.delta[n++]);
        }) && n == 4;
      }
      case 3:
        return read_opt_int(c, e.event_index, read_u32);
      default:
        return read_shared(c, e.model, pool);
    }
  });
  return ok && seen[0] && seen[2] && seen[4];
}

bool read_codex_file(JsonCursor& c, ParsedCodexFile& f) {
  SharedTextPool pool;
  static constexpr std::array<std::string_view, 9> kKeys = {"root_thread_id",
                                                            "root_meta_seen",
                                                            "root_ts",
                                                            "parent",
                                                            "events",
                                                            "has_billable_tokens",
                                                            "has_token_without_timestamp",
                                                            "max_event_ts",
                                                            "cwd"};
  std::array<bool, 9> seen{};
  const bool ok = read_record(c, kKeys, seen, [&](std::size_t k) {
    switch (k) {
      case 0:
        return read_opt_str(c, f.root_thread_id);
      case 1:
        return read_bool(c, f.root_meta_seen);
      case 2:
        return read_opt_int(c, f.root_ts, read_i64);
      case 3:
        return read_parent(c, f.parent);
      case 4:
        if (c.peek() != '[') return false;
        return c.array([&] {
          CodexTokenEvent e;
          if (!read_event(c, e, pool)) return false;
          f.events.push_back(std::move(e));
          return true;
        });
      case 5:
        return read_bool(c, f.has_billable_tokens);
      case 6:
        return read_bool(c, f.has_token_without_timestamp);
      case 7:
        return read_opt_int(c, f.max_event_ts, read_i64);
      default:
        return read_opt_str(c, f.cwd);
    }
  });
  return ok && seen[1] && seen[3] && seen[4] && seen[5] && seen[6];
}

// `text_size`: the length of the entry's text, from which the number of
// records is guessed (a record in object form takes at least this much of
// it, its keys alone), so the list is not grown and moved record by record.
constexpr std::size_t kMinRecordText = 240;

bool read_parsed_file(JsonCursor& c, ParsedFilePtr& out, std::size_t text_size) {
  if (c.peek() != '{') return false;
  int members = 0;
  const bool ok = c.object([&](std::string_view key) {
    if (++members > 1) return false;
    if (key == "Records") {
      if (c.peek() != '[') return false;
      std::vector<UsageRecord> records;
      records.reserve(text_size / kMinRecordText);
      SharedTextPool pool;
      if (!c.array([&] {
            if (!read_usage_record(c, records.emplace_back(), pool)) return false;
            return true;
          }))
        return false;
      out = std::make_shared<const ParsedFile>(std::move(records));
      return true;
    }
    if (key == "Codex") {
      ParsedCodexFile f;
      if (!read_codex_file(c, f)) return false;
      out = std::make_shared<const ParsedFile>(std::move(f));
      return true;
    }
    return false;
  });
  return ok && members == 1;
}

bool read_cached_file(JsonCursor& c, CachedFile& f, std::size_t text_size) {
  static constexpr std::array<std::string_view, 3> kKeys = {"modified_nanos", "size", "parsed"};
  std::array<bool, 3> seen{};
  const bool ok = read_record(c, kKeys, seen, [&](std::size_t k) {
    switch (k) {
      case 0:
        return read_i64(c, f.modified_nanos);
      case 1:
        return read_u64(c, f.size);
      default:
        return read_parsed_file(c, f.parsed, text_size);
    }
  });
  return ok && seen[0] && seen[1] && seen[2];
}

}  // namespace

std::string disk_cache_text(const CacheEntries& entries) {
  JsonOut o(estimated_size(entries));
  write_document(o, entries);
  return o.take();
}

Result<CacheEntries> parse_disk_cache(std::string_view text) {
  // One pass checks the document's shape and finds each entry's text; the
  // entries, nearly all of the bytes, are then read on several threads.
  JsonCursor c(text);
  std::vector<std::pair<std::string, std::string_view>> spans;
  std::uint32_t version = 0;
  static constexpr std::array<std::string_view, 2> kKeys = {"version", "entries"};
  std::array<bool, 2> seen{};
  const bool ok = read_record(c, kKeys, seen, [&](std::size_t k) {
    if (k == 0) return read_u32(c, version);
    if (c.peek() != '{') return false;
    spans.clear();
    return c.object([&](std::string_view path) {
      std::string_view value;
      if (!c.value_text(value)) return false;
      spans.emplace_back(std::string(path), value);
      return true;
    });
  });
  if (!ok || !seen[0] || !seen[1] || !c.finish()) return Err("not a usage cache document");
  if (version != kUsageCacheVersion) return Err("usage cache of another version");

  std::vector<CachedFile> files(spans.size());
  std::atomic<bool> failed{false};
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (;;) {
      const std::size_t k = next.fetch_add(1);
      if (k >= spans.size() || failed.load()) return;
      JsonCursor entry(spans[k].second);
      if (!read_cached_file(entry, files[k], spans[k].second.size()) || !entry.finish())
        failed.store(true);
    }
  };
  internal::run_parts(std::min(internal::usable_cpu_count(), spans.size() / 64 + 1),
                      [&](std::size_t) { work(); });
  if (failed.load()) return Err("not a usage cache document");

  CacheEntries entries;
  entries.reserve(spans.size());
  for (std::size_t k = 0; k < spans.size(); ++k)
    entries.insert_or_assign(std::move(spans[k].first),
                             std::move(files[k]));  // a later member wins
  return entries;
}

UsageScanCache& UsageScanCache::instance() {
  static UsageScanCache cache;
  return cache;
}

void UsageScanCache::load_once(const fs::path& cache_file) {
  std::lock_guard lock(load_mu_);
  if (loaded_) return;
  loaded_ = true;
  load(cache_file);
}

void UsageScanCache::load(const fs::path& cache_file) {
  // Mapped rather than read into a buffer: the file can be hundreds of
  // megabytes, and its pages are usually in the page cache already.
  auto map = platform::MappedFile::open(cache_file);
  if (!map) return;  // missing or unreadable: left alone
  Result<CacheEntries> parsed = parse_disk_cache(map->bytes());
  *map = platform::MappedFile();
  if (!parsed) {
    std::error_code ec;
    fs::remove(cache_file, ec);
    return;
  }
  std::lock_guard lock(mu_);
  for (auto& [path, entry] : *parsed) map_.insert_or_assign(path, std::move(entry));
}

std::optional<ParsedFilePtr> UsageScanCache::cached_parse(const std::string& path,
                                                          std::int64_t modified_nanos,
                                                          std::uint64_t size) const {
  std::lock_guard lock(mu_);
  const auto it = map_.find(path);
  if (it == map_.end() || it->second.modified_nanos != modified_nanos || it->second.size != size)
    return std::nullopt;
  return it->second.parsed;
}

void UsageScanCache::store_parse(const std::string& path, CachedFile entry) {
  std::lock_guard lock(mu_);
  map_.insert_or_assign(path, std::move(entry));
  dirty_.store(true);
}

void UsageScanCache::save(const fs::path& cache_file,
                          const std::unordered_set<std::string>& listed) {
  std::lock_guard save_lock(save_mu_);
  if (!dirty_.exchange(false)) return;
  CacheEntries copy;
  {
    std::lock_guard lock(mu_);
    for (auto it = map_.begin(); it != map_.end();) {
      if (listed.count(it->first) == 0) {
        it = map_.erase(it);
      } else {
        ++it;
      }
    }
    copy = map_;
  }
  // Replaced whole or not at all: a failed write keeps the old file, and the
  // next scan saves again.
  if (!foundation::write_file_atomic(cache_file, disk_cache_text(copy))) dirty_.store(true);
}

void UsageScanCache::request_save(fs::path cache_file, ListedPaths listed) {
  std::lock_guard lock(writer_mu_);
  if (stopping_) return;
  waiting_ = SaveRequest{std::move(cache_file), std::move(listed)};
  if (!writer_.joinable()) writer_ = std::thread([this] { writer_loop(); });
  writer_cv_.notify_all();
}

void UsageScanCache::writer_loop() {
  // A write fills a buffer of megabytes.
  platform::use_huge_pages_for_thread_heap();
  std::unique_lock lock(writer_mu_);
  for (;;) {
    writer_cv_.wait(lock, [&] { return waiting_ || stopping_; });
    if (!waiting_) return;  // stopping with nothing left to write
    SaveRequest request = std::move(*waiting_);
    waiting_.reset();
    writing_ = true;
    lock.unlock();
    save(request.cache_file, request.listed());
    lock.lock();
    writing_ = false;
    writer_cv_.notify_all();
  }
}

void UsageScanCache::wait_for_save() {
  std::unique_lock lock(writer_mu_);
  writer_cv_.wait(lock, [&] { return !waiting_ && !writing_; });
}

UsageScanCache::~UsageScanCache() {
  {
    std::lock_guard lock(writer_mu_);
    stopping_ = true;
  }
  writer_cv_.notify_all();
  if (writer_.joinable()) writer_.join();
}

std::size_t UsageScanCache::size_for_tests() const {
  std::lock_guard lock(mu_);
  return map_.size();
}

void UsageScanCache::reset_for_tests() {
  wait_for_save();
  std::lock_guard load_lock(load_mu_);
  std::lock_guard lock(mu_);
  map_.clear();
  dirty_.store(false);
  loaded_ = false;
}

}  // namespace lumenhold::usage_stats
