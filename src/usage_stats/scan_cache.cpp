#include "usage_stats/scan_cache.h"

#include <array>
#include <charconv>
#include <thread>

#include "foundation/files.h"
#include "foundation/json_writer.h"
#include "platform/memory.h"
#include "usage_stats/internal/json_cursor.h"
#include "usage_stats/internal/work_pool.h"

namespace lumenhold::usage_stats {
namespace fs = std::filesystem;
using foundation::JsonWriter;
using internal::JsonCursor;

namespace {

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

// ---- reading ----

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

// A record given as an object (any key order, unknown keys skipped, no key
// twice) or as an array of its values in stored order.
template <std::size_t N, class KeyOf, class F>
bool read_record(JsonCursor& c, KeyOf key_of, std::array<bool, N>& seen, F&& field) {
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
      if (key != key_of(i)) continue;
      if (seen[i]) return false;
      seen[i] = true;
      return field(i);
    }
    return c.skip_value();
  });
}

// One member of a cached record: its key, whether the reader needs it, and
// how it is written and read (with what the record's reader shares: the
// texts of an entry, or the entry's length).
template <class R, class Shared>
struct CacheField {
  std::string_view key;
  bool required;
  void (*write)(JsonWriter&, const R&);
  bool (*read)(JsonCursor&, R&, Shared&);
};

template <class R, class Shared, std::size_t N>
void write_fields(JsonWriter& w, const std::array<CacheField<R, Shared>, N>& table, const R& r) {
  w.begin_object();
  for (const auto& f : table) {
    w.key(f.key);
    f.write(w, r);
  }
  w.end_object();
}

template <class R, class Shared, std::size_t N>
bool read_fields(JsonCursor& c, const std::array<CacheField<R, Shared>, N>& table, R& r,
                 Shared& shared) {
  std::array<bool, N> seen{};
  const bool ok = read_record(
      c, [&](std::size_t k) { return table[k].key; }, seen,
      [&](std::size_t k) { return table[k].read(c, r, shared); });
  for (std::size_t k = 0; k < N; ++k)
    if (table[k].required && !seen[k]) return false;
  return ok;
}

template <class Text>
void write_opt_text(JsonWriter& w, const std::optional<Text>& s) {
  if (s) {
    w.string(static_cast<const std::string&>(*s));
  } else {
    w.null();
  }
}

template <class Int>
void write_opt_number(JsonWriter& w, const std::optional<Int>& v) {
  if (v) {
    w.number(*v);
  } else {
    w.null();
  }
}

using Record = UsageRecord;
constexpr std::array<CacheField<Record, SharedTextPool>, 13> kRecordFields = {{
    {"request_id", true, [](JsonWriter& w, const Record& r) { w.string(r.request_id); },
     [](JsonCursor& c, Record& r, SharedTextPool&) { return read_str(c, r.request_id); }},
    {"app", true, [](JsonWriter& w, const Record& r) { w.string(r.app); },
     [](JsonCursor& c, Record& r, SharedTextPool&) { return read_str(c, r.app); }},
    {"model", true, [](JsonWriter& w, const Record& r) { w.string(r.model.str()); },
     [](JsonCursor& c, Record& r, SharedTextPool& pool) { return read_shared(c, r.model, pool); }},
    {"input_tokens", true, [](JsonWriter& w, const Record& r) { w.number(r.input_tokens); },
     [](JsonCursor& c, Record& r, SharedTextPool&) { return read_u64(c, r.input_tokens); }},
    {"output_tokens", true, [](JsonWriter& w, const Record& r) { w.number(r.output_tokens); },
     [](JsonCursor& c, Record& r, SharedTextPool&) { return read_u64(c, r.output_tokens); }},
    {"cache_read_tokens", true,
     [](JsonWriter& w, const Record& r) { w.number(r.cache_read_tokens); },
     [](JsonCursor& c, Record& r, SharedTextPool&) { return read_u64(c, r.cache_read_tokens); }},
    {"cache_creation_tokens", true,
     [](JsonWriter& w, const Record& r) { w.number(r.cache_creation_tokens); },
     [](JsonCursor& c, Record& r, SharedTextPool&) {
       return read_u64(c, r.cache_creation_tokens);
     }},
    {"cache_creation_1h_tokens", false,
     [](JsonWriter& w, const Record& r) { w.number(r.cache_creation_1h_tokens); },
     [](JsonCursor& c, Record& r, SharedTextPool&) {
       return read_u64(c, r.cache_creation_1h_tokens);
     }},
    {"created_at", true, [](JsonWriter& w, const Record& r) { w.number(r.created_at); },
     [](JsonCursor& c, Record& r, SharedTextPool&) { return read_i64(c, r.created_at); }},
    {"reported_cost", false,
     [](JsonWriter& w, const Record& r) {
       if (r.reported_cost) {
         w.number(*r.reported_cost);
       } else {
         w.null();
       }
     },
     [](JsonCursor& c, Record& r, SharedTextPool&) { return read_opt_double(c, r.reported_cost); }},
    {"cost_partial", true, [](JsonWriter& w, const Record& r) { w.boolean(r.cost_partial); },
     [](JsonCursor& c, Record& r, SharedTextPool&) { return read_bool(c, r.cost_partial); }},
    {"project", false, [](JsonWriter& w, const Record& r) { write_opt_text(w, r.project); },
     [](JsonCursor& c, Record& r, SharedTextPool& pool) {
       return read_opt_shared(c, r.project, pool);
     }},
    {"session_id", false, [](JsonWriter& w, const Record& r) { write_opt_text(w, r.session_id); },
     [](JsonCursor& c, Record& r, SharedTextPool& pool) {
       return read_opt_shared(c, r.session_id, pool);
     }},
}};

using Event = CodexTokenEvent;
constexpr std::array<CacheField<Event, SharedTextPool>, 5> kEventFields = {{
    {"signature", true, [](JsonWriter& w, const Event& e) { w.string(e.signature); },
     [](JsonCursor& c, Event& e, SharedTextPool&) { return read_str(c, e.signature); }},
    {"ts_unix", false, [](JsonWriter& w, const Event& e) { write_opt_number(w, e.ts_unix); },
     [](JsonCursor& c, Event& e, SharedTextPool&) { return read_opt_int(c, e.ts_unix, read_i64); }},
    {"delta", true,
     [](JsonWriter& w, const Event& e) {
       w.begin_array();
       for (const std::uint32_t n : e.delta) w.number(n);
       w.end_array();
     },
     [](JsonCursor& c, Event& e, SharedTextPool&) {
       if (c.peek() != '[') return false;
       std::size_t n = 0;
       return c.array([&] {
         if (n >= 4) return false;
         return read_u32(c, e.delta[n++]);
       }) && n == 4;
     }},
    {"event_index", false,
     [](JsonWriter& w, const Event& e) { write_opt_number(w, e.event_index); },
     [](JsonCursor& c, Event& e, SharedTextPool&) {
       return read_opt_int(c, e.event_index, read_u32);
     }},
    {"model", true, [](JsonWriter& w, const Event& e) { w.string(e.model.str()); },
     [](JsonCursor& c, Event& e, SharedTextPool& pool) { return read_shared(c, e.model, pool); }},
}};

// The parent is a bare "None" or a map of one variant.
void write_parent(JsonWriter& w, const CodexParent& parent) {
  if (const auto* p = std::get_if<CodexParentId>(&parent)) {
    w.begin_object();
    w.key("Parent");
    w.string(p->id);
    w.end_object();
  } else if (const auto* d = std::get_if<CodexParentDeferred>(&parent)) {
    w.begin_object();
    w.key("Deferred");
    w.string(d->reason);
    w.end_object();
  } else {
    w.string("None");
  }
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

using Codex = ParsedCodexFile;
constexpr std::array<CacheField<Codex, SharedTextPool>, 9> kCodexFields = {{
    {"root_thread_id", false,
     [](JsonWriter& w, const Codex& f) { write_opt_text(w, f.root_thread_id); },
     [](JsonCursor& c, Codex& f, SharedTextPool&) { return read_opt_str(c, f.root_thread_id); }},
    {"root_meta_seen", true, [](JsonWriter& w, const Codex& f) { w.boolean(f.root_meta_seen); },
     [](JsonCursor& c, Codex& f, SharedTextPool&) { return read_bool(c, f.root_meta_seen); }},
    {"root_ts", false, [](JsonWriter& w, const Codex& f) { write_opt_number(w, f.root_ts); },
     [](JsonCursor& c, Codex& f, SharedTextPool&) { return read_opt_int(c, f.root_ts, read_i64); }},
    {"parent", true, [](JsonWriter& w, const Codex& f) { write_parent(w, f.parent); },
     [](JsonCursor& c, Codex& f, SharedTextPool&) { return read_parent(c, f.parent); }},
    {"events", true,
     [](JsonWriter& w, const Codex& f) {
       w.begin_array();
       for (const CodexTokenEvent& e : f.events) write_fields(w, kEventFields, e);
       w.end_array();
     },
     [](JsonCursor& c, Codex& f, SharedTextPool& pool) {
       if (c.peek() != '[') return false;
       return c.array([&] {
         CodexTokenEvent e;
         if (!read_fields(c, kEventFields, e, pool)) return false;
         f.events.push_back(std::move(e));
         return true;
       });
     }},
    {"has_billable_tokens", true,
     [](JsonWriter& w, const Codex& f) { w.boolean(f.has_billable_tokens); },
     [](JsonCursor& c, Codex& f, SharedTextPool&) { return read_bool(c, f.has_billable_tokens); }},
    {"has_token_without_timestamp", true,
     [](JsonWriter& w, const Codex& f) { w.boolean(f.has_token_without_timestamp); },
     [](JsonCursor& c, Codex& f, SharedTextPool&) {
       return read_bool(c, f.has_token_without_timestamp);
     }},
    {"max_event_ts", false,
     [](JsonWriter& w, const Codex& f) { write_opt_number(w, f.max_event_ts); },
     [](JsonCursor& c, Codex& f, SharedTextPool&) {
       return read_opt_int(c, f.max_event_ts, read_i64);
     }},
    {"cwd", false, [](JsonWriter& w, const Codex& f) { write_opt_text(w, f.cwd); },
     [](JsonCursor& c, Codex& f, SharedTextPool&) { return read_opt_str(c, f.cwd); }},
}};

// `text_size`: the length of the entry's text, from which the number of
// records is guessed (a record in object form takes at least this much of
// it, its keys alone), so the list is not grown and moved record by record.
constexpr std::size_t kMinRecordText = 240;

// The parse result: a map of one variant, "Records" or "Codex".
void write_parsed_file(JsonWriter& w, const ParsedFile& parsed) {
  w.begin_object();
  if (const auto* records = std::get_if<std::vector<UsageRecord>>(&parsed)) {
    w.key("Records");
    w.begin_array();
    for (const UsageRecord& r : *records) write_fields(w, kRecordFields, r);
    w.end_array();
  } else {
    w.key("Codex");
    write_fields(w, kCodexFields, std::get<ParsedCodexFile>(parsed));
  }
  w.end_object();
}

bool read_parsed_file(JsonCursor& c, ParsedFilePtr& out, std::size_t text_size) {
  if (c.peek() != '{') return false;
  int members = 0;
  const bool ok = c.object([&](std::string_view key) {
    if (++members > 1) return false;
    SharedTextPool pool;
    if (key == "Records") {
      if (c.peek() != '[') return false;
      std::vector<UsageRecord> records;
      records.reserve(text_size / kMinRecordText);
      if (!c.array([&] { return read_fields(c, kRecordFields, records.emplace_back(), pool); }))
        return false;
      out = std::make_shared<const ParsedFile>(std::move(records));
      return true;
    }
    if (key == "Codex") {
      ParsedCodexFile f;
      if (!read_fields(c, kCodexFields, f, pool)) return false;
      out = std::make_shared<const ParsedFile>(std::move(f));
      return true;
    }
    return false;
  });
  return ok && members == 1;
}

constexpr std::array<CacheField<CachedFile, const std::size_t>, 3> kCachedFileFields = {{
    {"modified_nanos", true, [](JsonWriter& w, const CachedFile& f) { w.number(f.modified_nanos); },
     [](JsonCursor& c, CachedFile& f, const std::size_t&) {
       return read_i64(c, f.modified_nanos);
     }},
    {"size", true, [](JsonWriter& w, const CachedFile& f) { w.number(f.size); },
     [](JsonCursor& c, CachedFile& f, const std::size_t&) { return read_u64(c, f.size); }},
    {"parsed", true, [](JsonWriter& w, const CachedFile& f) { write_parsed_file(w, *f.parsed); },
     [](JsonCursor& c, CachedFile& f, const std::size_t& text_size) {
       return read_parsed_file(c, f.parsed, text_size);
     }},
}};

void write_document(JsonWriter& w, const CacheEntries& entries) {
  w.begin_object();
  w.key("version");
  w.number(kUsageCacheVersion);
  w.key("entries");
  w.begin_object();
  for (const auto& [path, entry] : entries) {
    if (!entry.parsed || !foundation::is_valid_utf8(path)) continue;
    w.key(path);
    write_fields(w, kCachedFileFields, entry);
  }
  w.end_object();
  w.end_object();
}
}  // namespace

std::string disk_cache_text(const CacheEntries& entries) {
  JsonWriter w(estimated_size(entries));
  write_document(w, entries);
  return w.take();
}

Result<CacheEntries> parse_disk_cache(std::string_view text) {
  // One pass checks the document's shape and finds each entry's text; the
  // entries, nearly all of the bytes, are then read on several threads.
  JsonCursor c(text);
  std::vector<std::pair<std::string, std::string_view>> spans;
  std::uint32_t version = 0;
  static constexpr std::array<std::string_view, 2> kKeys = {"version", "entries"};
  std::array<bool, 2> seen{};
  const bool ok = read_record(
      c, [](std::size_t k) { return kKeys[k]; }, seen,
      [&](std::size_t k) {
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
      const std::size_t text_size = spans[k].second.size();
      if (!read_fields(entry, kCachedFileFields, files[k], text_size) || !entry.finish())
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
