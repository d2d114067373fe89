/*
 * Checks how the image skill is put into a user's Codex setup and taken out again. The text rule
 * for AGENTS.md is tested first as a pure function from old text to new text. The fixture tests
 * then run the whole apply step against a Codex folder and user environment variables, and read
 * back what it left there. One call does both jobs: a profile with an image key and an image URL
 * installs, and one lacking either removes. The failure cases pin what stays behind when a write
 * or a read cannot succeed.
 */
#include "codex/image_skill.h"

#include <gtest/gtest.h>

#include "codex/config_writer.h"
#include "platform/user_env.h"
#include "unit/codex/codex_test_support.h"

namespace lumenhold::codex {
namespace {

namespace fs = std::filesystem;
using testing_support::CodexTest;

// Uses bare line feeds. The expected AGENTS.md texts are built from it, so the literal in
// TextRules is what pins its wording.
const std::string kBlock = agents_image_block();

// Expects bare line feeds: a text already holding "\r\n" would come out with "\r\r\n".
std::string crlf(std::string s) {
  std::string out;
  for (char c : s) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

TEST(AgentsBlock, TextRules) {
  EXPECT_EQ(
      kBlock,
      "<!-- LUMENHOLD:IMAGE-SKILL-PRIORITY:START -->\n## Lumenhold image generation routing\n\n"
      "- For image creation or rendering requests, prefer `lumenhold-imagegen` and read its "
      "`SKILL.md` before "
      "selecting an image-generation path.\n"
      "- Keep the built-in `imagegen` available as fallback. Use it when `lumenhold-imagegen` is "
      "missing, not "
      "configured, or fails, or when the user explicitly requests the built-in path.\n"
      "<!-- LUMENHOLD:IMAGE-SKILL-PRIORITY:END -->");
  const std::string start = kAgentsBlockStart;
  // Install puts one line break between the old text and the block, and removal takes that one
  // break back. So "abc\n" becomes "abc\n\n" plus the block and returns to "abc\n", while "abc"
  // becomes "abc\n" plus the block and returns to "abc". The user's own ending survives the round
  // trip either way.
  struct Case {
    const char* what;
    std::string old_text;
    bool install;
    std::string want;
  } cases[] = {
      {"install into nothing", "", true, kBlock},
      {"install after a final line feed", "abc\n", true, "abc\n\n" + kBlock},
      {"install without a final line feed", "abc", true, "abc\n" + kBlock},
      {"install again is stable", "abc\n\n" + kBlock, true, "abc\n\n" + kBlock},
      {"remove restores the text with its line feed", "abc\n\n" + kBlock, false, "abc\n"},
      {"remove restores the text without one", "abc\n" + kBlock, false, "abc"},
      {"two blocks leave one at the end", kBlock + "\nmid\n" + kBlock + "\nend", true,
       "\nmid\nend\n" + kBlock},
      {"middle block goes with the line break before it", "top\n" + kBlock + "\nbottom\n", false,
       "top\nbottom\n"},
      {"CRLF file gets a CRLF block", "a\r\n", true, "a\r\n\r\n" + crlf(kBlock)},
      {"a file holding only a CRLF block is rewritten with line feeds", crlf(kBlock), true, kBlock},
      {"only the block leaves an empty file", kBlock, false, ""},
      {"a start marker without an end stays", "x\n" + start + "\nmine\n", false,
       "x\n" + start + "\nmine\n"},
      {"a stray start marker does not swallow the user's text up to our block",
       "x\n" + start + "\nmine\n\n" + kBlock, true, "x\n" + start + "\nmine\n\n" + kBlock},
      {"...and a removal keeps it too", "x\n" + start + "\nmine\n\n" + kBlock, false,
       "x\n" + start + "\nmine\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(sync_agents_text(c.old_text, c.install), c.want) << c.what;
}

class ImageSkill : public CodexTest {
 protected:
  static CodexProfile with_image(std::string key, std::string url) {
    CodexProfile p;
    p.image_api_key = std::move(key);
    p.image_base_url = std::move(url);
    return p;
  }
};

TEST_F(ImageSkill, InstallWritesVariablesFilesAndBlock) {
  // The padding is part of the case: the key loses its spaces, and the URL loses its spaces and
  // then all three closing slashes.
  ASSERT_TRUE(
      apply_codex_image_skill(with_image(" img-key ", "  https://img.example/v1/// ")).ok());
  EXPECT_EQ(platform::read_user_env_var(kImageApiKeyVar), "img-key");
  EXPECT_EQ(platform::read_user_env_var(kImageBaseUrlVar), "https://img.example/v1");
  EXPECT_EQ(platform::read_user_env_var(kImageModelVar), "gpt-image-2");
  const std::string skill = get("skills/lumenhold-imagegen/SKILL.md");
  // A search from the right that may start only at position 0 is a prefix test, so 0 means the
  // file opens with this header.
  EXPECT_EQ(skill.rfind("---\nname: lumenhold-imagegen\ndescription: Use when", 0), 0u);
  EXPECT_NE(skill.find("```sh\nsh \"" +
                       (codex() / "skills/lumenhold-imagegen/scripts/generate-image.sh").string() +
                       "\" --prompt \"<prompt>\" --output-path \"<absolute-output-path.png>\" "
                       "--size \"1024x1024\"\n```\n"),
            std::string::npos)
      << skill;
  EXPECT_EQ(get("skills/lumenhold-imagegen/scripts/generate-image.sh"), image_skill_script());
  EXPECT_EQ(get("AGENTS.md"), kBlock);
  // Twice: identical files, one block.
  ASSERT_TRUE(apply_codex_image_skill(with_image("img-key", "https://img.example/v1")).ok());
  EXPECT_EQ(get("AGENTS.md"), kBlock);
  EXPECT_EQ(get("skills/lumenhold-imagegen/SKILL.md"), skill);
}

TEST_F(ImageSkill, MissingHalfRemovesEverything) {
  ASSERT_TRUE(apply_codex_image_skill(with_image("k", "https://img")).ok());
  fs::path user_file = codex() / "skills/lumenhold-imagegen/notes.txt";
  lumenhold::testing::write_file(user_file, "x");
  // The user's line goes ahead of the block, and its line feed then counts as the break before the
  // block. Removal takes it along, which is why the test ends with "mine" and no line feed.
  put("AGENTS.md", "mine\n" + get("AGENTS.md"));
  // A URL of spaces counts as missing, so this call removes although the key is still given. The
  // folder goes as a whole, including the notes file that the install did not write.
  ASSERT_TRUE(apply_codex_image_skill(with_image("k", "   ")).ok());
  EXPECT_FALSE(platform::read_user_env_var(kImageApiKeyVar));
  EXPECT_FALSE(platform::read_user_env_var(kImageModelVar));
  EXPECT_FALSE(fs::exists(codex_image_skill_dir()));
  EXPECT_EQ(get("AGENTS.md"), "mine");
}

TEST_F(ImageSkill, RemovingWhenNothingIsInstalledCreatesNothing) {
  ASSERT_TRUE(apply_codex_image_skill(with_image("", "")).ok());
  EXPECT_FALSE(has("AGENTS.md"));
  EXPECT_FALSE(fs::exists(codex()));
}

TEST_F(ImageSkill, UrlOfSlashesOnlyInstallsWithAnEmptyBaseUrl) {
  // Whether a URL was given is decided before its slashes are stripped. "///" is not blank, so the
  // skill installs and the variable is set to an empty text, unlike the URL of spaces above.
  ASSERT_TRUE(apply_codex_image_skill(with_image("k", "///")).ok());
  EXPECT_EQ(platform::read_user_env_var(kImageBaseUrlVar), "");
}

TEST_F(ImageSkill, FailedSkillWriteLeavesVariablesAndFolder) {
  // Writing a file below SKILL.md makes that name a folder, so the skill text cannot be written
  // there.
  lumenhold::testing::write_file(codex() / "skills/lumenhold-imagegen/SKILL.md/blocker",
                                 "");  // SKILL.md is a folder
  auto s = apply_codex_image_skill(with_image("k", "https://img"));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("写入 Codex 图片 Skill 说明失败: ", 0), 0u) << s.error();
  // The variables and the scripts folder come before the skill text, and this function does not
  // undo them when a later step fails.
  EXPECT_EQ(platform::read_user_env_var(kImageApiKeyVar), "k");
  EXPECT_TRUE(fs::is_directory(codex() / "skills/lumenhold-imagegen/scripts"));
}

TEST_F(ImageSkill, AgentsFileThatIsNotTextIsNeverRewritten) {
  // The byte 0xFF cannot occur in UTF-8. Installing must report the failure, while removing
  // succeeds as a step with nothing to do; both leave the bytes as they were.
  put("AGENTS.md", "\xff\xfe binary");
  auto s = sync_image_skill_agents_block(true);
  EXPECT_FALSE(s.ok());
  EXPECT_TRUE(sync_image_skill_agents_block(false).ok());
  EXPECT_EQ(get("AGENTS.md"), "\xff\xfe binary");
}

}  // namespace
}  // namespace lumenhold::codex
