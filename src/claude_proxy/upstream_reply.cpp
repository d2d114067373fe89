/*
 * Counts the bytes that replies hold against a per-reply and a shared limit, and masks keys in
 * upstream texts. HeldBytes::hold keeps one reply's count and moves only the difference in or out
 * of the shared ReplyBudget. For texts, reply_excerpt cuts the body and passes it to
 * without_upstream_secrets, which hides the known key first, then the values after "bearer" and
 * "x-api-key", both through hide_value.
 */
#include "claude_proxy/upstream_reply.h"

#include "foundation/ascii.h"
#include "foundation/files.h"
#include "foundation/text.h"

namespace lumenhold::claude_proxy {

namespace {

constexpr std::string_view kHidden = "****";
// A shorter start of a key at the end of a cut text tells nothing ("sk-").
constexpr std::size_t kKeyStartHidden = 4;

// Quotes, commas and closing brackets end a value, so the JSON or header text around a masked key
// stays readable. Bytes from 0x80 up count as part of the value.
bool value_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u == 0x7F) return false;
  switch (c) {
    case '"':
    case '\'':
    case ',':
    case ';':
    case '&':
    case ')':
    case ']':
    case '}':
    case '<':
    case '>':
    case '\\':
      return false;
    default:
      return true;
  }
}

bool word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// Only the text is lowered, so the needle must already be lower case.
std::size_t find_ci(std::string_view hay, std::string_view lower_needle, std::size_t from) {
  for (std::size_t i = from; i + lower_needle.size() <= hay.size(); ++i) {
    std::size_t k = 0;
    while (k < lower_needle.size() && foundation::ascii_lower(hay[i + k]) == lower_needle[k]) ++k;
    if (k == lower_needle.size()) return i;
  }
  return std::string_view::npos;
}

std::size_t skip_blanks(std::string_view s, std::size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return i;
}

// Hides the value that starts at `at`; where it ends, the search goes on.
std::size_t hide_value(std::string& text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && value_byte(text[end])) ++end;
  // An empty value or one already masked is left as it is. The returned index is never before
  // `at`, which keeps the callers' loops moving forward.
  if (end == at || text.compare(at, end - at, kHidden) == 0) return end;
  text.replace(at, end - at, kHidden);
  return at + kHidden.size();
}

// "Bearer <value>", any letter case, as a word of its own.
void hide_bearer_values(std::string& text) {
  std::size_t pos = 0;
  while ((pos = find_ci(text, "bearer", pos)) != std::string::npos) {
    const std::size_t after = pos + 6;
    // "forbearer x" is skipped because a word byte precedes the match, "bearers" because no blank
    // follows it.
    const bool word = (pos == 0 || !word_byte(text[pos - 1])) && after < text.size() &&
                      (text[after] == ' ' || text[after] == '\t');
    pos = word ? hide_value(text, skip_blanks(text, after)) : after;
  }
}

// "x-api-key: v", "x-api-key=v", "\"x-api-key\": \"v\"".
void hide_api_key_values(std::string& text) {
  std::size_t pos = 0;
  while ((pos = find_ci(text, "x-api-key", pos)) != std::string::npos) {
    std::size_t i = pos + 9;
    // Steps over the quote that closes a JSON name, so "x-api-key": "v" is read like x-api-key=v.
    if (i < text.size() && (text[i] == '"' || text[i] == '\'')) ++i;
    i = skip_blanks(text, i);
    if (i < text.size() && (text[i] == ':' || text[i] == '=')) {
      i = skip_blanks(text, i + 1);
      if (i < text.size() && (text[i] == '"' || text[i] == '\'')) ++i;
      pos = hide_value(text, i);
    } else {
      pos = i;
    }
  }
}

}  // namespace

bool ReplyBudget::take(std::size_t n) {
  std::size_t held = held_.load(std::memory_order_relaxed);
  do {
    // Testing `n` first keeps `total_ - n` from wrapping, and no sum can overflow. With a total of
    // 128 MiB and 120 held, 10 more fail since 120 > 118.
    if (n > total_ || held > total_ - n) return false;
  } while (!held_.compare_exchange_weak(held, held + n, std::memory_order_relaxed));
  return true;
}

HeldBytes::Fit HeldBytes::hold(std::size_t n) {
  if (n > budget_.per_reply()) return Fit::kTooLarge;
  if (n > held_) {
    // A refusal returns before `held_` changes, so the destructor gives back exactly what was
    // taken.
    if (!budget_.take(n - held_)) return Fit::kNoRoom;
  } else if (n < held_) {
    budget_.give(held_ - n);
  }
  held_ = n;
  return Fit::kOk;
}

std::string mib_text(std::size_t bytes) {
  constexpr std::size_t kMiB = 1024 * 1024;
  if (bytes % kMiB != 0) return std::to_string(bytes) + " 字节";
  return std::to_string(bytes / kMiB) + " MiB";
}

std::string without_upstream_secrets(std::string_view text, std::string_view api_key) {
  std::string out(text);
  if (!api_key.empty()) {
    for (std::size_t at = 0; (at = out.find(api_key, at)) != std::string::npos;) {
      out.replace(at, api_key.size(), kHidden);
      // Going on after the mask ends the loop even for a key made of asterisks.
      at += kHidden.size();
    }
    // Tries the longest start first, so the whole cut piece goes: with key "sk-abcdef", a text
    // ending in "sk-ab" ends in "****".
    for (std::size_t n = std::min(api_key.size() - 1, out.size()); n >= kKeyStartHidden; --n) {
      if (out.ends_with(api_key.substr(0, n))) {
        out.replace(out.size() - n, n, kHidden);
        break;
      }
    }
  }
  hide_bearer_values(out);
  hide_api_key_values(out);
  return out;
}

std::string reply_excerpt(std::string_view body, std::string_view api_key, std::size_t chars) {
  // Enough bytes for `chars` characters, and for a key that starts among them.
  const std::size_t bytes = 4 * chars + api_key.size();
  // Masking comes before the cut to `chars`, while a key near the end is still whole enough to be
  // found.
  const std::string masked = without_upstream_secrets(body.substr(0, bytes), api_key);
  return foundation::truncate_chars(foundation::to_valid_utf8(masked), chars);
}

}  // namespace lumenhold::claude_proxy
