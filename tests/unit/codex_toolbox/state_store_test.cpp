/*
 * Checks the toolbox state document on two levels. The plain tests parse and write its text in
 * memory, while the ToolboxStore tests load, save and update the real file under a temporary home.
 * Parsing only judges and reads the text; loading goes on to fill in defaults, clean up lists and
 * move a trashed selection. The channels alpha, beta and gamma and their fields, ranks and QR
 * rules come from the global test environment in test_card_rules.cpp, so the expected cards here
 * must change together with those rules.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>
#include <vector>

#include "codex_toolbox/mobile_defaults.h"
#include "codex_toolbox/state.h"
#include "codex_toolbox/state_store.h"
#include "foundation/clock.h"
#include "toolbox_test_support.h"

namespace lumenhold::codex_toolbox {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

class ToolboxStore : public testing::ToolboxTest {
 protected:
  // Lists the data directory anew on each call, so a test can compare the result before and after
  // an update.
  std::vector<fs::path> moved_aside() const { return testing::moved_aside_files(home_.data_dir()); }
};

TEST(ToolboxStateDocument, EmptyObjectReadsAsTheDefaultDocument) {
  auto s = parse_toolbox_state("{}");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(*s, ToolboxState{});
  EXPECT_EQ(s->mobile_remote, default_remote_device_state());
}

TEST(ToolboxStateDocument, RejectsWhatTheStrictReaderRefuses) {
  // PORT is a placeholder that with_port replaces, so the port cases differ from a valid document
  // in the port value alone.
  const std::string remote =
      R"("mobileRemote":{"enabled":false,"listenAddr":"","port":PORT,"discoveryToken":"",)"
      R"("lastError":"","lastStartedAt":"","lastSeenAt":"","deviceName":"","localIp":""})";
  auto with_port = [&](const std::string& port) {
    return "{" + std::regex_replace(remote, std::regex("PORT"), port) + "}";
  };
  // The largest valid port has to parse first. Otherwise a mistake in the shared text would make
  // the three port cases below fail to parse for the wrong reason.
  ASSERT_TRUE(parse_toolbox_state(with_port("65535")));
  // Each text breaks one rule: a number's range or kind, a required member, a value's type, a
  // repeated key, or a second value after the document. Threads appear both as objects and as
  // positional arrays, and the reader is strict about both forms.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"port out of range", with_port("70000")},
      {"port negative", with_port("-1")},
      {"port fraction", with_port("1.5")},
      {"null selection", R"({"selectedMobileThreadId":null})"},
      {"total negative", R"({"sessionSync":{"lastSyncedAt":"","total":-1}})"},
      {"total fraction", R"({"sessionSync":{"lastSyncedAt":"","total":1.5}})"},
      {"remote without localIp", R"({"mobileRemote":{"enabled":false,"listenAddr":"","port":1,)"
                                 R"("discoveryToken":"","lastError":"","lastStartedAt":"",)"
                                 R"("lastSeenAt":"","deviceName":""}})"},
      {"binding without note",
       R"({"sessionBindings":[{"channel":"qq","threadId":"","threadName":"",)"
       R"("sessionFile":"","updatedAt":"","cwd":"","syncEnabled":true,)"
       R"("lastSyncedAt":""}]})"},
      {"flag as string", R"({"mobileChannels":[{"enabled":"true"}]})"},
      {"thread without cwd",
       R"({"syncedCodexThreads":[{"id":"a","threadName":"","updatedAt":"",)"
       R"("sessionFile":"","lastUserMessage":"","lastAssistantMessage":""}]})"},
      {"thread number updatedAt", R"({"syncedCodexThreads":[["a","",1,"","","",""]]})"},
      {"key twice", R"({"selectedMobileThreadId":"a","selectedMobileThreadId":"b"})"},
      {"second value", R"({} {})"},
  };
  for (const auto& [what, text] : cases) {
    // The case name is printed on failure, because the texts alone are hard to tell apart.
    EXPECT_FALSE(parse_toolbox_state(text)) << what;
  }
}

TEST(ToolboxStateDocument, LenientWhereTheDocumentAllows) {
  // Unknown keys are skipped whatever they nest, a card may hold nothing but its channel, and a
  // thread may be an array of seven strings in fixed order, from the id to the last assistant
  // message.
  auto s = parse_toolbox_state(
      R"({"unknown":{"x":[1,[2]]},"mobileChannels":[{"channel":"qq"}],)"
      R"("syncedCodexThreads":[["a","n","u","sessions/a.jsonl","c","m","r"]],)"
      R"("mobileRemote":{"enabled":true,"listenAddr":"p","port":1,"discoveryToken":"",)"
      R"("lastError":"","lastStartedAt":"","lastSeenAt":"","deviceName":"","localIp":""}})");
  ASSERT_TRUE(s) << s.error();
  ASSERT_EQ(s->mobile_channels.size(), 1u);
  EXPECT_EQ(s->mobile_channels[0].channel, "qq");
  // Parsing leaves a missing status empty. The text shown for an unbound channel is filled in by
  // the load, not by the parser.
  EXPECT_EQ(s->mobile_channels[0].status, "");
  EXPECT_FALSE(s->mobile_channels[0].enabled);
  ASSERT_EQ(s->synced_codex_threads.size(), 1u);
  EXPECT_EQ(s->synced_codex_threads[0].last_assistant_message, "r");
  // Absent optional members of a present remote read empty or false.
  EXPECT_FALSE(s->mobile_remote.remote_control_preferred);
  EXPECT_EQ(s->mobile_remote.remote_control_backend_url, "");
}

TEST(ToolboxStateDocument, FileFormRoundTripsAndWritesEveryKey) {
  ToolboxState state;
  // The members are given by position, and the last one, "1", is the deletion time.
  state.trashed_codex_threads.push_back({"a", "名字", "", "sessions/x.jsonl", "", "", "", "1"});
  auto text = toolbox_state_file_text(state);
  ASSERT_TRUE(text);
  // Searching backwards from position 0 can only match at the start, so this is a prefix test. It
  // pins the key order and the two-space indent.
  EXPECT_EQ(text->rfind("{\n  \"pluginMarketplaceInput\": \"\",\n  \"mobileRemote\": {\n", 0), 0u);
  EXPECT_NE(text->find("\"sessionBindings\": [],"), std::string::npos);
  EXPECT_NE(text->find("名字"), std::string::npos);
  EXPECT_EQ(text->back(), '}');
  auto back = parse_toolbox_state(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, state);
  // Writing the parsed document again must give the same bytes, so a load and save without changes
  // does not alter the file's form.
  EXPECT_EQ(*toolbox_state_file_text(*back), *text);
}

TEST_F(ToolboxStore, NoFileLoadsCompleteDefaultsAndWritesNothing) {
  const ToolboxState s = load_toolbox_state();
  EXPECT_EQ(s.plugin_marketplace_input, default_marketplace_source());
  // The token is made during the load; 36 characters is the length of a UUID in its hyphenated
  // form.
  EXPECT_EQ(s.mobile_remote.discovery_token.size(), 36u);
  // The name and address follow from the COMPUTERNAME and probe URL that the fixture sets, so the
  // result does not depend on the machine running the test.
  EXPECT_EQ(s.mobile_remote.device_name, "test-box");
  EXPECT_EQ(s.mobile_remote.local_ip, "127.0.0.1");
  EXPECT_EQ(s.mobile_remote.listen_addr, "0.0.0.0");
  EXPECT_TRUE(s.mobile_remote.remote_control_preferred);
  // One card per kept channel, by rank, each with its fields' defaults.
  ASSERT_EQ(s.mobile_channels.size(), 3u);
  // The rules are registered as gamma, alpha, beta with ranks 2, 0 and 1, so this order can only
  // come from the ranks.
  const char* names[] = {"alpha", "beta", "gamma"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(s.mobile_channels[i].channel, names[i]);
    EXPECT_EQ(s.mobile_channels[i].status, "未绑定");
  }
  EXPECT_EQ(s.mobile_channels[0].credentials.get("baseUrl"), "https://alpha.example");
  EXPECT_EQ(s.mobile_channels[1].credentials.get("baseUrl"), "https://beta.example");
  // Gamma's rules list no baseUrl, and a field without a default reads as an empty string.
  EXPECT_EQ(s.mobile_channels[2].credentials.get("baseUrl"), "");
  // Nothing was saved, so a second load makes another token. A token becomes lasting only once a
  // save has written it.
  EXPECT_NE(load_toolbox_state().mobile_remote.discovery_token, s.mobile_remote.discovery_token);
  EXPECT_FALSE(fs::exists(state_path()));
}

TEST_F(ToolboxStore, SavedTokenAndSecretsComeBackAndSecretsAreEncryptedOnDisk) {
  ToolboxState s = load_toolbox_state();
  // Card 1 is beta, whose rules list botToken but not appSecret. Both must still be encrypted, so
  // a secret set on a card that does not declare it is covered too.
  s.mobile_channels[1].credentials.set("appSecret", "app-secret-value");
  s.mobile_channels[1].credentials.set("botToken", "bot-token-value");
  ASSERT_TRUE(save_toolbox_state(s));
  const std::string text = read_file(state_path());
  // Only the tail of each secret is searched for, so a value written partly in the clear would be
  // found as well.
  EXPECT_EQ(text.find("secret-value"), std::string::npos);
  EXPECT_EQ(text.find("token-value"), std::string::npos);
  EXPECT_TRUE(std::regex_search(text, std::regex(R"("appSecret": "enc:v1:)")));
  EXPECT_TRUE(std::regex_search(text, std::regex(R"("botToken": "enc:v1:)")));
  // Only the owner may read or write the file.
  EXPECT_EQ(testing::file_mode(state_path()), 0600u);
  const ToolboxState again = load_toolbox_state();
  EXPECT_EQ(again.mobile_remote.discovery_token, s.mobile_remote.discovery_token);
  EXPECT_EQ(again.mobile_channels[1].credentials.get("appSecret"), "app-secret-value");
  EXPECT_EQ(again.mobile_channels[1].credentials.get("botToken"), "bot-token-value");
}

TEST_F(ToolboxStore, UnreadableFileLoadsDefaultAndIsMovedAsideBeforeTheNextSave) {
  // The three texts fail in different ways: a null where a string is required, a port above 65535,
  // and JSON that breaks off in the middle.
  for (const char* bad :
       {R"({"selectedMobileThreadId":null})",
        R"({"mobileRemote":{"enabled":false,"listenAddr":"","port":70000,)"
        R"("discoveryToken":"","lastError":"","lastStartedAt":"","lastSeenAt":"",)"
        R"("deviceName":"","localIp":""}})",
        R"({"selectedMobileThreadId":)"}) {
    SCOPED_TRACE(bad);
    // Copies from the previous round are removed first, so the count of one below speaks for this
    // round alone.
    for (const fs::path& p : moved_aside()) fs::remove(p);
    write_file(state_path(), bad);
    const ToolboxState s = load_toolbox_state();
    EXPECT_EQ(s.selected_mobile_thread_id, "");
    EXPECT_EQ(s.mobile_remote.port, 38527);
    EXPECT_EQ(read_file(state_path()), bad) << "a load never writes";
    // The change does nothing, but the update still writes. Before that it has to move the
    // unreadable file away, or its content would be lost.
    ASSERT_TRUE(update_toolbox_state([](ToolboxState&) { return Ok(); }));
    const auto aside = moved_aside();
    ASSERT_EQ(aside.size(), 1u);
    // The moved file keeps the bad text byte for byte, while the state file now holds a document
    // that parses.
    EXPECT_EQ(read_file(aside[0]), bad);
    EXPECT_TRUE(parse_toolbox_state(read_file(state_path())));
  }
}

TEST_F(ToolboxStore, LoadCompletesWhatTheFileHolds) {
  write_file(state_path(),
             R"({"pluginMarketplaceInput":"https://elsewhere/x.git",)"
             R"("mobileChannels":[{"channel":"gamma","threadId":"t"},{"channel":" A1 "},)"
             R"({"channel":"other","baseUrl":" "}],)"
             R"("syncedCodexThreads":[["a","A","","","","",""],["b","B","","","","",""]],)"
             R"("trashedCodexThreads":[["a","","","","","","","1"],[" ","","","","","","","1"],)"
             R"(["b2","","","","","","","1"],["a","","","","","","","2"]],)"
             R"("selectedMobileThreadId":"a"})");
  // The load works on the list as stored: " A1 " is not yet recognised as alpha when missing cards
  // are looked for. The three cards in the file therefore gain an alpha and a beta, which makes
  // five, two of them alpha.
  const ToolboxState s = load_toolbox_state();
  EXPECT_EQ(s.plugin_marketplace_input, default_marketplace_source());
  // A missing card is added after the file's; an alias reads as its channel
  // (after the check for missing cards, as the file's own order was kept).
  ASSERT_EQ(s.mobile_channels.size(), 5u);
  EXPECT_EQ(s.mobile_channels[0].channel, "gamma");
  // This card has a thread id but no status in the file, so it gets the text for a bound channel
  // instead of the unbound one.
  EXPECT_EQ(s.mobile_channels[0].status, "已绑定，等待开启平台连接");
  EXPECT_EQ(s.mobile_channels[1].channel, "alpha");
  EXPECT_EQ(s.mobile_channels[1].credentials.get("baseUrl"), "https://alpha.example");
  EXPECT_EQ(s.mobile_channels[2].channel, "other");
  EXPECT_EQ(s.mobile_channels[2].credentials.get("baseUrl"), "")
      << "a blank field with a default elsewhere reads empty";
  EXPECT_EQ(s.mobile_channels[3].channel, "alpha");
  EXPECT_EQ(s.mobile_channels[4].channel, "beta");
  // Of the four trashed entries the blank id is dropped, and the second "a" loses to the first,
  // which keeps deletion time "1".
  ASSERT_EQ(s.trashed_codex_threads.size(), 2u);
  EXPECT_EQ(s.trashed_codex_threads[0].id, "a");
  EXPECT_EQ(s.trashed_codex_threads[0].deleted_at, "1");
  EXPECT_EQ(s.trashed_codex_threads[1].id, "b2");
  // The selected thread "a" is in the trash, so the selection moves to "b", the remaining synced
  // thread. The remote's active id and name follow it.
  EXPECT_EQ(s.selected_mobile_thread_id, "b");
  EXPECT_EQ(s.mobile_remote.active_thread_id, "b");
  EXPECT_EQ(s.mobile_remote.active_thread_name, "B");
}

// One QR code card and whether its code should survive. The start time is text, as in the
// document, so malformed values can be tried.
struct QrCase {
  const char* what;
  const char* channel;
  std::string qr_url, qr_data_url, device_code, started_at;
  bool kept;
};

// The age test every rule may use, and the clearing of a code its channel's
// rule no longer shows; a channel without a rule (or without rules) keeps it.
TEST_F(ToolboxStore, QrCodesExpireByTheirChannelsRules) {
  const std::uint64_t now = 1'800'000'000'000;
  // The clock is pinned so that the limit can be tested to the millisecond.
  foundation::ScopedClock clock([&] { return now; });
  const std::string at_limit = std::to_string(now - kQrFreshnessMillis);
  const std::string past_limit = std::to_string(now - kQrFreshnessMillis - 1);
  const std::string minute_ago = std::to_string(now - 60'000);
  const std::vector<QrCase> cases = {
      {"exactly at the limit", "beta", "", "data:image/png;base64,x", "d", at_limit, true},
      {"one past", "beta", "", "data:image/png;base64,x", "d", past_limit, false},
      {"in the future", "beta", "u", "", "d", std::to_string(now + 5), true},
      {"minus sign", "beta", "https://x", "", "", "-" + minute_ago, false},
      {"plus only", "beta", "https://x", "", "", "+", false},
      {"plus digits", "beta", "https://x", "", "", "+" + minute_ago, true},
      {"digits and a letter", "beta", "https://x", "", "", minute_ago + "a", false},
      {"blanks", "beta", "https://x", "", "", "   ", false},
      {"the other rule keeps it", "gamma", "https://x", "", "", minute_ago, true},
      {"the other rule clears it", "gamma", "ftp://x", "", "", minute_ago, false},
      {"no rule: never reset", "alpha", "https://x", "", "", "", true},
      {"no channel kept: never reset", "other", "https://x", "", "", "", true},
  };
  for (const QrCase& c : cases) {
    SCOPED_TRACE(c.what);
    ToolboxState s;
    MobileChannelBinding card = new_mobile_channel_binding(c.channel);
    card.qr_url = c.qr_url;
    card.qr_data_url = c.qr_data_url;
    card.qr_device_code = c.device_code;
    card.qr_started_at = c.started_at;
    card.qr_status = "waiting";
    s.mobile_channels.push_back(card);
    const MobileChannelBinding out = normalize_toolbox_state(s).mobile_channels[0];
    // Every case sets one of the two URLs, so both being empty afterwards means that the code was
    // cleared.
    EXPECT_EQ(out.qr_url.empty() && out.qr_data_url.empty(), !c.kept);
    // The start time stays even when the code is cleared; the URLs and the device code go.
    EXPECT_EQ(out.qr_started_at, c.started_at);
    if (!c.kept) {
      // The text is the expired status from the channel's own rules, which for beta is "beta code
      // expired".
      EXPECT_EQ(out.qr_status, std::string(c.channel) + " code expired");
      EXPECT_EQ(out.qr_device_code, "");
    } else {
      EXPECT_EQ(out.qr_status, "waiting");
    }
  }
}

// Eight threads make 40 updates each to one file. If two updates read the same state and both
// wrote, one increment or one binding would vanish, and a note would end below 40.
TEST_F(ToolboxStore, OverlappingUpdatesLoseNothing) {
  constexpr int kThreads = 8;
  constexpr int kUpdates = 40;
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([t] {
      for (int i = 0; i < kUpdates; ++i) {
        Status s = update_toolbox_state([&](ToolboxState& state) {
          // Each worker owns one field: its binding's note counts its updates.
          const std::string channel = "c" + std::to_string(t);
          // The binding is looked up in every update, because the callback is handed the state
          // anew and a pointer from an earlier call would not belong to it.
          CodexSessionBinding* mine = nullptr;
          for (auto& b : state.session_bindings) {
            if (b.channel == channel) mine = &b;
          }
          if (!mine) {
            state.session_bindings.push_back({channel, "", "", "", "", "", false, "", "0"});
            // The pointer is taken after push_back, which may move the vector's elements. The note
            // starts at "0" and is raised at once, so the first update leaves "1".
            mine = &state.session_bindings.back();
          }
          mine->note = std::to_string(std::stoi(mine->note) + 1);
          return Ok();
        });
        // A failed assertion returns from this worker's lambda only. The other workers run on, and
        // the missing updates also show in the counts below.
        ASSERT_TRUE(s) << s.error();
      }
    });
  }
  // All workers must have finished before the file is read, or the counts would be taken too
  // early.
  for (auto& w : workers) w.join();
  auto on_disk = parse_toolbox_state(read_file(state_path()));
  ASSERT_TRUE(on_disk);
  ASSERT_EQ(on_disk->session_bindings.size(), static_cast<std::size_t>(kThreads));
  for (const auto& b : on_disk->session_bindings) {
    EXPECT_EQ(b.note, std::to_string(kUpdates)) << b.channel;
  }
}

TEST_F(ToolboxStore, RefusedChangeLeavesTheFile) {
  // A file has to exist first, so that there are bytes to compare after the refusal.
  ASSERT_TRUE(save_toolbox_state(load_toolbox_state()));
  const std::string before = read_file(state_path());
  Status refused = update_toolbox_state([](ToolboxState& s) {
    // The state is altered before the error is returned, to show that the altered copy is dropped.
    // The callback's error reaches the caller unchanged.
    s.selected_mobile_thread_id = "x";
    return Status(Err("no"));
  });
  EXPECT_EQ(refused.error(), "no");
  EXPECT_EQ(read_file(state_path()), before);
  EXPECT_EQ(read_file(state_path()), before);
}

TEST(MobileDefaults, ChannelNames) {
  // Names are trimmed and lowercased, then aliases are resolved: " A1 " becomes "a1" and then
  // "alpha". A name without rules keeps its trimmed, lowercase form, and an empty name stays
  // empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" A1 ", "alpha"},  {"First", "alpha"},   {"alpha", "alpha"}, {" BETA", "beta"},
      {"gamma", "gamma"}, {" Other ", "other"}, {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_channel_name(in), out) << in;
  EXPECT_EQ(card_field_default("alpha", "baseUrl"), "https://alpha.example");
  EXPECT_EQ(card_field_default("gamma", "baseUrl"), "");
  EXPECT_EQ(card_field_default("other", "baseUrl"), "");
  // A new binding resolves the alias itself, so its defaults are those of alpha.
  const MobileChannelBinding fresh = new_mobile_channel_binding(" First ");
  EXPECT_EQ(fresh.channel, "alpha");
  EXPECT_EQ(fresh.credentials.get("baseUrl"), "https://alpha.example");
  EXPECT_EQ(fresh.status, "未绑定");
}

// A field that only a newer channel names has no place among the file's
// slots: it follows `updatedAt`, on every card, and reads back.
TEST(ToolboxStateDocument, AFieldWithoutASlotFollowsTheCard) {
  ToolboxState state;
  state.mobile_channels.push_back(new_mobile_channel_binding("beta"));
  // Only beta's rules name corpId. The alpha card is there to show that the key is written on
  // cards of other channels too.
  state.mobile_channels.back().credentials.set("corpId", "c-1");
  state.mobile_channels.push_back(new_mobile_channel_binding("alpha"));
  const OrderedJson j = to_json(state);
  for (const OrderedJson& card : j["mobileChannels"]) {
    std::vector<std::string> keys;
    for (auto it = card.begin(); it != card.end(); ++it) keys.push_back(it.key());
    // The fixed keys fill positions 0 to 24 and end with updatedAt; corpId is the 26th.
    ASSERT_EQ(keys.size(), 26u);
    EXPECT_EQ(keys[24], "updatedAt");
    EXPECT_EQ(keys[25], "corpId");
  }
  EXPECT_EQ(j["mobileChannels"][0]["corpId"], "c-1");
  EXPECT_EQ(j["mobileChannels"][1]["corpId"], "");
  auto back = parse_toolbox_state(*toolbox_state_file_text(state));
  ASSERT_TRUE(back);
  // The empty corpId written for alpha must not make the state read back differ from the original.
  EXPECT_EQ(*back, state);
}

}  // namespace
}  // namespace lumenhold::codex_toolbox
