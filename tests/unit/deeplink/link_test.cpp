/*
 * Parses deep links of both forms into a preview and checks the exact error text for bad ones. A
 * v1 link carries its fields in the query, while a legacy link carries base64url JSON in a payload
 * parameter. The two forms read case, '+' and fragments differently, and the tests pin those
 * differences. Most links are also passed to deep_link_log_form, which gives the text fit for a
 * log.
 */
#include "deeplink/link.h"

#include <string>

#include <gtest/gtest.h>

#include "deeplink/payload_forms.h"
#include "foundation/base64.h"
#include "shell/tools.h"

namespace lumenhold::deeplink {
namespace {

// Base64url without padding, as links carry it.
std::string b64url(std::string_view text) {
  std::string out = foundation::base64_encode(text);
  // The payload decoder refuses the standard symbols '+' and '/', as the error table shows, so
  // they are replaced here.
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

// Mixes spellings that parsing has to settle: "Codex" becomes "codex", "My+Relay" becomes "My
// Relay", the host is lowercased, the default port 443 is dropped and " true " is trimmed.
const std::string kV1 =
    "lumenhold://v1/import?resource=provider&app=Codex&name=My+Relay&endpoint=HTTPS://"
    "API.Example.COM:443&apiKey=sk-secret-1&model=m&homepage=https://h.example/"
    "x&enabled=%20true%20";

TEST(DeepLinkParseTest, V1LinkPreview) {
  // Whitespace around the whole link, such as a pasted line end, is ignored.
  auto payload = parse_deep_link("  " + kV1 + "\n", shell::tool_descriptors());
  ASSERT_TRUE(payload) << payload.error();
  const auto json = preview_to_json(*payload);
  // Comparing the dumped text also pins the order of the members and shows that models absent from
  // the link appear as null.
  EXPECT_EQ(json.dump(),
            R"({"kind":"profile","app":"codex","data":{"name":"My Relay","apiKey":"sk-secret-1",)"
            R"("baseUrl":"https://api.example.com/","model":"m","haikuModel":null,)"
            R"("sonnetModel":null,"opusModel":null,"homepage":"https://h.example/x",)"
            R"("enabled":true},"source":"ferro_link_v1"})");
  // The query is left out, so the API key in it does not reach the log.
  EXPECT_EQ(deep_link_log_form(kV1), "lumenhold://v1/import");
}

struct ErrorCase {
  std::string link;
  std::string message;
  std::string log_form;
};

TEST(DeepLinkParseTest, ErrorTable) {
  // A valid payload for rows that must fail for another reason, such as the app or the path.
  const std::string good = b64url(R"({"name":"n","apiKey":"k"})");
  // Complete except for "enabled", which the rows append in wrong forms or together with a
  // fragment.
  const std::string v1 =
      "lumenhold://v1/import?resource=provider&app=codex&name=n&endpoint=https://a.b&apiKey=k"
      "&model=m&homepage=https://h.c";
  // A row with several faults shows which check comes first: the "Claude2" link also lacks a name,
  // yet the app is reported. V1 links lowercase the app, legacy links do not, so "Claude" fails
  // there. "V1" in capitals is not taken as a version and falls through to the legacy reading. In
  // payload "ab" the two symbols hold 12 bits, one byte uses 8, and the four left over must be
  // zero; 'b' is 27, or 011011, and leaves 1011.
  const ErrorCase cases[] = {
      {v1 + "&enabled=true#x", "v1 深链不能包含 fragment", "lumenhold://v1/import"},
      {v1 + "&enabled=true#", "v1 深链不能包含 fragment", "lumenhold://v1/import"},
      {"lumenhold://v1/import/?resource=provider", "不支持的 v1 深链路径或 action",
       "lumenhold://v1/import"},
      {"lumenhold://v2/import?resource=provider", "不支持的深链版本", "lumenhold://[unsupported]"},
      {"lumenhold://v+7/import", "不支持的深链版本", "lumenhold://[unsupported]"},
      {"lumenhold://u@v1/import", "深链不能包含 userinfo", "[invalid deep link]"},
      {"lumenhold://:p@v1/import", "深链不能包含 userinfo", "[invalid deep link]"},
      {"https://v1/import", "不是 lumenhold:// 协议链接", "[invalid deep link]"},
      {"not a url", "不是合法的 lumenhold:// 协议链接", "[invalid deep link]"},
      {"lumenhold://V1/import?x=1", "缺少 payload 参数", "lumenhold://[unsupported]"},
      {"lumenhold://v1/import", "缺少必填参数 resource", "lumenhold://v1/import"},
      {v1 + "&enabled=TRUE", "enabled 必须为 true", "lumenhold://v1/import"},
      {v1 + "&enabled=1", "enabled 必须为 true", "lumenhold://v1/import"},
      {"lumenhold://v1/import?resource=provider&app=Claude2", "不支持的目标应用：claude2",
       "lumenhold://v1/import"},
      {"lumenhold://v1/import?resource=provider&app=grok", "不支持的目标应用：grok",
       "lumenhold://v1/import"},
      {"lumenhold://v1/import?resource=model", "resource 必须是 provider", "lumenhold://v1/import"},
      {"lumenhold://v1/import?resource=provider&app=codex&name=n&endpoint=ftp://a.b",
       "endpoint 必须是合法的绝对 HTTP(S) URL", "lumenhold://v1/import"},
      {"lumenhold://v1/import?resource=provider&app=codex&name=n&endpoint=https://a.b&apiKey=k"
       "&model=m&homepage=nope",
       "endpoint 必须是合法的绝对 HTTP(S) URL", "lumenhold://v1/import"},
      {"lumenhold://import/profile?app=Claude&payload=" + good, "不支持的目标应用：Claude",
       "lumenhold://import/profile"},
      {"lumenhold://import/profile?payload=" + good, "缺少 app 参数", "lumenhold://import/profile"},
      {"lumenhold://import/profile?app=codex&payload=ab+c",
       "payload 不是合法的 base64url：Invalid symbol 43, offset 2.", "lumenhold://import/profile"},
      {"lumenhold://import/profile?app=codex&payload=ab/c",
       "payload 不是合法的 base64url：Invalid symbol 47, offset 2.", "lumenhold://import/profile"},
      {"lumenhold://import/profile?app=codex&payload=abcde",
       "payload 不是合法的 base64url：Invalid input length: 5", "lumenhold://import/profile"},
      {"lumenhold://import/profile?app=codex&payload=ab",
       "payload 不是合法的 base64url：Invalid last symbol 98, offset 1.",
       "lumenhold://import/profile"},
      {"lumenhold://import/profile?app=codex&payload=" + b64url("\xff\xfe"),
       "payload 不是合法的 UTF-8 文本", "lumenhold://import/profile"},
      {"lumenhold://import/profile?app=codex&payload=" + b64url("[1]"), "payload 必须是 JSON 对象",
       "lumenhold://import/profile"},
      {"lumenhold://import/profile?app=codex&payload=" + b64url(R"({"name":"  ","apiKey":"k"})"),
       "payload 缺少 name 字段", "lumenhold://import/profile"},
      {"lumenhold://import/profile?app=codex&payload=" + b64url(R"({"name":"n"})"),
       "payload 缺少 apiKey 字段", "lumenhold://import/profile"},
      {"lumenhold://import/profile?app=codex&payload=" +
           b64url(R"({"name":"n","apiKey":"k","baseUrl":null})"),
       "baseUrl 必须是字符串", "lumenhold://import/profile"},
      {"lumenhold://import/profile?app=codex&payload=" +
           b64url(R"({"name":"n","apiKey":"k","baseUrl":"HTTPS://x"})"),
       "baseUrl 必须以 http:// 或 https:// 开头", "lumenhold://import/profile"},
      {"lumenhold://import/profile?app=codex&payload=" +
           b64url(R"({"name":"n","apiKey":"k","baseUrl":"http://"})"),
       "baseUrl 必须以 http:// 或 https:// 开头", "lumenhold://import/profile"},
      {"lumenhold://import/mcp?payload=" + b64url(R"({"name":"n","config":[]})"),
       "payload 缺少 config 对象", "lumenhold://import/mcp"},
      {"lumenhold://import/mcp?payload=" + b64url(R"({"name":"n","config":{},"apps":null})"),
       "apps 必须是对象", "lumenhold://import/mcp"},
      {"lumenhold://vx/import?payload=" + good, "不支持的深链路径：vx/import",
       "lumenhold://[unsupported]"},
      {"lumenhold://other?payload=%%%",
       "payload 不是合法的 base64url：Invalid symbol 37, offset 0.", "lumenhold://[unsupported]"},
      {"lumenhold://v1/import?name=" + std::string(70 * 1024, 'a'),
       "不是合法的 lumenhold:// 协议链接", "[invalid deep link]"},
      // The name rule of add and update: 100 characters after trimming.
      {"lumenhold://v1/import?resource=provider&app=codex&name=" + std::string(101, 'n') +
           "&endpoint=https://a.b&apiKey=k&model=m&homepage=https://h.c&enabled=true",
       "配置名称不能超过 100 个字符", "lumenhold://v1/import"},
      {"lumenhold://import/profile?app=grok&payload=" +
           b64url(R"({"name":")" + std::string(101, 'n') + R"(","apiKey":"k"})"),
       "配置名称不能超过 100 个字符", "lumenhold://import/profile"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_deep_link(c.link, shell::tool_descriptors());
    // The link is cut to 120 characters in messages, since one row is over 70,000 long.
    ASSERT_FALSE(parsed) << c.link.substr(0, 120);
    EXPECT_EQ(parsed.error(), c.message) << c.link.substr(0, 120);
    // The log form is checked for refused links as well, because they are logged without having
    // been parsed successfully.
    EXPECT_EQ(deep_link_log_form(c.link), c.log_form) << c.link.substr(0, 120);
  }
}

TEST(DeepLinkParseTest, LegacyProfileAndMcpForms) {
  // The JSON is 50 bytes, for which standard base64 ends in one '='; the two added here are
  // accepted all the same. An empty baseUrl is allowed too, although null is not.
  const std::string payload =
      b64url(R"({"name":"n","apiKey":"k","baseUrl":"","extra":[1]})") + "==";
  // Three things a legacy link may do: omit the slashes after the scheme, put spaces around the
  // app, and end in a fragment, which a v1 link may not have.
  auto profile =
      parse_deep_link("lumenhold:import/profile?app=%20claude%20&payload=" + payload + "#frag",
                      shell::tool_descriptors());
  ASSERT_TRUE(profile) << profile.error();
  EXPECT_EQ(profile->app, "claude");
  EXPECT_EQ(profile->source, "legacy");
  // Members the parser does not know stay in a profile payload.
  EXPECT_EQ(profile->data["extra"], foundation::OrderedJson::parse("[1]"));
  // The link without slashes is logged in the usual form with them.
  EXPECT_EQ(deep_link_log_form("lumenhold:import/profile?app=claude&payload=" + payload),
            "lumenhold://import/profile");
  // The parser tolerates an empty host and a slash at the end, but the log form does not recognise
  // that spelling and reports it as unsupported.
  EXPECT_TRUE(parse_deep_link("lumenhold:///import/profile/?app=grok&payload=" + payload,
                              shell::tool_descriptors()));
  EXPECT_EQ(deep_link_log_form("lumenhold:///import/profile/?payload=x"),
            "lumenhold://[unsupported]");

  auto mcp = parse_deep_link(
      "lumenhold://import/mcp?payload=" +
          b64url(
              R"({"name":"fetch","config":{"command":"uvx","args":["x"],"cwd":"/","trust":true}})"),
      shell::tool_descriptors());
  ASSERT_TRUE(mcp) << mcp.error();
  EXPECT_EQ(mcp->kind, "mcp");
  EXPECT_EQ(mcp->app, "");
  // An MCP config is cut down to the command line during parsing, so cwd and trust never reach the
  // preview.
  EXPECT_EQ(mcp->data["config"].dump(), R"({"command":"uvx","args":["x"]})");
}

TEST(DeepLinkParseTest, DeepPayloadIsRefusedBeforeParsing) {
  // The limit is 64 levels: 65 nested arrays are refused and 64 are accepted.
  const std::string deep = std::string(65, '[') + std::string(65, ']');
  auto parsed = decode_base64url_payload(b64url(deep));
  ASSERT_FALSE(parsed);
  // Only the start of the message is compared, so the detail after it may change.
  EXPECT_TRUE(parsed.error().starts_with("payload JSON 解析失败：")) << parsed.error();
  const std::string fine = std::string(64, '[') + std::string(64, ']');
  EXPECT_TRUE(decode_base64url_payload(b64url(fine)));
  // These brackets are text within a string, not nesting, so the payload is accepted.
  EXPECT_TRUE(decode_base64url_payload(
      b64url(R"({"a":"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["})")));
}

TEST(DeepLinkParseTest, QueryReadings) {
  // The last of two equal names wins, the empty part between "&&" is skipped, and the incomplete
  // escape "%2" stays as written.
  EXPECT_EQ(legacy_query_map("payload=a+b&&payload=c%2")["payload"], "c%2");
  // Legacy queries keep '+', which is why "ab+c" reaches the base64 decoder and fails at symbol
  // 43; v1 queries turn it into a space.
  EXPECT_EQ(legacy_query_map("x=a+b")["x"], "a+b");
  EXPECT_EQ(v1_query_map("x=a+b&x=c+d")["x"], "c d");
  // FF alone is not valid UTF-8 and becomes the replacement character, while 41 decodes to 'A'.
  EXPECT_EQ(percent_decode_lossy("%ff%41"),
            "\xEF\xBF\xBD"
            "A");
  // Normalizing trims the spaces, lowercases scheme and host, drops the default port and adds the
  // root path.
  auto url = validate_endpoint_url(" HTTPS://API.Example.COM:443 ");
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, "https://api.example.com/");
}

}  // namespace
}  // namespace lumenhold::deeplink
