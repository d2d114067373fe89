// The Lark bridge: the connector runner that holds a Lark bot's long
// connection under Node.js (lark-bridge-runner.mjs in the data directory's
// "larkbot-connector" folder), its reader turning the runner's lines into the
// card's status and into messages for the dispatch of the mobile bridge the
// room's connection was made for. At most one Lark bridge runs per
// connection (LARK_BRIDGE_RUNNING, with its generation); a reader of an
// older one changes nothing of a newer one.
#pragma once

#include <string>
#include <string_view>

#include "channels/connector_runtime.h"
#include "channels/lark/lark_reply.h"
#include "codex_toolbox/state.h"
#include "foundation/json.h"
#include "mobile/bridge.h"
#include "mobile/registry.h"
#include "platform/result.h"

namespace lumenhold::channels {

using codex_toolbox::MobileChannelBinding;

// "larkbot-connector": "ws".
const ConnectorPackage& lark_connector_package();

// The runner script, as embedded.
std::string_view lark_bridge_runner_text();

// The Lark room's connection: the bridge's flag and process slot, and the
// tenant tokens of its replies. Its end stops the bridge.
class LarkConnection {
 public:
  explicit LarkConnection(mobile::MobileBridge& bridge) : bridge_(bridge), slot_(flag_) {}
  LarkConnection(const LarkConnection&) = delete;
  LarkConnection& operator=(const LarkConnection&) = delete;

  mobile::MobileBridge& bridge() const { return bridge_; }
  // LARK_BRIDGE_RUNNING.
  mobile::RunningFlag& flag() { return flag_; }
  LarkTokenCache& tokens() { return tokens_; }

  // Prepares the connector folder and starts the runner with the card's
  // credentials; success also when a bridge runs or starts already. Errors:
  // the preparation's texts, "没有找到 node，请先安装 Node.js 后再开启飞书连接",
  // "飞书 connector 运行目录不存在", "启动飞书消息桥失败: {}".
  Status start_bridge(const MobileChannelBinding& card);
  // Ends the bridge if one runs; the card then reads "飞书连接已断开，看门狗将
  // 尝试重连". Never fails.
  void stop_bridge();
  // One runner line of the given type, as the reader handles it.
  void handle_bridge_line(const foundation::Json& line, const std::string& type);
  // send_lark_record_reply with this connection's tokens.
  Status send_reply(const MobileChannelBinding& card, const foundation::Json& record,
                    std::string_view text) {
    return send_lark_record_reply(tokens_, card, record, text);
  }

 private:
  mobile::MobileBridge& bridge_;
  mobile::RunningFlag flag_;
  LarkTokenCache tokens_;
  ProcessSlot slot_;
};

}  // namespace lumenhold::channels
