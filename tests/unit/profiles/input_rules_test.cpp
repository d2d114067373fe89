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
  return *find_tool(shell::tool_descriptors(), tool)->input_rules;
}

TEST(InputRules, RequiredNameAndKey) {
  struct Case {
    const char* tool;
    const char* name;
    const char* key;
    bool refused;
  } cases[] = {
      {"gemini", "A", "k", false}, {"gemini", "   ", "k", true},    {"gemini", "A", "\u3000", true},
      {"gemini", "", "k", true},   {"gemini", " A ", " k ", false}, {"grok", "A", "k", false},
      {"grok", "", "k", true},     {"grok", "A", "", true},         {"grok", "   ", "k", false},
  };
  for (const auto& c : cases) {
    Status s = check_required(input_rules(c.tool), c.name, c.key);
    EXPECT_EQ(!s.ok(), c.refused) << c.tool << " [" << c.name << "] [" << c.key << "]";
    if (!s.ok()) {
      EXPECT_EQ(s.error(), "配置名称和 API Key 都必须填写");
    }
  }
}

TEST(InputRules, UpdatedNameOrKey) {
  struct Case {
    const char* tool;
    const char* stored;
    const char* given;
    const char* want;
  } cases[] = {
      {"gemini", "old", "", "old"},      {"gemini", "old", " \u00a0 ", "old"},
      {"gemini", "old", " new ", "new"}, {"grok", "old", "", "old"},
      {"grok", "old", " new ", "new"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(updated_text(input_rules(c.tool), c.stored, c.given), c.want)
        << c.tool << " [" << c.given << "]";
}

TEST(InputRules, BaseUrls) {
  const std::string gemini = kGeminiPublicEndpoint;
  const std::string xai = kXaiPublicEndpoint;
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

TEST(InputRules, StatusKeyMask) {
  struct Case {
    const char* key;
    const char* want;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"abc", "***"},
      {"12345678901", "***********"},
      {"123456789012", "123456****9012"},
      {" AIzaSyABCDEFGH1234 ", "AIzaSy****1234"},
      {"密钥密钥密钥密钥密钥密钥", "密钥密钥密钥****密钥密钥"},
  };
  for (const auto& c : cases) EXPECT_EQ(foundation::mask_key_for_status(c.key), c.want) << c.key;
}

}  // namespace
}  // namespace lumenhold::profiles
