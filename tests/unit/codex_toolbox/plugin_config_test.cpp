/*
 * Checks the functions that edit the text of config.toml: writing, stripping and pruning
 * marketplace tables, and switching plug-ins on. Each takes the whole text and returns a new one,
 * so calls can be chained and no file is written by them. Results are compared letter for letter,
 * and where names or layouts are unusual they are also parsed as TOML. The clock is fixed because
 * a marketplace table carries the time it was written.
 */
#include "codex_toolbox/plugin_config.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include <toml++/toml.h>

#include "foundation/clock.h"
#include "unit/support/temp_home.h"
#include "unit/support/toml_check.h"

namespace lumenhold::codex_toolbox {
namespace {

namespace fs = std::filesystem;

const std::string kTable =
    "[marketplaces.m]\nlast_updated = \"42\"\nsource_type = \"git\"\nsource = \"s\"\n";

class PluginConfigTest : public ::testing::Test {
 protected:
  // Holds the time at 42, which is the last_updated value that kTable and the other expected texts
  // contain.
  foundation::ScopedClock clock_{[] { return std::uint64_t{42}; }};
};

TEST_F(PluginConfigTest, WriteMarketplaceTableCases) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // An existing table is replaced where it stands, together with the blank line after it, and a
  // new one goes to the end. CRLF becomes a plain newline. Of a repeated table the first place is
  // kept and the later copy removed, since TOML allows a table only once.
  const Case cases[] = {
      {"empty text", "", kTable},
      {"new table after a CRLF line and a blank", "a = 1\r\n\n", "a = 1\n\n" + kTable},
      {"replaced with its trailing blank, next table follows",
       "x = 1\n[marketplaces.m]\nsource = \"old\"\n\n[mcp_servers.a]\ncommand = \"c\"\n",
       "x = 1\n" + kTable +
           "[mcp_servers.a]\ncommand = \"c\""
           "\n"},
      {"a quoted spelling of the same table is replaced, not doubled",
       "[marketplaces.\"m\"]\nsource = \"old\"\n", kTable},
      {"a repeated table is written once",
       "[marketplaces.m]\nsource = \"a\"\n[x]\ny = 1\n[marketplaces.m]\nsource = \"b\"\n",
       kTable + "[x]\ny = 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(write_marketplace_table(c.text, "m", "s", "git"), c.want);
  }
  // Backslash and quote are escaped in the value: C:\a"b is written as C:\\a\"b.
  EXPECT_EQ(write_marketplace_table("", "m", "C:\\a\"b", "local"),
            "[marketplaces.m]\nlast_updated = \"42\"\nsource_type = \"local\"\n"
            "source = \"C:\\\\a\\\"b\"\n");
}

TEST_F(PluginConfigTest, HostileNamesStayInsideTheirHeader) {
  const std::string base = "model = \"gpt-5\"\n";
  std::string text = base;
  // Each result is the input of the next call, so a name that broke out of its header would spoil
  // the text for all that follow.
  for (const char* name : {"x]\nmodel_provider = \"evil\"", "a\"b", "a.b", "é"})
    text = write_marketplace_table(text, name, "/p", "local");
  text = set_plugin_enabled(text, "x\"]\nmodel_provider = \"evil\"@m");
  ASSERT_EQ(testing::toml_error(text), "") << text;
  const toml::table doc = toml::parse(text);
  EXPECT_EQ(doc.size(), 3u) << text;  // model, marketplaces, plugins
  EXPECT_FALSE(doc.contains("model_provider"));
  // All four names are there, the one with a newline too, because this function escapes it. "a.b"
  // must be one quoted key; unquoted, TOML would read it as a table b inside a.
  EXPECT_EQ(doc["marketplaces"].as_table()->size(), 4u);
  EXPECT_TRUE(doc["marketplaces"]["a\"b"].is_table());
  EXPECT_TRUE(doc["marketplaces"]["a.b"].is_table());
}

TEST_F(PluginConfigTest, StripDropsOnlyTheOwnTableAndSqueezesBlanks) {
  // The dropped table reaches to the next header, so the note below its source goes with it. The
  // three blank lines before it shrink to one, and the blanks at the end of the text are cut.
  const std::string text =
      "[marketplaces.openai-curated]\nsource = \"a\"\n\n\n\n[marketplaces.lumenhold-plugins]\n"
      "source = \"b\"\n# note\n[model_providers.p]\nname = \"p\"\n\n";
  EXPECT_EQ(strip_marketplace_tables(text),
            "[marketplaces.openai-curated]\nsource = \"a\"\n\n[model_providers.p]\nname = \"p\"");
  EXPECT_EQ(strip_marketplace_tables(""), "");
}

TEST_F(PluginConfigTest, SetPluginEnabledCases) {
  const std::string id = "github@openai-curated";
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // A table of the plug-in's own comes before an entry in [plugins]. In the second case that entry
  // is removed, not corrected, because TOML refuses a key defined in both places. A new entry goes
  // in before the next header, or it would land in the wrong table. The newline at the end is
  // dropped except when the text was empty.
  const Case cases[] = {
      {"missing file", "", "[plugins]\n\"github@openai-curated\" = { enabled = true }\n"},
      {"own table with a commented false",
       "[plugins.\"github@openai-curated\"]\n  enabled = false # off\n[plugins]\n"
       "\"github@openai-curated\" = { enabled = false }\nother = 1\n",
       "[plugins.\"github@openai-curated\"]\nenabled = true\n[plugins]\nother = 1"},
      {"own table in single quotes without an enabled line",
       "a = 1\n[plugins.'github@openai-curated']\nx = 1\n",
       "a = 1\n[plugins.'github@openai-curated']\nx = 1\nenabled = true"},
      {"entry replaced in [plugins]",
       "[plugins]\n\"github@openai-curated\" = { enabled = false }\n[x]\n",
       "[plugins]\n\"github@openai-curated\" = { enabled = true }\n[x]"},
      {"entry added at the end of [plugins]",
       "[plugins]\n\"a@b\" = { enabled = true }\n[x]\ny = 2\n",
       "[plugins]\n\"a@b\" = { enabled = true }\n\"github@openai-curated\" = { enabled = true "
       "}\n[x]\n"
       "y = 2"},
      {"a key that merely begins with the id is not its entry",
       "[plugins]\n\"github@openai-curated-x\" = { enabled = false }\n",
       "[plugins]\n\"github@openai-curated-x\" = { enabled = false }\n"
       "\"github@openai-curated\" = { enabled = true }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = set_plugin_enabled(c.text, id);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(testing::toml_error(got), "") << got;
    // Reading the id back ties the writer to enabled_plugin_ids: both must agree on the table form
    // and the entry form.
    EXPECT_TRUE(enabled_plugin_ids(got).contains(id));
  }
}

TEST_F(PluginConfigTest, PruneRemovesOnlyStaleLocalTables) {
  testing::TempHome home;
  const fs::path live = home.root() / "live";
  testing::write_file(live / "marketplace.json", "{}");
  // Only the first table meets every condition for removal: the type is local, in whatever case,
  // and the source names a folder that does not exist. An empty source is kept, and so is a git
  // source whose path is nowhere on disk.
  const std::string text = "[marketplaces.gone]\nsource_type = \"LOCAL\"\nsource = \"" +
                           (home.root() / "gone").string() +
                           "\"\n\n[marketplaces.live]\nsource_type = \"local\"\nsource = \"" +
                           live.string() +
                           "\"\n[marketplaces.empty]\nsource_type = \"local\"\nsource = \"\"\n"
                           "[marketplaces.remote]\nsource_type = \"git\"\nsource = \"/nowhere\"\n";
  const std::string got = prune_stale_local_marketplaces(text);
  EXPECT_EQ(got.find("[marketplaces.gone]"), std::string::npos) << got;
  for (const char* kept : {"[marketplaces.live]", "[marketplaces.empty]", "[marketplaces.remote]"})
    EXPECT_NE(got.find(kept), std::string::npos) << kept;
  EXPECT_FALSE(got.ends_with("\n"));
}

TEST_F(PluginConfigTest, EnabledIdsFromInlineEntriesAndOwnTables) {
  // [plugins] stands here twice, which a strict TOML parser refuses, yet the entries of both
  // count. Ids set to false are left out, in either form.
  const auto ids = enabled_plugin_ids(
      "[plugins]\n\"a@m\" = { enabled = true }\n\"b@m\" = { enabled = false }\n"
      "[plugins.\"c@m\"]\nenabled = true\n[plugins.'d@m']\nenabled = false\n"
      "[plugins]\n\"e@m\" = { enabled = true }\n");
  EXPECT_EQ(ids, (EnabledPluginIds{"a@m", "c@m"}));
}

}  // namespace
}  // namespace lumenhold::codex_toolbox
