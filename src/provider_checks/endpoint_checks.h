// Two network checks against a provider's endpoint: its model list, fetched
// with the user's key, and how fast several endpoint URLs answer.
//
// Each call builds its own HTTP clients (own user agent, whole-request
// time-out) and blocks until done: run it as a blocking job, never on the UI
// thread. Requests carrying the key never follow a redirect to another origin
// (the client's rule), so the key reaches only the host it was typed for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json.h"
#include "platform/result.h"

namespace lumenhold::provider_checks {

// Absent: 8 seconds; otherwise clamped to 2..30.
std::uint64_t endpoint_timeout_secs(std::optional<std::uint64_t> timeout_secs);

struct ModelEntry {
  std::string id;
};
foundation::OrderedJson to_json(const ModelEntry& m);
foundation::OrderedJson to_json(const std::vector<ModelEntry>& models);

// The candidate model-list URLs of a base URL: "…/models" as it is, "…/v1"
// + "/models", else "/v1/models" then "/models". Errors: validate_http_url's.
Result<std::vector<std::string>> models_endpoint_urls(const std::string& base_url);

// The ids of "data" (else "models") items: texts, or objects' "id" (else
// "name") texts; trimmed, empty and repeated ones dropped, sorted bytewise.
std::vector<std::string> parse_model_list(const foundation::Json& doc);

// How a model list is asked for. kBearer: the candidate URLs above with
// "Authorization: Bearer {key}"; kAnthropic: the same plus "x-api-key" and
// "anthropic-version"; kGoogleModels: "…/models", "…/v1beta" + "/models", else
// "/v1beta/models", the key in "x-goog-api-key", one leading "models/" dropped
// from each id.
enum class ModelListShape { kBearer, kAnthropic, kGoogleModels };

// `timeout_secs` as already worked out (tests pass small values). Errors:
// "API Key 不能为空", "API Key 无法读取（在另一台设备上加密），请重新填写" (a key in
// the encrypted form, never sent), the client's, the URL check's, a body read failure's,
// "模型列表 JSON 解析失败: {}", else the last candidate's "{url} 请求超时",
// "{url} 连接失败" (a SOCKS5 proxy's refusal after it in brackets, "（the proxy
// refused: host unreachable）"), "{url} 请求失败: {}", "{url} 返回 HTTP {status}",
// "{url} 没有返回可识别的模型 ID"; {url} as the log shows it (a user name,
// password or query masked). A 401 or 403 ends the search at once: the key
// was refused, and no other address is asked.
Result<std::vector<ModelEntry>> fetch_model_list(const std::string& base_url,
                                                 const std::string& api_key,
                                                 std::uint64_t timeout_secs, ModelListShape shape);

struct EndpointTestResult {
  std::string url;
  std::optional<std::uint64_t> latency;  // milliseconds of the timed request
  std::optional<long> status;
  std::optional<std::string> error;
};
foundation::OrderedJson to_json(const EndpointTestResult& r);
foundation::OrderedJson to_json(const std::vector<EndpointTestResult>& results);

// One result per URL in the given order; all valid URLs probed at once, each
// with a warm-up request and a timed one (until the response head). An
// endpoint's failure is in its own result. Errors: the client's build text,
// "测速线程异常退出".
Result<std::vector<EndpointTestResult>> run_endpoint_speed_test(
    const std::vector<std::string>& urls, std::uint64_t timeout_secs);

}  // namespace lumenhold::provider_checks
