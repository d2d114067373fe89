/*
 * Checks the snapshot built from the stored state, config.toml and plug-in discovery, along with
 * the text helpers under it. The fixture tests write a state or config into a temporary Codex
 * home, build a snapshot and look at its fields or JSON. The table tests that follow feed helpers
 * plain text, one rule a row, and touch no files.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codex_toolbox/mobile_defaults.h"
#include "codex_toolbox/shared_ops.h"
#include "codex_toolbox/snapshot.h"
#include "codex_toolbox/state_store.h"
#include "foundation/text.h"
#include "foundation/toml_lines.h"
#include "toolbox_test_support.h"

namespace lumenhold::codex_toolbox {
namespace {

using testing::write_file;

class Snapshot : public testing::ToolboxTest {};

TEST_F(Snapshot, WithoutAStateFileItIsTheDefault) {
  const std::string json = foundation::to_compact_json(to_json(build_codex_toolbox_snapshot()));
  // Parsed into a type that keeps the order of keys; one that sorted them would make the check
  // below meaningless.
  const auto parsed = foundation::OrderedJson::parse(json);
  std::vector<std::string> keys;
  for (const auto& [k, _] : parsed.items()) keys.push_back(k);
  // Both the set and the order of the keys are fixed, so a field added to the snapshot has to be
  // added here as well.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "pluginMarketplaceInput", "pluginMarketplaces", "builtinPlugins",
                      "sessionBindings", "codexThreads", "syncedCodexThreads",
                      "trashedCodexThreads", "sessionSync", "mobileChannels",
                      "selectedMobileThreadId", "mobileRemote", "codexHome", "codexConfigPath"}));
  EXPECT_EQ(json.find('\n'), std::string::npos);
  // Works as a test of compactness only while no text value in the default snapshot holds a colon
  // followed by a blank.
  EXPECT_EQ(json.find(": "), std::string::npos);
  EXPECT_EQ(parsed["codexThreads"], foundation::OrderedJson::array());
  EXPECT_EQ(parsed["syncedCodexThreads"], foundation::OrderedJson::array());
  EXPECT_EQ(parsed["mobileRemote"]["discoveryToken"].get<std::string>().size(), 36u);
  EXPECT_EQ(parsed["mobileRemote"]["remoteControlStatus"], "未连接高级控制通道");
  // Finding no plug-ins is reported inside the snapshot and does not stop it from being built.
  EXPECT_EQ(parsed["builtinPlugins"]["lastError"], kNoPluginFoldersError);
  EXPECT_EQ(parsed["builtinPlugins"]["plugins"], foundation::OrderedJson::array());
  ASSERT_EQ(parsed["mobileChannels"].size(), 3u);
  for (const auto& card : parsed["mobileChannels"]) EXPECT_EQ(card["status"], "未绑定");
  EXPECT_EQ(parsed["codexConfigPath"], (codex_home() / "config.toml").string());
  // Building a snapshot only reads: it must not leave a state file behind.
  EXPECT_FALSE(std::filesystem::exists(state_path()));
}

TEST_F(Snapshot, HidesTrashedThreadsRecountsAndMasksSecrets) {
  ASSERT_TRUE(update_toolbox_state([](ToolboxState& s) {
    s.synced_codex_threads = {{"a", "A", "", "", "", "", ""}, {"b", "B", "", "", "", "", ""}};
    s.trashed_codex_threads = {{"a", "A", "", "", "", "", "", "1"}};
    // Wrong on purpose. One of the two synced threads is trashed, so the snapshot has to count the
    // visible ones and report 1 instead of passing on the stored 9.
    s.session_sync.total = 9;
    s.mobile_channels[0].credentials.set("appSecret", "s3cret");
    s.mobile_channels[0].credentials.set("appId", "app");
    return Ok();
  }));
  const ToolboxSnapshot snap = build_codex_toolbox_snapshot();
  ASSERT_EQ(snap.synced_codex_threads.size(), 1u);
  EXPECT_EQ(snap.synced_codex_threads[0].id, "b");
  EXPECT_EQ(snap.trashed_codex_threads.size(), 1u);
  EXPECT_EQ(snap.session_sync.total, 1u);
  // A secret that is set shows as a star and one that is not set stays empty, so a reader can
  // still tell the two apart. appId is not masked.
  EXPECT_EQ(snap.mobile_channels[0].credentials.get("appSecret"), "*");
  EXPECT_EQ(snap.mobile_channels[0].credentials.get("botToken"), "");
  EXPECT_EQ(snap.mobile_channels[0].credentials.get("appId"), "app");
  // Searches the whole JSON, which also covers fields the checks above do not name.
  EXPECT_EQ(foundation::to_compact_json(to_json(snap)).find("s3cret"), std::string::npos);
}

TEST_F(Snapshot, ReadsTheMarketplaceTablesOfConfigToml) {
  std::filesystem::create_directories(codex_home());
  // The source is the default one and no state is stored, so this marketplace is expected to be
  // the current one.
  write_file(codex_home() / "config.toml",
             "[marketplaces.lumenhold-plugins]\nsource_type = \"git\"\nsource = \"" +
                 default_marketplace_source() + "\"\n");
  const ToolboxSnapshot snap = build_codex_toolbox_snapshot();
  ASSERT_EQ(snap.plugin_marketplaces.size(), 1u);
  EXPECT_TRUE(snap.plugin_marketplaces[0].is_current);
  EXPECT_EQ(snap.plugin_marketplaces[0].source_type, "git");
}

// Each row gives a config text, the current source and the tables expected from it. The expected
// values stand in the order name, source, source type, official and current.
TEST(MarketplaceTables, Cases) {
  struct Case {
    const char* what;
    std::string text;
    std::string current;
    std::vector<PluginMarketplaceInfo> want;
  };
  // The reader works line by line and is strict. A source line counts only with exactly one blank
  // before and after the equals sign. Double quotes undo escapes, single quotes keep the
  // backslashes as written. A header followed by a comment is not seen as a header, so the source
  // after it goes to the table before: a gets later. Official names must match in case. An empty
  // current source matches nothing, not even a table without a source.
  const std::vector<Case> cases = {
      {"quoted git source",
       "[marketplaces.m]\nsource_type = \"git\"\nsource = \"https://x/r.git\"\n",
       " https://x/r.git ",
       {{"m", "https://x/r.git", "git", false, true}}},
      {"empty current never current", "[marketplaces.m]\n", "", {{"m", "", "", false, false}}},
      {"no blank or two blanks",
       "[marketplaces.m]\nsource= \"a\"\nsource  = \"b\"\n",
       "",
       {{"m", "", "", false, false}}},
      {"escaped backslashes",
       "[marketplaces.m]\nsource = \"C:\\\\x\\\\y\"\n",
       "",
       {{"m", "C:\\x\\y", "", false, false}}},
      {"single quotes as written",
       "[marketplaces.m]\nsource = 'C:\\\\x'\n",
       "",
       {{"m", "C:\\\\x", "", false, false}}},
      {"quoted names",
       "[marketplaces.\"q\"]\n[marketplaces.'s']\n",
       "",
       {{"q", "", "", false, false}, {"s", "", "", false, false}}},
      {"plug-in table ends one",
       "[marketplaces.a]\n[plugins.\"p@a\"]\nsource = \"x\"\n",
       "",
       {{"a", "", "", false, false}}},
      {"header with a comment is no header",
       "[marketplaces.a]\n[marketplaces.b] # note\nsource = \"later\"\n",
       "",
       {{"a", "later", "", false, false}}},
      {"official names",
       "[marketplaces.openai-bundled]\n[marketplaces.openai-primary-runtime]\n"
       "[marketplaces.openai-curated]\n[marketplaces.OpenAI-Bundled]\n",
       "",
       {{"openai-bundled", "", "", true, false},
        {"openai-primary-runtime", "", "", true, false},
        {"openai-curated", "", "", false, false},
        {"OpenAI-Bundled", "", "", false, false}}},
      {"later source wins",
       "[marketplaces.m]\nsource = \"a\"\nsource = \"b\"\n",
       "b",
       {{"m", "b", "", false, true}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_marketplace_tables(c.text, c.current), c.want) << c.what;
  }
  // The source asked for is trimmed before the comparison, so the leading blank does not matter.
  EXPECT_TRUE(marketplace_configured_with_source("[marketplaces.m]\nsource = \"a\"\n", " a"));
  EXPECT_FALSE(marketplace_configured_with_source("", "a"));
}

TEST(SharedOps, TomlLineValue) {
  // No value means the line does not set the key: sources is another key, and a line without an
  // equals sign sets nothing. An empty text means the key is there but its value is unquoted or
  // its quote never closes. Blanks around the equals sign are free here, unlike in the marketplace
  // tables above.
  const std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> cases = {
      {R"(source = "a\\b")", "source", "a\\b"},
      {R"(source = "say \"hi\"")", "source", "say \"hi\""},
      {"source='x'", "source", "x"},
      {"sources = \"x\"", "source", std::nullopt},
      {"source \"x\"", "source", std::nullopt},
      {"source = \"a\" # where it came from", "source", "a"},
      {"source = 'C:\\tmp' # literal", "source", "C:\\tmp"},
      {"source = \"open", "source", ""},
      {"  source  =  bare  ", "source", ""},
  };
  for (const auto& [line, key, want] : cases) EXPECT_EQ(toml_line_value(line, key), want) << line;
}

TEST(SharedOps, FrontMatterAndLines) {
  EXPECT_EQ(foundation::frontmatter_value("---\r\nname: \"x\"\n---\n", "name"), "x");
  // A byte order mark before the dashes means the text does not start with front matter, so
  // nothing is found.
  EXPECT_EQ(foundation::frontmatter_value("\xEF\xBB\xBF---\nname: x\n---\n", "name"), std::nullopt);
  // Only the outer pair of quotes is removed; the inner pair belongs to the value.
  EXPECT_EQ(foundation::frontmatter_value("---\nname: '\"q\"'\n---\n", "name"), "\"q\"");
  // The line is split at its first colon, so later colons stay in the value.
  EXPECT_EQ(foundation::frontmatter_value("---\nurl: a:b\n---\n", "url"), "a:b");
  // Keys match by case, and the search ends at the closing dashes, so the name line in the body is
  // not picked up.
  EXPECT_EQ(foundation::frontmatter_value("---\nName: x\n---\nname: y\n", "name"), std::nullopt);
  EXPECT_EQ(foundation::split_lines_owned("a\r\nb\n"), (std::vector<std::string>{"a", "b"}));
  // An empty line in the middle is kept, whereas the line end that closes a text adds no extra
  // entry.
  EXPECT_EQ(foundation::split_lines_owned("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(foundation::split_lines_owned("").empty());
  EXPECT_EQ(to_forward_slashes("a\\b\\c"), "a/b/c");
}

TEST(SharedOps, SmallListRules) {
  // Both parts are trimmed at their ends only; the blanks inside the name stay.
  EXPECT_EQ(plugin_id(" Chrome DevTools Kit ", " personal "), "Chrome DevTools Kit@personal");
  EXPECT_EQ(command_for_program("/opt/codex.CMD").argv, std::vector<std::string>{"/opt/codex.CMD"});
  // Blank lines are dropped, which leaves the two paths.
  EXPECT_EQ(lines_to_paths(" /a \n\n/b\r\n").size(), 2u);
  EXPECT_EQ(nonempty_texts("", "err"), std::vector<std::string>{"err"});
  CodexPluginInfo important;
  important.id = "i@m";
  important.important = true;
  EXPECT_EQ(important_plugin_ids({CodexPluginInfo{}, important}), std::vector<std::string>{"i@m"});
  EXPECT_EQ(skill_search_texts({{"n", "d"}}), std::vector<std::string>{"n d"});
}

TEST(SharedOps, VisibleSyncedThreads) {
  ToolboxState s;
  s.synced_codex_threads = {{"a", "", "", "", "", "", ""}, {"b", "", "", "", "", "", ""}};
  struct Case {
    const char* what;
    std::vector<std::string> trashed;
    std::vector<std::string> visible;
  };
  // The recycle list hides a thread only by an exact id. The row with a trailing blank shows that
  // nothing is trimmed here, unlike in collect_trimmed_ids, which cleans ids before they get this
  // far.
  const std::vector<Case> cases = {
      {"empty recycle list", {}, {"a", "b"}},
      {"blank id hides nothing", {"  "}, {"a", "b"}},
      {"trailing blank is another id", {"a "}, {"a", "b"}},
      {"exact id hides", {"b"}, {"a"}},
  };
  for (const Case& c : cases) {
    // The state is shared by all rows, so the ids of the row before have to go first.
    s.trashed_codex_threads.clear();
    for (const auto& id : c.trashed)
      s.trashed_codex_threads.push_back({id, "", "", "", "", "", "", "1"});
    std::vector<std::string> got;
    for (const auto& r : visible_synced_threads(s)) got.push_back(r.id);
    EXPECT_EQ(got, c.visible) << c.what;
  }
}

}  // namespace
}  // namespace lumenhold::codex_toolbox
