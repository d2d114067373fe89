#include "codex_toolbox/mobile_defaults.h"

#include "foundation/files.h"
#include "foundation/text.h"
#include "foundation/url.h"
#include "net/outside_hosts.h"
#include "platform/known_folders.h"
#include "platform/network.h"

namespace lumenhold::codex_toolbox {

using net::OutsideHost;

std::string device_name() {
  // A variable that is set counts, even when empty; HOSTNAME is seldom
  // exported, so the system's host name comes before the fixed fallback.
  for (const char* var : {"COMPUTERNAME", "HOSTNAME"}) {
    std::optional<std::string> value = platform::env_var(var);
    if (value && foundation::is_valid_utf8(*value)) return *value;
  }
  if (std::string host = platform::host_name(); !host.empty() && foundation::is_valid_utf8(host))
    return host;
  return "Lumenhold";
}

std::string local_ip_address() {
  const std::string fallback = "127.0.0.1";
  // Only a numeric host is of use here.
  auto probe = foundation::parse_whatwg_url(net::outside_host_url(OutsideHost::kLocalIpProbe));
  if (!probe || !probe->host || probe->host->empty()) return fallback;
  return platform::local_address_towards(*probe->host).value_or(fallback);
}

std::string default_marketplace_source() {
  return net::outside_host_url(OutsideHost::kPluginMarketplace);
}

MobileChannelBinding new_mobile_channel_binding(std::string_view channel) {
  MobileChannelBinding card;
  card.channel = normalize_channel_name(channel);
  if (auto rules = find_channel_card_rules(card.channel)) {
    for (const CardField& f : rules->fields) {
      if (f.default_value) card.credentials.set(f.key, f.default_value());
    }
  }
  card.status = "未绑定";
  return card;
}

}  // namespace lumenhold::codex_toolbox
