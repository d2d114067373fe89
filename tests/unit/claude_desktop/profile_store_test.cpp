// The Claude Desktop store and its six list commands.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <utility>

#include "claude_desktop/list_rules.h"
#include "claude_desktop/profile_commands.h"
#include "claude_desktop/profile_store.h"
#include "foundation/data_dir.h"
#include "foundation/files.h"
#include "foundation/text.h"
#include "unit/support/store_contract.h"
#include "unit/support/temp_home.h"

namespace lumenhold::claude_desktop {
namespace {

namespace fs = std::filesystem;
using foundation::OrderedJson;

// Drops the value and keeps the error, so calls that return different result types fit one table
// column or one function type.
template <class T>
Status status_of(Result<T> r) {
  if (!r) return std::move(r).take_error();
  return Ok();
}

class DesktopStore : public ::testing::Test {
 protected:
  DesktopStore() { foundation::reset_data_dir_for_tests(); }
  // The store object outlives the test, so an injected failure left behind by an early ASSERT
  // would reach the tests that follow.
  ~DesktopStore() override { claude_desktop_store().inject_query_failure_for_tests(std::nullopt); }

  // Builds an input that passes validation, so a test changes just the field it is about. Blanks
  // are erased from the key because a name may bring them in: " 工作 " gives sk-工作.
  static ClaudeDesktopProfileInput input(const std::string& name) {
    ClaudeDesktopProfileInput in;
    in.name = name;
    in.api_key = "sk-" + name;
    std::erase(in.api_key, ' ');  // a key never holds blanks
    in.base_url = "https://api.example.com";
    in.connection_mode = ConnectionMode::kGateway;
    in.api_format = "anthropic";
    in.model_id = "claude-sonnet-4-5";
    return in;
  }
  // A fatal ASSERT cannot be used in a function that returns a value, so a failed add is recorded
  // with EXPECT and yields an empty id.
  static std::string add(const std::string& name) {
    auto r = add_claude_desktop_profile(input(name));
    EXPECT_TRUE(r.ok()) << name << ": " << (r.ok() ? "" : r.error());
    return r.ok() ? r->id : "";
  }
  static std::vector<std::string> names(const ProfileList& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p.name);
    return out;
  }
  static std::string list_json() {
    return foundation::to_compact_json(to_json(get_claude_desktop_profiles()));
  }
  static fs::path file() { return claude_desktop_profiles_path(); }

  testing::TempHome home_;
};

TEST_F(DesktopStore, SharedStoreContract) {
  // The first text has no availableModels; the second, the form the store writes, shows it added
  // as an empty list. The refused texts are a mode in the wrong letter case and a record given as
  // an array with 2 values out of 14.
  testing::expect_store_contract(
      claude_desktop_store(),
      {R"({"profiles":[{"id":"a","name":"工作","apiKey":"sk-a","baseUrl":"https://x",)"
       R"("connectionMode":"direct","apiFormat":"anthropic","modelId":"m","sonnetModel":"",)"
       R"("opusModel":"","haikuModel":"","proxyFailover":true,"isActive":false,)"
       R"("createdAt":"5"}]})",
       "{\n  \"profiles\": [\n    {\n      \"id\": \"a\",\n      \"name\": \"工作\",\n"
       "      \"apiKey\": \"ENC\",\n      \"baseUrl\": \"https://x\",\n"
       "      \"connectionMode\": \"direct\",\n      \"apiFormat\": \"anthropic\",\n"
       "      \"modelId\": \"m\",\n      \"sonnetModel\": \"\",\n      \"opusModel\": \"\",\n"
       "      \"haikuModel\": \"\",\n      \"availableModels\": [],\n"
       "      \"proxyFailover\": true,\n      \"isActive\": false,\n      \"createdAt\": \"5\"\n"
       "    }\n  ]\n}",
       {{"mode in other case",
         R"({"profiles":[{"id":"a","name":"n","apiKey":"","baseUrl":"","connectionMode":"Gateway"}]})",
         "unknown variant `Gateway`, expected one of `gateway`, `direct`, `official` at line 1"},
        {"short array record", R"({"profiles":[["a","A"]]})",
         "invalid length 2, expected struct ClaudeDesktopProfile with 14 elements"}}});
}

TEST_F(DesktopStore, EmptyDataDirectoryListsOnlyTheActiveOfficialEntry) {
  EXPECT_EQ(list_json(),
            R"({"profiles":[{"id":"claude-desktop-official","name":"Claude Official","apiKey":"",)"
            R"("baseUrl":"","connectionMode":"official","apiFormat":"anthropic","modelId":"",)"
            R"("sonnetModel":"","opusModel":"","haikuModel":"","availableModels":[],)"
            R"("proxyFailover":false,"isActive":true,"createdAt":"0"}]})");
  EXPECT_FALSE(fs::exists(file())) << "a look writes nothing";
}

TEST_F(DesktopStore, OfficialEntryIsNeverCreatedEditedOrDeleted) {
  auto official = input("O");
  official.connection_mode = ConnectionMode::kOfficial;
  const std::string id = add("A");
  struct Case {
    const char* what;
    Status status;
    const char* error;
  };
  // The calls run while the table is built, one after the other, so the check after the loop sees
  // the store once all four were refused.
  const Case cases[] = {
      {"delete", delete_claude_desktop_profile(kOfficialProfileId), "Official 配置不能删除"},
      {"edit", status_of(update_claude_desktop_profile(kOfficialProfileId, input("B"))),
       "Official 配置不能编辑"},
      {"edit to official mode", status_of(update_claude_desktop_profile(id, official)),
       "Official 配置不能编辑"},
      {"create", status_of(add_claude_desktop_profile(official)), "不能创建 Official 配置"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.status.ok()) << c.what;
    EXPECT_EQ(c.status.error(), c.error) << c.what;
  }
  // The official entry is added to the lists a page gets and is not in the store, so A stands
  // alone.
  EXPECT_EQ(names(*load_claude_desktop_profiles()), std::vector<std::string>{"A"});
}

TEST_F(DesktopStore, AddStoresAnInactiveRecordWithItsKeyEncrypted) {
  auto in = input(" 工作 ");
  in.base_url = "https://api.example.com/";
  auto added = add_claude_desktop_profile(in);
  ASSERT_TRUE(added.ok()) << added.error();
  EXPECT_EQ(added->name, "工作");
  EXPECT_EQ(added->base_url, "https://api.example.com");
  EXPECT_FALSE(added->is_active);
  EXPECT_EQ(added->api_key, "sk-工作");
  // The raw bytes are looked at because the commands reply with the plain key and would hide what
  // is on disk. No sk- may be left anywhere in the file.
  const std::string bytes = testing::read_file(file());
  EXPECT_NE(bytes.find("\"apiKey\": \"enc:v1:"), std::string::npos) << bytes;
  EXPECT_EQ(bytes.find("sk-"), std::string::npos);
  EXPECT_NE(bytes.find("\"name\": \"工作\""), std::string::npos) << "written unescaped";
  auto list = get_claude_desktop_profiles().profiles;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[0].is_active) << "Official stays active until a switch";
  EXPECT_EQ(list[1].api_key, "sk-工作") << "plain in replies";

  auto invalid = input("B");
  invalid.base_url = "localhost:8080";
  auto refused = add_claude_desktop_profile(invalid);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Base URL 必须是有效的 HTTP 或 HTTPS URL");
}

TEST_F(DesktopStore, NamesAreUniqueIgnoringAsciiCaseOnly) {
  const std::string work = add("Work");
  add("Other");
  // New records go to the end of the list, which puts Other at index 1.
  const std::string other = load_claude_desktop_profiles()->at(1).id;
  struct Case {
    const char* what;
    Status status;
    bool ok;
  };
  // The entries run in order on one store, and the two that succeed change it: the first record is
  // now WORK. The full-width W, U+FF37, then makes a different name, because case is folded for
  // ASCII letters alone.
  const Case cases[] = {
      {"add in other case", status_of(add_claude_desktop_profile(input("work"))), false},
      {"add padded", status_of(add_claude_desktop_profile(input(" Work "))), false},
      {"rename onto another in other case",
       status_of(update_claude_desktop_profile(other, input("WORK"))), false},
      {"unknown id with a used name",
       status_of(update_claude_desktop_profile("nope", input("work"))), false},
      {"own name in other case", status_of(update_claude_desktop_profile(work, input("WORK"))),
       true},
      {"full-width letter", status_of(add_claude_desktop_profile(input("\xEF\xBC\xB7ORK"))), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.status.ok(), c.ok) << c.what;
    if (!c.ok && !c.status.ok()) {
      EXPECT_EQ(c.status.error(), "配置名称已存在") << c.what;
    }
  }
  // An unknown id is reported once the name is free; with a used name, as in the table, the name
  // error comes first.
  auto missing = update_claude_desktop_profile("nope", input("Fresh"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "配置未找到");
}

TEST_F(DesktopStore, UpdateKeepsIdentityActiveMarkAndABlankKey) {
  const std::string id = add("A");
  auto list = *load_claude_desktop_profiles();
  // The mark is set by saving the list directly, as add leaves it off and an update has to carry
  // it over.
  list[0].is_active = true;
  ASSERT_TRUE(save_claude_desktop_profiles(list).ok());
  const std::string created = list[0].created_at;

  auto blank = input("A2");
  // A key of blanks keeps the stored one instead of erasing it.
  blank.api_key = "   ";
  auto updated = update_claude_desktop_profile(id, blank);
  ASSERT_TRUE(updated.ok()) << updated.error();
  EXPECT_EQ(updated->id, id);
  EXPECT_EQ(updated->created_at, created);
  EXPECT_TRUE(updated->is_active);
  EXPECT_EQ(updated->api_key, "sk-A");
  // What the call returned must equal what a fresh load gives, plain key included.
  EXPECT_EQ(load_claude_desktop_profiles()->at(0), *updated);

  auto fresh = input("A2");
  fresh.api_key = "  sk-new ";
  EXPECT_EQ(update_claude_desktop_profile(id, fresh)->api_key, "sk-new");
}

TEST_F(DesktopStore, DeletingTheActiveRecordIsRefusedAndChangesNothing) {
  const std::string a = add("A");
  const std::string b = add("B");
  auto list = *load_claude_desktop_profiles();
  list[0].is_active = true;
  ASSERT_TRUE(save_claude_desktop_profiles(list).ok());
  // Comparing bytes also rules out a rewrite that loads the same but stores other text.
  const std::string before = testing::read_file(file());
  auto refused = delete_claude_desktop_profile(a);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "当前启用的配置不能删除，请先切换到其他配置");
  EXPECT_EQ(testing::read_file(file()), before);
  EXPECT_EQ(delete_claude_desktop_profile("nope").error(), "配置未找到");
  ASSERT_TRUE(delete_claude_desktop_profile(b).ok());
  EXPECT_EQ(names(*load_claude_desktop_profiles()), std::vector<std::string>{"A"});
  // With A marked active the built-in entry must lose the mark, so that a page does not see two
  // active entries.
  EXPECT_FALSE(get_claude_desktop_profiles().profiles[0].is_active) << "A is active";
}

TEST_F(DesktopStore, ReorderPutsTheNamedFirstAndLosesNothing) {
  struct Case {
    std::vector<std::string> ids;
    std::vector<std::string> want;
  };
  // Named ids come first in the given order and the rest follow in their old order: c, a out of a,
  // b, c gives c, a, b. Unknown ids and the official one are passed over, a repeated id counts
  // once, and an empty list changes nothing.
  const Case cases[] = {
      {{"c", "a"}, {"Claude Official", "c", "a", "b"}},
      {{"x", "a", "a"}, {"Claude Official", "a", "b", "c"}},
      {{"claude-desktop-official", "b"}, {"Claude Official", "b", "a", "c"}},
      {{}, {"Claude Official", "a", "b", "c"}},
  };
  for (const auto& c : cases) {
    ProfileList stored;
    for (const char* id : {"a", "b", "c"}) {
      ClaudeDesktopProfile p;
      p.id = p.name = id;
      stored.push_back(p);
    }
    ASSERT_TRUE(save_claude_desktop_profiles(stored).ok());
    auto r = reorder_claude_desktop_profiles(c.ids);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(names(r->profiles), c.want);
    // The stored order is checked apart from the reply; the official entry has to be added here
    // because loading does not supply it.
    EXPECT_EQ(names(with_official_entry(*load_claude_desktop_profiles())), c.want);
  }
}

TEST_F(DesktopStore, HandEditedOfficialRecordIsHiddenAndKeptOnlyByEdits) {
  // A record with the reserved id is marked active under the name X. The file is written by hand
  // because the commands refuse to make one.
  testing::write_file(
      file(),
      R"({"profiles":[{"id":"claude-desktop-official","name":"X","apiKey":"","baseUrl":"",)"
      R"("connectionMode":"official","apiFormat":"anthropic","modelId":"","sonnetModel":"",)"
      R"("opusModel":"","haikuModel":"","proxyFailover":false,"isActive":true,"createdAt":"1"}]})");
  auto listed = get_claude_desktop_profiles().profiles;
  EXPECT_EQ(names(listed), std::vector<std::string>{"Claude Official"});
  EXPECT_TRUE(listed[0].is_active);
  const std::string id = add("A");
  ASSERT_TRUE(delete_claude_desktop_profile(id).ok());
  EXPECT_EQ(names(*load_claude_desktop_profiles()), std::vector<std::string>{"X"})
      << "add and delete write it back";
  // An empty order moves nothing, yet the save that follows drops X.
  ASSERT_TRUE(reorder_claude_desktop_profiles({}).ok());
  EXPECT_TRUE(load_claude_desktop_profiles()->empty()) << "reorder leaves it out";
}

// A damaged store is the program's own to replace, as every other store:
// listed as empty, and the next change keeps the damaged bytes aside
// ("<name>.unreadable-<stamp>", exactly as they were) and saves, so the page
// is never stuck. The page hears once where they went.
TEST_F(DesktopStore, DamagedStoreIsKeptAsideAndTheChangeSaved) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  // Complete and valid in itself, so a case fails for the damage around it and not for the record.
  const std::string record =
      R"({"id":"a","name":"A","apiKey":"","baseUrl":"https://a.example.com",)"
      R"("connectionMode":"direct","apiFormat":"anthropic","modelId":"","sonnetModel":"",)"
      R"("opusModel":"","haikuModel":"","proxyFailover":false,"isActive":false,"createdAt":"1"})";
  const Case cases[] = {
      {"empty", ""},
      {"cut short", R"({"profiles":[)" + record.substr(0, 40)},
      {"a NUL inside", R"({"profiles":[)" + record + std::string(1, '\0') + "]}"},
      {"NULs only", std::string(512, '\0')},
      {"invalid UTF-8", "{\"profiles\":[\xff]}"},
      {"a list at the root", "[" + record + "]"},
      {"profiles not a list", R"({"profiles":{}})"},
      {"a record of the wrong types", R"({"profiles":[{"id":1,"name":true}]})"},
      {"trailing garbage", R"({"profiles":[]} x)"},
  };
  using Change = std::function<Status()>;
  // These are functions and not finished results, because a change has to run once per damaged
  // text, after the file is written. Reorder and import get nothing to do and must still save.
  const std::pair<const char*, Change> changes[] = {
      {"add", [] { return status_of(add_claude_desktop_profile(input("New"))); }},
      {"reorder", [] { return status_of(reorder_claude_desktop_profiles({})); }},
      {"import", [] { return status_of(import_claude_profiles_to_desktop({})); }},
  };
  for (const Case& c : cases) {
    for (const auto& [name, change] : changes) {
      SCOPED_TRACE(std::string(c.what) + ", " + name);
      // Copies from the round before are removed, or the count of one below would be wrong.
      for (const auto& f : testing::moved_aside_files(file().parent_path())) fs::remove(f);
      testing::write_file(file(), c.bytes);
      EXPECT_EQ(names(get_claude_desktop_profiles().profiles),
                std::vector<std::string>{"Claude Official"});
      const Status done = change();
      ASSERT_TRUE(done.ok()) << done.error();
      const auto aside = testing::moved_aside_files(file().parent_path());
      ASSERT_EQ(aside.size(), 1u);
      EXPECT_EQ(testing::read_file(aside[0]), c.bytes);
      // The strict load fails on damage, so it proves that the file now in place is whole; the
      // lenient one would show an empty list either way.
      auto now = load_claude_desktop_profiles_strictly();
      ASSERT_TRUE(now.ok()) << now.error();
      EXPECT_EQ(names(*now), std::string(name) == "add" ? std::vector<std::string>{"New"}
                                                        : std::vector<std::string>{});
      // Reading the notices hands them over and clears them, so the second call comes back empty.
      const auto told = claude_desktop_store().notices();
      ASSERT_EQ(told.size(), 1u);
      EXPECT_EQ(told[0].zh, "配置文件 claude_desktop_profiles.json 已损坏，原文件已另存为 " +
                                aside[0].string());
      EXPECT_TRUE(claude_desktop_store().notices().empty()) << "told once";
    }
  }
  // Edit and delete find no profile in it; the file stays until a save.
  testing::write_file(file(), "{");
  // Both calls end with not found before a save is due, so the brace stays in the file.
  EXPECT_EQ(status_of(update_claude_desktop_profile("a", input("A"))).error(), "配置未找到");
  EXPECT_EQ(delete_claude_desktop_profile("a").error(), "配置未找到");
  EXPECT_EQ(testing::read_file(file()), "{");
  // The start-up key migration reads strictly and leaves it alone.
  auto strict = load_claude_desktop_profiles_strictly();
  ASSERT_FALSE(strict.ok());
  EXPECT_EQ(
      strict.error().rfind("解析 " + foundation::path_text(file()) + " 失败（未覆盖原文件）: ", 0),
      0u)
      << strict.error();
}

TEST_F(DesktopStore, PathTheFileSystemCannotReportOnRefusesEveryChange) {
  const std::string id = add("A");
  const std::string before = testing::read_file(file());
  // With EIO the state of the file is unknown, which is not the same as damaged or absent.
  // Replacing it could destroy a good store, so changes are refused while the list falls back to
  // the built-in entry.
  claude_desktop_store().inject_query_failure_for_tests(EIO);
  EXPECT_EQ(names(get_claude_desktop_profiles().profiles),
            std::vector<std::string>{"Claude Official"});
  auto refused = add_claude_desktop_profile(input("B"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "读取 " + foundation::path_text(file()) + " 失败: " + foundation::os_error_text(EIO));
  EXPECT_FALSE(delete_claude_desktop_profile(id).ok());
  EXPECT_FALSE(save_claude_desktop_profiles({}).ok()) << "even a plain save writes nothing";
  // The failure is lifted before the last checks, as the load would meet it too.
  claude_desktop_store().inject_query_failure_for_tests(std::nullopt);
  EXPECT_EQ(testing::read_file(file()), before);
  EXPECT_EQ(names(*load_claude_desktop_profiles()), std::vector<std::string>{"A"});
}

TEST_F(DesktopStore, FolderInPlaceOfTheStoreIsNotAFile) {
  // create_directories makes the last part of the path a folder as well, so the store's own name
  // is taken by one.
  fs::create_directories(file());
  auto refused = add_claude_desktop_profile(input("A"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "配置路径不是文件: " + foundation::path_text(file()));
}

// Fills a Claude Code profile as import receives it. The blank after the URL shows whether it is
// copied untouched. The normalised format is worked out from trimmed text while api_format keeps
// the text given, so the two differ for " openai_chat".
ClaudeCodeProfileCopy source(const std::string& name, const std::string& format, bool takeover) {
  ClaudeCodeProfileCopy s;
  s.name = name;
  s.api_key = "sk-" + name;
  s.base_url = "https://code.example.com/ ";
  s.api_format = format;
  s.normalized_api_format = foundation::trim(format) == "openai_chat" ? "openai_chat" : "anthropic";
  s.model_id = "gpt-4o";
  s.proxy_failover = true;
  s.proxy_takeover = takeover;
  return s;
}

TEST_F(DesktopStore, ImportCopiesEveryClaudeCodeProfileUnderFreeNames) {
  // A is taken before the import, so the first copy becomes A (2), and the second must see the
  // first and become A (3).
  add("A");
  const std::vector<ClaudeCodeProfileCopy> sources = {source("A", "anthropic", true),
                                                      source("A", "openai_chat", false)};
  auto first = import_claude_profiles_to_desktop(sources);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(names(first->profiles),
            (std::vector<std::string>{"Claude Official", "A", "A (2)", "A (3)"}));
  // Index 0 is the built-in entry and 1 the A made by add; 2 and 3 are the copies. They reach
  // gateway mode by different ways: the first by takeover, the second by its openai_chat format.
  for (std::size_t i : {2u, 3u}) {
    const auto& p = first->profiles[i];
    EXPECT_EQ(p.connection_mode, ConnectionMode::kGateway) << p.name;
    EXPECT_EQ(p.base_url, "https://code.example.com/ ") << "copied unchanged";
    EXPECT_EQ(p.model_id, "gpt-4o") << "nothing validated";
    EXPECT_TRUE(p.proxy_failover);
    EXPECT_FALSE(p.is_active);
    EXPECT_TRUE(p.available_models.empty());
    EXPECT_EQ(p.id.size(), 36u);
  }
  EXPECT_EQ(first->profiles[3].api_format, "openai_chat");
  // Import does not recognise its own earlier copies: the same sources come in again and the
  // numbers go on to (4) and (5).
  auto second = import_claude_profiles_to_desktop(sources);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(names(second->profiles),
            (std::vector<std::string>{"Claude Official", "A", "A (2)", "A (3)", "A (4)", "A (5)"}));
  EXPECT_EQ(names(*load_claude_desktop_profiles()).size(), 5u);

  struct Case {
    const char* format;
    bool takeover;
    ConnectionMode want;
  };
  // Takeover or the format openai_chat leads to gateway mode, the other rows to direct. The format
  // is compared as given: with a blank in front it is direct, though its normalised form is
  // openai_chat.
  const Case modes[] = {{"anthropic", true, ConnectionMode::kGateway},
                        {"anthropic", false, ConnectionMode::kDirect},
                        {"openai_chat", false, ConnectionMode::kGateway},
                        {" openai_chat", false, ConnectionMode::kDirect}};
  for (const auto& c : modes) {
    // M is imported four times and gets a number from the second time on; the copy just made is
    // found at the end of the list.
    auto r = import_claude_profiles_to_desktop({source("M", c.format, c.takeover)});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->profiles.back().connection_mode, c.want) << c.format << " " << c.takeover;
  }
}

// The name limit of add and update holds for the copies too: a source past it,
// or one whose free name would need a "(n)" past it, refuses the whole import.
TEST_F(DesktopStore, ImportRefusesNamesPastTheLimitAndWritesNothing) {
  // The two Chinese characters take 6 bytes in UTF-8, so this is 104 bytes long, and a limit
  // counted in bytes would refuse it.
  const std::string at_limit = "配置" + std::string(98, 'n');  // 100 characters
  // The number in the message is the position among the sources, counted from 1. B before it is
  // fine and is still not imported.
  const std::string refused_by_length =
      "Claude Code 中第 2 个配置的名称超过 100 个字符，未导入任何配置";
  // The second copy would need " (2)" behind a name that already has 100 characters, which makes
  // 104.
  const std::string refused_by_suffix =
      "Claude Code 中第 2 个配置与已有配置重名，加上序号后名称超过 100 个字符，未导入任何配置";
  struct Case {
    const char* what;
    std::vector<std::string> source_names;
    std::string error;  // empty: imported
  } cases[] = {
      {"a long second source", {"B", at_limit + "x"}, refused_by_length},
      {"blanks around a name at the limit do not count", {"B", "  " + at_limit + " "}, ""},
      {"the second copy of a name at the limit", {at_limit, at_limit}, refused_by_suffix},
      {"one name at the limit", {at_limit}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A known record gives the refused cases bytes to compare and the others a count to add to.
    add("Kept");
    const std::string before = testing::read_file(file());
    std::vector<ClaudeCodeProfileCopy> sources;
    for (const auto& n : c.source_names) sources.push_back(source(n, "anthropic", false));
    auto r = import_claude_profiles_to_desktop(sources);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->profiles.back().name, at_limit);
      EXPECT_EQ(names(*load_claude_desktop_profiles()).size(), 1 + c.source_names.size());
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
      EXPECT_EQ(testing::read_file(file()), before);
    }
    // The next round adds Kept again, which would be refused as a duplicate if the file stayed.
    fs::remove(file());
  }
}

TEST_F(DesktopStore, ImportOfNothingStillCreatesTheStore) {
  // An empty import is still a save: it writes an empty list, without the built-in entry.
  auto r = import_claude_profiles_to_desktop({});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(testing::read_file(file()), "{\n  \"profiles\": []\n}");
}

}  // namespace
}  // namespace lumenhold::claude_desktop
