/*
 * Asks the loopback control service for its status and turns the outcome into a headline and a
 * detail text. A cached result is reused when it belongs to the same base address; otherwise one
 * request goes out. Either way the result is copied into the caller's remote state and recorded in
 * the channel. A failed client, a silent port, an error answer and an odd body end as a filled
 * result, not as an error.
 */
#include "smart_control/probe.h"

#include "codex_toolbox/snapshot.h"
#include "codex_toolbox/state_store.h"
#include "foundation/clock.h"
#include "foundation/json.h"
#include "foundation/text.h"
#include "net/http_client.h"
#include "smart_control/protocol.h"

namespace lumenhold::smart_control {

namespace {

using foundation::Json;

// The first of the three keys that is present decides. With {"connected": "yes", "ready": true}
// the text value already ends the search, so this reads as not connected.
bool reads_connected(const Json& o) {
  for (const char* key : {"connected", "remoteControlConnected", "ready"}) {
    auto it = o.find(key);
    if (it != o.end()) return it->is_boolean() && it->get<bool>();
  }
  return false;
}

std::string connected_detail(const Json& o) {
  if (std::string t = first_usable_text(o, {"clientName", "deviceName", "activeClient", "detail"});
      !t.empty())
    return t;
  if (auto it = o.find("lastEvent"); it != o.end() && it->is_object()) {
    std::string summary;
    for (const char* key : {"eventType", "method", "receivedAt"}) {
      auto f = it->find(key);
      if (f == it->end() || !f->is_string()) continue;
      const std::string& text = f->get_ref<const std::string&>();
      if (foundation::trim(text).empty()) continue;
      summary += (summary.empty() ? "" : " · ") + text;
    }
    if (!foundation::trim(summary).empty()) return "Codex 已连接，最近事件：" + summary;
  }
  return "Codex 已连接，可以使用协议级手机控制。";
}

// A status answer is a small JSON object.
constexpr std::size_t kStatusAnswerLimit = 64 * 1024;
// What of an error answer the detail shows: the page and the toolbox
// snapshot carry it, so a service that answers with pages of text does not
// fill them.
constexpr std::size_t kErrorDetailChars = 300;

// Keeps the status and the answer, and of an error answer only its start.
class StatusAnswer final : public net::ResponseSink {
 public:
  bool on_head(const net::HttpResponseHead& head) override {
    status = head.status;
    return true;
  }
  // The chunk is added before the check, so an error body may pass 1200 bytes by part of one
  // chunk. A success body is bounded by the request's body_limit instead.
  bool on_body(std::string_view chunk) override {
    body.append(chunk);
    // Bytes enough for the characters shown, each at most four.
    return ok() || body.size() <= kErrorDetailChars * 4;
  }
  bool ok() const { return status >= 200 && status <= 299; }
  // Stays 0 until a response head arrives, which ask_service reads as no service answering.
  long status = 0;
  std::string body;
};

// The body may have been cut inside a character, so it is made valid UTF-8 before its characters
// are counted.
std::string error_detail(std::string_view body) {
  const std::string text = foundation::to_valid_utf8(foundation::trim(body));
  std::string shown = foundation::truncate_chars(text, kErrorDetailChars);
  if (shown.size() < text.size()) shown += "…";
  return shown;
}

SmartControlProbeResult ask_service(ControlChannel& channel, const std::string& base) {
  SmartControlProbeResult r{base, "", "", foundation::now_millis_string(), false, false};
  auto client = net::build_loopback_http_client(channel.timings().probe);
  if (!client) {
    r.status = "高级控制通道不可用";
    r.detail = "创建 HTTP 客户端失败: " + client.error();
    return r;
  }
  net::HttpRequest request;
  request.url = base + "/" + channel.secret() + "/api/remote-control/status";
  request.carries_secret = true;
  request.body_limit = kStatusAnswerLimit;
  StatusAnswer answer;
  auto response = client->send(request, answer);
  // The status is judged before the send result: on_body may itself have stopped a long error
  // answer, and the HTTP status then says more than the aborted read.
  if (answer.status == 0) {
    r.status = "未连接高级控制通道";
    r.detail = "未检测到本机 Codex 控制服务；将自动使用兼容模式。";
    return r;
  }
  if (!answer.ok()) {
    r.status = "高级控制通道响应异常";
    r.detail = "HTTP " + std::to_string(answer.status) + "：" + error_detail(answer.body);
    return r;
  }
  if (!response) {
    r.status = "高级控制通道响应异常";
    r.detail = "状态读取失败：" + net::describe_send_failure(response.failure());
    return r;
  }
  r.reachable = true;
  Json body = foundation::parse_json_quietly(answer.body).value_or(Json());
  // A body that is no JSON object is wrapped under "raw", a key the lookups below do not read, so
  // it counts as reachable but waiting.
  if (!body.is_object()) body = Json{{"raw", answer.body}};
  r.connected = reads_connected(body);
  if (r.connected) {
    r.status = "高级控制通道已连接";
    r.detail = connected_detail(body);
  } else {
    r.status = "高级控制通道等待 Codex 连接";
    r.detail = first_usable_text(body, {"lastError", "error", "message", "detail"});
    if (r.detail.empty())
      r.detail = "本机控制服务已响应，但尚未检测到 Codex App / CLI remote-control 连接。";
  }
  return r;
}

}  // namespace

SmartControlProbeResult probe_smart_control_status(ControlChannel& channel,
                                                   codex_toolbox::RemoteDeviceState& remote) {
  const std::string base = normalize_local_control_url(remote.remote_control_backend_url);
  std::optional<SmartControlProbeResult> cached = channel.fresh_status();
  // The address is compared too, so changing the backend address asks the new service at once.
  SmartControlProbeResult result =
      cached && cached->backend_url == base ? *cached : ask_service(channel, base);
  remote.remote_control_backend_url = result.backend_url;
  remote.remote_control_connected = result.connected;
  remote.remote_control_status = result.status;
  remote.remote_control_detail = result.detail;
  remote.remote_control_preferred = true;
  channel.record_status(result);
  return result;
}

}  // namespace lumenhold::smart_control
