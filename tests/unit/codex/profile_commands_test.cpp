/*
 * Runs the profile commands (add, update, delete, reorder and switch) against a store file and a
 * Codex folder, and checks both their answers and what they leave on disk. Add and update validate
 * and normalise the input before anything is saved. Switch goes further: it checks the keys and
 * the existing tool files, takes a backup, writes Codex's files and the image skill, and marks the
 * profile active in the store. Much of the code is about a switch that fails, where files,
 * variables and the active mark must all end as they began. The rollback fixture does this by
 * comparing snapshots from before and after.
 */
#include "codex/profile_commands.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>

#include "codex/config_writer.h"
#include "codex/image_skill.h"
#include "codex/tool.h"
#include "platform/user_env.h"
#include "unit/codex/codex_test_support.h"

namespace lumenhold::codex {
namespace {

namespace fs = std::filesystem;
using testing_support::CodexTest;
using testing_support::toml_error;

// Leaves the remaining fields at their defaults, so a test sets just the ones it is about.
CodexProfileInput input(std::string name, std::string key, std::string url = "") {
  CodexProfileInput in;
  in.name = std::move(name);
  in.api_key = std::move(key);
  in.base_url = std::move(url);
  return in;
}

class CodexCommands : public CodexTest {
 protected:
  // Reads the store afresh on each call, so the order it returns is the saved one and not one held
  // in memory.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& p : load_codex_profiles().profiles) out.push_back(p.name);
    return out;
  }
};

TEST_F(CodexCommands, AddRefusesBlankNameOrKeyWithoutTouchingTheStore) {
  EXPECT_EQ(add_codex_profile(input("   ", "k")).error(), "配置名称和 API Key 都必须填写");
  EXPECT_EQ(add_codex_profile(input("n", "")).error(), "配置名称和 API Key 都必须填写");
  EXPECT_FALSE(fs::exists(store_file()));
}

// Every field by its kind's rule, on add and update alike; nothing is stored.
TEST_F(CodexCommands, FieldsMeetTheirKindsRules) {
  const auto stored = add_codex_profile(input("a", "k")).value();
  const std::string before = lumenhold::testing::read_file(store_file());
  struct Case {
    // Each row spoils one field of an otherwise valid input, so the error can come from that field
    // alone. The texts with a zero byte are built with an explicit length, because the constructor
    // without one would stop at that byte and hide it.
    std::function<void(CodexProfileInput&)> change;
    std::string error;
  } cases[] = {
      {[](CodexProfileInput& in) { in.name = std::string("\0", 1); },
       "配置名称不能包含换行或控制字符"},
      {[](CodexProfileInput& in) { in.model = std::string("gpt\0x", 5); },
       "模型 不能包含换行或控制字符"},
      {[](CodexProfileInput& in) { in.provider_name = "a\nb"; },
       "供应商名称 不能包含换行或控制字符"},
      {[](CodexProfileInput& in) { in.auth_mode = "save_only"; },
       "认证方式 无效，可选值：auth_json、official_account_api_quota"},
      {[](CodexProfileInput& in) { in.auth_mode = "x"; },
       "认证方式 无效，可选值：auth_json、official_account_api_quota"},
  };
  for (const Case& c : cases) {
    CodexProfileInput in = input("b", "k");
    c.change(in);
    EXPECT_EQ(add_codex_profile(in).error(), c.error);
    // The update is aimed at a profile that exists; otherwise the answer could be the one for an
    // unknown id.
    EXPECT_EQ(update_codex_profile(stored.id, in).error(), c.error);
    EXPECT_EQ(lumenhold::testing::read_file(store_file()), before) << c.error;
  }
  // Spaces around a known mode are trimmed before it is compared with the allowed values, so this
  // input is accepted.
  CodexProfileInput official = input("b", "k");
  official.auth_mode = " official_account_api_quota ";
  EXPECT_EQ(add_codex_profile(official).value().auth_mode, kAuthModeOfficialQuota);
}

TEST_F(CodexCommands, AddWritesNothingWhenTheStorePathCannotBeQueried) {
  ASSERT_TRUE(add_codex_profile(input("a", "k")).ok());
  const std::string before = lumenhold::testing::read_file(store_file());
  // If a store path that cannot be queried were taken for a missing file, the add would start from
  // an empty list and its save would replace profile "a". The command has to stop at the read.
  codex_store().inject_query_failure_for_tests(EIO);
  auto refused = add_codex_profile(input("b", "k"));
  // The failure is lifted before any assertion can end the test, and before the names are read
  // from the store again.
  codex_store().inject_query_failure_for_tests(std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("读取 ", 0), 0u) << refused.error();
  EXPECT_EQ(lumenhold::testing::read_file(store_file()), before);
  EXPECT_EQ(names(), std::vector<std::string>{"a"});
}

TEST_F(CodexCommands, AddNormalises) {
  CodexProfileInput in = input(" n ", " k ", "  https://x/v1/// ");
  in.wire_api = " chat ";
  in.model = " m ";
  in.image_base_url = " https://img/ ";
  auto p = add_codex_profile(in);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->name, "n");
  EXPECT_EQ(p->api_key, "k");
  EXPECT_EQ(p->base_url, "https://x/v1");
  EXPECT_EQ(p->auth_mode, "auth_json");
  EXPECT_EQ(p->wire_api, "chat");
  EXPECT_EQ(p->model, "m");
  EXPECT_EQ(p->image_base_url, "https://img");
  EXPECT_FALSE(p->is_active);
  EXPECT_EQ(p->id.size(), 36u);
  in = input("d", "k");
  // The wire API is matched by case after trimming: " chat " was kept as "chat" above, while
  // "Chat" is unknown and falls back to "responses". An unknown auth mode is refused instead.
  in.wire_api = "Chat";
  auto d = add_codex_profile(in);
  EXPECT_EQ(d->base_url, kDefaultCodexBaseUrl);
  EXPECT_EQ(d->wire_api, "responses");
  EXPECT_EQ(load_codex_profiles().profiles.size(), 2u);
}

TEST_F(CodexCommands, UpdateRules) {
  CodexProfileInput in = input("n", "k", "https://x");
  in.model = "m";
  in.auth_mode = kAuthModeOfficialQuota;
  const auto p = add_codex_profile(in).value();
  // A blank field means something different for each field on update. A blank name is refused, a
  // blank key or auth mode keeps the stored value, a blank URL returns to the default, and a blank
  // model is cleared.
  CodexProfileInput change = input("", "k2", "");
  EXPECT_EQ(update_codex_profile(p.id, change).error(), "配置名称不能为空");
  change = input(" n ", "", "");
  change.auth_mode = "   ";
  auto u = update_codex_profile(p.id, change);
  ASSERT_TRUE(u.ok()) << u.error();
  EXPECT_EQ(u->name, "n");
  EXPECT_EQ(u->api_key, "k");
  EXPECT_EQ(u->base_url, kDefaultCodexBaseUrl);
  EXPECT_EQ(u->auth_mode, kAuthModeOfficialQuota);
  EXPECT_EQ(u->model, "") << "leaving model out clears it";
  EXPECT_EQ(u->created_at, p.created_at);
  EXPECT_EQ(update_codex_profile("nope", change).error(), "配置未找到");
}

TEST_F(CodexCommands, DeleteAndReorder) {
  std::vector<std::string> ids;
  for (const char* n : {"a", "b", "c"}) ids.push_back(add_codex_profile(input(n, "k")).value().id);
  // Ids that are not named keep their order behind the named ones: naming b and a leaves c last.
  EXPECT_EQ(reorder_codex_profiles({ids[1], ids[0]}).value().profiles[0].name, "b");
  EXPECT_EQ(names(), (std::vector<std::string>{"b", "a", "c"}));
  // By the same rule an empty list names nobody, so the stored order stays.
  ASSERT_TRUE(reorder_codex_profiles({}).ok());
  EXPECT_EQ(names(), (std::vector<std::string>{"b", "a", "c"}));
  // Deleting an unknown id succeeds and changes nothing, whereas update and switch answer that the
  // profile was not found.
  ASSERT_TRUE(delete_codex_profile("missing").ok());
  ASSERT_TRUE(delete_codex_profile(ids[0]).ok());
  EXPECT_EQ(names(), (std::vector<std::string>{"b", "c"}));
}

TEST_F(CodexCommands, SwitchWritesCodexAndMarksOnlyThatProfile) {
  const auto a = add_codex_profile(input("a", "sk-a", "https://a/v1")).value();
  CodexProfileInput in = input("b", "sk-b", "https://b/v1");
  in.image_api_key = "ik";
  in.image_base_url = "https://img";
  const auto b = add_codex_profile(in).value();
  // The file already holds a top-level key and a table of the user's. In TOML a bare key written
  // after a table header belongs to that table, so the position of the switch's own top-level keys
  // matters.
  put("config.toml", "approval_policy = \"never\"\n[mcp_servers.m]\ncommand = \"c\"\n");
  ASSERT_TRUE(switch_codex_profile(b.id).ok());
  // The second switch runs over the output of the first. TOML refuses a key or table defined
  // twice, so entries added again would show up in the parse check below.
  ASSERT_TRUE(switch_codex_profile(b.id).ok());
  const auto stored = load_codex_profiles().profiles;
  EXPECT_FALSE(stored[0].is_active);
  EXPECT_TRUE(stored[1].is_active);
  const std::string config = get("config.toml");
  EXPECT_EQ(toml_error(config), "");
  EXPECT_NE(config.find("base_url = \"https://b/v1\"\n"), std::string::npos);
  EXPECT_NE(config.find("approval_policy = \"never\"\n"), std::string::npos);
  EXPECT_NE(get("auth.json").find("sk-b"), std::string::npos);
  EXPECT_EQ(platform::read_user_env_var(kImageApiKeyVar), "ik");
  EXPECT_TRUE(fs::exists(home_.data_dir() / "backups/codex-runtime"))
      << "the automatic backup ran first";
  ASSERT_TRUE(switch_codex_profile(a.id).ok());
  EXPECT_FALSE(platform::read_user_env_var(kImageApiKeyVar))
      << "a profile without image settings removes the skill";
  EXPECT_EQ(switch_codex_profile("nope").error(), "配置未找到");
}

// Codex loads a config.toml with a byte-order mark; the switch edits it and
// keeps the mark.
TEST_F(CodexCommands, AConfigWithAByteOrderMarkIsSwitchedAndKeepsIt) {
  const auto a = add_codex_profile(input("a", "sk-a", "https://a/v1")).value();
  // The mark is a literal of its own because a hex escape takes in every hex digit that follows:
  // joined with the next text, "\xBF" would swallow the "a" of "approval_policy".
  put("config.toml",
      "\xEF\xBB\xBF"
      "approval_policy = \"never\"\n");
  ASSERT_TRUE(switch_codex_profile(a.id).ok());
  const std::string config = get("config.toml");
  ASSERT_EQ(config.rfind("\xEF\xBB\xBF", 0), 0u) << config;
  // The search starts at 1 to pass over the mark at the front, so a second one written before the
  // edited text would be found. The parse check then skips the mark's three bytes.
  EXPECT_EQ(config.find("\xEF\xBB\xBF", 1), std::string::npos) << "one mark";
  EXPECT_EQ(toml_error(config.substr(3)), "");
  EXPECT_NE(config.find("approval_policy = \"never\"\n"), std::string::npos);
  EXPECT_NE(config.find("base_url = \"https://a/v1\"\n"), std::string::npos);
}

// The switch writes the control URL its caller hands: the page's command and
// the tray's descriptor alike.
TEST_F(CodexCommands, SwitchWritesTheControlUrlItIsHanded) {
  const auto a = add_codex_profile(input("a", "sk-a", "https://a/v1")).value();
  const std::string url = "http://127.0.0.1:3847/5ecret/backend-api";
  const std::string line = "chatgpt_base_url = \"" + url + "\"\n";
  ASSERT_TRUE(switch_codex_profile(a.id, [&] { return url; }).ok());
  EXPECT_NE(get("config.toml").find(line), std::string::npos) << get("config.toml");

  // Without a callable the switch falls back to the built-in control URL, and it must replace the
  // line left by the previous switch, not add to it.
  ASSERT_TRUE(switch_codex_profile(a.id).ok());
  EXPECT_EQ(get("config.toml").find("5ecret"), std::string::npos);
  EXPECT_NE(get("config.toml").find(std::string("chatgpt_base_url = \"") + kCodexControlUrl),
            std::string::npos);

  foundation::AppState state;
  // The descriptor is built with the same callable, so its switch has to bring the handed URL back
  // over the default just written.
  const profiles::ToolDescriptor tool = codex_tool([&] { return url; });
  ASSERT_TRUE(tool.switch_to(state, a.id, {}).ok());
  EXPECT_NE(get("config.toml").find(line), std::string::npos) << get("config.toml");
}

TEST_F(CodexCommands, SwitchRefusesKeysFromAnotherMachineBeforeAnyWrite) {
  // It carries the prefix of an encrypted key but cannot be decrypted here. The store keeps such a
  // value as it is, which lets the switch recognise it.
  const std::string foreign = "enc:v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  CodexProfilesData data;
  // A document without this flag loses its image URLs on loading, and profile "i" needs its URL to
  // count as having image settings.
  data.image_base_url_migrated = true;
  CodexProfile p;
  p.id = "k";
  p.name = "K";
  p.api_key = foreign;
  data.profiles.push_back(p);
  // The list holds a copy of the first record, so the variable is reused. Its API key must be
  // readable this time, or the check would stop there and not reach the image key.
  p.id = "i";
  p.name = "I";
  p.api_key = "plain";
  p.image_api_key = foreign;
  p.image_base_url = "https://img";
  data.profiles.push_back(p);
  ASSERT_TRUE(save_codex_profiles(data).ok());
  EXPECT_EQ(
      switch_codex_profile("k").error(),
      "Codex 配置「K」的 API Key 无法在本机解密（该配置可能来自另一台设备），请重新填写后再切换");
  EXPECT_EQ(switch_codex_profile("i").error(),
            "Codex 配置「I」的图片 API Key "
            "无法在本机解密（该配置可能来自另一台设备），请重新填写后再切换");
  // Even the backup folder is absent, so the key check comes before the backup as well as before
  // the writes.
  EXPECT_FALSE(fs::exists(codex()));
  EXPECT_FALSE(fs::exists(home_.data_dir() / "backups"));
  EXPECT_FALSE(platform::read_user_env_var(kImageApiKeyVar));
}

// Starts with an active profile that has image settings and a second one that has none. Switching
// to the second must both rewrite Codex's files and remove the skill, which gives a rollback
// something to restore in each place.
class SwitchRollback : public CodexCommands {
 protected:
  void SetUp() override {
    CodexCommands::SetUp();
    CodexProfileInput old_in = input("old", "sk-old", "https://old/v1");
    old_in.image_api_key = "old-ik";
    old_in.image_base_url = "https://old-img";
    old_id_ = add_codex_profile(old_in).value().id;
    ASSERT_TRUE(switch_codex_profile(old_id_).ok());
    put("AGENTS.md", "my rules\n" + get("AGENTS.md"));
    put("models.json", "{\"mine\": true}");
    // Differs from the 0600 of auth.json, so a restore that gave both files the same mode would be
    // noticed.
    fs::permissions(codex() / "config.toml", fs::perms(0644));
    CodexProfileInput new_in = input("new", "sk-new", "https://api.deepseek.com");
    new_in.provider_name = "deepseek";
    new_id_ = add_codex_profile(new_in).value().id;
    // Taken last, since the steps above still change the files and variables it records.
    before_ = snapshot();
  }
  // An absent file or variable is held as no value and an empty one as an empty text, so the
  // comparison tells a deleted file from an emptied one.
  struct State {
    std::map<std::string, std::optional<std::string>> files;
    std::map<std::string, std::optional<std::string>> vars;
    bool operator==(const State&) const = default;
  };
  State snapshot() const {
    State s;
    for (const char* f : {"config.toml", "auth.json", "models.json", "AGENTS.md",
                          "skills/lumenhold-imagegen/SKILL.md",
                          "skills/lumenhold-imagegen/scripts/generate-image.sh"}) {
      s.files[f] = has(f) ? std::optional<std::string>(get(f)) : std::nullopt;
    }
    for (const char* v : {kImageApiKeyVar, kImageBaseUrlVar, kImageModelVar})
      s.vars[v] = platform::read_user_env_var(v);
    return s;
  }
  std::string old_id_, new_id_;
  State before_;
};

// The last step fails for real: AGENTS.md loses its image block last of all,
// after Codex's files, the variables and the image skill have changed.
TEST_F(SwitchRollback, LateFailureRestoresEveryFileAndVariable) {
  lumenhold::testing::make_unwritable(codex() / "AGENTS.md");
  EXPECT_EQ(switch_codex_profile(new_id_).error(),
            "写入 Codex 全局指令失败: 写入临时文件失败: File name too long (os error 36)");
  // The snapshot holds contents only, which is why the modes are checked separately below.
  EXPECT_EQ(snapshot(), before_);
  EXPECT_EQ(lumenhold::testing::file_mode(codex() / "config.toml"), 0644u);
  EXPECT_EQ(lumenhold::testing::file_mode(codex() / "auth.json"), 0600u);
  EXPECT_TRUE(load_codex_profiles().profiles[0].is_active);
}

TEST_F(SwitchRollback, FailedStoreSaveRestoresTooAndTheOldProfileStaysActive) {
  // The store is saved after Codex's files have changed, so this failure also has to undo them.
  // Otherwise Codex would run with the new profile while the store still named the old one.
  lumenhold::testing::make_unwritable(store_file());
  EXPECT_EQ(switch_codex_profile(new_id_).error(),
            "写入临时文件失败: File name too long (os error 36)");
  lumenhold::testing::make_writable_again(store_file());
  EXPECT_EQ(snapshot(), before_);
  const auto stored = load_codex_profiles().profiles;
  EXPECT_TRUE(stored[0].is_active);
  EXPECT_FALSE(stored[1].is_active);
}

// A damaged tool file fails the switch before its first write, naming the file.
TEST_F(SwitchRollback, DamagedToolFilesFailTheSwitchAndNothingIsWritten) {
  struct Case {
    const char* file;
    std::function<void(const fs::path&)> damage;
    std::string error_start;  // after the path, where the text names one
  };
  // Captures the bytes by copy because the returned function is called later, when the parameter
  // no longer exists.
  auto text = [](std::string bytes) {
    return [bytes](const fs::path& p) { lumenhold::testing::write_file(p, bytes); };
  };
  auto folder = [](const fs::path& p) { fs::create_directories(p / "inner"); };
  // Points at a name that does not exist. The switch must report the link itself and not treat the
  // file as missing and create it.
  auto dangling = [](const fs::path& p) { fs::create_symlink(p.parent_path() / "gone", p); };
  const fs::path auth = codex() / "auth.json", config = codex() / "config.toml";
  // The rows cover text that does not parse, bytes that are not UTF-8, a wrong root type, a folder
  // and a dead link. A byte-order mark makes auth.json fail, although config.toml is accepted with
  // one.
  const Case cases[] = {
      {"auth.json", text(R"({"tokens":{"refresh_token":"rt"},})"),
       "解析配置 " + auth.string() + " 失败，未切换: "},
      {"auth.json", text("\xEF\xBB\xBF{}"), "解析配置 " + auth.string() + " 失败，未切换: "},
      {"auth.json", text("\xFF\xFE\x01junk"),
       "读取 codex auth.json 失败: stream did not contain valid UTF-8"},
      {"auth.json", text("[1]"), "配置 " + auth.string() + " 的根节点必须是 JSON 对象，未切换"},
      {"auth.json", folder, "读取 " + auth.string() + " 失败，未切换: Is a directory"},
      {"auth.json", dangling, "读取 " + auth.string() + " 失败，未切换: 符号链接 " + auth.string()},
      {"config.toml", text("model = \"a\"\n[broken\n"),
       "解析配置 " + config.string() + " 失败，未切换: invalid TOML at line 2 column"},
      {"config.toml", text("\xFF\xFE\x01junk"),
       "读取 codex config.toml 失败: stream did not contain valid UTF-8"},
      {"config.toml", folder, "读取 " + config.string() + " 失败，未切换: Is a directory"},
      {"config.toml", dangling,
       "读取 " + config.string() + " 失败，未切换: 符号链接 " + config.string()},
  };
  for (const auto& c : cases) {
    const fs::path target = codex() / c.file;
    const std::string original = get(c.file);
    // The healthy file goes first, because a folder or a link cannot be created under a name that
    // is taken.
    fs::remove(target);
    c.damage(target);
    // Compared with the damaged state and not with the fixture's snapshot: a refused switch must
    // leave the damage as the user has it, without repairing or replacing it.
    State damaged = snapshot();
    auto switched = switch_codex_profile(new_id_);
    ASSERT_FALSE(switched.ok()) << c.file;
    EXPECT_EQ(switched.error().rfind(c.error_start, 0), 0u) << switched.error();
    EXPECT_EQ(snapshot(), damaged) << c.error_start;
    EXPECT_TRUE(load_codex_profiles().profiles[0].is_active) << c.error_start;
    // Removes a folder with its contents, and of a link just the link. The original is then put
    // back so that the next row has a single damaged file.
    fs::remove_all(target);
    put(c.file, original);
  }
}

}  // namespace
}  // namespace lumenhold::codex
