// The outside hosts the program talks to, in one table.
//
// Each row has a name and a default base URL; the environment variable
// LUMENHOLD_<NAME>_URL, when set and not blank, replaces the default, so tests
// point a host at a loopback fake. Values are read at every call. Bases come
// back without a trailing "/".
//
// Fetching an address that came from outside (a user, a server's answer) is
// allowed only for https URLs and for the exact origins (scheme, host, port) of
// the table's current values; anything else (file:, ftp:, plain http to an
// arbitrary host) is refused before a request is made.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace lumenhold::net {

enum class OutsideHost {
  kGithubRaw,           // raw-file host of the code-hosting service
  kGithubApi,           // its REST API
  kGithubWeb,           // its web pages
  kDownloadMirror,      // a mirror that fetches "<base>/<whole address>"
  kPluginMarketplace,   // clone address of the program's own Codex plug-in marketplace
  kPluginMarketplaceA,  // the marketplace repositories a caller may choose
  kPluginMarketplaceB,
  kPluginMarketplaceC,
  kWechatIlink,   // WeChat iLink bot API base
  kLarkOpen,      // Lark (Feishu) open-platform base
  kLarkIntl,      // the international Lark open-platform base
  kLarkAccounts,  // the Lark accounts service (bot self-registration)
  kQqBotToken,    // QQ bot platform's access-token host
  kQqBotApi,      // QQ bot API host
  kNpmRegistry,   // the npm registry the connector packages come from
  kLocalIpProbe,  // its host: a public address a UDP socket is connected to
                  // on port 80 (nothing is sent)
  kDownloadPage,  // the maker's download page (its address is the base + "/")
  kUpdateFeed,    // the signed update feed, "latest.json"
  // Balance queries: the provider families with an account endpoint of their
  // own (a base URL on the row's host or a subdomain of it selects the family),
  kBalanceDeepseek,
  kBalanceMoonshotCn,
  kBalanceKimi,
  kBalanceMoonshotIntl,
  kBalanceKimiIntl,
  kBalanceSiliconflowCn,
  kBalanceSiliconflowIntl,
  kBalanceOpenrouter,
  // and the providers without a usable billing endpoint.
  kNoBillingAnthropic,  // also the host that takes "x-api-key" in the health check
  kNoBillingOpenai,
  kNoBillingGoogle,
  kNoBillingXai,
  kNoBillingZhipu,
  kNoBillingAliyun,
  kNoBillingVolcengine,
  kNoBillingBaidu,
  kNoBillingGroq,
  kNoBillingLongcat,
  kNoBillingIflow,
  kNoBillingMinimaxCn,
  kNoBillingMinimax,
  kNoBillingAzure,
};

// The lower-cased host of a row's current base ("" when it has none).
std::string outside_host_name(OutsideHost host);

struct OutsideHostRow {
  OutsideHost host;
  const char* name;  // the <NAME> of LUMENHOLD_<NAME>_URL
  const char* default_url;
};

std::span<const OutsideHostRow> outside_host_table();

// The current base URL of a row, without a trailing "/".
std::string outside_host_url(OutsideHost host);

// True when `url` is an absolute URL with the same scheme, host and port as
// the row's current base.
bool is_outside_host_origin(std::string_view url, OutsideHost host);

// True for an https URL, or a URL on the origin of any row of the table.
bool is_allowed_outside_url(std::string_view url);

}  // namespace lumenhold::net
