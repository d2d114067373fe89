// The toolbox's written records held to the bytes captured before their
// writers became tables: the state file (pretty and compact), the snapshot,
// and the reader's refusals word for word.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "codex_toolbox/mobile_defaults.h"
#include "codex_toolbox/snapshot.h"
#include "codex_toolbox/state.h"
#include "unit/support/golden_text.h"

namespace lumenhold::codex_toolbox {
namespace {

using testing::expect_golden_text;
using testing::golden_fixture;

// Quotes, back slashes, every kind of control character, non-ASCII and a NUL.
const std::string kOdd =
    std::string("q\"b\\s/ \x01\x1f\x7f é 名 😀 \b\f\n\r\t") + std::string("\0z", 2);

// The tag in front tells the fields apart in the golden text, so two fields swapped by the writer
// show up as a difference instead of hiding behind equal values.
std::string odd(const std::string& tag) { return tag + ":" + kOdd; }

// Builds the state shared by the state file test and the snapshot test. Any value changed here
// alters state_odd.json, state_odd.compact.json and snapshot_odd.compact.json together, so those
// fixtures must be kept in step with it.
ToolboxState odd_state() {
  ToolboxState s;
  s.plugin_marketplace_input = odd("input");
  // r refers into s, so the assignments below fill the state that is returned.
  RemoteDeviceState& r = s.mobile_remote;
  r.enabled = true;
  r.listen_addr = odd("listen");
  // The largest value a 16-bit port can hold. The refusal cases try 70000, which is past it.
  r.port = 65535;
  r.discovery_token = odd("token");
  r.last_error = odd("error");
  r.last_started_at = "1765000000001";
  r.last_seen_at = "";
  r.device_name = "名字";
  r.local_ip = "127.0.0.1";
  r.mode = "";
  r.active_thread_id = "t1";
  r.active_thread_name = odd("name");
  r.remote_control_preferred = false;
  r.remote_control_status = "";
  r.remote_control_backend_url = odd("url");
  r.remote_control_connected = true;
  r.remote_control_detail = odd("detail");
  // The records from here on are filled by position. Most members are texts, so moving one in the
  // struct would still compile and silently shift the values; the golden text is what would show
  // it.
  s.session_bindings.push_back(
      {"beta", "t1", odd("thread"), "sessions/t1.jsonl", "2026", "/w", true, "", odd("note")});
  // A binding with nothing set puts the member defaults into the golden text beside the filled
  // one.
  s.session_bindings.push_back({});
  s.synced_codex_threads.push_back({"t1", odd("name"), "u", "s", "/w", odd("user"), ""});
  // A trashed record has the same seven texts as a synced thread, followed by the time of deletion
  // as an eighth.
  s.trashed_codex_threads.push_back({"t2", "", "", "", "", "", odd("assistant"), "1765"});
  // The total is 18446744073709551615, the top of the unsigned 64-bit range. A reader or writer
  // that went through a double would round it and fail the round trip. The refusal cases try the
  // next number up.
  s.session_sync = {odd("synced"), std::numeric_limits<std::uint64_t>::max()};
  // beta goes into the list before alpha, so a writer or reader that sorted the channels by name
  // would fail the comparison after parsing.
  MobileChannelBinding beta = new_mobile_channel_binding("beta");
  beta.credentials.set("botToken", odd("bot"));
  beta.credentials.set("corpId", odd("corp"));
  beta.user_id = odd("user");
  // The inner quotes must be escaped in JSON, while the ampersand needs no escape.
  beta.qr_url = "https://qr.example/?a=1&b=\"2\"";
  beta.enabled = true;
  beta.listening = true;
  beta.last_error = odd("error");
  s.mobile_channels.push_back(beta);
  s.mobile_channels.push_back(new_mobile_channel_binding("alpha"));
  s.selected_mobile_thread_id = odd("selected");
  return s;
}

TEST(ToolboxRecordText, StateFileTextIsAsCaptured) {
  // Writing can fail, so the result is asserted before it is dereferenced. A default state is
  // captured as well, which pins the defaults of the file format.
  auto fresh = toolbox_state_file_text(ToolboxState{});
  ASSERT_TRUE(fresh) << fresh.error();
  expect_golden_text(*fresh, golden_fixture("codex_toolbox/records/state_fresh.json"));

  const ToolboxState state = odd_state();
  auto text = toolbox_state_file_text(state);
  ASSERT_TRUE(text) << text.error();
  expect_golden_text(*text, golden_fixture("codex_toolbox/records/state_odd.json"));
  // The same state without indentation. Comparing both forms shows whether a difference lies in
  // the layout or in the fields.
  expect_golden_text(to_json(state).dump(),
                     golden_fixture("codex_toolbox/records/state_odd.compact.json"));
  // The golden text only proves the writer. Reading it back and comparing with the input proves
  // that the reader restores the NUL, the control characters and the largest total without loss.
  auto back = parse_toolbox_state(*text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, state);
}

TEST(ToolboxRecordText, TextThatIsNotUtf8IsRefusedAsBefore) {
  ToolboxState state;
  state.mobile_channels.push_back(new_mobile_channel_binding("alpha"));
  // The byte 0xff cannot occur in valid UTF-8. It sits in a channel card inside a list, so the
  // refusal has to come from the depth of the record, and it must arrive as an error value and not
  // as a shortened file.
  state.mobile_channels[0].status = "ok\xff";
  auto text = toolbox_state_file_text(state);
  ASSERT_FALSE(text);
  expect_golden_text(text.error(), golden_fixture("codex_toolbox/records/state_not_utf8.txt"));
}

// Every refusal's text, one line a case.
TEST(ToolboxRecordText, RefusalsAreWordForWord) {
  // Seven fields of the remote record, ending in a comma so that a case can append the rest.
  // Neither port nor localIp is among them, which lets a case leave one out, repeat it or give it
  // a bad value while the others stay valid.
  const std::string remote_head =
      R"("enabled":false,"listenAddr":"","discoveryToken":"","lastError":"",)"
      R"("lastStartedAt":"","lastSeenAt":"","deviceName":"",)";
  // Each pair is a label and the text to parse. The labels are printed into the fixture but decide
  // nothing. Records may also come as arrays read by position, so several cases vary only the
  // length: a synced thread has 7 entries, and the cases try 3 and 8; a trashed one has 8, and a
  // case tries 7. The large total is 18446744073709551616, one more than 64 unsigned bits can
  // hold.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not an object", "1"},
      {"a string", R"("x")"},
      {"state as too short an array", R"(["x"])"},
      {"state as too long an array", R"(["",null,[],[],[],null,[],"",1])"},
      {"port out of range", "{\"mobileRemote\":{" + remote_head + R"("localIp":"","port":70000}})"},
      {"port given twice",
       "{\"mobileRemote\":{" + remote_head + R"("localIp":"","port":2,"port":3}})"},
      {"port negative",
       R"({"mobileRemote":{"enabled":false,"listenAddr":"","port":-1,"discoveryToken":"",)"
       R"("lastError":"","lastStartedAt":"","lastSeenAt":"","deviceName":"","localIp":""}})"},
      {"port fraction",
       R"({"mobileRemote":{"enabled":false,"listenAddr":"","port":1.5,"discoveryToken":"",)"
       R"("lastError":"","lastStartedAt":"","lastSeenAt":"","deviceName":"","localIp":""}})"},
      {"port as text",
       R"({"mobileRemote":{"enabled":false,"listenAddr":"","port":"1","discoveryToken":"",)"
       R"("lastError":"","lastStartedAt":"","lastSeenAt":"","deviceName":"","localIp":""}})"},
      {"port missing",
       R"({"mobileRemote":{"enabled":false,"listenAddr":"","discoveryToken":"",)"
       R"("lastError":"","lastStartedAt":"","lastSeenAt":"","deviceName":"","localIp":""}})"},
      {"remote without localIp", "{\"mobileRemote\":{" + remote_head + R"("port":1}})"},
      {"remote as a list", R"({"mobileRemote":[true,"",1]})"},
      {"remote as text", R"({"mobileRemote":"x"})"},
      {"remote null", R"({"mobileRemote":null})"},
      {"null selection", R"({"selectedMobileThreadId":null})"},
      {"marketplace input a number", R"({"pluginMarketplaceInput":5})"},
      {"total negative", R"({"sessionSync":{"lastSyncedAt":"","total":-1}})"},
      {"total fraction", R"({"sessionSync":{"lastSyncedAt":"","total":1.5}})"},
      {"total too large", R"({"sessionSync":{"lastSyncedAt":"","total":18446744073709551616}})"},
      {"total missing", R"({"sessionSync":{"lastSyncedAt":""}})"},
      {"sync as a list of one", R"({"sessionSync":[""]})"},
      {"sync as a list of three", R"({"sessionSync":["",1,2]})"},
      {"binding without note",
       R"({"sessionBindings":[{"channel":"qq","threadId":"","threadName":"",)"
       R"("sessionFile":"","updatedAt":"","cwd":"","syncEnabled":true,)"
       R"("lastSyncedAt":""}]})"},
      {"bindings as an object", R"({"sessionBindings":{}})"},
      {"bindings null", R"({"sessionBindings":null})"},
      {"binding a number", R"({"sessionBindings":[1]})"},
      {"flag as string", R"({"mobileChannels":[{"enabled":"true"}]})"},
      {"card credential a number", R"({"mobileChannels":[{"appSecret":1}]})"},
      {"card unslotted field null", R"({"mobileChannels":[{"corpId":null}]})"},
      {"card key twice", R"({"mobileChannels":[{"channel":"a","channel":"b"}]})"},
      {"card as a long list", R"({"mobileChannels":[["a","b"]]})"},
      {"thread without cwd",
       R"({"syncedCodexThreads":[{"id":"a","threadName":"","updatedAt":"",)"
       R"("sessionFile":"","lastUserMessage":"","lastAssistantMessage":""}]})"},
      {"thread number updatedAt", R"({"syncedCodexThreads":[["a","",1,"","","",""]]})"},
      {"thread array too short", R"({"syncedCodexThreads":[["a","",""]]})"},
      {"thread array too long", R"({"syncedCodexThreads":[["a","","","","","","","x"]]})"},
      {"second thread bad", R"({"syncedCodexThreads":[["a","","","","","",""],{"id":1}]})"},
      {"trashed without deletedAt", R"({"trashedCodexThreads":[["a","","","","","",""]]})"},
      {"trashed deletedAt a flag", R"({"trashedCodexThreads":[["a","","","","","","",true]]})"},
      {"key twice", R"({"selectedMobileThreadId":"a","selectedMobileThreadId":"b"})"},
      {"second value", R"({} {})"},
      {"two faults, the first reported",
       R"({"pluginMarketplaceInput":1,"selectedMobileThreadId":2})"},
  };
  // All results are gathered into one text, one line a case in the order of the list, so adding,
  // removing or moving a case changes the fixture too.
  std::string out;
  for (const auto& [what, text] : cases) {
    auto s = parse_toolbox_state(text);
    // A text the reader accepts prints the word read, so a refusal that turns into acceptance also
    // shows up as a changed line.
    out += what + ": " + (s ? std::string("read") : s.error()) + "\n";
  }
  expect_golden_text(out, golden_fixture("codex_toolbox/records/state_refusals.txt"));
}

TEST(ToolboxRecordText, SnapshotIsAsCaptured) {
  const ToolboxState state = odd_state();
  // Filled by hand and not through build_codex_toolbox_snapshot, so that the text depends on no
  // folder, clock or config file.
  ToolboxSnapshot s;
  s.plugin_marketplace_input = state.plugin_marketplace_input;
  // The two flags at the end are set the opposite way in the second row, so swapping them in the
  // writer would change the text.
  s.plugin_marketplaces = {{"openai-bundled", odd("source"), "git", true, false},
                           {odd("name"), "", "", false, true}};
  CodexPluginStatus& p = s.builtin_plugins;
  p.available = true;
  p.marketplace_source = odd("market");
  p.marketplace_configured = true;
  p.enabled_count = 1;
  p.total_count = 2;
  p.important_enabled_count = 0;
  // The counts do not match the two plug-ins pushed below. The writer has to pass on what it is
  // given; one that counted the list itself would differ from the fixture.
  p.important_total_count = std::numeric_limits<std::uint64_t>::max();
  // Filled by position like the records above. This plug-in has one skill with texts and one with
  // empty ones, the next has no skills at all, and their two flags are crossed.
  p.plugins.push_back({"id-1",
                       "one",
                       odd("display"),
                       "m",
                       "1.0",
                       odd("description"),
                       "/r",
                       true,
                       false,
                       {{"skill-a", odd("skill")}, {"", ""}}});
  p.plugins.push_back({"id-2", "two", "", "", "", "", "", false, true, {}});
  p.last_error = odd("last");
  s.session_bindings = state.session_bindings;
  s.synced_codex_threads = state.synced_codex_threads;
  s.trashed_codex_threads = state.trashed_codex_threads;
  s.session_sync = state.session_sync;
  // The builder is bypassed here, so the masking is applied by hand before the channels go into
  // the snapshot.
  s.mobile_channels = mask_channel_secrets(state.mobile_channels);
  s.selected_mobile_thread_id = state.selected_mobile_thread_id;
  s.mobile_remote = state.mobile_remote;
  // Made-up paths, because the real home differs from machine to machine and could not be kept in
  // a fixture.
  s.codex_home = odd("home");
  s.codex_config_path = "/h/.codex/config.toml";
  expect_golden_text(to_json(s).dump(),
                     golden_fixture("codex_toolbox/records/snapshot_odd.compact.json"));
  // An untouched snapshot pins how empty lists and default values are written.
  expect_golden_text(to_json(ToolboxSnapshot{}).dump(),
                     golden_fixture("codex_toolbox/records/snapshot_empty.compact.json"));
}

}  // namespace
}  // namespace lumenhold::codex_toolbox
