// Prompt presets in a temporary HOME: the store's bytes and rules, activation
// with back-fill and the copies of hand-written text, Codex's image-skill
// block, and the CLAUDE.md editor.
#include "prompts/prompts.h"

#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "codex/image_skill.h"
#include "foundation/data_dir.h"
#include "unit/support/temp_home.h"

namespace lumenhold::prompts {
namespace {

using foundation::OrderedJson;
namespace fs = std::filesystem;

// Gives a test its own home and data directory. The path helpers only compute names and create
// nothing, so a test decides which files exist before an activation. The tests reach the store
// through the public preset functions, or write its file directly to set up foreign or damaged
// content.
class PromptsTest : public ::testing::Test {
 protected:
  // home_ is constructed before this body runs, so the data directory is reset with the temporary
  // home already in place. A CODEX_HOME inherited from the environment could move Codex's files
  // away from the .codex folder that agents_md() points at.
  PromptsTest() {
    ::unsetenv("CODEX_HOME");
    foundation::reset_data_dir_for_tests();
  }
  fs::path store_path() const { return home_.data_dir() / "prompt_presets.json"; }
  fs::path claude_md() const { return home_.home() / ".claude" / "CLAUDE.md"; }
  fs::path agents_md() const { return home_.home() / ".codex" / "AGENTS.md"; }
  fs::path gemini_md() const { return home_.home() / ".gemini" / "GEMINI.md"; }
  // What an activation keeps while it runs, for the next start to undo.
  fs::path journal() const { return home_.data_dir() / "switch-journal-prompt_presets.jsonl"; }

  // Saves with no id, which creates a preset, and takes the new id from the last entry. This
  // relies on new presets being appended to the list.
  std::string add(const std::string& name, const std::string& content, OrderedJson apps) {
    auto view = save_prompt_preset(std::nullopt, name, content, apps);
    EXPECT_TRUE(view.ok()) << view.error();
    return (*view)["presets"].back()["id"].get<std::string>();
  }
  // Reads the presets afresh, so a test sees content that an activation back-filled. An unknown id
  // gives null. Like a direct call, this can use up a pending notice, which is told once.
  OrderedJson preset(const std::string& id) {
    // The view is copied into a local because the loop below refers into it after the returned
    // temporary is gone.
    const OrderedJson view = *get_prompt_presets();
    for (const auto& p : view["presets"])
      if (p["id"] == id) return p;
    return nullptr;
  }
  // Lists the names of the copies made of live files. The error code makes a missing folder count
  // as no copies instead of throwing, and sorting removes the dependence on directory order.
  std::vector<std::string> backups() const {
    std::vector<std::string> names;
    const fs::path dir = home_.data_dir() / "backups" / "prompts";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempHome home_;
};

TEST_F(PromptsTest, SaveStoresATrimmedNameBooleanAppsAndTheContentAsGiven) {
  auto view = save_prompt_preset(std::nullopt, "  Alpha ", " x\n",
                                 OrderedJson::parse(R"({"claude":true,"codex":"yes"})"));
  ASSERT_TRUE(view.ok()) << view.error();
  const OrderedJson p = (*view)["presets"][0];
  // Only a JSON true turns an app on: the string "yes" becomes false, and so does the absent
  // gemini.
  EXPECT_EQ(p["apps"].dump(), R"({"claude":true,"codex":false,"gemini":false})");
  EXPECT_EQ(p["content"], " x\n");
  EXPECT_EQ(p["name"], "Alpha");
  // The id has the form of a random (version 4) UUID: the third group starts with 4 and the fourth
  // with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(p["id"].get<std::string>(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                          "[0-9a-f]{12}")));
  EXPECT_TRUE(std::regex_match(p["updatedAt"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
  const std::string text = testing::read_file(store_path());
  // Pins the key order and the two-space indent of the file. lastWritten is still empty because
  // nothing has been activated.
  EXPECT_EQ(text.rfind("{\n  \"activeId\": null,\n  \"lastWritten\": {},\n  \"presets\": [", 0),
            0u);
  EXPECT_NE(text.back(), '\n');
  // Both sides are lists of empty strings, so this compares only the number of live entries with
  // 3.
  EXPECT_EQ(std::vector<std::string>((*view)["live"].size(), ""), std::vector<std::string>(3, ""));
  EXPECT_EQ((*view)["live"].begin().key(), "claude");

  // The name is trimmed before it is checked, so blanks alone count as empty.
  EXPECT_EQ(save_prompt_preset(std::nullopt, " \t", "c", nullptr).error(), "预设名称不能为空");
  EXPECT_EQ(save_prompt_preset(std::string("nope"), "N", "c", nullptr).error(), "预设不存在: nope");
}

TEST_F(PromptsTest, UnknownKeysSurviveAndADamagedStoreIsMovedAside) {
  // This store has no lastWritten, and its preset has neither content nor apps; both must still
  // load. Adding, editing and deleting then each rewrite the file, and keys the program does not
  // know have to come through.
  testing::write_file(
      store_path(), R"({"extra":1,"activeId":null,"presets":[{"id":"a","name":"A","mine":true}]})");
  const std::string id = add("B", "b", nullptr);
  ASSERT_TRUE(save_prompt_preset(std::string("a"), "A2", "a", nullptr).ok());
  const std::string text = testing::read_file(store_path());
  EXPECT_NE(text.find("\"extra\": 1"), std::string::npos);
  EXPECT_NE(text.find("\"mine\": true"), std::string::npos);
  ASSERT_TRUE(delete_prompt_preset(id).ok());
  EXPECT_NE(testing::read_file(store_path()).find("\"extra\": 1"), std::string::npos);

  testing::write_file(store_path(), "{broken");
  // Reading a broken store succeeds with no presets and a notice. The notice that the original was
  // saved under another name is expected after the next save.
  const OrderedJson damaged = *get_prompt_presets();
  EXPECT_TRUE(damaged["presets"].empty());
  EXPECT_NE(damaged["notice"].get<std::string>().find("已损坏，无法读取"), std::string::npos);
  EXPECT_NE(damaged["noticeEn"].get<std::string>().find("is damaged"), std::string::npos);
  add("C", "c", nullptr);
  const OrderedJson moved = *get_prompt_presets();
  EXPECT_NE(moved["notice"].get<std::string>().find("原文件已另存为"), std::string::npos);
  EXPECT_FALSE((*get_prompt_presets()).contains("notice")) << "told once";
  // The file moved aside must hold the exact broken bytes, since it is what the user has left to
  // repair by hand.
  bool kept = false;
  for (const auto& e : fs::directory_iterator(home_.data_dir()))
    if (e.path().filename().string().rfind("prompt_presets.json.unreadable-", 0) == 0)
      kept = testing::read_file(e.path()) == "{broken";
  EXPECT_TRUE(kept);
}

TEST_F(PromptsTest, ActivationBackFillsTheFirstEditAndKeepsTheOthers) {
  const OrderedJson both = OrderedJson::parse(R"({"claude":true,"codex":true})");
  const std::string a = add("A", "a-text", both);
  const std::string b = add("B", "B", OrderedJson::parse(R"({"claude":true})"));
  auto first = activate_prompt_preset(a);
  ASSERT_TRUE(first.ok()) << first.error();
  // No preset was active before, so there is nothing to back-fill into and no app to name.
  EXPECT_EQ((*first)["backfilled"], false);
  EXPECT_TRUE((*first)["backfilledApp"].is_null());
  EXPECT_EQ(testing::read_file(claude_md()), "a-text");
  EXPECT_EQ(testing::read_file(agents_md()), "a-text");

  // Both live files now differ from what was written. Claude's edit goes into preset A, and the
  // edit in AGENTS.md is not merged into it.
  testing::write_file(claude_md(), "A\n");
  testing::write_file(agents_md(), "edited");
  auto second = activate_prompt_preset(b);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ((*second)["backfilled"], true);
  EXPECT_EQ((*second)["backfilledApp"], "claude");
  EXPECT_EQ(preset(a)["content"], "A\n");
  EXPECT_EQ(testing::read_file(claude_md()), "B");
  // B is meant for Claude alone, so this activation leaves AGENTS.md and its edit in place.
  EXPECT_EQ(testing::read_file(agents_md()), "edited");
  EXPECT_EQ((*second)["data"]["activeId"], b);
}

TEST_F(PromptsTest, HandWrittenTextTheProgramDidNotWriteIsCopiedAsideFirst) {
  testing::write_file(claude_md(), "my own rules\n");
  const std::string a = add("A", "A", OrderedJson::parse(R"({"claude":true})"));
  ASSERT_TRUE(activate_prompt_preset(a).ok());
  const auto names = backups();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].rfind("CLAUDE-", 0), 0u);
  EXPECT_EQ(testing::read_file(home_.data_dir() / "backups" / "prompts" / names[0]),
            "my own rules\n");
  // What the program wrote itself is not copied again.
  ASSERT_TRUE(activate_prompt_preset(a).ok());
  EXPECT_EQ(backups().size(), 1u);
}

// ~/.gemini that takes no file: the answer names the file not written.
TEST_F(PromptsTest, AFileThatCannotBeWrittenIsNamed) {
  const std::string a = add("A", "rules", OrderedJson::parse(R"({"gemini":true})"));
  testing::write_file(gemini_md(), "mine\n");
  testing::make_unwritable(gemini_md());
  auto failed = activate_prompt_preset(a);
  // Restored before the assertions, because a failing ASSERT returns from the test at once.
  testing::make_writable_again(gemini_md());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "写入 " + gemini_md().string() +
                                " 失败: 写入临时文件失败: File name too long (os error 36)");
  // The failure came while writing the temporary file, before it could replace the target, so the
  // old text is intact.
  EXPECT_EQ(testing::read_file(gemini_md()), "mine\n");
}

TEST_F(PromptsTest, AFailedWriteLeavesEveryTargetAsItWas) {
  const OrderedJson both = OrderedJson::parse(R"({"claude":true,"codex":true})");
  const std::string a = add("A", "old", both);
  const std::string b = add("B", "new", both);
  const std::string c = add("C", "third", both);
  ASSERT_TRUE(activate_prompt_preset(a).ok());
  // CLAUDE.md is written first, then AGENTS.md fails.
  testing::make_unwritable(agents_md());
  auto failed = activate_prompt_preset(b);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "写入 " + agents_md().string() +
                                " 失败: 写入临时文件失败: File name too long (os error 36)");
  // CLAUDE.md had already been replaced with "new" when AGENTS.md failed, so finding "old" here
  // shows that the first write was rolled back.
  EXPECT_EQ(testing::read_file(claude_md()), "old");
  EXPECT_EQ(testing::read_file(agents_md()), "old");
  EXPECT_EQ((*get_prompt_presets())["activeId"], a);
  EXPECT_FALSE(fs::exists(journal())) << "the journal ends with the activation";
  testing::make_writable_again(agents_md());

  // The store's save is the last write: its failure puts both files back.
  testing::make_unwritable(store_path());
  failed = activate_prompt_preset(b);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(testing::read_file(claude_md()), "old");
  EXPECT_EQ(testing::read_file(agents_md()), "old");
  EXPECT_FALSE(fs::exists(journal()));
  testing::make_writable_again(store_path());

  // Activating a third preset checks what the rollbacks left behind. Had "new" stayed in a live
  // file or in the record of what was last written, the files would look edited by hand and A's
  // content could be overwritten by a back-fill.
  auto next = activate_prompt_preset(c);
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_EQ((*next)["backfilled"], false);
  EXPECT_EQ(preset(a)["content"], "old");
  EXPECT_FALSE(fs::exists(journal()));
}

TEST_F(PromptsTest, HandWrittenBytesInAnyEncodingAreCopiedExactlyBeforeTheyAreReplaced) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  // None of these is valid UTF-8, so the copies have to be made from raw bytes and not through
  // JSON text. The last one needs its explicit length of 5, as a plain C string would end at the
  // NUL after "a".
  const std::vector<Case> cases = {
      {"GBK", std::string("\xc4\xe3\xba\xc3\xa3\xac\xca\xc0\xbd\xe7\n", 11)},
      {"Latin-1", std::string("caf\xe9 r\xe8gles\n")},
      {"a stray NUL and a cut UTF-8 sequence", std::string("a\0b\xe4\xbd", 5)},
  };
  const std::string a = add("A", "A", OrderedJson::parse(R"({"claude":true,"codex":true})"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing the copies per round lets the count below be exactly two, one for CLAUDE.md and one
    // for AGENTS.md.
    fs::remove_all(home_.data_dir() / "backups" / "prompts");
    testing::write_file(claude_md(), c.bytes);
    testing::write_file(agents_md(), c.bytes);
    auto done = activate_prompt_preset(a);
    ASSERT_TRUE(done.ok()) << done.error();
    // From the second round on A is already the active preset, and the foreign bytes must still be
    // replaced by its text.
    EXPECT_EQ(testing::read_file(claude_md()), "A");
    const auto names = backups();
    ASSERT_EQ(names.size(), 2u);
    for (const auto& name : names)
      EXPECT_EQ(testing::read_file(home_.data_dir() / "backups" / "prompts" / name), c.bytes);
  }
}

// What stands at AGENTS.md cannot be read as a file: the activation stops
// before anything is written and leaves it as it is.
TEST_F(PromptsTest, ALiveFileThatCannotBeReadStopsTheActivationWithNothingWritten) {
  // Each case puts something other than a readable regular file at the path. The link's target is
  // its own file name, resolved in the same folder, so following it never ends. Opening a pipe for
  // reading would normally wait for a writer, so it has to be recognised by its type.
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> place;
    std::string cause;
  } cases[] = {
      {"a folder", [](const fs::path& p) { testing::write_file(p / "inner", "also mine"); },
       "Is a directory (os error 21)"},
      {"a link to itself", [](const fs::path& p) { fs::create_symlink(p.filename(), p); },
       "Too many levels of symbolic links (os error 40)"},
      {"a pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "不是普通文件"},
  };
  const OrderedJson both = OrderedJson::parse(R"({"claude":true,"codex":true})");
  const std::string a = add("A", "A", both);
  testing::write_file(claude_md(), "mine");
  // Neither a link nor a pipe creates its parent folder, so it is made beforehand.
  fs::create_directories(agents_md().parent_path());
  const std::string store_before = testing::read_file(store_path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.place(agents_md());
    // symlink_status does not follow links, so the looping link is reported as a link and can be
    // compared after the call.
    const fs::file_type type = fs::symlink_status(agents_md()).type();
    auto refused = activate_prompt_preset(a);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(),
              "读取 " + agents_md().string() + " 失败: " + c.cause + "，未写入任何文件");
    // CLAUDE.md is readable and comes first in the write order. Its unchanged text, the unchanged
    // store and the lack of copies show that the targets are read before anything is written.
    EXPECT_EQ(testing::read_file(claude_md()), "mine");
    EXPECT_EQ(fs::symlink_status(agents_md()).type(), type);
    if (type == fs::file_type::directory) {
      EXPECT_EQ(testing::read_file(agents_md() / "inner"), "also mine");
    }
    EXPECT_EQ(testing::read_file(store_path()), store_before);
    EXPECT_TRUE(backups().empty());
    // Removes a folder with its contents, or the link or pipe itself, so the next case finds the
    // path free.
    fs::remove_all(agents_md());
  }
}

TEST_F(PromptsTest, CopiesWithinOneSecondKeepEveryText) {
  std::string active;
  // The rounds normally finish within a second, so copies named by time to the second would clash.
  // The texts are compared as a set, and one overwritten by a later copy would be missing from it.
  for (const char* text : {"first own text", "second own text", "third own text"}) {
    // No active preset, so nothing is back-filled and each text is a copy.
    if (!active.empty()) {
      ASSERT_TRUE(delete_prompt_preset(active).ok());
    }
    active = add("P", "P", OrderedJson::parse(R"({"claude":true})"));
    testing::write_file(claude_md(), text);
    ASSERT_TRUE(activate_prompt_preset(active).ok());
  }
  std::set<std::string> kept;
  for (const auto& name : backups())
    kept.insert(testing::read_file(home_.data_dir() / "backups" / "prompts" / name));
  EXPECT_EQ(kept, (std::set<std::string>{"first own text", "second own text", "third own text"}));
}

TEST_F(PromptsTest, AGeminiPresetCreatesItsFolder) {
  const std::string g = add("G", "gem", OrderedJson::parse(R"({"gemini":true})"));
  // Nothing has created .gemini yet, so the activation must make the folder before it writes.
  ASSERT_TRUE(activate_prompt_preset(g).ok());
  EXPECT_EQ(testing::read_file(gemini_md()), "gem");
}

TEST_F(PromptsTest, TheImageSkillBlockStaysInAgentsMdAndOutOfThePresets) {
  const OrderedJson codex = OrderedJson::parse(R"({"codex":true})");
  const std::string a = add("A", "alpha rules", codex);
  const std::string b = add("B", "beta rules", codex);
  // Starts with a file that holds the image-skill block alone. sync_agents_text adds the block
  // when passed true and takes it out when passed false.
  testing::write_file(agents_md(), codex::sync_agents_text("", true));
  ASSERT_TRUE(activate_prompt_preset(a).ok());
  const std::string written = testing::read_file(agents_md());
  EXPECT_NE(written.find(codex::kAgentsBlockStart), std::string::npos);
  // Taking the block out must give back the preset's text exactly, with no blank lines left over.
  EXPECT_EQ(codex::sync_agents_text(written, false), "alpha rules");
  auto again = activate_prompt_preset(b);
  ASSERT_TRUE(again.ok());
  // The file differs from A's text by the block alone, which must not count as an edit by hand;
  // otherwise the block would be back-filled into A.
  EXPECT_EQ((*again)["backfilled"], false);
  EXPECT_EQ(preset(a)["content"], "alpha rules");
  EXPECT_NE(testing::read_file(agents_md()).find(codex::kAgentsBlockEnd), std::string::npos);
  // A later switch that removes the block leaves the preset's text.
  EXPECT_EQ(codex::sync_agents_text(testing::read_file(agents_md()), false), "beta rules");
}

TEST_F(PromptsTest, ClaudeMdEditor) {
  // A missing CLAUDE.md reads as empty text, not as an error.
  EXPECT_EQ(*get_claude_md(), "");
  ASSERT_TRUE(save_claude_md("rules").ok());
  EXPECT_EQ(*get_claude_md(), "rules");
  // Saving empty text keeps an empty file and does not delete it.
  ASSERT_TRUE(save_claude_md("").ok());
  EXPECT_TRUE(fs::exists(claude_md()));
  EXPECT_EQ(*get_claude_md(), "");
  // A folder takes the file's place: the editor reports an error, while the preset view still
  // succeeds and lists Claude's file as not existing.
  fs::remove(claude_md());
  fs::create_directories(claude_md());
  EXPECT_FALSE(get_claude_md().ok());
  EXPECT_EQ((*get_prompt_presets())["live"]["claude"]["exists"], false);
}

}  // namespace
}  // namespace lumenhold::prompts
