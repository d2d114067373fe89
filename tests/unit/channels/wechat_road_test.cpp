// The whole road of one WeChat message with the real delivery: the iLink
// fake hands it to the listener, the delivery sends the turn over the local
// control service's channel to a fake Codex connected there, and Codex's
// streamed reply goes back to the iLink fake.
#include <sys/socket.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "mobile/dispatch.h"
#include "smart_control/control_state.h"
#include "smart_control/delivery.h"
#include "smart_control/delivery_timings.h"
#include "smart_control/protocol.h"
#include "smart_control/service.h"
#include "smart_control/smart_control.h"
#include "unit/channels/wechat_fake.h"

namespace lumenhold::testing {
namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;
using foundation::Json;

// Codex on the control channel: answers initialize, and every turn/start
// with its reply in two deltas and the turn's end. Reads on a thread of its
// own until the connection ends (a read waits 20 s at most).
class ChannelCodex {
 public:
  ChannelCodex(std::uint16_t port, const std::string& secret) : ws_(io_) {
    tcp::resolver resolver(io_);
    asio::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
    timeval tv{20, 0};
    ::setsockopt(ws_.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ws_.handshake("127.0.0.1:" + std::to_string(port),
                  "/" + secret + "/backend-api/wham/remote/control/server");
    reader_ = std::thread([this] { serve(); });
  }
  // Shutting the socket down wakes a read in progress.
  ~ChannelCodex() {
    ::shutdown(ws_.next_layer().native_handle(), SHUT_RDWR);
    reader_.join();
  }

  std::vector<Json> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    for (;;) {
      boost::beast::flat_buffer buffer;
      boost::system::error_code ec;
      ws_.read(buffer, ec);
      if (ec) return;
      const Json frame =
          Json::parse(boost::beast::buffers_to_string(buffer.data()), nullptr, false);
      if (!frame.is_object() || frame.value("type", "") != "client_message") continue;
      const Json& m = frame["message"];
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(m);
      }
      const Json id = m["id"];
      if (m["method"] == "initialize") {
        answer({{"id", id}, {"result", Json::object()}});
      } else if (m["method"] == "turn/start") {
        answer({{"id", id}, {"delta", {{"text", "Hello from "}}}});
        answer({{"id", id}, {"delta", {{"text", "Codex"}}}});
        answer({{"id", id}, {"method", "turn/completed"}});
      }
    }
  }
  void answer(const Json& message) {
    const Json envelope = {{"type", "server_message"},
                           {"client_id", "codex-client"},
                           {"stream_id", "stream-1"},
                           {"seq_id", ++seq_},
                           {"message", message}};
    boost::system::error_code ec;
    ws_.write(asio::buffer(envelope.dump()), ec);
  }

  asio::io_context io_;
  websocket::stream<tcp::socket> ws_;
  std::uint64_t seq_ = 0;
  std::mutex mutex_;
  std::vector<Json> requests_;
  std::thread reader_;
};

class WechatRoadTest : public WechatTest {
 protected:
  WechatRoadTest()
      : path_env_("PATH", (home_.root() / "empty-bin").c_str()),
        prefix_env_("NPM_CONFIG_PREFIX", nullptr),
        restart_env_("LUMENHOLD_CODEX_APP_RESTART", nullptr) {
    // Should the channel route miss, the desktop app and CLI routes find
    // nothing here instead of a real Codex on this machine.
    std::filesystem::create_directories(home_.root() / "empty-bin");
    smart_control::Timings t;
    t.start_pause = std::chrono::milliseconds(0);
    control_.channel().set_timings_for_tests(t);
    // The messages reach Codex over this test's own smart control.
    bridge_.deliver_messages_through(control_.channel());
    smart_control::DeliveryTimings d;
    d.candidate_ports = {};
    d.initialize = std::chrono::seconds(10);
    d.turn = std::chrono::seconds(10);
    control_.channel().set_delivery_timings_for_tests(d);
    codex_.reset();  // the real delivery
  }
  ~WechatRoadTest() override {
    control_.service().stop();
    bridge_.forget_message_channel_for_tests(control_.channel());
  }

  ScopedEnv path_env_, prefix_env_, restart_env_;
  smart_control::SmartControl control_;
};

std::string updates_with(const std::string& sender, const std::string& text) {
  const Json m = {{"message_id", "m1"},
                  {"from_user_id", sender},
                  {"context_token", "ctx-1"},
                  {"item_list", Json::array({{{"type", 1}, {"text_item", {{"text", text}}}}})}};
  return FakeIlink::ok(Json{{"get_updates_buf", "c1"}, {"msgs", Json::array({m})}}.dump());
}

TEST_F(WechatRoadTest, AnOwnersMessageGoesOverTheControlChannelToCodexAndTheReplyBackToWechat) {
  control_.service().ensure("http://127.0.0.1:0");
  ASSERT_TRUE(control_.service().running());
  const auto port = control_.service().port();
  ASSERT_TRUE(port);
  ChannelCodex codex(*port, control_.channel().secret());
  ASSERT_TRUE(wait_for([&] { return control_.channel().connected().load(); }));

  bridge_.register_channel(channels::wechat_channel(wechat_));
  bind_wechat("owner-1");
  ilink_.script("/ilink/bot/getupdates", updates_with("owner-1", " hi "));
  ASSERT_TRUE(wechat_->start_listener(card("wechat")).ok());
  ASSERT_TRUE(wait_for([&] { return ilink_.requests_to("/ilink/bot/sendmessage").size() == 1; }));
  ASSERT_TRUE(bridge_.wait_mobile_queue_idle_for_tests("wechat", testing::kEventDeadline));

  const auto asked = codex.requests();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0]["method"], "initialize");
  EXPECT_EQ(asked[1]["method"], "turn/start");
  EXPECT_EQ(asked[1]["params"],
            Json::parse(R"({"input":[{"text":"hi","type":"text"}],"threadId":"T1"})"));

  const Json sent = Json::parse(ilink_.requests_to("/ilink/bot/sendmessage").at(0).body);
  const Json& msg = sent["msg"];
  EXPECT_EQ(msg["to_user_id"], "owner-1");
  EXPECT_EQ(msg["context_token"], "ctx-1");
  EXPECT_EQ(msg["item_list"],
            Json::parse(R"([{"type":1,"text_item":{"text":"Hello from Codex"}}])"));
  EXPECT_EQ(card("wechat").status, "Codex 回复已同步回微信");
  EXPECT_EQ(fakes_->copy(fakes_->prompts), std::vector<std::string>{});
  for (const auto& line : mobile_log())
    EXPECT_EQ(line.find("tok-secret"), std::string::npos) << line;
}

}  // namespace
}  // namespace lumenhold::testing
