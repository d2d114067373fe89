#include "profiles/input_rules.h"

#include <cstdlib>
#include <vector>

#include "foundation/text.h"
#include "foundation/url.h"

namespace lumenhold::profiles {

namespace {

const std::vector<InputRules>& table() {
  static const std::vector<InputRules> rows = {
      {"gemini", Blank::kTrimmed, Blank::kTrimmed, BlankUrlOnUpdate::kDefault,
       kGeminiPublicEndpoint},
  };
  return rows;
}

bool is_blank(Blank rule, std::string_view text) {
  return rule == Blank::kTrimmed ? foundation::trim(text).empty() : text.empty();
}

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// Byte offsets where each UTF-8 character starts.
std::vector<std::size_t> char_starts(std::string_view s) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) out.push_back(i);
  return out;
}

}  // namespace

const InputRules& input_rules(std::string_view tool) {
  for (const auto& row : table())
    if (row.tool == tool) return row;
  std::abort();
}

Status check_required(const InputRules& rules, std::string_view name, std::string_view api_key) {
  if (is_blank(rules.required, name) || is_blank(rules.required, api_key))
    return Err("配置名称和 API Key 都必须填写");
  return Ok();
}

std::string updated_text(const InputRules& rules, std::string_view stored, std::string_view given) {
  if (is_blank(rules.keep_stored, given)) return std::string(stored);
  return foundation::trim(given);
}

std::string added_base_url(const InputRules& rules, std::string_view given) {
  return foundation::trim_base_url_or_default(given, rules.default_base_url);
}

std::string updated_base_url(const InputRules& rules, std::string_view stored,
                             std::string_view given) {
  if (rules.blank_url_on_update == BlankUrlOnUpdate::kDefault)
    return foundation::trim_base_url_or_default(given, rules.default_base_url);
  const std::string trimmed = foundation::trim(given);
  if (trimmed.empty()) return std::string(stored);
  return without_trailing_slashes(trimmed);
}

std::string mask_status_key(std::string_view key) {
  const std::string trimmed = foundation::trim(key);
  const auto starts = char_starts(trimmed);
  const std::size_t n = starts.size();
  if (n <= 11) return std::string(n, '*');
  return trimmed.substr(0, starts[6]) + "****" + trimmed.substr(starts[n - 4]);
}

}  // namespace lumenhold::profiles
