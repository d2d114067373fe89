/*
 * Each check tests its text against one rule and returns Ok or a message joined from the label and
 * that rule. The control character scan is the base: the blank check adds white space to it, and
 * the URL check adds both to a full parse. Values are limited in bytes, names in code points.
 */
#include "foundation/input_checks.h"

#include "foundation/text.h"
#include "foundation/url.h"

namespace lumenhold::foundation {

namespace {

// "API Key 过长", "默认模型 过长": the field's label, a space, the rule.
std::string labelled(std::string_view label, std::string_view rest) {
  return std::string(label) + " " + std::string(rest);
}

// A control character (has_control_character) or white space (ASCII or
// Unicode).
bool has_blank_or_control(std::string_view text) {
  if (has_control_character(text)) return true;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (whitespace_len(text, i) != 0) return true;
  return false;
}

// An absolute http or https URL with a host.
bool is_http_url(std::string_view text) {
  const std::string lower = lower_case(text.substr(0, 8));
  // The slashes are asked for here because a WHATWG parser also takes "http:example.com".
  if (!lower.starts_with("http://") && !lower.starts_with("https://")) return false;
  auto url = parse_whatwg_url(text);
  return url && (url->scheme == "http" || url->scheme == "https") && url->host &&
         !url->host->empty();
}

}  // namespace

bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return true;
    // C1 controls are C2 80 to C2 9F in UTF-8; C2 A0, the no-break space, passes here and is left
    // to the white space test.
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0)
      return true;
  }
  return false;
}

Status check_value_length(std::string_view label, std::string_view text, std::size_t max) {
  if (text.size() <= max) return Ok();
  return Err(
      labelled(label, "过长（超过 " + std::to_string(max) + " 字节），请检查是否粘贴了多余内容"));
}

Status check_no_control(std::string_view label, std::string_view text) {
  if (!has_control_character(text)) return Ok();
  return Err(labelled(label, "不能包含换行或控制字符"));
}

Status check_no_blank(std::string_view label, std::string_view text) {
  if (!has_blank_or_control(text)) return Ok();
  return Err(labelled(label, "不能包含空格、换行或控制字符"));
}

std::string http_url_error(std::string_view label, std::string_view example) {
  return labelled(label,
                  "必须是以 http:// 或 https:// 开头的完整地址，例如 " + std::string(example));
}

Status check_http_url(std::string_view label, std::string_view text, std::string_view example) {
  // A WHATWG parser drops tabs and line breaks and trims the ends, so the raw text is scanned as
  // well.
  if (is_http_url(text) && !has_blank_or_control(text)) return Ok();
  return Err(http_url_error(label, example));
}

Status check_name_text(std::string_view label, std::string_view text, std::size_t max_chars) {
  // "é" is C3 A9: A9 & C0 gives 80 and is skipped, so the two bytes count as one.
  std::size_t chars = 0;
  // Continuation bytes do not start a character.
  for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
  // Names read as one word with the rule, as "配置名称不能超过 100 个字符" always has.
  if (chars > max_chars)
    return Err(std::string(label) + "不能超过 " + std::to_string(max_chars) + " 个字符");
  if (has_control_character(text)) return Err(std::string(label) + "不能包含换行或控制字符");
  return Ok();
}

Status check_one_of(std::string_view label, std::string_view text,
                    std::initializer_list<std::string_view> allowed) {
  std::string choices;
  for (std::string_view a : allowed) {
    // The match is exact, letter case included; the list built so far is then dropped.
    if (text == a) return Ok();
    choices += (choices.empty() ? "" : "、") + std::string(a);
  }
  return Err(labelled(label, "无效，可选值：" + choices));
}

Status check_path_text(std::string_view label, std::string_view text) {
  if (text.find('\0') == std::string_view::npos) return Ok();
  return Err(labelled(label, "不能包含 NUL 字符"));
}

}  // namespace lumenhold::foundation
