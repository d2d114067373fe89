/*
 * Exercises the MCP server registry over the three tools' files: two JSON files and Codex's TOML.
 * A test puts texts into the temporary home, saves, deletes or lists servers, and compares the
 * files or error texts that result. A unified save checks the entry for every ticked tool first,
 * then goes through Claude Code, Codex and the Gemini CLI in that order, adding the entry where
 * the tool is on and removing it where it is off. A write that fails part way ends the save, and
 * the earlier files stay written. The last tests cover locking, concurrent writes and file modes.
 */
#include "mcp/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "claude/profile_commands.h"
#include "claude/switch.h"
#include "foundation/app_paths.h"
#include "foundation/events.h"
#include "foundation/files.h"
#include "unit/mcp/mcp_test_support.h"
#include "unit/support/write_limit.h"

namespace lumenhold::mcp {
namespace {

using foundation::Json;
using testing_support::McpTest;

// Gives these tests a suite name of their own. GoogleTest builds the fixture anew for each test,
// so each has its own TempHome.
class McpRegistry : public McpTest {};

TEST_F(McpRegistry, OneListInToolOrder) {
  // The JSON file has b before a, yet the list starts with a: JSON names come out sorted, while
  // Codex's z and y keep the order of their file. A name seen in an earlier tool adds no second
  // row, so the result is a, b, z, y, c.
  put(claude_json(),
      R"({"mcpServers":{"b":{"command":"cb"},"a":{"command":"ca","cwd":"/w"}},"other":1})");
  put(codex_toml(),
      "[mcp_servers.z]\ncommand = 'z'\n[mcp_servers.a]\ncommand = 'codex-a'\n"
      "[mcp_servers.y]\nurl = 'https://y'\ntype = 'http'\n");
  // An empty entry still counts as present: it turns on the gemini flag of b.
  put(gemini_json(), R"({"mcpServers":{"c":{"command":"gc","trust":true},"b":{}}})");
  const Json list = get_unified_mcp_servers();
  std::vector<std::string> names;
  for (const auto& row : list["servers"]) names.push_back(row["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "z", "y", "c"}));
  // The config of a is Claude Code's "ca", not Codex's "codex-a": the first tool that has the name
  // supplies the config, and the later ones only set their flag.
  EXPECT_EQ(list["servers"][0].dump(), R"({"apps":{"claude":true,"codex":true,"gemini":false},)"
                                       R"("config":{"command":"ca","cwd":"/w"},"name":"a"})");
  EXPECT_EQ(list["servers"][1]["apps"],
            Json::parse(R"({"claude":true,"codex":false,"gemini":true})"));
  EXPECT_EQ(list["servers"][3]["config"], Json::parse(R"({"type":"http","url":"https://y"})"));
  EXPECT_EQ(list["servers"][4]["config"], Json::parse(R"({"command":"gc","trust":true})"));
}

TEST_F(McpRegistry, NothingAnywhereAndDamagedFiles) {
  EXPECT_EQ(get_unified_mcp_servers(), Json::parse(R"({"servers":[]})"));
  // One file is broken JSON and the other is valid JSON of the wrong shape. The listing passes
  // over both and still shows Codex's server.
  put(claude_json(), "{bad");
  put(gemini_json(), R"([1,2])");
  put(codex_toml(), "[mcp_servers]\nfetch = { command = 'npx' }\n");
  const Json list = get_unified_mcp_servers();
  ASSERT_EQ(list["servers"].size(), 1u);
  EXPECT_EQ(list["servers"][0]["name"], "fetch") << "an inline Codex server is listed";
  // With the damaged files gone, the inline Codex definition is the only thing left that can stop
  // the save.
  std::filesystem::remove(claude_json());
  std::filesystem::remove(gemini_json());
  const auto s = save_unified_mcp_server("fetch", Json::parse(R"({"command":"x"})"),
                                         Json::parse(R"({"codex":true})"));
  // A [mcp_servers.fetch] header beside the inline fetch would define the same table twice, which
  // TOML forbids, so the save refuses and leaves the file as it was.
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(),
            "写入 " + codex_toml().string() +
                " 失败: config.toml 中已用内联或点号形式定义了同名 MCP 服务器，请手动修改");
  EXPECT_EQ(get(codex_toml()), "[mcp_servers]\nfetch = { command = 'npx' }\n");
}

TEST_F(McpRegistry, SaveWritesWhereOnAndRemovesElsewhere) {
  put(claude_json(), R"({"keep":{"x":1},"mcpServers":{"s":{"command":"old"}}})");
  const Json config = Json::parse(R"({"command":"npx","args":["-y","p"],"cwd":"/w"})");
  // The name is trimmed to "s". Only the boolean true turns a tool on, so "yes" leaves claude off
  // and its old entry is removed.
  ASSERT_TRUE(save_unified_mcp_server(" s ", config,
                                      Json::parse(R"({"codex":true,"gemini":true,"claude":"yes"})"))
                  .ok());
  // Removing the last server leaves an empty mcpServers object, and the unrelated "keep" member
  // stays.
  EXPECT_EQ(json_of(claude_json()), Json::parse(R"({"keep":{"x":1},"mcpServers":{}})"));
  EXPECT_EQ(get(codex_toml()),
            "[mcp_servers.s]\ncommand = \"npx\"\nargs = [\"-y\", \"p\"]\ncwd = \"/w\"\n");
  EXPECT_EQ(json_of(gemini_json()), (Json{{"mcpServers", {{"s", config}}}}));

  ASSERT_TRUE(save_unified_mcp_server("s", config, nullptr).ok()) << "apps null removes everywhere";
  EXPECT_EQ(get(codex_toml()), "");
  EXPECT_EQ(json_of(gemini_json()), Json::parse(R"({"mcpServers":{}})"));

  // The last name ends in U+3000, the ideographic space, which counts as blank like the ASCII
  // ones.
  for (const char* blank : {"", "   ", "\t\u3000"}) {
    const auto s = save_unified_mcp_server(blank, config, Json::parse(R"({"claude":true})"));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "服务器名称不能为空");
    EXPECT_EQ(delete_unified_mcp_server(blank).error(), "服务器名称不能为空");
  }
}

TEST_F(McpRegistry, AFailingToolStopsTheSaveAfterTheEarlierOnes) {
  // The Gemini CLI comes last in the write order, so both other files are already written when its
  // broken JSON is met.
  put(gemini_json(), "{bad");
  const Json config = Json::parse(R"({"command":"npx"})");
  const auto s = save_unified_mcp_server(
      "srv", config, Json::parse(R"({"claude":true,"codex":true,"gemini":true})"));
  ASSERT_FALSE(s.ok());
  // Only the start and the end of the message are compared, because the JSON parser's own detail
  // stands between them.
  const std::string failed = "写入 " + gemini_json().string() + " 失败: syntax error while parsing";
  EXPECT_EQ(s.error().rfind(failed, 0), 0u) << s.error();
  const std::string written = "；已写入：" + claude_json().string() + "、" + codex_toml().string();
  EXPECT_TRUE(s.error().ends_with(written)) << s.error();
  EXPECT_EQ(get(gemini_json()), "{bad");
  // Nothing is rolled back: the two files written before the failure keep the new server.
  EXPECT_EQ(json_of(claude_json())["mcpServers"]["srv"], config);
  EXPECT_EQ(get(codex_toml()), "[mcp_servers.srv]\ncommand = \"npx\"\n");
  const Json row = get_unified_mcp_servers()["servers"][0];
  EXPECT_EQ(row["apps"], Json::parse(R"({"claude":true,"codex":true,"gemini":false})"));
}

// A full folder stops the save at the file that did not fit; the text names
// it and the files rewritten before it, a removal that wrote nothing aside.
TEST_F(McpRegistry, AFullFolderNamesTheFileThatFailedAndTheOnesWritten) {
  // srv is not in this file and claude is off, so its removal changes nothing and the file must be
  // missing from the list of written ones.
  put(claude_json(), R"({"mcpServers":{}})");
  // The 4000-byte member makes the rewritten Gemini file exceed the 2048-byte limit below, while
  // Codex's short table fits under it.
  put(gemini_json(), R"({"keep":")" + std::string(4000, 'g') + R"("})");
  const std::string gemini_before = get(gemini_json());
  const Json config = Json::parse(R"({"command":"npx"})");
  // Declared outside the block so that the limit has ended before the checks read and report.
  Status s = Ok();
  {
    testing::ScopedWriteLimit full(2048);
    s = save_unified_mcp_server("srv", config, Json::parse(R"({"codex":true,"gemini":true})"));
  }
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("写入 " + gemini_json().string() + " 失败: ", 0), 0u) << s.error();
  // This is the system's text for EFBIG, the error of a write past the file size limit.
  EXPECT_NE(s.error().find("File too large"), std::string::npos) << s.error();
  EXPECT_TRUE(s.error().ends_with("；已写入：" + codex_toml().string())) << s.error();
  // The old content is whole: a write that fails does not leave a shortened file in its place.
  EXPECT_EQ(get(gemini_json()), gemini_before);
  EXPECT_EQ(get(codex_toml()), "[mcp_servers.srv]\ncommand = \"npx\"\n");
}

// A tool's folder linked to a drive that is not mounted: the save names the
// link and where it points, not "File exists", and makes nothing there.
TEST_F(McpRegistry, AToolFolderLinkedToAnUnmountedDriveIsNamed) {
  struct Case {
    const char* what;
    std::filesystem::path folder;
    const char* apps;
  };
  // Claude Code has no row because its .claude.json lies directly in the home folder, not in a
  // folder of its own.
  const Case cases[] = {
      {"Codex", home_.home() / ".codex", R"({"codex":true})"},
      {"the Gemini CLI", home_.home() / ".gemini", R"({"gemini":true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The target lies under the temporary root and is not created, so the link made next points at
    // nothing.
    const std::filesystem::path drive = home_.root() / "media/usb" / c.folder.filename();
    std::filesystem::create_symlink(drive, c.folder);
    const auto s =
        save_unified_mcp_server("srv", Json::parse(R"({"command":"npx"})"), Json::parse(c.apps));
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().find("符号链接 " + c.folder.string() + " 指向的 " + drive.string() +
                             " 不存在，未写入"),
              std::string::npos)
        << s.error();
    // Error 17 is EEXIST on Linux. Making a folder over a dangling link gives it, since the link
    // itself exists, and it would not tell the user what is wrong.
    EXPECT_EQ(s.error().find("os error 17"), std::string::npos) << s.error();
    // The parent is tested, not just the target, so a partly created path would show too.
    EXPECT_FALSE(std::filesystem::exists(drive.parent_path()));
    std::filesystem::remove(c.folder);
  }
}

// What no tool accepts is refused before any file is written.
TEST_F(McpRegistry, InvalidEntriesAreRefusedBeforeAnyFile) {
  // One file exists and the other two do not, so the loop can check both that nothing is changed
  // and that nothing is created.
  put(claude_json(), R"({"mcpServers":{}})");
  const std::string claude_before = get(claude_json());
  const Json ok = Json::parse(R"({"command":"npx"})");
  // The rows go from configs that are no object, through members that are absent, contradictory or
  // of the wrong type, to bad names. httpUrl counts as a url beside command, and a given type
  // decides which member is required: "stdio" with only a url asks for command. The name with a
  // NUL is built with an explicit length, because the literal alone would end at "a".
  struct Case {
    std::string name;
    Json config;
    const char* error;
  } cases[] = {
      {"a", Json(-1), "MCP 配置必须是 JSON 对象"},
      {"a", Json(""), "MCP 配置必须是 JSON 对象"},
      {"a", Json("x"), "MCP 配置必须是 JSON 对象"},
      {"a", Json(1e308), "MCP 配置必须是 JSON 对象"},
      {"a", Json::parse(R"(["npx"])"), "MCP 配置必须是 JSON 对象"},
      {"a", Json::object(), "MCP 配置必须包含 command 或 url"},
      {"a", Json::parse(R"({"command":"npx","url":"https://u.test"})"),
       "MCP 配置不能同时包含 command 和 url"},
      {"a", Json::parse(R"({"httpUrl":"https://u.test","command":"npx"})"),
       "MCP 配置不能同时包含 command 和 url"},
      {"a", Json::parse(R"({"type":"stdio","url":"https://u.test"})"),
       "MCP 配置的 type 为 stdio 时必须包含 command"},
      {"a", Json::parse(R"({"type":"sse","command":"npx"})"),
       "MCP 配置的 type 为 sse 时必须包含 url"},
      {"a", Json::parse(R"({"command":"npx","cwd":7})"), "MCP 配置的 cwd 必须是文本"},
      {"a", Json::parse(R"({"url":"https://u.test","http_headers":[]})"),
       "MCP 配置的 http_headers 必须是 JSON 对象"},
      {"   ", ok, "服务器名称不能为空"},
      {std::string("a\0b", 3), ok, "服务器名称不能包含换行或控制字符"},
      {"a\nb", ok, "服务器名称不能包含换行或控制字符"},
      {"a/b", ok, "服务器名称不能包含 / 或 \\"},
      {"../x", ok, "服务器名称不能包含 / 或 \\"},
      {std::string(1 << 20, 'n'), ok, "服务器名称不能超过 128 个字符"},
  };
  const Json all = Json::parse(R"({"claude":true,"codex":true,"gemini":true})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Status unified = save_unified_mcp_server(c.name, c.config, all);
    ASSERT_FALSE(unified.ok());
    EXPECT_EQ(unified.error(), c.error);
    // The save for Claude Code alone must give the same texts, so a new rule has to hold on both
    // paths.
    Status single = save_mcp_server(c.name, c.config);
    ASSERT_FALSE(single.ok());
    EXPECT_EQ(single.error(), c.error);
    EXPECT_EQ(get(claude_json()), claude_before);
    EXPECT_FALSE(std::filesystem::exists(codex_toml()));
    EXPECT_FALSE(std::filesystem::exists(gemini_json()));
  }
  // An entry made by hand under such a name can still be removed everywhere.
  put(claude_json(), R"({"mcpServers":{"a/b":{"x":1}}})");
  // The name rules bind saving only. Were they applied here, a user could not get rid of such an
  // entry.
  ASSERT_TRUE(delete_unified_mcp_server("a/b").ok());
  EXPECT_EQ(json_of(claude_json()), Json::parse(R"({"mcpServers":{}})"));
}

// One unified save, each tool's file in the form that tool reads: numbers
// and booleans as texts, Gemini's httpUrl as the others' http url, Codex's
// headers from and to `${NAME}` headers, and of the members one tool has
// that the others do not, each tool only its own.
TEST_F(McpRegistry, EachToolGetsTheEntryInItsOwnForm) {
  // Each row has one input and the entry expected for each tool. Header values show the Codex
  // mapping: 7 becomes the text "7" in http_headers, "${KEY}" becomes KEY in env_http_headers, and
  // "Bearer ${TOKEN}" becomes TOKEN in bearer_token_env_var. For the Gemini CLI an http url moves
  // to httpUrl and the type is dropped, while an SSE entry keeps both type and url. A member such
  // as timeout reaches only the tool that has it, but the unknown x-mine stays for both Claude
  // tools.
  struct Case {
    const char* what;
    const char* config;
    const char* claude;
    const char* codex;  // the table's lines after the header
    const char* gemini;
    const char* desktop = nullptr;  // none: what Claude Code gets
  } cases[] = {
      {"stdio with numbers and booleans",
       R"({"command":"node","args":["server.js","--port",3000],"env":{"PORT":8080,"DEBUG":true}})",
       R"({"command":"node","args":["server.js","--port","3000"],"env":{"DEBUG":"true","PORT":"8080"}})",
       "command = \"node\"\nargs = [\"server.js\", \"--port\", \"3000\"]\n"
       "env = { DEBUG = \"true\", PORT = \"8080\" }\n",
       R"({"command":"node","args":["server.js","--port","3000"],"env":{"DEBUG":"true","PORT":"8080"}})"},
      {"http with a plain and a variable header",
       R"({"type":"http","url":"https://h.test/mcp","headers":{"X-Team":7,"X-Key":"${KEY}"}})",
       R"({"type":"http","url":"https://h.test/mcp","headers":{"X-Key":"${KEY}","X-Team":"7"}})",
       "url = \"https://h.test/mcp\"\nhttp_headers = { X-Team = \"7\" }\n"
       "env_http_headers = { X-Key = \"KEY\" }\n",
       R"({"httpUrl":"https://h.test/mcp","headers":{"X-Key":"${KEY}","X-Team":"7"}})"},
      {"Gemini's httpUrl with its timeout",
       R"({"httpUrl":"https://g.test/mcp","headers":{"Authorization":"Bearer ${TOKEN}"},"timeout":5000})",
       R"({"type":"http","url":"https://g.test/mcp","headers":{"Authorization":"Bearer ${TOKEN}"}})",
       "url = \"https://g.test/mcp\"\nbearer_token_env_var = \"TOKEN\"\n",
       R"({"httpUrl":"https://g.test/mcp","headers":{"Authorization":"Bearer ${TOKEN}"},"timeout":5000})"},
      {"Claude Desktop's disabled and autoApprove",
       R"({"command":"npx","args":["-y","srv"],"disabled":false,"autoApprove":["read"]})",
       R"({"command":"npx","args":["-y","srv"]})", "command = \"npx\"\nargs = [\"-y\", \"srv\"]\n",
       R"({"command":"npx","args":["-y","srv"]})",
       R"({"command":"npx","args":["-y","srv"],"disabled":false,"autoApprove":["read"]})"},
      {"the Gemini CLI's own members",
       R"({"command":"uv","trust":true,"description":"d","includeTools":["a"],"excludeTools":["b"],)"
       R"("authProviderType":"dynamic_discovery","targetAudience":"t","targetServiceAccount":"s"})",
       R"({"command":"uv"})", "command = \"uv\"\n",
       R"({"command":"uv","trust":true,"description":"d","includeTools":["a"],"excludeTools":["b"],)"
       R"("authProviderType":"dynamic_discovery","targetAudience":"t","targetServiceAccount":"s"})"},
      {"Claude Code's headersHelper, oauth where a tool reads it, and a member of the user's",
       R"({"type":"sse","url":"https://o.test/sse","headersHelper":"/bin/h","oauth":{"clientId":"c"},"x-mine":1})",
       R"({"type":"sse","url":"https://o.test/sse","headersHelper":"/bin/h","oauth":{"clientId":"c"},"x-mine":1})",
       nullptr, R"({"type":"sse","url":"https://o.test/sse","oauth":{"clientId":"c"}})",
       R"({"type":"sse","url":"https://o.test/sse","x-mine":1})"},
      {"streamable-http, Claude Code's http",
       R"({"type":"streamable-http","url":"https://s.test/mcp"})",
       R"({"type":"http","url":"https://s.test/mcp"})", "url = \"https://s.test/mcp\"\n",
       R"({"httpUrl":"https://s.test/mcp"})"},
      {"Codex's own members",
       R"({"url":"https://c.test/mcp","bearer_token_env_var":"TOK","http_headers":{"A":"1"}})",
       R"({"type":"http","url":"https://c.test/mcp","headers":{"A":"1","Authorization":"Bearer ${TOK}"}})",
       "url = \"https://c.test/mcp\"\nbearer_token_env_var = \"TOK\"\nhttp_headers = { A = \"1\" "
       "}\n",
       R"({"httpUrl":"https://c.test/mcp","headers":{"A":"1","Authorization":"Bearer ${TOK}"}})"},
  };
  const Json all = Json::parse(R"({"claude":true,"codex":true,"gemini":true})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Codex's file is compared as a whole text, so it has to start empty in each case. The JSON
    // files can stay, as only their srv entry is compared and each save replaces it.
    std::filesystem::remove(codex_toml());
    const Json config = Json::parse(c.config);
    // A case without Codex's lines is one Codex cannot take (SSE).
    const Json apps = c.codex ? all : Json::parse(R"({"claude":true,"gemini":true})");
    const auto s = save_unified_mcp_server("srv", config, apps);
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(json_of(claude_json())["mcpServers"]["srv"], Json::parse(c.claude));
    if (c.codex) {
      EXPECT_EQ(get(codex_toml()), std::string("[mcp_servers.srv]\n") + c.codex);
    }
    EXPECT_EQ(json_of(gemini_json())["mcpServers"]["srv"], Json::parse(c.gemini));
    // The unified save has no flag for Claude Desktop, so its form is checked by calling the
    // conversion directly.
    auto desktop = foundation::mcp_entry_for(foundation::McpTool::kClaudeDesktop, config);
    ASSERT_TRUE(desktop.ok());
    EXPECT_EQ(*desktop, Json::parse(c.desktop ? c.desktop : c.claude));
  }
  // Codex's table read back is an entry the others take as they did.
  std::filesystem::remove(claude_json());
  // With both JSON files gone, the list can come only from Codex's table, which holds the last
  // case of the loop.
  std::filesystem::remove(gemini_json());
  const Json row = get_unified_mcp_servers()["servers"][0];
  // The reading reverses the mapping: TOK in bearer_token_env_var comes back as the Authorization
  // header "Bearer ${TOK}", next to the plain header A.
  EXPECT_EQ(row["config"], Json::parse(R"({"type":"http","url":"https://c.test/mcp",)"
                                       R"("headers":{"A":"1","Authorization":"Bearer ${TOK}"}})"));
  ASSERT_TRUE(save_unified_mcp_server("srv", row["config"], all).ok());
  // Saving what was read gives the same text again. The [-1] takes the last case, so a case added
  // at the end must be one Codex takes, and the config expected above must change with it.
  EXPECT_EQ(get(codex_toml()), std::string("[mcp_servers.srv]\n") + std::end(cases)[-1].codex);
}

// An entry one ticked tool cannot take fails the save with a text naming
// the member, before any of the three files is touched; with that tool off
// it saves.
TEST_F(McpRegistry, AnEntryAToolCannotTakeIsRefusedForThatTool) {
  put(claude_json(), R"({"mcpServers":{}})");
  // The CRLF line end matters for the comparison at the end of the test, where the added lines
  // must use it as well.
  put(codex_toml(), "model = \"m\"\r\n");
  put(gemini_json(), R"({"mcpServers":{}})");
  // Codex refuses the first four rows and Claude Code the last. "Token ${T}" fails because it
  // mixes fixed text with a variable, and Codex can take only a whole header or a bearer token
  // from the environment.
  struct Case {
    const char* config;
    const char* error;
    const char* without;  // the tools that take it
  } cases[] = {
      {R"({"type":"sse","url":"https://s.test/sse","headers":{"X":"1"}})",
       "Codex 不支持 SSE 传输的 MCP 服务器（type: sse）", R"({"claude":true,"gemini":true})"},
      {R"({"type":"http","url":"http://localhost:${MCP_PORT}/mcp"})",
       "Codex 不会展开 url 中的 ${…}，请填写完整地址", R"({"claude":true,"gemini":true})"},
      {R"({"type":"http","url":"${MCP_URL}"})", "Codex 不会展开 url 中的 ${…}，请填写完整地址",
       R"({"claude":true,"gemini":true})"},
      {R"({"type":"http","url":"https://h.test","headers":{"X-Auth":"Token ${T}"}})",
       "Codex 只能从环境变量读取整个请求头：headers 中 X-Auth 的值须为 ${NAME} 或 Bearer ${NAME}",
       R"({"claude":true,"gemini":true})"},
      {R"({"type":"stdio","command":"uvx","cwd":"/srv/mcp"})",
       "Claude Code 不支持 MCP 配置的 cwd（工作目录），请在 command 和 args 中使用绝对路径",
       R"({"codex":true,"gemini":true})"},
  };
  const Json all = Json::parse(R"({"claude":true,"codex":true,"gemini":true})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    // Taken anew for each case, since the successful save further down rewrites files.
    const std::string before[] = {get(claude_json()), get(codex_toml()), get(gemini_json())};
    const auto s = save_unified_mcp_server("srv", Json::parse(c.config), all);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), c.error);
    // Claude Code's file comes first in the write order, yet it is unchanged when Codex is the one
    // that refuses: all ticked tools are asked before the first write.
    EXPECT_EQ(get(claude_json()), before[0]);
    EXPECT_EQ(get(codex_toml()), before[1]);
    EXPECT_EQ(get(gemini_json()), before[2]);
    const Json without = Json::parse(c.without);
    ASSERT_TRUE(save_unified_mcp_server("srv", Json::parse(c.config), without).ok());
    // The flags in `without` also serve as the expected result: srv must be in the file exactly
    // when the tool was ticked.
    EXPECT_EQ(json_of(claude_json())["mcpServers"].contains("srv"), without.contains("claude"));
    EXPECT_EQ(get(codex_toml()).find("[mcp_servers.srv]") != std::string::npos,
              without.contains("codex"));
    // No flag is needed here, because the Gemini CLI takes every row of the table.
    EXPECT_TRUE(json_of(gemini_json())["mcpServers"].contains("srv"));
    // An empty apps object turns all tools off, which removes srv before the next case.
    ASSERT_TRUE(save_unified_mcp_server("srv", Json::parse(c.config), Json::object()).ok());
  }
  // Codex and the Gemini CLI start a server in its working folder.
  ASSERT_TRUE(save_unified_mcp_server(
                  "srv", Json::parse(R"({"type":"stdio","command":"uvx","cwd":"/srv/mcp"})"),
                  Json::parse(R"({"codex":true,"gemini":true})"))
                  .ok());
  // The whole file is compared: one blank line stands before the table, so the saves and removals
  // of the loop have left nothing behind.
  EXPECT_EQ(
      get(codex_toml()),
      "model = \"m\"\r\n\r\n[mcp_servers.srv]\r\ncommand = \"uvx\"\r\ncwd = \"/srv/mcp\"\r\n");
  EXPECT_EQ(json_of(gemini_json())["mcpServers"]["srv"],
            Json::parse(R"({"type":"stdio","command":"uvx","cwd":"/srv/mcp"})"));
  auto desktop = foundation::mcp_entry_for(foundation::McpTool::kClaudeDesktop,
                                           Json{{"command", "uvx"}, {"cwd", "/srv"}});
  ASSERT_FALSE(desktop.ok());
  EXPECT_EQ(
      desktop.error(),
      "Claude Desktop 不支持 MCP 配置的 cwd（工作目录），请在 command 和 args 中使用绝对路径");
}

// Claude Code and the Gemini CLI expand `${NAME}` (and `${NAME:-default}`)
// in a URL: such an address is saved; a placeholder without a name is not.
TEST_F(McpRegistry, UrlPlaceholdersWhereTheToolExpandsThem) {
  const Json tools = Json::parse(R"({"claude":true,"gemini":true})");
  // "${MCP_URL}" is accepted although it shows no scheme, since the variable can bring one. Where
  // a scheme is written out it is checked, which is why the ftp address below is refused.
  for (const char* url : {"http://localhost:${MCP_PORT}/mcp", "${MCP_URL}", "${BASE}/mcp",
                          "https://${HOST:-mcp.test}:${PORT}/x"}) {
    SCOPED_TRACE(url);
    const Json config = {{"type", "http"}, {"url", url}};
    ASSERT_TRUE(save_unified_mcp_server("v", config, tools).ok());
    EXPECT_EQ(json_of(claude_json())["mcpServers"]["v"], config);
    EXPECT_EQ(json_of(gemini_json())["mcpServers"]["v"], (Json{{"httpUrl", url}}));
    // The save for Claude Code alone applies the same URL rules, so it must accept each of these
    // too.
    ASSERT_TRUE(save_mcp_server("v", config).ok());
  }
  // Blanks between the braces count as no name, and a brace left open has a message of its own.
  // Names follow the usual form of a variable, so 1X fails on its leading digit.
  struct Bad {
    const char* url;
    const char* error;
  } bad[] = {
      {"http://localhost:${}/mcp", "MCP 配置的 url 中的 ${} 缺少变量名"},
      {"http://localhost:${   }/mcp", "MCP 配置的 url 中的 ${} 缺少变量名"},
      {"http://localhost:${PORT/mcp", "MCP 配置的 url 中的 ${ 缺少 }"},
      {"http://h/${1X}",
       "MCP 配置的 url 中的变量名 1X 只能由字母、数字和下划线组成，且不以数字开头"},
      {"ftp://${HOST}/x",
       "MCP 配置的 url 必须是以 http:// 或 https:// 开头的完整地址，例如 https://api.example.com"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.url);
    const Json config = {{"type", "http"}, {"url", b.url}};
    EXPECT_EQ(save_unified_mcp_server("w", config, tools).error(), b.error);
    EXPECT_EQ(save_mcp_server("w", config).error(), b.error);
  }
  // The refused URLs were all saved under "w" and the accepted ones under "v", so a "w" here would
  // mean that a refusal came after the write.
  EXPECT_FALSE(json_of(claude_json())["mcpServers"].contains("w"));
}

// Codex reads a config.toml with a byte-order mark; the save keeps the mark.
TEST_F(McpRegistry, ACodexConfigWithAByteOrderMarkIsEditedAndKeepsIt) {
  put(codex_toml(), "\xEF\xBB\xBF[mcp_servers.a]\ncommand = \"a\"\n");
  ASSERT_TRUE(save_unified_mcp_server("b", Json::parse(R"({"command":"b"})"),
                                      Json::parse(R"({"codex":true})"))
                  .ok());
  // The mark stays at the very start, and the new table is added at the end after one blank line.
  EXPECT_EQ(get(codex_toml()),
            "\xEF\xBB\xBF[mcp_servers.a]\ncommand = \"a\"\n\n[mcp_servers.b]\ncommand = \"b\"\n");
  const Json list = get_unified_mcp_servers();
  // Were the mark read as part of the first header, server a would be lost and the list would hold
  // only b.
  ASSERT_EQ(list["servers"].size(), 2u);
  EXPECT_EQ(list["servers"][0]["name"], "a") << "the first table is read past the mark";
}

TEST_F(McpRegistry, JsonStoreEdges) {
  const Json c = Json::parse(R"({"command":"x"})");
  // A null entry pointer asks set_json_mcp_server to remove the name; any other sets it. An array
  // has no servers, so removal leaves it alone, while setting replaces it with a new object.
  put(gemini_json(), "[1]");
  const auto before = stamp(gemini_json());
  ASSERT_TRUE(set_json_mcp_server(gemini_json(), "a", nullptr).ok());
  EXPECT_EQ(stamp(gemini_json()), before) << "removal from an array writes nothing";
  ASSERT_TRUE(set_json_mcp_server(gemini_json(), "a", &c).ok());
  EXPECT_EQ(json_of(gemini_json()), (Json{{"mcpServers", {{"a", c}}}}));

  // An mcpServers that is not an object reads as no servers. The first save puts an object in its
  // place and keeps the neighbouring z.
  put(claude_json(), R"({"mcpServers":"text","z":1})");
  EXPECT_EQ(read_json_mcp_servers(claude_json()), Json::object());
  // Names differ by case, so Fetch and fetch are two entries and neither replaces the other.
  ASSERT_TRUE(set_json_mcp_server(claude_json(), "Fetch", &c).ok());
  ASSERT_TRUE(set_json_mcp_server(claude_json(), "fetch", &c).ok());
  // The exact text pins the file format: an indent of two spaces, sorted keys and no line end
  // after the last brace.
  EXPECT_EQ(get(claude_json()),
            "{\n  \"mcpServers\": {\n    \"Fetch\": {\n      \"command\": \"x\"\n    },\n"
            "    \"fetch\": {\n      \"command\": \"x\"\n    }\n  },\n  \"z\": 1\n}");
  const auto kept = stamp(claude_json());
  // Removing an absent name must not rewrite the file, which would give it a new stamp.
  ASSERT_TRUE(set_json_mcp_server(claude_json(), "missing", nullptr).ok());
  EXPECT_EQ(stamp(claude_json()), kept);
}

TEST_F(McpRegistry, ClaudeCodeOnlyCommands) {
  // A file that does not exist reads as an empty object, and deleting from it succeeds without
  // creating it.
  EXPECT_EQ(*get_mcp_servers_list(), Json::object());
  EXPECT_TRUE(delete_mcp_server_entry("x").ok());
  EXPECT_FALSE(std::filesystem::exists(claude_json()));
  // The config is invalid too, but the name is checked first and its message wins.
  EXPECT_EQ(save_mcp_server("", Json::object()).error(), "服务器名称不能为空");
  EXPECT_EQ(save_mcp_server(" \t", Json::parse(R"({"command":"x"})")).error(), "服务器名称不能为空")
      << "a name of blanks is no name";
  // Unlike the unified save, this one keeps the leading blank, so " x" and "x" are different
  // servers here.
  ASSERT_TRUE(save_mcp_server(" x", Json::parse(R"({"command":"x"})")).ok()) << "not trimmed";
  EXPECT_EQ(*get_mcp_servers_list(), Json::parse(R"({" x":{"command":"x"}})"));
  put(claude_json(), R"({"b":1,"a":2})");
  // x is not in the file, yet the keys come out sorted and indented: this delete writes even
  // without a change, unlike set_json_mcp_server.
  ASSERT_TRUE(delete_mcp_server_entry("x").ok());
  EXPECT_EQ(get(claude_json()), "{\n  \"a\": 2,\n  \"b\": 1\n}") << "rewritten in every case";
  put(claude_json(), "{bad");
  // A damaged file is an error for this command, while the unified list passes over it.
  EXPECT_FALSE(get_mcp_servers_list().ok());
}

// The Claude Code switch holds the file's lock from its snapshot to the end
// of its rollback, so an MCP save that comes meanwhile waits and survives.
TEST_F(McpRegistry, AClaudeSwitchRollbackKeepsAnMcpSaveMadeMeanwhile) {
  put(claude_json(), R"({"hasCompletedOnboarding":true})");
  claude::ProfileInput in;
  in.name = "p";
  in.api_key = "sk-test";
  in.base_url = "https://relay.example";
  auto added = claude::add_profile(in);
  ASSERT_TRUE(added.ok()) << added.error();

  // Claude's settings cannot be written, so the switch fails and rolls back.
  const std::filesystem::path settings = foundation::claude_settings_path();
  lumenhold::testing::write_file(settings, "{}");
  lumenhold::testing::make_unwritable(settings);

  // Declared outside the callback because the thread started there has to outlive it and is joined
  // after the switch returns.
  std::thread saver;
  bool held_during_write = false;
  const foundation::EventSink progress = [&](std::string_view event, std::string payload) {
    // Only the progress event that names claude is used, so the checks run while the switch is at
    // work on that file.
    if (event != "switch-progress" || payload.find("\"claude\"") == std::string::npos) return;
    // A separate thread tries the lock, because try_lock by the thread that already holds it is
    // undefined for a std::mutex and succeeds for a recursive one. The immediate join makes the
    // result ready for the code that follows.
    std::thread([&] {
      held_during_write = !foundation::claude_json_lock().try_lock();
      // If the lock was free after all, it is given back, or the save started below would wait for
      // ever.
      if (!held_during_write) foundation::claude_json_lock().unlock();
    }).join();
    // This thread must not be joined inside the callback: it waits for the lock that the switch
    // holds until it returns, so both would hang. The assignment also relies on this event coming
    // once, since assigning over a running std::thread ends the program.
    saver = std::thread([] {
      (void)save_unified_mcp_server("late", Json::parse(R"({"command":"x"})"),
                                    Json::parse(R"({"claude":true})"));
    });
  };
  foundation::AppState state;
  claude_proxy::ProxyServer proxy;
  auto r = claude::apply_claude_profile(state, added->id, proxy, progress);
  // The join comes before the first ASSERT, because a failed ASSERT leaves the function and
  // destroying a joinable thread ends the program.
  if (saver.joinable()) saver.join();
  // A switch that was rolled back still returns a value; the failure shows in its rolled_back
  // flag.
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(held_during_write);
  EXPECT_TRUE(r->rolled_back);
  // The late server is in the file because its save got the lock after the rollback. A save made
  // before it would have been overwritten by the snapshot.
  EXPECT_EQ(json_of(claude_json())["mcpServers"]["late"], Json::parse(R"({"command":"x"})"));
}

// Claude Code, Codex and the Gemini CLI write these files too: a write of
// theirs between the save's read and its rename is read again and kept.
TEST_F(McpRegistry, AWriteByTheToolDuringTheSaveIsKept) {
  // Each row changes one value of the tool's own between `before` and `theirs`, and `kept` looks
  // for the changed value after the save. A merge based on the earlier read would bring back the
  // old one.
  struct Case {
    const char* what;
    std::filesystem::path file;
    const char* before;
    const char* theirs;  // written meanwhile
    const char* app;
    std::function<bool(const std::string&)> kept;
  } cases[] = {
      {"Claude Code", claude_json(), R"({"numStartups":1})", R"({"numStartups":2})", "claude",
       [](const std::string& t) { return Json::parse(t)["numStartups"] == 2; }},
      {"Gemini", gemini_json(), R"({"theme":"a"})", R"({"theme":"b"})", "gemini",
       [](const std::string& t) { return Json::parse(t)["theme"] == "b"; }},
      {"Codex", codex_toml(), "model = \"a\"\n", "model = \"b\"\n", "codex",
       [](const std::string& t) { return t.find("model = \"b\"") != std::string::npos; }},
  };
  for (const auto& c : cases) {
    put(c.file, c.before);
    int writes = 0;
    // The watcher is told of a write before the file is replaced, which lets it play the other
    // tool. It interferes only with the first write to this file; doing so each time would make
    // every new attempt stale again.
    foundation::ScopedWriteWatcher meanwhile(
        [&](const std::filesystem::path& path, const std::optional<std::string_view>&) -> Status {
          if (path == c.file && writes++ == 0) lumenhold::testing::write_file(c.file, c.theirs);
          return Ok();
        });
    // Only one tool is on, so this save also takes srv out of the file of the case before. The
    // path test in the watcher keeps that write out of the count.
    const auto s =
        save_unified_mcp_server("srv", Json::parse(R"({"command":"x"})"), Json{{c.app, true}});
    ASSERT_TRUE(s.ok()) << c.what << ": " << s.error();
    // One attempt meets the changed file and is given up, and the second, made from a fresh read,
    // goes through.
    EXPECT_EQ(writes, 2) << c.what << ": merged again";
    EXPECT_TRUE(c.kept(get(c.file))) << c.what << ": " << get(c.file);
    EXPECT_NE(get(c.file).find("srv"), std::string::npos) << c.what;
  }
}

// Each file an MCP save creates can hold servers' tokens (`env`): it is
// private; an existing file loses its group and other bits, one its owner
// made read-only keeps its mode.
TEST_F(McpRegistry, FilesHoldingTokensArePrivate) {
  const Json config = Json::parse(R"({"command":"x","env":{"TOKEN":"t"}})");
  // The expected mode is the old one without its group and other bits: 0640 becomes 0600, and 0400
  // stays as it is because it has none to lose.
  struct Case {
    const char* what;
    std::optional<unsigned> before;  // nullopt: no file yet
    unsigned after;
  } cases[] = {{"created", std::nullopt, 0600},
               {"0644", 0644, 0600},
               {"0640", 0640, 0600},
               {"0600", 0600, 0600},
               {"0400", 0400, 0400}};
  for (const auto& c : cases) {
    for (const auto& [file, body] : {std::pair{claude_json(), "{}"}, std::pair{gemini_json(), "{}"},
                                     std::pair{codex_toml(), "\n"}}) {
      // The file of the previous case goes first, or its mode would carry over, and the "created"
      // case needs no file at all.
      std::filesystem::remove(file);
      if (c.before) {
        // The mode is set after the file is written, so the umask has no say in it and a read-only
        // mode does not hinder the write.
        put(file, body);
        ::chmod(file.c_str(), *c.before);
      }
    }
    // The save must succeed for 0400 too: replacing a file by rename needs write permission on the
    // folder, not on the file.
    const auto s = save_unified_mcp_server(
        "srv", config, Json::parse(R"({"claude":true,"codex":true,"gemini":true})"));
    ASSERT_TRUE(s.ok()) << c.what << ": " << s.error();
    for (const auto& file : {claude_json(), gemini_json(), codex_toml()})
      EXPECT_EQ(lumenhold::testing::file_mode(file), c.after) << c.what << ": " << file;
  }
}

}  // namespace
}  // namespace lumenhold::mcp
