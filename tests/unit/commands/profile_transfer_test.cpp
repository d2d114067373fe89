// The profile export and import of the settings page over every tool's store,
// through the command table with the program's six tools.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "claude/profile_store.h"
#include "claude/tool.h"
#include "claude_desktop/tool.h"
#include "codex/tool.h"
#include "commands/claude_desktop_commands.h"
#include "foundation/api_keys.h"
#include "foundation/data_dir.h"
#include "gemini/tool.h"
#include "grok/tool.h"
#include "opencode/tool.h"
#include "provider_checks/balance.h"
#include "unit/commands/call_helper.h"
#include "unit/commands/program_tools.h"
#include "unit/support/waits.h"
#include "unit/support/write_limit.h"

namespace lumenhold::commands {
namespace {

namespace fs = std::filesystem;
using foundation::OrderedJson;

// The store files of the data directory, by the member the export gives them.
const std::pair<const char*, const char*> kStores[] = {
    {"codex", "codex_profiles.json"},
    {"gemini", "gemini_profiles.json"},
    {"grok", "grok_profiles.json"},
    {"opencode", "opencode_profiles.json"},
    {"claude_desktop", "claude_desktop_profiles.json"},
};

class ProfileTransfer : public ::testing::Test {
 protected:
  ProfileTransfer() { foundation::reset_data_dir_for_tests(); }

  OrderedJson ok(const std::string& name, const std::string& args) {
    auto out = testing::call_json(dispatcher_, name, args);
    EXPECT_TRUE(out.answered && out.reply.ok) << name << ": " << out.reply.body;
    return OrderedJson::parse(out.reply.body);
  }
  std::string error_of(const std::string& name, const std::string& args) {
    auto out = testing::call_json(dispatcher_, name, args);
    EXPECT_TRUE(out.answered) << name;
    EXPECT_FALSE(out.reply.ok) << name << ": " << out.reply.body;
    return out.reply.body;
  }
  fs::path store(const char* file) const { return home_.data_dir() / file; }
  OrderedJson read_json(const fs::path& p) const {
    return OrderedJson::parse(testing::read_file(p));
  }
  static std::string path_arg(const char* key, const fs::path& p) {
    return OrderedJson{{key, p.string()}}.dump();
  }
  // One profile in each of the six stores.
  void add_one_of_each(const std::string& tag) {
    const std::string key = "sk-" + tag;
    const std::string url = "https://" + tag + ".example.test";
    const std::string flat =
        R"({"name":")" + tag + R"(","apiKey":")" + key + R"(","baseUrl":")" + url + R"("})";
    for (const char* add : {"add_profile", "add_codex_profile", "add_gemini_profile",
                            "add_grok_profile", "add_opencode_profile"})
      ok(add, flat);
    ok("add_claude_desktop_profile",
       R"({"input":{"name":")" + tag + R"(","apiKey":")" + key + R"(","baseUrl":")" + url +
           R"(","connectionMode":"direct","apiFormat":"anthropic","modelId":"claude-sonnet-4-5"}})");
  }
  // {key: added} of an import's answer.
  static std::map<std::string, int> per_tool(const OrderedJson& answer) {
    std::map<std::string, int> out;
    for (const auto& t : answer.at("tools")) out[t.at("key")] = t.at("added").get<int>();
    return out;
  }

  testing::TempHome home_;
  testing::NullApp app_;
  foundation::AppState state_;
  testing::ProgramTools tools_;
  WorkerPool pool_;
  Dispatcher dispatcher_{app_, state_, pool_, command_table(), tools_.list, tools_.services()};
};

TEST_F(ProfileTransfer, TheExportHoldsEveryStoreAndTheImportAddsWhatIsNewPerTool) {
  add_one_of_each("alpha");
  const fs::path out = home_.home() / "lumenhold-profiles.json";
  EXPECT_EQ(ok("export_profiles", path_arg("dest", out)), out.string());

  const OrderedJson file = read_json(out);
  // Older readers know only "profiles": it is Claude Code's store as it stands.
  EXPECT_EQ(file.at("profiles"), read_json(store("profiles.json")).at("profiles"));
  EXPECT_EQ(file.begin().key(), "profiles");
  for (const auto& [member, name] : kStores)
    EXPECT_EQ(file.at(member), read_json(store(name))) << member;
  EXPECT_EQ(file.dump().find("sk-alpha"), std::string::npos) << "keys stay encrypted";
  EXPECT_EQ(testing::file_mode(out), 0600u);

  // Everything is held already: nothing is added anywhere.
  auto again = ok("import_profiles", path_arg("src", out));
  EXPECT_EQ(again.at("added"), 0);
  EXPECT_EQ(per_tool(again), (std::map<std::string, int>{{"claude", 0},
                                                         {"codex", 0},
                                                         {"gemini", 0},
                                                         {"grok", 0},
                                                         {"opencode", 0},
                                                         {"claude_desktop", 0}}));

  // A fresh data folder gets every tool's profile back, through each add.
  for (const auto& [member, name] : kStores) fs::remove(store(name));
  fs::remove(store("profiles.json"));
  auto fresh = ok("import_profiles", path_arg("src", out));
  EXPECT_EQ(fresh.at("added"), 6);
  for (const auto& [key, added] : per_tool(fresh)) EXPECT_EQ(added, 1) << key;
  for (const char* list : {"get_codex_profiles", "get_gemini_profiles", "get_grok_profiles",
                           "get_opencode_profiles"}) {
    const OrderedJson got = ok(list, "{}");
    const OrderedJson& profiles = got.is_array() ? got : got.at("profiles");
    ASSERT_EQ(profiles.size(), 1u) << list;
    EXPECT_EQ(profiles[0].at("apiKey"), "sk-alpha") << list << ": decrypted on this machine";
    EXPECT_EQ(profiles[0].at("isActive"), false) << list;
  }
}

TEST_F(ProfileTransfer, AnOlderFileImportsAsBefore) {
  const fs::path src = home_.root() / "old.json";
  testing::write_file(
      src,
      R"({"profiles":[{"id":"i","name":"old","apiKey":"sk-old","baseUrl":"https://old","isActive":false,"createdAt":"1"}]})");
  auto answer = ok("import_profiles", path_arg("src", src));
  EXPECT_EQ(answer.at("added"), 1);
  EXPECT_EQ(per_tool(answer), (std::map<std::string, int>{{"claude", 1}}));
  for (const auto& [member, name] : kStores) EXPECT_FALSE(fs::exists(store(name))) << member;
}

// Every record goes through its store's add checks before anything is
// written; one the add refuses is named in the answer and keeps no other
// record out, of its tool or another. A store its reader refuses, or a file
// without profiles, stops the import before anything is written.
TEST_F(ProfileTransfer, ARecordTheAddRefusesIsNamedAndTheOthersComeIn) {
  const std::string claude =
      R"("profiles":[{"id":"i","name":"fine","apiKey":"sk-c","baseUrl":"https://c","isActive":false,"createdAt":"1"}])";
  const std::string long_name(101, 'n');
  struct Case {
    const char* what;
    std::string file;
    std::string refused;
    std::map<std::string, int> added;
  } cases[] = {
      {"a name past the limit",
       "{" + claude + R"(,"grok":{"profiles":[{"id":"g","name":")" + long_name +
           R"(","apiKey":"k","baseUrl":"https://g","model":"","apiBackend":"chat_completions","isActive":false,"createdAt":"1"},)" +
           R"({"id":"h","name":"ok","apiKey":"k2","baseUrl":"https://g","model":"","apiBackend":"chat_completions","isActive":false,"createdAt":"1"}]}})",
       "文件中 Grok 的第 1 个配置: 配置名称不能超过 100 个字符",
       {{"claude", 1}, {"grok", 1}}},
      {"a key the add refuses",
       "{" + claude +
           R"(,"gemini":{"profiles":[{"id":"g","name":"g","apiKey":"a b","baseUrl":"","model":"","isActive":false,"createdAt":"1"}]}})",
       "文件中 Gemini 的第 1 个配置: API Key 不能包含空格、换行或控制字符",
       {{"claude", 1}, {"gemini", 0}}},
      {"an Official Claude Desktop record",
       "{" + claude +
           R"(,"claude_desktop":{"profiles":[{"id":"d","name":"d","apiKey":"","baseUrl":"","connectionMode":"official","apiFormat":"anthropic","modelId":"","sonnetModel":"","opusModel":"","haikuModel":"","proxyFailover":false,"isActive":false,"createdAt":"1"}]}})",
       "文件中 Claude Desktop 的第 1 个配置: 不能创建 Official 配置",
       {{"claude", 1}, {"claude_desktop", 0}}},
  };
  const fs::path src = home_.root() / "in.json";
  for (const auto& c : cases) {
    for (const auto& [member, name] : kStores) fs::remove(store(name));
    fs::remove(store("profiles.json"));
    testing::write_file(src, c.file);
    const OrderedJson answer = ok("import_profiles", path_arg("src", src));
    EXPECT_EQ(answer.at("refused"), OrderedJson::array({c.refused})) << c.what;
    EXPECT_EQ(per_tool(answer), c.added) << c.what;
    EXPECT_EQ(read_json(store("profiles.json")).at("profiles").size(), 1u) << c.what;
  }
  struct Stop {
    const char* what;
    std::string file;
    std::string error;
  } stops[] = {
      {"a store its reader refuses", "{" + claude + R"(,"codex":{"profiles":[{"name":"x"}]}})",
       "文件格式无效（Codex）: missing field `id`"},
      {"stores without profiles", R"({"profiles":[],"codex":{"profiles":[]}})", "文件中没有配置"},
      {"no store at all", R"({"settings":{}})", "文件格式无效"},
  };
  for (const auto& [member, name] : kStores) fs::remove(store(name));
  fs::remove(store("profiles.json"));
  for (const auto& c : stops) {
    testing::write_file(src, c.file);
    EXPECT_EQ(error_of("import_profiles", path_arg("src", src)), c.error) << c.what;
    EXPECT_FALSE(fs::exists(store("profiles.json"))) << c.what << ": Claude Code's part waits too";
    for (const auto& [member, name] : kStores) EXPECT_FALSE(fs::exists(store(name))) << c.what;
  }
}

// A move to another machine: the export of every store, imported into a
// second home with a key file of its own, where no key can be decrypted.
// Every profile comes in with its key kept encrypted and counted; a second
// file of the same profiles (encrypted anew) adds none again; and no such key
// is ever sent for a balance.
TEST_F(ProfileTransfer, AnExportMovedToAnotherHomeKeepsEveryProfileOnce) {
  add_one_of_each("alpha");
  const fs::path first = home_.root() / "first.json";
  const fs::path second = home_.root() / "second.json";
  ok("export_profiles", path_arg("dest", first));
  // A key re-saved on this machine is encrypted with a new nonce.
  for (const auto& [member, name] : kStores) fs::remove(store(name));
  fs::remove(store("profiles.json"));
  add_one_of_each("alpha");
  ok("export_profiles", path_arg("dest", second));
  ASSERT_NE(testing::read_file(first), testing::read_file(second));

  testing::TempHome other;
  foundation::reset_data_dir_for_tests();
  foundation::reset_master_key_for_tests();
  const OrderedJson answer = ok("import_profiles", path_arg("src", first));
  EXPECT_EQ(answer.at("added"), 6);
  EXPECT_EQ(answer.at("unreadable"), 6) << "profiles are counted, not names";
  EXPECT_EQ(answer.at("refused"), OrderedJson::array());
  for (const auto& t : answer.at("tools")) {
    EXPECT_EQ(t.at("added"), 1) << t.at("key");
    EXPECT_EQ(t.at("unreadable"), OrderedJson::array({"alpha"})) << t.at("key");
  }
  const fs::path data = other.data_dir();
  for (const auto& [member, name] : kStores) {
    const OrderedJson stored = OrderedJson::parse(testing::read_file(data / name));
    ASSERT_EQ(stored.at("profiles").size(), 1u) << member;
    EXPECT_EQ(stored.at("profiles")[0].at("apiKey").get<std::string>().rfind("enc:v1:", 0), 0u)
        << member << ": kept encrypted";
  }
  const OrderedJson desktop = ok("get_claude_desktop_profiles", "{}");
  ASSERT_EQ(desktop.at("profiles").size(), 2u) << "Official and the imported one";
  const std::string kept = desktop.at("profiles")[1].at("apiKey");
  EXPECT_EQ(kept.rfind("enc:v1:", 0), 0u);

  // The second file: the same profiles under the same names, nothing added.
  const OrderedJson again = ok("import_profiles", path_arg("src", second));
  EXPECT_EQ(again.at("added"), 0);
  EXPECT_EQ(again.at("skipped"), 6);
  for (const auto& t : again.at("tools")) EXPECT_EQ(t.at("skipped"), 1) << t.at("key");
  for (const auto& [member, name] : kStores)
    EXPECT_EQ(OrderedJson::parse(testing::read_file(data / name)).at("profiles").size(), 1u)
        << member;

  // The balance of such a key is never asked: refused before anything is sent.
  EXPECT_EQ(error_of("query_provider_balance",
                     OrderedJson{{"baseUrl", "https://api.deepseek.com"}, {"apiKey", kept}}.dump()),
            std::string(provider_checks::kUnreadableKeyBalanceError));
  foundation::reset_data_dir_for_tests();
  foundation::reset_master_key_for_tests();
}

TEST_F(ProfileTransfer, ClaudeDesktopImportsUnderANameNoRecordHas) {
  ok("add_claude_desktop_profile",
     R"({"input":{"name":"Work","apiKey":"sk-1","baseUrl":"https://one","connectionMode":"direct","apiFormat":"anthropic","modelId":"claude-sonnet-4-5"}})");
  const std::string record =
      R"({"id":"x","name":"work","apiKey":"sk-2","baseUrl":"https://two","connectionMode":"direct","apiFormat":"anthropic","modelId":"claude-sonnet-4-5","sonnetModel":"","opusModel":"","haikuModel":"","proxyFailover":false,"isActive":true,"createdAt":"1"})";
  const std::string held =
      R"({"id":"y","name":"Other","apiKey":"sk-1","baseUrl":"https://one","connectionMode":"direct","apiFormat":"anthropic","modelId":"claude-sonnet-4-5","sonnetModel":"","opusModel":"","haikuModel":"","proxyFailover":false,"isActive":false,"createdAt":"1"})";
  const fs::path src = home_.root() / "desk.json";
  testing::write_file(
      src, R"({"profiles":[],"claude_desktop":{"profiles":[)" + record + "," + held + "]}}");
  auto answer = ok("import_profiles", path_arg("src", src));
  EXPECT_EQ(per_tool(answer), (std::map<std::string, int>{{"claude", 0}, {"claude_desktop", 1}}))
      << "the second has a stored key and base URL";
  std::vector<std::string> names;
  const OrderedJson stored = read_json(store("claude_desktop_profiles.json"));
  for (const auto& p : stored.at("profiles")) {
    names.push_back(p.at("name"));
    EXPECT_EQ(p.at("isActive"), false);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Work", "work (2)"}))
      << "names are unique regardless of case there";
}

// A disk that fills during the export: the file written before stays whole,
// and the answer names the file and the cause.
TEST_F(ProfileTransfer, AnExportThatCannotBeWrittenKeepsTheFileThere) {
  add_one_of_each("first");
  const fs::path out = home_.home() / "lumenhold-profiles.json";
  ok("export_profiles", path_arg("dest", out));
  const std::string before = testing::read_file(out);
  for (int i = 0; i < 5; ++i)
    ok("add_codex_profile", R"({"name":"more )" + std::to_string(i) + R"(","apiKey":"sk-more-)" +
                                std::to_string(i) + R"(","baseUrl":""})");
  std::string error;
  {
    testing::ScopedWriteLimit full(before.size() + 512);
    error = error_of("export_profiles", path_arg("dest", out));
  }
  EXPECT_EQ(error,
            "写入 " + out.string() + " 失败: 写入临时文件失败: File too large (os error 27)");
  EXPECT_EQ(testing::read_file(out), before);
  for (const auto& e : fs::directory_iterator(out.parent_path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

// The page loads its settings while an import runs: that answer does not wait
// for the stores the import is writing.
TEST_F(ProfileTransfer, TheSettingsAnswerWhileAnImportHoldsTheStores) {
  add_one_of_each("held");
  const fs::path out = home_.home() / "lumenhold-profiles.json";
  ok("export_profiles", path_arg("dest", out));
  fs::remove(store("profiles.json"));

  // Another thread holds Claude Code's store as a long import would.
  std::promise<void> held, release;
  std::thread holder([&] {
    std::lock_guard lock(claude::claude_store().mutex());
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();

  auto imported = std::make_shared<std::promise<Reply>>();
  auto import_reply = imported->get_future();
  CommandCall call{"import_profiles", Payload(OrderedJson::parse(path_arg("src", out))),
                   ReplyChannel([imported](Reply r) { imported->set_value(std::move(r)); })};
  const bool handled = dispatcher_.dispatch_command(call);
  const auto settings = testing::call_json(dispatcher_, "get_app_settings", "{}");
  const bool import_waited =
      import_reply.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
  release.set_value();
  holder.join();

  EXPECT_TRUE(handled);
  EXPECT_TRUE(settings.answered && settings.reply.ok) << settings.reply.body;
  EXPECT_TRUE(import_waited) << "the import was still behind the held store";
  ASSERT_EQ(import_reply.wait_for(testing::kEventDeadline), std::future_status::ready);
  const Reply done = import_reply.get();
  ASSERT_TRUE(done.ok) << done.body;
  EXPECT_EQ(OrderedJson::parse(done.body).at("added"), 1);
}

// The page edits a profile while an import holds its store: the edits wait
// for the store off the page's thread, one after the other as the page made
// them, and the settings answer does not wait behind them.
TEST_F(ProfileTransfer, TheSettingsAnswerWhileProfilesAreEditedBehindAnImport) {
  const std::string id =
      ok("add_profile", R"({"name":"mine","apiKey":"sk-m","baseUrl":"https://m.example"})")
          .at("id");

  // Another thread holds Claude Code's store as a long import would.
  std::promise<void> held, release;
  std::thread holder([&] {
    std::lock_guard lock(claude::claude_store().mutex());
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();

  // The page's calls, as the page's thread makes them.
  std::vector<std::future<Reply>> replies;
  std::vector<CommandCall> calls;
  for (const char* name : {"mine 2", "mine 3"})
    calls.push_back(
        {"update_profile",
         Payload(OrderedJson{
             {"id", id}, {"name", name}, {"apiKey", ""}, {"baseUrl", "https://m.example"}}),
         {}});
  calls.push_back({"get_profiles", Payload(OrderedJson::object()), {}});
  for (CommandCall& call : calls) {
    auto promise = std::make_shared<std::promise<Reply>>();
    replies.push_back(promise->get_future());
    call.reply = ReplyChannel([promise](Reply r) { promise->set_value(std::move(r)); });
  }
  std::promise<void> dispatched;
  auto page_free = dispatched.get_future();
  std::thread page([&] {
    for (CommandCall& call : calls) dispatcher_.dispatch_command(call);
    dispatched.set_value();
  });
  const bool page_was_free =
      page_free.wait_for(testing::kEventDeadline) == std::future_status::ready;
  testing::CallOutcome settings;
  if (page_was_free) settings = testing::call_json(dispatcher_, "get_app_settings", "{}");
  bool edits_waited = true;
  for (auto& r : replies)
    edits_waited =
        edits_waited && r.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
  release.set_value();
  holder.join();
  page.join();

  EXPECT_TRUE(page_was_free) << "the edits held the page's thread";
  EXPECT_TRUE(settings.answered && settings.reply.ok) << settings.reply.body;
  EXPECT_TRUE(edits_waited) << "the edits were still behind the held store";
  for (auto& r : replies) {
    ASSERT_EQ(r.wait_for(testing::kEventDeadline), std::future_status::ready);
    const Reply done = r.get();
    ASSERT_TRUE(done.ok) << done.body;
    if (&r == &replies.back()) {
      // Listed after both edits, in the order the page made them.
      const OrderedJson list = OrderedJson::parse(done.body);
      ASSERT_EQ(list.at("profiles").size(), 1u) << done.body;
      EXPECT_EQ(list.at("profiles")[0].at("name"), "mine 3");
    }
  }
}

}  // namespace
}  // namespace lumenhold::commands
