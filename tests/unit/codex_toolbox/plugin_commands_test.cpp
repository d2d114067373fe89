/*
 * Drives the plug-in commands from end to end against a fake codex program and a temporary Codex
 * home. An apply turns the source into an accepted repository, runs the program, writes
 * config.toml and reports its progress to a sink; the tests compare the program's log, the file
 * and the events. Enabling and repairing work on config.toml and the plug-in folders without a
 * progress sink. The list of plug-in sources is cached between calls, so a test that adds folders
 * after a call has to clear that cache first.
 */
#include "codex_toolbox/plugin_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <toml++/toml.h>

#include "codex_toolbox/codex_cli.h"
#include "codex_toolbox/plugin_sources.h"
#include "codex_toolbox/state_store.h"
#include "foundation/events.h"
#include "platform/process.h"
#include "profiles/backups.h"
#include "unit/codex_toolbox/plugin_fixtures.h"
#include "unit/codex_toolbox/toolbox_test_support.h"
#include "unit/support/toml_check.h"

namespace lumenhold::codex_toolbox {
namespace {

namespace fs = std::filesystem;
using testing::manifest;
using testing::plugin_folder;
using testing::read_file;
using testing::write_file;

// A fake `codex` first on PATH: it appends "CODEX_HOME=<value> <args>" to
// codex.log and behaves as the file codex.mode says: "silent-fail" exits 1
// without output, "conflict-once" refuses the first add as a conflict.
class PluginCommandsTest : public testing::ToolboxTest {
 protected:
  // The cache outlives a single test, so it is cleared before the first call and again in the
  // destructor; otherwise one test could be answered with the folders of another.
  PluginCommandsTest() {
    clear_plugin_source_cache();
    const fs::path script = bin() / "codex";
    // In a call such as "plugin marketplace add" the third argument is add, so only an add can
    // meet the conflict and a remove goes through. The marker file once is made at the first
    // refusal, which lets the second add succeed. The message mixes upper and lower case, and the
    // apply must still take it for a conflict.
    write_file(
        script,
        "#!/bin/sh\n"
        "d='" +
            bin().string() +
            "'\n"
            "echo \"CODEX_HOME=$CODEX_HOME $*\" >> \"$d/codex.log\"\n"
            "mode=$(cat \"$d/codex.mode\" 2>/dev/null)\n"
            "if [ \"$mode\" = silent-fail ]; then exit 1; fi\n"
            "if [ \"$mode\" = conflict-once ] && [ \"$3\" = add ] && [ ! -e \"$d/once\" ]; then\n"
            "  touch \"$d/once\"; echo 'Error: Marketplace already added from a DIFFERENT SOURCE' "
            ">&2; exit 1\n"
            "fi\n"
            "exit 0\n");
    fs::permissions(script, fs::perms::owner_all);
  }
  ~PluginCommandsTest() override { clear_plugin_source_cache(); }

  fs::path bin() const { return home_.root() / "bin"; }
  fs::path config() const { return codex_home() / "config.toml"; }
  std::string cli_log() const {
    return fs::exists(bin() / "codex.log") ? read_file(bin() / "codex.log") : "";
  }
  void mode(const std::string& m) const { write_file(bin() / "codex.mode", m); }
  // Returns a copy made under the lock that the sink also takes, so a test can compare the list
  // without holding the mutex.
  std::vector<std::string> events() {
    std::lock_guard lock(events_mutex_);
    return events_;
  }
  // Payloads are compared as text, so the order of the keys and the total of 6 must match what the
  // apply sends, letter for letter.
  static std::string step(int n, const char* label) {
    return "{\"step\":" + std::to_string(n) + ",\"total\":6,\"label\":\"" + label + "\"}";
  }

  // The fake program's folder comes first so that it hides a real codex; the system folders stay
  // behind it because the script needs cat and touch.
  testing::ScopedEnv path_{
      "PATH", ((home_.root() / "bin").string() + ":/usr/local/bin:/usr/bin:/bin").c_str()};
  testing::ScopedEnv program_files_{"ProgramFiles", nullptr};
  std::mutex events_mutex_;
  std::vector<std::string> events_;
  // What the apply is handed for its progress.
  const foundation::EventSink progress_ = [this](std::string_view event, std::string payload) {
    std::lock_guard lock(events_mutex_);
    if (event == "plugin-marketplace-progress") events_.push_back(payload);
  };
  const std::string address_ = default_marketplace_repository();
};

TEST_F(PluginCommandsTest, FullApplyAddsThroughTheCliAndWritesTheTable) {
  // The old table of the same name stands before another marketplace. The apply must drop it,
  // leave [marketplaces.other] as it was and put the new table at the end.
  write_file(config(),
             "model = \"gpt-5\"\n\n[marketplaces.lumenhold-plugins]\nsource = \"old\"\n\n"
             "[marketplaces.other]\nsource_type = \"git\"\nsource = \"o\"\n");
  // A source of blanks stands for the default repository, which is why address_ turns up in the
  // log, in the file and in the saved state.
  auto snap = apply_plugin_marketplace_task("  ", progress_);
  ASSERT_TRUE(snap.ok()) << snap.error();
  // Step 5 is not reported on this route: the numbers go from 4 to 6 while the total stays 6.
  EXPECT_EQ(events(),
            (std::vector<std::string>{step(1, "prepare"), step(2, "install"), step(3, "install"),
                                      step(4, "verify"), step(6, "done")}));
  EXPECT_EQ(cli_log(), "CODEX_HOME=" + codex_home().string() + " plugin marketplace add " +
                           address_ + " --json\n");
  const std::string text = read_file(config());
  // last_updated changes with the clock, so the pattern asks for digits only. The address is
  // escaped first, or its dots would match other characters too.
  EXPECT_TRUE(std::regex_match(
      text,
      std::regex("model = \"gpt-5\"\n\n\\[marketplaces\\.other\\]\nsource_type = \"git\"\n"
                 "source = \"o\"\n\n\\[marketplaces\\.lumenhold-plugins\\]\n"
                 "last_updated = \"[0-9]+\"\nsource_type = \"git\"\nsource = \"" +
                 std::regex_replace(address_, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                 "\"\n")))
      << text;
  EXPECT_EQ(testing::toml_error(text), "");
  EXPECT_EQ(load_toolbox_state().plugin_marketplace_input, address_);
  EXPECT_EQ(snap->plugin_marketplace_input, address_);
}

TEST_F(PluginCommandsTest, ConflictRemovesTheOldMarketplaceAndAddsAgain) {
  mode("conflict-once");
  // The fake program deletes nothing, so if these folders are gone afterwards, the apply itself
  // removed them. They hold the old marketplace, the staging area and the cached plug-ins.
  for (const char* rel : {".tmp/marketplaces/lumenhold-plugins", ".tmp/marketplaces/.staging",
                          "plugins/cache/lumenhold-plugins"})
    write_file(codex_home() / rel / "f", "x");
  auto snap = apply_plugin_marketplace_task("", progress_);
  ASSERT_TRUE(snap.ok()) << snap.error();
  const std::string home = "CODEX_HOME=" + codex_home().string();
  // The log proves the order: add, remove, add again. Without the remove in between, the second
  // add would meet the old entry in a real Codex home.
  EXPECT_EQ(cli_log(), home + " plugin marketplace add " + address_ + " --json\n" + home +
                           " plugin marketplace remove lumenhold-plugins --json\n" + home +
                           " plugin marketplace add " + address_ + " --json\n");
  EXPECT_FALSE(fs::exists(codex_home() / ".tmp/marketplaces/lumenhold-plugins"));
  EXPECT_FALSE(fs::exists(codex_home() / ".tmp/marketplaces/.staging"));
  EXPECT_FALSE(fs::exists(codex_home() / "plugins/cache/lumenhold-plugins"));
}

TEST_F(PluginCommandsTest, FailedAddWritesTheFallbackTableAndKeepsTheState) {
  mode("silent-fail");
  auto snap = apply_plugin_marketplace_task(address_, progress_);
  ASSERT_FALSE(snap.ok());
  // The program printed nothing, so the message carries a fixed text in place of its output, next
  // to the exit code. The table is written even so, and the events stop at step 2 because no later
  // step was reached.
  EXPECT_EQ(snap.error(),
            "Codex CLI 安装插件市场失败(exit 1)：无错误输出\n已尝试自动修复 lumenhold-plugins "
            "来源冲突并写入 config.toml 作为兜底；请确认 Codex CLI 和 Git 可用后重试。");
  EXPECT_NE(read_file(config()).find("[marketplaces.lumenhold-plugins]\nlast_updated = "),
            std::string::npos);
  EXPECT_EQ(events(), (std::vector<std::string>{step(1, "prepare"), step(2, "install")}));
  EXPECT_EQ(load_toolbox_state().plugin_marketplace_input, address_) << "the loader's default";
}

TEST_F(PluginCommandsTest, NoCliGivesTheInstallHintAndTheFallback) {
  // This inner PATH hides the one of the fixture until the test ends, so not even the fake program
  // is found. The install hint then leads the message, and the fallback table is still written.
  testing::ScopedEnv no_path("PATH", "/nonexistent");
  auto snap = apply_plugin_marketplace_task("", progress_);
  ASSERT_FALSE(snap.ok());
  EXPECT_TRUE(snap.error().starts_with(std::string(kCodexCliNotFoundError) + "\n已尝试自动修复"))
      << snap.error();
  EXPECT_NE(read_file(config()).find("[marketplaces.lumenhold-plugins]"), std::string::npos);
}

TEST_F(PluginCommandsTest, QuickPathRunsNothing) {
  // The quick path needs two things: a marketplace with this source, under any name, and a plug-in
  // in the cache. The text has no newline at its end, so comparing it afterwards shows that the
  // file was not written again.
  const std::string text = "[marketplaces.any-name]\nsource = \"" + address_ + "\"";
  write_file(config(), text);
  plugin_folder(codex_home() / "plugins/cache/lumenhold-plugins/p", manifest("p"));
  auto snap = apply_plugin_marketplace_task(address_, progress_);
  ASSERT_TRUE(snap.ok()) << snap.error();
  EXPECT_EQ(cli_log(), "");
  EXPECT_EQ(read_file(config()), text);
  EXPECT_EQ(events(), (std::vector<std::string>{step(1, "prepare"), step(6, "done")}));
}

TEST_F(PluginCommandsTest, SourcesMapOntoAcceptedRepositories) {
  const auto repos = accepted_marketplace_repositories();
  ASSERT_EQ(repos.size(), 3u);
  EXPECT_EQ(*normalize_marketplace_source("  " + repos[0].https + " "), repos[0].https);
  EXPECT_EQ(*normalize_marketplace_source(repos[1].ssh), repos[1].https);
  EXPECT_TRUE(repos[1].ssh.starts_with("git@"));
  // The third repository has no ssh address. A source of blanks must still give the default and
  // not match that empty string.
  EXPECT_EQ(repos[2].ssh, "");
  EXPECT_EQ(*normalize_marketplace_source("  "), default_marketplace_repository());
  EXPECT_EQ(*normalize_marketplace_source(default_marketplace_repository()),
            default_marketplace_repository());
  // Anything else is no source: it is refused, not swapped for the default.
  const std::string no_git = repos[0].https.substr(0, repos[0].https.size() - 4);
  for (const std::string& other : {no_git, std::string("HTTPS://GITHUB.COM/x.git"),
                                   std::string("javascript:alert(1)"), std::string("/some/dir")}) {
    auto r = normalize_marketplace_source(other);
    ASSERT_FALSE(r.ok()) << other;
    EXPECT_EQ(r.error(), "不支持的插件市场来源");
  }
  // The source is checked before anything else happens: a refused one leaves no log, no
  // config.toml and no event.
  auto refused = apply_plugin_marketplace_task("file:///x", progress_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "不支持的插件市场来源");
  EXPECT_EQ(cli_log(), "");
  EXPECT_FALSE(fs::exists(config()));
  EXPECT_TRUE(events().empty());
  // The type is told from the form of the text alone, and the git@ prefix counts in upper case
  // too. A folder has the type local although normalize_marketplace_source refuses it as a source.
  EXPECT_EQ(marketplace_source_type("GIT@h:x"), "git");
  EXPECT_EQ(marketplace_source_type("/some/folder"), "local");
}

TEST_F(PluginCommandsTest, EnablingOneId) {
  // An id of blanks is refused before the backup is made, so neither the backups folder nor
  // config.toml appears.
  auto bad = enable_codex_builtin_plugin_body(" \n ");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "非法插件 ID");
  EXPECT_FALSE(fs::exists(home_.data_dir() / "backups"));
  EXPECT_FALSE(fs::exists(config()));

  // An id no plug-in here has would make a file Codex refuses.
  write_file(config(), "model = \"gpt-5\"\n");
  auto unknown = enable_codex_builtin_plugin_body("nothing@nowhere");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "未找到该内置插件，未启用");
  EXPECT_EQ(read_file(config()), "model = \"gpt-5\"\n");
  fs::remove(config());

  // The lookup of the unknown id has filled the cache, so without this call the folder made next
  // might not be seen.
  clear_plugin_source_cache();
  plugin_folder(codex_home() / "plugins/cache/openai-curated/github", manifest("github"));
  // Blanks around the id are trimmed. The part after the @ is the folder under plugins/cache, the
  // part before it the plug-in's name.
  auto ok = enable_codex_builtin_plugin_body(" github@openai-curated ");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(read_file(config()), "[plugins]\n\"github@openai-curated\" = { enabled = true }\n");

  // When the plug-in has a table of its own, its enabled line is replaced there, losing indent and
  // comment, and no entry is added under [plugins].
  write_file(config(), "[plugins.\"github@openai-curated\"]\n  enabled = false # off\n");
  ASSERT_TRUE(enable_codex_builtin_plugin_body("github@openai-curated").ok());
  EXPECT_EQ(read_file(config()), "[plugins.\"github@openai-curated\"]\nenabled = true");
}

TEST_F(PluginCommandsTest, EnablingImportantPluginsRegistersHostileSourcesSafely) {
  EXPECT_EQ(enable_important_codex_builtin_plugins_body().error(), kNoPluginFoldersError);
  EXPECT_FALSE(fs::exists(config()));
  clear_plugin_source_cache();  // the empty list would answer for 60 s
  for (const char* name : {"x]\nmodel_provider = \"evil\"", "a\"b"}) {
    const fs::path market = codex_home() / "plugins/cache" / name;
    write_file(market / "marketplace.json", "{}");
    // The second folder's plug-in is named web2 to tell the two ids apart. The description is what
    // marks both as important; calm below has none and stays off.
    plugin_folder(market / "web", manifest(std::string("web") + (name[0] == 'a' ? "2" : "")), "s",
                  "a browser");
  }
  plugin_folder(codex_home() / "plugins/cache/plain/calm", manifest("calm"));
  write_file(config(), "model = \"gpt-5\"\n");
  auto snap = enable_important_codex_builtin_plugins_body();
  ASSERT_TRUE(snap.ok()) << snap.error();
  const std::string text = read_file(config());
  ASSERT_EQ(testing::toml_error(text), "") << text;
  // The file is parsed, not searched, because the text of a name may stand inside a quoted key
  // without being a key of its own.
  const toml::table doc = toml::parse(text);
  EXPECT_FALSE(doc.contains("model_provider")) << text;
  EXPECT_TRUE(doc["marketplaces"]["a\"b"].is_table()) << text;
  // Of the three folders only a"b gets a table: the name with a newline is skipped, and plain has
  // no marketplace.json.
  EXPECT_EQ(doc["marketplaces"].as_table()->size(), 1u) << "control characters: skipped";
  EXPECT_EQ(doc["plugins"]["web2@a\"b"]["enabled"].value_or(false), true) << text;
  EXPECT_FALSE(doc["plugins"]["calm@plain"]) << "not important";
  EXPECT_EQ(snap->builtin_plugins.important_enabled_count, 1u);
}

TEST_F(PluginCommandsTest, RepairPrunesStaleLocalTablesOnly) {
  auto empty = repair_openai_bundled_plugins_body();
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(read_file(config()), "");

  // The local marketplace points to a folder that does not exist and goes; the git one stays,
  // since its source is not a folder to look for.
  write_file(
      config(),
      "[marketplaces.openai-bundled]\nsource_type = \"local\"\nsource = \"/gone/app/9\"\n\n"
      "[marketplaces.openai-curated]\nsource_type = \"git\"\nsource = \"https://x/y.git\"\n");
  ASSERT_TRUE(repair_openai_bundled_plugins_body().ok());
  EXPECT_EQ(read_file(config()),
            "[marketplaces.openai-curated]\nsource_type = \"git\"\nsource = \"https://x/y.git\"");
}

// The real Codex CLI loads what the plug-in commands write.
TEST_F(PluginCommandsTest, RealCodexCliAcceptsTheWrittenConfig) {
  if (!fs::exists(LH_CODEX_CLI))
    GTEST_SKIP() << "Codex CLI not installed (scripts/bootstrap runs npm ci in tests/codex-cli)";
  // The steps below let each way of writing leave its mark in one file: enabling the important
  // plug-ins, enabling one id, and the fallback table of a failed apply.
  const fs::path market = codex_home() / "plugins/cache/a\"b";
  write_file(market / "marketplace.json", "{}");
  plugin_folder(market / "web", manifest("web"), "s", "a browser");
  write_file(config(), "model = \"gpt-5\"\n");
  ASSERT_TRUE(enable_important_codex_builtin_plugins_body().ok());
  ASSERT_TRUE(enable_codex_builtin_plugin_body("x\"]\nmodel_provider = \"evil\"@m").ok() == false);
  clear_plugin_source_cache();
  // The manifest's name holds a quote and a bracket but no newline. A plug-in with that id now
  // exists, so enabling it succeeds and its key has to be escaped in the file.
  plugin_folder(codex_home() / "plugins/cache/m/evil",
                R"({"name":"x\"]model_provider = \"evil\""})");
  ASSERT_TRUE(enable_codex_builtin_plugin_body("x\"]model_provider = \"evil\"@m").ok());
  // The fake program fails on purpose, so the apply writes its fallback table; its error is
  // expected and not looked at.
  mode("silent-fail");
  (void)apply_plugin_marketplace_task("", progress_);
  const std::string blackhole = "http://127.0.0.1:9";
  // The real program is started by its full path, as the fake one is first on PATH. The proxies
  // point at a local port to keep it off the network, and the time limit ends a run that hangs.
  // Exit code 0 means that it could load config.toml.
  auto rc = platform::run_bounded({LH_CODEX_CLI, "mcp", "list"},
                                  {{"HOME", home_.home().string()},
                                   {"CODEX_HOME", codex_home().string()},
                                   {"HTTPS_PROXY", blackhole},
                                   {"HTTP_PROXY", blackhole},
                                   {"ALL_PROXY", blackhole}},
                                  std::chrono::seconds(60));
  ASSERT_TRUE(rc.ok()) << rc.error();
  EXPECT_EQ(*rc, 0) << read_file(config());
}

}  // namespace
}  // namespace lumenhold::codex_toolbox
