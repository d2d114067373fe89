/*
 * Checks how Markdown becomes QQ text, how long a QQ token is kept, and how send_qq_reply picks an
 * endpoint, numbers its messages and recovers from a refused token. The fixture's loopback server
 * plays both the token endpoint and the message endpoints, and two environment variables point the
 * code under test at it. Each reply runs through the shared cache_, so a token fetched for one
 * reply can serve the next. The tests then read the recorded requests to see which token, path and
 * body were sent.
 */
#include "channels/qq/qq_reply.h"

#include <gtest/gtest.h>

#include <atomic>

#include "unit/support/loopback_http_server.h"
#include "unit/support/scoped_env.h"
#include "unit/support/temp_home.h"

namespace lumenhold::channels {
namespace {

using foundation::Json;
using testing::LoopbackHttpServer;
using testing::ScopedEnv;
using testing::SeenRequest;

// A link needs its parenthesis right after the bracket, so "[label] (x)" stays as it is. Fence
// lines vanish while the text inside keeps its Markdown, and an unclosed fence runs to the end.
// Runs of blank lines shrink to one, and trimming the whole text removes the first line's indent
// but not the second's.
TEST(MarkdownToQqTextTest, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"## Title", "Title"},
      {"> quoted", "quoted"},
      {"> # kept", "# kept"},  // headings are tested before quotes
      {"- item\n* star\n+ plus", "• item\n• star\n• plus"},
      {"a **bold** and `code` and __u__", "a bold and code and u"},
      {"[L](http://h)", "L (http://h)"},
      {"![](http://img)", "http://img"},
      {"![alt](http://img)", "alt (http://img)"},
      {"[label]()", "label"},
      {"[label] (x)", "[label] (x)"},
      {"[open (x)", "[open (x)"},
      {"```\n**raw** # x\n```\nafter", "**raw** # x\nafter"},
      {"~~~\nunclosed **x**\n## y", "unclosed **x**\n## y"},
      {"a\n\n\n\nb", "a\n\nb"},
      {"\n\n   indented first\n  second\n\n", "indented first\n  second"},
      {"## T\r\n- **a**\r\n[L](http://h)", "T\n• a\nL (http://h)"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(markdown_to_qq_text(in), want) << in;
}

// 7200 gives 7200 - 60 = 7140, and 30 stops at 0 instead of going to -30. A number held in a
// string is not converted: it gives 1740, just like a missing field.
TEST(QqTokenLifetimeTest, IntegersLessAMinuteElseTheDefault) {
  EXPECT_EQ(qq_token_lifetime(Json{{"expires_in", 7200}}), 7140);
  EXPECT_EQ(qq_token_lifetime(Json{{"expires_in", "7200"}}), 1740);
  EXPECT_EQ(qq_token_lifetime(Json{{"expires_in", 30}}), 0);
  EXPECT_EQ(qq_token_lifetime(Json::object()), 1740);
}

// A fake QQ open platform: tokens "T1", "T2", … and the message endpoints,
// which refuse the tokens listed in `refused` with 401.
class QqReplyTest : public ::testing::Test {
 protected:
  QqReplyTest()
      : server_([this](const SeenRequest& r, LoopbackHttpServer::Connection& c) {
          // This branch comes before the refusal check, so new tokens are handed out even while
          // every message is refused. The running number in the token shows which fetch a later
          // message used.
          if (r.target == "/app/getAppAccessToken") {
            c.write(LoopbackHttpServer::response(
                200, Json{{"access_token", "T" + std::to_string(++tokens_)}, {"expires_in", 7200}}
                         .dump()));
            return;
          }
          const std::string auth = r.header("authorization").value_or("");
          // An empty refused_ stands for no refused token, so it must not be compared with the
          // header.
          if (refuse_all_ || (refused_ != "" && auth == "QQBot " + refused_)) {
            c.write(LoopbackHttpServer::response(401, R"({"message":"token expired"})"));
            return;
          }
          c.write(LoopbackHttpServer::response(200, R"({"id":"ok"})"));
        }),
        token_host_("LUMENHOLD_QQ_BOT_TOKEN_URL", server_.url().c_str()),
        api_host_("LUMENHOLD_QQ_BOT_API_URL", server_.url().c_str()) {}

  std::vector<SeenRequest> messages() const {
    std::vector<SeenRequest> out;
    for (const SeenRequest& r : server_.requests())
      if (r.target != "/app/getAppAccessToken") out.push_back(r);
    return out;
  }
  // Two separate snapshots of the request list are subtracted, so call it only when no reply is
  // under way.
  int token_requests() const {
    return static_cast<int>(server_.requests().size() - messages().size());
  }

  static MobileChannelBinding card(const std::string& app_id) {
    MobileChannelBinding c;
    c.channel = "qq";
    c.credentials.set("appId", " " + app_id + " ");
    c.credentials.set("appSecret", "secret");
    return c;
  }

  testing::TempHome home_;
  QqTokenCache cache_;
  std::atomic<int> tokens_{0};
  std::string refused_;
  std::atomic<bool> refuse_all_{false};
  // Declared after the state its handler uses, so that state outlives the server, and before the
  // two variables, which are built from its URL.
  LoopbackHttpServer server_;
  ScopedEnv token_host_;
  ScopedEnv api_host_;
};

TEST_F(QqReplyTest, GroupReplyIsPlainTextWithSortedKeysAndRunningSequence) {
  const Json message = {{"scene", "group"},
                        {"groupOpenid", "g1"},
                        {"openid", "u1"},
                        {"messageId", "m1"},
                        {"eventId", " "}};
  ASSERT_TRUE(send_qq_reply(cache_, card("reply-a"), message, "## T\n- **a**\n[L](http://h)"));
  ASSERT_TRUE(send_qq_reply(cache_, card("reply-a"), message, "second"));
  const auto sent = messages();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].target, "/v2/groups/g1/messages");
  EXPECT_EQ(sent[0].header("authorization"), "QQBot T1");
  const Json first = Json::parse(sent[0].body);
  // Comparing the dumped text instead of parsed objects also pins the key order and rules out
  // extra fields. The sequence number is copied from the body itself because its starting value is
  // not fixed.
  EXPECT_EQ(sent[0].body, Json({{"content", "T\n• a\nL (http://h)"},
                                {"msg_id", "m1"},
                                {"msg_seq", first["msg_seq"]},
                                {"msg_type", 0}})
                              .dump());
  // The event id was a single space, which counts as absent.
  EXPECT_EQ(sent[0].body.find("event_id"), std::string::npos);
  EXPECT_EQ(Json::parse(sent[1].body)["msg_seq"], first["msg_seq"].get<std::uint64_t>() + 1);
  EXPECT_EQ(token_requests(), 1);  // the cached token serves the second reply
}

TEST_F(QqReplyTest, EndpointsByScene) {
  // A group id wins even though the scene says c2c. Ids are percent-encoded, since the slash in
  // "u/1" would otherwise split the path.
  ASSERT_TRUE(
      send_qq_reply(cache_, card("reply-b"), Json{{"scene", "c2c"}, {"group_openid", "g 2"}}, "x"));
  ASSERT_TRUE(
      send_qq_reply(cache_, card("reply-b"), Json{{"scene", "c2c"}, {"openId", "u/1"}}, "x"));
  const auto sent = messages();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].target, "/v2/groups/g%202/messages");
  EXPECT_EQ(sent[1].target, "/v2/users/u%2F1/messages");
  // A group message without its group id is an error; it does not fall back to the user's openid,
  // which would answer in private.
  auto no_group =
      send_qq_reply(cache_, card("reply-b"), Json{{"scene", "group"}, {"openid", "u"}}, "x");
  ASSERT_FALSE(no_group);
  EXPECT_EQ(no_group.error(), "缺少 QQ 群聊 group_openid，无法回复");
  auto nobody = send_qq_reply(cache_, card("reply-b"), Json{{"scene", "c2c"}}, "x");
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error(), "缺少 QQ 用户 openid，无法回复");
}

TEST_F(QqReplyTest, ARefusedTokenIsDroppedAndThePieceSentOnceMore) {
  const Json message = {{"scene", "c2c"}, {"openid", "u1"}};
  ASSERT_TRUE(send_qq_reply(cache_, card("reply-c"), message, "one"));
  refused_ = "T1";
  ASSERT_TRUE(send_qq_reply(cache_, card("reply-c"), message, "two"));
  auto sent = messages();
  // "one" went out with T1, "two" was refused with T1 and then sent again with T2, which makes
  // three messages and two token fetches.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].header("authorization"), "QQBot T1");
  EXPECT_EQ(sent[2].header("authorization"), "QQBot T2");
  EXPECT_EQ(Json::parse(sent[2].body)["content"], "two");
  EXPECT_EQ(token_requests(), 2);

  // A refusal of the fresh token too is the reply's error; once more only.
  refuse_all_ = true;
  auto failed = send_qq_reply(cache_, card("reply-c"), message, "three");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), R"(QQ 回复返回 HTTP 401：{"message":"token expired"})");
  // The three earlier messages and two tries of "three" make five.
  EXPECT_EQ(messages().size(), 5u);
}

}  // namespace
}  // namespace lumenhold::channels
