// Files that hold one long string with a raw control character or a cut
// inside (a write stopped by a full disk or a kill): the program's stores,
// the tools' own files and an import file, through the command table with
// the program's six tools. Each is told by its place, without the string,
// and nothing is written over.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/app_paths.h"
#include "foundation/data_dir.h"
#include "gemini/switch.h"
#include "opencode/config_file.h"
#include "unit/commands/call_helper.h"
#include "unit/commands/program_tools.h"

namespace lumenhold::commands {
namespace {

namespace fs = std::filesystem;
using foundation::OrderedJson;

const std::string kLong(200000, 'k');
// The byte the string breaks at: a raw control character, or the file's end.
const std::string kControl =
    "syntax error while parsing value - invalid string: control character U+0001 (SOH) must be "
    "escaped to \\u0001 at line 1 column ";
const std::string kCut =
    "syntax error while parsing value - invalid string: missing closing quote at line 1 column ";

// `head`, the long string and a control character: the error, placed.
std::string broken_at_control(const std::string& head) {
  return kControl + std::to_string(head.size() + kLong.size() + 1);
}
std::string broken_at_cut(const std::string& head) {
  return kCut + std::to_string(head.size() + kLong.size() + 1);
}

class LongStringsTest : public ::testing::Test {
 protected:
  LongStringsTest() { foundation::reset_data_dir_for_tests(); }

  testing::CallOutcome call(const std::string& name, const std::string& args) {
    auto out = testing::call_json(dispatcher_, name, args);
    EXPECT_TRUE(out.answered) << name;
    return out;
  }
  std::string added_id(const std::string& command) {
    const auto out = call(command, R"({"name":"A","apiKey":"sk-a","baseUrl":"https://a.example"})");
    EXPECT_TRUE(out.reply.ok) << out.reply.body;
    return OrderedJson::parse(out.reply.body).value("id", "");
  }

  testing::TempHome home_;
  testing::NullApp app_;
  foundation::AppState state_;
  testing::ProgramTools tools_;
  WorkerPool pool_;
  Dispatcher dispatcher_{app_, state_, pool_, command_table(), tools_.list, tools_.services()};
};

// A store cut in a long key loads empty and says so, and the next save keeps
// the damaged file aside byte for byte.
TEST_F(LongStringsTest, AStoreIsToldAndKeptAside) {
  const std::string record = R"({"profiles":[{"id":"a","name":"A","apiKey":"sk-)";
  struct Case {
    const char* file;
    const char* load;
    const char* add;
    std::string text;
  } cases[] = {
      {"profiles.json", "get_profiles", "add_profile", record + kLong},
      {"codex_profiles.json", "get_codex_profiles", "add_codex_profile",
       record + kLong + "\x01\"}]}"},
      {"gemini_profiles.json", "get_gemini_profiles", "add_gemini_profile",
       "{\"profiles\":[{\"id\":\"a\",\"name\":\"" + kLong + "\n\"}]}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path file = home_.data_dir() / c.file;
    testing::write_file(file, c.text);
    const auto loaded = call(c.load, "{}");
    ASSERT_TRUE(loaded.reply.ok) << loaded.reply.body.substr(0, 300);
    const OrderedJson answer = OrderedJson::parse(loaded.reply.body);
    EXPECT_TRUE(answer.at("profiles").empty());
    EXPECT_NE(answer.value("notice", "").find(file.string() + " 已损坏，无法读取"),
              std::string::npos)
        << answer.value("notice", "");
    EXPECT_LT(loaded.reply.body.size(), 2048u) << "the string is not quoted";
    EXPECT_EQ(testing::read_file(file), c.text) << "a load never writes over it";

    EXPECT_FALSE(added_id(c.add).empty());
    const auto aside = testing::moved_aside_files(home_.data_dir());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(testing::read_file(aside[0]), c.text);
    fs::remove(aside[0]);
  }
}

// A tool's own file that does not parse stops the switch before anything is
// written; the file stays as it was.
TEST_F(LongStringsTest, AToolFileIsLeftUntouchedAndTheSwitchSaysWhy) {
  const std::string env = R"({"env":{"ANTHROPIC_AUTH_TOKEN":"sk-)";
  const std::string projects = R"({"projects":{"/work":{"history":")";
  const std::string auth = R"({"security":{"auth":{"apiKey":")";
  const std::string provider = R"({"provider":{"x":{"options":{"apiKey":")";
  const fs::path claude_settings = foundation::claude_settings_path();
  const fs::path claude_json = foundation::claude_json_path();
  const fs::path gemini_settings = gemini::gemini_settings_path().value();
  const fs::path opencode_json = opencode::opencode_config_path();
  struct Case {
    const char* what;
    fs::path file;
    std::string text;
    const char* add;
    const char* switch_to;
    std::string error;  // the answer begins with it
  } cases[] = {
      {"~/.claude/settings.json with a control character", claude_settings,
       env + kLong + "\x01\"}}", "add_profile", "switch_profile",
       "解析配置 " + claude_settings.string() + " 失败，未覆盖原文件: " + broken_at_control(env) +
           "；之前配置已恢复"},
      {"~/.claude.json cut", claude_json, projects + kLong, "add_profile", "switch_profile",
       "解析配置 " + claude_json.string() + " 失败，未覆盖原文件: " + broken_at_cut(projects) +
           "；之前配置已恢复"},
      {"~/.gemini/settings.json with a control character", gemini_settings,
       auth + kLong + "\x01\"}}}", "add_gemini_profile", "switch_gemini_profile",
       "读取 ~/.gemini/settings.json 失败，未切换: " + broken_at_control(auth)},
      {"opencode.json cut", opencode_json, provider + kLong, "add_opencode_profile",
       "switch_opencode_profile",
       "解析 OpenCode 配置失败（不是合法的 JSON/JSONC）: " + broken_at_cut(provider)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(c.file.parent_path());
    testing::write_file(c.file, c.text);
    const std::string id = added_id(c.add);
    const auto switched = call(c.switch_to, OrderedJson{{"id", id}}.dump());
    EXPECT_FALSE(switched.reply.ok);
    EXPECT_EQ(switched.reply.body, c.error);
    EXPECT_EQ(testing::read_file(c.file), c.text);
    fs::remove(c.file);
  }
}

// The import says what it says of any file that is no export.
TEST_F(LongStringsTest, AnImportFileIsRefused) {
  const fs::path src = home_.root() / "export.json";
  const std::string head = R"({"profiles":[{"id":"a","name":"A","apiKey":"sk-)";
  for (const std::string& text : {head + kLong + "\x01\"}]}", head + kLong}) {
    testing::write_file(src, text);
    const auto imported = call("import_profiles", OrderedJson{{"src", src.string()}}.dump());
    EXPECT_FALSE(imported.reply.ok);
    EXPECT_EQ(imported.reply.body, "文件格式无效");
    EXPECT_FALSE(fs::exists(home_.data_dir() / "profiles.json"));
  }
}

}  // namespace
}  // namespace lumenhold::commands
