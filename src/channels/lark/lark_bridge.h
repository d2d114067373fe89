// The Lark bridge: the connector runner that holds a Lark bot's long
// connection under Node.js (lark-bridge-runner.mjs in the data directory's
// "larkbot-connector" folder), its reader turning the runner's lines into the
// card's status and into messages for the dispatch. At most one bridge runs
// (LARK_BRIDGE_RUNNING, with its generation); a reader of an older bridge
// changes nothing of a newer one.
#pragma once

#include <string>
#include <string_view>

#include "channels/connector_runtime.h"
#include "codex_toolbox/state.h"
#include "foundation/json.h"
#include "mobile/registry.h"
#include "platform/result.h"

namespace lumenhold::channels {

using codex_toolbox::MobileChannelBinding;

// "larkbot-connector": "ws".
const ConnectorPackage& lark_connector_package();

// LARK_BRIDGE_RUNNING: the bridge's flag, as long as the program.
mobile::RunningFlag& lark_bridge_flag();

// The runner script, as embedded.
std::string_view lark_bridge_runner_text();

// Prepares the connector folder and starts the runner with the card's
// credentials; success also when a bridge runs or starts already. Errors:
// the preparation's texts, "没有找到 node，请先安装 Node.js 后再开启飞书连接",
// "飞书 connector 运行目录不存在", "启动飞书消息桥失败: {}".
Status start_lark_bridge(const MobileChannelBinding& card);
// Ends the bridge if one runs; the card then reads "飞书连接已断开，看门狗将
// 尝试重连". Never fails.
void stop_lark_bridge();

// One runner line of the given type, as the reader handles it.
void handle_lark_bridge_line(const foundation::Json& line, const std::string& type);

}  // namespace lumenhold::channels
