/*
 * Builds plug-in folders under a temporary home and checks which of them discovery lists, in what
 * order and with which counts. Discovery first finds marketplace sources, then reads the plug-in
 * manifests under them, then sorts the result. The source list is cached between calls against a
 * clock, so the fixture clears it around every test and supplies a clock the tests move by hand.
 * The ordering and manifest tests at the end call the helpers directly and need neither.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "codex_toolbox/plugin_files.h"
#include "codex_toolbox/plugin_sources.h"
#include "codex_toolbox/plugins.h"
#include "foundation/clock.h"
#include "unit/codex_toolbox/plugin_fixtures.h"
#include "unit/codex_toolbox/toolbox_test_support.h"

namespace lumenhold::codex_toolbox {
namespace {

namespace fs = std::filesystem;
using testing::manifest;
using testing::plugin_folder;

class PluginDiscoveryTest : public testing::ToolboxTest {
 protected:
  // The cached source list outlives a fixture object, so it is dropped both on entry and on exit;
  // otherwise folders of a deleted temporary home could answer in the next test.
  PluginDiscoveryTest() { clear_plugin_source_cache(); }
  ~PluginDiscoveryTest() override { clear_plugin_source_cache(); }
  fs::path cache() const { return codex_home() / "plugins" / "cache"; }
  // Milliseconds. The start lies well above zero so that a test can set the clock back without
  // wrapping the unsigned value.
  std::uint64_t now_ = 1'000'000;
  // The lambda reads now_ at each call, so assigning now_ moves the time at once. now_ must stay
  // declared above clock_, since members are built in that order and destroyed in reverse.
  foundation::ScopedClock clock_{[this] { return now_; }};
  // Keeps app folders installed on the host machine from adding sources and upsetting the exact
  // counts.
  testing::ScopedEnv program_files_{"ProgramFiles", nullptr};
};

TEST_F(PluginDiscoveryTest, ListsBundledAndCachedPluginsImportantFirst) {
  const fs::path bundled = cache() / "openai-bundled";
  plugin_folder(bundled / "p" / "1.9.0", manifest("p", ",\"version\":\"1.9.0\""));
  // The higher version must win by number: as plain text 1.9.0 would sort after 1.10.0. Only this
  // version's skill text mentions Chrome DevTools.
  plugin_folder(bundled / "p" / "1.10.0", manifest("p", ",\"version\":\"1.10.0\""), "inspect",
                "Drives Chrome DevTools");
  const fs::path own = cache() / "lumenhold-plugins";
  // q has a name and a skill just as r does, but its manifest carries an apps key, and the
  // expected list of two leaves it out.
  plugin_folder(own / "q", manifest("q", ",\"apps\":[]"));
  plugin_folder(own / "r", manifest("r", ",\"interface\":{\"displayName\":\"Arr\"}"));
  // A dot folder beside the plug-ins must not be taken for one.
  fs::create_directories(own / ".agents");

  // The config enables r alone. The bundled p is still listed but counts as disabled, which gives
  // one enabled of two and no enabled important plug-in.
  const CodexPluginStatus s =
      discover_codex_plugins("[plugins]\n\"r@lumenhold-plugins\" = { enabled = true }\n");
  EXPECT_TRUE(s.available);
  EXPECT_EQ(s.last_error, "");
  // The bundled source leads although its name sorts after lumenhold-plugins.
  EXPECT_EQ(s.marketplace_source,
            "openai-bundled=" + bundled.string() + "; lumenhold-plugins=" + own.string());
  ASSERT_EQ(s.plugins.size(), 2u);
  EXPECT_EQ(s.plugins[0].id, "p@openai-bundled");
  EXPECT_TRUE(s.plugins[0].important);
  EXPECT_EQ(s.plugins[0].version, "1.10.0");
  EXPECT_EQ(s.plugins[0].root, (bundled / "p" / "1.10.0").string());
  EXPECT_EQ(s.plugins[1].id, "r@lumenhold-plugins");
  EXPECT_EQ(s.plugins[1].display_name, "Arr");
  EXPECT_TRUE(s.plugins[1].enabled);
  EXPECT_EQ(s.total_count, 2u);
  EXPECT_EQ(s.enabled_count, 1u);
  EXPECT_EQ(s.important_total_count, 1u);
  EXPECT_EQ(s.important_enabled_count, 0u);
}

TEST_F(PluginDiscoveryTest, EmptyCacheGivesTheFixedErrorAndTheCacheLastsSixtySeconds) {
  EXPECT_EQ(discover_codex_plugins("").last_error, kNoPluginFoldersError);
  // The empty result of the first call was cached at 1'000'000, so this new folder stays unseen
  // until that entry runs out.
  plugin_folder(cache() / "mine" / "x", manifest("x"));
  now_ += 59'999;
  EXPECT_FALSE(discover_codex_plugins("").available) << "the cached list still answers";
  // The time is now 5 ms before the cached entry. A plain unsigned subtraction would yield a huge
  // age and drop the entry.
  now_ = 1'000'000 - 5;  // a clock that went back counts as no time
  EXPECT_FALSE(discover_codex_plugins("").available);
  // An age of exactly 60'000 ms is already too old, while 59'999 was not. The reads in between did
  // not renew the entry.
  now_ = 1'060'000;
  EXPECT_TRUE(discover_codex_plugins("").available);
  fs::remove_all(cache() / "mine");
  // The clock has not moved since the last search, so without this call the old source list would
  // still be in force.
  clear_plugin_source_cache();
  EXPECT_EQ(discover_codex_plugins("").last_error, kNoPluginFoldersError);
}

TEST_F(PluginDiscoveryTest, SourcesButNothingUsable) {
  plugin_folder(cache() / "mine" / "x", manifest("x"));
  fs::remove_all(cache() / "mine" / "x" / "skills");  // no skill: not listed
  fs::create_directories(cache() / "mine" / "y");
  EXPECT_EQ(discover_codex_plugins("").last_error, kNoPluginFoldersError);
}

TEST_F(PluginDiscoveryTest, NewestAppFolderWinsAndHostileCacheNamesAreSkipped) {
  const fs::path apps = home_.root() / "pf" / "WindowsApps";
  testing::ScopedEnv pf("ProgramFiles", (home_.root() / "pf").c_str());
  // 10.0 must beat 9.0 by number. Only the newer folder may become a source, which is why three
  // sources are expected below and not four.
  for (const char* v : {"OpenAI.Codex_9.0_x64", "OpenAI.Codex_10.0_x64"}) {
    const fs::path market = apps / v / "app/resources/plugins/openai-bundled";
    testing::write_file(market / ".agents/plugins/marketplace.json", "{}");
    plugin_folder(market / "b", manifest("b"));
  }
  // The name holds a bracket, a line break and quotes, which could end a TOML table header if it
  // were written into one. The folder is left out of the sources.
  plugin_folder(cache() / "x]\nmodel_provider = \"evil\"" / "e", manifest("e"));
  // Made before alpha, so the order expected below comes from sorting and not from creation.
  plugin_folder(cache() / "zeta" / "z", manifest("z"));
  plugin_folder(cache() / "alpha" / "a", manifest("a"));
  const auto sources = find_plugin_sources();
  ASSERT_EQ(sources.size(), 3u);
  EXPECT_EQ(sources[0].folder, apps / "OpenAI.Codex_10.0_x64/app/resources/plugins/openai-bundled");
  EXPECT_EQ(sources[1].name, "alpha");
  EXPECT_EQ(sources[2].name, "zeta");
}

TEST(PluginOrderTest, RanksDisplayNamesAndPaths) {
  auto plugin = [](std::string name, std::string market, bool important) {
    CodexPluginInfo p;
    p.display_name = std::move(name);
    p.marketplace = std::move(market);
    p.important = important;
    return p;
  };
  std::vector<CodexPluginInfo> list = {
      plugin("alpha", "openai-curated", false), plugin("Zeta", "openai-api-curated", false),
      plugin("b", "lumenhold-plugins", false),  plugin("c", "openai-bundled", false),
      plugin("d", "elsewhere", true),           plugin("e", "personal", false),
      plugin("f", "Lumenhold-plugins", false),
  };
  sort_codex_plugins(list);
  std::string order;
  for (const auto& p : list) order += p.display_name + ",";
  // The important d leads, then c and b by their marketplaces. Zeta precedes alpha, as capitals do
  // in byte order. f comes last because its marketplace differs from lumenhold-plugins in one
  // capital letter, so it gets no rank from it.
  EXPECT_EQ(order, "d,c,b,Zeta,alpha,e,f,");

  EXPECT_TRUE(compare_paths("/a/1.9.0", "/a/1.10.0") < 0);
  EXPECT_TRUE(compare_paths("/w/OpenAI.Codex_9.0", "/w/OpenAI.Codex_10.0") < 0);
  EXPECT_TRUE(compare_paths("C:\\x\\a", "C:/x//a") == 0);
  // Paths compare part by part: x is a prefix of x-y and goes first. Comparing whole strings would
  // reverse this, as a hyphen sorts before a slash.
  EXPECT_TRUE(compare_paths("/x/a", "/x-y") < 0);
  EXPECT_TRUE(compare_paths("/x/a", "/x/a/b") < 0);
  EXPECT_TRUE(compare_paths("/x/01", "/x/1") != 0) << "the bytes break the tie";
}

TEST(PluginManifestTest, FolderRules) {
  testing::TempHome home;
  const fs::path root = home.root();
  plugin_folder(root / "a", manifest("a", ",\"skills\":\"././extra\""));
  EXPECT_FALSE(read_plugin_manifest("m", root / "a", {})) << "skills/ is not the folder named";
  plugin_folder(root / "b",
                manifest(" b ", ",\"skills\":\"./skills/\",\"description\":\"breakfast\""));
  auto b = read_plugin_manifest("m", root / "b", {});
  ASSERT_TRUE(b);
  EXPECT_EQ(b->name, "b");
  // A manifest without a version gets the text local, and the blanks around the name are trimmed.
  EXPECT_EQ(b->version, "local");
  EXPECT_TRUE(b->important) << "breakfast holds fast";
  testing::write_file(root / "c/.codex-plugin/plugin.json", manifest("c"));
  testing::write_file(root / "c/skills/s1/SKILL.md", "no front matter");
  auto c = read_plugin_manifest("m", root / "c", {});
  ASSERT_TRUE(c);
  // Without front matter the skill's folder name serves as both its name and its description.
  EXPECT_EQ(c->skills[0].name, "s1");
  EXPECT_EQ(c->skills[0].description, "s1");
  // A blank name, a name that is no text, a missing name and broken JSON all give no plug-in. The
  // skill file is valid in each round, so the manifest alone decides.
  for (const char* bad : {"{\"name\":\"  \"}", "{\"name\":3}", "{}", "not json"}) {
    testing::write_file(root / "d/.codex-plugin/plugin.json", bad);
    testing::write_file(root / "d/skills/s/SKILL.md", "x");
    EXPECT_FALSE(read_plugin_manifest("m", root / "d", {})) << bad;
  }
  fs::create_directories(root / "only-agents" / ".agents");
  EXPECT_FALSE(folder_has_plugins(root / "only-agents"));
  // The index may lie directly in the folder or under .agents/plugins.
  testing::write_file(root / "idx1/marketplace.json", "{}");
  testing::write_file(root / "idx2/.agents/plugins/marketplace.json", "{}");
  EXPECT_TRUE(has_marketplace_index(root / "idx1"));
  EXPECT_TRUE(has_marketplace_index(root / "idx2"));
  EXPECT_FALSE(has_marketplace_index(root / "a"));
}

}  // namespace
}  // namespace lumenhold::codex_toolbox
