/*
 * Checks how a Lark bot is registered: a begin request brings a device code and a page, the page
 * is opened in the browser, and a worker polls until an answer, a limit or a cleared binding ends
 * it. Plain cases feed literal JSON to the parsing functions, while fixture cases run the whole
 * flow against the loopback server. Begin and poll requests share one path and scripted answers
 * are used up in order before the default applies, so the begin answer must be scripted first. The
 * worker writes the card, so tests wait for the worker count to reach zero before they read the
 * final state.
 */
#include "channels/lark/lark_registration.h"

#include <gtest/gtest.h>

#include "codex_toolbox/thread_files.h"
#include "mobile/bindings.h"
#include "mobile/registry.h"
#include "unit/channels/lark_fake.h"

namespace lumenhold::testing {
namespace {

using channels::lark_launcher_url;
using foundation::Json;

// Holds no leading separator, because the address it joins decides between ? and &. Blanks are
// written as %20 here, whereas the fallback page further down expects a plus sign.
constexpr const char* kParams =
    "from=sdk&source=node-sdk%2Flumenhold&tp=sdk&addons="
    "H4sIAAAAAAAC_2XLMQqAMAwF0LtkloJrriJSav1Ih6RiQpfSuyvi5v5eJ8v1hBF3cmhSJ16oCAvM0gE26B6Txa06rWMi"
    "NKi_vDjk98L3woWM0hDb_LQxbv9jmpZoAAAA"
    "&name=Lumenhold%20%E6%99%BA%E8%83%BD%E4%BD%93"
    "&desc=%E6%8A%8A%E9%A3%9E%E4%B9%A6%E6%B6%88%E6%81%AF%E8%BD%AC%E5%8F%91%E7%BB%99%20Codex%EF%BC%"
    "8C"
    "%E5%B9%B6%E6%8A%8A%20Codex%20%E5%9B%9E%E5%A4%8D%E5%90%8C%E6%AD%A5%E5%9B%9E%E9%A3%9E%E4%B9%A6%"
    "E3%80%82";

class LarkRegistrationTest : public LarkTest {
 protected:
  // Pages must lie on the fake's own host, as a page on any other host is refused and never
  // opened.
  std::string page(const std::string& path = "/page/launcher") { return lark_.base() + path; }
  // The extra text is pasted in as the last members of the JSON object, so it must be valid there
  // and not empty.
  void script_begin(const std::string& extra = R"("interval":3)") {
    // The blanks round the device code check that it is trimmed before it is stored and sent.
    lark_.script(kRegistrationPath,
                 FakeLark::ok(R"({"device_code":" dc-1 ","verification_uri_complete":")" + page() +
                              R"(",)" + extra + "}"));
  }
  std::vector<std::string> poll_bodies() {
    std::vector<std::string> out;
    // The begin request goes to the same path, so polls are told apart by the first field of their
    // form body.
    for (const SeenRequest& r : lark_.requests_to(kRegistrationPath))
      if (r.body.rfind("action=poll", 0) == 0) out.push_back(r.body);
    return out;
  }
};

TEST(LarkLauncher, ParametersJoinThePageAddress) {
  const std::string p = "https://accounts.example/page";
  // The address is trimmed, and creating a bot adds createOnly in place of a client id.
  EXPECT_EQ(lark_launcher_url(" " + p + " ", true, ""), p + "?" + kParams + "&createOnly=true");
  // An address that already has a query is continued with &, and the client id is trimmed before
  // it is added.
  EXPECT_EQ(lark_launcher_url(p + "?a=1", false, " cli_x "),
            p + "?a=1&" + kParams + "&clientID=cli_x");
  // An address that ends in ? or & already has its separator and gets no second one.
  EXPECT_EQ(lark_launcher_url(p + "?", false, ""), p + "?" + kParams);
  EXPECT_EQ(lark_launcher_url(p + "?a=1&", false, ""), p + "?a=1&" + kParams);
}

TEST(LarkRegistration, BeginIntervalsAreClamped) {
  // Whole numbers are held between 2 and 10, so 1 becomes 2 and 30 becomes 10. A negative number,
  // a string, a fraction or a missing value gives the default of 5; -3 is therefore not raised to
  // 2.
  const std::vector<std::pair<std::string, unsigned>> cases = {
      {R"({"interval":1})", 2},   {R"({"interval":30})", 10}, {R"({"interval":-3})", 5},
      {R"({"interval":"4"})", 5}, {R"({"interval":3.5})", 5}, {R"({})", 5},
      {R"({"interval":7})", 7}};
  for (const auto& [json, want] : cases)
    EXPECT_EQ(channels::lark_begin_interval(Json::parse(json)), want) << json;
}

TEST(LarkRegistration, PollAnswersGiveTheirOutcomes) {
  struct Case {
    const char* answer;
    const char* status;
    const char* message;
    // Seconds until the next poll; the outcomes that end the polling carry 0.
    unsigned next;
  };
  // Error codes are matched with their exact case, so "Slow_Down" is an ordinary error. Its text
  // comes from error_description, then msg, then the waiting text. A client id and secret outweigh
  // an error in the same answer, as the last case shows.
  const Case cases[] = {
      {R"({"error":"authorization_pending"})", "pending", "等待飞书创建/授权确认", 5},
      {R"({})", "pending", "等待飞书创建/授权确认", 5},
      {R"({"error":"slow_down"})", "slow_down", "飞书要求降低轮询频率，稍后继续检查", 8},
      {R"({"error":"access_denied"})", "access_denied", "飞书授权被取消", 0},
      {R"({"error":"expired_token"})", "expired_token", "飞书创建授权已过期，请重新创建", 0},
      {R"({"error":"Slow_Down","msg":"m"})", "error", "m", 0},
      {R"({"error":"boom","error_description":" d ","msg":"m"})", "error", "d", 0},
      {R"({"error":"boom"})", "error", "等待飞书创建/授权确认", 0},
      {R"({"error":"access_denied","client_id":" a ","client_secret":" s "})", "confirmed",
       "飞书机器人创建完成，AppID/AppSecret 已自动填充", 0},
  };
  for (const Case& c : cases) {
    const auto outcome = channels::lark_poll_outcome(Json::parse(c.answer));
    EXPECT_EQ(outcome.status, c.status) << c.answer;
    EXPECT_EQ(outcome.message, c.message) << c.answer;
    EXPECT_EQ(outcome.next_interval, c.next) << c.answer;
  }
  const auto confirmed = channels::lark_poll_outcome(Json::parse(
      R"({"client_id":" a ","client_secret":" s ","user_info":{"tenant_brand":" LARK ","open_id":" ou_1 "}})"));
  EXPECT_EQ(confirmed.client_id, "a");
  EXPECT_EQ(confirmed.client_secret, "s");
  // The brand is trimmed and put in lower case, so " LARK " still selects the international
  // address later.
  EXPECT_EQ(confirmed.tenant_brand, "lark");
  EXPECT_EQ(confirmed.owner_open_id, "ou_1");
}

TEST_F(LarkRegistrationTest, RequestErrorsAndJsonErrorAnswers) {
  auto client = net::build_http_client(15);
  ASSERT_TRUE(client.ok());
  // Each call below takes the next of these four answers, so the calls must stay in this order.
  lark_.script(kRegistrationPath, lark_answer(500, ""));
  lark_.script(kRegistrationPath, lark_answer(400, R"({"error":"authorization_pending"})"));
  lark_.script(kRegistrationPath, lark_answer(200, "<html>"));
  lark_.script(kRegistrationPath, "");
  EXPECT_EQ(channels::request_lark_registration(*client, {}).error(),
            "飞书机器人注册返回 HTTP 500");
  // A pending authorization arrives with HTTP 400, so a JSON body with an error field counts as an
  // answer and not as a failed request. The empty 500 before it does fail.
  auto pending = channels::poll_lark_registration_once(*client, "dc");
  ASSERT_TRUE(pending.ok());
  EXPECT_EQ(pending->status, "pending");
  auto html = channels::request_lark_registration(*client, {});
  ASSERT_FALSE(html.ok());
  // Only the start and the end of the message are compared, because the parser's own words stand
  // between them.
  EXPECT_EQ(html.error().rfind("飞书机器人注册返回不是 JSON: ", 0), 0u);
  EXPECT_NE(html.error().find("; <html>"), std::string::npos);
  // The empty scripted answer closes the connection, which has to surface as a request failure and
  // not as bad JSON.
  EXPECT_EQ(
      channels::request_lark_registration(*client, {}).error().rfind("飞书机器人注册请求失败: ", 0),
      0u);
}

TEST_F(LarkRegistrationTest, StartOpensTheLauncherPollsAndStoresTheBotWithItsOwner) {
  sync_threads({"t1"});
  // The selected conversation is what the finished registration binds the card to, checked at the
  // end as thread_id.
  ASSERT_TRUE(select_mobile_thread_body_ok("t1"));
  script_begin();
  // The three polls in turn: still pending, asked to slow down, then confirmed with credentials
  // and owner.
  lark_.script(kRegistrationPath, lark_answer(400, R"({"error":"authorization_pending"})"));
  lark_.script(kRegistrationPath, FakeLark::ok(R"({"error":"slow_down"})"));
  lark_.script(kRegistrationPath,
               FakeLark::ok(R"({"client_id":" cli_new ","client_secret":" sec ",)"
                            R"("user_info":{"tenant_brand":" LARK ","open_id":" ou_owner "}})"));

  // No choice between creating and binding is passed; with no app id on the card, the launcher
  // address shows that a bot is created.
  auto snapshot = channels::start_lark_bot_registration_body(bridge_, std::nullopt);
  ASSERT_TRUE(snapshot.ok()) << snapshot.error();
  const std::string launcher = page() + "?" + kParams + "&createOnly=true";
  EXPECT_EQ(wait_opened(), launcher);

  const auto begin = lark_.requests_to(kRegistrationPath).at(0);
  EXPECT_EQ(
      begin.body,
      "action=begin&archetype=PersonalAgent&auth_method=client_secret&request_user_info=open_id");
  EXPECT_EQ(begin.header("locale").value_or(""), "zh");
  EXPECT_EQ(begin.header("content-type").value_or(""), "application/x-www-form-urlencoded");

  ASSERT_TRUE(wait_for([] { return channels::lark_registration_workers_for_tests() == 0; }));
  EXPECT_EQ(poll_bodies(), std::vector<std::string>(3, "action=poll&device_code=dc-1"));
  // The worker waits before each poll: 3 seconds from the begin answer, 5 after the pending one, 8
  // after slow_down. The sleeper records the full length but sleeps a thousandth of it.
  const auto waits = sleeps();
  ASSERT_EQ(waits.size(), 3u);
  EXPECT_EQ(waits[0], std::chrono::seconds(3));
  EXPECT_EQ(waits[1], std::chrono::seconds(5));
  EXPECT_EQ(waits[2], std::chrono::seconds(8));

  const auto lark = card("lark");
  EXPECT_EQ(lark.credentials.get("appId"), "cli_new");
  EXPECT_EQ(lark.credentials.get("appSecret"), "sec");
  EXPECT_EQ(lark.user_id, "ou_owner");
  // The brand "lark" moves the card to the international address; the tests without that brand
  // stay on the other one.
  EXPECT_EQ(lark.credentials.get("baseUrl"), lark_.base() + "/intl");
  EXPECT_EQ(lark.launcher_url, launcher);
  // The code is cleared once it has served, so a later poll command finds nothing to ask about.
  EXPECT_EQ(lark.qr_device_code, "");
  EXPECT_EQ(lark.qr_url, "");
  EXPECT_EQ(lark.qr_status, "飞书机器人创建完成，AppID/AppSecret 已自动填充");
  EXPECT_EQ(lark.credential_status, "飞书 AppID/AppSecret 已自动保存");
  // No longer waiting for the creation: bound to the selected conversation.
  EXPECT_EQ(lark.status, "已绑定，等待开启平台连接");
  EXPECT_EQ(lark.thread_id, "t1");
  // The secret is stored encrypted.
  EXPECT_EQ(read_file(state_path()).find("\"sec\""), std::string::npos);
}

TEST_F(LarkRegistrationTest, BindingAnExistingBotShowsItsTextsAndPassesItsAppId) {
  edit_card("lark", [](auto& c) { c.credentials.set("appId", " cli_old "); });
  // An interval of 1 lies below the minimum, so the first wait recorded below is 2 seconds.
  script_begin(R"("interval":1)");
  lark_.set_default(kRegistrationPath, FakeLark::ok(R"({"error":"access_denied"})"));
  auto snapshot = channels::start_lark_bot_registration_body(bridge_, false);
  ASSERT_TRUE(snapshot.ok());
  EXPECT_EQ(wait_opened(), page() + "?" + kParams + "&clientID=cli_old");
  // Read from the returned snapshot, because the worker may already have changed the live card by
  // now.
  const auto started = *codex_toolbox::find_channel_card(snapshot->mobile_channels, "lark");
  EXPECT_EQ(started.status, "等待飞书已有机器人授权完成");
  EXPECT_EQ(started.qr_status, "已打开飞书换绑页面，完成授权后会自动读取 AppID/AppSecret");
  EXPECT_EQ(started.credential_status, "等待飞书创建/授权确认");
  EXPECT_EQ(started.credentials.get("baseUrl"), lark_.base() + "/feishu");
  ASSERT_TRUE(wait_for([] { return channels::lark_registration_workers_for_tests() == 0; }));
  EXPECT_EQ(sleeps().at(0), std::chrono::seconds(2));
  const auto denied = card("lark");
  EXPECT_EQ(denied.qr_status, "飞书授权被取消");
  EXPECT_EQ(denied.last_error, "飞书授权被取消");
  // A refusal leaves the device code and the old app id as they were, the latter with its blanks:
  // only the status fields and the error change.
  EXPECT_EQ(denied.qr_device_code, "dc-1");
  EXPECT_EQ(denied.credentials.get("appId"), " cli_old ");
}

TEST_F(LarkRegistrationTest, PagesOffTheServiceOrNotHttpsAreNeverOpened) {
  const std::string before = read_file(state_path());
  // Plain http on the right host, a local file, a foreign host, and a foreign host that merely
  // begins with the right address. The last one fails only if the whole host is compared, not its
  // beginning.
  for (const std::string& bad :
       {std::string("http://127.0.0.1/page"), std::string("file:///etc/passwd"),
        std::string("https://evil.example/page"),
        std::string("https://127.0.0.1.evil.example/x")}) {
    lark_.script(kRegistrationPath,
                 FakeLark::ok(R"({"device_code":"dc","verification_uri":")" + bad + R"("})"));
    auto r = channels::start_lark_bot_registration_body(bridge_, true);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), "飞书注册接口返回的页面地址无效");
  }
  // The page is checked before anything is saved, so a refusal leaves the state file unchanged to
  // the byte.
  EXPECT_EQ(read_file(state_path()), before);
  EXPECT_FALSE(opened_anything());
  EXPECT_EQ(channels::lark_registration_workers_for_tests(), 0u);
  // The counterpart: an https page on the service's own host passes, so the refusals above are not
  // a blanket no.
  EXPECT_TRUE(channels::lark_page_allowed(lark_.base() + "/x"));
}

TEST_F(LarkRegistrationTest, ABeginWithoutDeviceCodeOrPageSavesNothing) {
  // The first answer lacks a page and the second a device code. Either gap stops the registration,
  // and the error quotes the answer as it came.
  lark_.script(kRegistrationPath, FakeLark::ok(R"({"device_code":"dc"})"));
  lark_.script(kRegistrationPath, FakeLark::ok(R"({"qrcode_url":" x "})"));
  EXPECT_EQ(channels::start_lark_bot_registration_body(bridge_, true).error(),
            R"(飞书注册接口未返回授权信息：{"device_code":"dc"})");
  EXPECT_EQ(channels::start_lark_bot_registration_body(bridge_, true).error(),
            R"(飞书注册接口未返回授权信息：{"qrcode_url":" x "})");
  EXPECT_FALSE(opened_anything());
  // A page under qrcode_url alone is used.
  lark_.script(kRegistrationPath,
               FakeLark::ok(R"({"device_code":"dc","qrcode_url":")" + page("/qr") + R"("})"));
  // Ends the worker that this last start leaves behind at its first poll.
  lark_.set_default(kRegistrationPath, FakeLark::ok(R"({"error":"expired_token"})"));
  ASSERT_TRUE(channels::start_lark_bot_registration_body(bridge_, true).ok());
  EXPECT_EQ(wait_opened().rfind(page("/qr") + "?from=sdk", 0), 0u);
}

TEST_F(LarkRegistrationTest, ThePollGivesUpAfter120Polls) {
  script_begin();
  // Every poll stays pending, so only the limit on the number of polls can end the worker.
  lark_.set_default(kRegistrationPath, FakeLark::ok(R"({"error":"authorization_pending"})"));
  ASSERT_TRUE(channels::start_lark_bot_registration_body(bridge_, true).ok());
  // 120 TLS requests: waited for as long as they keep coming.
  ASSERT_TRUE(
      eventually_stepping([] { return channels::lark_registration_workers_for_tests() == 0; },
                          [this] { return lark_.requests_to(kRegistrationPath).size(); }));
  EXPECT_EQ(poll_bodies().size(), 120u);
  EXPECT_EQ(card("lark").status, "飞书注册轮询超时");
  EXPECT_EQ(card("lark").last_error, "长时间没有拿到 AppID/AppSecret，请重新创建飞书机器人");
}

TEST_F(LarkRegistrationTest, ThreeFailedPollsInARowEndTheWorker) {
  script_begin();
  // The scripted begin answer is used first, so only the polls meet this error.
  lark_.set_default(kRegistrationPath, lark_answer(502, ""));
  ASSERT_TRUE(channels::start_lark_bot_registration_body(bridge_, true).ok());
  ASSERT_TRUE(wait_for([] { return channels::lark_registration_workers_for_tests() == 0; }));
  EXPECT_EQ(poll_bodies().size(), 3u);
  EXPECT_EQ(card("lark").status, "飞书注册轮询失败");
  // The card shows the text of the failed request itself, not a general message about giving up.
  EXPECT_EQ(card("lark").last_error, "飞书机器人注册返回 HTTP 502");
  const auto log = mobile_log();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "I [mobile-control][lark-reg] 3 consecutive errors, worker exiting"),
            log.end());
}

TEST_F(LarkRegistrationTest, ClearingTheLarkBindingStopsTheWorker) {
  // The last entry is what clearing the binding calls to end the registration. It is installed by
  // hand because this test registers no real Lark channel.
  bridge_.install_channel_connection_for_tests(
      "lark", {nullptr, [] {}, nullptr, channels::clear_lark_registration});
  script_begin();
  lark_.set_default(kRegistrationPath, FakeLark::ok(R"({"error":"authorization_pending"})"));
  // The worker's first wait lets the clear come in before any poll.
  std::atomic<bool> cleared{false};
  // Takes over from the fixture's sleeper within this test. It refers to the flag above, so both
  // must outlive the worker, which the wait for zero workers ensures.
  mobile::ScopedMobileSleeper gate(
      [&](std::chrono::milliseconds) { wait_for([&] { return cleared.load(); }); });
  ASSERT_TRUE(channels::start_lark_bot_registration_body(bridge_, true).ok());
  ASSERT_TRUE(mobile::clear_mobile_channel_binding_body(bridge_, "lark").ok());
  // Raised only after the clear has returned, so the worker wakes to a generation that has already
  // changed.
  cleared = true;
  ASSERT_TRUE(wait_for([] { return channels::lark_registration_workers_for_tests() == 0; }));
  // The generation is checked between the wait and the request, so a cleared worker sends nothing.
  EXPECT_TRUE(poll_bodies().empty());
  const auto log = mobile_log();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "I [mobile-control][lark-reg] generation changed, worker exiting"),
            log.end());
  EXPECT_EQ(card("lark").qr_device_code, "");
}

TEST_F(LarkRegistrationTest, TheLauncherFallsBackToTheFixedPageWhenTheServiceIsDown) {
  // Overrides the fixture's address for this test with a loopback port where no server is
  // expected, so the begin request fails.
  ScopedEnv down("LUMENHOLD_LARK_ACCOUNTS_URL", "https://127.0.0.1:1");
  auto r = channels::open_lark_bot_launcher_body(bridge_);
  ASSERT_TRUE(r.ok()) << r.error();
  // This address is encoded as a form, with plus signs for blanks, and has createOnly ahead of the
  // name, so the parameters used in the other tests cannot be reused.
  const std::string fallback =
      lark_.base() + "/feishu/page/launcher?from=sdk&source=node-sdk%2Flumenhold&tp=sdk&addons=" +
      channels::kLarkLauncherAddons +
      "&createOnly=true&name=Lumenhold+%E6%99%BA%E8%83%BD%E4%BD%93&desc="
      "%E6%8A%8A%E9%A3%9E%E4%B9%A6%E6%B6%88%E6%81%AF%E8%BD%AC%E5%8F%91%E7%BB%99+Codex%EF%BC%8C"
      "%E5%B9%B6%E6%8A%8A+Codex+%E5%9B%9E%E5%A4%8D%E5%90%8C%E6%AD%A5%E5%9B%9E%E9%A3%9E%E4%B9%A6%E3%"
      "80%82";
  EXPECT_EQ(wait_opened(), fallback);
  const auto lark = card("lark");
  EXPECT_EQ(lark.launcher_url, fallback);
  EXPECT_EQ(lark.qr_url, fallback);
  EXPECT_EQ(lark.qr_status, "已打开飞书创建页面；当前网络未能启动自动填充，请稍后重试自动创建");
  // Without a begin answer there is no device code to poll with, so no worker is started.
  EXPECT_EQ(channels::lark_registration_workers_for_tests(), 0u);
}

TEST_F(LarkRegistrationTest, ThePollCommandPollsOnceWithTheStoredDeviceCode) {
  // With no device code stored the command succeeds without sending a request.
  auto idle = channels::poll_lark_bot_registration_body(bridge_);
  ASSERT_TRUE(idle.ok());
  EXPECT_TRUE(lark_.requests_to(kRegistrationPath).empty());

  edit_card("lark", [](auto& c) { c.qr_device_code = " dc-9 "; });
  lark_.script(kRegistrationPath, lark_answer(503, ""));
  // The command reports success even though the poll failed; the failure goes to the card.
  ASSERT_TRUE(channels::poll_lark_bot_registration_body(bridge_).ok());
  EXPECT_EQ(card("lark").status, "飞书自动读取 AppID/AppSecret 失败");
  EXPECT_EQ(card("lark").last_error, "飞书机器人注册返回 HTTP 503");
  // Exactly one event: the idle call before it must have reported nothing.
  const auto events = fakes_->copy(fakes_->events);
  ASSERT_EQ(events.size(), 1u) << "reported through the bridge the command was lent";
  EXPECT_NE(events[0].second.find("飞书自动读取 AppID/AppSecret 失败"), std::string::npos);

  lark_.script(kRegistrationPath, FakeLark::ok(R"({"client_id":"a","client_secret":"b"})"));
  ASSERT_TRUE(channels::poll_lark_bot_registration_body(bridge_).ok());
  EXPECT_EQ(poll_bodies().back(), "action=poll&device_code=dc-9");
  EXPECT_EQ(card("lark").credentials.get("appId"), "a");
  // The answer names no brand and no owner, so the card gets the default address and its user id
  // stays empty.
  EXPECT_EQ(card("lark").credentials.get("baseUrl"), lark_.base() + "/feishu");
  EXPECT_EQ(card("lark").user_id, "");
}

}  // namespace
}  // namespace lumenhold::testing
