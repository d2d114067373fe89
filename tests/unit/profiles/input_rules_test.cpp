// One table per rule, each case naming the tool whose row it runs with.
#include "profiles/input_rules.h"

#include "foundation/api_keys.h"
#include "gemini/profile_store.h"
#include "grok/profile_store.h"
#include "shell/tools.h"

#include <gtest/gtest.h>

namespace lumenhold::profiles {
namespace {

using gemini::kGeminiPublicEndpoint;
using grok::kXaiPublicEndpoint;

// The row a tool's descriptor names.
const InputRules& input_rules(std::string_view tool) {
  // Dereferenced without a check, so tool must be a key in the descriptor list and its row must
  // have input rules.
  return *find_tool(shell::tool_descriptors(), tool)->input_rules;
}

// One blank rule for every tool: empty after trimming, a name that is only
// a control character included.
TEST(InputRules, RequiredNameAndKey) {
  // C strings end at the first NUL, so a name made of NUL cannot be a row here and is checked
  // after the loop.
  struct Case {
    const char* name;
    const char* key;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"A", "k", nullptr},
      {" A ", " k ", nullptr},
      {"   ", "k", "配置名称和 API Key 都必须填写"},
      {"", "k", "配置名称和 API Key 都必须填写"},
      {"A", "\u3000", "配置名称和 API Key 都必须填写"},
      {"A", "  ", "配置名称和 API Key 都必须填写"},
      {"\x01", "k", "配置名称不能包含换行或控制字符"},
      {"a\nb", "k", "配置名称不能包含换行或控制字符"},
      {"a\xc2\x85"
       "b",
       "k", "配置名称不能包含换行或控制字符"},
      {"名称 (2)", "k", nullptr},
  };
  for (const auto& c : cases) {
    Status s = check_required(c.name, c.key);
    EXPECT_EQ(s.ok(), c.error == nullptr) << "[" << c.name << "] [" << c.key << "]";
    // c.error is null for accepted rows and must not be compared as a string; the EXPECT above
    // already reports that mismatch.
    if (!s.ok() && c.error) {
      EXPECT_EQ(s.error(), c.error);
    }
  }
  // The length argument keeps the single NUL byte. Without it the name would be empty and give the
  // missing-field error instead.
  Status nul = check_required(std::string("\0", 1), "k");
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error(), "配置名称不能包含换行或控制字符");
  EXPECT_EQ(check_profile_name(std::string(101, 'n')).error(), "配置名称不能超过 100 个字符");
}

// A blank field in an edit keeps what is stored. The no-break space counts as blank, and other
// text replaces the stored value after trimming.
TEST(InputRules, UpdatedNameOrKey) {
  struct Case {
    const char* stored;
    const char* given;
    const char* want;
  } cases[] = {
      {"old", "", "old"},
      {"old", " \u00a0 ", "old"},
      {"old", " new ", "new"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(updated_text(c.stored, c.given), c.want) << "[" << c.given << "]";
}

// Models may hold spaces but no control character; keys and URLs neither.
TEST(InputRules, ValueKinds) {
  // The text is a std::string so that rows can carry a NUL and a model of 8193 bytes, one over the
  // limit.
  struct Case {
    ValueKind kind;
    std::string text;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {ValueKind::kModel, "GLM 4.5", nullptr},
      {ValueKind::kModel, std::string("a\0b", 3), "模型 不能包含换行或控制字符"},
      {ValueKind::kModel, "a\tb", "模型 不能包含换行或控制字符"},
      {ValueKind::kModel, std::string(8193, 'm'),
       "模型 过长（超过 8192 字节），请检查是否粘贴了多余内容"},
      {ValueKind::kKey, "sk-1", nullptr},
      {ValueKind::kKey, "sk 1", "模型 不能包含空格、换行或控制字符"},
      {ValueKind::kUrl, "https://a.test/v1", nullptr},
      {ValueKind::kUrl, "///", nullptr},
      {ValueKind::kUrl, "file:///etc",
       "模型 必须是以 http:// 或 https:// 开头的完整地址，例如 https://api.example.com"},
      {ValueKind::kUrl, "javascript:alert(1)",
       "模型 必须是以 http:// 或 https:// 开头的完整地址，例如 https://api.example.com"},
  };
  for (const auto& c : cases) {
    // The label is the same for all rows, so key and URL errors also begin with 模型. The check
    // after the loop passes another label to show that it comes from the caller.
    Status s = check_values({{c.kind, "模型", c.text}});
    EXPECT_EQ(s.ok(), c.error == nullptr) << c.text.substr(0, 20);
    if (!s.ok() && c.error) {
      EXPECT_EQ(s.error(), c.error);
    }
  }
  EXPECT_EQ(check_values({{ValueKind::kKey, "API Key", "a b"}}).error(),
            "API Key 不能包含空格、换行或控制字符");
}

TEST(InputRules, BaseUrls) {
  const std::string gemini = kGeminiPublicEndpoint;
  const std::string xai = kXaiPublicEndpoint;
  // Blank input on an add gives either tool its public endpoint. On an update they differ: gemini
  // goes back to the public endpoint, while grok keeps the stored address. For gemini, "///" ends
  // up the same as blank input.
  struct Case {
    const char* tool;
    const char* stored;
    const char* given;
    std::string added, updated;
  } cases[] = {
      {"gemini", "https://old", "", gemini, gemini},
      {"gemini", "https://old", " https://g// ", "https://g", "https://g"},
      {"gemini", "https://old", "///", gemini, gemini},
      {"gemini", "https://old", " \t", gemini, gemini},
      {"grok", "https://old", "", xai, "https://old"},
      {"grok", "https://old", " https://x// ", "https://x", "https://x"},
      {"grok", "https://old", " \t", xai, "https://old"},
  };
  for (const auto& c : cases) {
    const InputRules& r = input_rules(c.tool);
    EXPECT_EQ(added_base_url(r, c.given), c.added) << c.tool << " [" << c.given << "]";
    EXPECT_EQ(updated_base_url(r, c.stored, c.given), c.updated)
        << c.tool << " [" << c.given << "]";
  }
}

// Trimming comes first. A blank key gives an empty string, one of up to 23 characters only ****,
// and from 24 on the first six and last four show. Length is in characters, not bytes, as the last
// row's multi-byte text shows.
TEST(InputRules, StatusKeyMask) {
  struct Case {
    const char* key;
    const char* want;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"abc", "****"},
      {"12345678901", "****"},
      {"sk-claude-desktop", "****"},  // 17: ten of them would show
      {"12345678901234567890123", "****"},
      {"123456789012345678901234", "123456****1234"},
      {" AIzaSyABCDEFGH1234567890123 ", "AIzaSy****0123"},
      {"密钥密钥密钥密钥密钥密钥密钥密钥密钥密钥密钥密钥", "密钥密钥密钥****密钥密钥"},
  };
  for (const auto& c : cases) EXPECT_EQ(foundation::mask_key_for_status(c.key), c.want) << c.key;
}

}  // namespace
}  // namespace lumenhold::profiles
