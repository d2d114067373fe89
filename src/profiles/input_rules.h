// How the add and update of a profile tool treat what the page sends, as one
// row of values per tool. The tools' rules look alike and differ in small
// ways (what counts as empty, what a blank base URL means on update); each
// rule below is one function, run with the tool's row, so a difference is a
// value in the row and never a second copy of the code. Each tool keeps its
// row beside its store (the one its add and update run) and names it in its
// ToolDescriptor.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace lumenhold::profiles {

enum class Blank {
  kTrimmed,     // empty after trimming white space
  kAsReceived,  // empty as sent (a text of only blanks is not empty)
};

enum class BlankUrlOnUpdate {
  kDefault,     // becomes the tool's default endpoint
  kKeepStored,  // the stored base URL stays
};

struct InputRules {
  const char* tool;
  // Add refuses a name or key that is empty in this sense.
  Blank required;
  // Update keeps the stored name or key when the given one is empty in this
  // sense; otherwise the trimmed text replaces it.
  Blank keep_stored;
  BlankUrlOnUpdate blank_url_on_update;
  const char* default_base_url;  // "" for a tool without one: a blank URL stays blank
};

// One limit for every tool's keys, base URLs and models: far above any real
// value, far below what a shell takes in one variable of `env.sh`.
inline constexpr std::size_t kMaxProfileValueBytes = 8192;

enum class ValueKind {
  kKey,    // no white space or control character anywhere inside
  kUrl,    // that, and an absolute http or https URL with a host
  kModel,  // only the length limit
};

struct CheckedValue {
  ValueKind kind;
  std::string_view label;  // the field as the dialogs name it ("API Key", "Base URL")
  std::string_view text;   // as received; it is checked trimmed
};

// What every tool's add and update refuse, before anything is saved. A value
// that is empty after trimming passes: each tool decides what blank means.
// Errors, first failing value: "{label} 过长（超过 8192 字节），请检查是否粘贴了多余内容",
// "{label} 不能包含空格、换行或控制字符",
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
// Error "配置名称不能超过 100 个字符" for a longer name (after trimming); every
// store's add and update run it.
Status check_name_length(std::string_view name);

// Error "配置名称和 API Key 都必须填写" when the name or the key is empty.
Status check_required(const InputRules& rules, std::string_view name, std::string_view api_key);
// The name or key an update stores.
std::string updated_text(const InputRules& rules, std::string_view stored, std::string_view given);
// The base URL an add stores: trimmed, trailing "/" removed, the default
// when nothing is left.
std::string added_base_url(const InputRules& rules, std::string_view given);
// The base URL an update stores.
std::string updated_base_url(const InputRules& rules, std::string_view stored,
                             std::string_view given);

}  // namespace lumenhold::profiles
