// Building records from the page's input and the checks they pass.
#include <gtest/gtest.h>

#include "claude_desktop/validation.h"
#include "foundation/clock.h"

namespace lumenhold::claude_desktop {
namespace {

// The profile passes in both gateway and direct mode: an https URL, the format "anthropic" and a
// model of a Claude family. Each case below can therefore spoil one field and know which rule
// answered.
ClaudeDesktopProfile valid(ConnectionMode mode = ConnectionMode::kGateway) {
  ClaudeDesktopProfile p;
  p.id = "i";
  p.name = "n";
  p.api_key = "k";
  p.base_url = "https://api.example.com";
  p.connection_mode = mode;
  p.api_format = "anthropic";
  p.model_id = "claude-sonnet-4-5";
  return p;
}

// Each case starts from a passing profile, changes it and expects either success or one exact
// message. Where two fields are bad, the message shows which rule is checked first.
TEST(ClaudeDesktopValidation, EveryRuleInOrder) {
  using M = ConnectionMode;
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing; one with a capture
    // would not convert.
    void (*change)(ClaudeDesktopProfile&);
    M mode;
    std::string error;  // empty: passes
  };
  const Case cases[] = {
      {"valid gateway", [](ClaudeDesktopProfile&) {}, M::kGateway, ""},
      {"valid direct", [](ClaudeDesktopProfile&) {}, M::kDirect, ""},
      {"official passes whatever it holds",
       [](ClaudeDesktopProfile& p) { p = ClaudeDesktopProfile{}; }, M::kOfficial, ""},
      {"blank name before everything",
       [](ClaudeDesktopProfile& p) {
         // An ordinary space and an ideographic one: blank means blank by Unicode, not just ASCII.
         // The key is emptied too, so getting the name's message proves the name is checked first.
         p.name = " \u3000";
         p.api_key = "";
       },
       M::kGateway, "配置名称不能为空"},
      {"blank key", [](ClaudeDesktopProfile& p) { p.api_key = "\u00a0"; }, M::kGateway,
       "API Key 不能为空"},
      {"blank base URL", [](ClaudeDesktopProfile& p) { p.base_url = " "; }, M::kGateway,
       "Base URL 不能为空"},
      {"host and port without scheme",
       [](ClaudeDesktopProfile& p) { p.base_url = "localhost:8080"; }, M::kGateway,
       "Base URL 必须是有效的 HTTP 或 HTTPS URL"},
      {"IP and port without scheme", [](ClaudeDesktopProfile& p) { p.base_url = "127.0.0.1:8080"; },
       M::kGateway, "Base URL 无效: relative URL without a base"},
      {"bad port", [](ClaudeDesktopProfile& p) { p.base_url = "http://h:99999"; }, M::kGateway,
       "Base URL 无效: invalid port number"},
      {"ftp", [](ClaudeDesktopProfile& p) { p.base_url = "ftp://h"; }, M::kGateway,
       "Base URL 必须是有效的 HTTP 或 HTTPS URL"},
      {"capital scheme", [](ClaudeDesktopProfile& p) { p.base_url = "HTTPS://H.example/v1"; },
       M::kGateway, ""},
      {"openai_chat in gateway mode", [](ClaudeDesktopProfile& p) { p.api_format = "openai_chat"; },
       M::kGateway, ""},
      {"openai_chat in direct mode", [](ClaudeDesktopProfile& p) { p.api_format = "openai_chat"; },
       M::kDirect, "直连模式仅支持 Anthropic Messages 格式"},
      {"unknown format", [](ClaudeDesktopProfile& p) { p.api_format = "Anthropic"; }, M::kGateway,
       "API 格式仅支持 anthropic 或 openai_chat"},
      {"only availableModels",
       [](ClaudeDesktopProfile& p) {
         // The list of available models does not stand in for a model field: with the model id
         // blank, the profile counts as having none.
         p.model_id = " ";
         p.available_models = {"claude-opus-4-1"};
       },
       M::kGateway, "至少填写一个可用模型"},
      {"gateway takes any model", [](ClaudeDesktopProfile& p) { p.model_id = "gpt-4o"; },
       M::kGateway, ""},
      {"direct refuses other families", [](ClaudeDesktopProfile& p) { p.model_id = "gpt-4o"; },
       M::kDirect,
       "直连模式的模型「gpt-4o」不是 Claude Desktop 可识别的 Claude 模型；请改用 Gateway 模式"},
      {"undecryptable key", [](ClaudeDesktopProfile& p) { p.api_key = "enc:v1:AAAA"; }, M::kGateway,
       "配置「n」的 API Key 无法在本机解密（该配置可能来自另一台设备），请重新填写后再切换"},
  };
  for (const auto& c : cases) {
    ClaudeDesktopProfile p = valid();
    c.change(p);
    // The mode is set after the change because the official case replaces the whole profile, which
    // would wipe a mode set earlier.
    p.connection_mode = c.mode;
    auto s = validate_claude_desktop_profile(p);
    if (c.error.empty()) {
      EXPECT_TRUE(s.ok()) << c.what << ": " << s.error();
    } else {
      // An ASSERT here ends the test before error() is read from a result that holds no error.
      ASSERT_FALSE(s.ok()) << c.what;
      EXPECT_EQ(s.error(), c.error) << c.what;
    }
  }
}

TEST(ClaudeDesktopValidation, DirectModelList) {
  struct Case {
    const char *model, *sonnet, *opus, *haiku;
    std::vector<std::string> want;
    // The refused model as the message quotes it, or nullptr for success. An empty wanted list
    // cannot mark failure, since a profile without models succeeds with an empty list.
    const char* error;
  };
  // The family fields come first and the general model last: "claude-haiku-x" as model and
  // "claude-opus-y" as sonnet give opus-y, then haiku-x. A field may thus hold another family's
  // model. Blanks are skipped, and names are trimmed but keep their capitals. A bare
  // "claude-opus-" is refused, and one bad name refuses the whole list even when the others are
  // good.
  const Case cases[] = {
      {"claude-opus-4-1", "", "", "", {"claude-opus-4-1"}, nullptr},
      {"",
       "claude-sonnet-4-5",
       "",
       "claude-haiku-4-5",
       {"claude-sonnet-4-5", "claude-haiku-4-5"},
       nullptr},
      {"", " Claude-Sonnet-4-5 ", "", "", {"Claude-Sonnet-4-5"}, nullptr},
      {"claude-haiku-x", "claude-opus-y", "", "", {"claude-opus-y", "claude-haiku-x"}, nullptr},
      {"claude-opus-", "", "", "", {}, "claude-opus-"},
      {"claude-sonnet-4", "", "deepseek-chat", "", {}, "deepseek-chat"},
      {"", "", "", "", {}, nullptr},
  };
  for (const auto& c : cases) {
    ClaudeDesktopProfile p = valid(ConnectionMode::kDirect);
    // All four fields are overwritten, so the model that valid() fills in cannot slip into the
    // result of a case that leaves it blank.
    p.model_id = c.model;
    p.sonnet_model = c.sonnet;
    p.opus_model = c.opus;
    p.haiku_model = c.haiku;
    auto got = direct_inference_models(p);
    if (c.error) {
      ASSERT_FALSE(got.ok()) << c.model;
      EXPECT_EQ(got.error(), std::string("直连模式的模型「") + c.error +
                                 "」不是 Claude Desktop 可识别的 Claude 模型；请改用 Gateway 模式");
    } else {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(*got, c.want) << c.model << "/" << c.sonnet;
    }
  }
}

TEST(ClaudeDesktopValidation, BuildTrimsAndLowersTheFormat) {
  // The clock is fixed so that created_at can be compared exactly; it is the millisecond count
  // written as decimal text.
  foundation::ScopedClock clock([] { return std::uint64_t{1700000000123}; });
  ClaudeDesktopProfileInput in;
  in.name = "  工作 ";
  in.api_key = " sk ";
  // The space stands after the slashes, so the ends must be trimmed before the slashes are
  // dropped, or "/v1///" would survive.
  in.base_url = "  https://h.example/v1/// ";
  in.connection_mode = ConnectionMode::kGateway;
  in.api_format = " OpenAI_Chat ";
  in.model_id = " m ";
  in.available_models = {" a ", "b"};
  in.proxy_failover = true;
  const ClaudeDesktopProfile p = build_claude_desktop_profile(in);
  EXPECT_EQ(p.id.size(), 36u);
  EXPECT_EQ(p.name, "工作");
  EXPECT_EQ(p.api_key, "sk");
  EXPECT_EQ(p.base_url, "https://h.example/v1");
  EXPECT_EQ(p.api_format, "openai_chat");
  EXPECT_EQ(p.model_id, "m");
  // The list is taken over as it came, spaces included, unlike the single text fields.
  EXPECT_EQ(p.available_models, (std::vector<std::string>{" a ", "b"}));
  EXPECT_TRUE(p.proxy_failover);
  EXPECT_FALSE(p.is_active);
  EXPECT_EQ(p.created_at, "1700000000123");
  // The lowered format matters here: validation compares case and refuses "Anthropic", so the
  // builder has to normalise what the page sent.
  EXPECT_TRUE(validate_claude_desktop_profile(p).ok());

  // Only the mode differs from the profile that just passed, so the refusal comes from the pairing
  // of direct mode with openai_chat.
  ClaudeDesktopProfile direct = p;
  direct.connection_mode = ConnectionMode::kDirect;
  EXPECT_EQ(validate_claude_desktop_profile(direct).error(),
            "直连模式仅支持 Anthropic Messages 格式");

  // Lowering covers letters beyond ASCII, Ä to ä. The builder also lets an unsupported format
  // through; refusing it is left to validation.
  in.api_format = "ÄNTHROPIC";
  EXPECT_EQ(build_claude_desktop_profile(in).api_format, "änthropic");
}

}  // namespace
}  // namespace lumenhold::claude_desktop
