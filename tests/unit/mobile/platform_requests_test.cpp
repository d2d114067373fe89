/*
 * Pins how a chat platform's JSON answer is judged and how one HTTP exchange is turned into a
 * value or an error text. The first tests feed parsed JSON straight to the helpers that look for a
 * result code, an error message or a text field. The fixture's tests go through a real client and
 * a loopback server, so that status, body and transport failures take the whole path from the POST
 * to the returned Result. The error prefixes tell apart a request that failed, a body that broke
 * off, an HTTP error status and a body that is not JSON.
 */
#include "mobile/platform_requests.h"

#include <gtest/gtest.h>

#include "unit/support/loopback_http_server.h"
#include "unit/support/temp_home.h"

namespace lumenhold::mobile {
namespace {

using foundation::Json;
using testing::LoopbackHttpServer;

TEST(PlatformAnswers, CodeAndMessage) {
  struct Case {
    const char* answer;
    // A "code" key that is present decides even when it is null, so the errcode 5 beside it is not
    // consulted; alone, the same errcode fails the answer. Strings are trimmed first, which makes
    // " 0 " a success and leaves "1" a failure. Numbers outside the signed integers, 1.5 and
    // 18446744073709551615, pass, while -1 fails.
    bool ok;
  } codes[] = {{"{}", true},
               {R"({"code":null,"errcode":5})", true},
               {R"({"errcode":5})", false},
               {R"({"code":" 0 "})", true},
               {R"({"code":""})", true},
               {R"({"code":"1"})", false},
               {R"({"code":1.5})", true},
               {R"({"code":18446744073709551615})", true},
               {R"({"code":0})", true},
               {R"({"code":true})", false},
               {R"({"code":-1})", false},
               {R"({"code":[]})", false}};
  for (const Case& c : codes) EXPECT_EQ(platform_code_ok(Json::parse(c.answer)), c.ok) << c.answer;

  struct Msg {
    const char* answer;
    // The first key present settles the search: a "msg" that is a number or blank gives the
    // fallback text although "errmsg" or "message" holds "x". A message that is found keeps its
    // padding, as " busy " shows.
    const char* message;
  } msgs[] = {{R"({"msg":5,"errmsg":"x"})", "接口返回异常"},
              {R"({"msg":"  ","message":"x"})", "接口返回异常"},
              {R"({"message":" busy "})", " busy "},
              {R"({"errmsg":"bad"})", "bad"},
              {"[]", "接口返回异常"}};
  for (const Msg& m : msgs)
    EXPECT_EQ(platform_error_message(Json::parse(m.answer), "接口返回异常"), m.message) << m.answer;
}

TEST(JsonFirstTextField, FirstNonBlankStringWins) {
  struct Case {
    const char* what;
    const char* json;
    // The caller's order of keys decides, not the order in the document: {"b", "a"} gives "2".
    // Unlike the error message above, a blank or non-string value here lets the search go on, and
    // the result is trimmed.
    std::initializer_list<std::string_view> keys;
    const char* expected;
  } cases[] = {
      {"blank first, padded second", R"({"a":"  ","b":"  word "})", {"a", "b"}, "word"},
      {"a number is passed over", R"({"a":5})", {"a"}, ""},
      {"flag, object, null passed over",
       R"({"a":true,"b":{},"c":null,"d":"x"})",
       {"a", "b", "c", "d"},
       "x"},
      {"key order decides", R"({"a":"1","b":"2"})", {"b", "a"}, "2"},
      {"missing keys", R"({"a":"1"})", {"z"}, ""},
      {"an array has no members", R"(["a","b"])", {"a"}, ""},
      {"a string has no members", R"("a")", {"a"}, ""},
      {"Unicode blanks are trimmed", "{\"a\":\"\u3000x\u3000\"}", {"a"}, "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(json_first_text_field(Json::parse(c.json), c.keys), c.expected);
  }
}

class PlatformResponse : public ::testing::Test {
 protected:
  Result<Json> post(LoopbackHttpServer& server) {
    auto client = net::build_http_client(5);
    // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that returns a
    // value.
    EXPECT_TRUE(client.ok());
    return read_platform_response(*client, server.url("/api"), Json{{"k", "v"}});
  }
  testing::TempHome home_;
};

TEST_F(PlatformResponse, AnswersAndTheirErrors) {
  struct Case {
    const char* what;
    std::string raw;  // the whole answer
    // With nullopt the case must fail with exactly `error`; otherwise the parsed value must equal
    // this document. An empty or blank 200 body counts as {}, so callers get an object and no
    // parse error.
    std::optional<std::string> json;
    std::string error;
  } cases[] = {
      {"empty 200 body", LoopbackHttpServer::response(200, ""), "{}", ""},
      {"blank 200 body", LoopbackHttpServer::response(200, " \r\n\t\n"), "{}", ""},
      {"2xx array", LoopbackHttpServer::response(201, " [1,\"a\"] "), R"([1,"a"])", ""},
      {"bare number", LoopbackHttpServer::response(200, "7"), "7", ""},
      {"500 is not parsed", LoopbackHttpServer::response(500, "{broken"), std::nullopt,
       "平台接口返回 HTTP 500：{broken"},
      {"401 with its body", LoopbackHttpServer::response(401, "B"), std::nullopt,
       "平台接口返回 HTTP 401：B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackHttpServer server([&](const testing::SeenRequest&,
                                  LoopbackHttpServer::Connection& conn) { conn.write(c.raw); });
    auto r = post(server);
    if (c.json) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, Json::parse(*c.json));
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    }
    const auto seen = server.requests();
    // One request for each case, the 500 and 401 answers included: an error status must not lead
    // to a second POST.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, R"({"k":"v"})");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  }
}

TEST_F(PlatformResponse, NotJsonNamesTheParserAndTheBody) {
  LoopbackHttpServer server([](const testing::SeenRequest&, LoopbackHttpServer::Connection& c) {
    c.write(LoopbackHttpServer::response(200, "plain words"));
  });
  auto r = post(server);
  ASSERT_FALSE(r.ok());
  // The parser's own wording stands between the prefix and the body, so only the two ends are
  // compared.
  EXPECT_TRUE(r.error().starts_with("平台接口返回不是 JSON: ")) << r.error();
  EXPECT_TRUE(r.error().ends_with("; plain words")) << r.error();
}

TEST_F(PlatformResponse, NothingBackAndABrokenBodyAreTold) {
  {
    // The handler returns without writing, so the client gets no status line and the request
    // itself counts as failed.
    LoopbackHttpServer closed([](const testing::SeenRequest&, LoopbackHttpServer::Connection&) {});
    auto r = post(closed);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("平台接口请求失败: ")) << r.error();
  }
  {
    LoopbackHttpServer cut([](const testing::SeenRequest&, LoopbackHttpServer::Connection& c) {
      // The header promises 100 bytes and 5 follow. The status has already arrived by then, so the
      // failure belongs to reading the body and gets another prefix than the one above.
      c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n{\"a\":");
    });
    auto r = post(cut);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("平台接口响应读取失败: ")) << r.error();
  }
  auto client = net::build_http_client(5);
  ASSERT_TRUE(client.ok());
  // No server takes part: a URL that can't be parsed comes back as an error of the Result, under
  // the same prefix as a failed request.
  auto bad_url = read_platform_response(*client, "not a url", Json::object());
  ASSERT_FALSE(bad_url.ok());
  EXPECT_TRUE(bad_url.error().starts_with("平台接口请求失败: ")) << bad_url.error();
}

}  // namespace
}  // namespace lumenhold::mobile
