/*
 * Gives the base URL of each outside service, with an environment variable able to replace the
 * built-in default, and decides whether a URL may be reached. outside_host_url joins row and
 * variable; the origin checks go through it, so they follow an override rather than the constant
 * in kRows.
 */
#include "foundation/outside_hosts.h"

#include <array>

#include "foundation/text.h"
#include "foundation/url.h"
#include "platform/known_folders.h"

namespace lumenhold::foundation {

namespace {

constexpr std::array<OutsideHostRow, 10> kRows = {{
    {OutsideHost::kGithubRaw, "GITHUB_RAW", "https://raw.githubusercontent.com"},
    {OutsideHost::kGithubApi, "GITHUB_API", "https://api.github.com"},
    {OutsideHost::kGithubWeb, "GITHUB_WEB", "https://github.com"},
    {OutsideHost::kDownloadMirror, "DOWNLOAD_MIRROR", "https://ghfast.top"},
    {OutsideHost::kPluginMarketplace, "PLUGIN_MARKETPLACE",
     "https://github.com/lumenhold/lumenhold-plugins.git"},
    {OutsideHost::kWechatIlink, "WECHAT_ILINK", "https://ilinkai.weixin.qq.com"},
    {OutsideHost::kLarkOpen, "LARK_OPEN", "https://open.feishu.cn"},
    {OutsideHost::kQqBotToken, "QQ_BOT_TOKEN", "https://bots.qq.com"},
    {OutsideHost::kQqBotApi, "QQ_BOT_API", "https://api.sgroup.qq.com"},
    {OutsideHost::kLocalIpProbe, "LOCAL_IP_PROBE", "https://1.1.1.1"},
}};

const OutsideHostRow& row_of(OutsideHost host) {
  for (const auto& row : kRows)
    if (row.host == host) return row;
  return kRows[0];  // unreachable: every enumerator has a row
}

bool same_origin_text(std::string_view a, std::string_view b) {
  auto pa = parse_absolute_url(a);
  auto pb = parse_absolute_url(b);
  // Text that does not parse as an absolute URL matches nothing, on either side.
  return pa && pb && !pa->host.empty() && same_origin(*pa, *pb);
}

}  // namespace

std::span<const OutsideHostRow> outside_host_table() { return kRows; }

std::string outside_host_url(OutsideHost host) {
  const OutsideHostRow& row = row_of(host);
  // kGithubApi, for example, is looked up as LUMENHOLD_GITHUB_API_URL, so changing a row's name
  // also changes its variable.
  const std::string var = std::string("LUMENHOLD_") + row.name + "_URL";
  std::string value = platform::env_var(var.c_str()).value_or("");
  return trim_base_url_or_default(value, row.default_url);
}

bool is_outside_host_origin(std::string_view url, OutsideHost host) {
  return same_origin_text(url, outside_host_url(host));
}

bool is_allowed_outside_url(std::string_view url) {
  auto parts = parse_absolute_url(url);
  if (!parts || parts->host.empty()) return false;
  // An https URL with a host passes, listed or not. The table matters for other schemes: its
  // defaults are all https, so plain http passes only where an override names that same origin.
  if (parts->scheme == "https") return true;
  for (const auto& row : kRows)
    if (is_outside_host_origin(url, row.host)) return true;
  return false;
}

}  // namespace lumenhold::foundation
