// Claude Desktop's MCP entries in its main configuration file.
#include <gtest/gtest.h>

#include "claude_desktop/mcp_config.h"
#include "unit/support/temp_home.h"

namespace lumenhold::claude_desktop {
namespace {

namespace fs = std::filesystem;
using foundation::Json;
using testing::read_file;
using testing::write_file;

class DesktopMcp : public ::testing::Test {
 protected:
  fs::path file() const { return home_.roaming() / "Claude/claude_desktop_config.json"; }
  testing::TempHome home_;
};

TEST_F(DesktopMcp, SetReplacesANonObjectListAndKeepsOtherKeysSorted) {
  write_file(file(), R"({"z":1,"mcpServers":[1]})");
  ASSERT_TRUE(set_claude_desktop_mcp_server(" fs ", Json{{"command", "npx"}}).ok());
  EXPECT_EQ(read_file(file()),
            "{\n  \"mcpServers\": {\n    \"fs\": {\n      \"command\": \"npx\"\n    }\n  },\n"
            "  \"z\": 1\n}");
  EXPECT_EQ(get_claude_desktop_mcp()["servers"], Json::parse(R"({"fs":{"command":"npx"}})"));

  ASSERT_TRUE(remove_claude_desktop_mcp_server("fs").ok());
  EXPECT_EQ(Json::parse(read_file(file()))["mcpServers"], Json::object());
}

TEST_F(DesktopMcp, DamagedFileIsNeverOverwritten) {
  write_file(file(), "{broken");
  auto s = set_claude_desktop_mcp_server("fs", Json{{"command", "npx"}});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("解析 Claude Desktop 配置失败（不覆盖损坏文件）: ", 0), 0u)
      << s.error();
  EXPECT_TRUE(remove_claude_desktop_mcp_server("fs").ok());
  EXPECT_EQ(read_file(file()), "{broken");
  EXPECT_EQ(get_claude_desktop_mcp()["servers"], Json::object());

  write_file(file(), "[1]");
  s = set_claude_desktop_mcp_server("fs", nullptr);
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
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(set_claude_desktop_mcp_server("  ", nullptr).error(), "服务器名称不能为空");
  EXPECT_EQ(remove_claude_desktop_mcp_server("\t").error(), "服务器名称不能为空");

  ASSERT_TRUE(set_claude_desktop_mcp_server("a", Json::array()).ok());
  EXPECT_EQ(Json::parse(read_file(file())).dump(), R"({"mcpServers":{"a":[]}})");
  EXPECT_TRUE(claude_desktop_installed());
}

TEST_F(DesktopMcp, PackageFolderCountsAsInstalledAPlainFileDoesNot) {
  fs::create_directories(home_.roaming() / "Packages");
  write_file(home_.roaming() / "Packages/Claude_pzs8sxrjxfjjc", "");
  EXPECT_FALSE(claude_desktop_installed());
  fs::create_directories(home_.roaming() / "Packages/claude_abc");
  EXPECT_TRUE(claude_desktop_installed());
}

}  // namespace
}  // namespace lumenhold::claude_desktop
