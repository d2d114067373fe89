/*
 * Takes deep links through parsing, conflict detection and import, then reads the profile and MCP
 * stores back to see what was saved. A v1 overwrite needs a token from detect_v1_conflict, and
 * that token is bound to the payload that was previewed. Legacy imports and MCP servers take a
 * free name instead. The stores live in a temporary home, and refused imports are expected to
 * leave them unchanged.
 */
#include "deeplink/apply.h"

#include <gtest/gtest.h>

#include "claude/profile_store.h"
#include "codex/profile_commands.h"
#include "codex/profile_store.h"
#include "deeplink/link.h"
#include "deeplink/preview.h"
#include "foundation/base64.h"
#include "foundation/events.h"
#include "foundation/json.h"
#include "mcp/registry.h"
#include "shell/tools.h"
#include "unit/support/temp_home.h"

namespace lumenhold::deeplink {
namespace {

using foundation::OrderedJson;

// Names the same profile as the one the first test adds, "Relay", but with another key, address
// and model.
const char* kLink =
    "lumenhold://v1/import?resource=provider&app=codex&name=Relay&endpoint=https://new.example"
    "&apiKey=sk-new&model=m2&homepage=https://h.example&enabled=true";

class ApplyTest : public ::testing::Test {
 protected:
  testing::TempHome home_;
};

// Builds the request a page would send back when the user made no choice about the conflict: the
// last two values, action and token, stay unset.
ImportRequest request_from(const DeepLinkImportPayload& p) {
  return {p.kind, p.app, p.data, p.source, std::nullopt, std::nullopt};
}

// The steps depend on each other: a changed payload spends the first token, a second preview
// supplies a new one, the overwrite uses that up, and the last import falls back to a new name.
TEST_F(ApplyTest, V1OverwriteChangesOnlyImportFieldsAndTokenIsSingleUse) {
  // Fills fields the link cannot carry, such as the image key and wire_api, so that losing one in
  // the overwrite would show.
  auto added = codex::add_codex_profile({.name = "Relay",
                                         .api_key = "sk-old",
                                         .base_url = "https://old.example",
                                         .auth_mode = "official_account_api_quota",
                                         .wire_api = "chat",
                                         .model = "m1",
                                         .provider_name = "prov",
                                         .image_api_key = "img",
                                         .image_base_url = "https://img.example"});
  ASSERT_TRUE(added) << added.error();
  const auto before = codex::load_codex_profiles().profiles.at(0);

  auto preview = parse_deep_link(kLink, shell::tool_descriptors());
  ASSERT_TRUE(preview);
  // Parsing alone does not look for a stored profile of the same name; this call fills in the
  // conflict, with the suggested name and the token.
  detect_v1_conflict(*preview, shell::tool_descriptors());
  ASSERT_TRUE(preview->conflict);
  EXPECT_EQ(preview->conflict->suggested_name, "Relay (2)");
  const std::string token = preview->conflict->confirmation_token;

  ImportRequest tampered = request_from(*preview);
  tampered.conflict_action = "overwrite";
  tampered.conflict_token = token;
  // One letter differs from the previewed key, "sk-neW" against "sk-new", which is enough to make
  // the token invalid.
  tampered.data["apiKey"] = "sk-neW";
  auto refused =
      apply_deep_link_import(tampered, shell::tool_descriptors(), mcp::add_mcp_server_from_link);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "覆盖确认已失效，请重新发起导入");

  // The refused attempt ended the first token, so the link is previewed again to get a fresh one.
  preview = parse_deep_link(kLink, shell::tool_descriptors());
  detect_v1_conflict(*preview, shell::tool_descriptors());
  ImportRequest req = request_from(*preview);
  req.conflict_action = "overwrite";
  // Spaces around the token are trimmed before it is looked up.
  req.conflict_token = "  " + preview->conflict->confirmation_token + " ";
  auto done = apply_deep_link_import(req, shell::tool_descriptors(), mcp::add_mcp_server_from_link);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, "已覆盖 Codex 配置「Relay」");
  const auto after = codex::load_codex_profiles().profiles;
  ASSERT_EQ(after.size(), 1u);
  // Starts from the profile as it was and changes three fields, so the comparison covers the
  // untouched ones too.
  auto expected = before;
  expected.api_key = "sk-new";
  expected.base_url = "https://new.example";
  expected.model = "m2";
  EXPECT_EQ(after[0], expected);

  // The same request, which has just succeeded, now fails: a successful overwrite uses up its
  // token.
  auto again =
      apply_deep_link_import(req, shell::tool_descriptors(), mcp::add_mcp_server_from_link);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "覆盖确认已失效，请重新发起导入");

  // Without an action the import does not overwrite; "Relay" is taken, so the profile is added as
  // "Relay (2)".
  ImportRequest rename = request_from(*preview);
  auto renamed =
      apply_deep_link_import(rename, shell::tool_descriptors(), mcp::add_mcp_server_from_link);
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(*renamed, "已添加 Codex 配置「Relay (2)」");
  // The new profile starts with no image key; the "img" of the existing "Relay" is not copied to
  // it.
  EXPECT_EQ(codex::load_codex_profiles().profiles.back().image_api_key, "");
}

// Pins the message for each bad combination of arguments, then the limit on name length. No row
// stores a profile, which the count of one further down relies on.
TEST_F(ApplyTest, ArgumentTexts) {
  auto v1 = parse_deep_link(kLink, shell::tool_descriptors());
  ASSERT_TRUE(v1);
  const OrderedJson legacy = OrderedJson::parse(R"({"name":"n","apiKey":"k"})");
  // Rows list kind, app, data, source, action and token. Kind and source are matched by exact
  // case, so "MCP" and "Legacy" are unknown. A token is accepted only with "overwrite", and one
  // made of spaces counts as missing. An unset source is read as legacy, which cannot overwrite.
  struct Case {
    ImportRequest req;
    std::string message;
  } cases[] = {
      {{"profile", "codex", v1->data, "ferro_link_v1", "rename", "t"},
       "覆盖确认 token 仅可用于覆盖操作"},
      {{"profile", "codex", legacy, std::nullopt, "overwrite", "t"}, "旧版深链不支持覆盖同名配置"},
      {{"profile", "codex", v1->data, "ferro_link_v1", "overwrite", "  "},
       "缺少有效的覆盖确认，请重新发起导入"},
      {{"MCP", "", legacy, std::nullopt, std::nullopt, std::nullopt}, "未知导入类型：MCP"},
      {{"profile", "opencode", legacy, std::nullopt, std::nullopt, std::nullopt},
       "不支持的目标应用：opencode"},
      {{"profile", "codex", legacy, std::nullopt, "merge", std::nullopt}, "不支持的重名处理方式"},
      {{"profile", "codex", legacy, "Legacy", std::nullopt, std::nullopt}, "不支持的导入来源"},
      {{"profile", "grok", v1->data, "ferro_link_v1", std::nullopt, std::nullopt},
       "不支持的目标应用：grok"},
      {{"mcp", "", legacy, "ferro_link_v1", std::nullopt, std::nullopt},
       "MCP 导入仅支持 legacy 来源"},
  };
  for (const auto& c : cases) {
    auto r =
        apply_deep_link_import(c.req, shell::tool_descriptors(), mcp::add_mcp_server_from_link);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error(), c.message);
  }
  OrderedJson text_enabled = v1->data;
  // The text "true" in place of the boolean that parsing produced is refused.
  text_enabled["enabled"] = "true";
  auto r = apply_deep_link_import(
      {"profile", "codex", text_enabled, "ferro_link_v1", std::nullopt, std::nullopt},
      shell::tool_descriptors(), mcp::add_mcp_server_from_link);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "enabled 必须为 true");
  // A name past the limit, in a payload the page sends back changed.
  OrderedJson long_v1 = v1->data;
  long_v1["name"] = std::string(101, 'n');
  OrderedJson long_legacy = legacy;
  // The leading spaces do not count: 103 characters are sent, 101 remain after trimming, and that
  // is still one too many.
  long_legacy["name"] = "  " + std::string(101, 'n');
  for (const auto& [data, source] :
       {std::pair{long_v1, std::optional<std::string>("ferro_link_v1")},
        std::pair{long_legacy, std::optional<std::string>()}}) {
    auto refused =
        apply_deep_link_import({"profile", "codex", data, source, std::nullopt, std::nullopt},
                               shell::tool_descriptors(), mcp::add_mcp_server_from_link);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "配置名称不能超过 100 个字符");
  }
  // 103 characters again, but exactly 100 after trimming, so this one is accepted.
  long_legacy["name"] = "  " + std::string(100, 'n') + " ";
  EXPECT_TRUE(apply_deep_link_import(
      {"profile", "codex", long_legacy, std::nullopt, std::nullopt, std::nullopt},
      shell::tool_descriptors(), mcp::add_mcp_server_from_link));
  // Only the accepted import was stored; the refused ones before it added nothing.
  ASSERT_EQ(codex::load_codex_profiles().profiles.size(), 1u);
  // The same name again is only free as "{name} (2)", past the limit.
  long_legacy["apiKey"] = "other-key";
  // The free name would be 100 characters plus " (2)", 104 in all. It is refused rather than cut
  // short.
  auto taken = apply_deep_link_import(
      {"profile", "codex", long_legacy, std::nullopt, std::nullopt, std::nullopt},
      shell::tool_descriptors(), mcp::add_mcp_server_from_link);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "已有同名配置，加上序号后名称超过 100 个字符，未导入该配置");
  EXPECT_EQ(codex::load_codex_profiles().profiles.size(), 1u);
}

TEST_F(ApplyTest, LegacyClaudeImportNeverJoinsTheFailoverPool) {
  // The payload asks for both proxy flags, and a legacy payload may hold members the import does
  // not honour.
  const OrderedJson data =
      OrderedJson::parse(R"({"name":"n","apiKey":"k","proxyFailover":true,"proxyTakeover":true})");
  auto r = apply_deep_link_import({"profile", "claude", data, "legacy", std::nullopt, std::nullopt},
                                  shell::tool_descriptors(), mcp::add_mcp_server_from_link);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "已添加 Claude 配置「n」");
  const auto profiles = claude::load_claude_profiles().profiles;
  ASSERT_EQ(profiles.size(), 1u);
  // Both flags stay off although the import itself succeeds.
  EXPECT_FALSE(profiles[0].proxy_failover);
  EXPECT_FALSE(profiles[0].proxy_takeover);
}

TEST_F(ApplyTest, McpImportTakesAFreeNameAndKeepsOnlyTheCommandLine) {
  // The two existing servers are on for Claude only, unlike the imported one, which names no
  // applications and is enabled for all three.
  const foundation::Json apps = {{"claude", true}, {"codex", false}, {"gemini", false}};
  ASSERT_TRUE(mcp::save_unified_mcp_server("fetch", {{"command", "a"}}, apps));
  ASSERT_TRUE(mcp::save_unified_mcp_server("fetch (2)", {{"command", "a"}}, apps));
  // The name is trimmed to "fetch"; with "fetch" and "fetch (2)" taken, the next free one is
  // "fetch (3)".
  const OrderedJson data = OrderedJson::parse(
      R"({"name":" fetch ","config":{"command":"uvx","args":["mcp-fetch"],"cwd":"/tmp","autoApprove":["x"]}})");
  auto r = apply_deep_link_import({"mcp", "", data, std::nullopt, std::nullopt, std::nullopt},
                                  shell::tool_descriptors(), mcp::add_mcp_server_from_link);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "已添加 MCP 服务器「fetch (3)」（Claude、Codex、Gemini）");
  const std::string listed = mcp::get_unified_mcp_servers().dump();
  EXPECT_NE(listed.find("fetch (3)"), std::string::npos);
  // Searching the whole dump shows that neither the autoApprove member nor the cwd value was saved
  // anywhere in the list.
  EXPECT_EQ(listed.find("autoApprove"), std::string::npos);
  EXPECT_EQ(listed.find("/tmp"), std::string::npos);

  // Leaving "apps" out enables all three, but turning each one off leaves nothing to import into,
  // so that is an error.
  OrderedJson off = data;
  off["apps"] = OrderedJson::parse(R"({"claude":false,"codex":false,"gemini":false})");
  auto refused = apply_deep_link_import({"mcp", "", off, std::nullopt, std::nullopt, std::nullopt},
                                        shell::tool_descriptors(), mcp::add_mcp_server_from_link);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "未启用任何应用，未导入 MCP 服务器");
}

}  // namespace
}  // namespace lumenhold::deeplink
