// How the add and update of a profile tool treat what the page sends, as one
// row of values per tool. The tools' rules look alike and differ in small
// ways (what a blank base URL means on update, the default endpoint); each
// rule below is one function, run with the tool's row, so a difference is a
// value in the row and never a second copy of the code. Each tool keeps its
// row beside its store (the one its add and update run) and names it in its
// ToolDescriptor. What counts as blank is one rule for every tool: empty
// after trimming white space.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "foundation/input_checks.h"
#include "platform/result.h"

namespace lumenhold::profiles {

enum class BlankUrlOnUpdate {
  kDefault,     // becomes the tool's default endpoint
  kKeepStored,  // the stored base URL stays
};

struct InputRules {
  const char* tool;
  BlankUrlOnUpdate blank_url_on_update;
  const char* default_base_url;  // "" for a tool without one: a blank URL stays blank
};

// One limit for every tool's keys, base URLs and models: far above any real
// value, far below what a shell takes in one variable of `env.sh`.
inline constexpr std::size_t kMaxProfileValueBytes = foundation::kMaxValueBytes;

enum class ValueKind {
  kKey,    // no white space or control character anywhere inside
  kUrl,    // that, and an absolute http or https URL with a host
  kModel,  // no control character (spaces are allowed)
};

struct CheckedValue {
  ValueKind kind;
  std::string_view label;  // the field as the dialogs name it ("API Key", "Base URL")
  std::string_view text;   // as received; it is checked trimmed
};

// What every tool's add and update refuse, before anything is saved. A value
// that is empty after trimming passes: each tool decides what blank means.
// Errors, first failing value: "{label} 过长（超过 8192 字节），请检查是否粘贴了多余内容",
// "{label} 不能包含空格、换行或控制字符" (a model: "{label} 不能包含换行或控制字符"),
// "{label} 必须是以 http:// 或 https:// 开头的完整地址，例如 https://api.example.com".
Status check_values(std::initializer_list<CheckedValue> values);
// The key, base URL and model every tool has, labelled "API Key", "Base URL", "模型".
Status check_key_url_model(std::string_view api_key, std::string_view base_url,
                           std::string_view model);
// The role models of Claude profiles, labelled "Sonnet 模型", "Opus 模型", "Haiku 模型".
Status check_role_models(std::string_view sonnet, std::string_view opus, std::string_view haiku);
// The same for an input with `api_key`, `base_url` and an optional `model`.
template <class Input>
Status check_input_values(const Input& in) {
  return check_key_url_model(in.api_key, in.base_url, in.model.value_or(""));
}

// The longest profile name any store keeps, in characters (code points).
inline constexpr std::size_t kMaxProfileNameChars = 100;
// Every store's add and update run it on the name (trimmed). Errors
// "配置名称不能超过 100 个字符", "配置名称不能包含换行或控制字符" (a name of "\u0000"
// is not blank).
Status check_profile_name(std::string_view name);

// What every update runs on the name given: check_profile_name, then
// "配置名称不能为空" when nothing is left after trimming (a blank name is
// refused, never taken as "keep the stored one").
Status check_updated_name(std::string_view name);

// check_profile_name, then "配置名称和 API Key 都必须填写" when the name or the
// key is empty after trimming.
Status check_required(std::string_view name, std::string_view api_key);
// The name or key an update stores: the trimmed text, the stored one when
// nothing is left.
std::string updated_text(std::string_view stored, std::string_view given);
// The base URL an add stores: trimmed, trailing "/" removed, the default
// when nothing is left.
std::string added_base_url(const InputRules& rules, std::string_view given);
// The base URL an update stores.
std::string updated_base_url(const InputRules& rules, std::string_view stored,
                             std::string_view given);

}  // namespace lumenhold::profiles
