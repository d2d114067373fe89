/*
 * Runs the Lark side of a process slot: start_bridge turns a card's credentials into a runner
 * launch, and the runner's output lines come back through handle_bridge_line on the slot's reader
 * thread. Status lines end up as the card's status, and messages go into the mobile bridge's
 * queue. A bridge that ends by itself and one that is stopped both report through bridge_ended, so
 * the card reads the same either way.
 */
#include "channels/lark/lark_bridge.h"

#include <vector>

#include "channels/internal/embedded.h"
#include "channels/lark/lark_card.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "mobile/channel_cards.h"
#include "mobile/channel_status.h"
#include "mobile/dispatch.h"
#include "mobile/platform_requests.h"

namespace lumenhold::channels {

using foundation::Json;

namespace {

constexpr const char* kRunnerFile = "lark-bridge-runner.mjs";
constexpr const char* kEndedStatus = "飞书连接已断开，看门狗将尝试重连";

void log_lark(std::string_view text) {
  foundation::log_info("[mobile-control][lark] " + std::string(text));
}

void bridge_ended(mobile::MobileBridge& bridge) {
  mobile::set_mobile_channel_status(bridge, "lark", kEndedStatus, "");
  log_lark("bridge worker exited");
}

}  // namespace

const ConnectorPackage& lark_connector_package() {
  // Built once on first use; its text views point into the embedded arrays, which last as long as
  // the program.
  static const ConnectorPackage package{
      "larkbot-connector", kLarkPackageJsonText(), kLarkPackageLockText(), {"ws"}};
  return package;
}

std::string_view lark_bridge_runner_text() { return kLarkBridgeRunnerText(); }

// Every type is logged, but one outside the four branches changes nothing else, so a runner may
// send new types without disturbing the card.
void LarkConnection::handle_bridge_line(const Json& line, const std::string& type) {
  foundation::log_info("[mobile-control][lark][event] type=" + type);
  if (type == "status") {
    auto message = line.find("message");
    // A missing or non-string message becomes an empty status text instead of throwing from
    // get_ref.
    const std::string text = message != line.end() && message->is_string()
                                 ? foundation::trim(message->get_ref<const std::string&>())
                                 : std::string();
    mobile::set_mobile_channel_status(bridge_, "lark", text, "");
  } else if (type == "ready") {
    mobile::set_mobile_channel_status(bridge_, "lark", "飞书智能体已在线，等待手机消息", "");
  } else if (type == "failure") {
    mobile::set_mobile_channel_status(bridge_, "lark", "飞书消息桥启动失败",
                                      mobile::json_first_text_field(line, {"message"}));
  } else if (type == "message") {
    bridge_.enqueue_mobile_message("lark", line);
  }
}

Status LarkConnection::start_bridge(const MobileChannelBinding& card) {
  ProcessSlot& slot = slot_;
  // Only a shortcut with its own log line; slot.start also succeeds without doing anything when a
  // runner is already up or starting.
  if (slot.running()) {
    log_lark("bridge already active, skip start");
    return Ok();
  }
  const std::string app_id = foundation::trim(card.credentials.get(kLarkAppId));
  const std::string app_secret = foundation::trim(card.credentials.get(kLarkAppSecret));
  const std::string base_url =
      mobile::platform_base_url(card.credentials.get(mobile::kBaseUrlField), "lark");
  const std::string bot_open_id = foundation::trim(card.credentials.get(kLarkBotOpenId));
  // Captures the card and the trimmed locals by reference, so it may only run before start_bridge
  // returns.
  auto prepare = [&]() -> Result<RunnerLaunch> {
    log_lark("starting bridge: thread_id=" + card.thread_id + ", thread_name=" + card.thread_name +
             ", app_id=" + card.credentials.get(kLarkAppId));
    const ConnectorFile files[] = {{kRunnerFile, lark_bridge_runner_text()}};
    auto folder = prepare_connector(
        lark_connector_package(), files,
        {"没有找到 npm，请先安装 Node.js（含 npm）后再开启飞书连接",
         "启动 npm 安装飞书 WebSocket 依赖失败: ", "安装飞书 WebSocket 依赖失败: "});
    if (!folder) return std::move(folder).take_error();
    RunnerLaunch launch;
    launch.runner = *folder / kRunnerFile;
    launch.env = {{"LARK_APP_ID", app_id},
                  {"LARK_APP_SECRET", app_secret},
                  {"LARK_BASE_URL", base_url},
                  {"LARK_BOT_OPEN_ID", bot_open_id}};
    // Only the secret is masked in the runner's stderr log; the App ID is written openly in the
    // start line above.
    launch.secrets = {app_secret};
    launch.stdin_pipe = true;
    return launch;
  };
  // The end callback fires only while the flag still belongs to this run's generation. Both
  // callbacks hold this, which works because the slot's end waits for its reader threads.
  return slot.start(
      prepare,
      {"没有找到 node，请先安装 Node.js 后再开启飞书连接", "飞书 connector 运行目录不存在",
       "启动飞书消息桥失败: ", "[mobile-control][lark][stderr] "},
      [this](const Json& line, const std::string& type) { handle_bridge_line(line, type); },
      [this] { bridge_ended(bridge_); });
}

void LarkConnection::stop_bridge() {
  log_lark("stopping bridge");
  ProcessSlot& slot = slot_;
  // Read before the stop, which lowers the flag and empties the slot. Both are asked because
  // during preparation the flag can be up with no child in the slot yet.
  const bool had_bridge = slot.running() || slot.occupied();
  slot.stop();
  // The stopped bridge's reader is stale and writes nothing: the stop says it.
  if (had_bridge) bridge_ended(bridge_);
}

}  // namespace lumenhold::channels
