/*
 * Turns page input into a normalized record and decides whether a record may be used. Building
 * only cleans the text and never rejects; validation then returns the first broken rule. For
 * direct mode, validation runs the same model selection that later supplies the list written to
 * Claude Desktop, so a list that cannot be built is refused beforehand. The helpers above them
 * handle letter case: full Unicode for the API format, ASCII for model ids.
 */
#include "claude_desktop/validation.h"

#include <locale.h>
#include <clocale>
#include <cwctype>

#include "foundation/api_keys.h"
#include "foundation/clock.h"
#include "foundation/ids.h"
#include "foundation/text.h"
#include "foundation/url.h"
#include "profiles/input_rules.h"

namespace lumenhold::claude_desktop {

namespace {

std::string strip_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Encodes one code point in one to four bytes. For U+00E9 the second branch gives 0xC0 | 3 = C3
// and 0x80 | 0x29 = A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Unicode lower case, whatever the process locale. Texts from the page are
// valid UTF-8 (the JSON reader checks); a stray byte is kept as it is.
std::string lower_unicode(std::string_view text) {
  // Created once, on first use, and kept for the life of the process. If the system lacks this
  // locale the handle is null, and characters beyond ASCII then keep their case.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The leading bits give the sequence length; 0 marks a byte that cannot start a sequence. For
    // C3 89, C3 >> 5 is 6, so n is 2 and the code point becomes (3 << 6) | 9 = U+00C9, which
    // lowers to U+00E9.
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > text.size()) {
      out += text[i++];
      continue;
    }
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k)
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += n;
    // U+0130 lowers to two code points, "i" and the combining dot U+0307. towlower_l returns a
    // single character, so this case is written out by hand.
    if (c == 0x130) {  // the one full mapping that is longer than its source
      out += "i\xCC\x87";
      continue;
    }
    char32_t lowered = c;
    if (c >= 'A' && c <= 'Z')
      lowered = c + 32;
    else if (c >= 0x80 && utf8 != static_cast<locale_t>(nullptr))
      lowered = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8));
    append_utf8(out, lowered);
  }
  return out;
}

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// Case is ignored for the comparison only. Something must follow the family prefix:
// "Claude-Opus-4" passes, while "claude-opus-" alone does not.
bool is_claude_model_id(std::string_view trimmed) {
  const std::string low = lower_ascii(std::string(trimmed));
  for (std::string_view family : {"claude-sonnet-", "claude-opus-", "claude-haiku-"})
    if (low.size() > family.size() && low.compare(0, family.size(), family) == 0) return true;
  return false;
}

}  // namespace

ClaudeDesktopProfile build_claude_desktop_profile(const ClaudeDesktopProfileInput& in) {
  ClaudeDesktopProfile p;
  p.id = foundation::new_uuid_v4();
  p.name = foundation::trim(in.name);
  p.api_key = foundation::trim(in.api_key);
  p.base_url = strip_trailing_slashes(foundation::trim(in.base_url));
  p.connection_mode = in.connection_mode;
  // Validation compares the format exactly with lower-case names, so "OpenAI_Chat" is accepted
  // only because it is lowered here.
  p.api_format = lower_unicode(foundation::trim(in.api_format));
  p.model_id = foundation::trim(in.model_id);
  p.sonnet_model = foundation::trim(in.sonnet_model);
  p.opus_model = foundation::trim(in.opus_model);
  p.haiku_model = foundation::trim(in.haiku_model);
  p.available_models = in.available_models;
  p.proxy_failover = in.proxy_failover;
  p.is_active = false;
  p.created_at = foundation::now_millis_string();
  return p;
}

// With no sonnet model, model_id and opus both "claude-opus-4-1" and haiku "claude-haiku-4-5",
// sonnet falls back to model_id, opus repeats it and is skipped, and the result holds two ids in
// role order. When all four fields are blank the result is an empty list, not an error.
Result<std::vector<std::string>> direct_inference_models(const ClaudeDesktopProfile& p) {
  std::vector<std::string> ids;
  for (const std::string* role : {&p.sonnet_model, &p.opus_model, &p.haiku_model}) {
    std::string value;
    // The role's own model comes first, then model_id, then the other roles in fixed order. A
    // model_id is therefore neither used nor checked when all three roles are set.
    for (const std::string* field :
         {role, &p.model_id, &p.sonnet_model, &p.opus_model, &p.haiku_model}) {
      value = foundation::trim(*field);
      if (!value.empty()) break;
    }
    if (value.empty()) continue;
    if (!is_claude_model_id(value))
      return Err("直连模式的模型「" + value +
                 "」不是 Claude Desktop 可识别的 Claude 模型；请改用 Gateway 模式");
    if (std::find(ids.begin(), ids.end(), value) == ids.end()) ids.push_back(value);
  }
  return ids;
}

Status validate_claude_desktop_profile(const ClaudeDesktopProfile& p) {
  // Official mode uses no key, URL or model of the record, so none of the rules below concern it.
  if (p.connection_mode == ConnectionMode::kOfficial) return Ok();
  if (foundation::trim(p.name).empty()) return Err("配置名称不能为空");
  if (auto s = profiles::check_profile_name(p.name); !s) return s;
  if (foundation::trim(p.api_key).empty()) return Err("API Key 不能为空");
  const std::string base_url = foundation::trim(p.base_url);
  if (base_url.empty()) return Err("Base URL 不能为空");
  auto url = foundation::parse_whatwg_url(base_url);
  if (!url) return Err("Base URL 无效: " + url.error());
  if ((url->scheme != "http" && url->scheme != "https") || !url->host || url->host->empty())
    return Err("Base URL 必须是有效的 HTTP 或 HTTPS URL");
  const bool direct = p.connection_mode == ConnectionMode::kDirect;
  if (p.api_format == "openai_chat") {
    if (direct) return Err("直连模式仅支持 Anthropic Messages 格式");
  } else if (p.api_format != "anthropic") {
    return Err("API 格式仅支持 anthropic 或 openai_chat");
  }
  if (foundation::trim(p.model_id).empty() && foundation::trim(p.sonnet_model).empty() &&
      foundation::trim(p.opus_model).empty() && foundation::trim(p.haiku_model).empty())
    return Err("至少填写一个可用模型");
  // Must follow the check for at least one model, since an empty selection would pass here. The
  // list itself is discarded; only its error counts.
  if (direct) {
    auto models = direct_inference_models(p);
    if (!models) return std::move(models).take_error();
  }
  if (auto m = foundation::undecryptable_key_message(p.api_key, "配置「" + p.name + "」"))
    return Err(*m);
  return Ok();
}

}  // namespace lumenhold::claude_desktop
