/*
 * Gathers transcript paths by walking folders, and turns raw pieces of those transcripts (JSON
 * values, model names, time texts, file names) into plain values. Each walk appends to the
 * caller's list and leaves what is already there. Codex usage is read in two steps: one notes
 * which keys stand and what they count, the other picks among them, so a caller that fills
 * CodexUsageFields itself gets the same choices. Time texts go through the two small decimal
 * readers and then through the day count. Nothing is kept between calls.
 */
#include "usage_stats/walks.h"

#include <algorithm>
#include <set>
#include <utility>

#include "foundation/ascii.h"
#include "foundation/files.h"
#include "foundation/text.h"
#include "platform/file_handle.h"
#include "usage_stats/internal/dir_list.h"

namespace lumenhold::usage_stats {
namespace fs = std::filesystem;
using foundation::Json;

namespace {

constexpr int kGrokMaxDepth = 16;
constexpr int kCodexMaxDepth = 3;

using DirKey = std::pair<std::uint64_t, std::uint64_t>;

// Device and inode identify a folder however it was reached, and they are recorded before its
// entries are listed. As links are followed here, a link back to a parent would otherwise be
// walked again.
void collect_codex(const fs::path& root, int depth, PathList& out, std::set<DirKey>& visited) {
  platform::FileStatus st;
  if (!internal::stat_dir(root, st) || !visited.insert({st.device, st.inode}).second) return;
  internal::for_each_dir_entry(
      root,
      [&](const internal::DirEntry& e) {
        const fs::path p = root / e.name;
        // At the last level the folder test is skipped, so a folder there named "x.jsonl" is added
        // as a path. The test is for equality, so a walk has to start at level 3 or above for the
        // limit to hold.
        if (depth != kCodexMaxDepth && e.is_dir_following_links(p)) {
          collect_codex(p, depth + 1, out, visited);
          return;
        }
        if (file_extension(e.name) == "jsonl") out.push_back(p);
      },
      &st);
}

// The caller must make sure that both bytes exist. `out` is written only on success and lies
// between -9 and 99.
bool two_digit_piece(std::string_view t, std::size_t at, std::int64_t& out) {
  // A signed decimal of exactly these two bytes: "07", "+7", "-7".
  const char a = t[at];
  const char b = t[at + 1];
  if (!foundation::is_ascii_digit(b)) return false;
  if (foundation::is_ascii_digit(a)) {
    out = (a - '0') * 10 + (b - '0');
    return true;
  }
  if (a == '+' || a == '-') {
    out = a == '-' ? -(b - '0') : (b - '0');
    return true;
  }
  return false;
}

// A signed decimal integer as a whole text ("+5", "-12", "08").
std::optional<std::int64_t> signed_decimal(std::string_view t) {
  bool neg = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    neg = t[0] == '-';
    t.remove_prefix(1);
  }
  // At most 12 digits, counted after the sign, so neither the sum here nor the later
  // multiplication by 3600 can overflow 64 bits.
  if (t.empty() || t.size() > 12) return std::nullopt;
  std::int64_t v = 0;
  for (const char c : t) {
    if (!foundation::is_ascii_digit(c)) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return neg ? -v : v;
}

CodexUsageFields read_codex_usage_fields(const Json& value) {
  CodexUsageFields u;
  if (!value.is_object()) return u;
  u.object = true;
  for (std::size_t k = 0; k < kCodexUsageKeyCount; ++k) {
    const auto it = value.find(kCodexUsageKeys[k]);
    if (it == value.end()) continue;
    // Presence is noted apart from the count, because codex_token_usage lets a key with an
    // unusable value still win over its alternative.
    u.has[k] = true;
    u.count[k] = json_count(*it);
  }
  return u;
}

}  // namespace

std::optional<std::string_view> file_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  // ".." has its last dot at index 1, so the test above does not catch it. A name ending in a dot,
  // such as "a.", gives an empty extension, not an absent one.
  if (name == "..") return std::nullopt;
  return name.substr(dot + 1);
}

void collect_grok_update_logs(const fs::path& root, int depth, PathList& out) {
  if (depth > kGrokMaxDepth) return;
  internal::for_each_dir_entry(root, [&](const internal::DirEntry& e) {
    const fs::path p = root / e.name;
    // Tested before anything else, so a link named "updates.jsonl" is left out as well as a link
    // to a folder.
    if (e.is_symlink(p)) return;
    if (e.is_dir_no_follow(p)) {
      collect_grok_update_logs(p, depth + 1, out);
    } else if (e.name == "updates.jsonl") {
      out.push_back(p);
    }
  });
}

void list_jsonl_files(const fs::path& folder, PathList& out) {
  internal::for_each_dir_entry(folder, [&](const internal::DirEntry& e) {
    if (file_extension(e.name) == "jsonl") out.push_back(folder / e.name);
  });
}

void collect_codex_rollout_files(const fs::path& root, int depth, PathList& out) {
  std::set<DirKey> visited;
  collect_codex(root, depth, out, visited);
}

std::optional<std::uint64_t> json_count(const Json& v) {
  // Tested before the signed case so that counts above the signed 64-bit maximum are kept. A
  // number written with a fraction, such as 5.0, is no count.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
  }
  return std::nullopt;
}

std::uint64_t json_count_or_zero(const Json* v) { return v ? json_count(*v).value_or(0) : 0; }

// The result points into `obj` and lives no longer than that value. A null `obj` is accepted, so
// lookups can be chained.
const Json* json_member(const Json* obj, const char* key) {
  if (!obj || !obj->is_object()) return nullptr;
  const auto it = obj->find(key);
  return it == obj->end() ? nullptr : &*it;
}

GrokModelUsage read_grok_model_usage(const Json& value) {
  GrokModelUsage u;
  if (!value.is_object()) return u;
  // Stays absent when there is no usable cost, so an unknown cost differs from a cost of 0; the
  // token counts below make no such difference.
  if (const Json* t = json_member(&value, "costUsdTicks")) u.cost_ticks = json_count(*t);
  u.input = json_count_or_zero(json_member(&value, "inputTokens"));
  u.output = json_count_or_zero(json_member(&value, "outputTokens"));
  u.cached_read = json_count_or_zero(json_member(&value, "cachedReadTokens"));
  const Json* partial = json_member(&value, "costIsPartial");
  u.cost_is_partial = partial && partial->is_boolean() && partial->get<bool>();
  return u;
}

std::optional<CodexTokenUsage> codex_token_usage(const CodexUsageFields& u) {
  if (!u.object) return std::nullopt;
  // Any key is enough, even one that is not copied out: {"total_tokens": 9} gives a usage whose
  // four counts are all 0.
  if (std::none_of(u.has.begin(), u.has.end(), [](bool b) { return b; })) return std::nullopt;
  auto count = [&](CodexUsageKey k) { return u.count[k].value_or(0); };
  // With "cached_input_tokens" a text and "cache_read_input_tokens" 5, the result is 0, not 5.
  auto first_present = [&](CodexUsageKey a, CodexUsageKey b) {
    return u.has[a] ? count(a) : count(b);
  };
  CodexTokenUsage out;
  out.input = count(kCodexInputKey);
  out.cached = first_present(kCodexCachedInputKey, kCodexCacheReadKey);
  out.output = count(kCodexOutputKey);
  out.cache_write = first_present(kCodexCacheWriteKey, kCodexCacheCreationKey);
  return out;
}

std::optional<CodexTokenUsage> read_codex_token_usage(const Json& value) {
  return codex_token_usage(read_codex_usage_fields(value));
}

std::string clean_codex_model_name(std::string_view name) {
  if (const auto slash = name.rfind('/'); slash != std::string_view::npos)
    name.remove_prefix(slash + 1);
  using foundation::is_ascii_digits;
  // 11 bytes of suffix plus at least one that remains, so a name is never emptied:
  // "x/model-2025-08-07" becomes "model". The digits are not checked to be a real date.
  if (name.size() >= 12) {
    const std::string_view tail = name.substr(name.size() - 11);
    if (tail[0] == '-' && is_ascii_digits(tail.substr(1, 4)) && tail[5] == '-' &&
        is_ascii_digits(tail.substr(6, 2)) && tail[8] == '-' && is_ascii_digits(tail.substr(9, 2)))
      name.remove_suffix(11);
  }
  if (name.size() >= 10) {
    const auto dash = name.rfind('-');
    if (dash != std::string_view::npos && name.size() - dash - 1 == 8 &&
        is_ascii_digits(name.substr(dash + 1)))
      name = name.substr(0, dash);
  }
  return std::string(name);
}

// Counts years from March, so the leap day falls at the end of a year. For 1970-01-01: y = 1969,
// era = 4, yoe = 369, doy = 306, doe = 135080, and 4 * 146097 + 135080 - 719468 = 0.
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
  const std::int64_t y = month <= 2 ? year - 1 : year;
  // Integer division cuts toward zero; taking off 399 first rounds negative years down, which
  // keeps yoe within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = month > 2 ? month - 3 : month + 9;
  const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::optional<std::int64_t> parse_timestamp_seconds(std::string_view text) {
  // Owns the trimmed copy that `text` may point to, so it has to outlive every later use of the
  // view.
  std::string trimmed;
  if ((!text.empty() && static_cast<unsigned char>(text.front()) >= 0x80) ||
      (!text.empty() && static_cast<unsigned char>(text.back()) >= 0x80)) {
    trimmed = foundation::trim(text);
    text = trimmed;
  } else {
    while (!text.empty() && foundation::is_ascii_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && foundation::is_ascii_space(text.back())) text.remove_suffix(1);
  }
  const std::string_view t = text;
  // The length of "YYYY-MM-DDTHH:MM:SS". Every fixed index below, and each two_digit_piece call on
  // `t`, relies on this test.
  if (t.size() < 19) return std::nullopt;
  if (t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') ||
      t[13] != ':' || t[16] != ':')
    return std::nullopt;
  const auto digit = foundation::is_ascii_digit;
  std::int64_t year = 0;
  // A sign takes the place of the first digit: "-001" is the year -1.
  if (t[0] == '+' || t[0] == '-') {
    if (!digit(t[1]) || !digit(t[2]) || !digit(t[3])) return std::nullopt;
    year = (t[1] - '0') * 100 + (t[2] - '0') * 10 + (t[3] - '0');
    if (t[0] == '-') year = -year;
  } else {
    for (int k = 0; k < 4; ++k) {
      if (!digit(t[k])) return std::nullopt;
      year = year * 10 + (t[k] - '0');
    }
  }
  std::int64_t month, day, hour, minute, second;
  if (!two_digit_piece(t, 5, month) || !two_digit_piece(t, 8, day) ||
      !two_digit_piece(t, 11, hour) || !two_digit_piece(t, 14, minute) ||
      !two_digit_piece(t, 17, second))
    return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  std::size_t i = 19;
  // Fractions of a second are skipped, not rounded.
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && digit(t[i])) ++i;
  }
  std::int64_t offset = 0;
  // A text that ends here has no zone and is read as UTC.
  if (i < t.size()) {
    const char c = t[i];
    if (c == 'Z' || c == 'z') {
      // UTC; whatever follows is ignored
    } else if (c == '+' || c == '-') {
      const std::string_view rest = t.substr(i + 1);
      std::optional<std::int64_t> h, m;
      if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
        h = signed_decimal(rest.substr(0, colon));
        m = signed_decimal(rest.substr(colon + 1));
      } else if (rest.size() == 4) {
        std::int64_t hh, mm;
        if (two_digit_piece(rest, 0, hh) && two_digit_piece(rest, 2, mm)) {
          h = hh;
          m = mm;
        }
      }
      if (!h || !m) return std::nullopt;
      // Local time is ahead of UTC for a positive offset, so it is subtracted at the end:
      // 12:00:00+05:30 gives 43200 - 19800 = 23400, which is 06:30 UTC.
      offset = *h * 3600 + *m * 60;
      if (c == '-') offset = -offset;
    } else {
      return std::nullopt;
    }
  }
  return days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
}

bool is_uuid_text(std::string_view t) {
  if (t.size() != 36) return false;
  for (std::size_t k = 0; k < 36; ++k) {
    const char c = t[k];
    if (k == 8 || k == 13 || k == 18 || k == 23) {
      if (c != '-') return false;
    } else if (foundation::hex_digit_value(c) < 0) {
      return false;
    }
  }
  return true;
}

std::optional<std::string> uuid_from_file_stem(const fs::path& path) {
  // A copy, because filename() returns a temporary and the views below point into this text.
  const std::string name = path.filename().native();
  std::string_view stem = name;
  if (const auto dot = stem.rfind('.'); dot != std::string_view::npos && dot != 0 && stem != "..")
    stem = stem.substr(0, dot);
  if (stem.size() < 36 || !foundation::is_valid_utf8(stem)) return std::nullopt;
  const std::string_view tail = stem.substr(stem.size() - 36);
  // The last 36 bytes may begin inside a multi-byte character; such a tail cannot be a UUID.
  if ((static_cast<unsigned char>(tail[0]) & 0xc0) == 0x80) return std::nullopt;
  std::string lower = foundation::ascii_lower(tail);
  if (!is_uuid_text(lower)) return std::nullopt;
  return lower;
}

}  // namespace lumenhold::usage_stats
