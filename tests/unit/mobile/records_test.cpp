// The mobile records as the store reads and writes them, and the card
// helpers that live with them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>

#include "codex_toolbox/mobile_defaults.h"
#include "codex_toolbox/snapshot.h"
#include "codex_toolbox/state.h"
#include "codex_toolbox/state_store.h"
#include "foundation/json.h"
#include "unit/codex_toolbox/toolbox_test_support.h"

namespace lumenhold::codex_toolbox {
namespace {

using foundation::OrderedJson;
using testing::read_file;
using testing::write_file;

// The nine required keys of a remote record, with `port` as given.
std::string remote_with_port(const std::string& port) {
  // The port is spliced in as raw JSON text, so a case can pass 1e2, null or a quoted "1". "mode"
  // is left out, which lets the tests see when it gets filled in.
  return R"({"enabled":false,"listenAddr":"a","port":)" + port +
         R"(,"discoveryToken":"d","lastError":"","lastStartedAt":"","lastSeenAt":"",)"
         R"("deviceName":"n","localIp":""})";
}

class MobileRecords : public testing::ToolboxTest {
 protected:
  // Writes the document (with a marker that only a readable file keeps) and
  // loads it through the store.
  std::optional<ToolboxState> load_document(const std::string& members) {
    // The comma is added just when there are members; with none, a trailing comma would make the
    // document itself invalid.
    write_file(state_path(), R"({"sessionSync":{"lastSyncedAt":"marker","total":0})" +
                                 (members.empty() ? "" : "," + members) + "}");
    ToolboxState s = load_toolbox_state();
    // load_toolbox_state returns a state even for a file it can't read, so the missing marker is
    // the sign that the document was refused as a whole.
    if (s.session_sync.last_synced_at != "marker") return std::nullopt;
    return s;
  }
};

// One bad member makes the whole document unreadable, not just its own record: a port of 65536
// loses the session marker too. Records may also come as arrays, with values taken by position.
// The remote record and the binding need all nine of their values there, while a card may stop
// early but may not go past its 25 fields.
TEST_F(MobileRecords, ReadingRulesAsOneTable) {
  using Check = std::function<void(const ToolboxState&)>;
  // Compares the full list in order, so repeated channels count. A lone "QQ" card loads as qq,
  // lark, wechat, qq: its name is normalised, it keeps the first place, and the three standard
  // cards follow although one has the same channel.
  auto channels = [](std::vector<std::string> names) -> Check {
    // Names are captured by copy, since the returned check runs long after this call's parameter
    // is gone.
    return [names](const ToolboxState& s) {
      std::vector<std::string> got;
      for (const auto& c : s.mobile_channels) got.push_back(c.channel);
      EXPECT_EQ(got, names);
    };
  };
  auto port_is = [](std::uint16_t p) -> Check {
    // The ports 0 and 65535 are the two ends of what 16 bits hold; both load unchanged, and 65536
    // and -1 are refused, not wrapped.
    return [p](const ToolboxState& s) { EXPECT_EQ(s.mobile_remote.port, p); };
  };
  struct Case {
    const char* what;
    std::string members;
    bool readable;
    // Cases that must not load leave this null, as there is no state to look at.
    Check check = nullptr;
  } cases[] = {
      {"no mobileRemote: the default record", "", true,
       [](const ToolboxState& s) {
         const RemoteDeviceState& r = s.mobile_remote;
         EXPECT_FALSE(r.enabled);
         EXPECT_EQ(r.listen_addr, "0.0.0.0");
         EXPECT_EQ(r.port, 38527);
         EXPECT_EQ(r.mode, "platform_bot");
         EXPECT_TRUE(r.remote_control_preferred);
         EXPECT_EQ(r.remote_control_status, "未检测");
         EXPECT_EQ(r.remote_control_backend_url, "http://127.0.0.1:3847");
         // The token differs from one fresh record to the next, so its length is checked and not
         // its text.
         EXPECT_EQ(r.discovery_token.size(), 36u);
         EXPECT_EQ(r.device_name, "test-box");
       }},
      {"remote without mode: completed on load", R"("mobileRemote":)" + remote_with_port("1"), true,
       [](const ToolboxState& s) { EXPECT_EQ(s.mobile_remote.mode, "platform_bot"); }},
      {"port 0", R"("mobileRemote":)" + remote_with_port("0"), true, port_is(0)},
      {"port 65535", R"("mobileRemote":)" + remote_with_port("65535"), true, port_is(65535)},
      {"port 65536", R"("mobileRemote":)" + remote_with_port("65536"), false},
      {"port -1", R"("mobileRemote":)" + remote_with_port("-1"), false},
      {"port 1.5", R"("mobileRemote":)" + remote_with_port("1.5"), false},
      {"port 1e2", R"("mobileRemote":)" + remote_with_port("1e2"), false},
      {"port \"1\"", R"("mobileRemote":)" + remote_with_port(R"("1")"), false},
      {"port null", R"("mobileRemote":)" + remote_with_port("null"), false},
      {"remote without port",
       R"("mobileRemote":{"enabled":false,"listenAddr":"","discoveryToken":"","lastError":"",)"
       R"("lastStartedAt":"","lastSeenAt":"","deviceName":"","localIp":""})",
       false},
      {"empty card list: three fresh cards", R"("mobileChannels":[])", true,
       [](const ToolboxState& s) {
         // An empty list is treated like a missing one and filled with unbound, disabled cards.
         // The first two start with a base URL, the third with none.
         ASSERT_EQ(s.mobile_channels.size(), 3u);
         for (const auto& c : s.mobile_channels) {
           EXPECT_EQ(c.status, "未绑定");
           EXPECT_FALSE(c.enabled);
           EXPECT_FALSE(c.listening);
           EXPECT_EQ(c.updated_at, "");
         }
         EXPECT_EQ(s.mobile_channels[0].channel, "lark");
         EXPECT_FALSE(s.mobile_channels[0].credentials.get("baseUrl").empty());
         EXPECT_FALSE(s.mobile_channels[1].credentials.get("baseUrl").empty());
         EXPECT_EQ(s.mobile_channels[2].credentials.get("baseUrl"), "");
       }},
      {"a card of only \"QQ\"", R"("mobileChannels":[{"channel":"QQ"}])", true,
       channels({"qq", "lark", "wechat", "qq"})},
      {"a lone \"weixin\" card stays first", R"("mobileChannels":[{"channel":"weixin"}])", true,
       channels({"wechat", "lark", "wechat", "qq"})},
      {"bot_token is not botToken", R"("mobileChannels":[{"channel":"wechat","bot_token":"s"}])",
       true,
       [](const ToolboxState& s) {
         // The misspelt key is ignored and not refused, so the document loads and the token stays
         // empty.
         EXPECT_EQ(s.mobile_channels[0].credentials.get("botToken"), "");
       }},
      {"enabled null", R"("mobileChannels":[{"enabled":null}])", false},
      {"enabled \"true\"", R"("mobileChannels":[{"enabled":"true"}])", false},
      {"qrStartedAt a number", R"("mobileChannels":[{"qrStartedAt":1}])", false},
      {"a card key twice", R"("mobileChannels":[{"appId":"a","appId":"b"}])", false},
      {"a remote key twice",
       R"("mobileRemote":{"enabled":false,"enabled":false,"listenAddr":"","port":1,)"
       R"("discoveryToken":"","lastError":"","lastStartedAt":"","lastSeenAt":"",)"
       R"("deviceName":"","localIp":""})",
       false},
      {"a binding without note",
       R"("sessionBindings":[{"channel":"qq","threadId":"","threadName":"","sessionFile":"",)"
       R"("updatedAt":"","cwd":"","syncEnabled":true,"lastSyncedAt":""}])",
       false},
      {"remote as an array of nine", R"("mobileRemote":[true,"a",9,"d","","","","n",""])", true,
       [](const ToolboxState& s) {
         // By position the first value is enabled and the third is the port, here 9. The array
         // ends before the mode, which is then completed on load as it is for an object without
         // that key.
         EXPECT_TRUE(s.mobile_remote.enabled);
         EXPECT_EQ(s.mobile_remote.port, 9);
         EXPECT_EQ(s.mobile_remote.mode, "platform_bot");
       }},
      {"remote as an array of eight", R"("mobileRemote":[true,"a",9,"d","","","","n"])", false},
      {"card as a short array", R"("mobileChannels":[["lark","t1","name"]])", true,
       [](const ToolboxState& s) {
         // The three values are channel, thread id and thread name; the rest take defaults. Since
         // a thread id is present, the empty status is completed to the bound one, not to the
         // unbound text of a fresh card.
         EXPECT_EQ(s.mobile_channels[0].thread_id, "t1");
         EXPECT_EQ(s.mobile_channels[0].status, "已绑定，等待开启平台连接");
       }},
      {"card array of 26 values",
       R"("mobileChannels":[["lark","","","","","","","","","","","","","","","","","",)"
       R"(false,false,"","","","","",""]])",
       false},
      {"binding as an array of nine",
       R"("sessionBindings":[["qq","t","n","f","u","c",true,"","note"]])", true,
       [](const ToolboxState& s) {
         ASSERT_EQ(s.session_bindings.size(), 1u);
         // The note is the ninth and last value, so finding it here shows that no earlier position
         // has shifted.
         EXPECT_EQ(s.session_bindings[0].note, "note");
       }},
      {"binding as an array of eight", R"("sessionBindings":[["qq","t","n","f","u","c",true,""]])",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto loaded = load_document(c.members);
    // Not fatal, so one wrong case does not hide the rest of the table. The check below needs a
    // loaded state and is skipped without one.
    EXPECT_EQ(loaded.has_value(), c.readable);
    if (loaded && c.check) c.check(*loaded);
  }
}

TEST_F(MobileRecords, MissingModeReadsEmptyBeforeCompletion) {
  // Calls the parser directly, without the store's completion step. The same record loaded through
  // the store has the mode "platform_bot"; here it must still be empty, so a missing mode can be
  // told from a chosen one.
  auto parsed = parse_toolbox_state(R"({"mobileRemote":)" + remote_with_port("1") + "}");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->mobile_remote.mode, "");
  EXPECT_FALSE(parsed->mobile_remote.remote_control_preferred);
}

TEST_F(MobileRecords, CardsAreWrittenWithAll25KeysSecretsSealedAndMasked) {
  ASSERT_TRUE(update_toolbox_state([](ToolboxState& s) {
                // A secret of one character must be sealed too; the empty token next to it stays
                // an empty string on disk and in the snapshot.
                s.mobile_channels[0].credentials.set("appSecret", "s");  // one character
                s.mobile_channels[0].credentials.set("botToken", "");
                s.mobile_channels[1].credentials.set("botToken", "wechat-token");
                return Ok();
              }).ok());
  const OrderedJson on_disk = OrderedJson::parse(read_file(state_path()));
  const OrderedJson& lark = on_disk["mobileChannels"][0];
  std::vector<std::string> keys;
  // Collected in file order and compared as a list, so a key that is added, dropped or moved fails
  // the test. Short card arrays are read by position, which makes this order part of the format.
  for (auto it = lark.begin(); it != lark.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "channel",     "threadId",    "threadName",       "sessionFile",
                      "appId",       "appSecret",   "botToken",         "accountId",
                      "baseUrl",     "userId",      "botOpenId",        "gatewayUrl",
                      "qrUrl",       "qrDataUrl",   "qrStatus",         "qrDeviceCode",
                      "qrStartedAt", "launcherUrl", "enabled",          "listening",
                      "status",      "lastError",   "credentialStatus", "lastCheckedAt",
                      "updatedAt"}));
  EXPECT_TRUE(lark["appSecret"].get<std::string>().starts_with("enc:v1:"));
  EXPECT_EQ(lark["botToken"], "");
  EXPECT_TRUE(on_disk["mobileChannels"][1]["botToken"].get<std::string>().starts_with("enc:v1:"));
  // Searches the whole file, so a plain copy under another key would be found as well. The
  // one-letter secret can't be checked this way, as "s" occurs in the key names.
  EXPECT_EQ(read_file(state_path()).find("wechat-token"), std::string::npos);

  const OrderedJson snap = to_json(build_codex_toolbox_snapshot());
  // The snapshot tells that a secret is set, not what it is or how long: both the one-letter and
  // the longer one become "*", and an empty one stays empty.
  EXPECT_EQ(snap["mobileChannels"][0]["appSecret"], "*");
  EXPECT_EQ(snap["mobileChannels"][0]["botToken"], "");
  EXPECT_EQ(snap["mobileChannels"][1]["botToken"], "*");
  // The sealed text must open again on load; otherwise the next save would lose the user's token.
  EXPECT_EQ(load_toolbox_state().mobile_channels[1].credentials.get("botToken"), "wechat-token");
}

TEST(MobileCards, FindTakesTheFirstExactNameAndMaskCopies) {
  std::vector<MobileChannelBinding> cards(3);
  cards[0].channel = "Lark";
  cards[1].channel = "lark";
  cards[1].credentials.set("appSecret", "x");
  cards[2].channel = "lark";
  // The result points into the caller's vector, so an edit through it changes the card itself.
  // "Lark" is passed over and the second "lark" is not reached; the name asked for is not trimmed
  // either.
  EXPECT_EQ(find_channel_card(cards, "lark"), &cards[1]);
  EXPECT_EQ(find_channel_card(cards, " lark"), nullptr);
  EXPECT_EQ(find_channel_card(cards, "qq"), nullptr);
  const auto masked = mask_channel_secrets(cards);
  ASSERT_EQ(masked.size(), 3u);
  EXPECT_EQ(masked[1].credentials.get("appSecret"), "*");
  EXPECT_EQ(masked[0].credentials.get("appSecret"), "");
  // Masking works on a copy. If it wrote to its input, a later save of the same cards would
  // replace the real secret with "*".
  EXPECT_EQ(cards[1].credentials.get("appSecret"), "x");
}

TEST(MobileDeviceName, ReadsTheEnvironmentThenTheHostName) {
  char host[256] = {};
  // The length leaves out the last byte, which stays zero: a name cut to fit need not be
  // terminated by gethostname.
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  struct Case {
    const char* what;
    // A null pointer stands for a variable that is not set, which differs from an empty one: an
    // empty COMPUTERNAME is taken as the name, while an unset or non-UTF-8 one passes the choice
    // on to HOSTNAME.
    const char* computername;
    const char* hostname;
    std::string expected;
  } cases[] = {
      {"COMPUTERNAME first", "box", "other", "box"},
      {"an empty COMPUTERNAME counts", "", "other", ""},
      {"HOSTNAME next", nullptr, "h", "h"},
      {"COMPUTERNAME not UTF-8", "\xff", "h", "h"},
      {"then the system's host name", nullptr, nullptr, host},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both variables are controlled in each case, so that a HOSTNAME from the shell that runs the
    // tests can't decide the result.
    testing::ScopedEnv a("COMPUTERNAME", c.computername);
    testing::ScopedEnv b("HOSTNAME", c.hostname);
    EXPECT_EQ(device_name(), c.expected);
  }
}

}  // namespace
}  // namespace lumenhold::codex_toolbox
