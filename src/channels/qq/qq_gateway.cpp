/*
 * Runs two Node.js runners for QQ and turns their output lines into channel state: the gateway
 * runner in a QqConnection's slot, and the scan runner, driven by a detached worker thread.
 * Starting a scan raises a generation number and hands it to the worker, which prepares the
 * connector, launches the runner, posts the QR states and stores the credentials won. The worker
 * compares that number under the control's lock before it changes the card or the slot, so a
 * cancelled scan cannot overwrite a newer one. The gateway uses the same prepared folder, and its
 * message lines go to the bridge's queue.
 */
#include "channels/qq/qq_gateway.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "channels/internal/embedded.h"
#include "channels/qq/qq_card.h"
#include "channels/qq/qq_reply.h"
#include "foundation/text.h"
#include "mobile/channel_cards.h"
#include "mobile/channel_status.h"
#include "mobile/dispatch.h"
#include "mobile/platform_requests.h"
#include "mobile/qr_binding.h"
#include "net/outside_hosts.h"

namespace lumenhold::channels {

using foundation::Json;

namespace {

constexpr const char* kGatewayRunnerFile = "qqbot-gateway-runner.mjs";
constexpr const char* kQrRunnerFile = "qqbot-qr-runner.mjs";
constexpr const char* kNodeMissing =
    "没有找到 node，请先安装 Node.js，或手动填写 QQ AppID/AppSecret";
constexpr const char* kQrFailed = "QQ 扫码绑定失败";

// The scan binding's control: one current worker by generation.
struct QqQrControl {
  // Gate for starting: only the caller that flips it from false to true launches a worker; others
  // just get the snapshot.
  std::atomic<bool> running{false};
  // Start and cancel both raise it, and a worker is current only while it holds the latest value.
  // The first start gives 1, a cancel makes it 2, and from then on the guarded steps of worker 1
  // are refused.
  std::atomic<std::uint64_t> generation{0};
  std::mutex state_lock;  // every generation-guarded step; before the slot's lock
  ChildSlot child;
  std::atomic<std::int64_t> limit_ms{300'000};
};
QqQrControl& qr_control() {
  // Never deleted, because detached workers may still use it while static objects are being
  // destroyed. The shutdown hook is registered in the same one-time initialisation, so it is added
  // once.
  static auto* control = [] {
    auto* c = new QqQrControl;
    on_runner_shutdown(cancel_qq_qr_worker);
    return c;
  }();
  return *control;
}

bool post_qq_qr_state(std::uint64_t generation, std::string_view status, std::string_view url,
                      std::string_view data_url, std::string_view error) {
  QqQrControl& c = qr_control();
  // Check and write share one lock with cancel_qq_qr_worker, so a cancel cannot fall between them
  // and have its own status overwritten. The result says whether the generation was current, not
  // whether the card was written.
  std::lock_guard lock(c.state_lock);
  if (c.generation.load() != generation) return false;
  (void)mobile::set_channel_qr_state("qq", status, url, data_url, error);
  return true;
}

bool store_qq_qr_credentials(const mobile::MobileBridge& bridge, std::uint64_t generation,
                             const std::string& app_id, const std::string& app_secret) {
  QqQrControl& c = qr_control();
  std::lock_guard lock(c.state_lock);
  if (c.generation.load() != generation) return false;
  mobile::ChannelCredentials credentials;
  credentials.fields.set(kQqAppId, app_id);
  credentials.fields.set(kQqAppSecret, app_secret);
  (void)mobile::store_channel_credentials(bridge, "qq", credentials);
  return true;
}

void finish_qq_qr_worker(std::uint64_t generation) {
  QqQrControl& c = qr_control();
  std::lock_guard lock(c.state_lock);
  // A stale worker must leave the slot and the running flag alone, as they may already belong to
  // its successor.
  if (c.generation.load() != generation) return;
  terminate_child(c.child.take());
  c.running = false;
}

// The credential value of a "success" line: a list gives its first entry.
Json success_credentials(const Json& line) {
  auto it = line.find("credentials");
  if (it == line.end()) return Json::object();
  if (it->is_array()) return it->empty() ? Json::object() : (*it)[0];
  return *it;
}

enum class LineOutcome { kGoOn, kFinish };

LineOutcome handle_qr_line(const mobile::MobileBridge& bridge, std::uint64_t generation,
                           const Json& line, const std::string& type) {
  auto fail = [&](const std::string& error) {
    post_qq_qr_state(generation, kQrFailed, "", "", error);
    return LineOutcome::kFinish;
  };
  if (type == "qr") {
    const std::string url = mobile::json_first_text_field(line, {"url"});
    std::string data_url = mobile::json_first_text_field(line, {"dataUrl", "data_url"});
    // The runner's image is used when it is an image data URL; otherwise the code is drawn here
    // from the link, and a failed drawing leaves data_url empty for the check below.
    if (!data_url.starts_with("data:image/") && !url.empty()) {
      auto drawn = mobile::qr_png_data_url(url);
      data_url = drawn ? *drawn : "";
    }
    if (!data_url.starts_with("data:image/"))
      return fail("QQ connector 未返回可用二维码且本地生成失败");
    post_qq_qr_state(generation, "请用 QQ 扫描二维码完成机器人绑定", url, data_url, "");
    return LineOutcome::kGoOn;
  }
  if (type == "success") {
    const Json credentials = success_credentials(line);
    store_qq_qr_credentials(
        bridge, generation,
        mobile::json_first_text_field(credentials, {"appId", "appid", "app_id", "id"}),
        mobile::json_first_text_field(credentials, {"appSecret", "appsecret", "app_secret",
                                                    "clientSecret", "client_secret"}));
    return LineOutcome::kFinish;
  }
  if (type == "expired") {
    post_qq_qr_state(generation, "二维码已过期，请重新绑定", "", "", "QQ 扫码二维码已过期");
    return LineOutcome::kFinish;
  }
  if (type == "failure") return fail(mobile::json_first_text_field(line, {"message"}));
  return LineOutcome::kGoOn;
}

// Prepares `qqbot-connector` (pinned packages, both runner files). Result:
// the scan runner's path. Errors: the system's text,
// "没有找到 npm，请先安装 Node.js/npm，或手动填写 QQ AppID/AppSecret",
// "启动 npm 安装 QQ 扫码依赖失败: {}", "安装 QQ 扫码依赖失败: {}".
Result<std::filesystem::path> prepare_qq_qr_connector() {
  static const PreparationTexts kTexts{
      "没有找到 npm，请先安装 Node.js/npm，或手动填写 QQ AppID/AppSecret",
      "启动 npm 安装 QQ 扫码依赖失败: ", "安装 QQ 扫码依赖失败: "};
  // Both runner files are installed although only the scan runner's path is returned, because
  // start_gateway takes its own runner from the same folder.
  const ConnectorFile files[] = {{kQrRunnerFile, qq_qr_runner_text()},
                                 {kGatewayRunnerFile, qq_gateway_runner_text()}};
  auto folder = prepare_connector(qq_connector_package(), files, kTexts);
  if (!folder) return std::move(folder).take_error();
  return *folder / kQrRunnerFile;
}

// Counts threads, not scans: a cancelled worker stays counted until it returns, when running may
// already be false.
std::atomic<int> g_qr_workers{0};

void qq_qr_binding_worker(const mobile::MobileBridge* bridge, std::uint64_t generation) {
  struct Alive {
    ~Alive() { --g_qr_workers; }
  } alive;
  QqQrControl& c = qr_control();
  auto fail = [&](const std::string& error) {
    post_qq_qr_state(generation, kQrFailed, "", "", error);
    finish_qq_qr_worker(generation);
  };
  auto runner = prepare_qq_qr_connector();
  if (!runner) return fail(runner.error());
  const std::optional<std::string> node = find_node();
  if (!node) return fail(kNodeMissing);
  if (runner->parent_path().empty()) return fail("QQ 扫码运行目录不存在");
  auto started = launch_connector_runner(*node, *runner, {});
  if (!started) return fail("启动 QQ 扫码服务失败: " + started.error());
  auto child = std::make_unique<platform::PipedChild>(std::move(*started));
  // Both pipes are taken before the child moves into the slot, since from then on a cancel may
  // take and end it at any moment.
  start_stderr_logger(child->take_stderr(), "[mobile-control][qq-qr][stderr] ", {});
  LineReader reader(child->take_stdout());
  {
    std::unique_lock lock(c.state_lock);
    // A cancel during preparation found no child to end, so the worker ends it here. Testing and
    // storing under one lock means a cancel comes either before, and is seen here, or after, and
    // finds the child in the slot.
    if (c.generation.load() != generation) {
      lock.unlock();
      terminate_child(std::move(child));
      return;
    }
    terminate_child(c.child.put(generation, std::move(child)));
  }
  // The limit runs from here, so time spent installing packages is not counted.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(c.limit_ms.load());
  std::string text;
  for (;;) {
    if (c.generation.load() != generation) return finish_qq_qr_worker(generation);
    if (std::chrono::steady_clock::now() > deadline) {
      post_qq_qr_state(generation, "QQ 扫码已超时（5 分钟），请重新尝试", "", "", "扫码总超时");
      return finish_qq_qr_worker(generation);
    }
    // Waiting at most a second at a time keeps a silent runner from hiding a cancel or the
    // deadline.
    const LineReader::Got got = reader.next(text, std::chrono::milliseconds(1000));
    if (got == LineReader::Got::kTimeout) continue;
    if (got == LineReader::Got::kEnd) return finish_qq_qr_worker(generation);
    std::optional<Json> line = parse_runner_line(text);
    if (!line) continue;
    const std::string type = runner_line_type(*line);
    if (type.empty()) continue;
    if (handle_qr_line(*bridge, generation, *line, type) == LineOutcome::kFinish)
      return finish_qq_qr_worker(generation);
  }
}

}  // namespace

const ConnectorPackage& qq_connector_package() {
  static const ConnectorPackage package{"qqbot-connector",
                                        kQqPackageJsonText(),
                                        kQqPackageLockText(),
                                        {"@tencent-connect/qqbot-connector", "qrcode", "ws"}};
  return package;
}

std::string_view qq_gateway_runner_text() { return kQqGatewayRunnerText(); }
std::string_view qq_qr_runner_text() { return kQqQrRunnerText(); }

// flag_ is declared before slot_, so it exists when the slot takes it and is destroyed after the
// slot.
QqConnection::QqConnection(mobile::MobileBridge& bridge)
    : bridge_(bridge), tokens_(std::make_shared<QqTokenCache>()), slot_(flag_) {}

// Maps runner lines to the channel's status, except that a message line is queued whole, because
// send_qq_reply later reads the scene and ids from the message.
void QqConnection::handle_gateway_line(const Json& line, const std::string& type) {
  if (type == "ready") {
    mobile::set_mobile_channel_status(bridge_, "qq", "QQ 机器人已在线，等待手机消息", "");
  } else if (type == "status") {
    auto it = line.find("message");
    const std::string message =
        it != line.end() && it->is_string() ? foundation::trim(it->get<std::string>()) : "";
    mobile::set_mobile_channel_status(bridge_, "qq", message, "");
  } else if (type == "failure") {
    mobile::set_mobile_channel_status(bridge_, "qq", "QQ 网关启动失败",
                                      mobile::json_first_text_field(line, {"message"}));
  } else if (type == "message") {
    bridge_.enqueue_mobile_message("qq", line);
  }
}

Status QqConnection::start_gateway(const MobileChannelBinding& card) {
  static const RunnerTexts kTexts{kNodeMissing, "QQ 网关运行目录不存在",
                                  "启动 QQ 网关失败: ", "[mobile-control][qq][stderr] "};
  const std::string app_id = foundation::trim(card.credentials.get(kQqAppId));
  const std::string app_secret = foundation::trim(card.credentials.get(kQqAppSecret));
  // Captures the trimmed credentials by reference, so it must be run before start_gateway returns.
  auto prepare = [&]() -> Result<RunnerLaunch> {
    auto qr_runner = prepare_qq_qr_connector();
    if (!qr_runner) return std::move(qr_runner).take_error();
    RunnerLaunch launch;
    launch.runner = qr_runner->parent_path() / kGatewayRunnerFile;
    launch.env = {{"QQ_APP_ID", app_id},
                  {"QQ_APP_SECRET", app_secret},
                  {"QQ_TOKEN_BASE_URL", net::outside_host_url(net::OutsideHost::kQqBotToken)},
                  {"QQ_API_BASE_URL", net::outside_host_url(net::OutsideHost::kQqBotApi)}};
    launch.secrets = {app_secret};
    return launch;
  };
  // The line and end callbacks hold a bare this, so they must not run after the connection is
  // gone; the token callback owns a share of the cache and may.
  return slot_.start(
      prepare, kTexts,
      [this](const Json& line, const std::string& type) { handle_gateway_line(line, type); },
      [this] {
        mobile::set_mobile_channel_status(bridge_, "qq", "QQ 连接已断开，看门狗将尝试重连", "");
      },
      [tokens = tokens_] { return tokens->tokens(); });
}

void QqConnection::stop_gateway() { slot_.stop(); }

Status QqConnection::send_reply(const MobileChannelBinding& card, const Json& message,
                                std::string_view text) {
  return send_qq_reply(*tokens_, card, message, text);
}

Result<ToolboxSnapshot> start_qq_qr_binding(mobile::MobileBridge& bridge) {
  QqQrControl& c = qr_control();
  if (!c.running.exchange(true)) {
    const std::uint64_t generation = ++c.generation;
    (void)mobile::set_channel_qr_state("qq", "正在准备 QQ 扫码绑定服务...", "", "", "");
    try {
      // Counted before the thread exists, so the worker's decrement cannot come first. If the
      // thread cannot be created, the handler undoes the count, as no worker will.
      ++g_qr_workers;
      // The detached worker keeps a plain pointer, so the bridge must outlive it.
      std::thread(qq_qr_binding_worker, &bridge, generation).detach();
    } catch (const std::exception& e) {
      --g_qr_workers;
      post_qq_qr_state(generation, kQrFailed, "", "", e.what());
      c.running = false;
    }
  }
  return codex_toolbox::build_codex_toolbox_snapshot();
}

Result<ToolboxSnapshot> cancel_qq_qr_binding() {
  // Ends the worker first: once the generation has moved on, it can no longer replace the status
  // written next.
  cancel_qq_qr_worker();
  (void)mobile::set_channel_qr_state("qq", "已取消 QQ 扫码绑定", "", "", "");
  return codex_toolbox::build_codex_toolbox_snapshot();
}

void cancel_qq_qr_worker() {
  QqQrControl& c = qr_control();
  std::lock_guard lock(c.state_lock);
  // Raised under the lock before the child is ended, so a worker woken by the end of its output
  // finds itself stale.
  ++c.generation;
  c.running = false;
  terminate_child(c.child.take());
}

bool qq_qr_running_for_tests() { return qr_control().running.load(); }

bool qq_qr_child_present_for_tests() { return qr_control().child.occupied(); }

int qq_qr_workers_for_tests() { return g_qr_workers.load(); }

void set_qq_qr_time_limit_for_tests(std::chrono::milliseconds limit) {
  qr_control().limit_ms = limit.count();
}

void prepare_qq_connection() { (void)qr_control(); }

}  // namespace lumenhold::channels
