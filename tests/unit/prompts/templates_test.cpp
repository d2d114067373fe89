// The built-in templates: keys, order, categories, the shape of every
// content, template 1 word for word, and the whole list under a golden hash.
#include "prompts/templates.h"

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumenhold::prompts {
namespace {

// Splits at each newline and compares the start of the line, so an indented item does not count as
// a top-level one: "- a\n  - b\n- c" gives 2 for "- " and 1 for "  - ".
int count_lines(const std::string& text, const std::string& prefix) {
  int n = 0;
  std::size_t at = 0;
  // The bound is inclusive so that the empty line after a final newline is still visited; the
  // break below ends the loop once no newline is left.
  while (at <= text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::string line =
        text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line.rfind(prefix, 0) == 0) ++n;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return n;
}

TEST(PromptTemplates, SeventeenInOrderWithTheirShape) {
  const auto list = get_prompt_templates();
  ASSERT_EQ(list.size(), 17u);
  std::map<std::string, int> categories;
  std::set<std::string> ids;
  for (const auto& t : list) {
    std::vector<std::string> keys;
    for (auto it = t.begin(); it != t.end(); ++it) keys.push_back(it.key());
    // Comparing the whole vector rejects a missing, an extra and a reordered key alike.
    EXPECT_EQ(keys, (std::vector<std::string>{"category", "content", "desc", "descZh", "id", "name",
                                              "nameZh"}));
    const std::string content = t["content"];
    EXPECT_NE(content.back(), '\n') << t["id"];
    EXPECT_EQ(content.rfind("## ", 0), 0u);
    EXPECT_EQ(content.find("\n\n- ") != std::string::npos ||
                  content.find("\n\n### ") != std::string::npos,
              true);
    ++categories[t["category"].get<std::string>()];
    // insert reports false for an id already in the set, so this is the check that ids are unique.
    EXPECT_TRUE(ids.insert(t["id"].get<std::string>()).second);
  }
  EXPECT_EQ(categories, (std::map<std::string, int>{{"ai", 1},
                                                    {"architecture", 2},
                                                    {"framework", 4},
                                                    {"language", 1},
                                                    {"quality", 4},
                                                    {"style", 1},
                                                    {"testing", 1},
                                                    {"workflow", 3}}));
  EXPECT_EQ(
      list[0]["content"],
      "## 语言偏好\n\n- 使用中文进行所有回答和解释\n- 代码注释使用中文\n- 错误信息使用中文\n"
      "- 变量名和函数名使用英文，但注释用中文解释\n- 技术术语可以保留英文原文，但需要附带中文解释\n"
      "- Git commit message 使用英文\n- 文档和 README 使用中文");
  // Top-level rules by position in the list; the first entry, 7, matches the seven bullets spelled
  // out above. Adding or moving a template shifts these numbers.
  const int rules[17] = {7, 10, 11, 11, 12, 11, 11, 11, 11, 11, 11, 12, 11, 11, 15, 12, 9};
  for (int i = 0; i < 17; ++i) {
    SCOPED_TRACE(list[i]["id"].get<std::string>());
    EXPECT_EQ(count_lines(list[i]["content"], "- "), rules[i]);
  }
  EXPECT_EQ(count_lines(list[14]["content"], "### "), 5);
  // These five nested items are not part of the 9 counted for the same template above.
  EXPECT_EQ(count_lines(list[16]["content"], "  - "), 5);
  // A second call must give an equal list, in the same order.
  EXPECT_EQ(get_prompt_templates(), list);
}

// The wording of every template, fixed once; a change here is a change the
// user sees, so it changes the golden file too.
TEST(PromptTemplates, WordingMatchesTheGoldenFile) {
  // Binary mode keeps line endings untouched, since the comparison below is byte for byte.
  std::ifstream in(PROMPT_TEMPLATES_GOLDEN, std::ios::binary);
  ASSERT_TRUE(in) << PROMPT_TEMPLATES_GOLDEN;
  const std::string golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The golden file holds the list indented by two spaces and ends with one newline, which dump
  // does not write itself.
  EXPECT_EQ(get_prompt_templates().dump(2) + "\n", golden);
}

}  // namespace
}  // namespace lumenhold::prompts
