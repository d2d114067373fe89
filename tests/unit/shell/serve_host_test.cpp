// The serve host in this process, against the real command table, driven by a
// plain HTTP client.
#include "shell/serve_host.h"

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "channels/qq/qq_gateway.h"
#include "channels/wechat/wechat_qr.h"
#include "commands/app_services.h"
#include "commands/dispatch.h"
#include "foundation/events.h"
#include "foundation/json.h"
#include "unit/shell/http_test_client.h"
#include "unit/support/scoped_env.h"
#include "unit/support/server_pressure.h"
#include "unit/support/temp_home.h"

namespace lumenhold::shell {
namespace {

using testing::EventStream;
using testing::http_request;
using testing::invoke;

// Runs a serve host inside the test process on a loopback port the system picks, and checks what
// it answers over real HTTP. The fixture wires the host to the real command table and to a
// recorder of listen reports, loads the page, then runs the event loop on a thread of its own
// while the test body acts as the client. A request's effect is read from the answer, from the
// shared application state or from the recorded event names. The tests depend on the handlers
// being set before the page is loaded, and on the loop being stopped before the pool and the host
// go down. The remaining tests call the address parser and the bridge injection directly, without
// a host.
class NullApp : public commands::AppHandle {
 public:
  // Drops what commands emit through the app handle; the tests that look at events send them
  // through the host instead.
  void emit(std::string_view, const foundation::OrderedJson&) override {}
};

// GoogleTest builds a new fixture object for each test, so flags such as cancel_requested and the
// ids of path prompts start afresh and no test sees what another left behind.
class ServeHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system choose a free port, so runs side by side do not collide; the number
    // actually bound is read back below, after the page is loaded.
    host_ = std::make_unique<ServeHost>(ServeAddress{"127.0.0.1", 0}, kToken, context_);
    // A derived fixture has to set this in its constructor: by the time its test body runs, the
    // host is already serving.
    if (head_timeout_) host_->set_head_timeout_for_tests(*head_timeout_);
    host_->set_command_handler([this](commands::CommandCall& call) {
      // dispatch_command returns false when the table has no such name. The rejection made here is
      // what a caller reads as "Command nope not found".
      if (!dispatcher_.dispatch_command(call)) {
        call.reply.reject(commands::command_not_found(call.name));
      }
    });
    host_->set_listen_handler([this](std::string_view event) {
      // The host calls this while the test's thread may be reading the list, so both sides take
      // the mutex. The name is copied into a string because the view need not outlive the call.
      std::lock_guard lock(listened_mutex_);
      listened_.emplace_back(event);
    });
    // A failure here leaves SetUp before the loop's thread is started. GoogleTest still calls
    // TearDown then, which is why that checks joinable() first.
    ASSERT_TRUE(host_->load_page().ok());
    port_ = host_->port();
    // run_event_loop blocks until quit is called, so it gets a thread and leaves the test's own
    // thread free to send requests.
    ui_ = std::thread([this] { exit_code_ = host_->run_event_loop(); });
  }

  // The order matters: quit lets the loop return, the join waits for that, and only then are the
  // pool and the host shut down. A std::thread destroyed while still joinable would end the whole
  // test program.
  void TearDown() override {
    host_->quit(0);
    if (ui_.joinable()) ui_.join();
    pool_.shutdown();
    host_->shutdown();
  }

  std::string host_header() const { return "127.0.0.1:" + std::to_string(port_); }

  // The wrong-token case differs from this in its last character alone, so a comparison that stops
  // early or checks just the length would show.
  static constexpr const char* kToken = "test-token-1234";
  // Left empty, the host keeps its own head timeout.
  std::optional<std::chrono::milliseconds> head_timeout_;
  // Declared ahead of the context, the state and the services: members are built in this order, so
  // the temporary home is in place before them and is removed after them.
  testing::TempHome home_;
  ApplicationContext context_;
  NullApp app_;
  foundation::AppState state_;
  commands::WorkerPool pool_;
  smart_control::SmartControl control_;
  mobile::MobileBridge bridge_;
  // Holds references or pointers to the members above, which therefore have to stay declared
  // before it. The command table is the program's own, so the answers checked below are those of
  // the real commands.
  commands::Dispatcher dispatcher_{
      app_,  state_,
      pool_, commands::command_table(),
      {},    commands::AppServices{.smart_control = &control_, .mobile = &bridge_}};
  std::unique_ptr<ServeHost> host_;
  std::uint16_t port_ = 0;
  std::thread ui_;
  int exit_code_ = -1;
  // Guards listened_, which the listen handler fills and listened() reads.
  std::mutex listened_mutex_;
  std::vector<std::string> listened_;

  // Returns a copy made under the lock, so a test can compare it while the handler may still be
  // adding names.
  std::vector<std::string> listened() {
    std::lock_guard lock(listened_mutex_);
    return listened_;
  }
};

// Each row breaks one thing about the caller and names the status that must follow. cancel_switch
// serves as the probe because its run leaves a visible mark, cancel_requested. The page itself
// needs no token, yet a wrong Host or Origin still refuses it; the events route takes its token
// from the query.
TEST_F(ServeHostTest, CallersAreCheckedBeforeAnythingRuns) {
  // Host and Origin are compared with their port, so the accepted rows have to carry the one the
  // system picked.
  const std::string p = std::to_string(port_);
  struct Case {
    const char* what;
    std::string method, target;
    testing::Headers headers;
    int status;
  } cases[] = {
      {"no token", "POST", "/api/invoke/cancel_switch", {}, 401},
      {"wrong token",
       "POST",
       "/api/invoke/cancel_switch",
       {{"Authorization", "Bearer test-token-1235"}},
       401},
      {"token of another scheme",
       "POST",
       "/api/invoke/cancel_switch",
       {{"Authorization", std::string("Basic ") + kToken}},
       401},
      {"events without token", "GET", "/api/events", {}, 401},
      {"events with a wrong token", "GET", "/api/events?token=nope", {}, 401},
      {"foreign Host",
       "POST",
       "/api/invoke/cancel_switch",
       {{"Authorization", std::string("Bearer ") + kToken}, {"Host", "evil.example:" + p}},
       403},
      {"Host with another port", "GET", "/index.html", {{"Host", "127.0.0.1:1"}}, 403},
      {"foreign Origin",
       "POST",
       "/api/invoke/cancel_switch",
       {{"Authorization", std::string("Bearer ") + kToken}, {"Origin", "http://evil.example"}},
       403},
      {"Origin null", "GET", "/index.html", {{"Origin", "null"}}, 403},
      {"the page from localhost", "GET", "/index.html", {{"Host", "localhost:" + p}}, 200},
      {"served Origin",
       "POST",
       "/api/invoke/cancel_switch",
       {{"Authorization", std::string("Bearer ") + kToken}, {"Origin", "http://127.0.0.1:" + p}},
       200},
      {"localhost Origin",
       "POST",
       "/api/invoke/cancel_switch",
       {{"Authorization", std::string("Bearer ") + kToken}, {"Origin", "http://localhost:" + p}},
       200},
      {"invoke by GET",
       "GET",
       "/api/invoke/cancel_switch",
       {{"Authorization", std::string("Bearer ") + kToken}},
       405},
      {"unknown api path", "GET", "/api/other", {}, 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(http_request(port_, c.method, c.target, c.headers).status, c.status);
  }
  // Only the accepted calls reached the table.
  EXPECT_TRUE(state_.cancel_requested.load());
}

// The test above ends with the flag set by its accepted calls, so it cannot show that a refused
// call left it alone. Here the state is fresh and the calls sent are refused ones, one for its
// Origin and one for its missing token.
TEST_F(ServeHostTest, RefusedCallNeverRunsItsCommand) {
  EXPECT_EQ(http_request(port_, "POST", "/api/invoke/cancel_switch",
                         {{"Authorization", std::string("Bearer ") + kToken},
                          {"Origin", "http://evil.example"}})
                .status,
            403);
  EXPECT_EQ(http_request(port_, "POST", "/api/invoke/cancel_switch").status, 401);
  EXPECT_FALSE(state_.cancel_requested.load());
}

// A command's failure is an answer, not an HTTP error: the status stays 200 and "ok" tells the two
// apart. An empty body is accepted by cancel_switch, which needs no arguments. For "not json" the
// parser takes the n as the start of null and stops at the o, hence column 2.
TEST_F(ServeHostTest, InvokeAnswers) {
  struct Case {
    const char* command;
    const char* body;
    std::string answer;
  } cases[] = {
      {"cancel_switch", "", R"({"ok":true,"result":null})"},
      {"nope", "{}", R"({"ok":false,"error":"Command nope not found"})"},
      {"add_profile", "{}",
       R"({"ok":false,"error":"invalid args `name` for command `add_profile`: command add_profile missing required key name"})"},
      {"switch_profile", "not json",
       R"({"ok":false,"error":"invalid args for command `switch_profile`: the body is not JSON: syntax error while parsing value - invalid literal at line 1 column 2"})"},
      {"get_profiles", "{}", R"({"ok":true,"result":{"profiles":[]}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto answer = invoke(port_, kToken, c.command, c.body);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.headers["content-type"], "application/json");
    EXPECT_EQ(answer.body, c.answer);
  }
}

// A body that does not parse is refused by every command, with what the
// parser found and where; a command with parameters and one without alike.
TEST_F(ServeHostTest, ABodyThatIsNotJsonIsRefusedByEveryCommand) {
  // The brackets balance, so depth is the one thing wrong with this text. The error names column
  // 513, the bracket that goes one level past the 512 the parser takes.
  const std::string deep = std::string(513, '[') + std::string(513, ']');
  // Columns count bytes from 1. In {"id":"a\xff"} the bad byte is the ninth; for the lone
  // surrogate the fault shows at the closing quote, column 14, where a second escape had to begin;
  // for a text that just stops, as "{" does, the column is one past its end.
  struct Case {
    const char* what;
    std::string body;
    std::string cause;
  } cases[] = {
      {"half an object", "{",
       "syntax error while parsing object key - unexpected end of input; "
       "expected string literal at line 1 column 2"},
      {"invalid UTF-8", "{\"id\":\"a\xff\"}",
       "syntax error while parsing value - invalid string: ill-formed UTF-8 byte at line 1 "
       "column 9"},
      {"invalid UTF-8 alone", "\xc3",
       "syntax error while parsing value - invalid literal at line 1 column 1"},
      {"lone surrogate", R"({"id":"\ud800"})",
       "syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF must be "
       "followed by U+DC00..U+DFFF at line 1 column 14"},
      {"NaN", R"({"id":NaN})",
       "syntax error while parsing value - invalid literal at line 1 column 7"},
      {"trailing bytes", R"({"id":"a"} x)",
       "syntax error while parsing value - invalid literal; expected end of input at line 1 column "
       "12"},
      {"too deep", deep, "recursion limit exceeded at line 1 column 513"},
  };
  // Three commands times seven bodies. cancel_switch is among them although it takes no arguments:
  // its body has to be parsed before it runs.
  for (const char* command : {"switch_profile", "cancel_switch", "get_data_dir_info"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(command) + ": " + c.what);
      auto answer = invoke(port_, kToken, command, c.body);
      EXPECT_EQ(answer.status, 200);
      // The expected text is serialised from an ordered object, so "ok" stays ahead of "error" as
      // in the answer.
      EXPECT_EQ(answer.body, foundation::to_compact_json(foundation::OrderedJson{
                                 {"ok", false},
                                 {"error", "invalid args for command `" + std::string(command) +
                                               "`: the body is not JSON: " + c.cause}}));
    }
  }
  // cancel_switch was called with every broken body above, and none of those calls may have run
  // it.
  EXPECT_FALSE(state_.cancel_requested.load());
}

// Large bodies are parsed off the server's threads, with the same answers.
TEST_F(ServeHostTest, LargeBodiesAreAnsweredAsSmallOnes) {
  // An entry such as "n0":1, is 7 bytes and "n99999":1, is 11; together the 100000 entries make
  // 1088890 bytes. The text ends in a comma, so another key has to follow for the object to be
  // valid.
  std::string names;
  for (int i = 0; i < 100000; ++i) names += "\"n" + std::to_string(i) + "\":1,";
  const std::string body = "{" + names + R"("id":"nope"})";
  // Keeps the test honest if the generated text is ever shortened: a small body would give the
  // same answers without trying the path for large ones.
  ASSERT_GT(body.size(), 64u * 1024);
  EXPECT_EQ(invoke(port_, kToken, "cancel_switch", body).body, R"({"ok":true,"result":null})");
  EXPECT_TRUE(state_.cancel_requested.load());
  EXPECT_EQ(
      invoke(port_, kToken, "add_profile", body).body,
      R"({"ok":false,"error":"invalid args `name` for command `add_profile`: command add_profile missing required key name"})");
  // The object is cut off after its last comma, where the parser wants a key. The text is
  // names.size() + 1 bytes long with its opening brace, and the error points one past the end,
  // hence + 2.
  EXPECT_EQ(
      invoke(port_, kToken, "cancel_switch", "{" + names).body,
      R"({"ok":false,"error":"invalid args for command `cancel_switch`: the body is not JSON: syntax error while parsing object key - unexpected end of input; expected string literal at line 1 column )" +
          std::to_string(names.size() + 2) + "\"}");
}

// Two streams are open so that the event has to be delivered to both, not just to the first or the
// latest page.
TEST_F(ServeHostTest, EventFromAWorkerThreadReachesEveryPage) {
  EventStream first(port_, std::string("/api/events?token=") + kToken);
  EventStream second(port_, std::string("/api/events?token=") + kToken);
  // Both streams must be known to the host before the event goes out, otherwise it could be sent
  // while a page is still connecting and the waits below would fail.
  ASSERT_TRUE(first.wait_for(": connected\n\n"));
  ASSERT_TRUE(second.wait_for(": connected\n\n"));
  EXPECT_NE(first.received().find("Content-Type: text/event-stream"), std::string::npos);

  // The sink a switch is handed, as the shell builds it over its host.
  const foundation::EventSink to_pages = [this](std::string_view event, std::string payload) {
    host_->emit_event(event, std::move(payload));
  };
  // The emit comes from a thread that is neither the loop's nor the test's, as it would when a
  // worker reports progress. The lambda borrows to_pages, which is safe to do because the join
  // comes before the end of its scope.
  std::thread worker([&to_pages] {
    foundation::emit_to(to_pages, "switch-progress",
                        to_json(foundation::ProgressEvent{2, 6, "写入配置"}));
  });
  worker.join();
  const std::string frame =
      "event: switch-progress\ndata: {\"step\":2,\"total\":6,\"label\":\"写入配置\"}\n\n";
  EXPECT_TRUE(first.wait_for(frame)) << first.received();
  EXPECT_TRUE(second.wait_for(frame)) << second.received();
}

// The program-side dialog goes to the page as an event; the page's answer
// comes back on its own route, once.
TEST_F(ServeHostTest, PathPromptIsAnsweredByThePageOnce) {
  const std::string events = std::string("/api/events?token=") + kToken;
  const testing::Headers bearer{{"Authorization", std::string("Bearer ") + kToken}};
  auto first = std::make_unique<EventStream>(port_, events);
  ASSERT_TRUE(first->wait_for(": connected"));
  // pick_path blocks until the prompt is settled, so it runs on a thread of its own. Without
  // std::launch::async the call could be deferred until get() and the prompt would not be sent.
  auto picked = std::async(std::launch::async, [this] {
    return host_->pick_path({commands::PathRequest::Kind::kFile, "ZIP", {"zip"}});
  });
  // The id is "1" because this is the first prompt of a fresh host; the routes below address the
  // prompt by it.
  const std::string asked =
      "event: serve-path-prompt\ndata: "
      R"({"id":"1","kind":"file","filters":[{"name":"ZIP","extensions":["zip"]}]})"
      "\n\n";
  ASSERT_TRUE(first->wait_for(asked));
  // A page that connects while it is open is asked too.
  EventStream late(port_, events);
  ASSERT_TRUE(late.wait_for(asked));

  EXPECT_EQ(http_request(port_, "POST", "/api/path-prompt/1", {}, R"({"path":"/x.zip"})").status,
            401);
  EXPECT_EQ(http_request(port_, "GET", "/api/path-prompt/1", bearer).status, 405);
  // A usable answer is an object whose "path" is a string or null. These fail it in turn by having
  // no text, no object, a number for the path, and no "path" key.
  for (const char* bad : {"", "[]", R"({"path":1})", R"({"file":"/x.zip"})"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(http_request(port_, "POST", "/api/path-prompt/1", bearer, bad).status, 400);
  }
  // The body is well-formed, so the 404 can come only from the id, which no open prompt has.
  EXPECT_EQ(http_request(port_, "POST", "/api/path-prompt/2", bearer, R"({"path":null})").status,
            404);
  // A zero wait reads the state without blocking: none of the refused answers may have settled the
  // prompt.
  ASSERT_EQ(picked.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  EXPECT_EQ(http_request(port_, "POST", "/api/path-prompt/1", bearer, R"({"path":"/home/u/a.zip"})")
                .status,
            200);
  ASSERT_EQ(picked.wait_for(testing::kEventDeadline), std::future_status::ready);
  auto path = picked.get();
  ASSERT_TRUE(path.ok()) << path.error();
  // The result holds an optional path: a value when the page chose one, nothing when no choice was
  // made.
  EXPECT_EQ(*path, std::optional<std::string>("/home/u/a.zip"));
  // The page that did not answer is told that the prompt is over, so it need not go on asking.
  // After that the id is gone and a second answer gets 404.
  EXPECT_TRUE(late.wait_for("event: serve-path-prompt-done\ndata: {\"id\":\"1\"}"));
  EXPECT_EQ(
      http_request(port_, "POST", "/api/path-prompt/1", bearer, R"({"path":"/b.zip"})").status,
      404);
}

TEST_F(ServeHostTest, PathPromptWithoutAPageFailsAndEndsWhenThePagesGo) {
  // With no stream open there is nobody to ask, so the call returns an error at once instead of
  // waiting for a page to appear.
  auto none = host_->pick_path({commands::PathRequest::Kind::kFolder, {}, {}});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "没有打开的页面，无法选择路径");

  // Held by pointer so that the stream can be closed in the middle of the test.
  auto stream = std::make_unique<EventStream>(port_, std::string("/api/events?token=") + kToken);
  ASSERT_TRUE(stream->wait_for(": connected"));
  auto picked = std::async(std::launch::async, [this] {
    return host_->pick_path({commands::PathRequest::Kind::kFolder, {}, {}});
  });
  // Waiting for the prompt proves that pick_path found the page and is now blocked. Closing the
  // stream sooner could end in the no-page error tested above.
  ASSERT_TRUE(stream->wait_for(R"("kind":"folder","filters":[])"));
  stream.reset();  // the last page closes
  ASSERT_EQ(picked.wait_for(testing::kEventDeadline), std::future_status::ready);
  auto path = picked.get();
  // Losing the last page counts as no choice made: the call succeeds with an empty path, unlike a
  // call that found no page at all.
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, std::nullopt);
}

// The page's bridge names the events it listens to; only a well-formed list
// with the token reaches the program.
TEST_F(ServeHostTest, ListenReportsReachTheProgram) {
  const testing::Headers bearer{{"Authorization", std::string("Bearer ") + kToken}};
  EXPECT_EQ(http_request(port_, "POST", "/api/listen", {}, R"({"events":["x"]})").status, 401);
  EXPECT_EQ(http_request(port_, "GET", "/api/listen", bearer).status, 405);
  // Sixty-five short names: every entry is valid by itself, so the list can be refused only for
  // its length.
  const std::string many = [] {
    std::string text = R"({"events":[)";
    for (int i = 0; i < 65; ++i) text += std::string(i ? "," : "") + "\"e\"";
    return text + "]}";
  }();
  // One fault per body: empty, not an object, events not a list, a name that is not a string, a
  // misspelt key, a name of 129 characters, and too many names.
  for (const std::string& bad :
       {std::string(), std::string("[]"), std::string(R"({"events":"deeplink-import"})"),
        std::string(R"({"events":[1]})"), std::string(R"({"event":["deeplink-import"]})"),
        R"({"events":[")" + std::string(129, 'e') + "\"]}", many}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(http_request(port_, "POST", "/api/listen", bearer, bad).status, 400);
  }
  // Written by hand because the body is announced but not sent. 16385 is one byte over 16 KiB, and
  // the 413 has to come from the head alone.
  const std::string head = "POST /api/listen HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                           "\r\nAuthorization: Bearer " + kToken +
                           "\r\nContent-Length: 16385\r\n\r\n";
  // rfind with position 0 matches only at the start, so this is a prefix test on the status line.
  EXPECT_EQ(testing::answer_to_head(port_, head).rfind("HTTP/1.1 413 ", 0), 0u);
  // Checked before the valid report is sent, since afterwards the list is no longer empty.
  EXPECT_TRUE(listened().empty());

  const auto answer = http_request(port_, "POST", "/api/listen", bearer,
                                   R"({"events":["mobile-channel-status","deeplink-import"]})");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"ok":true})");
  // Read straight after the answer, with no wait: the handler must have run by the time the 200
  // arrives. The names keep the order the page gave them.
  EXPECT_EQ(listened(), (std::vector<std::string>{"mobile-channel-status", "deeplink-import"}));
}

TEST_F(ServeHostTest, PageCarriesTheBridgeAndThePolicy) {
  auto page = http_request(port_, "GET", "/index.html");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.headers["content-type"], "text/html");
  const std::string origin = "http://127.0.0.1:" + std::to_string(port_);
  const auto hashes = context_.assets.hashes_for_page("/index.html");
  // The policy is built with the function the program has for it, so this checks that the header
  // is sent with the port in use and the page's own script hashes, not how the policy is worded.
  EXPECT_EQ(page.headers["content-security-policy"],
            content_security_policy({origin, origin}, hashes));
  EXPECT_NE(page.body.find("<script src=\"/lumenhold-serve-bridge.js\"></script>"),
            std::string::npos);
  EXPECT_EQ(http_request(port_, "GET", "/").body, page.body);

  auto bridge = http_request(port_, "GET", "/lumenhold-serve-bridge.js");
  ASSERT_EQ(bridge.status, 200);
  EXPECT_EQ(bridge.headers["content-type"], "text/javascript");
  // LH_TEST_VERSION is a string literal that the compiler joins with its neighbours, so the
  // version is part of the text searched for.
  EXPECT_NE(bridge.body.find("var VERSION = '" LH_TEST_VERSION "';"), std::string::npos);
  EXPECT_NE(bridge.body.find("LumenholdBridge"), std::string::npos);
  // The token stands in the fragment, which browsers keep to themselves and do not send with the
  // request for the page.
  EXPECT_EQ(host_->page_url(), origin + "/#token=" + kToken);
}

// The page's files as they are: a file that is not there (or a check of the
// page's code, which is never embedded) is 404, not the page under its name.
TEST_F(ServeHostTest, AMissingFileIsNotFoundAndNoTestIsServed) {
  // A path without a file extension, such as /some/route, gets the page, while a missing .js or
  // .css is 404; otherwise a script tag would receive HTML. A null type means that the content
  // type is not looked at.
  struct Case {
    const char* path;
    int status;
    const char* type;
  } cases[] = {
      {"/main.js", 200, "text/javascript"}, {"/styles/01-tokens.css", 200, "text/css"},
      {"/no-such.js", 404, nullptr},        {"/app.test.js", 404, nullptr},
      {"/usage.test.js", 404, nullptr},     {"/styles/none.css", 404, nullptr},
      {"/some/route", 200, "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = http_request(port_, "GET", c.path);
    EXPECT_EQ(got.status, c.status);
    if (c.type) {
      EXPECT_EQ(got.headers["content-type"], c.type);
    }
  }
}

// One version, project(VERSION): the context, the bridge the page asks, the
// sidebar's text before the bridge answers and the changelog's newest release.
TEST_F(ServeHostTest, EveryPlaceNamesTheBuildsVersion) {
  EXPECT_EQ(context_.identity.version, LH_TEST_VERSION);
  EXPECT_EQ(build_application_context().identity.version, LH_TEST_VERSION);
  const auto bridge = http_request(port_, "GET", "/lumenhold-serve-bridge.js");
  EXPECT_NE(bridge.body.find("var VERSION = '" LH_TEST_VERSION "';"), std::string::npos);
  const auto page = http_request(port_, "GET", "/index.html");
  EXPECT_NE(page.body.find("<div class=\"sidebar-version\">Lumenhold <span>v" LH_TEST_VERSION
                           "</span></div>"),
            std::string::npos);
  const auto changelog = http_request(port_, "GET", "/changelog.json");
  ASSERT_EQ(changelog.status, 200);
  const auto releases = foundation::Json::parse(changelog.body).at("releases");
  // at(0) throws on an empty list, so the test stops here with a plain failure instead. The newest
  // release has to be the first entry.
  ASSERT_FALSE(releases.empty());
  EXPECT_EQ(releases.at(0).at("version"), LH_TEST_VERSION);
}

// Idle connections that never time out: only the room the server makes
// for a newcomer lets the page's request in.
class ServeHostFloodTest : public ServeHostTest {
 protected:
  // Runs before SetUp, which hands the value to the host. An hour is far longer than the test, so
  // no idle connection is dropped by timing out.
  ServeHostFloodTest() { head_timeout_ = std::chrono::hours(1); }
};

TEST_F(ServeHostFloodTest, IdleConnectionFloodLeavesRoomForThePage) {
  // Client and server share this process, so both ends of a connection count against its limit.
  // The client ends alone take 1100, which leaves 500 of 1600 for the server's side and the rest.
  if (!testing::open_file_limit_at_least(1600)) GTEST_SKIP() << "open-file limit below 1600";
  testing::IdleConnections flood(port_, 1100);
  ASSERT_EQ(flood.opened(), 1100u);
  // The oldest idle connections make room for the page's request.
  auto answer = invoke(port_, kToken, "get_profiles", "{}", testing::kEventDeadline);
  // The flood is still open at this point, so an answer within the deadline means that room was
  // made for the request.
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"ok":true,"result":{"profiles":[]}})");
}

TEST_F(ServeHostTest, OversizedBodyIsRefusedByItsHeadAndNothingIsKept) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  const std::string big = "Content-Length: 104857600\r\n\r\n";  // 100 MiB, never sent
  struct Case {
    const char* what;
    std::string head;
    const char* status_line;
  } cases[] = {
      {"with the token",
       "POST /api/invoke/get_profiles HTTP/1.1\r\n" + host + "Authorization: Bearer " + kToken +
           "\r\n" + big,
       "HTTP/1.1 413 "},
      {"without the token", "POST /api/invoke/get_profiles HTTP/1.1\r\n" + host + big,
       "HTTP/1.1 401 "},
      {"foreign Host", "POST /api/invoke/get_profiles HTTP/1.1\r\nHost: evil.example\r\n" + big,
       "HTTP/1.1 403 "},
  };
  // The rows also fix the order of the checks. Without a token the same large body gets 401, not
  // 413, and the foreign Host, which has no token either, gets 403, so Host is judged first, then
  // the token, then the size.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(testing::answer_to_head(port_, c.head).rfind(c.status_line, 0), 0u);
  }
  // Measured after the requests above, so memory the server takes on first use is mostly counted
  // already.
  const std::size_t before = testing::resident_bytes();
  // Repeats the head that carries the token, the one that gets as far as the size check. Together
  // the 200 requests announce about 20 GB, while growth must stay under 32 MiB, less than a third
  // of a single body.
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(testing::answer_to_head(port_, cases[0].head).rfind("HTTP/1.1 413 ", 0), 0u) << i;
  }
  EXPECT_LT(testing::resident_bytes(), before + 32u * 1024 * 1024);
}

TEST(ServeAddressTest, OnlyLoopbackAddresses) {
  // The whole 127.x.x.x range counts as loopback, but it has to be written as a plain IPv4
  // address: a name, IPv6 or an octet with a leading zero is refused. 65535 is the last port that
  // fits and 65536 the first that does not.
  struct Case {
    const char* text;
    bool ok;
    std::uint16_t port;
  } cases[] = {
      {"127.0.0.1:0", true, 0},   {"127.0.0.1:8080", true, 8080}, {"127.1.2.3:65535", true, 65535},
      {"0.0.0.0:80", false, 0},   {"192.168.1.2:80", false, 0},   {"localhost:80", false, 0},
      {"127.0.0.1", false, 0},    {"127.0.0.1:", false, 0},       {"127.0.0.1:65536", false, 0},
      {"127.0.0.1:-1", false, 0}, {"[::1]:80", false, 0},         {"127.0.0.01:80", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto address = parse_serve_address(c.text);
    // An assertion, because the port may be read only from a successful result.
    ASSERT_EQ(address.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(address->port, c.port);
    }
  }
}

TEST_F(ServeHostTest, MobileCommandsRefuseWrongArgumentKindsAndRunNothing) {
  // The rows to be refused stand before those that run. Keep it so: the state-file check below
  // would otherwise look at a folder that an accepted command may already have written to.
  struct Case {
    const char* command;
    const char* body;
    const char* key;  // nullptr: no argument to refuse
  } cases[] = {
      {"bind_codex_thread", R"({"channel":"qq","threadId":"t"})", "syncEnabled"},
      {"bind_codex_thread", R"({"channel":"qq","threadId":"t","syncEnabled":"true"})",
       "syncEnabled"},
      {"bind_codex_thread", R"({"channel":"qq","threadId":"t","syncEnabled":true,"note":5})",
       "note"},
      {"configure_mobile_channel",
       R"({"channel":"lark","appId":"","appSecret":"","botToken":"","accountId":"",)"
       R"("baseUrl":"","userId":""})",
       "botOpenId"},
      {"unbind_codex_thread", R"({"channel":5})", "channel"},
      {"clear_mobile_channel_binding", R"({"channel":null})", "channel"},
      {"select_mobile_thread", R"({"threadId":["t"]})", "threadId"},
      {"poll_wechat_qr_binding", R"({"verifyCode":5})", "verifyCode"},
      {"start_mobile_remote", R"({"port":65536})", "port"},
      {"start_lark_bot_registration", R"({"createOnly":1})", "createOnly"},
      {"start_wechat_qr_binding", R"({"x":1})", nullptr},
      {"stop_mobile_remote", R"({"x":1})", nullptr},
      {"start_qq_qr_binding", R"({"x":1})", nullptr},
      {"cancel_qq_qr_binding", R"({"x":1})", nullptr},
      {"poll_lark_bot_registration", R"({"x":1})", nullptr},
      {"open_lark_bot_launcher", R"({"x":1})", nullptr},
  };
  // The QR request goes to a closed port, and the test waits for its worker;
  // the QQ scan finds no npm.
  lumenhold::testing::ScopedEnv ilink("LUMENHOLD_WECHAT_ILINK_URL", "http://127.0.0.1:9");
  lumenhold::testing::ScopedEnv npm_registry("LUMENHOLD_NPM_REGISTRY_URL", "http://127.0.0.1:9");
  // Points PATH at a folder that does not exist. The three variables last until the end of the
  // test, which is after the waits for the workers.
  lumenhold::testing::ScopedEnv no_npm("PATH", (home_.root() / "no-bin").c_str());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.body);
    auto answer = invoke(port_, kToken, c.command, c.body);
    ASSERT_EQ(answer.status, 200);
    const auto j = foundation::OrderedJson::parse(answer.body);
    if (!c.key) {
      // These commands take no arguments and ignore the extra key. They may still fail for other
      // reasons, such as the closed port, so only a complaint about arguments counts against them.
      EXPECT_EQ(answer.body.find("invalid args"), std::string::npos) << answer.body;
      continue;
    }
    EXPECT_EQ(j["ok"], false);
    // Only the start is compared: it names the argument and the command, and the reason after it
    // differs from row to row.
    EXPECT_TRUE(j["error"].get<std::string>().starts_with("invalid args `" + std::string(c.key) +
                                                          "` for command `" + c.command + "`: "))
        << answer.body;
    EXPECT_FALSE(std::filesystem::exists(home_.data_dir() / "codex_toolbox_state.json"));
  }
  // The scan commands can answer before their background work ends. Leaving earlier would restore
  // the environment under a running worker and let it reach for the real addresses.
  EXPECT_TRUE(testing::eventually([] { return !channels::wechat_qr_running_for_tests(); }));
  EXPECT_TRUE(testing::eventually([] { return channels::qq_qr_workers_for_tests() == 0; }));
}

TEST(BridgeInjectionTest, GoesBeforeThePagesOwnScripts) {
  const std::string tag = "<script src=\"/lumenhold-serve-bridge.js\"></script>";
  // The tag goes before the first script whatever its case, so the bridge exists when the page's
  // own code runs. <scripts/> is not taken for a script; with none present the tag goes before
  // </head>, and without a head at the very front.
  EXPECT_EQ(with_bridge_script("<head><SCRIPT src=a.js></SCRIPT></head>"),
            "<head>" + tag + "<SCRIPT src=a.js></SCRIPT></head>");
  EXPECT_EQ(with_bridge_script("<head><scripts/><title>x</title></head>"),
            "<head><scripts/><title>x</title>" + tag + "</head>");
  EXPECT_EQ(with_bridge_script("<p>bare</p>"), tag + "<p>bare</p>");
}

}  // namespace
}  // namespace lumenhold::shell
