#include "foundation/input_checks.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/files.h"
#include "foundation/mcp_entry.h"
#include "foundation/text.h"
#include "foundation/toml_lines.h"

namespace lumenhold::foundation {
namespace {

const char* kUrlError =
    "地址 必须是以 http:// 或 https:// 开头的完整地址，例如 https://api.example.com";

TEST(InputChecks, EachKindOfField) {
  struct Case {
    const char* what;
    Status status;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"short value", check_value_length("Base URL", "x"), nullptr},
      {"value at the limit", check_value_length("Base URL", std::string(8192, 'x')), nullptr},
      {"value past the limit", check_value_length("Base URL", std::string(8193, 'x')),
       "Base URL 过长（超过 8192 字节），请检查是否粘贴了多余内容"},
      {"Chinese label, no space", check_value_length("分支", std::string(300, 'x'), 255),
       "分支 过长（超过 255 字节），请检查是否粘贴了多余内容"},
      {"text with spaces", check_no_control("名称", "a b"), nullptr},
      {"line feed", check_no_control("名称", "a\nb"), "名称 不能包含换行或控制字符"},
      {"DEL", check_no_control("名称", "a\x7f"), "名称 不能包含换行或控制字符"},
      {"C1 control", check_no_control("名称", "a\xc2\x9f"), "名称 不能包含换行或控制字符"},
      {"NUL", check_no_control("名称", std::string("a\0", 2)), "名称 不能包含换行或控制字符"},
      {"non-breaking space is no control", check_no_control("名称", "a\xc2\xa0"), nullptr},
      {"key", check_no_blank("Key", "sk-1"), nullptr},
      {"key with an ideographic space", check_no_blank("Key", "sk\u30001"),
       "Key 不能包含空格、换行或控制字符"},
      {"https", check_http_url("地址", "https://a.test/x"), nullptr},
      {"http with port", check_http_url("地址", "http://127.0.0.1:8080"), nullptr},
      {"empty", check_http_url("地址", ""), kUrlError},
      {"file", check_http_url("地址", "file:///etc/passwd"), kUrlError},
      {"javascript", check_http_url("地址", "javascript:alert(1)"), kUrlError},
      {"no host", check_http_url("地址", "https://"), kUrlError},
      {"blank inside", check_http_url("地址", "https://a.test/x y"), kUrlError},
      {"own example", check_http_url("仓库", "x", "https://example.com/o/r"),
       "仓库 必须是以 http:// 或 https:// 开头的完整地址，例如 https://example.com/o/r"},
      {"name of 3 characters", check_name_text("名称", "名称一", 3), nullptr},
      {"name of 4 characters", check_name_text("名称", "名称一二", 3), "名称不能超过 3 个字符"},
      {"name with a tab", check_name_text("名称", "a\tb", 3), "名称不能包含换行或控制字符"},
      {"known value", check_one_of("认证方式", "b", {"a", "b"}), nullptr},
      {"unknown value", check_one_of("认证方式", "c", {"a", "b"}), "认证方式 无效，可选值：a、b"},
      {"letter case counts", check_one_of("type", "A", {"a"}), "type 无效，可选值：a"},
      {"path", check_path_text("路径", "/tmp/a.json"), nullptr},
      {"path with NUL", check_path_text("路径", std::string("/tmp/a\0b", 8)),
       "路径 不能包含 NUL 字符"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.status.ok(), c.error == nullptr) << c.what;
    if (!c.status.ok() && c.error) {
      EXPECT_EQ(c.status.error(), c.error) << c.what;
    }
  }
}

TEST(InputChecks, McpServerNames) {
  struct Case {
    std::string name;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"fetch", nullptr},
      {"my-server_2.x", nullptr},
      {"Brave Search (2)", nullptr},
      {"文件系统", nullptr},
      {std::string(128, 'n'), nullptr},
      {"", "服务器名称不能为空"},
      {std::string(129, 'n'), "服务器名称不能超过 128 个字符"},
      {std::string(1 << 20, 'n'), "服务器名称不能超过 128 个字符"},
      {std::string("a\0b", 3), "服务器名称不能包含换行或控制字符"},
      {"a\nb", "服务器名称不能包含换行或控制字符"},
      {"a/b", "服务器名称不能包含 / 或 \\"},
      {"../x", "服务器名称不能包含 / 或 \\"},
      {"a\\b", "服务器名称不能包含 / 或 \\"},
      {"..", "服务器名称不能是 . 或 .."},
      {".", "服务器名称不能是 . 或 .."},
  };
  for (const Case& c : cases) {
    Status s = check_mcp_server_name(c.name);
    EXPECT_EQ(s.ok(), c.error == nullptr) << c.name.substr(0, 20);
    if (!s.ok() && c.error) {
      EXPECT_EQ(s.error(), c.error) << c.name.substr(0, 20);
    }
  }
}

TEST(InputChecks, McpServerConfigs) {
  struct Case {
    const char* config;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {R"({"command":"npx","args":["-y","@x/server"],"env":{"TOKEN":"t","N":1}})", nullptr},
      {R"({"type":"http","url":"https://mcp.test/x","headers":{"A":"b"}})", nullptr},
      {R"({"type":"sse","url":"http://127.0.0.1:3000/sse"})", nullptr},
      {R"({"httpUrl":"https://mcp.test","timeout":5000,"trust":true})", nullptr},
      {R"({"command":"uvx","cwd":"/w"})", nullptr},
      {"-1", "MCP 配置必须是 JSON 对象"},
      {R"("")", "MCP 配置必须是 JSON 对象"},
      {R"("x")", "MCP 配置必须是 JSON 对象"},
      {"1e308", "MCP 配置必须是 JSON 对象"},
      {R"(["npx"])", "MCP 配置必须是 JSON 对象"},
      {"null", "MCP 配置必须是 JSON 对象"},
      {"{}", "MCP 配置必须包含 command 或 url"},
      {R"({"args":["x"]})", "MCP 配置必须包含 command 或 url"},
      {R"({"command":""})", "MCP 配置的 command 不能为空"},
      {R"({"command":"  "})", "MCP 配置的 command 不能为空"},
      {R"({"command":1})", "MCP 配置的 command 必须是文本"},
      {R"({"command":"a\nb"})", "MCP 配置的 command 不能包含换行或控制字符"},
      {R"({"url":"file:///x"})",
       "MCP 配置的 url 必须是以 http:// 或 https:// 开头的完整地址，例如 https://api.example.com"},
      {R"({"url":"https://a.test","type":"ftp"})",
       "MCP 配置的 type 无效，可选值：stdio、sse、http、streamable-http"},
      {R"({"command":"x","args":"-y"})", "MCP 配置的 args 必须是列表"},
      {R"({"command":"x","args":[{"a":1}]})", "MCP 配置的 args 只能包含文本、数字或布尔值"},
      {R"({"command":"x","env":["A"]})", "MCP 配置的 env 必须是 JSON 对象"},
      {R"({"command":"x","env":{"A":{"b":1}}})", "MCP 配置的 env 的值只能是文本、数字或布尔值"},
      {R"({"url":"https://a.test","headers":"x"})", "MCP 配置的 headers 必须是 JSON 对象"},
  };
  for (const Case& c : cases) {
    Status s = check_mcp_server_config(Json::parse(c.config));
    EXPECT_EQ(s.ok(), c.error == nullptr) << c.config;
    if (!s.ok() && c.error) {
      EXPECT_EQ(s.error(), c.error) << c.config;
    }
  }
  Json big = {{"command", "x"}, {"args", Json::array()}};
  for (int i = 0; i < 70; ++i) big["args"].push_back(std::string(1000, 'a'));
  EXPECT_EQ(check_mcp_server_config(big).error(), "MCP 配置过大（超过 65536 字节）");
  EXPECT_EQ(check_mcp_server_config(Json{{"command", std::string(8193, 'c')}}).error(),
            "MCP 配置的 command 过长（超过 8192 字节），请检查是否粘贴了多余内容");
}

TEST(InputChecks, PartialWriteErrorNamesTheFailedFileAndTheWrittenOnes) {
  EXPECT_EQ(partial_write_error("/h/b", "File too large", {}), "写入 /h/b 失败: File too large");
  EXPECT_EQ(partial_write_error("/h/c", "File too large", {"/h/a", "/h/b"}),
            "写入 /h/c 失败: File too large；已写入：/h/a、/h/b");
  // A text that names the file already is not wrapped again.
  EXPECT_EQ(partial_write_error("/h/c", "解析配置 /h/c 失败，未保存: x", {"/h/a"}),
            "解析配置 /h/c 失败，未保存: x；已写入：/h/a");
}

TEST(InputChecks, ATomlFileWithAByteOrderMark) {
  EXPECT_TRUE(check_toml_document("\xEF\xBB\xBFmodel = \"a\"\n").ok());
  EXPECT_EQ(check_toml_document("\xEF\xBB\xBF[x\n").error().rfind("invalid TOML at line 1 ", 0),
            0u);
  const BomText marked("\xEF\xBB\xBF[a]\n");
  EXPECT_TRUE(marked.bom);
  EXPECT_EQ(marked.text, "[a]\n");
  EXPECT_EQ(marked.bytes_of("[b]\n"), "\xEF\xBB\xBF[b]\n");
  const BomText plain("[a]\n");
  EXPECT_FALSE(plain.bom);
  EXPECT_EQ(plain.bytes_of("[b]\n"), "[b]\n");
}

}  // namespace
}  // namespace lumenhold::foundation
