/*
 * Drives the bind, unbind, configure and clear commands for the lark, qq and wechat channels and
 * checks what each leaves behind. Commands go through the shared bridge_, and their effects are
 * read back from the channel's card, the session bindings in the toolbox state, the log and the
 * stops recorded in fakes_. Refused commands are checked by error text and by a state file that
 * did not change. Several tests run a table of cases over one state, so the order of rows matters
 * there.
 */
#include "mobile/bindings.h"
#include "mobile/channel_cards.h"
#include "mobile/qr_binding.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "unit/mobile/mobile_test_support.h"

namespace lumenhold::mobile {
namespace {

using testing::read_file;

class Bindings : public testing::MobileTest {
 protected:
  // Flattens each session binding of one channel to "thread|note", so a whole list can be compared
  // in one expectation. A binding without a note ends in a bare bar, as in "T1|".
  std::vector<std::string> bindings_of(const std::string& channel) {
    std::vector<std::string> out;
    for (const auto& b : codex_toolbox::load_toolbox_state().session_bindings)
      if (b.channel == channel) out.push_back(b.thread_id + "|" + b.note);
    return out;
  }
};

TEST_F(Bindings, BindFindsTheThreadByTheBindingRule) {
  sync_threads({"T1", "T2"});
  thread("codex-only", "in Codex", "/c");
  struct Case {
    const char* what;
    const char* channel;
    const char* thread;
    const char* error;  // nullptr: bound
    // The normalized channel name whose card is read back; refused rows leave it null because they
    // end before any card is looked up.
    const char* card;
  } cases[] = {
      {"Feishu with blanks binds lark", " Feishu ", "T1", nullptr, "lark"},
      {"rebinding keeps one session binding", "lark", "T2", nullptr, "lark"},
      {"a channel outside the three is refused", "telegram", "T1", "不支持的手机通道", nullptr},
      {"blank channel", "  ", "T1", "绑定通道不能为空", nullptr},
      {"padded id", "qq", " T1", "会话未找到", nullptr},
      {"known to Codex, not synced", "qq", "codex-only", "会话未找到", nullptr},
  };
  // The rows share one state and must keep their order: the first leaves T1 on lark, so the
  // second, which binds T2, really replaces something. The codex-only row is refused because
  // synced threads exist here; with none synced, the same id is accepted, as a later test shows.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Taken anew for each row, since the bound rows change the file and a refused row must match
    // what the row before it left.
    const std::string before = read_file(state_path());
    auto r = bind_codex_thread_body(bridge_, c.channel, c.thread, true, std::nullopt);
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
      EXPECT_EQ(read_file(state_path()), before);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    const MobileChannelBinding bound = card(c.card);
    EXPECT_EQ(bound.thread_id, c.thread);
    EXPECT_EQ(bound.thread_name, std::string("name ") + c.thread);
    EXPECT_TRUE(bound.enabled);
    EXPECT_EQ(bound.status, kConversationOnlyStatus) << "no platform credentials yet";
    // Comparing the whole list also proves that nothing is left over: after the second row it must
    // be exactly "T2|", and a remaining "T1|" would fail.
    EXPECT_EQ(bindings_of(c.card), std::vector<std::string>{std::string(c.thread) + "|"});
    EXPECT_EQ(r->selected_mobile_thread_id, c.thread);
  }
  // Entries 0 to 2 belong to the first row. The request line shows the channel as given, blanks
  // included, next to its normalized form.
  const auto log = mobile_log();
  EXPECT_EQ(log[0],
            "I [mobile-control][bind] request: channel= Feishu , normalized=lark, thread_id=T1, "
            "sync_enabled=true, note=");
  EXPECT_EQ(log[1],
            "I [mobile-control][bind] found thread: channel=lark, thread_id=T1, "
            "thread_name=name T1, session_file=sessions/T1.jsonl, cwd=/w/T1");
  EXPECT_EQ(log[2], "I [mobile-control][bind] saved: channel=lark, thread_id=T1");
  // Searched by content rather than by index, so the check does not depend on how many lines the
  // rows before it logged.
  EXPECT_NE(std::find(log.begin(), log.end(), "E [mobile-control][bind] failed: empty channel"),
            log.end());
}

// A conversation chosen after a failed platform binding keeps the failure
// in sight; with the credentials there the channel reads as bound.
TEST_F(Bindings, AConversationAloneDoesNotMakeTheChannelBound) {
  sync_threads({"T1"});
  // Puts a failed QR attempt on the card first; the last argument is the text expected back in
  // last_error after the bind.
  ASSERT_TRUE(mobile::set_channel_qr_state("wechat", "微信二维码生成失败", "", "",
                                           "微信二维码请求失败: Could not resolve host: x")
                  .ok());
  ASSERT_TRUE(bind_codex_thread_body(bridge_, "wechat", "T1", true, std::nullopt).ok());
  EXPECT_EQ(card("wechat").status, kConversationOnlyStatus);
  EXPECT_EQ(card("wechat").last_error, "微信二维码请求失败: Could not resolve host: x");

  ChannelCredentials credentials;
  credentials.fields.set("botToken", "bot-token");
  credentials.fields.set("accountId", "bot@im.bot");
  ASSERT_TRUE(store_channel_credentials(bridge_, "wechat", credentials).ok());
  // Binds the same thread again now that credentials are stored. The card is read only after both
  // steps, so the new status and the emptied error are the result of the two together.
  ASSERT_TRUE(bind_codex_thread_body(bridge_, "wechat", "T1", true, std::nullopt).ok());
  EXPECT_EQ(card("wechat").status, "已绑定，等待开启平台连接");
  EXPECT_EQ(card("wechat").last_error, "");
}

// No threads are synced here, which is what lets a thread known only to Codex be found.
TEST_F(Bindings, WithNothingSyncedCodexsIndexServesAndTheNoteIsTrimmed) {
  thread("codex-only", "in Codex", "/c");
  auto r = bind_codex_thread_body(bridge_, "qq", "codex-only", false, "  mobile-control ");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(card("qq").thread_id, "codex-only");
  const auto bindings = codex_toolbox::load_toolbox_state().session_bindings;
  ASSERT_EQ(bindings.size(), 1u);
  EXPECT_EQ(bindings[0].note, "mobile-control");
  EXPECT_FALSE(bindings[0].sync_enabled);
  EXPECT_EQ(bindings[0].cwd, "/c");
  // The request line keeps the note's blanks although the stored note is trimmed, so the log shows
  // the raw input.
  EXPECT_NE(mobile_log()[0].find("note=  mobile-control "), std::string::npos);
}

TEST_F(Bindings, UnbindKeepsCredentialsAndStopsTheConnection) {
  sync_threads({"T1"});
  ASSERT_TRUE(
      configure_mobile_channel_body(bridge_, {"lark", "app", "sec", "", "", "", "", ""}).ok());
  ASSERT_TRUE(bind_codex_thread_body(bridge_, "lark", "T1", true, std::nullopt).ok());
  // Uses the alias in capitals, while the recorded stop and the log below must both carry the
  // normalized "lark".
  auto r = unbind_codex_thread_body(bridge_, "FEISHU");
  ASSERT_TRUE(r.ok());
  const MobileChannelBinding lark = card("lark");
  EXPECT_EQ(lark.credentials.get("appId"), "app");
  EXPECT_EQ(lark.credentials.get("appSecret"), "sec");
  EXPECT_EQ(lark.thread_id, "");
  EXPECT_FALSE(lark.enabled);
  EXPECT_FALSE(lark.listening);
  EXPECT_EQ(lark.status, "未绑定");
  EXPECT_TRUE(bindings_of("lark").empty());
  EXPECT_EQ(fakes_->copy(fakes_->stopped), std::vector<std::string>{"lark"});
  EXPECT_EQ(mobile_log().back(),
            "I [mobile-control][unbind] stopped channel and saved: channel=lark");
}

TEST_F(Bindings, ConfigureKeepsWhatIsBlankAndStopsOnlyForNewCredentials) {
  sync_threads({"T1"});
  // Writes the card directly, so that it holds an owner and a bot id that no configure call in
  // this test supplies; the checks can then tell what a call kept from what it dropped.
  edit_card("lark", [](MobileChannelBinding& c) {
    c.credentials.set("appId", "app");
    c.credentials.set("appSecret", "sec");
    c.credentials.set("baseUrl", "https://open.larksuite.example");
    c.credentials.set("accountId", "acc");
    c.user_id = "owner";
    c.credentials.set("botOpenId", "bot");
  });
  auto configure = [this](const char* app_id, const char* secret, const char* base) {
    return configure_mobile_channel_body(bridge_, {"lark", app_id, secret, "", "", base, "", ""});
  };
  struct Case {
    const char* what;
    const char* app_id;
    const char* secret;
    const char* base;
    bool running;
    bool stops;
    const char* owner;
  } cases[] = {
      {"blank fields keep everything", "app", "", "", true, false, "owner"},
      {"a masked secret is kept", "app", " * ", "", true, false, "owner"},
      {"a new base alone stops nothing", "app", "", "http://other.example/", true, false, "owner"},
      {"a new app id stops the bridge and forgets the owner", "app2", "*", "", true, true, ""},
      {"a new secret while stopped stops nothing", "app2", "sec2", "", false, false, ""},
  };
  // Each row starts from the credentials the row before saved. Row four stores "app2", so in row
  // five only the secret is new, and the owner forgotten in row four stays empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.running) (void)bridge_.connection_flag("lark")->raise();
    // The list of stops grows over the whole test, so each row checks the difference: one more for
    // the row that stops, none for the others.
    const std::size_t stops_before = fakes_->copy(fakes_->stopped).size();
    auto r = configure(c.app_id, c.secret, c.base);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(fakes_->copy(fakes_->stopped).size(), stops_before + (c.stops ? 1 : 0));
    EXPECT_EQ(card("lark").user_id, c.owner);
    EXPECT_EQ(card("lark").credential_status, "已保存平台凭据，等待开启连接");
    // Lowered after each row so that the last one, which must run with the connection stopped,
    // does not find a flag raised earlier.
    bridge_.connection_flag("lark")->lower();
  }
  const MobileChannelBinding lark = card("lark");
  EXPECT_EQ(lark.credentials.get("appId"), "app2");
  EXPECT_EQ(lark.credentials.get("appSecret"), "sec2");
  EXPECT_EQ(lark.credentials.get("baseUrl"), "https://other.example");
  EXPECT_EQ(lark.credentials.get("accountId"), "acc");
  EXPECT_EQ(lark.credentials.get("botOpenId"), "bot");
  // No bind command is called in this test, so the thread on the card comes from configure itself.
  EXPECT_EQ(lark.thread_id, "T1") << "complete credentials bind the selected thread";
  const auto log = mobile_log();
  // Exactly one: the first three rows change no credential, and the last changes the secret while
  // nothing is running.
  EXPECT_EQ(
      std::count(log.begin(), log.end(), "I [mobile-control][configure] 飞书凭据变更，停止旧连接"),
      1);
}

TEST_F(Bindings, ConfigureRefusesOtherChannelsAndNamesMissingCredentials) {
  auto refused = configure_mobile_channel_body(bridge_, {"telegram", "a", "s", "", "", "", "", ""});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "不支持的手机通道");
  // Holds only while the refused call is the first command of the test, since a successful
  // configure creates the file.
  EXPECT_FALSE(std::filesystem::exists(state_path()));

  ASSERT_TRUE(configure_mobile_channel_body(bridge_, {"lark", "a", "s", "", "", "", "", ""}).ok());
  // Blank app id and blank secret differ here: the first empties the stored value, the second
  // leaves "s" in place, so the card asks for both again.
  ASSERT_TRUE(configure_mobile_channel_body(bridge_, {"lark", " ", "", "", "", "", "", ""}).ok());
  EXPECT_EQ(card("lark").credentials.get("appId"), "") << "a blank app id clears it";
  EXPECT_EQ(card("lark").credentials.get("appSecret"), "s");
  EXPECT_EQ(card("lark").credential_status, "请填写飞书 App ID 和 App Secret");

  // Given as "weixin" and read back as "wechat", with every credential field blank.
  auto wx = configure_mobile_channel_body(bridge_, {"weixin", "", "", "", "", "", "", ""});
  ASSERT_TRUE(wx.ok());
  EXPECT_EQ(card("wechat").credential_status, "请先扫码绑定微信");
  EXPECT_FALSE(card("wechat").enabled);
}

// A base URL is an http or https address (a bare host gets "https://"), a
// credential has no blank: anything else is refused and nothing is saved.
TEST_F(Bindings, ConfigureRefusesABaseThatIsNoWebAddressAndBlankCredentials) {
  ASSERT_TRUE(configure_mobile_channel_body(bridge_, {"lark", "a", "s", "", "", "", "", ""}).ok());
  const std::string before = read_file(state_path());
  const std::string url_error =
      "Base URL 必须是以 http:// 或 https:// 开头的完整地址，例如 https://api.example.com";
  // The secret with a NUL is built with an explicit length of 2, because a plain literal would end
  // at the NUL and arrive as a valid "s". The user id of 9000 bytes lies above the limit of 8192
  // named in its error.
  struct Case {
    ChannelConfiguration in;
    std::string error;
  } cases[] = {
      {{"lark", "a", "s", "", "", "file:///etc/passwd", "", ""}, url_error},
      {{"lark", "a", "s", "", "", "file://x", "", ""}, url_error},
      {{"lark", "a", "s", "", "", "ftp://x.example", "", ""}, url_error},
      {{"lark", "a", "s", "", "", "javascript:alert(1)", "", ""}, url_error},
      {{"lark", "a", "s", "", "", "a b.example", "", ""}, url_error},
      {{"lark", "a b", "s", "", "", "", "", ""}, "App ID 不能包含空格、换行或控制字符"},
      {{"lark", "a", std::string("s\0", 2), "", "", "", "", ""},
       "App Secret 不能包含空格、换行或控制字符"},
      {{"lark", "a", "s", "", "", "", std::string(9000, 'u'), ""},
       "User ID 过长（超过 8192 字节），请检查是否粘贴了多余内容"},
  };
  for (const Case& c : cases) {
    auto r = configure_mobile_channel_body(bridge_, c.in);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(read_file(state_path()), before) << c.error;
  }
  ASSERT_TRUE(
      configure_mobile_channel_body(bridge_, {"lark", "a", "s", "", "", "open.example", "", ""})
          .ok());
  EXPECT_EQ(card("lark").credentials.get("baseUrl"), "https://open.example");
}

TEST_F(Bindings, ClearStopsFirstThenResetsTheCard) {
  sync_threads({"T1"});
  for (const char* ch : {"qq", "lark", "wechat"}) {
    // Gives each card the app id "a", the mark by which the callbacks below can tell a full card
    // from a reset one.
    ASSERT_TRUE(configure_mobile_channel_body(bridge_, {ch, "a", "s", "tok", "", "", "", ""}).ok());
  }
  // What the stops saw: the card still holding its credentials.
  std::vector<std::string> seen;
  for (const std::string& name : bridge_.registered_channels()) {
    // Reads the card at the moment of the callback: "qq stop a" means the credentials were still
    // there, while a card reset too early would give "qq stop " with nothing after it. The name is
    // captured by value because the callbacks run after this loop has ended.
    auto note = [&seen, name, this](const char* what) {
      seen.push_back(name + " " + what + " " + card(name).credentials.get("appId"));
    };
    bridge_.install_channel_connection_for_tests(
        name, {nullptr, [note] { note("stop"); }, nullptr, [note] { note("clear"); }});
  }
  // The order of this list fixes the order of the entries expected in seen at the end.
  for (const char* ch : {"wechat", "lark", "qq"}) {
    auto r = clear_mobile_channel_binding_body(bridge_, ch);
    ASSERT_TRUE(r.ok());
    const MobileChannelBinding fresh = card(ch);
    EXPECT_EQ(fresh.credentials.get("appId"), "");
    EXPECT_EQ(fresh.credentials.get("appSecret"), "");
    EXPECT_EQ(fresh.credentials.get("botToken"), "");
    EXPECT_EQ(fresh.thread_id, "");
    EXPECT_EQ(fresh.status, "未绑定");
    // A cleared card still carries a time of change, so it is not simply blank.
    EXPECT_FALSE(fresh.updated_at.empty());
    EXPECT_TRUE(bindings_of(ch).empty());
  }
  // Lark ends its registration before the bridge; the others clear after the
  // stop (WeChat's own connection has no clear).
  EXPECT_EQ(seen, (std::vector<std::string>{"wechat stop a", "wechat clear a", "lark clear a",
                                            "lark stop a", "qq stop a", "qq clear a"}));
}

}  // namespace
}  // namespace lumenhold::mobile
