#include "channels/lark/lark_registration.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <thread>

#include "channels/lark/lark_card.h"
#include "codex_toolbox/mobile_defaults.h"
#include "codex_toolbox/state_store.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/opener.h"
#include "foundation/text.h"
#include "foundation/url.h"
#include "mobile/channel_cards.h"
#include "mobile/channel_status.h"
#include "mobile/platform_requests.h"
#include "mobile/waits.h"
#include "net/outside_hosts.h"

namespace lumenhold::channels {

using codex_toolbox::MobileChannelBinding;
using codex_toolbox::ToolboxState;
using foundation::Json;
using net::OutsideHost;

namespace {

constexpr const char* kPendingText = "等待飞书创建/授权确认";
constexpr const char* kPollFailed = "飞书注册轮询失败";
constexpr const char* kLauncherName = "Lumenhold 智能体";
constexpr const char* kLauncherDesc = "把飞书消息转发给 Codex，并把 Codex 回复同步回飞书。";

std::atomic<std::uint64_t> g_generation{0};
std::atomic<std::size_t> g_workers{0};

std::string text_member(const Json& value, const char* key) {
  return mobile::json_first_text_field(value, {key});
}

bool host_within(const std::string& host, const std::string& base_host) {
  if (base_host.empty()) return false;
  if (host == base_host) return true;
  return host.size() > base_host.size() &&
         host.compare(host.size() - base_host.size(), base_host.size(), base_host) == 0 &&
         host[host.size() - base_host.size() - 1] == '.';
}

bool is_current(std::uint64_t generation) { return g_generation.load() == generation; }

void report(const mobile::MobileBridge& bridge, std::string_view status, std::string_view error) {
  mobile::set_mobile_channel_status(bridge, "lark", status, error);
}

unsigned clamp_interval(unsigned seconds) { return seconds < 2 ? 2 : seconds > 10 ? 10 : seconds; }

// The fixed launcher page on the Feishu open platform, for when the
// accounts service cannot be reached.
std::string lark_fallback_launcher_url() {
  return net::outside_host_url(OutsideHost::kLarkOpen) +
         "/page/launcher?from=sdk&source=node-sdk%2Flumenhold&tp=sdk&addons=" +
         kLarkLauncherAddons + "&createOnly=true&name=Lumenhold+%E6%99%BA%E8%83%BD%E4%BD%93&desc=" +
         foundation::form_words(kLauncherDesc);
}

// Writes a poll outcome to the Lark card and saves. Error: the save's text.
Result<ToolboxSnapshot> save_lark_registered_credentials(const LarkRegistrationPoll& outcome) {
  Status saved = codex_toolbox::update_toolbox_state([&](ToolboxState& state) -> Status {
    MobileChannelBinding* card = codex_toolbox::find_channel_card(state.mobile_channels, "lark");
    if (card) {
      card->qr_status = outcome.message;
      card->last_error.clear();
      card->updated_at = foundation::now_millis_string();
    }
    if (outcome.status == "confirmed") {
      if (card) {
        card->credentials.set(kLarkAppId, outcome.client_id);
        card->credentials.set(kLarkAppSecret, outcome.client_secret);
        card->credentials.set(
            mobile::kBaseUrlField,
            net::outside_host_url(outcome.tenant_brand == "lark" ? OutsideHost::kLarkIntl
                                                                 : OutsideHost::kLarkOpen));
        // The authorising user owns the card; a blank id leaves the stored owner.
        if (!outcome.owner_open_id.empty()) card->user_id = outcome.owner_open_id;
        card->qr_device_code.clear();
        card->qr_url.clear();
        card->qr_data_url.clear();
        card->credential_status = "飞书 AppID/AppSecret 已自动保存";
        // The wait the start set is over.
        card->status = "飞书机器人已就绪，凭据已保存";
      }
      mobile::bind_selected_thread_to_channel(state, "lark");
    } else if (card && (outcome.status == "error" || outcome.status == "access_denied" ||
                        outcome.status == "expired_token")) {
      card->last_error = outcome.message;
    }
    return Ok();
  });
  if (!saved) return std::move(saved).take_error();
  return codex_toolbox::build_codex_toolbox_snapshot();
}

// The worker of one start (one thread each).
void lark_registration_poll_worker(const mobile::MobileBridge& bridge, std::string device_code,
                                   unsigned interval, std::uint64_t generation) {
  struct Alive {
    ~Alive() { --g_workers; }
  } alive;
  auto client = net::build_http_client(15);
  if (!client) return report(bridge, kPollFailed, client.error());
  interval = clamp_interval(interval);
  int polls = 0;
  int errors = 0;
  while (true) {
    if (polls >= kLarkRegistrationMaxPolls) {
      return report(bridge, "飞书注册轮询超时",
                    "长时间没有拿到 AppID/AppSecret，请重新创建飞书机器人");
    }
    mobile::mobile_sleep(std::chrono::seconds(interval));
    if (!is_current(generation)) {
      return foundation::log_info("[mobile-control][lark-reg] generation changed, worker exiting");
    }
    auto outcome = poll_lark_registration_once(*client, device_code);
    ++polls;
    if (!outcome) {
      if (!is_current(generation)) {
        return foundation::log_info(
            "[mobile-control][lark-reg] generation changed during error, worker exiting");
      }
      report(bridge, kPollFailed, outcome.error());
      if (++errors >= 3) {
        return foundation::log_info(
            "[mobile-control][lark-reg] 3 consecutive errors, worker exiting");
      }
      continue;
    }
    if (!is_current(generation)) {
      return foundation::log_info(
          "[mobile-control][lark-reg] generation changed after poll, worker exiting");
    }
    (void)save_lark_registered_credentials(*outcome);
    if (outcome->status != "pending" && outcome->status != "slow_down") return;
    errors = 0;
    interval = clamp_interval(outcome->next_interval);
  }
}

}  // namespace

std::size_t lark_registration_workers_for_tests() { return g_workers.load(); }

void clear_lark_registration() { ++g_generation; }

Result<Json> request_lark_registration(
    net::HttpClient& client, const std::vector<std::pair<std::string, std::string>>& pairs) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = net::outside_host_url(OutsideHost::kLarkAccounts) + "/oauth/v1/app/registration";
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"locale", "zh"}};
  for (const auto& [key, value] : pairs) {
    if (!request.body.empty()) request.body += '&';
    request.body += foundation::form_words(key) + "=" + foundation::form_words(value);
  }
  // The poll answer holds the app secret.
  request.carries_secret = true;
  static constexpr mobile::PlatformErrorTexts kTexts{
      "飞书机器人注册请求失败: ", "飞书机器人注册响应读取失败: ", "", ""};
  auto got = mobile::read_platform_answer(client, request, kTexts);
  if (!got) return std::move(got).take_error();
  const bool ok = got->status >= 200 && got->status <= 299;
  if (ok || !foundation::trim(got->body).empty()) {
    auto parsed = foundation::parse_json(got->body);
    if (!parsed) return Err("飞书机器人注册返回不是 JSON: " + parsed.error() + "; " + got->body);
    return std::move(parsed).value();
  }
  return Err("飞书机器人注册返回 HTTP " + std::to_string(got->status));
}

LarkRegistrationPoll lark_poll_outcome(const Json& answer) {
  LarkRegistrationPoll out;
  const std::string client_id = text_member(answer, "client_id");
  const std::string client_secret = text_member(answer, "client_secret");
  if (answer.is_object()) {
    auto info = answer.find("user_info");
    if (info != answer.end() && info->is_object()) {
      out.tenant_brand = foundation::lower_case(text_member(*info, "tenant_brand"));
      out.owner_open_id = text_member(*info, "open_id");
    }
  }
  const std::string error = text_member(answer, "error");
  const std::string description =
      mobile::json_first_text_field(answer, {"error_description", "message", "msg"});
  if (!client_id.empty() && !client_secret.empty()) {
    out.status = "confirmed";
    out.client_id = client_id;
    out.client_secret = client_secret;
    out.message = "飞书机器人创建完成，AppID/AppSecret 已自动填充";
  } else if (error.empty() || error == "authorization_pending") {
    out.status = "pending";
    out.message = kPendingText;
    out.next_interval = 5;
  } else if (error == "slow_down") {
    out.status = "slow_down";
    out.message = "飞书要求降低轮询频率，稍后继续检查";
    out.next_interval = 8;
  } else if (error == "access_denied") {
    out.status = "access_denied";
    out.message = "飞书授权被取消";
  } else if (error == "expired_token") {
    out.status = "expired_token";
    out.message = "飞书创建授权已过期，请重新创建";
  } else {
    out.status = "error";
    out.message = description.empty() ? kPendingText : description;
  }
  return out;
}

Result<LarkRegistrationPoll> poll_lark_registration_once(net::HttpClient& client,
                                                         std::string_view device_code) {
  auto answer = request_lark_registration(
      client, {{"action", "poll"}, {"device_code", foundation::trim(device_code)}});
  if (!answer) return std::move(answer).take_error();
  return lark_poll_outcome(*answer);
}

unsigned lark_begin_interval(const Json& answer) {
  if (!answer.is_object()) return 5;
  auto it = answer.find("interval");
  if (it == answer.end() || !it->is_number_integer()) return 5;
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    return v > 10 ? 10 : clamp_interval(static_cast<unsigned>(v));
  }
  const auto v = it->get<std::int64_t>();
  if (v < 0) return 5;
  return v > 10 ? 10 : clamp_interval(static_cast<unsigned>(v));
}

std::string lark_launcher_url(std::string_view page, bool create_only, std::string_view app_id) {
  std::vector<std::pair<std::string, std::string>> params = {
      {"from", "sdk"},         {"source", "node-sdk/lumenhold"},
      {"tp", "sdk"},           {"addons", kLarkLauncherAddons},
      {"name", kLauncherName}, {"desc", kLauncherDesc}};
  if (create_only) params.emplace_back("createOnly", "true");
  const std::string id = foundation::trim(app_id);
  if (!id.empty()) params.emplace_back("clientID", id);
  std::string url = foundation::trim(page);
  bool first = url.find('?') == std::string::npos;
  for (const auto& [key, value] : params) {
    if (first) {
      url += '?';
      first = false;
    } else if (url.empty() || (url.back() != '&' && url.back() != '?')) {
      url += '&';
    }
    url += foundation::percent_encode(key) + "=" + foundation::percent_encode(value);
  }
  return url;
}

bool lark_page_allowed(std::string_view page) {
  auto parts = foundation::parse_absolute_url(foundation::trim(page));
  if (!parts || parts->scheme != "https" || parts->host.empty()) return false;
  for (OutsideHost host : {OutsideHost::kLarkAccounts, OutsideHost::kLarkOpen}) {
    if (host_within(parts->host, net::outside_host_name(host))) return true;
  }
  return false;
}

Result<ToolboxSnapshot> start_lark_bot_registration_body(const mobile::MobileBridge& bridge,
                                                         std::optional<bool> create_only_arg) {
  const bool create_only = create_only_arg.value_or(true);
  const std::uint64_t generation = ++g_generation;
  std::string app_id;
  {
    const ToolboxState state = codex_toolbox::load_toolbox_state();
    if (const MobileChannelBinding* card =
            codex_toolbox::find_channel_card(state.mobile_channels, "lark"))
      app_id = card->credentials.get(kLarkAppId);
  }
  auto client = net::build_http_client(15);
  if (!client) return std::move(client).take_error();
  auto answer = request_lark_registration(*client, {{"action", "begin"},
                                                    {"archetype", "PersonalAgent"},
                                                    {"auth_method", "client_secret"},
                                                    {"request_user_info", "open_id"}});
  if (!answer) return std::move(answer).take_error();
  const std::string device_code = text_member(*answer, "device_code");
  const std::string page = mobile::json_first_text_field(
      *answer, {"verification_uri_complete", "verification_uri", "qrcode_url"});
  if (device_code.empty() || page.empty()) {
    return Err("飞书注册接口未返回授权信息：" +
               answer->dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  // The page comes from the network: the browser goes only to the service's own pages.
  if (!lark_page_allowed(page)) return Err("飞书注册接口返回的页面地址无效");
  const std::string launcher = lark_launcher_url(page, create_only, app_id);
  const unsigned interval = lark_begin_interval(*answer);
  if (Status opened = foundation::shell_open_target(launcher); !opened) {
    return std::move(opened).take_error();
  }
  Status saved = codex_toolbox::update_toolbox_state([&](ToolboxState& state) -> Status {
    MobileChannelBinding* card = codex_toolbox::find_channel_card(state.mobile_channels, "lark");
    if (!card) return Ok();
    card->credentials.set(mobile::kBaseUrlField, lark_default_base_url());
    card->launcher_url = launcher;
    card->qr_url = launcher;
    card->qr_device_code = device_code;
    card->qr_status = create_only ? "已打开飞书创建页面，建议命名为 Lumenhold "
                                    "智能体，创建完成后会自动填充 AppID/AppSecret"
                                  : "已打开飞书换绑页面，完成授权后会自动读取 AppID/AppSecret";
    card->credential_status = kPendingText;
    card->status = create_only ? "等待飞书机器人创建完成" : "等待飞书已有机器人授权完成";
    card->last_error.clear();
    card->qr_started_at = std::to_string(foundation::now_millis());
    card->updated_at = foundation::now_millis_string();
    return Ok();
  });
  if (!saved) return std::move(saved).take_error();
  ++g_workers;
  try {
    std::thread(lark_registration_poll_worker, std::cref(bridge), device_code, interval, generation)
        .detach();
  } catch (const std::exception& e) {
    --g_workers;
    return Err(std::string("飞书注册轮询启动失败: ") + e.what());
  }
  return codex_toolbox::build_codex_toolbox_snapshot();
}

Result<ToolboxSnapshot> open_lark_bot_launcher_body(const mobile::MobileBridge& bridge) {
  auto started = start_lark_bot_registration_body(bridge, true);
  if (started) return started;
  const std::string fallback = lark_fallback_launcher_url();
  if (Status opened = foundation::shell_open_target(fallback); !opened) {
    return std::move(opened).take_error();
  }
  Status saved = codex_toolbox::update_toolbox_state([&](ToolboxState& state) -> Status {
    MobileChannelBinding* card = codex_toolbox::find_channel_card(state.mobile_channels, "lark");
    if (!card) return Ok();
    card->launcher_url = fallback;
    card->qr_url = fallback;
    card->qr_status = "已打开飞书创建页面；当前网络未能启动自动填充，请稍后重试自动创建";
    card->updated_at = foundation::now_millis_string();
    return Ok();
  });
  if (!saved) return std::move(saved).take_error();
  return codex_toolbox::build_codex_toolbox_snapshot();
}

Result<ToolboxSnapshot> poll_lark_bot_registration_body(const mobile::MobileBridge& bridge) {
  std::string device_code;
  {
    const ToolboxState state = codex_toolbox::load_toolbox_state();
    const MobileChannelBinding* card =
        codex_toolbox::find_channel_card(state.mobile_channels, "lark");
    if (!card) return Err("飞书通道不存在");
    device_code = foundation::trim(card->qr_device_code);
  }
  if (device_code.empty()) return codex_toolbox::build_codex_toolbox_snapshot();
  auto client = net::build_http_client(15);
  if (!client) return std::move(client).take_error();
  auto outcome = poll_lark_registration_once(*client, device_code);
  if (outcome) return save_lark_registered_credentials(*outcome);
  report(bridge, "飞书自动读取 AppID/AppSecret 失败", outcome.error());
  return codex_toolbox::build_codex_toolbox_snapshot();
}

}  // namespace lumenhold::channels
