// The page scripts in headless Chromium on fixture pages, driven through the
// program's own DevTools client.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "platform/process.h"
#include "smart_control/cdp.h"
#include "smart_control/delivery.h"
#include "unit/smart_control/delivery_test_support.h"
#include "unit/support/waits.h"

namespace lumenhold::smart_control {
namespace {

using foundation::Json;

// Gives each test a Chromium process of its own and a DevTools connection to its page. TearDown
// still runs after a skipped or failed SetUp, so both members that hold a resource are optional
// and may be empty there. The connection is dropped before the browser's process group is killed.
class HeadlessPage : public ::testing::Test {
 protected:
  void SetUp() override {
    auto chromium = platform::find_on_path("chromium");
    if (!chromium) GTEST_SKIP() << "no chromium on PATH";
    port_ = testing::free_loopback_port();
    auto child = platform::PipedChild::start(
        {chromium->string(), "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
         "--remote-debugging-port=" + std::to_string(port_),
         "--user-data-dir=" + (home_.root() / "chromium").string(), "about:blank"},
        {});
    ASSERT_TRUE(child) << child.error();
    // The debugging port opens some time after the process has started, so the target lookup has
    // to wait for it. The wait's own result is dropped: if the port stays closed, the checks on
    // the lookup below report the error.
    browser_.emplace(std::move(*child));
    (void)testing::eventually([this] { return cdp_port_ready(port_, {}); });
    auto url = find_cdp_target(port_, {});
    ASSERT_TRUE(url) << url.error();
    auto c = cdp_connect(*url, {});
    ASSERT_TRUE(c) << c.error();
    page_.emplace(std::move(*c));
  }
  void TearDown() override {
    page_.reset();
    if (browser_) browser_->kill_group(std::chrono::milliseconds(3000));
  }
  // Runs `script` in the page and returns its value as JSON. With awaitPromise a script that
  // returns a promise yields the settled value, not the promise. A failed command or a script
  // without a value (undefined) gives a null Json. An exception in the page fails the test but
  // does not stop it.
  Json evaluate(const std::string& script) {
    auto r = cdp_send_command(*page_, "Runtime.evaluate",
                              {{"allowUnsafeEvalBlockedByCSP", true},
                               {"awaitPromise", true},
                               {"expression", script},
                               {"returnByValue", true},
                               {"userGesture", true}});
    EXPECT_TRUE(r) << r.error();
    if (!r) return Json();
    EXPECT_FALSE(r->contains("exceptionDetails")) << r->dump();
    return (*r)["result"].value("value", Json());
  }

  // Holds the browser's user data directory, so it is declared before the browser: members are
  // destroyed in reverse order and the directory outlives the process using it.
  testing::TempHome home_;
  std::uint16_t port_ = 0;
  std::optional<platform::PipedChild> browser_;
  std::optional<CdpConnection> page_;
};

// A composer that counts its input events and a send button that counts
// clicks and clears the composer, as a chat page does.
constexpr const char* kComposerPage = R"JS((() => {
  document.body.innerHTML = '<div id="box"><textarea id="t" style="width:300px;height:60px"></textarea>' +
    '<button id="send" aria-label="Send message" style="width:40px;height:30px">↑</button></div>';
  window.inputs = 0; window.clicks = 0;
  const t = document.getElementById('t');
  t.addEventListener('input', () => window.inputs++);
  document.getElementById('send').addEventListener('click', () => { window.clicks++; window.sent = t.value; t.value = ''; });
  return true;
})())JS";

// The limit lies between 200 and 201 characters: 200 arrive as 200 input events, 201 as a single
// one. Evaluating the page again for the second length also sets its counters back to 0.
TEST_F(HeadlessPage, ShortPromptsAreTypedLongOnesSetAtOnceAndSentOnce) {
  for (const auto& [length, events] : {std::pair{200, 200}, std::pair{201, 1}}) {
    evaluate(kComposerPage);
    // Three characters fewer, because the quote, backslash and newline put in front make up the
    // length: 197 + 3 = 200. Those three would break the script's string literal, or arrive
    // changed, if the prompt were not escaped.
    std::string prompt(static_cast<std::size_t>(length - 3), 'a');
    prompt = "\"\\\n" + prompt;
    const Json result = evaluate(inject_script_for(prompt));
    EXPECT_EQ(result, Json({{"ok", true}, {"sent", true}, {"cleared", true}})) << length;
    EXPECT_EQ(evaluate("window.inputs"), events) << length;
    EXPECT_EQ(evaluate("window.clicks"), 1) << length;
    EXPECT_EQ(evaluate("window.sent"), prompt) << length;
  }
}

TEST_F(HeadlessPage, NoComposerIsReported) {
  evaluate("document.body.innerHTML = '<p>loading</p>'; true");
  // The script looks for about 15 s before it gives up.
  const Json result = evaluate(inject_script_for("hi"));
  EXPECT_EQ(result, Json({{"ok", false}, {"error", "未找到 Codex 输入框（页面可能还在加载）"}}));
}

// The user's question also has a reply-like block, but inside an items-end bubble. It stands
// between the two answers, so counting it would give 3 instead of 2.
TEST_F(HeadlessPage, ThePollReadsRepliesButNotUserBubbles) {
  evaluate(R"JS(document.body.innerHTML =
    '<div class="markdown-content">first answer</div>' +
    '<div class="items-end"><div><div class="prose">my question</div></div></div>' +
    '<div class="markdown-content">second answer</div>'; true)JS");
  EXPECT_EQ(evaluate(kCodexReplyPollScript),
            Json({{"busy", false}, {"last", "second answer"}, {"count", 2}}));
  evaluate(R"JS(document.body.insertAdjacentHTML('beforeend',
    '<button aria-label="Stop generating" style="width:20px;height:20px">x</button>'); true)JS");
  EXPECT_EQ(evaluate(kCodexReplyPollScript)["busy"], true);
  // Replaces the whole body, so the stop button goes too and busy falls back to false. With no
  // markdown block left, the article is taken as the reply.
  evaluate("document.body.innerHTML = '<article>only article</article>'; true");
  EXPECT_EQ(evaluate(kCodexReplyPollScript),
            Json({{"busy", false}, {"last", "only article"}, {"count", 1}}));
}

}  // namespace
}  // namespace lumenhold::smart_control
