// The real OpenCode CLI (npm opencode-ai, installed by scripts/bootstrap into
// tests/opencode-cli) run after a switch made through the command table: with
// nothing but the file the switch wrote, it reaches a loopback fake of the
// Anthropic Messages API with the profile's key and model and prints its
// answer. Skipped when the CLI is absent.
#include <gtest/gtest.h>

#include <chrono>

#include "opencode/tool.h"
#include "platform/process.h"
#include "unit/commands/call_helper.h"
#include "unit/support/loopback_http_server.h"

namespace lumenhold::opencode {
namespace {

namespace fs = std::filesystem;
using foundation::OrderedJson;

constexpr const char* kAnswer = "FAKE-OPENCODE-ANSWER-51c2";
constexpr const char* kKey = "sk-ant-fake-key-123";
constexpr const char* kModel = "claude-fake-model";

std::string event(const char* name, const OrderedJson& data) {
  return std::string("event: ") + name + "\ndata: " + data.dump() + "\n\n";
}

// One streamed Messages reply holding kAnswer.
std::string messages_stream() {
  std::string body;
  body += event("message_start", {{"type", "message_start"},
                                  {"message",
                                   {{"id", "msg_1"},
                                    {"type", "message"},
                                    {"role", "assistant"},
                                    {"model", kModel},
                                    {"content", OrderedJson::array()},
                                    {"stop_reason", nullptr},
                                    {"stop_sequence", nullptr},
                                    {"usage", {{"input_tokens", 1}, {"output_tokens", 1}}}}}});
  body += event("content_block_start", {{"type", "content_block_start"},
                                        {"index", 0},
                                        {"content_block", {{"type", "text"}, {"text", ""}}}});
  body += event("content_block_delta", {{"type", "content_block_delta"},
                                        {"index", 0},
                                        {"delta", {{"type", "text_delta"}, {"text", kAnswer}}}});
  body += event("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}});
  body +=
      event("message_delta", {{"type", "message_delta"},
                              {"delta", {{"stop_reason", "end_turn"}, {"stop_sequence", nullptr}}},
                              {"usage", {{"output_tokens", 1}}}});
  body += event("message_stop", {{"type", "message_stop"}});
  return lumenhold::testing::LoopbackHttpServer::response(200, body,
                                                          {{"Content-Type", "text/event-stream"}});
}

class OpenCodeCli : public lumenhold::testing::CommandTableTest {
 protected:
  void SetUp() override {
    if (!fs::exists(LH_OPENCODE_CLI))
      GTEST_SKIP()
          << "OpenCode CLI not installed (scripts/bootstrap runs npm ci in tests/opencode-cli)";
    profiles::install_tool(opencode_tool());
  }
};

TEST_F(OpenCodeCli, ReachesTheProfilesEndpointWithItsKeyAndModel) {
  lumenhold::testing::LoopbackHttpServer fake(
      [](const lumenhold::testing::SeenRequest& req,
         lumenhold::testing::LoopbackHttpServer::Connection& c) {
        if (req.method == "POST" && req.target.rfind("/v1/messages", 0) == 0)
          c.write(messages_stream());
        else
          c.write(lumenhold::testing::LoopbackHttpServer::response(404, "{}"));
      });
  const std::string add_args = OrderedJson{
      {"name", "Fake"},
      {"apiKey", kKey},
      {"baseUrl", fake.url("/v1")},
      {"model", kModel},
      {"providerId", "anthropic"}}.dump();
  const std::string id = ok_json("add_opencode_profile", add_args)["id"].get<std::string>();
  ok_json("switch_opencode_profile", OrderedJson{{"id", id}}.dump());
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(fs::exists(home_.home() / ".config" / "opencode" / "opencode.json"));

  const fs::path out = home_.root() / "opencode-out.txt";
  const fs::path work = home_.home() / "work";
  fs::create_directories(work);
  // Only the written file names the endpoint, key and model; proxies point
  // at a closed port, so only the loopback fake can answer.
  const std::string blackhole = "http://127.0.0.1:9";
  auto rc = platform::run_bounded(
      {"/bin/sh", "-c", "cd \"$1\" && exec \"$2\" run 'Say hello.' >\"$3\" 2>&1 </dev/null", "sh",
       work.string(), LH_OPENCODE_CLI, out.string()},
      {{"HOME", home_.home().string()},
       {"XDG_CONFIG_HOME", (home_.home() / ".config").string()},
       {"XDG_DATA_HOME", (home_.home() / ".local/share").string()},
       {"XDG_CACHE_HOME", (home_.home() / ".cache").string()},
       {"XDG_STATE_HOME", (home_.home() / ".local/state").string()},
       {"ANTHROPIC_API_KEY", ""},
       {"OPENCODE_CONFIG", ""},
       {"OPENCODE_DISABLE_AUTOUPDATE", "true"},
       {"OPENCODE_DISABLE_MODELS_FETCH", "true"},
       {"OPENCODE_DISABLE_LSP_DOWNLOAD", "true"},
       {"OPENCODE_DISABLE_DEFAULT_PLUGINS", "true"},
       {"HTTPS_PROXY", blackhole},
       {"HTTP_PROXY", blackhole},
       {"ALL_PROXY", blackhole},
       {"NO_PROXY", "127.0.0.1"}},
      std::chrono::seconds(120));
  const std::string output =
      fs::exists(out) ? lumenhold::testing::read_file(out) : std::string("(no output)");
  ASSERT_TRUE(rc.ok()) << rc.error() << "\n" << output;
  EXPECT_EQ(*rc, 0) << output;
  EXPECT_NE(output.find(kAnswer), std::string::npos) << output;

  bool reached = false;
  for (const auto& r : fake.requests()) {
    if (r.target.rfind("/v1/messages", 0) != 0) continue;
    const auto body = OrderedJson::parse(r.body, nullptr, false);
    if (body.is_discarded() || body.value("model", "") != kModel) continue;
    reached = true;
    EXPECT_EQ(r.header("x-api-key"), kKey);
  }
  EXPECT_TRUE(reached) << "the fake saw no Messages request for the profile's model\n" << output;
}

}  // namespace
}  // namespace lumenhold::opencode
