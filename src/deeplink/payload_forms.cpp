/*
 * Decodes and checks what a link carries, returning the first problem as an error text. A legacy
 * payload passes through Base64url, UTF-8, a depth scan and the JSON parser, in that order, and
 * then needs the validator of its kind; trim_mcp_config cuts an MCP config down to the known
 * members. For v1 links, parse_v1_data reads plain query keys and builds the data object itself.
 * Both forms share the query splitter and the endpoint check.
 */
#include "deeplink/payload_forms.h"

#include <cstdint>
#include <string>

#include "foundation/ascii.h"
#include "foundation/files.h"
#include "foundation/text.h"
#include "foundation/url.h"
#include "profiles/input_rules.h"

namespace lumenhold::deeplink {

namespace {

using Json = foundation::OrderedJson;
using foundation::OrderedJson;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" without two hex digits after it stays as it is, and decoded text is not decoded again:
// "%2541" gives "%41". Plus signs are judged on the raw text, so "%2B" gives "+" in both modes.
// UTF-8 is repaired at the end because one character may span several escapes.
std::string percent_decode_bytes(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_is_space && c == '+' ? ' ' : c);
  }
  return foundation::to_valid_utf8(out);
}

QueryMap query_map(std::string_view query, bool plus_is_space) {
  QueryMap map;
  std::size_t start = 0;
  // Items are split before decoding, so an escaped "%26" cannot start a new one. Empty items are
  // skipped, "a" gets an empty value and "a=b=c" the value "b=c". The last item puts start one
  // past query.size(), which ends the loop.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view item = query.substr(start, end - start);
    if (!item.empty()) {
      const std::size_t eq = item.find('=');
      const std::string_view key = item.substr(0, eq);
      const std::string_view value =
          eq == std::string_view::npos ? std::string_view{} : item.substr(eq + 1);
      map[percent_decode_bytes(key, plus_is_space)] = percent_decode_bytes(value, plus_is_space);
    }
    start = end + 1;
  }
  return map;
}

int base64url_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Where the first bracket past `limit` levels opens, or npos.
std::size_t first_offset_past_depth(std::string_view text, std::size_t limit) {
  // Brackets inside strings do not count, and a backslash skips the next character, so an escaped
  // quote does not end the string. With limit 1, "[[" returns 1. Stray closing brackets cannot
  // take depth below zero; bracket kinds are not matched, which is left to the parser.
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::string_view::npos;
}

bool has_text_member(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() &&
         !foundation::trim(it->get_ref<const std::string&>()).empty();
}

constexpr const char* kEndpointError = "endpoint 必须是合法的绝对 HTTP(S) URL";

// RFC 4648 URL-safe alphabet, no padding, strict trailing bits. Errors:
// "Invalid symbol {byte}, offset {n}.", "Invalid input length: {n}",
// "Invalid last symbol {byte}, offset {n}.".
Result<std::string> base64url_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3 / 4);
  // Used bits shift out at the top; only the low bit_count bits still matter. "TWE" gives 19, 22,
  // 4: after two symbols 1238 >> 4 is 77 ("M"), after the third the low ten bits, 388, >> 2 are 97
  // ("a"), with two zero bits left.
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const int v = base64url_value(c);
    if (v < 0)
      return Err("Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(i) + ".");
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out.push_back(static_cast<char>((bits >> bit_count) & 0xFF));
    }
  }
  // A single symbol left over holds six bits, too few for a byte.
  if (text.size() % 4 == 1) return Err("Invalid input length: " + std::to_string(text.size()));
  // Left-over bits must be zero, so a byte sequence has one accepted ending: "TWF" leaves 01 and
  // fails with symbol 70 at offset 2. A bit_count above zero implies that text is not empty, so
  // last cannot wrap.
  if (bit_count > 0 && (bits & ((1u << bit_count) - 1)) != 0) {
    const std::size_t last = text.size() - 1;
    return Err("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[last])) +
               ", offset " + std::to_string(last) + ".");
  }
  return out;
}

// Trimmed value; "缺少必填参数 {key}" when absent or blank.
Result<std::string> required_query_param(const QueryMap& map, const std::string& key) {
  const auto it = map.find(key);
  std::string value = it == map.end() ? std::string{} : foundation::trim(it->second);
  if (value.empty()) return Err("缺少必填参数 " + key);
  return value;
}

}  // namespace

std::string percent_decode_lossy(std::string_view text) {
  return percent_decode_bytes(text, false);
}

// A "+" is kept, so the Base64url decoder reports it as symbol 43; turned into a blank at the end
// of a payload, it would be trimmed away unnoticed.
QueryMap legacy_query_map(std::string_view query) { return query_map(query, false); }

QueryMap v1_query_map(std::string_view query) { return query_map(query, true); }

Result<Json> decode_base64url_payload(std::string_view value) {
  // Padding is stripped at the end only; a "=" further in is an invalid symbol.
  std::string text = foundation::trim(value);
  while (!text.empty() && text.back() == '=') text.pop_back();
  auto bytes = base64url_decode(text);
  if (!bytes) return Err("payload 不是合法的 base64url：" + bytes.error());
  if (!foundation::is_valid_utf8(*bytes)) return Err("payload 不是合法的 UTF-8 文本");
  // Bounds the nesting before the parser sees the text: 65 opening brackets in a row are refused
  // at offset 64.
  const std::size_t deep = first_offset_past_depth(*bytes, kMaxPayloadDepth);
  if (deep != std::string_view::npos) {
    return Err("payload JSON 解析失败：nesting deeper than " + std::to_string(kMaxPayloadDepth) +
               " levels at offset " + std::to_string(deep));
  }
  auto parsed = foundation::parse_ordered_json(*bytes);
  if (!parsed) return Err("payload JSON 解析失败：" + parsed.error());
  return std::move(*parsed);
}

// baseUrl is optional: absent or blank passes, but null is refused as no string. Nothing is
// rewritten, so the payload keeps name and baseUrl as sent, blanks included.
Status validate_legacy_profile_payload(const Json& value) {
  if (!value.is_object()) return Err("payload 必须是 JSON 对象");
  if (!has_text_member(value, "name")) return Err("payload 缺少 name 字段");
  if (!has_text_member(value, "apiKey")) return Err("payload 缺少 apiKey 字段");
  if (auto s = profiles::check_profile_name(value.at("name").get_ref<const std::string&>()); !s)
    return s;
  const auto it = value.find("baseUrl");
  if (it == value.end()) return Ok();
  if (!it->is_string()) return Err("baseUrl 必须是字符串");
  const std::string base = foundation::trim(it->get_ref<const std::string&>());
  if (base.empty()) return Ok();
  if (!base.starts_with("http://") && !base.starts_with("https://")) {
    return Err("baseUrl 必须以 http:// 或 https:// 开头");
  }
  // "http://" alone would be stored as a URL without a host.
  if (!validate_endpoint_url(base)) return Err("baseUrl 必须以 http:// 或 https:// 开头");
  return Ok();
}

Status validate_mcp_payload(const Json& value) {
  if (!value.is_object()) return Err("payload 必须是 JSON 对象");
  if (!has_text_member(value, "name")) return Err("payload 缺少 name 字段");
  const auto config = value.find("config");
  if (config == value.end() || !config->is_object()) return Err("payload 缺少 config 对象");
  const auto apps = value.find("apps");
  if (apps != value.end() && !apps->is_object()) return Err("apps 必须是对象");
  return Ok();
}

// Works from a fixed list, so a member not named there is dropped. Kept values are copied whole,
// without a type check, and come out in list order, not the link's.
Json trim_mcp_config(const Json& config) {
  Json kept = Json::object();
  if (!config.is_object()) return kept;
  for (const char* key : {"command", "args", "env", "url", "type"}) {
    const auto it = config.find(key);
    if (it != config.end()) kept[key] = *it;
  }
  return kept;
}

Result<std::string> validate_endpoint_url(std::string_view raw) {
  const std::string text = foundation::trim(raw);
  // The separator is looked for in the text because WHATWG parsing accepts "http:host" too.
  const std::size_t sep = text.find("://");
  if (sep == std::string::npos) return Err(kEndpointError);
  const std::string scheme = foundation::ascii_lower(std::string_view(text).substr(0, sep));
  if (scheme != "http" && scheme != "https") return Err(kEndpointError);
  auto url = foundation::parse_whatwg_url(text);
  if (!url || !url->host || url->host->empty()) return Err(kEndpointError);
  return url->href();
}

// Keys are checked in a fixed order, so with several problems the first one met is reported.
// app_out is written only after the checks have passed.
Result<OrderedJson> parse_v1_data(std::string_view query, std::string& app_out,
                                  std::span<const profiles::ToolDescriptor> tools) {
  const QueryMap map = v1_query_map(query);
  auto resource = required_query_param(map, "resource");
  if (!resource) return std::move(resource).take_error();
  if (*resource != "provider") return Err("resource 必须是 provider");
  auto app = required_query_param(map, "app");
  if (!app) return std::move(app).take_error();
  const std::string lower = foundation::ascii_lower(*app);
  if (const auto* tool = profiles::find_tool(tools, lower); !tool || !tool->links.v1) {
    return Err("不支持的目标应用：" + lower);
  }
  auto name = required_query_param(map, "name");
  if (!name) return std::move(name).take_error();
  if (auto s = profiles::check_profile_name(*name); !s) return std::move(s).take_error();
  auto endpoint = required_query_param(map, "endpoint");
  if (!endpoint) return std::move(endpoint).take_error();
  auto base_url = validate_endpoint_url(*endpoint);
  if (!base_url) return std::move(base_url).take_error();
  auto api_key = required_query_param(map, "apiKey");
  if (!api_key) return std::move(api_key).take_error();
  auto model = required_query_param(map, "model");
  if (!model) return std::move(model).take_error();
  auto homepage = required_query_param(map, "homepage");
  if (!homepage) return std::move(homepage).take_error();
  // Only checked here: homepage is stored as the trimmed text, whereas baseUrl is stored in its
  // normalised form.
  if (auto checked = validate_endpoint_url(*homepage); !checked) {
    return std::move(checked).take_error();
  }
  auto enabled = required_query_param(map, "enabled");
  if (!enabled) return std::move(enabled).take_error();
  // An exact match: "TRUE" and "1" are refused.
  if (*enabled != "true") return Err("enabled 必须为 true");

  OrderedJson data = OrderedJson::object();
  data["name"] = *name;
  data["apiKey"] = *api_key;
  data["baseUrl"] = *base_url;
  data["model"] = *model;
  // These three keys are set even when the link lacks them, with null for absent or blank.
  for (const char* key : {"haikuModel", "sonnetModel", "opusModel"}) {
    const auto it = map.find(key);
    const std::string value = it == map.end() ? std::string{} : foundation::trim(it->second);
    data[key] = value.empty() ? OrderedJson(nullptr) : OrderedJson(value);
  }
  data["homepage"] = *homepage;
  data["enabled"] = true;
  app_out = lower;
  return data;
}

}  // namespace lumenhold::deeplink
