#include <gtest/gtest.h>

#include <cstdlib>

#include "commands/dispatch.h"
#include "commands/worker_pool.h"
#include "foundation/app_state.h"
#include "foundation/data_dir.h"
#include "unit/commands/call_helper.h"
#include "unit/support/loopback_http_server.h"
#include "unit/support/scoped_env.h"
#include "unit/support/temp_home.h"

namespace lumenhold::commands {
namespace {

using foundation::OrderedJson;

class SkillsCommandTable : public ::testing::Test {
 protected:
  SkillsCommandTable() {
    ::unsetenv("CODEX_HOME");
    foundation::reset_data_dir_for_tests();
  }
  testing::CallOutcome call(const std::string& name, const std::string& args) {
    auto out = testing::call_json(dispatcher_, name, args);
    EXPECT_TRUE(out.answered) << name;
    return out;
  }

  testing::TempHome home_;
  testing::NullApp app_;
  foundation::AppState state_;
  WorkerPool pool_;
  Dispatcher dispatcher_{app_, state_, pool_};
};

TEST_F(SkillsCommandTable, RepositoriesThroughTheTable) {
  auto added = call("add_skill_repo", R"({"url":" u ","branch":""})");
  ASSERT_TRUE(added.reply.ok) << added.reply.body;
  EXPECT_EQ(added.reply.body, "null");
  EXPECT_EQ(testing::read_file(home_.data_dir() / "skill_repos.json"),
            "{\n  \"repos\": [\n    {\n      \"url\": \"u\",\n      \"branch\": \"main\",\n"
            "      \"enabled\": true\n    }\n  ]\n}");
  auto again = call("add_skill_repo", R"({"url":"u","branch":"main"})");
  EXPECT_FALSE(again.reply.ok);
  EXPECT_EQ(again.reply.body, "Repository already exists");
  EXPECT_EQ(call("get_skill_repos", "{}").reply.body,
            R"([{"url":"u","branch":"main","enabled":true}])");
  EXPECT_EQ(call("remove_skill_repo", R"({"url":"u"})").reply.body, "null");
  EXPECT_EQ(call("get_skill_repos", "{}").reply.body, "[]");
}

TEST_F(SkillsCommandTable, SkillsSaveListDeleteAndTemplateInstall) {
  EXPECT_EQ(call("save_skill", R"({"name":"git:commit","content":"c"})").reply.body, "null");
  EXPECT_EQ(
      call("save_skill", R"({"name":"C:notes","content":"c","sourceType":"skill"})").reply.body,
      "技能名称包含非法字符");
  EXPECT_EQ(call("install_skill_from_url", R"({"name":"code-review","url":""})").reply.body,
            "null");
  const auto listed = OrderedJson::parse(call("get_skills", "{}").reply.body);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["name"], "code-review");
  EXPECT_EQ(listed[0]["description"], "Installed from catalog");
  EXPECT_EQ(listed[1]["name"], "git:commit");
  const auto catalog = OrderedJson::parse(call("get_catalog_skills", "{}").reply.body);
  ASSERT_EQ(catalog.size(), 32u);
  EXPECT_EQ(catalog[17]["name"], "code-review");
  EXPECT_EQ(catalog[17]["installed"], true);
  EXPECT_EQ(call("delete_skill", R"({"name":"code-review","sourceType":"skill"})").reply.body,
            "null");
  EXPECT_EQ(OrderedJson::parse(call("get_skills", "{}").reply.body).size(), 1u);
}

TEST_F(SkillsCommandTable, ZipAndSearchErrorsReachThePage) {
  auto none = call("install_skill_from_zip", R"({"path":"/nowhere.zip","apps":{"claude":"true"}})");
  EXPECT_EQ(none.reply.body, "请至少选择一个目标应用");
  auto missing =
      call("install_skill_from_zip", R"({"path":"/nowhere.zip","apps":{"claude":true}})");
  EXPECT_EQ(missing.reply.body.rfind("打开 ZIP 失败: ", 0), 0u) << missing.reply.body;

  testing::LoopbackHttpServer api(
      [](const testing::SeenRequest&, testing::LoopbackHttpServer::Connection& c) {
        c.write(testing::LoopbackHttpServer::response(403, "{}"));
      });
  testing::ScopedEnv api_url("LUMENHOLD_GITHUB_API_URL", api.url().c_str());
  auto denied = call("search_github_skills", R"({"query":"x"})");
  EXPECT_FALSE(denied.reply.ok);
  EXPECT_EQ(denied.reply.body, "GitHub API returned 403 Forbidden");
}

}  // namespace
}  // namespace lumenhold::commands
