/*
 * Turns a link into an import preview, or into a fixed text for the log. Both paths go through
 * read_link, which bounds the size, parses the URL and refuses foreign schemes and userinfo. When
 * parsing, host v1 selects the query-key form and other version-like hosts are refused; the rest
 * is read as a legacy link, whose route decides the kind of its Base64url payload. The parser
 * leaves the conflict member empty.
 */
#include "deeplink/link.h"

#include <charconv>

#include "deeplink/payload_forms.h"
#include "foundation/ascii.h"
#include "foundation/text.h"
#include "foundation/url.h"

namespace lumenhold::deeplink {

namespace {

using foundation::OrderedJson;

// The link's URL, or nothing when it is not a lumenhold URL without userinfo;
// `error` says which.
std::optional<foundation::WhatwgUrl> read_link(std::string_view link, std::string* error) {
  const std::string text = foundation::trim(link);
  auto fail = [&](const char* message) {
    if (error) *error = message;
    return std::nullopt;
  };
  // Measured after trimming, so blanks around the link do not count against the limit, and before
  // parsing, so an oversized link costs no parse.
  if (text.size() > kMaxLinkBytes) return fail("不是合法的 lumenhold:// 协议链接");
  auto url = foundation::parse_whatwg_url(text);
  if (!url) return fail("不是合法的 lumenhold:// 协议链接");
  if (url->scheme != "lumenhold") return fail("不是 lumenhold:// 协议链接");
  if (!url->username.empty() || !url->password.empty()) return fail("深链不能包含 userinfo");
  return std::move(*url);
}

std::string without_trailing_slashes(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

// Turns "/import/mcp//" into "import/mcp"; a route of slashes alone becomes empty.
std::string strip_slashes(std::string route) {
  route = without_trailing_slashes(std::move(route));
  std::size_t start = 0;
  while (start < route.size() && route[start] == '/') ++start;
  return route.substr(start);
}

// "v" and a decimal number that fits 32 bits ("+" and leading zeros allowed).
bool is_version_host(std::string_view host) {
  if (host.size() < 2 || host[0] != 'v') return false;
  std::string_view digits = host.substr(1);
  // from_chars takes no "+", so it is dropped by hand. "v+" then has no digits and fails, "v01"
  // passes, and "v4294967296" overflows 32 bits, so parse_deep_link goes on to read it as a legacy
  // host.
  if (digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return false;
  for (char c : digits) {
    if (!foundation::is_ascii_digit(c)) return false;
  }
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return ec == std::errc{} && end == digits.data() + digits.size();
}

}  // namespace

OrderedJson preview_to_json(const DeepLinkImportPayload& payload) {
  OrderedJson out = OrderedJson::object();
  out["kind"] = payload.kind;
  out["app"] = payload.app;
  out["data"] = payload.data;
  out["source"] = payload.source;
  if (payload.conflict) {
    OrderedJson conflict = OrderedJson::object();
    conflict["existingName"] = payload.conflict->existing_name;
    conflict["suggestedName"] = payload.conflict->suggested_name;
    conflict["confirmationToken"] = payload.conflict->confirmation_token;
    out["conflict"] = std::move(conflict);
  }
  return out;
}

// Returns only literals, so nothing from the query, such as a key or payload, gets into the log. A
// known form does not mean that parse_deep_link would accept the link.
std::string deep_link_log_form(std::string_view link) {
  const auto url = read_link(link, nullptr);
  if (!url) return "[invalid deep link]";
  const std::string path = without_trailing_slashes(url->path);
  // In "lumenhold:import/mcp" there is no host, and the route sits in the path without a leading
  // slash.
  if (!url->host) {
    if (path == "import/mcp") return "lumenhold://import/mcp";
    if (path == "import/profile") return "lumenhold://import/profile";
  } else {
    const std::string& host = *url->host;
    if (host == "import" && path == "/mcp") return "lumenhold://import/mcp";
    if (host == "v1" && path == "/import") return "lumenhold://v1/import";
    if (host == "import" && path == "/profile") return "lumenhold://import/profile";
  }
  return "lumenhold://[unsupported]";
}

Result<DeepLinkImportPayload> parse_deep_link(std::string_view link,
                                              std::span<const profiles::ToolDescriptor> tools) {
  std::string error;
  const auto url = read_link(link, &error);
  if (!url) return Err(error);
  const std::string host = url->host.value_or("");

  // Must come before is_version_host, which is true for "v1" too. The match is exact, so "v01"
  // ends up as an unsupported version.
  if (host == "v1") {
    if (url->fragment) return Err("v1 深链不能包含 fragment");
    if (url->path != "/import") return Err("不支持的 v1 深链路径或 action");
    DeepLinkImportPayload payload;
    auto data = parse_v1_data(url->query.value_or(""), payload.app, tools);
    if (!data) return std::move(data).take_error();
    payload.kind = "profile";
    payload.data = std::move(*data);
    payload.source = kSourceV1;
    return payload;
  }
  if (is_version_host(host)) return Err("不支持的深链版本");

  // Host "import" with path "/mcp" and the hostless path "import/mcp" both give "import/mcp".
  const std::string route = strip_slashes(url->host ? host + url->path : url->path);
  const QueryMap query = legacy_query_map(url->query.value_or(""));
  const auto raw_payload = query.find("payload");
  if (raw_payload == query.end()) return Err("缺少 payload 参数");
  auto value = decode_base64url_payload(raw_payload->second);
  if (!value) return std::move(value).take_error();

  DeepLinkImportPayload payload;
  payload.source = kSourceLegacy;
  if (route == "import/mcp") {
    // Validation comes first: it proves that value is an object with a config member, which the
    // bracket access below relies on. app stays empty for this kind.
    if (auto ok = validate_mcp_payload(*value); !ok) return std::move(ok).take_error();
    (*value)["config"] = trim_mcp_config((*value)["config"]);
    payload.kind = "mcp";
    payload.data = std::move(*value);
    return payload;
  }
  if (route == "import/profile") {
    const auto app_it = query.find("app");
    const std::string app =
        app_it == query.end() ? std::string{} : foundation::trim(app_it->second);
    if (app.empty()) return Err("缺少 app 参数");
    // The null test must precede the look at links. Unlike in the v1 form, app is trimmed but not
    // lower-cased before the search.
    if (const auto* tool = profiles::find_tool(tools, app); !tool || !tool->links.legacy) {
      return Err("不支持的目标应用：" + app);
    }
    if (auto ok = validate_legacy_profile_payload(*value); !ok) return std::move(ok).take_error();
    payload.kind = "profile";
    payload.app = app;
    payload.data = std::move(*value);
    return payload;
  }
  return Err("不支持的深链路径：" + route);
}

}  // namespace lumenhold::deeplink
