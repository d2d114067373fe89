/*
 * Checks the values entered for a profile and works out the text to store. The check functions
 * only accept or refuse and stop at the first failure; the updated and added functions return the
 * normalized text. Each side trims for itself, so callers can pass the raw input to both.
 */
#include "profiles/input_rules.h"

#include "foundation/input_checks.h"
#include "foundation/text.h"
#include "foundation/url.h"

namespace lumenhold::profiles {

namespace {

// "a//" becomes "a", and a text of slashes alone becomes empty.
std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// Length is measured after trimming, so surrounding white space does not count towards the limit.
Status check_value(const CheckedValue& v) {
  const std::string text = foundation::trim(v.text);
  if (auto s = foundation::check_value_length(v.label, text, kMaxProfileValueBytes); !s) return s;
  // Only slashes is a blank URL: the tool's default or the stored URL stays.
  if (without_trailing_slashes(text).empty()) return Ok();
  // Models leave here because the next check refuses the spaces they may contain.
  if (v.kind == ValueKind::kModel) return foundation::check_no_control(v.label, text);
  if (auto s = foundation::check_no_blank(v.label, text); !s) return s;
  if (v.kind == ValueKind::kUrl) return foundation::check_http_url(v.label, text);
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
  // List order decides which error is shown: with both a bad key and a bad URL, only the key is
  // reported.
  return check_values({{ValueKind::kKey, "API Key", api_key},
                       {ValueKind::kUrl, "Base URL", base_url},
                       {ValueKind::kModel, "模型", model}});
}

Status check_role_models(std::string_view sonnet, std::string_view opus, std::string_view haiku) {
  return check_values({{ValueKind::kModel, "Sonnet 模型", sonnet},
                       {ValueKind::kModel, "Opus 模型", opus},
                       {ValueKind::kModel, "Haiku 模型", haiku}});
}

Status check_profile_name(std::string_view name) {
  return foundation::check_name_text("配置名称", foundation::trim(name), kMaxProfileNameChars);
}

Status check_updated_name(std::string_view name) {
  if (auto s = check_profile_name(name); !s) return s;
  // Tested after the general name check, so an overlong name or one with control characters gets
  // its own message first.
  if (foundation::trim(name).empty()) return Err("配置名称不能为空");
  return Ok();
}

Status check_required(std::string_view name, std::string_view api_key) {
  if (auto s = check_profile_name(name); !s) return s;
  if (foundation::trim(name).empty() || foundation::trim(api_key).empty())
    return Err("配置名称和 API Key 都必须填写");
  return Ok();
}

std::string updated_text(std::string_view stored, std::string_view given) {
  const std::string trimmed = foundation::trim(given);
  // Given " new " over "old" this yields "new"; given only spaces it yields "old".
  return trimmed.empty() ? std::string(stored) : trimmed;
}

std::string added_base_url(const InputRules& rules, std::string_view given) {
  return foundation::trim_base_url_or_default(given, rules.default_base_url);
}

std::string updated_base_url(const InputRules& rules, std::string_view stored,
                             std::string_view given) {
  // The tool's row matters only for a blank URL. With kKeepStored, stored "a" and given " b/ ",
  // the result is "b"; given only spaces, it is "a".
  if (rules.blank_url_on_update == BlankUrlOnUpdate::kDefault)
    return foundation::trim_base_url_or_default(given, rules.default_base_url);
  const std::string trimmed = foundation::trim(given);
  if (trimmed.empty()) return std::string(stored);
  return without_trailing_slashes(trimmed);
}

}  // namespace lumenhold::profiles
