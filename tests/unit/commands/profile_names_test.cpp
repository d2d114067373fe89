// Every profile store keeps names of at most 100 characters, on add and on
// update, through the command table the page calls.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "foundation/json.h"
#include "foundation/text.h"
#include "platform/user_env.h"
#include "unit/commands/call_helper.h"

namespace lumenhold::commands {
namespace {

using foundation::OrderedJson;
using ProfileNames = testing::CommandTableTest;

// 100 characters, two of them three bytes long: the limit counts characters.
std::string name_of(std::size_t chars) {
  // The two opening characters take six bytes in UTF-8, so the loop below fills up to chars - 2 +
  // 6 bytes: name_of(100) is 104 bytes, made of the two characters and 98 times 'n'. A count under
  // 2 still gives both opening characters.
  std::string name = "配置";
  while (name.size() < chars - 2 + 6) name += 'n';
  return name;
}

TEST_F(ProfileNames, EveryStoreRefusesANameOverTheLimit) {
  struct Store {
    const char* add;
    const char* update;
    std::string args;  // without the name
    bool desktop;      // arguments inside "input"
  } stores[] = {
      {"add_profile", "update_profile", R"("apiKey":"sk-1","baseUrl":"https://a.example.test")",
       false},
      {"add_codex_profile", "update_codex_profile",
       R"("apiKey":"sk-1","baseUrl":"https://a.example.test")", false},
      {"add_gemini_profile", "update_gemini_profile", R"("apiKey":"k-1","baseUrl":"")", false},
      {"add_grok_profile", "update_grok_profile", R"("apiKey":"xai-1","baseUrl":"")", false},
      {"add_opencode_profile", "update_opencode_profile",
       R"("apiKey":"sk-1","baseUrl":"","providerId":"anthropic")", false},
      {"add_claude_desktop_profile", "update_claude_desktop_profile",
       R"("apiKey":"sk-1","baseUrl":"https://a.example.test","connectionMode":"gateway","apiFormat":"anthropic","modelId":"claude-sonnet-4-5")",
       true},
  };
  const std::string refused = "配置名称不能超过 100 个字符";
  for (const Store& s : stores) {
    // Builds the arguments for both commands: an empty id leaves the "id" member out, which is the
    // form add takes. With desktop set, the id stays at the top level and only the other fields go
    // inside "input". dump() puts the quotes and escapes around the name.
    const auto body = [&](const std::string& name, const std::string& id) {
      const std::string fields = R"("name":)" + OrderedJson(name).dump() + "," + s.args;
      const std::string idp = id.empty() ? "" : R"("id":)" + OrderedJson(id).dump() + ",";
      return s.desktop ? "{" + idp + R"("input":{)" + fields + "}}" : "{" + idp + fields + "}";
    };
    // A name of exactly 100 characters has to pass, and the profile stored here supplies the id
    // that the update calls below need.
    const OrderedJson added = ok_json(s.add, body(name_of(100), ""));
    ASSERT_TRUE(added.is_object()) << s.add << ": " << added.dump();
    const std::string id = added.value("id", "");
    ASSERT_FALSE(id.empty()) << s.add;
    // One more 'n' makes 101 characters, the smallest length that must be refused. Add and update
    // are held to the same text.
    EXPECT_EQ(error_of(s.add, body(name_of(101), "")), refused) << s.add;
    EXPECT_EQ(error_of(s.update, body(name_of(101), id)), refused) << s.update;
    // Trimmed first: blanks around a name at the limit do not count.
    ok_json(s.update, body("  " + name_of(100) + "  ", id));
  }
}

// An update with an empty or blank name is refused, as an add is, and the
// stored profile stays as it was; a blank key alone keeps the stored key.
TEST_F(ProfileNames, EveryUpdateRefusesABlankName) {
  // No row here nests its arguments, so the body below is flat. The list command gives the state
  // that is compared before and after the refusals.
  struct Store {
    const char* add;
    const char* update;
    const char* list;
    std::string args;  // without the name
    const char* refused;
  } stores[] = {
      {"add_profile", "update_profile", "get_profiles",
       R"("apiKey":"sk-1","baseUrl":"https://a.example.test")", "配置名称不能为空"},
      {"add_codex_profile", "update_codex_profile", "get_codex_profiles",
       R"("apiKey":"sk-1","baseUrl":"https://a.example.test")", "配置名称不能为空"},
      {"add_gemini_profile", "update_gemini_profile", "get_gemini_profiles",
       R"("apiKey":"k-1","baseUrl":"")", "配置名称不能为空"},
      {"add_grok_profile", "update_grok_profile", "get_grok_profiles",
       R"("apiKey":"xai-1","baseUrl":"")", "配置名称不能为空"},
      {"add_opencode_profile", "update_opencode_profile", "get_opencode_profiles",
       R"("apiKey":"sk-1","baseUrl":"","providerId":"anthropic")", "配置名称不能为空"},
  };
  for (const Store& s : stores) {
    SCOPED_TRACE(s.update);
    const auto body = [&](const std::string& name, const std::string& id) {
      const std::string idp = id.empty() ? "" : R"("id":)" + OrderedJson(id).dump() + ",";
      return "{" + idp + R"("name":)" + OrderedJson(name).dump() + "," + s.args + "}";
    };
    const std::string id = ok_json(s.add, body("Kept", "")).value("id", "");
    ASSERT_FALSE(id.empty());
    // The whole answer is kept as text, so a change to any listed field shows up, not just one to
    // the name.
    const std::string before = ok_json(s.list, "{}").dump();
    // The last value mixes a tab, a space and an ideographic space, which is not ASCII but must
    // count as blank too.
    for (const char* blank : {"", " ", "\t \u3000"}) {
      EXPECT_EQ(error_of(s.update, body(blank, id)), s.refused) << "[" << blank << "]";
      // Add answers with one message for name and key together, even though args holds a key, so
      // the text differs from the one update gives.
      EXPECT_EQ(error_of(s.add, body(blank, "")), "配置名称和 API Key 都必须填写")
          << "[" << blank << "]";
    }
    EXPECT_EQ(ok_json(s.list, "{}").dump(), before) << "nothing changed";
    // find(',') stops at the comma after the first member, so substr drops the filled-in apiKey
    // and keeps the rest: "apiKey":"k-1","baseUrl":"" becomes ,"baseUrl":"". This works only while
    // apiKey stands first in the args of each row.
    const OrderedJson renamed = ok_json(s.update, "{" + (R"("id":)" + OrderedJson(id).dump()) +
                                                      R"(,"name":" New ","apiKey":"")" +
                                                      s.args.substr(s.args.find(',')) + "}");
    EXPECT_EQ(renamed.value("name", ""), "New");
  }
}

// The imports of a tool's configuration in effect take a name as add does and
// keep the same limit; a refusal comes before anything is read or stored.
TEST_F(ProfileNames, ImportsOfTheCurrentConfigurationKeepTheLimit) {
  // The four tools get a configuration to import: three as files under the test's home, Gemini's
  // as a user environment variable. Without them the accepted import at the end of the loop would
  // have no key to take.
  testing::write_file(
      home_.home() / ".claude/settings.json",
      R"({"env":{"ANTHROPIC_AUTH_TOKEN":"k-cl","ANTHROPIC_BASE_URL":"https://cl.example.test"}})");
  testing::write_file(home_.home() / ".codex/auth.json", R"({"OPENAI_API_KEY":"sk-codex"})");
  testing::write_file(home_.home() / ".grok/config.toml", "[model.lumenhold]\napi_key = \"gk\"\n");
  ASSERT_TRUE(platform::set_user_env_var("GEMINI_API_KEY", "k-gemini").ok());
  struct Import {
    const char* command;
    const char* list;
  } imports[] = {
      {"import_current", "get_profiles"},
      {"import_codex_current", "get_codex_profiles"},
      {"import_gemini_current", "get_gemini_profiles"},
      {"import_grok_current", "get_grok_profiles"},
  };
  const auto named = [](const std::string& name) {
    return R"({"name":)" + OrderedJson(name).dump() + "}";
  };
  for (const Import& i : imports) {
    SCOPED_TRACE(i.command);
    EXPECT_EQ(error_of(i.command, named(name_of(101))), "配置名称不能超过 100 个字符");
    // Trimming takes off the outer blanks but leaves 100 + 1 = 101 characters, so the name is
    // still over the limit.
    EXPECT_EQ(error_of(i.command, named(" " + name_of(100) + "n ")), "配置名称不能超过 100 个字符");
    EXPECT_TRUE(ok_json(i.list, "{}")["profiles"].empty()) << "nothing stored";
    // This name is 103 characters as sent and 100 once trimmed, so it passes only if the blanks
    // are left out of the count.
    const OrderedJson imported = ok_json(i.command, named("  " + name_of(100) + " "));
    // The answer is trimmed here as well, so the check is about the name itself and not about
    // blanks around it.
    EXPECT_EQ(foundation::trim(imported.value("name", "")), name_of(100));
    // Exactly one profile: the accepted import stored its own, and the two refused ones before it
    // left nothing behind.
    EXPECT_EQ(ok_json(i.list, "{}")["profiles"].size(), 1u);
  }
}

}  // namespace
}  // namespace lumenhold::commands
