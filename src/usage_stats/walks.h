// The folder walks that collect transcript files and the small readers the
// transcript readers share: token counts of a Grok or Codex usage object,
// Codex model names, time texts and the thread id in a rollout's file name.
//
// None of these fails: a folder that cannot be listed adds nothing, an entry
// that cannot be read is passed over, and a missing or mistyped value reads
// as 0, false or absent. Walks append in listing order (depth first) and never
// sort. Any thread may call them.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.h"

namespace lumenhold::usage_stats {

using PathList = std::vector<std::filesystem::path>;

// Every file named exactly "updates.jsonl" under root, down to 16 folder
// levels below it. Symbolic links are never followed.
void collect_grok_update_logs(const std::filesystem::path& root, int depth, PathList& out);

// The entries of one folder whose extension is exactly "jsonl" (no recursion,
// no test that the entry is a file).
void list_jsonl_files(const std::filesystem::path& folder, PathList& out);

// Codex rollouts: "*.jsonl" in root and in folders up to three levels below
// it; at the third level folders are tested like files. Links to folders are
// followed, but no folder is entered twice (a link cycle ends there).
void collect_codex_rollout_files(const std::filesystem::path& root, int depth, PathList& out);

// Extension after the last dot; none for a name whose only dot leads it.
std::optional<std::string_view> file_extension(std::string_view name);

struct GrokModelUsage {
  std::optional<std::uint64_t> cost_ticks;  // 1 tick = 1e-10 USD
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t cached_read = 0;
  bool cost_is_partial = false;
};
GrokModelUsage read_grok_model_usage(const foundation::Json& value);

// The token keys of a Codex usage object.
enum CodexUsageKey : std::size_t {
  kCodexInputKey,
  kCodexCachedInputKey,
  kCodexCacheReadKey,
  kCodexCacheWriteKey,
  kCodexCacheCreationKey,
  kCodexOutputKey,
  kCodexReasoningKey,
  kCodexTotalKey,
  kCodexUsageKeyCount
};
inline constexpr std::array<std::string_view, kCodexUsageKeyCount> kCodexUsageKeys = {
    "input_tokens",
    "cached_input_tokens",
    "cache_read_input_tokens",
    "cache_write_input_tokens",
    "cache_creation_input_tokens",
    "output_tokens",
    "reasoning_output_tokens",
    "total_tokens"};

// What a usage value holds of those keys: which stand, and their counts
// (absent where a value is not a count).
struct CodexUsageFields {
  bool object = false;
  std::array<bool, kCodexUsageKeyCount> has{};
  std::array<std::optional<std::uint64_t>, kCodexUsageKeyCount> count{};
};

struct CodexTokenUsage {
  std::uint64_t input = 0;
  std::uint64_t cached = 0;
  std::uint64_t output = 0;
  std::uint64_t cache_write = 0;
};
// Absent unless the value is an object with at least one token key. Of two
// keys for one count, the first that stands decides, even when its value is
// no count.
std::optional<CodexTokenUsage> codex_token_usage(const CodexUsageFields& fields);
std::optional<CodexTokenUsage> read_codex_token_usage(const foundation::Json& value);

// The member `key` of an object, or nullptr (also when `obj` is not an object).
const foundation::Json* json_member(const foundation::Json* obj, const char* key);

// A count: the value when it is a non-negative integer within 64 bits.
std::optional<std::uint64_t> json_count(const foundation::Json& value);
std::uint64_t json_count_or_zero(const foundation::Json* value);

// After the last "/", without a "-YYYY-MM-DD" or "-YYYYMMDD" suffix.
std::string clean_codex_model_name(std::string_view name);

// Days from 1970-01-01 (proleptic Gregorian; month 1..12).
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day);

// RFC 3339-like time text to Unix seconds; absent when it does not read.
std::optional<std::int64_t> parse_timestamp_seconds(std::string_view text);

// 36 characters, "-" at 8, 13, 18 and 23, hex digits (either case) elsewhere.
bool is_uuid_text(std::string_view text);

// The lower-cased UUID that ends a file's stem, or absent.
std::optional<std::string> uuid_from_file_stem(const std::filesystem::path& path);

}  // namespace lumenhold::usage_stats
