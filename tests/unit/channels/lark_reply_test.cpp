/*
 * Checks how a Lark reply is sent, split, retried and reported, against a fake Lark server that
 * the fixture holds. A test queues answers by path, sends through the card, then reads the
 * recorded requests back to check tokens, bodies and order. Reply and message requests without a
 * queued answer succeed, so tests script tokens and failures. The token cache is the state shared
 * between calls: it carries a token on until its lifetime ends or the platform refuses it. One
 * test goes through the bridge's dispatcher instead of calling the sender directly.
 */
#include "channels/lark/lark_reply.h"

#include <gtest/gtest.h>

#include "mobile/dispatch.h"
#include "unit/channels/lark_fake.h"

namespace lumenhold::testing {
namespace {

using channels::send_lark_reply;
using foundation::Json;

constexpr const char* kTokenPath = "/open-apis/auth/v3/tenant_access_token/internal";
constexpr const char* kReplyPath = "/open-apis/im/v1/messages/om_1/reply";
// The reply path begins with this one, so the fake has to match whole paths: tests expect no
// requests here after replies went out. The query string is not part of the match.
constexpr const char* kMessagesPath = "/open-apis/im/v1/messages";

class LarkReplyTest : public LarkTest {
 protected:
  // The id and secret carry blanks that must be trimmed before use: the token request is expected
  // to hold "cli_a" and "sec".
  LarkReplyTest() {
    card_.channel = "lark";
    card_.credentials.set("appId", " cli_a ");
    card_.credentials.set("appSecret", " sec ");
    card_.credentials.set("baseUrl", lark_.base());
  }
  // The expire argument is a raw piece of JSON with its leading comma. Passing "" leaves the field
  // out, giving {"code":0,"tenant_access_token":"t-2"} for t-2.
  void script_token(const std::string& token, const std::string& expire = R"(,"expire":7200)") {
    lark_.script(kTokenPath, FakeLark::ok(R"({"code":0,"tenant_access_token":")" + token + "\"" +
                                          expire + "}"));
  }
  // Parses twice, because "content" is itself a JSON document stored as a string inside the body.
  static std::string text_of(const SeenRequest& r) {
    return Json::parse(Json::parse(r.body)["content"].get<std::string>())["text"]
        .get<std::string>();
  }
  codex_toolbox::MobileChannelBinding card_;
  // A fresh cache is what a new connection starts with.
  std::unique_ptr<channels::LarkTokenCache> tokens_ = std::make_unique<channels::LarkTokenCache>();
};

// A minute is taken off the stated lifetime: 7200 gives 7140, and 30 gives 0 instead of wrapping
// below zero in the unsigned result. A value that is absent, a string, negative or fractional
// counts as 7200.
TEST(LarkTokenLifetime, ExpireLessAMinute) {
  const std::vector<std::pair<const char*, std::uint64_t>> cases = {
      {R"({"expire":7200})", 7140},   {R"({"expire":30})", 0},    {R"({})", 7140},
      {R"({"expire":"7200"})", 7140}, {R"({"expire":-5})", 7140}, {R"({"expire":60.5})", 7140}};
  for (const auto& [json, want] : cases)
    EXPECT_EQ(channels::lark_token_lifetime(Json::parse(json)), want) << json;
}

TEST_F(LarkReplyTest, ATokenIsFetchedOnceAndServesEveryChunk) {
  script_token("t-1");
  // With at most 3500 characters a chunk, 8000 need three replies. The second call adds the
  // fourth, and all four share one token request.
  const std::string long_text(8000, 'x');
  ASSERT_TRUE(send_lark_reply(*tokens_, card_, "om_1", "oc_1", long_text).ok());
  ASSERT_TRUE(send_lark_reply(*tokens_, card_, "om_1", "", "again").ok());

  const auto tokens = lark_.requests_to(kTokenPath);
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].body, R"({"app_id":"cli_a","app_secret":"sec"})");
  const auto replies = lark_.requests_to(kReplyPath);
  ASSERT_EQ(replies.size(), 4u);
  std::size_t total = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(replies[i].header("authorization").value_or(""), "Bearer t-1");
    EXPECT_LE(text_of(replies[i]).size(), 3500u);
    total += text_of(replies[i]).size();
    EXPECT_EQ(Json::parse(replies[i].body)["msg_type"], "text");
  }
  // The sum shows that splitting neither lost nor repeated a character.
  EXPECT_EQ(total, 8000u);
  EXPECT_EQ(replies[3].body, R"({"content":"{\"text\":\"again\"}","msg_type":"text"})");
  EXPECT_TRUE(lark_.requests_to(kMessagesPath).empty());
}

// A lifetime of 30 becomes 0, so the second call fetches t-2. That answer has no expire field and
// lasts 7140 seconds, so the third call reuses t-2 and t-3 stays unused.
TEST_F(LarkReplyTest, AShortLivedTokenIsFetchedAgainByTheNextCall) {
  script_token("t-1", R"(,"expire":30)");
  script_token("t-2", "");
  script_token("t-3");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(send_lark_reply(*tokens_, card_, "om_1", "", "hi").ok());
  EXPECT_EQ(lark_.requests_to(kTokenPath).size(), 2u);
  const auto replies = lark_.requests_to(kReplyPath);
  EXPECT_EQ(replies[0].header("authorization").value_or(""), "Bearer t-1");
  EXPECT_EQ(replies[1].header("authorization").value_or(""), "Bearer t-2");
  EXPECT_EQ(replies[2].header("authorization").value_or(""), "Bearer t-2");
}

// The fallback needs a chat id, which is trimmed here from " oc_1 " to "oc_1" and sent as
// receive_id. It uses the token already in the cache.
TEST_F(LarkReplyTest, ARefusedReplyFallsBackToANewMessageInTheChat) {
  script_token("t-1");
  lark_.script(kReplyPath, lark_answer(400, "bad"));
  ASSERT_TRUE(send_lark_reply(*tokens_, card_, "om_1", " oc_1 ", "hi").ok());
  const auto sent = lark_.requests_to(kMessagesPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, std::string(kMessagesPath) + "?receive_id_type=chat_id");
  EXPECT_EQ(sent[0].body,
            R"({"content":"{\"text\":\"hi\"}","msg_type":"text","receive_id":"oc_1"})");
  EXPECT_EQ(sent[0].header("authorization").value_or(""), "Bearer t-1");
}

TEST_F(LarkReplyTest, FailureTexts) {
  struct Case {
    std::string reply;
    std::string message;  // "-" = not reached
    std::string chat;
    std::string error;
  };
  // With a chat id, the error puts the new message's failure first and appends the reply's as
  // reply_error. A blank chat id allows no fallback, so the reply's error stands alone. HTTP
  // errors and a nonzero code in a 200 answer are worded differently.
  const std::vector<Case> cases = {
      {lark_answer(400, "bad"), lark_answer(500, "x"), "oc_1",
       "飞书主动发送返回 HTTP 500：x；reply_error=飞书 reply 返回 HTTP 400：bad"},
      {FakeLark::ok(R"({"code":1,"msg":"x"})"), "-", " ", "飞书 reply 返回错误：x"},
      {FakeLark::ok(R"({"code":1,"msg":"x"})"), FakeLark::ok(R"({"code":230002,"msg":"no perm"})"),
       "oc_1", "飞书主动发送失败: no perm；reply_error=飞书 reply 返回错误：x"},
  };
  // One token is enough for the whole test, since these failures do not drop it from the cache.
  script_token("t-1");
  for (const Case& c : cases) {
    lark_.script(kReplyPath, c.reply);
    if (c.message != "-") lark_.script(kMessagesPath, c.message);
    auto r = send_lark_reply(*tokens_, card_, "om_1", c.chat, "hi");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
  // A new message that cannot be sent at all: the ASCII separator.
  lark_.script(kReplyPath, lark_answer(400, "bad"));
  lark_.script(kMessagesPath, "");
  auto unsent = send_lark_reply(*tokens_, card_, "om_1", "oc_1", "hi");
  ASSERT_FALSE(unsent.ok());
  // Only the two ends are compared; the transport's own wording between them is left open.
  EXPECT_EQ(unsent.error().rfind("飞书主动发送失败: ", 0), 0u);
  const std::string tail = "; reply_error=飞书 reply 返回 HTTP 400：bad";
  EXPECT_EQ(unsent.error().substr(unsent.error().size() - tail.size()), tail);
}

// The same two failures as in the first case of FailureTexts, now with the dispatcher's prefix in
// front and still on one line.
TEST_F(LarkReplyTest, ThroughTheDispatchBothFailuresReadAsOneLine) {
  bridge_.install_channel_connection_for_tests(
      "lark", {nullptr, nullptr,
               [this](const codex_toolbox::MobileChannelBinding& card, const Json& record,
                      std::string_view text) {
                 // The card comes from the bridge's stored state, not from card_, so the test
                 // fills in its credentials through edit_card.
                 return channels::send_lark_record_reply(*tokens_, card, record, text);
               },
               nullptr});
  sync_threads({"t1"});
  edit_card("lark", [&](auto& c) {
    c.credentials.set("appId", "cli_a");
    c.credentials.set("appSecret", "sec");
    c.credentials.set("baseUrl", lark_.base());
    c.thread_id = "t1";
    c.enabled = true;
    c.user_id = "ou_owner";
  });
  script_token("t-1");
  lark_.script(kReplyPath, lark_answer(400, "bad"));
  lark_.script(kMessagesPath, lark_answer(500, "x"));
  const Json message = {{"type", "message"},      {"messageId", "om_1"}, {"chatId", "oc_1"},
                        {"senderId", "ou_owner"}, {"chatType", "p2p"},   {"text", "hi"}};
  auto r = bridge_.dispatch_channel_message("lark", message);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(
      r.error(),
      "飞书回发失败：飞书主动发送返回 HTTP 500：x；reply_error=飞书 reply 返回 HTTP 400：bad");
}

// HTTP 401 and a 200 answer with code 99991663 both count as a refused token: it is dropped, a new
// one fetched and the chunk sent again.
TEST_F(LarkReplyTest, ARefusedTokenIsDroppedAndTheChunkSentOnceMore) {
  for (const std::string& refusal :
       {lark_answer(401, "{}"), FakeLark::ok(R"({"code":99991663,"msg":"token invalid"})")}) {
    // Without a new cache the second round would start with the first round's "new" token and not
    // fetch "old".
    tokens_ = std::make_unique<channels::LarkTokenCache>();
    script_token("old");
    script_token("new");
    lark_.script(kReplyPath, refusal);
    // The fake's record grows across rounds, so positions are counted from here: 0 in the first
    // round, 2 in the second.
    const std::size_t before = lark_.requests_to(kReplyPath).size();
    ASSERT_TRUE(send_lark_reply(*tokens_, card_, "om_1", "oc_1", "hi").ok());
    const auto replies = lark_.requests_to(kReplyPath);
    ASSERT_EQ(replies.size(), before + 2);
    EXPECT_EQ(replies[before].header("authorization").value_or(""), "Bearer old");
    EXPECT_EQ(replies[before + 1].header("authorization").value_or(""), "Bearer new");
  }
  EXPECT_TRUE(lark_.requests_to(kMessagesPath).empty());
  // Refused twice: the chat fallback follows, with the new token.
  tokens_ = std::make_unique<channels::LarkTokenCache>();
  script_token("a");
  script_token("b");
  // One retry is the limit. The second 401 is handled like any refused reply and leads to the
  // chat.
  lark_.script(kReplyPath, lark_answer(401, "no"));
  lark_.script(kReplyPath, lark_answer(401, "no"));
  ASSERT_TRUE(send_lark_reply(*tokens_, card_, "om_1", "oc_1", "hi").ok());
  ASSERT_EQ(lark_.requests_to(kMessagesPath).size(), 1u);
  EXPECT_EQ(lark_.requests_to(kMessagesPath)[0].header("authorization").value_or(""), "Bearer b");
}

// A code of 0 with an empty token is still a failure. Failed fetches leave nothing in the cache,
// so each of the three calls asks for a token again.
TEST_F(LarkReplyTest, TokenFailuresAndOddAnswers) {
  lark_.script(kTokenPath, FakeLark::ok(R"({"code":0,"tenant_access_token":"","msg":"bad"})"));
  EXPECT_EQ(send_lark_reply(*tokens_, card_, "om_1", "", "hi").error(),
            "获取飞书 tenant_access_token 失败: bad");
  lark_.script(kTokenPath, lark_answer(500, "down"));
  EXPECT_EQ(send_lark_reply(*tokens_, card_, "om_1", "", "hi").error(),
            "平台接口返回 HTTP 500：down");
  // A reply answered 200 with a body that is not JSON counts as delivered;
  // a message id with "/" is encoded into the path.
  script_token("t-1");
  lark_.script("/open-apis/im/v1/messages/a%2Fb/reply", FakeLark::ok("not json"));
  ASSERT_TRUE(send_lark_reply(*tokens_, card_, "a/b", "", "hi").ok());
  EXPECT_EQ(lark_.requests_to("/open-apis/im/v1/messages/a%2Fb/reply").size(), 1u);
  EXPECT_TRUE(lark_.requests_to(kMessagesPath).empty());
}

}  // namespace
}  // namespace lumenhold::testing
