/*
 * Asks a provider, relay site or OpenAI-compatible site how much credit is left behind an API key
 * and folds the differing JSON answers into one BalanceResult. The host of the base URL picks the
 * family, the family picks the endpoint and parser, and unlisted hosts fall through to a saved
 * site token and then to generic billing paths. "Not supported" is a successful result with
 * `supported` false; an Error means the query was refused, could not be sent or got an unusable
 * answer. The parsers touch no network and yield nothing when a required field is missing, which
 * lets their callers choose between an error and another endpoint.
 */
#include "provider_checks/balance.h"

#include "foundation/api_keys.h"

#include <algorithm>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "foundation/ascii.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "foundation/url.h"
#include "net/outside_hosts.h"

namespace lumenhold::provider_checks {

using foundation::Json;
using foundation::OrderedJson;
using net::HttpClient;
using net::HttpRequest;
using net::OutsideHost;

namespace {

constexpr std::uint64_t kBalanceTimeoutSecs = 8;
// A `hard_limit_usd` at or above this is reported as unlimited, with no balance worked out from
// it.
constexpr double kUnlimitedLimit = 1000000;
// Site quota units per dollar, used when the site's status answer gives no positive rate: 1250000
// units then read as 2.5 USD.
constexpr double kDefaultQuotaPerUnit = 500000;
constexpr const char* kUnrecognised = "余额响应格式无法识别";

// kUnsupported ends the query without a request, except for a loopback host with a site token;
// kGeneric is the fallback for hosts no row names.
enum class Family { kDeepseek, kMoonshot, kSiliconflow, kOpenrouter, kUnsupported, kGeneric };

// `usd` chooses between USD and CNY for the Moonshot and SiliconFlow parsers; the other families
// settle their currency themselves.
struct FamilyRow {
  OutsideHost host;
  Family family;
  bool usd;
};

// Searched from the top, and the first matching row wins. Hosts of one provider share a family and
// differ only in the currency flag.
constexpr FamilyRow kFamilies[] = {
    {OutsideHost::kBalanceDeepseek, Family::kDeepseek, false},
    {OutsideHost::kBalanceMoonshotCn, Family::kMoonshot, false},
    {OutsideHost::kBalanceKimi, Family::kMoonshot, false},
    {OutsideHost::kBalanceMoonshotIntl, Family::kMoonshot, true},
    {OutsideHost::kBalanceKimiIntl, Family::kMoonshot, true},
    {OutsideHost::kBalanceSiliconflowCn, Family::kSiliconflow, false},
    {OutsideHost::kBalanceSiliconflowIntl, Family::kSiliconflow, true},
    {OutsideHost::kBalanceOpenrouter, Family::kOpenrouter, true},
    {OutsideHost::kNoBillingAnthropic, Family::kUnsupported, false},
    {OutsideHost::kNoBillingOpenai, Family::kUnsupported, false},
    {OutsideHost::kNoBillingGoogle, Family::kUnsupported, false},
    {OutsideHost::kNoBillingXai, Family::kUnsupported, false},
    {OutsideHost::kNoBillingZhipu, Family::kUnsupported, false},
    {OutsideHost::kNoBillingAliyun, Family::kUnsupported, false},
    {OutsideHost::kNoBillingVolcengine, Family::kUnsupported, false},
    {OutsideHost::kNoBillingBaidu, Family::kUnsupported, false},
    {OutsideHost::kNoBillingGroq, Family::kUnsupported, false},
    {OutsideHost::kNoBillingLongcat, Family::kUnsupported, false},
    {OutsideHost::kNoBillingIflow, Family::kUnsupported, false},
    {OutsideHost::kNoBillingMinimaxCn, Family::kUnsupported, false},
    {OutsideHost::kNoBillingMinimax, Family::kUnsupported, false},
    {OutsideHost::kNoBillingAzure, Family::kUnsupported, false},
};

// Both spellings of the IPv6 loopback are listed, so a match does not depend on whether the host
// keeps its brackets.
constexpr const char* kLoopbackHosts[] = {"localhost", "127.0.0.1", "::1", "[::1]"};

// Expects a lowercased host, since the comparison is by bytes. The table goes before the loopback
// list, so a row pointed at a loopback address still gets its own family.
FamilyRow select_family(const std::string& host) {
  for (const auto& row : kFamilies) {
    const std::string domain = net::outside_host_name(row.host);
    // An empty domain is skipped rather than compared, as it names no host.
    if (!domain.empty() && host_matches_domain(host, domain)) return row;
  }
  for (const char* loopback : kLoopbackHosts)
    if (host == loopback) return {OutsideHost::kNoBillingAnthropic, Family::kUnsupported, false};
  // Only `family` and `usd` of the returned row are read by the caller; the host here and in the
  // loopback row just fills the field.
  return {OutsideHost::kNoBillingAnthropic, Family::kGeneric, true};
}

// A JSON number, or a string that reads as one after trimming.
std::optional<double> numeric(const Json& body, std::initializer_list<const char*> path) {
  // Walks the path one key at a time and gives nothing at the first missing key or non-object, so
  // callers need not check the levels between. With {"data":{"quota":" 12.5 "}} the path data,
  // quota gives 12.5.
  const Json* at = &body;
  for (const char* key : path) {
    if (!at->is_object()) return std::nullopt;
    auto it = at->find(key);
    if (it == at->end()) return std::nullopt;
    at = &*it;
  }
  if (at->is_number()) return at->get<double>();
  if (!at->is_string()) return std::nullopt;
  const std::string text = foundation::trim(at->get<std::string>());
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // strtod stops at the first character it cannot use, so the whole text must have been consumed:
  // "12.5" passes, "12.5 CNY" does not.
  if (end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

bool has_object(const Json& body, const char* key) {
  // Tests only that the key is present and not null. A value of another type gets past here and
  // then fails in numeric().
  return body.is_object() && body.contains(key) && !body[key].is_null();
}

// `supported` keeps its default of true, and the amounts stay empty until a parser fills them.
BalanceResult priced(std::string provider, std::string currency) {
  BalanceResult r;
  r.provider = std::move(provider);
  r.currency = std::move(currency);
  return r;
}

BalanceResult unsupported_balance() {
  BalanceResult r;
  r.supported = false;
  r.provider = "unsupported";
  return r;
}

// 401, 403 and 429 in words, else "HTTP {status}".
std::string balance_http_error(long status) {
  switch (status) {
    case 401:
      return "HTTP 401：API Key 无效或已过期";
    case 403:
      return "HTTP 403：该 API Key 无权限查询";
    case 429:
      return "HTTP 429：请求过于频繁，请稍后再试";
    default:
      return "HTTP " + std::to_string(status);
  }
}

// Each answers nothing when the body lacks the required fields.
std::optional<BalanceResult> parse_deepseek_balance(const Json& body) {
  // Only the first entry of `balance_infos` is read, even when the account lists several
  // currencies.
  if (!body.is_object() || !body.contains("balance_infos")) return std::nullopt;
  const Json& infos = body["balance_infos"];
  if (!infos.is_array() || infos.empty()) return std::nullopt;
  const Json& first = infos[0];
  auto total = numeric(first, {"total_balance"});
  if (!total) return std::nullopt;
  // The type is checked before get<std::string>(), which would throw on a non-string; without a
  // usable currency the amount counts as CNY.
  const bool named =
      first.is_object() && first.contains("currency") && first["currency"].is_string();
  BalanceResult r = priced("deepseek", named ? first["currency"].get<std::string>() : "CNY");
  r.balance = total;
  r.granted = numeric(first, {"granted_balance"});
  r.topped_up = numeric(first, {"topped_up_balance"});
  return r;
}

std::optional<BalanceResult> parse_moonshot_balance(const Json& body, bool usd) {
  if (!has_object(body, "data")) return std::nullopt;
  // The available balance is the one required amount; voucher and cash parts may be absent and
  // then stay empty.
  auto available = numeric(body, {"data", "available_balance"});
  if (!available) return std::nullopt;
  BalanceResult r = priced("moonshot", usd ? "USD" : "CNY");
  r.balance = available;
  r.granted = numeric(body, {"data", "voucher_balance"});
  r.topped_up = numeric(body, {"data", "cash_balance"});
  return r;
}

std::optional<BalanceResult> parse_siliconflow_balance(const Json& body, bool usd) {
  if (!has_object(body, "data")) return std::nullopt;
  auto granted = numeric(body, {"data", "balance"});
  auto total = numeric(body, {"data", "totalBalance"});
  // The plain balance stands in for a missing total: with only "balance": "3", both `balance` and
  // `granted` become 3.
  if (!total) total = granted;
  if (!total) return std::nullopt;
  BalanceResult r = priced("siliconflow", usd ? "USD" : "CNY");
  r.balance = total;
  r.granted = granted;
  r.topped_up = numeric(body, {"data", "chargeBalance"});
  return r;
}

std::optional<BalanceResult> parse_openrouter_credits(const Json& body) {
  if (!has_object(body, "data")) return std::nullopt;
  auto credits = numeric(body, {"data", "total_credits"});
  if (!credits) return std::nullopt;
  // Missing usage counts as nothing spent, so credits of 10 with usage 3.5 leave 6.5, and without
  // usage leave 10.
  const double usage = numeric(body, {"data", "total_usage"}).value_or(0);
  BalanceResult r = priced("openrouter", "USD");
  r.balance = *credits - usage;
  r.total_quota = credits;
  r.used = usage;
  return r;
}

std::optional<BalanceResult> parse_openrouter_key(const Json& body) {
  if (!has_object(body, "data")) return std::nullopt;
  const auto usage = numeric(body, {"data", "usage"});
  const auto limit = numeric(body, {"data", "limit"});
  const auto remaining = numeric(body, {"data", "limit_remaining"});
  // A limit alone says nothing about what is left. Usage alone is accepted, though `balance` then
  // stays empty.
  if (!remaining && !usage) return std::nullopt;
  BalanceResult r = priced("openrouter", "USD");
  // The provider's own remaining figure wins; otherwise a limit of 20 with usage 5 gives 15.
  if (remaining)
    r.balance = remaining;
  else if (limit && usage)
    r.balance = *limit - *usage;
  r.total_quota = limit;
  r.used = usage;
  return r;
}

// Holds an answer of any HTTP status, so callers must look at `status` before relying on `body`.
struct Fetched {
  long status = 0;
  Json body;  // null when not JSON
};

// The client's failure in the check's own words, its kind kept.
Error transport_failure(const Error& error) {
  return error.reworded(net::describe_send_failure(error));
}

Result<Fetched> fetch(HttpClient& client, const std::string& url, net::HttpHeaders headers,
                      bool carries_secret) {
  // Fails only when the send itself fails. An error status or a body that is not JSON still comes
  // back as a Fetched, the latter with a null body.
  HttpRequest req;
  req.url = url;
  req.headers = std::move(headers);
  req.carries_secret = carries_secret;
  auto sent = client.send(req);
  if (!sent) return transport_failure(sent.failure());
  Fetched out;
  out.status = sent->status;
  out.body = foundation::parse_json_quietly(sent->body).value_or(Json());
  return out;
}

Result<Fetched> fetch_balance_json(HttpClient& client, const std::string& url,
                                   const std::string& api_key) {
  return fetch(client, url,
               {{"Authorization", "Bearer " + api_key}, {"Accept", "application/json"}}, true);
}

// The common rule of the four provider families.
Result<BalanceResult> provider_answer(HttpClient& client, const std::string& url,
                                      const std::string& key,
                                      std::optional<BalanceResult> (*parse)(const Json&, bool),
                                      bool usd) {
  auto got = fetch_balance_json(client, url, key);
  if (!got) return std::move(got).take_error();
  // The status is judged before the body, so an error page is reported by its code and not as an
  // unrecognised format.
  if (got->status != 200) return Err(balance_http_error(got->status));
  auto parsed = parse(got->body, usd);
  if (!parsed) return Err(kUnrecognised);
  return *parsed;
}

// Tries the account credits first and turns to the key's own usage when that answer is not 200 or
// lacks the credits. A transport failure ends the query at once, without the second request.
Result<BalanceResult> query_openrouter(HttpClient& client, const std::string& origin,
                                       const std::string& key) {
  auto credits = fetch_balance_json(client, origin + "/api/v1/credits", key);
  if (!credits) return std::move(credits).take_error();
  if (credits->status == 200)
    if (auto r = parse_openrouter_credits(credits->body)) return *r;
  auto key_info = fetch_balance_json(client, origin + "/api/v1/key", key);
  if (!key_info) return std::move(key_info).take_error();
  if (key_info->status != 200) return Err(balance_http_error(key_info->status));
  auto r = parse_openrouter_key(key_info->body);
  if (!r) return Err(kUnrecognised);
  return *r;
}

Result<BalanceResult> query_site_account_balance(HttpClient& client, const std::string& origin,
                                                 const SiteBalanceToken& token) {
  std::string last_failure;
  // The token is sent bare first and then with "Bearer ", and the first form that yields a quota
  // ends the loop. The user id header is added only when an id is saved.
  for (const std::string& auth : {token.token, "Bearer " + token.token}) {
    net::HttpHeaders headers = {{"Authorization", auth}, {"Accept", "application/json"}};
    if (!token.user_id.empty()) headers.emplace_back("New-Api-User", token.user_id);
    auto got = fetch(client, origin + "/api/user/self", std::move(headers), true);
    // A transport failure does not depend on the header form, so the second form is not tried.
    if (!got) return std::move(got).take_error();
    const Json& body = got->body;
    std::string detail;
    std::optional<double> quota;
    // An explicit `success: false` is checked first, to pass on the site's own message; an answer
    // without `success` is judged by its data.
    if (body.is_object() && body.contains("success") && body["success"] == false) {
      auto msg = body.find("message");
      detail = msg != body.end() && msg->is_string() &&
                       !foundation::trim(msg->get<std::string>()).empty()
                   ? msg->get<std::string>()
                   : "站点拒绝了该访问令牌";
    } else if (!has_object(body, "data")) {
      detail = "账户响应格式无法识别";
    } else if (quota = numeric(body, {"data", "quota"}); !quota) {
      detail = "账户响应缺少额度字段";
    }
    // The quota alone decides success here; the status only shapes the failure text, so a 401 with
    // message "x" becomes "HTTP 401：x".
    if (!quota) {
      last_failure =
          got->status == 200 ? detail : "HTTP " + std::to_string(got->status) + "：" + detail;
      continue;
    }
    const auto used_quota = numeric(body, {"data", "used_quota"});
    // The rate is asked without the token, as that request carries no credentials. If it fails or
    // gives no positive rate, the default stays, which also keeps the divisor above zero.
    double unit = kDefaultQuotaPerUnit;
    if (auto status =
            fetch(client, origin + "/api/status", {{"Accept", "application/json"}}, false);
        status && status->status >= 200 && status->status < 300)
      if (auto per_unit = numeric(status->body, {"data", "quota_per_unit"});
          per_unit && *per_unit > 0)
        unit = *per_unit;
    BalanceResult r = priced("site_account", "USD");
    r.balance = *quota / unit;
    if (used_quota) r.used = *used_quota / unit;
    return r;
  }
  // Reached only after both forms failed, so this is the reason given for the "Bearer " form.
  return Err(last_failure);
}

std::string strip_known_suffixes(std::string root) {
  while (!root.empty() && root.back() == '/') root.pop_back();
  for (bool again = true; again;) {
    again = false;
    for (std::string_view suffix : {"/v1", "/anthropic", "/openai"}) {
      // Lowercasing serves the comparison only; the rest of the path keeps its case.
      if (foundation::ascii_lower(root).ends_with(suffix)) {
        root.resize(root.size() - suffix.size());
        while (!root.empty() && root.back() == '/') root.pop_back();
        // Another pass is needed after a removal, because an ending checked earlier in the list
        // may now be the last part.
        again = true;
        break;
      }
    }
  }
  return root;
}

// Takes a day number as now_millis() / 86400000 yields it and zero-pads the date, so 0 becomes
// "1970-01-01".
std::string date_text(std::int64_t days) {
  const auto d = foundation::civil_from_days(days);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(d.year), d.month,
                d.day);
  return buf;
}

Result<BalanceResult> query_openai_compat_balance(HttpClient& client, const std::string& cleaned,
                                                  const std::string& key, const std::string& host) {
  const std::string root = strip_known_suffixes(cleaned);
  std::string last_failure;
  for (const std::string& base : {root + "/v1", root}) {
    auto sub = fetch_balance_json(client, base + "/dashboard/billing/subscription", key);
    if (!sub) {
      last_failure = sub.error();
      continue;
    }
    if (sub->status == 401 || sub->status == 403) {
      // A refusal with a JSON body is taken as the billing interface rejecting the key, hence an
      // error. Without JSON, the site is treated as having no such interface.
      if (!sub->body.is_null()) return Err(balance_http_error(sub->status));
      return unsupported_balance();
    }
    if (sub->status != 200) {
      last_failure = balance_http_error(sub->status);
      continue;
    }
    const auto limit = numeric(sub->body, {"hard_limit_usd"});
    if (!limit) {
      last_failure = kUnrecognised;
      continue;
    }
    const auto day = static_cast<std::int64_t>(foundation::now_millis() / 86400000ULL);
    // The range runs from 99 days back to tomorrow; days are counted in UTC, and the extra day
    // covers time zones already past midnight.
    const std::string usage_url = base +
                                  "/dashboard/billing/usage?start_date=" + date_text(day - 99) +
                                  "&end_date=" + date_text(day + 1);
    std::optional<double> used;
    // Usage is optional: any failure leaves `used` empty. The total arrives in hundredths of a
    // dollar, so 1234 becomes 12.34.
    if (auto usage = fetch_balance_json(client, usage_url, key); usage && usage->status == 200)
      if (auto total = numeric(usage->body, {"total_usage"})) used = *total / 100;
    BalanceResult r = priced("openai_compat", "USD");
    if (used) {
      r.used = used;
      // A limit of 20 with 12.5 used leaves 7.5. From kUnlimitedLimit upwards the difference would
      // mean nothing, so only the flag and the usage are set.
      if (*limit < kUnlimitedLimit) {
        r.balance = *limit - *used;
        r.total_quota = limit;
      } else {
        r.unlimited_quota = true;
      }
      return r;
    }
    // Without usage a finite limit is still worth showing, but with no balance. An unlimited one
    // tells nothing, so the next base is tried.
    if (*limit < kUnlimitedLimit) {
      r.total_quota = limit;
      return r;
    }
    last_failure = "站点未返回可用的额度数据";
  }
  // The last reason goes to the log only; the caller sees a plain unsupported result.
  foundation::log_info("[balance] " + host + " 未实现通用计费接口，视为不支持余额查询（" +
                       last_failure + "）");
  return unsupported_balance();
}

OrderedJson number_or_null(const std::optional<double>& v) {
  // JSON has no form for infinity or NaN, which numeric() can return from strings such as "inf".
  if (!v || !std::isfinite(*v)) return nullptr;
  return *v;
}

}  // namespace

OrderedJson to_json(const BalanceResult& r) {
  OrderedJson j;
  j["supported"] = r.supported;
  j["provider"] = r.provider;
  j["currency"] = r.currency;
  j["balance"] = number_or_null(r.balance);
  j["totalQuota"] = number_or_null(r.total_quota);
  j["used"] = number_or_null(r.used);
  j["granted"] = number_or_null(r.granted);
  j["toppedUp"] = number_or_null(r.topped_up);
  j["unlimitedQuota"] = r.unlimited_quota;
  j["siteTokenError"] = r.site_token_error ? OrderedJson(*r.site_token_error) : OrderedJson();
  return j;
}

bool host_matches_domain(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  // The dot must sit right before the domain: "api.example.com" matches "example.com",
  // "notexample.com" does not. The size test comes first to keep the index in range.
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

bool may_send_site_token(std::string_view scheme, std::string_view host) {
  if (scheme == "https") return true;
  if (host == "localhost" || host == "[::1]") return true;
  if (!host.starts_with("127.")) return false;
  // The "127." prefix alone would also admit a name such as "127.example.com", so only digits and
  // dots may follow.
  for (char c : host)
    if (c != '.' && !foundation::is_ascii_digit(c)) return false;
  return true;
}

// The key and URL checks come before the client is built, so a refused input causes no request.
Result<BalanceResult> run_balance_query(std::string_view base_url, std::string_view api_key,
                                        const std::optional<SiteBalanceToken>& token) {
  const std::string key = foundation::trim(api_key);
  if (key.empty()) return Err("API Key 为空，无法查询余额");
  // A key encrypted on another machine is no key: it is never sent.
  if (foundation::is_encrypted_key_text(key)) return Err(std::string(kUnreadableKeyBalanceError));
  auto cleaned = foundation::validate_http_url(base_url);
  if (!cleaned) return std::move(cleaned).take_error();
  auto url = foundation::parse_whatwg_url(*cleaned);
  if (!url) return Err("URL 无效: " + url.error());
  // Lowercased once here, because the later host comparisons are by bytes.
  const std::string host = foundation::ascii_lower(url->host.value_or(""));
  std::string origin = url->scheme + "://" + url->host.value_or("");
  if (url->port) origin += ":" + std::to_string(*url->port);

  const FamilyRow family = select_family(host);
  // A gateway on this machine has no billing endpoint to ask, but its
  // account answers to a saved site token.
  const bool loopback = std::find(std::begin(kLoopbackHosts), std::end(kLoopbackHosts), host) !=
                        std::end(kLoopbackHosts);
  // Past this line kUnsupported implies a loopback host and a present token, which the dereference
  // of `token` below relies on.
  if (family.family == Family::kUnsupported && !(loopback && token)) return unsupported_balance();

  auto client = net::build_http_client(kBalanceTimeoutSecs);
  if (!client) return std::move(client).take_error();
  if (family.family == Family::kUnsupported) {
    auto site = query_site_account_balance(*client, origin, *token);
    if (site) return site;
    foundation::log_warn("[balance] " + host + " 站点令牌查询失败");
    // The failed token lookup stays a successful unsupported answer, with its reason carried in
    // `site_token_error`.
    BalanceResult unsupported = unsupported_balance();
    unsupported.site_token_error = site.error();
    return unsupported;
  }

  switch (family.family) {
    case Family::kDeepseek:
      // The lambda drops the currency flag to fit the parser signature, as this provider names the
      // currency in its answer.
      return provider_answer(
          *client, origin + "/user/balance", key,
          [](const Json& b, bool) { return parse_deepseek_balance(b); }, false);
    case Family::kMoonshot:
      return provider_answer(*client, origin + "/v1/users/me/balance", key, parse_moonshot_balance,
                             family.usd);
    case Family::kSiliconflow:
      return provider_answer(*client, origin + "/v1/user/info", key, parse_siliconflow_balance,
                             family.usd);
    case Family::kOpenrouter:
      return query_openrouter(*client, origin, key);
    case Family::kUnsupported:
    case Family::kGeneric:
      break;
  }

  // Only generic hosts get here; the named families never use the site token. A failed token query
  // is remembered, and the billing paths are then tried with the API key.
  std::optional<std::string> token_failure;
  if (token && may_send_site_token(url->scheme, host)) {
    auto site = query_site_account_balance(*client, origin, *token);
    if (site) return site;
    foundation::log_warn("[balance] " + host + " 站点令牌查询失败，回退计费接口");
    token_failure = site.error();
  }
  auto compat = query_openai_compat_balance(*client, *cleaned, key, host);
  if (!compat) return compat;
  // Attached even when billing succeeds, so the caller learns that the saved token failed; it
  // stays empty when no token was tried.
  compat->site_token_error = token_failure;
  return compat;
}

Result<BalanceResult> query_provider_balance(std::string_view base_url, std::string_view api_key) {
  std::optional<SiteBalanceToken> token;
  // A URL that yields no site key skips the token store and is queried with the API key alone.
  if (auto site = site_token_key(base_url)) {
    const SiteTokens tokens = load_site_tokens();
    if (auto it = tokens.find(*site);
        it != tokens.end() && !foundation::trim(it->second.token).empty())
      token = it->second;
  }
  return run_balance_query(base_url, api_key, token);
}

}  // namespace lumenhold::provider_checks
