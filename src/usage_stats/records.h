// The records of the usage statistics: one billed request (`UsageRecord`) and
// what the parse cache keeps per transcript file (`ParsedFile`, with the
// intermediate `ParsedCodexFile` of a Codex rollout).
//
// Usage times are Unix seconds; costs are US dollars.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace lumenhold::usage_stats {

namespace internal {
// Storage of a large list: at least `bytes`, backed by huge pages where the
// kernel has them (whole 2 MiB pages); null when the system has no memory.
void* allocate_large_list(std::size_t bytes);
void free_large_list(void* at, std::size_t bytes);
inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
// From this size on a list takes whole huge pages of its own: one fault per
// 2 MiB, where a list inside the heap shares its first and last pages with
// other blocks and so faults in small pages.
inline constexpr std::size_t kLargeListBytes = std::size_t{1} << 20;
inline constexpr std::size_t large_list_span(std::size_t bytes) {
  return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
}
}  // namespace internal

// The allocator of the scan's large lists. A resize leaves the new elements
// unconstructed, and the code that resized constructs every one of them in
// place, a range per thread: a resize on one thread would first touch every
// fresh page of the list on that thread alone, and a fresh page costs a
// fault of 10 to 30 microseconds on the virtual machines this was measured
// on. Lists of 1 MiB and more take whole huge pages, one fault per 2 MiB.
template <class T>
struct FilledInPlace : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = FilledInPlace<U>;
  };
  FilledInPlace() = default;
  template <class U>
  FilledInPlace(const FilledInPlace<U>&) noexcept {}

  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    if (bytes < internal::kLargeListBytes) return std::allocator<T>::allocate(n);
    void* at = internal::allocate_large_list(internal::large_list_span(bytes));
    if (!at) throw std::bad_alloc();
    return static_cast<T*>(at);
  }
  void deallocate(T* at, std::size_t n) noexcept {
    if (n * sizeof(T) < internal::kLargeListBytes) return std::allocator<T>::deallocate(at, n);
    internal::free_large_list(at, internal::large_list_span(n * sizeof(T)));
  }
  template <class U>
  void construct(U*) noexcept {}
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    std::construct_at(at, std::forward<Args>(args)...);
  }
  friend bool operator==(const FilledInPlace&, const FilledInPlace&) { return true; }
};

// A text that many records repeat (a model, a project folder, a session id):
// copies share one immutable buffer, so a file's records hold it once. The
// default value is the empty text.
class SharedText {
 public:
  SharedText() = default;
  SharedText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
  SharedText(std::string_view text) : SharedText(std::string(text)) {}
  SharedText(const char* text) : SharedText(std::string(text)) {}

  const std::string& str() const { return text_ ? *text_ : empty(); }
  operator const std::string&() const { return str(); }

  friend bool operator==(const SharedText& a, const SharedText& b) {
    return a.text_ == b.text_ || a.str() == b.str();
  }
  friend bool operator==(const SharedText& a, const std::string& b) { return a.str() == b; }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.str() == b; }
  friend bool operator==(const SharedText& a, const char* b) { return a.str() == b; }
  friend std::ostream& operator<<(std::ostream& out, const SharedText& t) { return out << t.str(); }

 private:
  static const std::string& empty() {
    static const std::string text;
    return text;
  }
  std::shared_ptr<const std::string> text_;
};

// Hands out one SharedText per distinct text, so the records of one file
// share their repeated texts.
class SharedTextPool {
 public:
  SharedText get(std::string_view text) {
    // A file repeats a few texts, mostly the one asked for last.
    for (std::size_t k = texts_.size(); k-- > 0;)
      if (texts_[k].str() == text) return texts_[k];
    if (texts_.size() >= kLimit) texts_.erase(texts_.begin());
    return texts_.emplace_back(text);
  }

 private:
  static constexpr std::size_t kLimit = 16;
  std::vector<SharedText> texts_;
};

// One billed model request.
struct UsageRecord {
  std::string request_id;  // unique across files; the first record of a key counts
  std::string app;         // "claude", "codex", "gemini" or "grok"
  SharedText model;
  // For "claude" the uncached input only; for the other tools the whole
  // prompt, cache reads and writes included.
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_read_tokens = 0;
  std::uint64_t cache_creation_tokens = 0;     // all cache lifetimes
  std::uint64_t cache_creation_1h_tokens = 0;  // the one-hour part
  std::int64_t created_at = 0;
  std::optional<double> reported_cost;  // only the Grok CLI reports one
  bool cost_partial = false;
  std::optional<SharedText> project;
  std::optional<SharedText> session_id;

  bool operator==(const UsageRecord&) const = default;
};

// The input billed at the `input` rate: for "codex", "gemini" and "grok" the
// prompt minus cache reads and cache writes (stopping at 0).
std::uint64_t fresh_input_tokens(const UsageRecord& record);

// Parent link of a Codex rollout.
struct CodexParentNone {
  bool operator==(const CodexParentNone&) const = default;
};
struct CodexParentId {
  std::string id;  // lower-case UUID
  bool operator==(const CodexParentId&) const = default;
};
struct CodexParentDeferred {
  std::string reason;
  bool operator==(const CodexParentDeferred&) const = default;
};
using CodexParent = std::variant<CodexParentNone, CodexParentId, CodexParentDeferred>;

// One token report of a rollout.
struct CodexTokenEvent {
  std::string signature;
  std::optional<std::int64_t> ts_unix;
  // input (cached included), cached input, output, cache write
  std::array<std::uint32_t, 4> delta{};
  std::optional<std::uint32_t> event_index;  // 1-based among billable events
  SharedText model;

  bool operator==(const CodexTokenEvent&) const = default;
};

// What one rollout file says; turned into records only once every rollout was
// read, because a fork is billed against its parent's history.
struct ParsedCodexFile {
  std::optional<std::string> root_thread_id;
  bool root_meta_seen = false;
  std::optional<std::int64_t> root_ts;
  CodexParent parent = CodexParentNone{};
  std::vector<CodexTokenEvent> events;
  bool has_billable_tokens = false;
  bool has_token_without_timestamp = false;
  std::optional<std::int64_t> max_event_ts;
  std::optional<std::string> cwd;

  bool operator==(const ParsedCodexFile&) const = default;
};

// A transcript's parse result: final records, or a Codex intermediate.
using ParsedFile = std::variant<std::vector<UsageRecord>, ParsedCodexFile>;

// Parse results are immutable once made, so the cache and every scan share them.
using ParsedFilePtr = std::shared_ptr<const ParsedFile>;

// The cache entry of one transcript file.
struct CachedFile {
  std::int64_t modified_nanos = 0;
  std::uint64_t size = 0;
  ParsedFilePtr parsed;
};

}  // namespace lumenhold::usage_stats
