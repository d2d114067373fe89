// The rules for a value that comes from outside (the page, a link, an
// imported file, a backup), one per kind of field, so every tool and feature
// refuses the same things in the same words. Each check names the field by
// the label the caller gives ("API Key", "服务器名称"). No error repeats any
// byte of the value: it may be a key. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace lumenhold::foundation {

// One limit for the values that end up in a tool's file or the environment:
// far above any real value, far below what a shell takes in one variable.
inline constexpr std::size_t kMaxValueBytes = 8192;

// A C0 control, DEL or a C1 control (as UTF-8) anywhere in the text.
bool has_control_character(std::string_view text);

// "{label} 过长（超过 {max} 字节），请检查是否粘贴了多余内容".
Status check_value_length(std::string_view label, std::string_view text,
                          std::size_t max = kMaxValueBytes);
// "{label} 不能包含换行或控制字符".
Status check_no_control(std::string_view label, std::string_view text);
// "{label} 不能包含空格、换行或控制字符".
Status check_no_blank(std::string_view label, std::string_view text);
// "{label} 必须是以 http:// 或 https:// 开头的完整地址，例如 {example}".
Status check_http_url(std::string_view label, std::string_view text,
                      std::string_view example = "https://api.example.com");
// That refusal's text, for a caller with rules of its own on the address.
std::string http_url_error(std::string_view label, std::string_view example);
// A name shown in a list: at most `max_chars` characters (code points) and no
// control character. "{label}不能超过 {max} 个字符", "{label}不能包含换行或控制字符".
Status check_name_text(std::string_view label, std::string_view text, std::size_t max_chars);
// One of the values a field knows: "{label} 无效，可选值：a、b".
Status check_one_of(std::string_view label, std::string_view text,
                    std::initializer_list<std::string_view> allowed);
// A path the program opens or writes: the system would end it at a NUL and
// use another file than the one named. "{label} 不能包含 NUL 字符".
Status check_path_text(std::string_view label, std::string_view text);

}  // namespace lumenhold::foundation
