/*
 * Keeps parse results by path, in memory and as one JSON document on disk, so that a file with
 * unchanged time and size need not be parsed again. Tables of rows, one row per member, drive both
 * the writing and the reading of that document. The document is loaded once, results are looked up
 * or stored, and a requested save runs on a background thread. mu_ guards the map, load_mu_ the
 * loading, and writer_mu_ the writer's request and state, while dirty_ records that something was
 * stored. Loading has to come before storing, since loaded entries overwrite those of the same
 * path.
 */
#include "usage_stats/scan_cache.h"

#include <array>
#include <charconv>
#include <thread>
#include <utility>

#include "foundation/files.h"
#include "foundation/json_writer.h"
#include "foundation/text.h"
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
  // An absent text counts as 4, the length of the null written for it.
  auto text = [](const auto& s) { return s ? static_cast<const std::string&>(*s).size() : 4; };
  for (const auto& [path, entry] : entries) {
    n += path.size() + 96;
    if (!entry.parsed) continue;
    if (const auto* records = std::get_if<std::vector<UsageRecord>>(entry.parsed.get())) {
      // The fixed part stands for keys, numbers and punctuation: a record whose five texts add up
      // to 100 characters counts as 460.
      for (const UsageRecord& r : *records)
        n += r.request_id.size() + r.app.size() + r.model.str().size() + text(r.project) +
             text(r.session_id) + 360;
    } else {
      // This branch takes whatever is not a record list, so a third kind of ParsedFile would make
      // std::get throw here.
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
  // Looking at the first character keeps a string, null or container from reaching read_number. A
  // number with a fraction is consumed and then refused; the cursor is not put back, so callers
  // have to give up on false.
  const char k = c.peek();
  if (k != '-' && (k < '0' || k > '9')) return false;
  bool integer = false;
  return c.read_number(tok, integer) && integer;
}

// A minus sign passes integer_token, so turning down negative numbers is left to parse_u64_token.
// The target is written only on success.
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
  // 4294967295 is the largest value that passes; 4294967296 is refused rather than cut down to 0.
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

// The target is set before the literal has been checked in full, so after a false return its value
// means nothing.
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

// Looks at one character only. Callers follow it with read_literal("null"), which checks the rest
// of the word.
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

// The value goes through a local, so a failed read leaves the target as it was, while null clears
// it. Int has to be the exact type the reader fills in.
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
  // Required by read_number but not looked at: a cost may be written as 3 as well as 3.5.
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
    // In array form the position alone names the member. A short array is accepted here and leaves
    // the later places in seen false, which the caller has to check; one value more than N is
    // refused.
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
    // Unknown keys are not noted in seen, so unlike known ones they may occur more than once.
    return c.skip_value();
  });
}

// ---- one value of each member type ----

void write_value(JsonWriter& w, const std::string& s) { w.string(s); }
void write_value(JsonWriter& w, const SharedText& s) { w.string(s.str()); }
void write_value(JsonWriter& w, bool b) { w.boolean(b); }
template <std::integral Int>
requires(!std::same_as<Int, bool>) void write_value(JsonWriter& w, Int v) { w.number(v); }
// A cost that is not finite is written as null, and comes back absent.
void write_value(JsonWriter& w, double v) { w.number(v); }
void write_value(JsonWriter& w, const std::array<std::uint32_t, 4>& delta) {
  w.begin_array();
  for (const std::uint32_t n : delta) w.number(n);
  w.end_array();
}
// The parent is a bare "None" or a map of one variant.
void write_value(JsonWriter& w, const CodexParent& parent) {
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
// Declared before row(), whose lambdas call write_value on types that depend on the template.
// Argument-dependent lookup does not find functions in an unnamed namespace, so an overload first
// declared below row() would not be seen there.
void write_value(JsonWriter& w, const std::vector<CodexTokenEvent>& events);
void write_value(JsonWriter& w, const ParsedFilePtr& parsed);
// The key is written even when the value is absent, so a written object always has its table's
// full set of keys. Readers of optional members turn the null back into an absent value.
template <class T>
void write_value(JsonWriter& w, const std::optional<T>& v) {
  if (v) {
    write_value(w, *v);
  } else {
    w.null();
  }
}

bool read_value(JsonCursor& c, std::string& out) { return read_str(c, out); }
bool read_value(JsonCursor& c, SharedText& out, SharedTextPool& pool) {
  return read_shared(c, out, pool);
}
bool read_value(JsonCursor& c, bool& out) { return read_bool(c, out); }
bool read_value(JsonCursor& c, std::uint64_t& out) { return read_u64(c, out); }
bool read_value(JsonCursor& c, std::int64_t& out) { return read_i64(c, out); }
bool read_value(JsonCursor& c, std::optional<double>& out) { return read_opt_double(c, out); }
bool read_value(JsonCursor& c, std::optional<std::string>& out) { return read_opt_str(c, out); }
bool read_value(JsonCursor& c, std::optional<SharedText>& out, SharedTextPool& pool) {
  return read_opt_shared(c, out, pool);
}
bool read_value(JsonCursor& c, std::optional<std::int64_t>& out) {
  return read_opt_int(c, out, read_i64);
}
bool read_value(JsonCursor& c, std::optional<std::uint32_t>& out) {
  return read_opt_int(c, out, read_u32);
}
bool read_value(JsonCursor& c, std::array<std::uint32_t, 4>& delta) {
  if (c.peek() != '[') return false;
  // Counts the values read, so that exactly four are taken: [1,2,3] ends with n at 3 and fails the
  // last test, and a fifth value is refused before it could be stored past the end of delta.
  std::size_t n = 0;
  return c.array([&] {
    if (n >= 4) return false;
    return read_u32(c, delta[n++]);
  }) && n == 4;
}
bool read_value(JsonCursor& c, CodexParent& out) {
  if (c.peek() == '"') {
    std::string s;
    if (!c.read_string(s) || s != "None") return false;
    out = CodexParentNone{};
    return true;
  }
  if (c.peek() != '{') return false;
  // Exactly one variant may be named. {"Parent":"a"} gives a CodexParentId holding "a", a second
  // member is refused, and {} fails because members is still 0.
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
// Has to be visible before row() as well: the test there for a reader with a third argument sees
// only overloads declared above it.
bool read_value(JsonCursor& c, std::vector<CodexTokenEvent>& events, SharedTextPool& pool);
bool read_value(JsonCursor& c, ParsedFilePtr& out, const std::size_t& text_size);

// ---- the tables ----

// One member of a cached record: its key, whether the reader needs it, and
// how it is written and read (with what the record's readers share: the
// texts of an entry, or the entry's length).
template <class R, class Shared>
struct CacheField {
  std::string_view key;
  // The same key in the form JsonWriter takes, built from it in row() at compile time; the two
  // must name the same member.
  foundation::JsonKey written_key;
  bool required;
  // Plain function pointers hide the member's type, so rows for strings, numbers and lists share
  // one type and fit in one std::array. The lambdas in row() can therefore capture nothing.
  void (*write)(JsonWriter&, const R&);
  bool (*read)(JsonCursor&, R&, Shared&);
};

// Finds the record type from a pointer to member: &CachedFile::size gives CachedFile. The general
// template has no body, so other kinds of argument fail to compile.
template <class M>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
  using Record = R;
};

constexpr bool kRequired = true;
constexpr bool kOptional = false;

// The row of `Member`: written and read as its type is.
template <auto Member, class Shared = SharedTextPool>
consteval CacheField<typename MemberOf<decltype(Member)>::Record, Shared> row(std::string_view key,
                                                                              bool required) {
  using R = typename MemberOf<decltype(Member)>::Record;
  return {key, foundation::JsonKey(key), required,
          [](JsonWriter& w, const R& r) { write_value(w, r.*Member); },
          [](JsonCursor& c, R& r, Shared& shared) {
            // Chosen at compile time for each member. In a record table `project` has a reader
            // that takes the text pool and gets it, while `created_at` has none and is read
            // without it.
            if constexpr (requires { read_value(c, r.*Member, shared); }) {
              return read_value(c, r.*Member, shared);
            } else {
              return read_value(c, r.*Member);
            }
          }};
}

// Unrolled over the table, so each row's writer is called directly.
template <const auto& Table, class R>
void write_fields(JsonWriter& w, const R& r) {
  // Writes the object form, with the members in table order; the comma fold guarantees that order.
  w.begin_object();
  [&]<std::size_t... K>(std::index_sequence<K...>) {
    ((w.key(Table[K].written_key), Table[K].write(w, r)), ...);
  }
  (std::make_index_sequence<Table.size()>{});
  w.end_object();
}

// Reads one record by its table, then checks that the required members were given. On false the
// record may be half filled, so callers drop it. An optional member that was not given keeps the
// value it was constructed with.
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

using Record = UsageRecord;
// The row order is the order of values in array form, so moving a row changes what such arrays
// mean. The last required row is the eleventh, so an array of 11 values passes and one of 10 is
// refused. A new required row makes documents without that key unreadable as a whole; an optional
// one does not.
constexpr std::array kRecordFields = {
    row<&Record::request_id>("request_id", kRequired),
    row<&Record::app>("app", kRequired),
    row<&Record::model>("model", kRequired),
    row<&Record::input_tokens>("input_tokens", kRequired),
    row<&Record::output_tokens>("output_tokens", kRequired),
    row<&Record::cache_read_tokens>("cache_read_tokens", kRequired),
    row<&Record::cache_creation_tokens>("cache_creation_tokens", kRequired),
    row<&Record::cache_creation_1h_tokens>("cache_creation_1h_tokens", kOptional),
    row<&Record::created_at>("created_at", kRequired),
    row<&Record::reported_cost>("reported_cost", kOptional),
    row<&Record::cost_partial>("cost_partial", kRequired),
    row<&Record::project>("project", kOptional),
    row<&Record::session_id>("session_id", kOptional),
};

using Event = CodexTokenEvent;
constexpr std::array kEventFields = {
    row<&Event::signature>("signature", kRequired),
    row<&Event::ts_unix>("ts_unix", kOptional),
    row<&Event::delta>("delta", kRequired),
    row<&Event::event_index>("event_index", kOptional),
    row<&Event::model>("model", kRequired),
};

void write_value(JsonWriter& w, const std::vector<CodexTokenEvent>& events) {
  w.begin_array();
  for (const CodexTokenEvent& e : events) write_fields<kEventFields>(w, e);
  w.end_array();
}

bool read_value(JsonCursor& c, std::vector<CodexTokenEvent>& events, SharedTextPool& pool) {
  if (c.peek() != '[') return false;
  return c.array([&] {
    // A fresh event each time, so an optional member missing from one event cannot keep the value
    // of the event before.
    CodexTokenEvent e;
    if (!read_fields(c, kEventFields, e, pool)) return false;
    events.push_back(std::move(e));
    return true;
  });
}

using Codex = ParsedCodexFile;
// `parent` is required although an event file may have none, because that case is written out as
// "None" and not left out.
constexpr std::array kCodexFields = {
    row<&Codex::root_thread_id>("root_thread_id", kOptional),
    row<&Codex::root_meta_seen>("root_meta_seen", kRequired),
    row<&Codex::root_ts>("root_ts", kOptional),
    row<&Codex::parent>("parent", kRequired),
    row<&Codex::events>("events", kRequired),
    row<&Codex::has_billable_tokens>("has_billable_tokens", kRequired),
    row<&Codex::has_token_without_timestamp>("has_token_without_timestamp", kRequired),
    row<&Codex::max_event_ts>("max_event_ts", kOptional),
    row<&Codex::cwd>("cwd", kOptional),
};

// The parse result: a map of one variant, "Records" or "Codex".
void write_value(JsonWriter& w, const ParsedFilePtr& parsed) {
  // Needs a parse result that is not null, which write_document ensures. With a null pointer
  // get_if finds no records and the other branch would dereference it.
  w.begin_object();
  if (const auto* records = std::get_if<std::vector<UsageRecord>>(parsed.get())) {
    w.key("Records");
    w.begin_array();
    for (const UsageRecord& r : *records) write_fields<kRecordFields>(w, r);
    w.end_array();
  } else {
    w.key("Codex");
    write_fields<kCodexFields>(w, std::get<ParsedCodexFile>(*parsed));
  }
  w.end_object();
}

// `text_size`: the length of the entry's text, from which the number of
// records is guessed (a record in object form takes at least this much of
// it, its keys alone), so the list is not grown and moved record by record.
constexpr std::size_t kMinRecordText = 240;

bool read_value(JsonCursor& c, ParsedFilePtr& out, const std::size_t& text_size) {
  if (c.peek() != '{') return false;
  int members = 0;
  const bool ok = c.object([&](std::string_view key) {
    if (++members > 1) return false;
    // Made here, one for the entry being read, so threads reading different entries do not share a
    // pool and it needs no lock for their sake.
    SharedTextPool pool;
    if (key == "Records") {
      if (c.peek() != '[') return false;
      std::vector<UsageRecord> records;
      // A text of 24000 bytes reserves room for 100 records. Records in the shorter array form can
      // outnumber the guess, and the vector then grows as usual.
      records.reserve(text_size / kMinRecordText);
      // The record is filled in place at the end of the list. A record that fails leaves a
      // half-read element behind, but the whole list is dropped with it.
      if (!c.array([&] { return read_fields(c, kRecordFields, records.emplace_back(), pool); }))
        return false;
      // Held as const because the map, the copy made by save() and callers of cached_parse() share
      // this one object across threads.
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

// Shared is the const length of the entry's text here, not a text pool; only the reader of
// `parsed` makes use of it.
constexpr std::array kCachedFileFields = {
    row<&CachedFile::modified_nanos, const std::size_t>("modified_nanos", kRequired),
    row<&CachedFile::size, const std::size_t>("size", kRequired),
    row<&CachedFile::parsed, const std::size_t>("parsed", kRequired),
};

void write_document(JsonWriter& w, const CacheEntries& entries) {
  w.begin_object();
  w.key("version");
  w.number(kUsageCacheVersion);
  w.key("entries");
  w.begin_object();
  for (const auto& [path, entry] : entries) {
    // Entries without a parse result, or with a path that cannot stand as JSON text, stay in
    // memory but are left out of the document, so a later load does not bring them back.
    if (!entry.parsed || !foundation::is_valid_utf8(path)) continue;
    w.key(path);
    write_fields<kCachedFileFields>(w, entry);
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
  // Each path with a view of its entry's raw text. The views point into `text`, which must stay
  // alive until this function returns.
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
  // read_record accepts missing keys, so both are asked for here, and finish() is there to turn
  // down anything after the document.
  if (!ok || !seen[0] || !seen[1] || !c.finish()) return Err("not a usage cache document");
  // Checked before an entry is parsed, so entries laid out for another version do not reach the
  // tables. Raising the constant makes load() discard documents written under the old number.
  if (version != kUsageCacheVersion) return Err("usage cache of another version");

  // Sized in full beforehand: each thread writes only to slots whose index it has drawn, so the
  // vector needs no lock and must not grow meanwhile.
  std::vector<CachedFile> files(spans.size());
  std::atomic<bool> failed{false};
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (;;) {
      const std::size_t k = next.fetch_add(1);
      // After a failure the remaining slots stay empty, which does no harm because the whole
      // result is then refused.
      if (k >= spans.size() || failed.load()) return;
      JsonCursor entry(spans[k].second);
      // The const is needed: Shared is deduced from both the table and this argument, and the two
      // have to agree on const std::size_t.
      const std::size_t text_size = spans[k].second.size();
      if (!read_fields(entry, kCachedFileFields, files[k], text_size) || !entry.finish())
        failed.store(true);
    }
  };
  // One part for fewer than 64 entries, two from 64, 16 for 1000, but no more than the usable
  // processors. run_parts has to wait for its parts, as they work on locals of this function.
  internal::run_parts(std::min(internal::usable_cpu_count(), spans.size() / 64 + 1),
                      [&](std::size_t) { work(); });
  if (failed.load()) return Err("not a usage cache document");

  // Filled on one thread in document order, so which of two entries for the same path wins does
  // not depend on which thread finished first.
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
  // Set before loading, so a missing or refused file is not tried again. load_mu_ stays held
  // meanwhile, so a second caller returns only once the map is filled; the path it passes is then
  // ignored.
  loaded_ = true;
  load(cache_file);
}

void UsageScanCache::load(const fs::path& cache_file) {
  // Mapped rather than read into a buffer: the file can be hundreds of
  // megabytes, and its pages are usually in the page cache already.
  auto map = platform::MappedFile::open(cache_file);
  if (!map) return;  // missing or unreadable: left alone
  // The result must not refer to the mapped bytes, since the mapping is given up right after. That
  // has to come before the removal below, as some systems refuse to delete a mapped file.
  Result<CacheEntries> parsed = parse_disk_cache(map->bytes());
  *map = platform::MappedFile();
  if (!parsed) {
    std::error_code ec;
    fs::remove(cache_file, ec);
    return;
  }
  // Taken only after the parsing, so lookups are not held up by it. dirty_ stays as it is, because
  // what was loaded is already on disk.
  std::lock_guard lock(mu_);
  for (auto& [path, entry] : *parsed) map_.insert_or_assign(path, std::move(entry));
}

std::optional<ParsedFilePtr> UsageScanCache::cached_parse(const std::string& path,
                                                          std::int64_t modified_nanos,
                                                          std::uint64_t size) const {
  std::lock_guard lock(mu_);
  const auto it = map_.find(path);
  // Any difference counts as a miss, an older time included: an entry stored at size 500 is not
  // used once the file has 620 bytes.
  if (it == map_.end() || it->second.modified_nanos != modified_nanos || it->second.size != size)
    return std::nullopt;
  // Shares ownership, so the result outlives the entry's replacement or removal. The pointer
  // inside can be null if the entry was stored that way, which is not the same as nullopt.
  return it->second.parsed;
}

void UsageScanCache::store_parse(const std::string& path, CachedFile entry) {
  std::lock_guard lock(mu_);
  map_.insert_or_assign(path, std::move(entry));
  dirty_.store(true);
}

void UsageScanCache::save(const fs::path& cache_file,
                          const std::unordered_set<std::string>& listed) {
  // Held through the write, so that two saves cannot overlap and leave the older copy on disk.
  std::lock_guard save_lock(save_mu_);
  // Cleared before the map is copied. An entry stored after this point sets the flag again, so it
  // is either in this copy or saved next time; clearing it after the copy could lose such an
  // entry.
  if (!dirty_.exchange(false)) return;
  CacheEntries copy;
  {
    std::lock_guard lock(mu_);
    for (auto it = map_.begin(); it != map_.end();) {
      // Entries for paths no longer listed go from memory as well as from the file. This happens
      // only in a save that has something new to write.
      if (listed.count(it->first) == 0) {
        it = map_.erase(it);
      } else {
        ++it;
      }
    }
    // The copy shares the parse results and does not duplicate them. Building the text and writing
    // it then run without mu_, so lookups can go on.
    copy = map_;
  }
  // Replaced whole or not at all: a failed write keeps the old file, and the
  // next scan saves again.
  if (!foundation::write_file_atomic(cache_file, disk_cache_text(copy))) dirty_.store(true);
}

void UsageScanCache::request_save(fs::path cache_file, ListedPaths listed) {
  std::lock_guard lock(writer_mu_);
  if (stopping_) return;
  // Only the newest request is kept: three made during one write lead to a single further save,
  // with the last one's path and list.
  waiting_ = SaveRequest{std::move(cache_file), std::move(listed)};
  // Started on the first request, under writer_mu_, so two callers cannot both start a thread.
  if (!writer_.joinable()) writer_ = std::thread([this] { writer_loop(); });
  // The writer and the callers of wait_for_save() sleep on the same condition, so waking just one
  // could wake the wrong one.
  writer_cv_.notify_all();
}

void UsageScanCache::writer_loop() {
  // A write fills a buffer of megabytes.
  platform::use_huge_pages_for_thread_heap();
  std::unique_lock lock(writer_mu_);
  for (;;) {
    writer_cv_.wait(lock, [&] { return waiting_ || stopping_; });
    // A request still waiting at shutdown is written first, because stopping_ alone does not end
    // the loop.
    if (!waiting_) return;  // stopping with nothing left to write
    SaveRequest request = std::move(*waiting_);
    waiting_.reset();
    // Set under the same lock that empties waiting_, so wait_for_save() cannot find both clear
    // while a save is about to start.
    writing_ = true;
    lock.unlock();
    // listed() is called here, on the writer thread and without writer_mu_, so whatever it refers
    // to must still be valid by then. It must not call wait_for_save(), which would wait for this
    // very save.
    save(request.cache_file, request.listed());
    lock.lock();
    writing_ = false;
    writer_cv_.notify_all();
  }
}

// Returns at once if nothing is waiting or being written. It tells that the writer is idle, not
// that the write succeeded.
void UsageScanCache::wait_for_save() {
  std::unique_lock lock(writer_mu_);
  writer_cv_.wait(lock, [&] { return !waiting_ && !writing_; });
}

UsageScanCache::~UsageScanCache() {
  {
    // Setting the flag under the lock keeps the writer from testing it, missing the wake-up and
    // sleeping on. The lock is released before join(), as the writer needs it to finish.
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
  // Comes before the locks are taken: a running save needs mu_, so waiting for it with mu_ held
  // would never end. load_mu_ is then taken before mu_, the order load_once() uses.
  wait_for_save();
  std::lock_guard load_lock(load_mu_);
  std::lock_guard lock(mu_);
  map_.clear();
  dirty_.store(false);
  loaded_ = false;
}

}  // namespace lumenhold::usage_stats
