// The stores whose own answers are bare lists (skill repositories, site
// tokens) or go back to the program in a save (the settings): what the page
// must hear of a damaged file rides on the settings answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <utility>

#include "unit/commands/call_helper.h"
#include "unit/support/temp_home.h"

namespace lumenhold::commands {
namespace {

using foundation::OrderedJson;

class FileNoticesTest : public testing::CommandTableTest {
 protected:
  // The settings answer's notices, "" for none.
  std::pair<std::string, std::string> notices() {
    const OrderedJson settings = ok_json("get_app_settings", "{}");
    return {settings.value("notice", ""), settings.value("noticeEn", "")};
  }
};

TEST_F(FileNoticesTest, ADamagedFileIsToldInBothLanguagesAndItsCopyOnce) {
  struct Case {
    const char* file;
    const char* load;          // the store's own answer
    const char* empty_answer;  // what it answers for the damaged file
    const char* save;          // a change that writes the file anew
    std::string save_args;
    const char* meanwhile;
    const char* meanwhile_en;
  } cases[] = {
      {"skill_repos.json", "get_skill_repos", "[]", "add_skill_repo",
       R"({"url":"https://example.com/r","branch":"main"})", "技能仓库列表暂按空列表显示",
       "the skill repositories show as empty"},
      {"site_balance_tokens.json", "get_site_balance_tokens", "[]", "save_site_balance_token",
       R"({"baseUrl":"https://relay.example.com","token":"tok-0123456789abcdef"})",
       "站点令牌列表暂按空列表显示", "the site tokens show as empty"},
      {"settings.json", nullptr, nullptr, "save_app_settings", "", "设置暂按默认值显示",
       "the settings show their defaults"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    foundation::reset_data_dir_for_tests();
    const auto path = home_.data_dir() / c.file;
    std::filesystem::create_directories(path.parent_path());
    testing::write_file(path, "{\"broken\": [");
    EXPECT_EQ(notices(), notices()) << "told at every load until the file is replaced";

    if (c.load) {
      auto answer = testing::call_json(dispatcher_, c.load, "{}");
      ASSERT_TRUE(answer.answered && answer.reply.ok) << answer.reply.body;
      EXPECT_EQ(answer.reply.body, c.empty_answer) << "the list keeps its shape";
    }
    auto [zh, en] = notices();
    EXPECT_NE(zh.find(c.file), std::string::npos) << zh;
    EXPECT_NE(zh.find("已损坏，无法读取"), std::string::npos) << zh;
    EXPECT_NE(zh.find(c.meanwhile), std::string::npos) << zh;
    EXPECT_NE(en.find(c.file), std::string::npos) << en;
    EXPECT_NE(en.find("is damaged"), std::string::npos) << en;
    EXPECT_NE(en.find(c.meanwhile_en), std::string::npos) << en;
    EXPECT_EQ(testing::read_file(path), "{\"broken\": [") << "left as it is until a save";

    std::string args = c.save_args;
    if (args.empty()) {
      // The page sends the answer it loaded back, notice keys included.
      OrderedJson settings = ok_json("get_app_settings", "{}");
      ASSERT_TRUE(settings.contains("notice"));
      settings["theme"] = "dark";
      args = OrderedJson{{"settings", settings}}.dump();
    }
    ok_json(c.save, args);
    const auto aside = testing::moved_aside_files(path.parent_path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(testing::read_file(aside[0]), "{\"broken\": [");

    std::tie(zh, en) = notices();
    EXPECT_NE(
        zh.find("配置文件 " + std::string(c.file) + " 已损坏，原文件已另存为 " + aside[0].string()),
        std::string::npos)
        << zh;
    EXPECT_NE(en.find("was damaged; the original was saved as " + aside[0].string()),
              std::string::npos)
        << en;
    EXPECT_EQ(notices(), std::make_pair(std::string(), std::string())) << "told once";
    if (std::string(c.file) == "settings.json") {
      const OrderedJson saved = ok_json("get_app_settings", "{}");
      EXPECT_EQ(saved["theme"], "dark");
      EXPECT_EQ(testing::read_file(path).find("notice"), std::string::npos) << "not stored";
    }
    std::filesystem::remove(aside[0]);
  }
}

}  // namespace
}  // namespace lumenhold::commands
