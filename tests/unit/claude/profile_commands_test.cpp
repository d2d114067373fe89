/*
 * Exercises the Claude Code profile commands (add, update, delete, reorder) and the import and
 * export of profile files against a temporary home folder. A command writes its result to
 * profiles.json, and the tests read that file back through load_claude_profiles() to see that the
 * answer and the stored state agree. Import and export go through the general transfer functions,
 * given a tool list that holds Claude Code alone. Steps inside a test build on the store left by
 * earlier steps, so moving one changes what later expectations mean.
 */
#include "claude/profile_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "claude/tool.h"
#include "claude_proxy/proxy_server.h"
#include "foundation/data_dir.h"
#include "profiles/transfer.h"
#include "unit/support/temp_home.h"

namespace lumenhold::claude {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture object for each test, so home_, proxy_ and tools_ are not
// carried from one test to the next.
class ProfileCommands : public ::testing::Test {
 protected:
  // Runs after the members are constructed, so the reset happens with the temporary home already
  // in place.
  void SetUp() override { foundation::reset_data_dir_for_tests(); }
  fs::path file() const { return home_.data_dir() / "profiles.json"; }
  static ProfileInput input(std::string name, std::string key, std::string url) {
    ProfileInput in;
    in.name = std::move(name);
    in.api_key = std::move(key);
    in.base_url = std::move(url);
    return in;
  }
  // Reads the store from disk on each call, so a comparison with ids() checks the saved order and
  // not just what a command returned.
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& p : load_claude_profiles().profiles) out.push_back(p.id);
    return out;
  }
  // The profile export and import with Claude Code as the only tool.
  Result<std::string> export_claude_profiles_file(const std::string& dest) {
    return profiles::export_profile_stores(tools_, dest);
  }
  // Reduces the import result to the number of added profiles. Refused records are lost here, so a
  // test that needs them must call import_profile_stores itself.
  Result<std::uint32_t> import_claude_profiles_file(const std::string& src) {
    auto counts = profiles::import_profile_stores(tools_, src);
    if (!counts) return std::move(counts).take_error();
    return counts->added;
  }
  testing::TempHome home_;
  // Must stay above tools_: members are initialized in declaration order, and the descriptor in
  // tools_ is built from proxy_.
  claude_proxy::ProxyServer proxy_;
  std::vector<profiles::ToolDescriptor> tools_{claude_tool(proxy_)};
};

// The cases share one store, and none may create profiles.json. That is why the file check can
// stand inside the loop: a single write by an early case would fail the later ones too.
TEST_F(ProfileCommands, AddRefusesBeforeTouchingTheStore) {
  struct Case {
    const char* what;
    ProfileInput in;
    const char* error;
  } cases[] = {
      {"blank name", input("  ", "k", "https://x"), "配置名称和 API Key 都必须填写"},
      {"blank key", input("n", " \t", "https://x"), "配置名称和 API Key 都必须填写"},
      {"openai without url",
       [] {
         // Three spaces count as no URL. The anthropic format would fall back to a default address
         // here, but openai_chat has none and must refuse.
         auto i = input("n", "k", "   ");
         i.api_format = "openai_chat";
         return i;
       }(),
       "OpenAI 格式必须填写上游 Base URL"},
      {"takeover without url",
       [] {
         // The format is left unset, so the takeover flag alone makes the URL mandatory.
         auto i = input("n", "k", "");
         i.proxy_takeover = true;
         return i;
       }(),
       "启用代理接管必须填写 Base URL"},
      {"the proxy itself", input("n", "k", "http://127.0.0.1:25789/"),
       "Base URL 不能指向本机代理地址（127.0.0.1:代理端口），请填写上游服务商的地址"},
  };
  for (const auto& c : cases) {
    auto r = add_profile(c.in);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
    EXPECT_FALSE(fs::exists(file())) << c.what;
  }
}

TEST_F(ProfileCommands, AddTidiesAndAppends) {
  // Spaces around name, key, URL and model are trimmed, and the run of trailing slashes goes as a
  // whole: "/v1///" ends as "/v1".
  auto in = input(" Mine ", " sk-1 ", "  https://api.example.com/v1/// ");
  in.api_format = "OPENAI_CHAT";  // capitals are not the word: anthropic
  in.model_id = " m ";
  auto first = add_profile(in);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->name, "Mine");
  EXPECT_EQ(first->api_key, "sk-1");
  EXPECT_EQ(first->base_url, "https://api.example.com/v1");
  EXPECT_EQ(first->api_format, "anthropic");
  EXPECT_EQ(first->model_id, "m");
  EXPECT_FALSE(first->is_active);
  // 36 is the length of a UUID in text form: 32 hex digits and 4 hyphens.
  EXPECT_EQ(first->id.size(), 36u);

  // With no format and no URL given, the profile takes the default Anthropic address instead of
  // being refused.
  auto second = add_profile(input("b", "k", ""));
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->base_url, kDefaultAnthropicBaseUrl);
  EXPECT_EQ(ids(), (std::vector<std::string>{first->id, second->id}));
}

TEST_F(ProfileCommands, UpdateRefusesABlankNameKeepsABlankKeyAndReplacesTheRest) {
  auto in = input("a", "sk-a", "https://a");
  in.model_id = "m";
  in.api_format = "openai_chat";
  auto added = add_profile(in);
  ASSERT_TRUE(added.ok());
  // Kept as a copy so that it still shows the state before the refused updates when it is compared
  // below.
  const Profile stored = load_claude_profiles().profiles[0];
  for (const char* blank : {"", "   "}) {
    auto refused = update_profile(added->id, input(blank, "sk-b", "https://b/"));
    ASSERT_FALSE(refused.ok()) << "[" << blank << "]";
    EXPECT_EQ(refused.error(), "配置名称不能为空");
  }
  EXPECT_EQ(load_claude_profiles().profiles[0], stored) << "nothing changed";

  // An empty key means "keep the stored one", so sk-a survives. Other fields have no such rule:
  // the model and format missing from this input overwrite "m" and "openai_chat". A caller must
  // therefore send the full profile, not just the changed fields.
  auto changed = update_profile(added->id, input(" a ", "", "https://b/"));
  ASSERT_TRUE(changed.ok()) << changed.error();
  EXPECT_EQ(changed->name, "a");
  EXPECT_EQ(changed->api_key, "sk-a");
  EXPECT_EQ(changed->base_url, "https://b");
  EXPECT_EQ(changed->model_id, "") << "absent clears";
  EXPECT_EQ(changed->api_format, "anthropic") << "absent sets anthropic";
  EXPECT_EQ(load_claude_profiles().profiles[0], *changed);

  EXPECT_EQ(update_profile("nope", input("x", "y", "https://z")).error(), "配置未找到");
  auto openai = input("x", "y", " ");
  openai.api_format = "openai_chat";
  EXPECT_EQ(update_profile(added->id, openai).error(), "OpenAI 格式必须填写上游 Base URL");
  EXPECT_EQ(update_profile(added->id, input("x", "y", "http://localhost:25789"))
                .error()
                .rfind("Base URL 不能指向本机代理", 0),
            0u);
}

TEST_F(ProfileCommands, DeleteAndReorder) {
  std::vector<std::string> id;
  for (const char* n : {"a", "b", "c"})
    id.push_back(add_profile(input(n, std::string("k") + n, "")).value().id);
  const auto& a = id[0];
  const auto& b = id[1];
  const auto& c = id[2];
  using L = std::vector<std::string>;
  // Listed ids come first in the given order, and the rest follow in their old order: {b, a} on a,
  // b, c gives b, a, c. Unknown ids are skipped and a repeated id counts once, so no list can drop
  // or double a profile.
  struct Case {
    const char* what;
    L order;
    L expected;
  } cases[] = {
      {"two moved first", {b, a}, {b, a, c}}, {"unknown id ignored", {"zzz"}, {a, b, c}},
      {"empty list", {}, {a, b, c}},          {"repeated id", {a, a}, {a, b, c}},
      {"full reverse", {c, b, a}, {c, b, a}},
  };
  for (const auto& cs : cases) {
    // Puts the store back to a, b, c, because the previous case left its own order on disk.
    ASSERT_TRUE(reorder_profiles({a, b, c}).ok());
    auto r = reorder_profiles(cs.order);
    ASSERT_TRUE(r.ok());
    L got;
    for (const auto& p : r->profiles) got.push_back(p.id);
    EXPECT_EQ(got, cs.expected) << cs.what;
    EXPECT_EQ(ids(), cs.expected) << cs.what;
  }
  // Deleting an id that is not stored succeeds and removes nothing.
  ASSERT_TRUE(delete_profile("unknown").ok());
  EXPECT_EQ(ids().size(), 3u);
  ASSERT_TRUE(delete_profile(b).ok());
  // The last reorder case left c, b, a, so removing b gives c, a.
  EXPECT_EQ(ids(), (L{c, a}));
}

// An add on an unreadable store starts from an empty list, but the old bytes must first be set
// aside under another name, or saving the new profile would destroy them.
TEST_F(ProfileCommands, DamagedStoreSurvivesAnAdd) {
  testing::write_file(file(), "{\"profiles\": [ oops");
  ASSERT_TRUE(add_profile(input("n", "k", "")).ok());
  bool kept = false;
  // The clock is not fixed in this test, so the copy is found by the start of its name and then
  // compared byte for byte.
  for (const auto& e : fs::directory_iterator(home_.data_dir()))
    if (e.path().filename().string().rfind("profiles.json.unreadable-", 0) == 0)
      kept = testing::read_file(e.path()) == "{\"profiles\": [ oops";
  EXPECT_TRUE(kept);
  EXPECT_EQ(ids().size(), 1u);
}

TEST_F(ProfileCommands, ExportImportRoundTripAddsNothingTwice) {
  auto a = add_profile(input("a", "ka", "https://a")).value();
  const fs::path out = home_.root() / "export.json";
  auto written = export_claude_profiles_file(out.string());
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(*written, out.string());
  // Comparing parsed documents leaves whitespace out of it, yet the apiKey strings must match too:
  // the export carries the key in the form the store file has.
  EXPECT_EQ(foundation::OrderedJson::parse(testing::read_file(out)),
            foundation::OrderedJson::parse(testing::read_file(file())))
      << "Claude Code's document is the file, as its store holds it";

  // The exported profile is already stored with the same key and URL, so importing it adds
  // nothing.
  auto again = import_claude_profiles_file(out.string());
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, 0u);
  EXPECT_EQ(ids(), std::vector<std::string>{a.id});

  // A file with a new profile that reuses a stored id, marked active, twice.
  const std::string other =
      R"({"profiles":[{"id":")" + a.id +
      R"(","name":"b","apiKey":"kb","baseUrl":"https://b","isActive":true,"createdAt":""},)"
      R"({"id":"x","name":"b2","apiKey":"kb","baseUrl":"https://b","isActive":false,"createdAt":"9"},)"
      R"({"id":"y","name":"c","apiKey":"kb","baseUrl":"https://b/","isActive":false,"createdAt":"9"}]})";
  // Three records share the key kb. The first is new, the second repeats its URL and is dropped,
  // and the third differs by the slash and is kept: 2 added, 3 stored with the one from before.
  // Duplicates are thus also found within the file itself.
  testing::write_file(home_.root() / "other.json", other);
  auto added = import_claude_profiles_file((home_.root() / "other.json").string());
  ASSERT_TRUE(added.ok()) << added.error();
  EXPECT_EQ(*added, 2u) << "the second is a duplicate by key and URL; a trailing slash is not";
  const auto profiles = load_claude_profiles().profiles;
  ASSERT_EQ(profiles.size(), 3u);
  EXPECT_NE(profiles[1].id, a.id) << "a taken id gets a fresh one";
  // An import never switches the active profile: the flag in the file is dropped, and the empty
  // creation time is filled in.
  EXPECT_FALSE(profiles[1].is_active);
  EXPECT_FALSE(profiles[1].created_at.empty());
  // The id "y" was free, so it is kept as the file gives it.
  EXPECT_EQ(profiles[2].id, "y");
}

// A bare file name (the serve host's default) goes to the home folder, and
// the answer says so; the working folder gets nothing.
TEST_F(ProfileCommands, RelativePathsAreTakenFromTheHomeFolder) {
  add_profile(input("a", "ka", "https://a")).value();
  const fs::path work = home_.root() / "work";
  fs::create_directories(work);
  const fs::path before = fs::current_path();
  fs::current_path(work);
  auto written = export_claude_profiles_file("lumenhold-profiles.json");
  auto imported = import_claude_profiles_file("lumenhold-profiles.json");
  // The working folder belongs to the whole process, so it is restored before the first ASSERT,
  // which could return early and leave later tests in the wrong place.
  fs::current_path(before);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(*written, (home_.home() / "lumenhold-profiles.json").string());
  EXPECT_TRUE(fs::exists(home_.home() / "lumenhold-profiles.json"));
  EXPECT_TRUE(fs::is_empty(work));
  ASSERT_TRUE(imported.ok()) << imported.error();
}

TEST_F(ProfileCommands, ExportAndImportErrors) {
  // Nothing has been saved yet, so there is no store to export, and the failed export must not
  // leave an empty file behind.
  const fs::path dest = home_.root() / "never.json";
  EXPECT_EQ(export_claude_profiles_file(dest.string()).error(), "配置文件不存在");
  EXPECT_FALSE(fs::exists(dest));

  struct Case {
    const char* what;
    const char* bytes;  // nullptr: no file
    const char* error;
  } cases[] = {
      {"missing", nullptr, "文件不存在"},
      {"not UTF-8", "\xff\xfe", "stream did not contain valid UTF-8"},
      {"not a document", R"({"x":1})", "文件格式无效"},
      {"profile without isActive",
       R"({"profiles":[{"id":"i","name":"a","apiKey":"k","baseUrl":"u","createdAt":"1"}]})",
       "文件格式无效"},
      {"no profiles", R"({"profiles":[]})", "文件中没有配置"},
  };
  for (const auto& c : cases) {
    const fs::path src = home_.root() / "in.json";
    // Clears the input of the previous case, so that a case with null bytes really meets a missing
    // file.
    fs::remove(src);
    if (c.bytes) testing::write_file(src, c.bytes);
    auto r = import_claude_profiles_file(src.string());
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
    EXPECT_FALSE(fs::exists(file())) << c.what;
  }
  // A FIFO is refused at once instead of holding every command.
  const fs::path fifo = home_.root() / "in.fifo";
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here. An
  // import that opened it that way would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto r = import_claude_profiles_file(fifo.string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "不是普通文件");
}

// A record the add refuses is named in the answer and left out; the fitting
// ones of the same file come in.
TEST_F(ProfileCommands, ARefusedRecordOfTheFileIsNamedAndTheOthersComeIn) {
  struct Case {
    const char* what;
    const char* bytes;
    const char* refused;
    std::size_t added;
  } cases[] = {
      {"a name past 100 characters",
       R"({"profiles":[{"id":"i","name":"ok","apiKey":"k","baseUrl":"https://u","isActive":false,"createdAt":"1"},)"
       R"({"id":"j","name":"nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn",)"
       R"("apiKey":"k2","baseUrl":"https://u","isActive":false,"createdAt":"1"}]})",
       "文件中 Claude 的第 2 个配置: 配置名称不能超过 100 个字符", 1},
      {"a base URL that is no address",
       R"({"profiles":[{"id":"i","name":"ok","apiKey":"k","baseUrl":"u","isActive":false,"createdAt":"1"}]})",
       "文件中 Claude 的第 1 个配置: Base URL 必须是以 http:// 或 https:// 开头的完整地址，例如 "
       "https://api.example.com",
       0},
      {"a blank key",
       R"({"profiles":[{"id":"i","name":"ok","apiKey":" ","baseUrl":"","isActive":false,"createdAt":"1"}]})",
       "文件中 Claude 的第 1 个配置: 配置名称和 API Key 都必须填写", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts each case with no store; otherwise the "ok" profile added by the first case would
    // count in the totals of the next ones.
    fs::remove(file());
    const fs::path src = home_.root() / "in.json";
    testing::write_file(src, c.bytes);
    // Called directly because the fixture's helper passes on only the added count.
    auto r = profiles::import_profile_stores(tools_, src.string());
    // The import succeeds even when it refuses the only record, as in the last two cases.
    // Positions in the messages count from 1.
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->refused, std::vector<std::string>{c.refused});
    EXPECT_EQ(r->added, c.added);
    // With nothing added the store file may be absent, which counts as zero profiles.
    EXPECT_EQ(fs::exists(file()) ? load_claude_profiles().profiles.size() : 0u, c.added);
  }
}

}  // namespace
}  // namespace lumenhold::claude
