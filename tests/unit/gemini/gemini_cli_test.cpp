// The real Gemini CLI (npm @google/gemini-cli, installed by scripts/bootstrap
// into tests/gemini-cli) run after a switch made through the command table:
// with only the env.sh the switch wrote sourced, it reaches a loopback fake
// of the Gemini API with the profile's key and model and prints its answer.
// Skipped when the CLI is absent.
#include <gtest/gtest.h>

#include <chrono>

#include "commands/dispatch.h"
#include "commands/worker_pool.h"
#include "foundation/app_state.h"
#include "platform/process.h"
#include "unit/commands/call_helper.h"
#include "unit/gemini/gemini_test_support.h"
#include "unit/support/loopback_http_server.h"

namespace lumenhold::gemini {
namespace {

namespace fs = std::filesystem;
using foundation::OrderedJson;
using testing_support::GeminiTest;

// Sent by the fake and searched for in the CLI's output, so a match shows that the answer made the
// whole trip.
constexpr const char* kAnswer = "FAKE-GEMINI-ANSWER-7f3a";

// Builds a stream of a single server-sent event: a "data: " line, then the blank line that ends
// the event. The chunk carries both the text and finishReason STOP, so the answer is complete in
// one piece.
std::string sse_answer() {
  const std::string chunk =
      std::string(R"({"candidates":[{"content":{"role":"model","parts":[{"text":")") + kAnswer +
      R"("}]},"finishReason":"STOP","index":0}],"usageMetadata":{"promptTokenCount":1,)"
      R"("candidatesTokenCount":1,"totalTokenCount":2}})";
  return lumenhold::testing::LoopbackHttpServer::response(200, "data: " + chunk + "\r\n\r\n",
                                                          {{"Content-Type", "text/event-stream"}});
}

class GeminiCli : public GeminiTest {
 protected:
  void SetUp() override {
    GeminiTest::SetUp();
    // A skip raised in SetUp also keeps the test body from running.
    if (!fs::exists(LH_GEMINI_CLI))
      GTEST_SKIP()
          << "Gemini CLI not installed (scripts/bootstrap runs npm ci in tests/gemini-cli)";
  }

  // Members are built in the order they are declared, so the three the dispatcher is given must
  // stay above it.
  lumenhold::testing::NullApp app_;
  foundation::AppState state_;
  commands::WorkerPool pool_;
  commands::Dispatcher dispatcher_{app_, state_, pool_};
};

TEST_F(GeminiCli, ReachesTheProfilesEndpointWithItsKeyAndModel) {
  // Only a POST to the streaming method gets the answer. Any other request gets a 404, so the CLI
  // cannot obtain the answer by another route.
  lumenhold::testing::LoopbackHttpServer fake(
      [](const lumenhold::testing::SeenRequest& req,
         lumenhold::testing::LoopbackHttpServer::Connection& c) {
        if (req.method == "POST" && req.target.find(":streamGenerateContent") != std::string::npos)
          c.write(sse_answer());
        else
          c.write(lumenhold::testing::LoopbackHttpServer::response(404, "{}"));
      });
  const std::string add_args = OrderedJson{
      {"name", "Fake"},
      {"apiKey", "AIza-fake-key-123"},
      {"baseUrl", fake.url("/")},
      {"model",
       "gemini-fake-model"}}.dump();
  auto added = lumenhold::testing::call_json(dispatcher_, "add_gemini_profile", add_args);
  ASSERT_TRUE(added.answered && added.reply.ok) << added.reply.body;
  // The id is known only from the reply to the add command, and the switch needs it.
  const std::string id = OrderedJson::parse(added.reply.body)["id"].get<std::string>();
  auto switched = lumenhold::testing::call_json(dispatcher_, "switch_gemini_profile",
                                                OrderedJson{{"id", id}}.dump());
  ASSERT_TRUE(switched.answered && switched.reply.ok) << switched.reply.body;

  const auto env_sh = platform::user_env_script_path();
  ASSERT_TRUE(env_sh && fs::exists(*env_sh));
  const fs::path out = home_.root() / "gemini-out.txt";
  const fs::path work = home_.home() / "work";
  fs::create_directories(work);
  // Nothing but env.sh carries the key, URL and model; proxies point at a
  // closed port, so only the loopback fake can answer.
  const std::string blackhole = "http://127.0.0.1:9";
  // After the script text, "sh" becomes $0 and the four paths become $1 to $4, so none needs
  // quoting inside the script. The three variables set to blank are in place before the shell
  // starts, and sourcing env.sh then replaces them. The exec makes the exit code the CLI's own,
  // and NO_PROXY keeps the loopback address off the closed proxy port.
  auto rc = platform::run_bounded(
      {"/bin/sh", "-c", ". \"$1\" && cd \"$2\" && exec \"$3\" -p 'Say hello.' >\"$4\" 2>&1", "sh",
       env_sh->string(), work.string(), LH_GEMINI_CLI, out.string()},
      {{"HOME", home_.home().string()},
       {"GEMINI_API_KEY", ""},
       {"GOOGLE_GEMINI_BASE_URL", ""},
       {"GEMINI_MODEL", ""},
       {"GEMINI_CLI_TRUST_WORKSPACE", "true"},
       {"HTTPS_PROXY", blackhole},
       {"HTTP_PROXY", blackhole},
       {"ALL_PROXY", blackhole},
       {"NO_PROXY", "127.0.0.1"}},
      std::chrono::seconds(90));
  // Read before the checks so that each failure message can show what the CLI printed.
  const std::string output =
      fs::exists(out) ? lumenhold::testing::read_file(out) : std::string("(no output)");
  ASSERT_TRUE(rc.ok()) << rc.error() << "\n" << output;
  EXPECT_EQ(*rc, 0) << output;
  EXPECT_NE(output.find(kAnswer), std::string::npos) << output;

  // Without this flag the loop would pass when no request matched, and the key would go unchecked.
  bool reached = false;
  for (const auto& r : fake.requests()) {
    // Only the start of the target is compared, so a query string may follow. The model name in
    // the path must be the profile's.
    if (r.target.rfind("/v1beta/models/gemini-fake-model:streamGenerateContent", 0) != 0) continue;
    reached = true;
    EXPECT_EQ(r.header("x-goog-api-key"), "AIza-fake-key-123");
  }
  EXPECT_TRUE(reached) << "the fake saw no generate request";
}

}  // namespace
}  // namespace lumenhold::gemini
