/*
 * Checks the way of a prompt from deliver_prompt to a reply: over the protocol channel first,
 * then, only if the turn was never started, through the desktop app and at last the command line
 * tool. The channel tests put a fake writer in Codex's place that answers from other threads, and
 * compare the exact messages sent and the log lines. Further tests call the session file capture,
 * the page script and the command line route directly. The rule running through them is that a
 * prompt Codex may already have taken is not sent by another route.
 */
#include "smart_control/delivery.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <mutex>
#include <thread>

#include "codex_toolbox/codex_cli.h"
#include "platform/json_parse.h"
#include "smart_control/channel_parts.h"
#include "smart_control/control_state.h"
#include "smart_control/protocol.h"
#include "unit/smart_control/delivery_test_support.h"
#include "unit/support/waits.h"

namespace lumenhold::smart_control {
namespace {

namespace fs = std::filesystem;
using foundation::Json;
using testing::read_file;
using testing::ScopedEnv;
using testing::write_file;

// Codex's side of the channel: records every message sent and answers each
// on a thread of its own, as Codex's frames arrive on the connection thread.
class FakeChannel : public ChannelWriter {
 public:
  using Answer = std::function<void(ControlChannel& control, const Json& message)>;
  FakeChannel(ControlChannel& control, Answer answer)
      : control_(control), answer_(std::move(answer)) {}
  // Joins first, since the answer threads use answer_ and control_, and destroying a joinable
  // std::thread would end the program.
  ~FakeChannel() override { join(); }
  // Returns without waiting for the answer, which may reach the control before or after this call
  // ends.
  Status send_text(std::string text, bool) override {
    const Json envelope = platform::parse_json_limited<Json>(text);
    std::lock_guard lock(mutex_);
    // Keeps only the inner message, as compact text, so that tests can compare it as an exact
    // string.
    sent_.push_back(compact_json(envelope["message"]));
    // The message is copied into the thread, because envelope is gone once send_text returns.
    threads_.emplace_back([this, m = envelope["message"]] { answer_(control_, m); });
    return Ok();
  }
  std::vector<std::string> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  void join() {
    // Takes the threads out under the lock and joins them outside it, so that a send during the
    // wait can still take the mutex. A second call finds an empty list and does nothing.
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

 private:
  // Not owned: the control must outlive this object. In the fixture below it is a base class
  // member, so it does.
  ControlChannel& control_;
  Answer answer_;
  std::mutex mutex_;
  std::vector<std::string> sent_;
  std::vector<std::thread> threads_;
};

// Answers initialize with a result and every turn with "Hel" + "lo".
void answer_hello(ControlChannel& control, const Json& m) {
  const auto id = m["id"].get<std::uint64_t>();
  if (m["method"] == "initialize") {
    control.turns().handle({{"id", id}, {"result", Json::object()}});
    return;
  }
  control.turns().handle({{"id", id}, {"delta", {{"text", "Hel"}}}});
  control.turns().handle({{"id", id}, {"delta", {{"text", "lo"}}}});
  // Only this ends the turn; the two deltas before it are joined into "Hello".
  control.turns().handle({{"id", id}, {"method", "turn/completed"}});
}

// Compared byte for byte with what was sent, so the order of the keys matters as much as their
// values.
std::string initialize_text(std::uint64_t id) {
  return R"({"id":)" + std::to_string(id) +
         R"(,"method":"initialize","params":{"capabilities":{"approvals":true,"streaming":true,)"
         R"("threads":true,"turns":true},"clientInfo":{"name":"Lumenhold","version":")" LH_TEST_VERSION
         R"("}}})";
}

// The prompt is pasted in without escaping, so pass only text that JSON leaves unchanged, with no
// quotes, backslashes or line breaks.
std::string turn_text(std::uint64_t id, const std::string& thread, const std::string& prompt) {
  return R"({"id":)" + std::to_string(id) +
         R"(,"method":"turn/start","params":{"input":[{"text":")" + prompt +
         R"(","type":"text"}],"threadId":")" + thread + R"("}})";
}

class ProtocolDelivery : public DeliveryTest {
 protected:
  // Closes the other routes: an empty folder as PATH and no candidate ports. A hand-over then ends
  // in known errors instead of reaching programs installed on the machine.
  ProtocolDelivery()
      : path_env_("PATH", (home_.root() / "empty-bin").c_str()),
        prefix_env_("NPM_CONFIG_PREFIX", nullptr),
        restart_env_("LUMENHOLD_CODEX_APP_RESTART", nullptr) {
    fs::create_directories(home_.root() / "empty-bin");
    timings_.initialize = milliseconds(5000);
    timings_.turn = milliseconds(5000);
    timings_.candidate_ports = {};
    apply();
  }
  // Runs before channel_ is destroyed, so the control lets go of the writer first.
  ~ProtocolDelivery() override { control_.detach_writer(); }
  void connect(std::shared_ptr<FakeChannel> channel) {
    channel_ = std::move(channel);
    // Installed under the generation current at this moment, and before the channel is marked as
    // connected.
    control_.install_writer(channel_, control_.generation().load());
    control_.connected().store(true);
  }
  std::shared_ptr<FakeChannel> channel_;
  ScopedEnv path_env_, prefix_env_, restart_env_;
};

TEST_F(ProtocolDelivery, FreshChannelInitializesOnceThenSendsTurnsOnly) {
  connect(std::make_shared<FakeChannel>(control_, answer_hello));
  // Asking for an id uses it up, so the next one is the first the delivery takes. If the call
  // returns 5, initialize has 6, the first turn 7 and the second turn 8.
  const std::uint64_t n = control_.next_request_id() + 1;
  auto reply = deliver_prompt(control_, " t1 ", "  Hello?  ", "");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, "Hello");
  channel_->join();
  EXPECT_EQ(channel_->sent(),
            (std::vector<std::string>{initialize_text(n), turn_text(n + 1, "t1", "Hello?")}));
  // The messages carry the trimmed thread and prompt, while the log keeps both as they were passed
  // in.
  EXPECT_EQ(
      log_lines(),
      (std::vector<std::string>{
          "I [smart-control][dispatch] sent turn/start over protocol channel preview=  Hello?  ",
          "I [mobile-control][smart-control] reply produced over protocol channel: thread_id= "
          "t1 "}));

  auto again = deliver_prompt(control_, "t1", "next", "");
  ASSERT_TRUE(again) << again.error();
  channel_->join();
  // Three messages in all: the second delivery added a turn but no further initialize.
  ASSERT_EQ(channel_->sent().size(), 3u);
  EXPECT_EQ(channel_->sent()[2], turn_text(n + 2, "t1", "next"));
}

TEST(PromptPreview, KeepsTwoHundredFortyCharacters) {
  std::string exact, longer;
  // Each of these characters takes two bytes in UTF-8, so exact has 480 bytes but 240 characters.
  // It must come back whole, which shows that the limit counts characters; one more is cut and
  // replaced by the ellipsis.
  for (int i = 0; i < 240; ++i) exact += "é";
  longer = exact + "x";
  EXPECT_EQ(prompt_preview(exact), exact);
  EXPECT_EQ(prompt_preview(longer), exact + "…");
}

TEST_F(ProtocolDelivery, InitializeErrorHandsOverAndInitializesAgainNextTime) {
  connect(std::make_shared<FakeChannel>(control_, [](ControlChannel& control, const Json& m) {
    control.turns().handle({{"id", m["id"]}, {"error", {{"message", "bad init"}}}});
  }));
  auto first = deliver_prompt(control_, "t1", "hi", "");
  ASSERT_FALSE(first);
  // Both fallbacks were tried and failed, and the text names each one's reason. The protocol error
  // itself appears only in the log.
  EXPECT_EQ(first.error(),
            "Codex App 注入失败（未找到正在运行的 Codex/ChatGPT 桌面应用，请先打开 ChatGPT "
            "桌面应用（原 Codex "
            "App，2026-07 起已改名））；后台 CLI 续接同一会话也失败（" +
                std::string(codex_toolbox::kCodexCliNotFoundError) + "）");
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(
      lines[0].rfind(
          "W [mobile-control][smart-control] 协议通道转发失败，改用兼容路径: thread_id=t1, error=",
          0),
      0u);
  EXPECT_NE(lines[0].find("bad init"), std::string::npos);
  EXPECT_EQ(lines[1].rfind(
                "W [mobile-control][codex-app] 消息未能送入 App，改用后台 CLI 续接同一会话", 0),
            0u);

  (void)deliver_prompt(control_, "t1", "hi", "");
  channel_->join();
  const auto sent = channel_->sent();
  // Two messages, both initialize: a failed one is not remembered as done, and no turn goes out
  // before one has succeeded.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[1].find(R"("method":"initialize")"), std::string::npos);
}

TEST_F(ProtocolDelivery, AnErrorAfterTurnStartIsTheAnswerAndNothingElseIsSent) {
  connect(std::make_shared<FakeChannel>(control_, [](ControlChannel& control, const Json& m) {
    if (m["method"] == "initialize")
      control.turns().handle({{"id", m["id"]}, {"result", Json::object()}});
    else
      control.turns().handle({{"id", m["id"]}, {"error", {{"message", "thread busy"}}}});
  }));
  auto reply = deliver_prompt(control_, "t1", "hi", "");
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().find("thread busy"), std::string::npos);
  // The app route's failure text would contain these words, so their absence shows that the
  // delivery ended with the channel's own error.
  EXPECT_EQ(reply.error().find("Codex App"), std::string::npos);
  channel_->join();
  EXPECT_EQ(channel_->sent().size(), 2u);
  // Hand-overs are logged as warnings, so no warning means that no other route was tried.
  for (const auto& line : log_lines()) EXPECT_EQ(line.find("W "), std::string::npos) << line;
}

TEST_F(ProtocolDelivery, ATimedOutTurnTakesTheReplyFromTheRolloutFileAndNoOtherRoute) {
  const auto file = rollout("thr-9", {"old answer"});
  timings_.turn = milliseconds(50);
  apply();
  // Shared and atomic because every message is answered on a thread of its own.
  auto turns = std::make_shared<std::atomic<int>>(0);
  connect(std::make_shared<FakeChannel>(
      control_, [file, turns](ControlChannel& control, const Json& m) {
        if (m["method"] == "initialize") {
          control.turns().handle({{"id", m["id"]}, {"result", Json::object()}});
          return;
        }
        // The first turn goes on to write a late answer into the session file; the second leaves
        // no trace, which sets up the silent case below.
        if (++*turns > 1) return;
        // Codex took the turn but its answer never came back on the channel.
        write_file(
            file, read_file(file) +
                      R"({"payload":{"type":"message","role":"assistant","content":"late answer"}})"
                      "\n");
      }));
  auto reply = deliver_prompt(control_, "thr-9", "hi", "");
  ASSERT_TRUE(reply) << reply.error();
  // The file also holds "old answer" from before the turn, so the capture must have told new
  // replies from old ones.
  EXPECT_EQ(*reply, "late answer");
  for (const auto& line : log_lines()) EXPECT_EQ(line.find("W "), std::string::npos) << line;

  // Nothing new in the file: the time-out is the answer, still no other route.
  auto silent = deliver_prompt(control_, "thr-9", "again", "");
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), "高级控制通道等待 Codex 回复超时");
}

TEST_F(DeliveryTest, RolloutCaptureWaitsForANewReplyThatStopsChanging) {
  rollout("cap-1", {"one", "two", "three"});
  const std::int64_t start = clock_.load();
  // With a baseline of 2 the third reply counts as new. It is in the file from the start, yet 4000
  // ms pass on the test clock before it is taken, because its text must first be seen to stay the
  // same.
  auto reply = session_file_reply("cap-1", 2, milliseconds(300000), timings_);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, "three");
  EXPECT_EQ(clock_.load() - start, 4000);

  // A baseline of 3 equals the number of replies, so nothing is new and the whole wait runs out.
  auto none = session_file_reply("cap-1", 3, milliseconds(300000), timings_);
  EXPECT_EQ(none.error(), "等待会话文件出现新回复超时");
  EXPECT_EQ(session_file_reply("no-such", 0, milliseconds(1000), timings_).error(),
            "未能定位该会话的存档文件");
  // The baseline is the count of replies in the file; an unknown session counts as 0 instead of
  // failing.
  EXPECT_EQ(session_reply_baseline("cap-1"), 3u);
  EXPECT_EQ(session_reply_baseline("no-such"), 0u);
}

TEST(PageScripts, ThePromptGoesInAsOneJsonLiteral) {
  const std::string script = inject_script_for("  say \"hi\" \\ then\nbye  ");
  EXPECT_EQ(script.find("__PROMPT_JSON__"), std::string::npos);
  EXPECT_NE(script.find(R"(const prompt = "say \"hi\" \\ then\nbye";)"), std::string::npos);
}

// A fake `codex` first on PATH: records its arguments, folder and standard
// input, then acts as FAKE_CODEX_MODE says.
class CliRoute : public DeliveryTest {
 protected:
  // bin() and tmp() may be called this early because they use only home_, which the base class has
  // already built. The folders themselves are made in the body.
  CliRoute()
      : path_env_("PATH", (bin() + ":/usr/bin:/bin").c_str()),
        tmp_env_("TMPDIR", tmp().c_str()),
        dir_env_("FAKE_CODEX_DIR", (home_.root() / "seen").c_str()),
        mode_env_("FAKE_CODEX_MODE", "reply") {
    fs::create_directories(bin());
    fs::create_directories(tmp());
    fs::create_directories(home_.root() / "seen");
    const fs::path codex = fs::path(bin()) / "codex";
    // The script saves everything it was given before it acts on the mode. The reply mode writes
    // different texts to the reply file and to standard output, so a test can tell which one was
    // used.
    write_file(codex, R"(#!/bin/sh
d="$FAKE_CODEX_DIR"
echo $$ > "$d/pid"
for a in "$@"; do printf '%s\n' "$a"; done > "$d/argv"
pwd > "$d/cwd"
cat > "$d/stdin"
reply=""
prev=""
for a in "$@"; do
  [ "$prev" = "--output-last-message" ] && reply="$a"
  prev="$a"
done
case "$FAKE_CODEX_MODE" in
  reply) printf '  from the file \n' > "$reply"; echo "from stdout" ;;
  stdout) : > "$reply"; echo "  only stdout  " ;;
  fail) echo "boom" >&2; exit 1 ;;
  failout) echo "out boom"; exit 1 ;;
  empty) : > "$reply" ;;
  hang) sleep 60 ;;
esac
)");
    fs::permissions(codex, fs::perms::owner_all);
    // The child runs in real time: poll it on the real clock.
    timings_.now = nullptr;
    timings_.sleep = nullptr;
    timings_.cli_poll = milliseconds(5);
    apply();
  }
  std::string bin() const { return (home_.root() / "bin").string(); }
  std::string tmp() const { return (home_.root() / "tmp").string(); }
  std::string seen(const char* name) const { return read_file(home_.root() / "seen" / name); }
  std::vector<std::string> argv() const {
    std::vector<std::string> out;
    std::string all = seen("argv");
    // Relies on the script ending each argument with a line break and on no argument containing
    // one. Prompts may span lines, but they arrive on standard input.
    for (std::size_t start = 0; start < all.size();) {
      const std::size_t nl = all.find('\n', start);
      out.push_back(all.substr(start, nl - start));
      start = nl + 1;
    }
    return out;
  }
  // TMPDIR points to a folder of this test's own, so anything in it was left by the run.
  bool reply_files_left() const { return !fs::is_empty(tmp()); }

  ScopedEnv path_env_, tmp_env_, dir_env_, mode_env_;
};

TEST_F(CliRoute, ResumesTheTrimmedThreadWithThePromptOnStandardInput) {
  const fs::path work = home_.root() / "project";
  fs::create_directories(work);
  // Starts like an option and holds quotes, a line break and shell syntax. It must arrive on
  // standard input unchanged but for the trimmed ends, which shows that neither an option parser
  // nor a shell touched it.
  const std::string prompt = "  --help \"q\" \\ x\n$(rm -rf /) ; two  ";
  RouteEnd end = cli_route("  th-1  ", prompt, "  " + work.string() + "  ", timings_);
  ASSERT_EQ(end.kind, RouteEnd::Replied) << end.text;
  EXPECT_EQ(end.text, "from the file");
  const auto args = argv();
  // Eight fixed arguments, the path of the reply file, then "resume", the thread and "-".
  ASSERT_EQ(args.size(), 12u);
  EXPECT_EQ(
      std::vector<std::string>(args.begin(), args.begin() + 8),
      (std::vector<std::string>{"--ask-for-approval", "never", "exec", "--sandbox",
                                "workspace-write", "--color", "never", "--output-last-message"}));
  const std::string file_name = fs::path(args[8]).filename().string();
  EXPECT_EQ(fs::path(args[8]).parent_path(), fs::path(tmp()));
  EXPECT_EQ(file_name.rfind("lumenhold-codex-reply-" + std::to_string(::getpid()) + "-", 0), 0u);
  EXPECT_EQ(file_name.size(), std::string("lumenhold-codex-reply-").size() +
                                  std::to_string(::getpid()).size() + 1 + 36 + 4);
  EXPECT_EQ((std::vector<std::string>(args.begin() + 9, args.end())),
            (std::vector<std::string>{"resume", "th-1", "-"}));
  EXPECT_EQ(seen("stdin"), "--help \"q\" \\ x\n$(rm -rf /) ; two");
  EXPECT_EQ(seen("cwd"), work.string() + "\n");
  EXPECT_FALSE(reply_files_left());
  EXPECT_EQ(
      log_lines("[codex-cli]"),
      (std::vector<std::string>{
          "I [mobile-control][codex-cli] reply produced via CLI resume: thread_id=  th-1  "}));
}

TEST_F(CliRoute, ABlankThreadRunsEphemeralInTheProgramsFolder) {
  RouteEnd end = cli_route("  ", "hi", "", timings_);
  ASSERT_EQ(end.kind, RouteEnd::Replied) << end.text;
  const auto args = argv();
  // With a blank thread there is nothing to resume, so the session is ephemeral. The empty folder
  // argument leaves the child in the test's own working folder.
  EXPECT_EQ((std::vector<std::string>(args.begin() + 9, args.end())),
            (std::vector<std::string>{"--ephemeral", "-"}));
  EXPECT_EQ(seen("cwd"), fs::current_path().string() + "\n");
}

TEST_F(CliRoute, ExitsAndOutputs) {
  struct Case {
    const char* mode;
    RouteEnd::Kind kind;
    const char* text;
  };
  // An empty reply file falls back to standard output, and a failed run reports standard error or,
  // if that is empty, standard output. A run that exits well but says nothing is still a failure.
  for (const Case& c : {Case{"stdout", RouteEnd::Replied, "only stdout"},
                        Case{"fail", RouteEnd::Failed, "Codex CLI 执行失败: boom"},
                        Case{"failout", RouteEnd::Failed, "Codex CLI 执行失败: out boom"},
                        Case{"empty", RouteEnd::Failed, "Codex CLI 没有返回回复"}}) {
    // Covers the fixture's mode for one round of the loop and ends with it.
    ScopedEnv mode("FAKE_CODEX_MODE", c.mode);
    RouteEnd end = cli_route("t", "hi", "", timings_);
    EXPECT_EQ(end.kind, c.kind) << c.mode;
    EXPECT_EQ(end.text, c.text) << c.mode;
    EXPECT_FALSE(reply_files_left()) << c.mode;
  }
  EXPECT_EQ(cli_route("t", "  \n ", "", timings_).text, "消息内容为空");
}

TEST_F(CliRoute, ATimedOutRunLeavesNoChildAndNoReplyFile) {
  ScopedEnv mode("FAKE_CODEX_MODE", "hang");
  // Real time, and long enough for the script to write its pid before it is stopped. The five
  // minutes in the expected text are fixed wording, not this value.
  timings_.cli = milliseconds(1500);
  apply();
  RouteEnd end = cli_route("t", "hi", "", timings_);
  EXPECT_EQ(end.kind, RouteEnd::Failed);
  EXPECT_EQ(end.text, "Codex CLI 执行超时（5分钟），已强制终止");
  EXPECT_FALSE(reply_files_left());
  const pid_t pid = std::stoi(seen("pid"));
  // Signal 0 only probes, and it would still succeed on an unreaped zombie, so failure shows that
  // the child was killed and also waited for. The check below uses the same number as a process
  // group, to cover the sleep.
  EXPECT_NE(::kill(pid, 0), 0);
  // Nor the sleep it started (reaped by its new parent a moment later).
  EXPECT_TRUE(testing::eventually([pid] { return ::kill(-pid, 0) != 0; }));
}

}  // namespace
}  // namespace lumenhold::smart_control
