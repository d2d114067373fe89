/*
 * Covers the path between Codex's TOML and the JSON form of MCP servers in both directions. The
 * reader cases turn TOML text into name and config pairs; the writer cases edit text in memory and
 * compare it byte for byte; the file cases go through write_codex_mcp_server on disk. The editor
 * works on the text itself, so comments, foreign tables and unknown keys survive, and repeating an
 * edit must change nothing. A null config means removal throughout.
 */
#include "mcp/codex_servers.h"

#include <gtest/gtest.h>

#include <toml++/toml.h>

#include "unit/mcp/mcp_test_support.h"

namespace lumenhold::mcp {
namespace {

using foundation::Json;
using testing_support::McpTest;

// Builds an array of [name, config] pairs, so a case can check the order of the servers and would
// notice a name listed twice.
Json servers_json(std::string_view text) {
  Json out = Json::array();
  for (const auto& [name, config] : parse_codex_mcp_servers(text).servers)
    out.push_back({name, config});
  return out;
}

// A refused edit is recorded as a test failure and gives an empty string, so the caller's
// comparison goes on without reading a missing result.
std::string edited(std::string_view text, std::string_view name, const Json& config) {
  auto r = edit_codex_mcp_text(text, name, &config);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? *r : std::string();
}

std::string removed(std::string_view text, std::string_view name) {
  auto r = edit_codex_mcp_text(text, name, nullptr);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? *r : std::string();
}

TEST(CodexMcpReader, TablesSubTablesAndReduction) {
  // Some results are easy to misread. "[mcp_servers.y] extra" is not taken as a header, so the
  // command 'b' after it overrides 'a' in x. A lone [mcp_servers.a.b] still yields a server "a"
  // with an empty config. Scalars become strings, so B = 2 reads as "2". A url adds type "http",
  // and bearer_token_env_var 'TOK' becomes an Authorization header with "Bearer ${TOK}". Members
  // such as enabled and startup_timeout_sec are dropped.
  struct Case {
    const char* what;
    const char* text;
    const char* want;
  } cases[] = {
      {"plain table", "[mcp_servers.fetch]\ncommand = 'npx'\nargs = ['-y', 'mcp-fetch']\n",
       R"([["fetch",{"args":["-y","mcp-fetch"],"command":"npx"}]])"},
      {"quoted name and a sub-table under another key",
       "[mcp_servers.'my server']\nurl = \"u\"\n[mcp_servers.a.b]\nc = 1\n",
       R"([["my server",{"type":"http","url":"u"}],["a",{}]])"},
      {"env sub-table replaces the inline env",
       "[mcp_servers.x]\nenv = { A = '1' }\n[mcp_servers.x.env]\nB = 2\n",
       R"([["x",{"env":{"B":"2"}}]])"},
      {"a header with junk after it is a body line",
       "[mcp_servers.x] # note\ncommand = 'a'\n[mcp_servers.y] extra\ncommand = 'b'\n",
       R"([["x",{"command":"b"}]])"},
      {"double brackets and a later section win",
       "[[mcp_servers.x]]\ncommand = 'a'\nargs = [1, 'x']\n[mcp_servers.x]\ncommand = 'b'\n",
       R"([["x",{"args":["1","x"],"command":"b"}]])"},
      {"one segment alone is no server", "[mcp_servers]\n", "[]"},
      {"multi-line args with a trailing comma",
       "[mcp_servers.x]\nargs = [\n  '-y',\n  'p', # c\n]\n", R"([["x",{"args":["-y","p"]}]])"},
      {"other members, an empty env and type are dropped",
       "[mcp_servers.x]\ntype = 'http'\nenv = {}\nstartup_timeout_sec = 5\n", R"([["x",{}]])"},
      {"a header inside a multi-line string is text",
       "notes = \"\"\"\n[mcp_servers.ghost]\n\"\"\"\n[mcp_servers.x]\nurl = 'u'\n",
       R"([["x",{"type":"http","url":"u"}]])"},
      {"Codex's remote and stdio members in the form the other tools read",
       "[mcp_servers.r]\nurl = 'https://r.test/mcp'\nbearer_token_env_var = 'TOK'\n"
       "http_headers = { X-A = '1' }\nenv_http_headers = { X-B = 'B_VAR' }\n"
       "[mcp_servers.s]\ncommand = 'node'\ncwd = '/w'\nenabled = false\n",
       R"([["r",{"type":"http","url":"https://r.test/mcp","headers":{"Authorization":)"
       R"("Bearer ${TOK}","X-A":"1","X-B":"${B_VAR}"}}],["s",{"command":"node","cwd":"/w"}]])"},
      {"inline and dotted forms",
       "mcp_servers.d.command = 'x'\n[mcp_servers]\nfetch = { command = 'npx' }\n",
       R"([["d",{"command":"x"}],["fetch",{"command":"npx"}]])"},
  };
  for (const auto& c : cases) EXPECT_EQ(servers_json(c.text), Json::parse(c.want)) << c.what;
  // inline_names lists the servers that are defined inside another table's value; these are the
  // ones the editor refuses to touch.
  EXPECT_EQ(parse_codex_mcp_servers("[mcp_servers]\nfetch = { command = 'npx' }\n").inline_names,
            std::vector<std::string>{"fetch"});
}

TEST(CodexMcpWriter, SectionLinesAndQuoting) {
  // The values are chosen for their escapes: tab, a control character, quote, line feed and DEL.
  // Numbers, booleans and null are written as strings, env comes out sorted by name, and type and
  // headers are left out of the section.
  const Json config = {{"command", "a\tb\x01"},
                       {"args", {"q\"", "line\nfeed", "del\x7f", 1}},
                       {"env", {{"B", true}, {"A", 5}, {"C", nullptr}}},
                       {"type", "stdio"},
                       {"headers", {{"h", "v"}}}};
  EXPECT_EQ(codex_mcp_section_lines("my server", config),
            (std::vector<std::string>{"[mcp_servers.\"my server\"]", "command = \"a\\tb\\u0001\"",
                                      "args = [\"q\\\"\", \"line\\nfeed\", \"del\\u007F\", \"1\"]",
                                      "env = { A = \"5\", B = \"true\", C = \"null\" }"}));
  // An empty args list is still written, while an empty env is left out.
  EXPECT_EQ(codex_mcp_section_lines("x", Json::parse(R"({"args":[],"env":{}})")),
            (std::vector<std::string>{"[mcp_servers.x]", "args = []"}));
  // A config that is not an object gives the header alone.
  EXPECT_EQ(codex_mcp_section_lines("x", Json::array()),
            std::vector<std::string>{"[mcp_servers.x]"});

  // Codex reads the file with a strict parser: every value must come back as written.
  const std::string text = edited("", "my server", config);
  toml::table parsed;
  // toml++ acts as an independent judge here; comparing only with our own reader could hide an
  // escape that both sides get wrong in the same way.
  ASSERT_NO_THROW(parsed = toml::parse(text)) << text;
  const auto* server = parsed["mcp_servers"]["my server"].as_table();
  ASSERT_NE(server, nullptr);
  EXPECT_EQ((*server)["command"].value<std::string>(), "a\tb\x01");
  EXPECT_EQ((*server)["args"][1].value<std::string>(), "line\nfeed");
  EXPECT_EQ((*server)["args"][2].value<std::string>(), "del\x7f");
  EXPECT_EQ((*server)["env"]["B"].value<std::string>(), "true");
  EXPECT_EQ((*server)["env"]["C"].value<std::string>(), "null");
  EXPECT_EQ(servers_json(text)[0][1]["command"], "a\tb\x01");
}

TEST(CodexMcpWriter, PlacesTablesAndNormalises) {
  const Json npx = Json::parse(R"({"command":"npx","args":["-y","pkg"]})");
  EXPECT_EQ(edited("", "x", npx), "[mcp_servers.x]\ncommand = \"npx\"\nargs = [\"-y\", \"pkg\"]\n");
  // The missing line end after the last key is added first, then one blank line separates the new
  // table.
  EXPECT_EQ(edited("model = 'm'", "x", npx),
            "model = 'm'\n\n[mcp_servers.x]\ncommand = \"npx\"\nargs = [\"-y\", \"pkg\"]\n");
  // Text made only of blanks counts as empty, so no blank line is left at the top.
  EXPECT_EQ(edited("\n  \n", "x", Json::object()), "[mcp_servers.x]\n");
  // Replaced in place, between two tables.
  EXPECT_EQ(
      edited("[a]\nk = 1\n[mcp_servers.x]\ncommand = 'old'\n[b]\nk = 2\n", "x", npx),
      "[a]\nk = 1\n\n[mcp_servers.x]\ncommand = \"npx\"\nargs = [\"-y\", \"pkg\"]\n\n[b]\nk = 2\n");
  // No table yet but an env sub-table far down: both become one table at the first place.
  EXPECT_EQ(edited("[mcp_servers.x.env]\nA = '1'\n[b]\nk = 2\n", "x", npx),
            "[mcp_servers.x]\ncommand = \"npx\"\nargs = [\"-y\", \"pkg\"]\n\n[b]\nk = 2\n");
  // A file of CR LF lines keeps them.
  EXPECT_EQ(edited("a = 1\r\n\r\n\r\nb = 2\r\n", "x", Json::object()),
            "a = 1\r\n\r\nb = 2\r\n\r\n[mcp_servers.x]\r\n");
}

TEST(CodexMcpWriter, KeepsTheUsersOtherKeysAndComments) {
  const std::string text =
      "[mcp_servers.x] # mine\n"
      "command = 'old'\n"
      "args = [\n  'a',\n  'b',\n]\n"
      "startup_timeout_sec = 30\n"
      "env.OLD = '1'\n"
      "[mcp_servers.x.env]\nA = '1'\n"
      "[mcp_servers.x.tools]\nH = 'v'\n"
      "# about the next table\n"
      "[model_providers.p]\nname = 'p'\n";
  // The new config has no args, so the old list goes with all its lines. The dotted env.OLD and
  // the env sub-table both give way to the single env line. startup_timeout_sec, the tools
  // sub-table and the header's comment are not managed by the config and stay.
  const std::string once = edited(text, "x", Json::parse(R"({"command":"npx","env":{"K":"v"}})"));
  EXPECT_EQ(once,
            "[mcp_servers.x] # mine\n"
            "command = \"npx\"\n"
            "env = { K = \"v\" }\n"
            "startup_timeout_sec = 30\n\n"
            "[mcp_servers.x.tools]\nH = 'v'\n"
            "# about the next table\n"
            "[model_providers.p]\nname = 'p'\n");
  // The same edit on its own result must be stable; otherwise each save would rewrite the file.
  EXPECT_EQ(edited(once, "x", Json::parse(R"({"command":"npx","env":{"K":"v"}})")), once);
  // Removal takes every table of the server but hands the next table's comment back.
  EXPECT_EQ(removed(text, "x"), "# about the next table\n[model_providers.p]\nname = 'p'\n");
  EXPECT_EQ(removed("[mcp_servers.x]\ncommand = 'a'\n", "x"), "");
  // The double blank line stays here, because tidying happens only when the edit finds something
  // to change.
  EXPECT_EQ(removed("a = 1\r\n\r\n\r\n", "x"), "a = 1\r\n\r\n\r\n") << "not found: unchanged";
}

// A stdio table turned remote (and back) keeps no member of the other
// transport, which Codex refuses ("url is not supported for stdio").
TEST(CodexMcpWriter, ATransportChangeLeavesNoMemberOfTheOther) {
  // The remote members appear both as plain keys and as sub-tables, and both kinds must go.
  // startup_timeout_sec belongs to neither transport and is kept.
  const std::string remote =
      "[mcp_servers.x]\nurl = 'https://old.test'\nbearer_token_env_var = 'T'\n"
      "startup_timeout_sec = 5\n[mcp_servers.x.http_headers]\nH = 'v'\n"
      "[mcp_servers.x.env_http_headers]\nK = 'V'\n";
  EXPECT_EQ(edited(remote, "x", Json::parse(R"({"command":"npx","cwd":"/w"})")),
            "[mcp_servers.x]\ncommand = \"npx\"\ncwd = \"/w\"\nstartup_timeout_sec = 5\n");
  const std::string stdio =
      "[mcp_servers.x]\ncommand = 'npx'\ncwd = '/w'\n[mcp_servers.x.env]\nA = '1'\n";
  // The opposite direction: command, cwd and the env sub-table disappear, and the two header maps
  // are written as inline tables.
  EXPECT_EQ(edited(stdio, "x",
                   Json::parse(R"({"url":"https://n.test","bearer_token_env_var":"T",)"
                               R"("http_headers":{"A":"1"},"env_http_headers":{"B":"V"}})")),
            "[mcp_servers.x]\nurl = \"https://n.test\"\nbearer_token_env_var = \"T\"\n"
            "http_headers = { A = \"1\" }\nenv_http_headers = { B = \"V\" }\n");
}

TEST(CodexMcpWriter, RefusesInlineDefinitions) {
  // Three spellings of a server that has no table of its own. Setting and removing it are both
  // refused, but only for that name: removing "other" from the same text succeeds.
  for (const char* text :
       {"[mcp_servers]\nfetch = { command = 'npx' }\n", "mcp_servers.fetch.command = 'npx'\n",
        "[mcp_servers]\nfetch.command = 'npx'\n"}) {
    const Json config = {{"command", "x"}};
    auto set = edit_codex_mcp_text(text, "fetch", &config);
    ASSERT_FALSE(set.ok()) << text;
    EXPECT_EQ(set.error(), kInlineServerError);
    EXPECT_FALSE(edit_codex_mcp_text(text, "fetch", nullptr).ok());
    EXPECT_TRUE(edit_codex_mcp_text(text, "other", nullptr).ok());
  }
}

class CodexMcpFile : public McpTest {};

TEST_F(CodexMcpFile, WritesOnlyWhenTheTextChanges) {
  const Json npx = Json::parse(R"({"command":"npx","args":["-y","pkg"]})");
  EXPECT_TRUE(write_codex_mcp_server("x", nullptr).ok());
  EXPECT_FALSE(std::filesystem::exists(codex_toml())) << "removal from no file creates none";
  ASSERT_TRUE(write_codex_mcp_server("x", &npx).ok());
  EXPECT_EQ(get(codex_toml()), "[mcp_servers.x]\ncommand = \"npx\"\nargs = [\"-y\", \"pkg\"]\n");
  // The next two calls succeed without anything to change, one setting the same config and one
  // removing an unknown server, so the file's stamp must stay the same.
  const auto before = stamp(codex_toml());
  ASSERT_TRUE(write_codex_mcp_server("x", &npx).ok());
  ASSERT_TRUE(write_codex_mcp_server("y", nullptr).ok());
  EXPECT_EQ(stamp(codex_toml()), before);
  ASSERT_TRUE(write_codex_mcp_server("x", nullptr).ok());
  // Removing the last server leaves an empty file in place; the file is not deleted.
  EXPECT_EQ(get(codex_toml()), "");
}

TEST_F(CodexMcpFile, DoesNotReplaceAnUnreadableFile) {
  put(codex_toml(), "model = \"\xff\"\n");
  const Json npx = Json::parse(R"({"command":"npx"})");
  const auto s = write_codex_mcp_server("x", &npx);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("读取 codex config.toml 失败: ", 0), 0u) << s.error();
  // Removal succeeds on the unreadable file because no server can be found in it, and it must not
  // write. Setting a server fails, since writing would replace content that could not be read.
  EXPECT_TRUE(write_codex_mcp_server("x", nullptr).ok());
  EXPECT_EQ(get(codex_toml()), "model = \"\xff\"\n");
  EXPECT_TRUE(read_codex_mcp_servers().servers.empty());
}

TEST_F(CodexMcpFile, RefusesAFileThatIsNoTomlAndLeavesIt) {
  const std::string broken = "model = \"o3\"\n[mcp_servers.old\ncommand = \"x\"\n";
  put(codex_toml(), broken);
  const Json npx = Json::parse(R"({"command":"npx"})");
  // Unlike text that is not UTF-8, broken TOML refuses removal as well. The cast gives both list
  // entries the same pointer type, which the braced list needs to be deduced.
  for (const Json* config : {&npx, static_cast<const Json*>(nullptr)}) {
    const auto s = write_codex_mcp_server("x", config);
    ASSERT_FALSE(s.ok());
    // The unclosed header is on the second line, and the message has to point there.
    EXPECT_EQ(s.error().rfind(
                  "解析配置 " + codex_toml().string() + " 失败，未保存: invalid TOML at line 2", 0),
              0u)
        << s.error();
    EXPECT_EQ(get(codex_toml()), broken);
  }
}

}  // namespace
}  // namespace lumenhold::mcp
