#include "profiles/input_rules.h"

#include "foundation/text.h"
#include "foundation/url.h"

namespace lumenhold::profiles {

namespace {

bool is_blank(Blank rule, std::string_view text) {
  return rule == Blank::kTrimmed ? foundation::trim(text).empty() : text.empty();
}

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// White space (ASCII or Unicode) or a control character (C0, DEL, C1).
bool has_blank_or_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0)
      return true;
    if (foundation::whitespace_len(text, i) != 0) return true;
  }
  return false;
}

bool is_http_url(std::string_view text) {
  const std::string lower = foundation::lower_case(text.substr(0, 8));
  if (!lower.starts_with("http://") && !lower.starts_with("https://")) return false;
  auto url = foundation::parse_whatwg_url(text);
  return url && (url->scheme == "http" || url->scheme == "https") && url->host &&
         !url->host->empty();
}

Status check_value(const CheckedValue& v) {
  const std::string label(v.label);
  const std::string text = foundation::trim(v.text);
  if (text.size() > kMaxProfileValueBytes)
    return Err(label + " 过长（超过 " + std::to_string(kMaxProfileValueBytes) +
               " 字节），请检查是否粘贴了多余内容");
  // Only slashes is a blank URL: the tool's default or the stored URL stays.
  if (without_trailing_slashes(text).empty() || v.kind == ValueKind::kModel) return Ok();
  if (has_blank_or_control(text)) return Err(label + " 不能包含空格、换行或控制字符");
  if (v.kind == ValueKind::kUrl && !is_http_url(text))
    return Err(label +
               " 必须是以 http:// 或 https:// 开头的完整地址，例如 https://api.example.com");
  return Ok();
}

}  // namespace

Status check_values(std::initializer_list<CheckedValue> values) {
  for (const CheckedValue& v : values)
    if (auto s = check_value(v); !s) return s;
  return Ok();
}

Status check_key_url_model(std::string_view api_key, std::string_view base_url,
                           std::string_view model) {
  return check_values({{ValueKind::kKey, "API Key", api_key},
                       {ValueKind::kUrl, "Base URL", base_url},
                       {ValueKind::kModel, "模型", model}});
}

Status check_role_models(std::string_view sonnet, std::string_view opus, std::string_view haiku) {
  return check_values({{ValueKind::kModel, "Sonnet 模型", sonnet},
                       {ValueKind::kModel, "Opus 模型", opus},
                       {ValueKind::kModel, "Haiku 模型", haiku}});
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
