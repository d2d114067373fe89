// Claude Desktop's MCP entries in its main configuration file.
#include <gtest/gtest.h>

#include "claude_desktop/mcp_config.h"
#include "unit/support/scoped_env.h"
#include "unit/support/temp_home.h"

namespace lumenhold::claude_desktop {
namespace {

namespace fs = std::filesystem;
using foundation::Json;
using testing::read_file;
using testing::write_file;

// Nothing of the machine's own programs or desktop entries is looked at.
class DesktopMcp : public ::testing::Test {
 protected:
  fs::path file() const { return home_.roaming() / "Claude/claude_desktop_config.json"; }
  testing::TempHome home_;
  // PATH and XDG_DATA_DIRS point at folders below the temporary home that a test has to fill
  // itself. They stand after home_ because their initialisers call it.
  testing::ScopedEnv path_{"PATH", (home_.root() / "bin").c_str()};
  testing::ScopedEnv data_dirs_{"XDG_DATA_DIRS", (home_.root() / "share").c_str()};
};

TEST_F(DesktopMcp, SetReplacesANonObjectListAndKeepsOtherKeysSorted) {
  write_file(file(), R"({"z":1,"mcpServers":[1]})");
  // The name is trimmed to fs. A mcpServers that is not an object cannot take a named entry, so
  // the list [1] gives way to a new object, while the unrelated z is kept.
  ASSERT_TRUE(set_claude_desktop_mcp_server(" fs ", Json{{"command", "npx"}}).ok());
  EXPECT_EQ(read_file(file()),
            "{\n  \"mcpServers\": {\n    \"fs\": {\n      \"command\": \"npx\"\n    }\n  },\n"
            "  \"z\": 1\n}");
  EXPECT_EQ(get_claude_desktop_mcp()["servers"], Json::parse(R"({"fs":{"command":"npx"}})"));

  ASSERT_TRUE(remove_claude_desktop_mcp_server("fs").ok());
  // Taking out the last entry leaves an empty object, not a file without the key.
  EXPECT_EQ(Json::parse(read_file(file()))["mcpServers"], Json::object());
}

// Claude Desktop refuses an entry whose env or args hold numbers.
TEST_F(DesktopMcp, NumbersAndBooleansAreWrittenAsStrings) {
  auto config =
      Json::parse(R"({"command":"node","args":["s.js",3],"env":{"PORT":8080,"ON":true}})");
  ASSERT_TRUE(set_claude_desktop_mcp_server("fs", config).ok());
  // The 3 becomes "3", 8080 becomes "8080" and true becomes "true"; values that were text stay as
  // they are.
  EXPECT_EQ(
      Json::parse(read_file(file()))["mcpServers"]["fs"],
      Json::parse(R"({"command":"node","args":["s.js","3"],"env":{"PORT":"8080","ON":"true"}})"));
}

TEST_F(DesktopMcp, DamagedFileIsNeverOverwritten) {
  write_file(file(), "{broken");
  auto s = set_claude_desktop_mcp_server("fs", Json{{"command", "npx"}});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("解析 Claude Desktop 配置失败（不覆盖损坏文件）: ", 0), 0u)
      << s.error();
  // Removal treats a file it cannot parse as one without servers: it reports success and writes
  // nothing. Setting has to fail instead, since its entry could not be saved without losing the
  // user's text.
  EXPECT_TRUE(remove_claude_desktop_mcp_server("fs").ok());
  EXPECT_EQ(read_file(file()), "{broken");
  EXPECT_EQ(get_claude_desktop_mcp()["servers"], Json::object());

  // This is valid JSON but no object, so it gets past the parser and is stopped by a second check
  // with its own message.
  write_file(file(), "[1]");
  s = set_claude_desktop_mcp_server("fs", Json{{"command", "npx"}});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Claude Desktop 配置顶层不是 JSON 对象");
  EXPECT_EQ(read_file(file()), "[1]");
}

TEST_F(DesktopMcp, NoFileNamesTheRoamingFolderAndSetCreatesIt) {
  const Json info = get_claude_desktop_mcp();
  EXPECT_EQ(info["configPath"], file().string());
  EXPECT_EQ(info["installed"], false);
  EXPECT_EQ(info["servers"], Json::object());
  EXPECT_TRUE(remove_claude_desktop_mcp_server("x").ok());
  // Neither the look nor the removal creates the file.
  EXPECT_FALSE(fs::exists(file()));
  // The name is checked before the configuration: nullptr would be refused as well, yet the
  // message is about the blank name.
  EXPECT_EQ(set_claude_desktop_mcp_server("  ", nullptr).error(), "服务器名称不能为空");
  EXPECT_EQ(remove_claude_desktop_mcp_server("\t").error(), "服务器名称不能为空");

  // What the tools cannot use is refused before the folder or file is made.
  struct Case {
    // A std::string built with an explicit length keeps the NUL after the a; a C string would end
    // there and pass as a valid name.
    std::string name;
    Json config;
    const char* error;
  } refused[] = {
      {"a", Json::array(), "MCP 配置必须是 JSON 对象"},
      {"a", nullptr, "MCP 配置必须是 JSON 对象"},
      {"a", Json(-1), "MCP 配置必须是 JSON 对象"},
      {"a", Json::object(), "MCP 配置必须包含 command 或 url"},
      {"a", Json{{"url", "file:///x"}},
       "MCP 配置的 url 必须是以 http:// 或 https:// 开头的完整地址，例如 https://api.example.com"},
      {"../a", Json{{"command", "npx"}}, "服务器名称不能包含 / 或 \\"},
      {std::string("a\0", 2), Json{{"command", "npx"}}, "服务器名称不能包含换行或控制字符"},
  };
  for (const Case& c : refused) {
    Status r = set_claude_desktop_mcp_server(c.name, c.config);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_FALSE(fs::exists(file().parent_path())) << c.error;
  }

  ASSERT_TRUE(set_claude_desktop_mcp_server("a", Json{{"command", "npx"}}).ok());
  EXPECT_EQ(Json::parse(read_file(file())).dump(), R"({"mcpServers":{"a":{"command":"npx"}}})");
  EXPECT_EQ(testing::file_mode(file()), 0600u) << "servers' env tokens go in here";
  EXPECT_FALSE(claude_desktop_installed()) << "the folder our own write made is not Claude Desktop";
}

// Its folder linked to a drive that is not mounted: named, not "File exists".
TEST_F(DesktopMcp, AFolderLinkedToAnUnmountedDriveIsNamed) {
  const fs::path drive = home_.root() / "media/usb/Claude";
  fs::create_symlink(drive, file().parent_path());
  auto s = set_claude_desktop_mcp_server("fs", Json{{"command", "npx"}});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "创建 Claude Desktop 配置目录失败: 符号链接 " +
                           file().parent_path().string() + " 指向的 " + drive.string() +
                           " 不存在，未写入");
  // The folders leading to the drive must not be made through the link: once a drive is mounted
  // there, files written below would be hidden.
  EXPECT_FALSE(fs::exists(drive.parent_path()));
}

TEST_F(DesktopMcp, ClaudeDesktopItselfIsDetectedNotTheFilesOfASync) {
  struct Case {
    const char* what;
    // A path that starts with ../ leaves HOME for its parent, where the fixture's bin and share
    // folders lie.
    std::vector<std::string> files;  // under HOME; a trailing "/" makes a folder
    bool installed;
  };
  // Files that a sync leaves behind, temporary and set-aside copies among them, and an empty
  // folder prove nothing. Other content in the Claude folder, the program on PATH or an entry
  // named claude-desktop.desktop does.
  const std::vector<Case> cases = {
      {"nothing", {}, false},
      {"only what a sync writes",
       {".config/Claude/claude_desktop_config.json",
        ".config/Claude/claude_desktop_config.json.tmp-00112233",
        ".config/Claude/claude_desktop_config.json.unreadable-20260101-000000",
        ".config/Claude-3p/claude_desktop_config.json",
        ".config/Claude-3p/configLibrary/_meta.json"},
       false},
      {"an empty Claude folder", {".config/Claude/"}, false},
      {"its preferences", {".config/Claude/Preferences"}, true},
      {"its logs folder", {".config/Claude/logs/"}, true},
      {"its own config.json beside ours",
       {".config/Claude/claude_desktop_config.json", ".config/Claude/config.json"},
       true},
      {"the program on PATH", {"../bin/claude-desktop"}, true},
      {"its desktop entry", {".local/share/applications/claude-desktop.desktop"}, true},
      {"its desktop entry in a system folder",
       {"../share/applications/claude-desktop.desktop"},
       true},
      {"another program's entry", {".local/share/applications/claude.desktop"}, false},
  };
  for (const Case& c : cases) {
    // The places are cleared first so that what one case created cannot decide the next.
    for (const char* top : {".config/Claude", ".config/Claude-3p", ".local/share/applications"})
      fs::remove_all(home_.home() / top);
    fs::remove_all(home_.root() / "bin");
    fs::remove_all(home_.root() / "share");
    for (const std::string& rel : c.files) {
      const fs::path p = home_.home() / rel;
      if (rel.back() == '/') {
        fs::create_directories(p);
        continue;
      }
      write_file(p, "#!/bin/sh\n");
      // The execute bit is there for bin/claude-desktop, which has to be a program; one loop
      // serves all the cases, so the other files get it too.
      fs::permissions(p, fs::perms::owner_all);
    }
    // Both answers are compared so that the page's field cannot drift from the plain check.
    EXPECT_EQ(claude_desktop_installed(), c.installed) << c.what;
    EXPECT_EQ(get_claude_desktop_mcp()["installed"], c.installed) << c.what;
  }
}

TEST_F(DesktopMcp, PackageFolderCountsAsInstalledAPlainFileDoesNot) {
  fs::create_directories(home_.roaming() / "Packages");
  // An entry of Packages with such a name counts if it is a folder, not if it is a file. The
  // folder made below starts in lower case and still counts.
  write_file(home_.roaming() / "Packages/Claude_pzs8sxrjxfjjc", "");
  EXPECT_FALSE(claude_desktop_installed());
  fs::create_directories(home_.roaming() / "Packages/claude_abc");
  EXPECT_TRUE(claude_desktop_installed());
}

}  // namespace
}  // namespace lumenhold::claude_desktop
