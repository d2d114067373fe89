/*
 * Drives the skill, repository and path-picking commands through a dispatcher, over a temporary
 * home directory. The skills fixture keeps one dispatcher for a whole test, so later calls see the
 * files that earlier ones wrote. The dialog test instead builds an application, state, pool and
 * dispatcher for each row. Replies are compared as the raw text the page would get, which is JSON
 * on success and a plain message on failure.
 */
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
  // The members are built before this body runs, so the temporary home is already in place when
  // the data directory is reset.
  SkillsCommandTable() {
    ::unsetenv("CODEX_HOME");
    foundation::reset_data_dir_for_tests();
  }
  // An unanswered call is recorded as a failure here, so the tests below can go straight to the
  // reply.
  testing::CallOutcome call(const std::string& name, const std::string& args) {
    auto out = testing::call_json(dispatcher_, name, args);
    EXPECT_TRUE(out.answered) << name;
    return out;
  }

  testing::TempHome home_;
  testing::NullApp app_;
  foundation::AppState state_;
  WorkerPool pool_;
  // Built from the three members above it, so it has to be declared after them; it is also
  // destroyed before them.
  Dispatcher dispatcher_{app_, state_, pool_};
};

TEST_F(SkillsCommandTable, RepositoriesThroughTheTable) {
  // The spaces around the address are trimmed and the empty branch becomes "main", as the stored
  // file shows.
  auto added = call("add_skill_repo", R"({"url":" https://h.test/u ","branch":""})");
  ASSERT_TRUE(added.reply.ok) << added.reply.body;
  EXPECT_EQ(added.reply.body, "null");
  EXPECT_EQ(testing::read_file(home_.data_dir() / "skill_repos.json"),
            "{\n  \"repos\": [\n    {\n      \"url\": \"https://h.test/u\",\n"
            "      \"branch\": \"main\",\n      \"enabled\": true\n    }\n  ]\n}");
  // Matches the stored entry only because the first call was normalized before saving; the reply
  // is then an error and the list keeps one entry.
  auto again = call("add_skill_repo", R"({"url":"https://h.test/u","branch":"main"})");
  EXPECT_FALSE(again.reply.ok);
  EXPECT_EQ(again.reply.body, "Repository already exists");
  EXPECT_EQ(call("get_skill_repos", "{}").reply.body,
            R"([{"url":"https://h.test/u","branch":"main","enabled":true}])");
  // Removal needs the address alone, without a branch.
  EXPECT_EQ(call("remove_skill_repo", R"({"url":"https://h.test/u"})").reply.body, "null");
  EXPECT_EQ(call("get_skill_repos", "{}").reply.body, "[]");
}

TEST_F(SkillsCommandTable, SkillsSaveListDeleteAndTemplateInstall) {
  EXPECT_EQ(call("save_skill", R"({"name":"git:commit","content":"c"})").reply.body, "null");
  // A colon is accepted in "git:commit", saved without a sourceType, but refused in "C:notes",
  // saved as a "skill".
  EXPECT_EQ(
      call("save_skill", R"({"name":"C:notes","content":"c","sourceType":"skill"})").reply.body,
      "技能名称包含非法字符");
  // With an empty address the name is looked up in the built-in catalog, which gives the
  // description checked below.
  EXPECT_EQ(call("install_skill_from_url", R"({"name":"code-review","url":""})").reply.body,
            "null");
  const auto listed = OrderedJson::parse(call("get_skills", "{}").reply.body);
  // Two entries: the refused "C:notes" left nothing behind.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["name"], "code-review");
  EXPECT_EQ(listed[0]["description"], "Installed from catalog");
  EXPECT_EQ(listed[1]["name"], "git:commit");
  const auto catalog = OrderedJson::parse(call("get_catalog_skills", "{}").reply.body);
  // Count and position are both pinned, so adding or moving a catalog entry means changing these
  // numbers.
  ASSERT_EQ(catalog.size(), 32u);
  EXPECT_EQ(catalog[17]["name"], "code-review");
  EXPECT_EQ(catalog[17]["installed"], true);
  EXPECT_EQ(call("delete_skill", R"({"name":"code-review","sourceType":"skill"})").reply.body,
            "null");
  EXPECT_EQ(OrderedJson::parse(call("get_skills", "{}").reply.body).size(), 1u);
}

TEST_F(SkillsCommandTable, ZipAndSearchErrorsReachThePage) {
  // The text "true" is not the boolean true, so no application counts as chosen. That is reported
  // before the archive is opened, since the missing file is not mentioned.
  auto none = call("install_skill_from_zip", R"({"path":"/nowhere.zip","apps":{"claude":"true"}})");
  EXPECT_EQ(none.reply.body, "请至少选择一个目标应用");
  auto missing =
      call("install_skill_from_zip", R"({"path":"/nowhere.zip","apps":{"claude":true}})");
  // Searching backwards from position 0 can only match at the start, so this compares the prefix
  // and leaves the system's own error text open.
  EXPECT_EQ(missing.reply.body.rfind("打开 ZIP 失败: ", 0), 0u) << missing.reply.body;

  testing::LoopbackHttpServer api(
      [](const testing::SeenRequest&, testing::LoopbackHttpServer::Connection& c) {
        c.write(testing::LoopbackHttpServer::response(403, "{}"));
      });
  // Sends the search to the loopback server. Declared after the server, so the variable is
  // restored before the server stops.
  testing::ScopedEnv api_url("LUMENHOLD_GITHUB_API_URL", api.url().c_str());
  auto denied = call("search_github_skills", R"({"query":"x"})");
  EXPECT_FALSE(denied.reply.ok);
  EXPECT_EQ(denied.reply.body, "GitHub API returned 403 Forbidden");
}

// An application whose dialog answers from the test and records what it was
// asked.
class DialogApp : public commands::AppHandle {
 public:
  void emit(std::string_view, const OrderedJson&) override {}
  Result<std::optional<std::string>> pick_path(const PathRequest& request) override {
    asked.push_back(request);
    return answer;
  }
  // The default is a success holding no path, which is how a cancelled dialog looks.
  Result<std::optional<std::string>> answer = std::optional<std::string>();
  std::vector<PathRequest> asked;
};

// The two commands treat a path that is not absolute differently: "skill.zip" is an error for the
// archive, while "sync" gives null for the folder, the same as cancelling. A byte that is not
// UTF-8, such as FF, comes back as the replacement character EF BF BD, so the reply stays valid
// JSON.
TEST(PickPathCommands, AnswersOfTheDialogBecomeTheResult) {
  testing::TempHome home;
  struct Case {
    const char* what;
    const char* command;
    Result<std::optional<std::string>> answer;
    bool ok;
    std::string body;
  } cases[] = {
      {"archive chosen", "pick_skill_zip", std::optional<std::string>("/home/u/My Skill.zip"), true,
       R"("/home/u/My Skill.zip")"},
      {"archive cancelled", "pick_skill_zip", std::optional<std::string>(), true, "null"},
      {"archive typed as a relative path", "pick_skill_zip",
       std::optional<std::string>("skill.zip"), false,
       "解析所选文件路径失败: 不是本地文件路径: skill.zip"},
      {"invalid UTF-8 replaced", "pick_skill_zip", std::optional<std::string>("/a/\xff.zip"), true,
       "\"/a/\xEF\xBF\xBD.zip\""},
      {"host without a dialog", "pick_skill_zip", Err(kNoFileDialog), false, kNoFileDialog},
      {"folder chosen", "pick_data_dir", std::optional<std::string>("/data/sync"), true,
       R"("/data/sync")"},
      {"folder that is not a local path", "pick_data_dir", std::optional<std::string>("sync"), true,
       "null"},
      {"folder cancelled", "pick_data_dir", std::optional<std::string>(), true, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new application for each row, so exactly one recorded request is expected below.
    DialogApp app;
    app.answer = c.answer;
    foundation::AppState state;
    WorkerPool pool;
    Dispatcher dispatcher{app, state, pool};
    auto out = testing::call_json(dispatcher, c.command, "{}");
    ASSERT_TRUE(out.answered);
    EXPECT_EQ(out.reply.ok, c.ok);
    EXPECT_EQ(out.reply.body, c.body);
    ASSERT_EQ(app.asked.size(), 1u);
    const PathRequest& asked = app.asked[0];
    if (std::string_view(c.command) == "pick_skill_zip") {
      EXPECT_EQ(asked.kind, PathRequest::Kind::kFile);
      EXPECT_EQ(asked.filter_name, "ZIP");
      EXPECT_EQ(asked.extensions, std::vector<std::string>{"zip"});
    } else {
      EXPECT_EQ(asked.kind, PathRequest::Kind::kFolder);
      EXPECT_TRUE(asked.filter_name.empty());
    }
    // Stops the workers while the application, state and dispatcher they may use still exist.
    pool.shutdown();
  }
}

}  // namespace
}  // namespace lumenhold::commands
