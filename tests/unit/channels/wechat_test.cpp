/*
 * Tests the WeChat channel against the loopback iLink fake, from single requests and the parsing
 * of answers up to the running listener. The listener announces itself with notifystart, then
 * keeps polling getupdates, passing each answer's cursor to the next poll. New messages from the
 * owner go through the bridge's queue to a fake Codex, and the reply returns through sendmessage.
 * Tests that run the listener register the channel and bind the card before starting it, then wait
 * for requests, prompts or thread counts, because the work happens on other threads.
 */
#include <regex>

#include "codex_toolbox/state_store.h"
#include "foundation/log.h"
#include "mobile/channel_cards.h"
#include "mobile/platform_requests.h"
#include "unit/channels/wechat_fake.h"

namespace lumenhold::testing {
namespace {

using foundation::Json;

Json body_of(const SeenRequest& r) { return Json::parse(r.body); }

TEST_F(WechatTest, IlinkRequestJoinsThePathOnceAndSendsTheFiveHeadersInOrder) {
  // An empty base falls back to the address in the environment variable. No slash, three slashes,
  // or a slash on both sides of the join must all give the same single one.
  struct Case {
    const char* stored_base;
    const char* path;
  } cases[] = {{"", "ilink/bot/x"}, {"", "///ilink/bot/x"}, {"/", "/ilink/bot/x"}};
  for (const Case& c : cases) {
    const std::string stored =
        std::string(c.stored_base).empty() ? "" : ilink_.base() + c.stored_base;
    auto client = net::build_http_client(10);
    ASSERT_TRUE(client.ok());
    // The spaces around the token must not reach the header, which is expected as "Bearer tok".
    auto answer = channels::wechat_ilink_request(*client, "POST", stored, c.path, " tok ",
                                                 Json{{"base_info", channels::ilink_base_info()}});
    ASSERT_TRUE(answer.ok()) << c.path << ": " << answer.error();
  }
  const auto seen = ilink_.requests();
  ASSERT_EQ(seen.size(), 3u);
  std::set<std::string> uins;
  for (const SeenRequest& r : seen) {
    EXPECT_EQ(r.target, "/ilink/bot/x");
    EXPECT_EQ(r.method, "POST");
    // Collected in the order they arrived, so the comparison covers the order as well as the
    // presence of the headers.
    std::vector<std::string> names;
    for (const auto& [n, v] : r.headers)
      if (n == "AuthorizationType" || n == "Authorization" || n == "X-WECHAT-UIN" ||
          n == "iLink-App-Id" || n == "iLink-App-ClientVersion")
        names.push_back(n);
    EXPECT_EQ(names, (std::vector<std::string>{"AuthorizationType", "Authorization", "X-WECHAT-UIN",
                                               "iLink-App-Id", "iLink-App-ClientVersion"}));
    EXPECT_EQ(r.header("AuthorizationType"), "ilink_bot_token");
    EXPECT_EQ(r.header("Authorization"), "Bearer tok");
    EXPECT_EQ(r.header("iLink-App-Id"), "bot");
    EXPECT_EQ(r.header("iLink-App-ClientVersion"), "132100");
    EXPECT_EQ(r.header("User-Agent"), "Lumenhold/1.0");
    // The pattern is that of a random, version 4 UUID.
    EXPECT_TRUE(std::regex_match(
        *r.header("X-WECHAT-UIN"),
        std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    uins.insert(*r.header("X-WECHAT-UIN"));
    EXPECT_EQ(
        body_of(r),
        (Json{{"base_info", {{"channel_version", "2.4.4"}, {"bot_agent", "Lumenhold/1.0"}}}}));
  }
  // The id is drawn anew for every request, not once for the client or the process.
  EXPECT_EQ(uins.size(), 3u);
}

TEST_F(WechatTest, IlinkRequestErrorsHaveTheirFixedTextsAndNeverTheToken) {
  ilink_.script("/a", LoopbackHttpServer::response(502, "EXPIRED upstream"));
  ilink_.script("/b", FakeIlink::ok("not json"));
  ilink_.script("/c", FakeIlink::ok("  \n"));
  auto client = net::build_http_client(10);
  ASSERT_TRUE(client.ok());
  // An empty base reaches the fake through the environment variable, while a given base replaces
  // it.
  auto call = [&](const std::string& base, const char* path) {
    return channels::wechat_ilink_request(*client, "POST", base, path, "tok-secret-123",
                                          Json::object());
  };
  auto http = call("", "a");
  ASSERT_FALSE(http.ok());
  EXPECT_EQ(http.error(), "微信 iLink 返回 HTTP 502：EXPIRED upstream");
  auto not_json = call("", "b");
  ASSERT_FALSE(not_json.ok());
  // Only the start and the quoted body are compared, since the JSON parser's own wording stands
  // between them.
  EXPECT_EQ(not_json.error().rfind("微信 iLink 返回不是 JSON: ", 0), 0u);
  EXPECT_NE(not_json.error().find("; not json"), std::string::npos);
  // A successful answer with nothing but white space counts as an empty object, and an object
  // without any code passes as success.
  auto blank = call("", "c");
  ASSERT_TRUE(blank.ok());
  EXPECT_EQ(*blank, Json::object());
  EXPECT_TRUE(mobile::platform_code_ok(*blank));
  // Nothing is expected to listen on this port, so the connection itself fails and no HTTP status
  // exists to report.
  auto refused = call("https://127.0.0.1:1", "d");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("微信 iLink 请求失败: ", 0), 0u);
  // Searching for only the first part of the token also catches a shortened copy of it.
  for (const auto* r : {&http, &not_json, &refused})
    EXPECT_EQ(r->error().find("tok-secret"), std::string::npos);
}

TEST(WechatAnswers, UpdateMessagesComeFromEveryCandidateAndTheCursorKeys) {
  // The lists from all places are joined in order, not just the first one found. The "updates"
  // value is a string and not an array, so it is skipped and "messages" still gives 4.
  const Json both =
      Json::parse(R"({"msgs":[1,2],"data":{"msgs":[3]},"result":{"updates":"x","messages":[4]}})");
  EXPECT_EQ(channels::wechat_update_messages(both), (std::vector<Json>{1, 2, 3, 4}));
  // Without any list, an answer with a "msg" object is itself the one message. The wrapper is kept
  // here, and parse_wechat_message looks inside it.
  const Json single = Json::parse(R"({"msg":{"a":1}})");
  EXPECT_EQ(channels::wechat_update_messages(single), std::vector<Json>{single});

  // Values are trimmed, and a blank one gives way to the next key, so "b" is found behind an empty
  // get_updates_buf. A key of the outer object goes before one inside "body". If only blanks or
  // non-strings are left, the old cursor stays, so the listener does not lose its place.
  struct Case {
    const char* answer;
    const char* cursor;
  } cases[] = {{R"({"data":{"next_buf":" n1 "}})", "n1"},
               {R"({"get_updates_buf":"  ","buf":"b"})", "b"},
               {R"({"getUpdatesBuf":"g","body":{"buf":"z"}})", "g"},
               {R"({"nextGetUpdatesBuf":"q"})", "q"},
               {R"({"buf":"   "})", "old"},
               {R"({"buf":7})", "old"}};
  for (const Case& c : cases)
    EXPECT_EQ(channels::wechat_next_updates_buf(Json::parse(c.answer), "old"), c.cursor)
        << c.answer;
}

TEST(WechatAnswers, MessageItemsMakeTheContent) {
  // Texts are trimmed and each item makes one line. A file without a URL still leaves its label,
  // while the unknown type 9 and the type written as the string "1" add nothing. The event id
  // comes from message_id although a seq is present.
  const Json raw = Json::parse(R"({"msg":{"from_user_id":" u1 ","message_id":"m1","seq":7,
     "context_token":" ctx ","item_list":[
       {"type":1,"text_item":{"text":" hello "}},
       {"type":2,"image_item":{"media":{"full_url":"U"}}},
       {"type":4,"file_item":{}},
       {"type":9},{"type":"1","text_item":{"text":"no"}}]}})");
  auto record = channels::parse_wechat_message(raw, "acc");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(*record, (Json{{"eventId", "m1"},
                           {"messageId", "m1"},
                           {"content", "hello\n[微信 图片: U]\n[微信 文件]"},
                           {"senderId", "u1"},
                           {"contextToken", "ctx"},
                           {"accountId", "acc"}}));
  // A message is dropped when its items leave no content, and below also when its sender is blank,
  // since nobody could be answered.
  EXPECT_FALSE(channels::parse_wechat_message(
      Json::parse(R"({"from_user_id":"u","item_list":[{"type":1,"text_item":{"text":"  "}}]})"),
      ""));
  EXPECT_FALSE(channels::parse_wechat_message(
      Json::parse(R"({"from_user_id":" ","item_list":[{"type":3}]})"), ""));
  // A wrapper without item_list is passed over: the outer object is read.
  auto outer = channels::parse_wechat_message(
      Json::parse(R"({"from_user_id":"u","msg":{"x":1},"item_list":[{"type":5}]})"), "");
  ASSERT_TRUE(outer);
  EXPECT_EQ((*outer)["content"], "[微信 视频]");
}

// A getupdates answer carrying one message.
std::string updates_with(const std::string& id, const std::string& sender, const std::string& text,
                         const std::string& cursor) {
  Json m = {{"message_id", id},
            {"from_user_id", sender},
            {"context_token", "ctx-1"},
            {"item_list", Json::array({{{"type", 1}, {"text_item", {{"text", text}}}}})}};
  return FakeIlink::ok(Json{{"get_updates_buf", cursor}, {"msgs", Json::array({m})}}.dump());
}

TEST_F(WechatTest, TheRoadFromThePhoneToCodexAndBack) {
  bridge_.register_channel(channels::wechat_channel(wechat_));
  bind_wechat("owner-1");
  // The first answer is delivered, the second repeats its id, and the third has a new id but is
  // not from the owner. The cursor moves on with all three.
  ilink_.script("/ilink/bot/getupdates", updates_with("m1", "owner-1", " hi ", "c1"));
  ilink_.script("/ilink/bot/getupdates", updates_with("m1", "owner-1", " hi ", "c2"));  // seen
  ilink_.script("/ilink/bot/getupdates", updates_with("m2", "stranger", "rm -rf", "c3"));

  ASSERT_TRUE(wechat_->start_listener(card("wechat")).ok());
  ASSERT_TRUE(wait_for([&] { return ilink_.requests_to("/ilink/bot/sendmessage").size() == 1; }));
  // Three scripted answers are followed by empty ones. The fourth poll carries the cursor c3, and
  // a fifth can only come after the pause that follows an empty answer.
  ASSERT_TRUE(wait_for([&] { return ilink_.requests_to("/ilink/bot/getupdates").size() >= 5; }));
  // The fake sees the reply before the delivery has finished, so the card's final status can be
  // read only once the queue is idle.
  ASSERT_TRUE(bridge_.wait_mobile_queue_idle_for_tests("wechat", kEventDeadline));

  // One entry holds the thread, the trimmed text and the thread's folder. The repeat and the
  // stranger's command leave no entry.
  EXPECT_EQ(fakes_->copy(fakes_->prompts), std::vector<std::string>{"T1|hi|/w/T1"});
  const auto polls = ilink_.requests_to("/ilink/bot/getupdates");
  EXPECT_EQ(body_of(ilink_.requests_to("/ilink/bot/msg/notifystart").at(0)),
            (Json{{"base_info", channels::ilink_base_info()}}));
  // The first poll has no cursor yet and sends an empty one, not a missing field.
  EXPECT_EQ(body_of(polls[0])["get_updates_buf"], "");
  EXPECT_EQ(body_of(polls[1])["get_updates_buf"], "c1");
  EXPECT_EQ(body_of(polls[3])["get_updates_buf"], "c3");

  const Json sent = body_of(ilink_.requests_to("/ilink/bot/sendmessage").at(0));
  const Json& msg = sent["msg"];
  EXPECT_EQ(sent["base_info"], channels::ilink_base_info());
  EXPECT_EQ(msg["to_user_id"], "owner-1");
  EXPECT_EQ(msg["from_user_id"], "");
  EXPECT_EQ(msg["context_token"], "ctx-1");
  EXPECT_EQ(msg["message_type"], 2);
  EXPECT_EQ(msg["message_state"], 2);
  EXPECT_EQ(msg["item_list"], Json::parse(R"([{"type":1,"text_item":{"text":"reply to hi"}}])"));
  EXPECT_TRUE(std::regex_match(msg["client_id"].get<std::string>(),
                               std::regex("lumenhold-wechat:[0-9]+-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-"
                                          "f]{3}-[0-9a-f]{4}-[0-9a-f]{12}")));
  EXPECT_EQ(card("wechat").status, "Codex 回复已同步回微信");
  // Empty answers pause 1 s each.
  const auto s = sleeps();
  // The fixture records the full pause but sleeps only a thousandth of it, so one second costs the
  // test one millisecond.
  EXPECT_NE(std::find(s.begin(), s.end(), std::chrono::milliseconds(1000)), s.end());
  for (const auto& line : mobile_log())
    EXPECT_EQ(line.find("tok-secret"), std::string::npos) << line;
}

TEST_F(WechatTest, SeenIdsAreHandedOnOnceUntilTheSetIsReset) {
  bridge_.register_channel(channels::wechat_channel(wechat_));
  bind_wechat("owner-1");
  ilink_.pace_updates(bridge_);
  // The second "first" is dropped as seen. The 300 new ids that follow fill the set until it is
  // reset, which makes the third "first" look new, and the fourth is a repeat again.
  ilink_.script("/ilink/bot/getupdates", updates_with("first", "owner-1", "one", "c"));
  ilink_.script("/ilink/bot/getupdates", updates_with("first", "owner-1", "one", "c"));
  for (int i = 0; i < 300; ++i)
    ilink_.script("/ilink/bot/getupdates",
                  updates_with("id" + std::to_string(i), "stranger", "n", "c"));
  ilink_.script("/ilink/bot/getupdates", updates_with("first", "owner-1", "one", "c"));
  ilink_.script("/ilink/bot/getupdates", updates_with("first", "owner-1", "one", "c"));
  ASSERT_TRUE(wechat_->start_listener(card("wechat")).ok());
  // Hundreds of TLS requests: waited for as long as they keep coming.
  const auto polls = [&] { return ilink_.requests_to("/ilink/bot/getupdates").size(); };
  // Two answers, then 300, then two more make 304 polls.
  ASSERT_TRUE(eventually_stepping([&] { return polls() >= 304; }, polls));
  ASSERT_TRUE(wait_for([&] {
    auto p = fakes_->copy(fakes_->prompts);
    return std::count(p.begin(), p.end(), "T1|one|/w/T1") == 2;
  }));
  ASSERT_TRUE(queue_idle("wechat"));
  // Copied again after the queue is idle, so that a wrongly delivered third copy would be seen.
  const auto p = fakes_->copy(fakes_->prompts);
  // "first" once, 300 others (a stranger's, dropped by the owner check), then
  // "first" again after the reset, and not a third time.
  EXPECT_EQ(p, (std::vector<std::string>{"T1|one|/w/T1", "T1|one|/w/T1"}));
}

TEST_F(WechatTest, ExpiryEndsTheListenerOtherErrorsPauseAndGoOn) {
  bridge_.register_channel(channels::wechat_channel(wechat_));
  bind_wechat();
  // The expiry comes with HTTP 200 here and is recognised by the message text, whatever its case.
  // It ends the listener before the first poll.
  ilink_.script("/ilink/bot/msg/notifystart",
                FakeIlink::ok(R"({"code":1,"msg":"Session Timeout"})"));
  ASSERT_TRUE(wechat_->start_listener(card("wechat")).ok());
  ASSERT_TRUE(wait_for([this] { return wechat_->listener_threads_for_tests() == 0; }));
  EXPECT_FALSE(bridge_.connection_running("wechat"));
  EXPECT_EQ(card("wechat").status, "微信 token 已过期，请清除绑定后重新扫码");
  EXPECT_EQ(card("wechat").last_error, "错误详情：Session Timeout");

  // An ordinary server error leads to a pause and another poll, while the 401 with the expiry word
  // ends the listener.
  ilink_.script("/ilink/bot/getupdates", LoopbackHttpServer::response(500, "busy"));
  ilink_.script("/ilink/bot/getupdates", LoopbackHttpServer::response(401, "EXPIRED"));
  ASSERT_TRUE(wechat_->start_listener(card("wechat")).ok());
  ASSERT_TRUE(wait_for([this] { return wechat_->listener_threads_for_tests() == 0; }));
  // Both polls belong to the second listener. A poll from the first would have used up one of
  // these answers and raised the count.
  EXPECT_EQ(ilink_.requests_to("/ilink/bot/getupdates").size(), 2u);
  const auto s = sleeps();
  EXPECT_NE(std::find(s.begin(), s.end(), std::chrono::milliseconds(3000)), s.end());
  // When a poll reports the expiry, the disconnect line is written after it and is what the card
  // shows. The expiry line is therefore looked for in the log.
  EXPECT_EQ(card("wechat").status, "微信连接已断开，看门狗将尝试重连");
  std::vector<std::string> statuses;
  for (const auto& line : mobile_log())
    if (line.find("[status][wechat]") != std::string::npos) statuses.push_back(line);
  // Stops the test before the indexes below, which count back from the end and would wrap around
  // on a short list.
  ASSERT_GE(statuses.size(), 4u);
  // Read from the end, the status lines are the disconnect, then the expiry, then the failed poll
  // with its HTTP 500.
  EXPECT_NE(statuses[statuses.size() - 2].find("微信 token 已过期"), std::string::npos);
  EXPECT_NE(
      statuses[statuses.size() - 3].find("微信消息拉取失败 | error=微信 iLink 返回 HTTP 500：busy"),
      std::string::npos);
}

TEST_F(WechatTest, LongRepliesGoOutInChunksAndARefusedChunkStopsTheRest) {
  bind_wechat();
  const Json record = {{"senderId", "u1"}, {"contextToken", ""}};
  // At 1800 a piece, 4000 letters make 1800 + 1800 + 400. The letter is one byte long, so bytes
  // and characters count the same here.
  const std::string reply(4000, 'a');
  ASSERT_TRUE(channels::send_wechat_reply(card("wechat"), record, reply).ok());
  auto sent = ilink_.requests_to("/ilink/bot/sendmessage");
  ASSERT_EQ(sent.size(), 3u);
  std::set<std::string> ids;
  std::vector<std::size_t> sizes;
  for (const auto& r : sent) {
    const Json msg = body_of(r)["msg"];
    sizes.push_back(msg["item_list"][0]["text_item"]["text"].get<std::string>().size());
    ids.insert(msg["client_id"].get<std::string>());
    // An empty context token is sent as null, not as an empty string.
    EXPECT_TRUE(msg["context_token"].is_null());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1800, 1800, 400}));
  // Each chunk has its own client_id, so no two chunks of one reply share an id.
  EXPECT_EQ(ids.size(), 3u);

  // The first chunk is accepted and the second is refused, so the third is never sent: 3 + 2 = 5
  // requests in all. Chunks already sent are not taken back.
  ilink_.script("/ilink/bot/sendmessage", FakeIlink::ok(R"({"ret":0})"));
  ilink_.script("/ilink/bot/sendmessage", FakeIlink::ok(R"({"errcode":-14,"errmsg":"session"})"));
  auto refused = channels::send_wechat_reply(card("wechat"), record, reply);
  ASSERT_FALSE(refused.ok());
  // The refusal arrives with HTTP 200 and is recognised by its errcode; its errmsg ends the error
  // text.
  EXPECT_EQ(refused.error(), "微信回复发送失败：session");
  EXPECT_EQ(ilink_.requests_to("/ilink/bot/sendmessage").size(), 5u);

  // Without a sender id the reply has no addressee, so it fails with a text of its own.
  auto no_sender = channels::send_wechat_reply(card("wechat"), Json::object(), "x");
  ASSERT_FALSE(no_sender.ok());
  EXPECT_EQ(no_sender.error(), "缺少微信发送者 ID，无法回复");
}

TEST_F(WechatTest, AStopAndAStartDuringAPollLeaveOneListener) {
  bridge_.register_channel(channels::wechat_channel(wechat_));
  bind_wechat("owner-1");
  ASSERT_TRUE(wechat_->start_listener(card("wechat")).ok());
  // Makes sure that the listener has reached its poll loop before the stops and starts begin.
  ASSERT_TRUE(wait_for([&] { return !ilink_.requests_to("/ilink/bot/getupdates").empty(); }));
  // No wait stands between a stop and the next start, so an old thread may still be inside its
  // poll when the new one begins. The old thread has to notice that it was replaced and end by
  // itself.
  for (int i = 0; i < 50; ++i) {
    wechat_->stop_listener();
    ASSERT_TRUE(wechat_->start_listener(card("wechat")).ok());
  }
  // Replaced threads end only when their poll returns, so the count needs time to fall to one.
  ASSERT_TRUE(wait_for([this] { return wechat_->listener_threads_for_tests() == 1; }));
  EXPECT_TRUE(bridge_.connection_running("wechat"));
  // Every poll from now on returns the same message, which must still reach Codex only once
  // because its id has been seen.
  ilink_.set_default("/ilink/bot/getupdates", updates_with("only", "owner-1", "ping", "c"));
  ASSERT_TRUE(wait_for([&] { return !fakes_->copy(fakes_->prompts).empty(); }));
  ASSERT_TRUE(bridge_.wait_mobile_queue_idle_for_tests("wechat", kEventDeadline));
  EXPECT_EQ(fakes_->copy(fakes_->prompts), std::vector<std::string>{"T1|ping|/w/T1"});
  // Each of the 50 stops tells the server with a notifystop, even when a new start follows at
  // once.
  EXPECT_GE(ilink_.requests_to("/ilink/bot/msg/notifystop").size(), 50u);
}

}  // namespace
}  // namespace lumenhold::testing
