// The remaining credit behind a profile's API key, asked from the provider's
// own account endpoint (DeepSeek, Moonshot/Kimi, SiliconFlow, OpenRouter), a
// relay site's account endpoint with a saved site token, or the billing
// endpoints of OpenAI-compatible sites. Reads only: nothing is written.
//
// The family domains and the providers without billing are rows of the
// outside-hosts table, so tests point them at loopback fakes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "foundation/json.h"
#include "net/http_client.h"
#include "platform/result.h"
#include "provider_checks/site_tokens.h"

namespace lumenhold::provider_checks {

struct BalanceResult {
  bool supported = true;
  std::string provider;
  std::string currency;
  std::optional<double> balance;
  std::optional<double> total_quota;
  std::optional<double> used;
  std::optional<double> granted;
  std::optional<double> topped_up;
  bool unlimited_quota = false;
  std::optional<std::string> site_token_error;
};

// All ten keys, absent or non-finite numbers as null.
foundation::OrderedJson to_json(const BalanceResult& r);

// Equal, or ends with "." + domain; bytes compared.
bool host_matches_domain(std::string_view host, std::string_view domain);

// True for an https origin or a loopback host: the only places a saved site
// token is sent to, so a plain-http relay never gets it in the clear.
bool may_send_site_token(std::string_view scheme, std::string_view host);

inline constexpr std::string_view kUnreadableKeyBalanceError =
    "API Key 无法读取（在另一台设备上加密），未查询余额";

// The query; `token` is the site's saved token, if any. A key in the
// encrypted form ("enc:v1:…", one this machine cannot decrypt) is refused
// with kUnreadableKeyBalanceError before anything is sent.
Result<BalanceResult> run_balance_query(std::string_view base_url, std::string_view api_key,
                                        const std::optional<SiteBalanceToken>& token);

// Looks up the site's token (a blank one counts as none), then queries.
Result<BalanceResult> query_provider_balance(std::string_view base_url, std::string_view api_key);

}  // namespace lumenhold::provider_checks
