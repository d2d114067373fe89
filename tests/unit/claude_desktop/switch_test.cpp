// The Claude Desktop switch: its four files as one unit, the gateway token,
// the start-up restore and the status card.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "claude_desktop/config_files.h"
#include "claude_desktop/gateway_token.h"
#include "claude_desktop/profile_commands.h"
#include "claude_desktop/profile_store.h"
#include "claude_desktop/status.h"
#include "claude_desktop/switch.h"
#include "foundation/data_dir.h"
#include "foundation/files.h"
#include "foundation/json.h"
#include "unit/support/scoped_env.h"
#include "unit/support/temp_home.h"

namespace lumenhold::claude_desktop {
namespace {

namespace fs = std::filesystem;
using foundation::Json;
using testing::read_file;
using testing::write_file;

// Stands in for the gateway inside the proxy.
struct FakeGateway {
  // Stays empty until the function returned by prepare is run, so a switch that fails after
  // preparing leaves the earlier value here for the tests to compare.
  std::optional<std::string> installed_token;  // the token of the installed runtime
  // Names from the latest prepare that succeeded, in the order given; each such call replaces the
  // list.
  std::vector<std::string> prepared_failovers;
  // While set, prepare returns this text as its error and changes nothing else.
  std::optional<std::string> prepare_error;
  // Turned on by prepare, not by installing the token, and clear does not turn it off. A test that
  // expects false here therefore shows that prepare was not called on this object.
  bool running = false;

  // The callbacks hold a pointer to this object, so a control must not be used after its
  // FakeGateway is gone. Assigning FakeGateway{} to the fixture's member resets the state at the
  // same address.
  GatewayControl control() {
    return {
        .prepare = [this](const ClaudeDesktopProfile&, const std::string& token,
                          const ProfileList& failovers) -> Result<std::function<void()>> {
          // The refusal comes before any state is touched, so a refused prepare leaves running and
          // the failover names as they were.
          if (prepare_error) return Err(*prepare_error);
          running = true;
          prepared_failovers.clear();
          for (const auto& f : failovers) prepared_failovers.push_back(f.name);
          // Installing is a second step that the caller runs later. The token is captured by value
          // because the reference parameter may no longer be valid by then.
          return std::function<void()>([this, token] { installed_token = token; });
        },
        .clear = [this] { installed_token.reset(); },
        .runtime_installed = [this] { return installed_token.has_value(); },
        .proxy_running = [this] { return running; },
        .port = [] { return std::uint16_t{25789}; },
    };
  }
};

// Gives each test its own temporary home, a search path that points inside it and a fake gateway.
// Tests prepare files or profiles, run a switch or restore through gateway_.control(), then
// compare the files on disk, the active marks and the fake's state.
class DesktopSwitch : public ::testing::Test {
 protected:
  // The body runs after the members are built, so the data folder is reset with the temporary home
  // already in place.
  DesktopSwitch() { foundation::reset_data_dir_for_tests(); }
  // The injected failures live outside the fixture and would carry over into the next test.
  // Clearing them here also covers a test that leaves early through a failed ASSERT.
  ~DesktopSwitch() override {
    inject_config_write_failure_for_tests(std::nullopt);
    claude_desktop_store().inject_write_failure_for_tests(std::nullopt);
  }

  // Returns the new profile's id, or an empty string when adding fails. It uses EXPECT because
  // gtest's fatal ASSERT macros only work in functions that return void.
  static std::string add(const std::string& name, ConnectionMode mode, bool failover = false) {
    ClaudeDesktopProfileInput in;
    in.name = name;
    in.api_key = "sk-" + name;
    in.base_url = "https://api.example.com//";
    in.connection_mode = mode;
    in.api_format = "anthropic";
    in.model_id = "claude-sonnet-4-5";
    in.proxy_failover = failover;
    auto r = add_claude_desktop_profile(in);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? r->id : "";
  }
  Result<ClaudeDesktopSwitchResult> apply(const std::string& id) {
    return apply_claude_desktop_profile(id, gateway_.control());
  }
  static Json json_of(const fs::path& p) { return Json::parse(read_file(p)); }
  // One flag for each loaded profile, in list order: with two profiles and the first one active,
  // the result is {true, false}.
  static std::vector<bool> active_marks() {
    std::vector<bool> out;
    for (const auto& p : load_claude_desktop_profiles_or_empty()) out.push_back(p.is_active);
    return out;
  }
  // Every file under the roaming folder and the store, with its bytes.
  std::map<std::string, std::string> files_now() const {
    // Folders are recorded too, with a trailing slash and an empty value, so a folder that a
    // rollback leaves behind makes two snapshots differ even when no file does.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(home_.roaming())) {
      // The filter below looks for its words anywhere in the relative path, so a test file whose
      // path contains "backups" or ".locks" would not be compared.
      const std::string rel = fs::relative(e.path(), home_.roaming()).string();
      // The switch's dated backups and the store's lock files are its own.
      if (rel.find("backups") != std::string::npos || rel.find(".locks") != std::string::npos)
        continue;
      if (e.is_regular_file())
        out[rel] = read_file(e.path());
      else if (e.is_directory())
        out[rel + "/"] = "";
    }
    return out;
  }

  // Must stay the first of these members: the ones below are initialised in declaration order, and
  // the two environment values are built from home_.root().
  testing::TempHome home_;
  // The status looks for Claude Desktop's program: never the machine's own.
  testing::ScopedEnv path_{"PATH", (home_.root() / "bin").c_str()};
  testing::ScopedEnv data_dirs_{"XDG_DATA_DIRS", (home_.root() / "share").c_str()};
  FakeGateway gateway_;
  // Worked out once per test, after the home and the environment are set; the tests compare these
  // paths with folders under home_.
  ClaudeDesktopConfigPaths paths_ = claude_desktop_config_paths();
};

// The message says where the files went, and asks for a restart only where
// a Claude Desktop program is installed.
TEST_F(DesktopSwitch, TheMessageNamesTheFilesAndAsksForARestartOnlyWhereTheProgramIs) {
  // The same profile is applied twice, and the only thing that changes in between is the program
  // file, so a difference in the message comes from finding it.
  const std::string id = add("D", ConnectionMode::kDirect);
  auto before = apply(id);
  ASSERT_TRUE(before.ok()) << before.error();
  const std::string absent = to_json(*before)["message"];
  EXPECT_NE(absent.find((home_.roaming() / "Claude-3p").string()), std::string::npos) << absent;
  EXPECT_NE(absent.find("未找到 Claude Desktop 程序"), std::string::npos) << absent;
  EXPECT_EQ(absent.find("重启"), std::string::npos) << absent;

  // The stub goes into the one folder PATH names and is then made executable for its owner; it is
  // never run here.
  write_file(home_.root() / "bin" / "claude-desktop", "#!/bin/sh\n");
  fs::permissions(home_.root() / "bin" / "claude-desktop", fs::perms::owner_all);
  auto after = apply(id);
  ASSERT_TRUE(after.ok()) << after.error();
  const auto answer = to_json(*after);
  EXPECT_NE(answer["message"].get<std::string>().find("请完全退出并重启 Claude Desktop。"),
            std::string::npos);
  EXPECT_NE(answer["messageEn"].get<std::string>().find("Quit Claude Desktop completely"),
            std::string::npos);
}

// Starts from an empty home, so each file is created rather than merged, then switches a second
// time to see what is reused.
TEST_F(DesktopSwitch, GatewaySwitchWithNoFilesWritesTheFourFilesAndReusesTheToken) {
  const std::string id = add("G", ConnectionMode::kGateway);
  auto r = apply(id);
  ASSERT_TRUE(r.ok()) << r.error();
  const std::string main = (home_.roaming() / "Claude").string();
  const std::string third = (home_.roaming() / "Claude-3p").string();
  // The whole answer is compared as text, which fixes the order of its keys as well as their
  // values. restartRequired is true even though no program was found; only the message changes.
  EXPECT_EQ(foundation::to_compact_json(to_json(*r)),
            std::string(R"({"success":true,"profileId":")") + id +
                R"(","profileName":"G","mode":"gateway","restartRequired":true,)"
                R"("keepLumenholdRunning":true,"message":"配置已写入 )" +
                main + " 与 " + third +
                R"(。未找到 Claude Desktop 程序：安装并启动后生效，并保持 Lumenhold 运行。",)"
                R"("messageEn":"The configuration was written to )" +
                main + " and " + third +
                R"(. No Claude Desktop program was found: it applies once one is installed and )"
                R"(started, and keep Lumenhold running."})");

  EXPECT_EQ(read_file(home_.roaming() / "Claude/claude_desktop_config.json"),
            "{\n  \"deploymentMode\": \"3p\"\n}");
  EXPECT_EQ(read_file(home_.roaming() / "Claude-3p/claude_desktop_config.json"),
            "{\n  \"deploymentMode\": \"3p\"\n}");
  // The text form also fixes the key order. Both the applied id and the single entry carry the
  // same fixed id, which is how a later switch can find its own entry again.
  EXPECT_EQ(
      json_of(paths_.library_meta).dump(),
      R"({"appliedId":"00000000-0000-4000-8000-000000257890","entries":[{"id":"00000000-0000-4000-8000-000000257890","name":"Lumenhold"}]})");
  const std::string entry_text = read_file(paths_.library_entry);
  const Json entry = Json::parse(entry_text);
  EXPECT_EQ(entry_text, *foundation::to_pretty_json(entry));  // sorted keys, no final newline
  // A gateway entry names no models, while a direct entry lists the profile's model.
  EXPECT_FALSE(entry.contains("inferenceModels"));
  EXPECT_EQ(entry["inferenceGatewayBaseUrl"], "http://127.0.0.1:25789/claude-desktop");
  const std::string token = entry["inferenceGatewayApiKey"];
  EXPECT_TRUE(is_usable_gateway_token(token)) << token;
  EXPECT_EQ(testing::file_mode(paths_.library_entry), 0600u);
  // Claude Desktop keeps MCP servers' env tokens in these: made private.
  EXPECT_EQ(testing::file_mode(home_.roaming() / "Claude/claude_desktop_config.json"), 0600u);
  EXPECT_EQ(testing::file_mode(home_.roaming() / "Claude-3p/claude_desktop_config.json"), 0600u);
  // Claude Desktop's entry and the running gateway must hold the same token, or the requests of
  // one would not match the other.
  EXPECT_EQ(gateway_.installed_token, token);

  const fs::path token_file = home_.data_dir() / kGatewayTokenFileName;
  const Json stored = json_of(token_file);
  ASSERT_EQ(stored.size(), 1u);
  // rfind with position 0 can match only at the very start, so a result of 0 means "begins with".
  // The entry above holds the token in the clear, while the program's own file holds it encrypted.
  EXPECT_EQ(stored["token"].get<std::string>().rfind("enc:v1:", 0), 0u);
  EXPECT_EQ(testing::file_mode(token_file), 0600u);
  EXPECT_EQ(active_marks(), std::vector<bool>{true});

  // The second switch reads the stored token instead of making one, and replaces its index entry
  // by id, so the list still has one element.
  ASSERT_TRUE(apply(id).ok());
  EXPECT_EQ(json_of(paths_.library_entry)["inferenceGatewayApiKey"], token);
  EXPECT_EQ(json_of(paths_.library_meta)["entries"].size(), 1u);
}

// The gateway profile is applied first so that there is an installed runtime for the direct switch
// to clear.
TEST_F(DesktopSwitch, DirectSwitchWritesTheProvidersUrlKeyAndModelsAndClearsTheRuntime) {
  const std::string gw = add("G", ConnectionMode::kGateway);
  const std::string direct = add("D", ConnectionMode::kDirect);
  ASSERT_TRUE(apply(gw).ok());
  auto r = apply(direct);
  ASSERT_TRUE(r.ok()) << r.error();
  const Json entry = json_of(paths_.library_entry);
  // The profile was saved with "//" at the end of its address; the written value has neither
  // slash.
  EXPECT_EQ(entry["inferenceGatewayBaseUrl"], "https://api.example.com");
  EXPECT_EQ(entry["inferenceGatewayApiKey"], "sk-D");
  EXPECT_EQ(entry["inferenceModels"], Json::array({"claude-sonnet-4-5"}));
  EXPECT_FALSE(gateway_.installed_token);
  EXPECT_EQ(foundation::to_compact_json(to_json(*r)).find("keepLumenholdRunning\":false"),
            foundation::to_compact_json(to_json(*r)).find("keepLumenholdRunning"));
}

TEST_F(DesktopSwitch, OfficialModeKeepsOtherEntriesMovesAppliedIdAndClearsEveryMark) {
  const std::string id = add("G", ConnectionMode::kGateway);
  ASSERT_TRUE(apply(id).ok());
  // Adds content the switch does not own: another entry in front, an unknown key in the index and
  // an MCP server in the main config. Going back to the official account must carry all three
  // over.
  Json meta = json_of(paths_.library_meta);
  meta["entries"].insert(meta["entries"].begin(), Json{{"id", "other"}, {"name", "Other"}});
  meta["keep"] = 7;
  write_file(paths_.library_meta, meta.dump());
  write_file(paths_.claude_config, R"({"deploymentMode":"3p","mcpServers":{"x":{}}})");

  auto r = apply("claude-desktop-official");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->profile_name, "Claude Official");
  // With its own entry removed, the applied id moves to the remaining "other" entry. When no entry
  // remains the key is absent altogether, as the sync test shows with {"entries":[]}.
  EXPECT_EQ(json_of(paths_.library_meta).dump(),
            R"({"appliedId":"other","entries":[{"id":"other","name":"Other"}],"keep":7})");
  EXPECT_FALSE(fs::exists(paths_.library_entry));
  EXPECT_EQ(json_of(paths_.claude_config).dump(),
            R"({"deploymentMode":"1p","mcpServers":{"x":{}}})");
  EXPECT_EQ(json_of(paths_.claude_3p_config).dump(), R"({"deploymentMode":"1p"})");
  EXPECT_EQ(active_marks(), std::vector<bool>{false});
  EXPECT_FALSE(gateway_.installed_token);
}

// The main config is valid and the index is not, so an error found in the index must still leave
// the main config with its original bytes, including the space in {"a": 1}.
TEST_F(DesktopSwitch, DamagedIndexFailsTheSwitchWithEveryFileAsBefore) {
  const std::string id = add("D", ConnectionMode::kDirect);
  write_file(paths_.claude_config, R"({"a": 1})");
  write_file(paths_.library_meta, "{not json");
  const auto before = files_now();
  auto r = apply(id);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(
      r.error().rfind(
          "解析 " + foundation::path_text(paths_.library_meta) + " 失败（未覆盖原文件）: ", 0),
      0u)
      << r.error();
  EXPECT_EQ(files_now(), before);
}

// A failed write at each step after the first, or of the store, puts every
// file back and leaves the store and the runtime as they were.
TEST_F(DesktopSwitch, FailedWriteAtEachStepRollsEverythingBack) {
  // Applying the gateway profile first gives the rollback something to restore: existing files, an
  // active mark and an installed token.
  const std::string gw = add("G", ConnectionMode::kGateway);
  const std::string direct = add("D", ConnectionMode::kDirect);
  ASSERT_TRUE(apply(gw).ok());
  // The spacing and the extra key differ from what the switch writes, so a rollback that wrote the
  // JSON out afresh instead of putting back the old bytes would show up.
  write_file(paths_.claude_config, R"({"a": 1, "deploymentMode": "3p"})");
  const std::string token = *gateway_.installed_token;
  // An empty step stands for the profile store, which has its own failure hook; the other steps
  // name the config file whose write is to fail.
  const std::vector<std::optional<fs::path>> steps = {paths_.claude_config, paths_.claude_3p_config,
                                                      paths_.library_entry, paths_.library_meta,
                                                      std::nullopt /* the store */};
  for (const auto& step : steps) {
    SCOPED_TRACE(step ? step->string() : "store");
    // Taken anew for each step, so each failure is compared with the state just before it.
    const auto before = files_now();
    if (step)
      inject_config_write_failure_for_tests(*step);
    else
      claude_desktop_store().inject_write_failure_for_tests("disk full");
    auto r = apply(direct);
    // Both hooks are cleared before the first ASSERT, so a failed check cannot leave a failure
    // armed for later writes.
    inject_config_write_failure_for_tests(std::nullopt);
    claude_desktop_store().inject_write_failure_for_tests(std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find(step ? "injected failure" : "disk full"), std::string::npos)
        << r.error();
    EXPECT_EQ(files_now(), before);
    EXPECT_EQ(active_marks(), (std::vector<bool>{true, false}));
    // The token is unchanged because the direct switch must not clear the runtime until the files
    // and the store are written.
    EXPECT_EQ(gateway_.installed_token, token);
  }
}

// The library's folder is a regular file: the entry cannot be written, and
// putting the other files back is a full rollback, reported as such.
TEST_F(DesktopSwitch, ALibraryFolderThatIsAFileRollsBackWithoutAFalseRollbackFailure) {
  const std::string gw = add("G", ConnectionMode::kGateway);
  const std::string official = std::string(kOfficialProfileId);
  write_file(paths_.claude_config, R"({"a": 1, "deploymentMode": "1p"})");
  // A regular file where the library folder belongs makes creating that folder fail, after which
  // the files already handled must be put back.
  write_file(paths_.library_entry.parent_path(), "not a folder");
  ASSERT_TRUE(load_or_create_gateway_token().ok());  // a switch makes it before any file
  const auto before = files_now();
  // The gateway and the official switch both have to get through this failure, one while adding
  // its entry and the other while removing it.
  for (const std::string& id : {gw, official}) {
    SCOPED_TRACE(id);
    auto r = apply(id);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().find("回滚失败"), std::string::npos) << r.error();
    EXPECT_EQ(
        r.error().rfind(
            "创建 " + foundation::path_text(paths_.library_entry.parent_path()) + " 失败: ", 0),
        0u)
        << r.error();
    EXPECT_EQ(files_now(), before);
    EXPECT_EQ(read_file(paths_.library_entry.parent_path()), "not a folder");
    EXPECT_EQ(read_file(paths_.claude_config), R"({"a": 1, "deploymentMode": "1p"})");
    // This file did not exist beforehand, so undoing the switch means deleting it, not leaving an
    // empty or partial one.
    EXPECT_FALSE(fs::exists(paths_.claude_3p_config));
  }
}

TEST_F(DesktopSwitch, RefusalsWriteNothing) {
  const std::string gw = add("G", ConnectionMode::kGateway);
  const auto before = files_now();
  auto refused = apply("nope");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "配置未找到");
  EXPECT_EQ(files_now(), before);
  // The second refusal comes from the gateway itself. prepare receives the token as an argument,
  // so a token exists by then; the check below therefore looks at a Claude config file and not at
  // a full snapshot.
  gateway_.prepare_error = "本地代理监听失败";
  fs::remove(home_.data_dir() / kGatewayTokenFileName);
  auto r = apply(gw);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "本地代理监听失败");
  EXPECT_FALSE(fs::exists(paths_.claude_config));
}

// A path that cannot be looked at (here a link to itself) is not taken for
// an absent file: nothing is written over what may stand there.
TEST_F(DesktopSwitch, UnreadablePathsStopBeforeAnyWrite) {
  const std::string gw = add("G", ConnectionMode::kGateway);
  fs::create_directories(paths_.library_meta.parent_path());
  // The link's target is its own bare file name, resolved in the same folder, so following it
  // loops and the lookup ends in an error instead of "not found".
  fs::create_symlink(paths_.library_meta.filename(), paths_.library_meta);
  auto r = apply(gw);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("读取 " + foundation::path_text(paths_.library_meta) + " 失败: ", 0),
            0u)
      << r.error();
  EXPECT_FALSE(fs::exists(paths_.claude_config));
  fs::remove(paths_.library_meta);
}

// Runs three cases in a row on one home: no profiles, two profiles marked active at once, and a
// store that cannot be parsed.
TEST_F(DesktopSwitch, SyncAppliesTheFirstActiveProfileOrOfficial) {
  auto r = sync_claude_desktop_profile(gateway_.control());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->profile_id, "claude-desktop-official");
  EXPECT_EQ(json_of(paths_.library_meta).dump(), R"({"entries":[]})");

  const std::string a = add("A", ConnectionMode::kGateway);
  const std::string b = add("B", ConnectionMode::kGateway, /*failover=*/true);
  auto list = *load_claude_desktop_profiles();
  // Marks both profiles active, a state a switch does not leave behind. The first one wins, and
  // the save that follows clears the mark of the second: {true, false}.
  for (auto& p : list) p.is_active = true;
  ASSERT_TRUE(write_claude_desktop_profiles(list).ok());
  r = sync_claude_desktop_profile(gateway_.control());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->profile_id, a);
  EXPECT_EQ(active_marks(), (std::vector<bool>{true, false}));
  // B was added with failover on and is not the applied profile, so it is handed to the gateway as
  // a failover; A is not listed as its own.
  EXPECT_EQ(gateway_.prepared_failovers, std::vector<std::string>{"B"});

  // A damaged store holds no profile: the sync goes to the official account
  // and the save keeps the damaged bytes aside.
  write_file(claude_desktop_profiles_path(), "{");
  r = sync_claude_desktop_profile(gateway_.control());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->profile_id, kOfficialProfileId);
  const auto aside = testing::moved_aside_files(claude_desktop_profiles_path().parent_path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_file(aside[0]), "{");
  const auto told = claude_desktop_store().notices();
  ASSERT_EQ(told.size(), 1u) << "the page hears where the damaged file went";
  EXPECT_NE(told[0].zh.find(aside[0].string()), std::string::npos) << told[0].zh;
}

// Every file that holds no usable token is the program's own to replace: it
// is kept aside as it was, a new token is made, and the page is told once.
TEST_F(DesktopSwitch, ADamagedTokenFileIsKeptAsideAndReplaced) {
  const fs::path file = home_.data_dir() / kGatewayTokenFileName;
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string cause;  // in the notice
  };
  // Builds a step that writes the given bytes when called. The text is copied into the returned
  // function because the parameter is gone by then; file is taken by reference and outlives the
  // cases.
  auto bytes = [&](std::string text) { return [&file, text] { write_file(file, text); }; };
  // Covers unreadable JSON, wrong types, badly formed tokens, failed decryption and paths that are
  // not regular files. "not version 4" differs from a usable token only in its third group, 3e5f
  // instead of 4e5f, and "upper case" only in its letter case.
  const std::vector<Case> cases = {
      {"empty", bytes(""), "无法解析: "},
      {"cut short", bytes(R"({"token":"enc:v1:)"), "无法解析: "},
      {"not UTF-8", bytes("{\"token\":\"\xff\"}"), "读取失败: "},
      {"an array", bytes("[]"), "无法解析: invalid type: sequence"},
      {"no token", bytes(R"({"other":1})"), "无法解析: missing field `token`"},
      {"a number", bytes(R"({"token":42})"), "无法解析: invalid type: integer"},
      {"too short", bytes(R"({"token":"lhd-"})"), "Token 格式无效"},
      {"upper case", bytes(R"({"token":"lhd-0F8E2A4C-1B3D-4E5F-8A7B-9C0D1E2F3A4B"})"),
       "Token 格式无效"},
      {"not version 4", bytes(R"({"token":"lhd-0f8e2a4c-1b3d-3e5f-8a7b-9c0d1e2f3a4b"})"),
       "Token 格式无效"},
      {"another machine's", bytes(R"({"token":"enc:v1:AAAA"})"), "无法在本机解密"},
      {"a folder", [&] { fs::create_directories(file / "inner"); }, "读取失败: "},
      {"a dangling link", [&] { fs::create_symlink("gone.json", file); }, "读取失败: "},
      {"a link to itself", [&] { fs::create_symlink(file.filename(), file); }, "读取失败: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what the previous case set aside, so the count of one below belongs to this case
    // alone. remove_all is needed because one of them is a folder with content.
    for (const fs::path& p : testing::moved_aside_files(home_.data_dir())) fs::remove_all(p);
    c.make();
    // symlink_status does not follow links, so bytes are read only from a real file; for a folder
    // or a link the check relies on the file type instead.
    const std::optional<std::string> before = fs::is_regular_file(fs::symlink_status(file))
                                                  ? std::optional(read_file(file))
                                                  : std::nullopt;
    const fs::file_type kind = fs::symlink_status(file).type();

    auto t = load_or_create_gateway_token();
    ASSERT_TRUE(t.ok()) << t.error();
    EXPECT_TRUE(t->created);
    EXPECT_TRUE(is_usable_gateway_token(t->token)) << t->token;
    EXPECT_EQ(json_of(file)["token"].get<std::string>().rfind("enc:v1:", 0), 0u);
    EXPECT_EQ(load_or_create_gateway_token()->token, t->token) << "then reused";

    const auto aside = testing::moved_aside_files(home_.data_dir());
    ASSERT_EQ(aside.size(), 1u);
    // A link must be set aside as a link and a folder as a folder, not as a copy of what they lead
    // to.
    EXPECT_EQ(fs::symlink_status(aside[0]).type(), kind);
    if (before) {
      EXPECT_EQ(read_file(aside[0]), *before);
    }

    // Reading the notices also empties the list, so they are kept in a variable here and the
    // second call further down must return none.
    const auto notices = claude_desktop_store().notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].zh.rfind(
                  "Claude Desktop Gateway Token 文件 " + file.string() + " 已损坏（" + c.cause, 0),
              0u)
        << notices[0].zh;
    EXPECT_NE(notices[0].zh.find("原文件已另存为 " + aside[0].string() + "，已生成新的 Token"),
              std::string::npos)
        << notices[0].zh;
    EXPECT_NE(notices[0].en.find("was damaged (" + c.cause), std::string::npos) << notices[0].en;
    EXPECT_TRUE(claude_desktop_store().notices().empty()) << "told once";
    // The path now holds the newly made token file. It has to be free again, since creating the
    // next case's folder or link would fail on an existing file.
    fs::remove(file);
  }
}

// A well-formed token is "lhd-" followed by a lower-case version 4 UUID. Found unencrypted, it is
// kept rather than replaced: created stays false, the file is rewritten in encrypted form and no
// notice is raised.
TEST_F(DesktopSwitch, AUsableTokenInTheClearIsTakenAndStoredEncrypted) {
  const fs::path file = home_.data_dir() / kGatewayTokenFileName;
  const std::string valid = "lhd-0f8e2a4c-1b3d-4e5f-8a7b-9c0d1e2f3a4b";
  // A byte-order mark in front is no damage.
  write_file(file, "\xEF\xBB\xBF{\"token\":\"" + valid + "\"}");
  auto t = load_or_create_gateway_token();
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_EQ(t->token, valid);
  EXPECT_FALSE(t->created);
  EXPECT_EQ(json_of(file)["token"].get<std::string>().rfind("enc:v1:", 0), 0u);
  EXPECT_EQ(load_or_create_gateway_token()->token, valid);
  EXPECT_TRUE(claude_desktop_store().notices().empty());
}

// A damaged token file no longer stops the gateway: the switch gives Claude
// Desktop the new token, and so does the start-up restore.
TEST_F(DesktopSwitch, ADamagedTokenFileNoLongerStopsTheSwitchOrTheRestore) {
  const fs::path file = home_.data_dir() / kGatewayTokenFileName;
  const std::string id = add("G", ConnectionMode::kGateway);
  write_file(file, "{");
  auto r = apply(id);
  ASSERT_TRUE(r.ok()) << r.error();
  const std::string token = json_of(paths_.library_entry)["inferenceGatewayApiKey"];
  EXPECT_TRUE(is_usable_gateway_token(token)) << token;
  EXPECT_EQ(gateway_.installed_token, token);
  // This call also drains the list, so the count after the restore covers only the second damaged
  // file.
  EXPECT_EQ(claude_desktop_store().notices().size(), 1u);

  // Valid JSON whose value cannot be decrypted, a different kind of damage from the unparsable "{"
  // above.
  write_file(file, R"({"token":"enc:v1:AAAA"})");
  // A fresh fake stands for a restarted program: nothing is installed until the restore does it.
  gateway_ = FakeGateway{};
  ASSERT_TRUE(restore_claude_desktop_gateway(gateway_.control()).ok());
  ASSERT_TRUE(gateway_.installed_token);
  EXPECT_NE(*gateway_.installed_token, token);
  EXPECT_EQ(json_of(paths_.library_entry)["inferenceGatewayApiKey"], *gateway_.installed_token);
  EXPECT_EQ(claude_desktop_store().notices().size(), 1u);
  // One file was set aside by the switch and one by the restore, and the second did not overwrite
  // the first.
  EXPECT_EQ(testing::moved_aside_files(home_.data_dir()).size(), 2u);
}

TEST_F(DesktopSwitch, StartupRestoreInstallsTheActiveGatewayAndGivesClaudeDesktopANewToken) {
  write_file(paths_.claude_config.parent_path() / "Preferences", "{}");  // it ran once
  const std::string id = add("G", ConnectionMode::kGateway);
  ASSERT_TRUE(apply(id).ok());
  const std::string old_token = *gateway_.installed_token;
  gateway_ = FakeGateway{};

  ASSERT_TRUE(restore_claude_desktop_gateway(gateway_.control()).ok());
  // The token file is still there, so the restore installs the same token and Claude Desktop's
  // entry remains valid.
  EXPECT_EQ(gateway_.installed_token, old_token);

  // The token file gone: a new one is made and written into the entry.
  fs::remove(home_.data_dir() / kGatewayTokenFileName);
  gateway_ = FakeGateway{};
  ASSERT_TRUE(restore_claude_desktop_gateway(gateway_.control()).ok());
  ASSERT_TRUE(gateway_.installed_token);
  EXPECT_NE(*gateway_.installed_token, old_token);
  EXPECT_EQ(json_of(paths_.library_entry)["inferenceGatewayApiKey"], *gateway_.installed_token);
  // The new token reached the entry, so there is nothing left for the user to sync.
  EXPECT_FALSE(gateway_token_needs_resync());

  // When that write fails the status says so.
  fs::remove(home_.data_dir() / kGatewayTokenFileName);
  // An array is not the object this config must be, so updating Claude Desktop's files fails. The
  // restore itself still succeeds and records that a new sync is needed.
  write_file(paths_.claude_3p_config, "[]");
  gateway_ = FakeGateway{};
  ASSERT_TRUE(restore_claude_desktop_gateway(gateway_.control()).ok());
  EXPECT_TRUE(gateway_token_needs_resync());
  EXPECT_EQ(get_claude_desktop_provider_status(gateway_.control())["warning"],
            "Claude Desktop Gateway Token 已重新生成，请重新同步当前配置");
}

TEST_F(DesktopSwitch, StartupRestoreOfOtherModesAndDamagedStores) {
  const std::string id = add("D", ConnectionMode::kDirect);
  ASSERT_TRUE(apply(id).ok());
  // Planted by hand so that clearing is visible: with a direct profile active, the restore must
  // remove a leftover token and must not prepare the gateway or create a token file.
  gateway_.installed_token = "stale";
  ASSERT_TRUE(restore_claude_desktop_gateway(gateway_.control()).ok());
  EXPECT_FALSE(gateway_.installed_token);
  EXPECT_FALSE(gateway_.running);
  EXPECT_FALSE(fs::exists(home_.data_dir() / kGatewayTokenFileName));

  // Unlike the sync, which falls back to the official account on a damaged store, the restore
  // reports the parse error.
  write_file(claude_desktop_profiles_path(), "{");
  auto s = restore_claude_desktop_gateway(gateway_.control());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("解析 ", 0), 0u) << s.error();
}

TEST_F(DesktopSwitch, StatusRecords) {
  // Nothing has been switched yet, so the record shows the official mode, while the entry path and
  // gateway address are filled in all the same.
  EXPECT_EQ(foundation::to_compact_json(get_claude_desktop_provider_status(gateway_.control())),
            R"({"installed":false,"supported":true,"mode":"official",)"
            R"("activeProfileId":"claude-desktop-official","activeProfileName":"Claude Official",)"
            R"("profilePath":")" +
                foundation::path_text(paths_.library_entry) +
                R"(","gatewayRunning":false,"gatewayUrl":"http://127.0.0.1:25789/claude-desktop",)"
                R"("warning":"未检测到 Claude Desktop；请先安装并启动一次"})");

  const std::string id = add("G", ConnectionMode::kGateway);
  ASSERT_TRUE(apply(id).ok());
  auto status = get_claude_desktop_provider_status(gateway_.control());
  // The files the switch wrote are not Claude Desktop.
  EXPECT_EQ(status["installed"], false);
  EXPECT_EQ(status["warning"], "未检测到 Claude Desktop；请先安装并启动一次");
  EXPECT_EQ(status["gatewayRunning"], true);
  // A file that the switch does not write itself is what makes the status count Claude Desktop as
  // installed.
  testing::write_file(paths_.claude_config.parent_path() / "Preferences", "{}");
  status = get_claude_desktop_provider_status(gateway_.control());
  EXPECT_EQ(status["installed"], true);
  EXPECT_TRUE(status["warning"].is_null());
  // The fake's running flag is still true here, so a running proxy alone is not enough for
  // gatewayRunning; the runtime must be installed as well.
  gateway_.installed_token.reset();  // as after a failed start-up restore
  status = get_claude_desktop_provider_status(gateway_.control());
  EXPECT_EQ(status["warning"], "Claude Desktop Gateway 运行态尚未恢复，请重新同步当前配置");
  EXPECT_EQ(status["gatewayRunning"], false);
}

}  // namespace
}  // namespace lumenhold::claude_desktop
