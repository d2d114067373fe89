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
      {"grok", Blank::kAsReceived, Blank::kAsReceived, BlankUrlOnUpdate::kKeepStored,
       kXaiPublicEndpoint},
      {"opencode", Blank::kTrimmed, Blank::kTrimmed, BlankUrlOnUpdate::kDefault, ""},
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

}  // namespace

const InputRules& input_rules(std::string_view tool) {
  for (const auto& row : table())
    if (row.tool == tool) return row;
  std::abort();
}

Status check_name_length(std::string_view name) {
  const std::string trimmed = foundation::trim(name);
  std::size_t chars = 0;
  // Continuation bytes do not start a character.
  for (unsigned char c : trimmed) chars += (c & 0xC0) != 0x80;
  if (chars > kMaxProfileNameChars)
    return Err("配置名称不能超过 " + std::to_string(kMaxProfileNameChars) + " 个字符");
  return Ok();
}

Status check_required(const InputRules& rules, std::string_view name, std::string_view api_key) {
  if (auto s = check_name_length(name); !s) return s;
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


}  // namespace lumenhold::profiles
