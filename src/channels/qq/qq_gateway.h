// The QQ channel's connection and binding: the gateway bridge (the gateway
// runner under Node.js in the process slot of the room's QqConnection, on
// its QQ_GATEWAY_RUNNING) and the scan binding (the scan runner, one current
// worker by generation, for the whole program: it binds the one QQ card).
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "channels/connector_runtime.h"
#include "channels/qq/qq_reply.h"
#include "codex_toolbox/snapshot.h"
#include "codex_toolbox/state.h"
#include "foundation/json.h"
#include "mobile/bridge.h"
#include "mobile/registry.h"
#include "platform/result.h"

namespace lumenhold::channels {

using codex_toolbox::MobileChannelBinding;
using codex_toolbox::ToolboxSnapshot;

// "qqbot-connector": "@tencent-connect/qqbot-connector", "qrcode", "ws".
const ConnectorPackage& qq_connector_package();

// The runners, as embedded.
std::string_view qq_gateway_runner_text();
std::string_view qq_qr_runner_text();

// The QQ room's connection: the gateway's flag and process slot, and the
// token cache of its replies; the gateway's messages go to the bridge the
// connection was made for. Its end stops the gateway.
class QqConnection {
 public:
  explicit QqConnection(mobile::MobileBridge& bridge);
  QqConnection(const QqConnection&) = delete;
  QqConnection& operator=(const QqConnection&) = delete;

  mobile::MobileBridge& bridge() const { return bridge_; }
  // QQ_GATEWAY_RUNNING.
  mobile::RunningFlag& flag() { return flag_; }
  QqTokenCache& tokens() { return *tokens_; }

  // Starts the gateway runner with the card's credentials unless it runs.
  // Errors: the preparation's texts, "没有找到 node，请先安装 Node.js，或手动
  // 填写 QQ AppID/AppSecret", "QQ 网关运行目录不存在", "启动 QQ 网关失败: {}".
  Status start_gateway(const MobileChannelBinding& card);
  // Lowers QQ_GATEWAY_RUNNING and terminates the runner. Never fails.
  void stop_gateway();
  // Whether a gateway runner is in the slot.
  bool gateway_child_present_for_tests() const { return slot_.occupied(); }
  // One line of the gateway runner, as its reader handles it.
  void handle_gateway_line(const foundation::Json& line, const std::string& type);
  // send_qq_reply with this connection's tokens.
  Status send_reply(const MobileChannelBinding& card, const foundation::Json& message,
                    std::string_view text);

 private:
  mobile::MobileBridge& bridge_;
  mobile::RunningFlag flag_;
  // Shared with the runner's stderr logger, which masks them and is not
  // waited for.
  std::shared_ptr<QqTokenCache> tokens_;
  ProcessSlot slot_;
};

// The scan binding's command bodies; the scan stores what it won by the
// bridge's QQ descriptor.
Result<ToolboxSnapshot> start_qq_qr_binding(mobile::MobileBridge& bridge);
Result<ToolboxSnapshot> cancel_qq_qr_binding();
// Ends any scan binding (also the clear of the QQ descriptor's connection).
void cancel_qq_qr_worker();
bool qq_qr_running_for_tests();
// Whether a scan runner is in the slot.
bool qq_qr_child_present_for_tests();
// Scan worker threads alive now, stale ones included.
int qq_qr_workers_for_tests();
// The scan's total limit (300 s); tests shorten it.
void set_qq_qr_time_limit_for_tests(std::chrono::milliseconds limit);

// Makes the scan's control, so that it is stopped at the program's orderly
// exit.
void prepare_qq_connection();

}  // namespace lumenhold::channels
