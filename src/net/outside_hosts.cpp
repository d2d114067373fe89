/*
 * Gives each outside host its current base URL and decides which URLs may be fetched. A fixed
 * table holds the defaults, and outside_host_url lays the environment's value over a row at each
 * call, without caching. The host name, the origin test and the fetch rule all go through that
 * function, so one override changes both where requests are sent and which URLs pass.
 */
#include "net/outside_hosts.h"

#include "foundation/text.h"
#include "foundation/url.h"
#include "platform/known_folders.h"

namespace lumenhold::net {

namespace {

// Each enumerator needs a row here, and the second column becomes part of an environment
// variable's name, so renaming it breaks existing settings. Some values carry a path, such as the
// marketplace repositories; the origin test ignores it. All the defaults are https.
constexpr OutsideHostRow kRows[] = {
    {OutsideHost::kGithubRaw, "GITHUB_RAW", "https://raw.githubusercontent.com"},
    {OutsideHost::kGithubApi, "GITHUB_API", "https://api.github.com"},
    {OutsideHost::kGithubWeb, "GITHUB_WEB", "https://github.com"},
    {OutsideHost::kDownloadMirror, "DOWNLOAD_MIRROR", "https://ghfast.top"},
    {OutsideHost::kPluginMarketplace, "PLUGIN_MARKETPLACE",
     "https://github.com/lumenhold/lumenhold-plugins.git"},
    {OutsideHost::kPluginMarketplaceA, "PLUGIN_MARKETPLACE_A",
     "https://github.com/lumenhold/codex-plugins.git"},
    {OutsideHost::kPluginMarketplaceB, "PLUGIN_MARKETPLACE_B",
     "https://github.com/lumenhold/codex-plugins-extra.git"},
    {OutsideHost::kPluginMarketplaceC, "PLUGIN_MARKETPLACE_C",
     "https://gitlab.com/lumenhold/codex-plugins.git"},
    {OutsideHost::kWechatIlink, "WECHAT_ILINK", "https://ilinkai.weixin.qq.com"},
    {OutsideHost::kLarkOpen, "LARK_OPEN", "https://open.feishu.cn"},
    {OutsideHost::kLarkIntl, "LARK_INTL", "https://open.larksuite.com"},
    {OutsideHost::kLarkAccounts, "LARK_ACCOUNTS", "https://accounts.feishu.cn"},
    {OutsideHost::kQqBotToken, "QQ_BOT_TOKEN", "https://bots.qq.com"},
    {OutsideHost::kQqBotApi, "QQ_BOT_API", "https://api.sgroup.qq.com"},
    {OutsideHost::kNpmRegistry, "NPM_REGISTRY", "https://registry.npmjs.org"},
    {OutsideHost::kLocalIpProbe, "LOCAL_IP_PROBE", "https://1.1.1.1"},
    {OutsideHost::kDownloadPage, "DOWNLOAD_PAGE", "https://download.lumenhold.app"},
    {OutsideHost::kUpdateFeed, "UPDATE_FEED", "https://download.lumenhold.app/latest.json"},
    {OutsideHost::kBalanceDeepseek, "BALANCE_DEEPSEEK", "https://api.deepseek.com"},
    {OutsideHost::kBalanceMoonshotCn, "BALANCE_MOONSHOT_CN", "https://moonshot.cn"},
    {OutsideHost::kBalanceKimi, "BALANCE_KIMI", "https://kimi.com"},
    {OutsideHost::kBalanceMoonshotIntl, "BALANCE_MOONSHOT_INTL", "https://moonshot.ai"},
    {OutsideHost::kBalanceKimiIntl, "BALANCE_KIMI_INTL", "https://kimi.ai"},
    {OutsideHost::kBalanceSiliconflowCn, "BALANCE_SILICONFLOW_CN", "https://siliconflow.cn"},
    {OutsideHost::kBalanceSiliconflowIntl, "BALANCE_SILICONFLOW_INTL", "https://siliconflow.com"},
    {OutsideHost::kBalanceOpenrouter, "BALANCE_OPENROUTER", "https://openrouter.ai"},
    {OutsideHost::kNoBillingAnthropic, "NO_BILLING_ANTHROPIC", "https://anthropic.com"},
    {OutsideHost::kNoBillingOpenai, "NO_BILLING_OPENAI", "https://openai.com"},
    {OutsideHost::kNoBillingGoogle, "NO_BILLING_GOOGLE",
     "https://generativelanguage.googleapis.com"},
    {OutsideHost::kNoBillingXai, "NO_BILLING_XAI", "https://x.ai"},
    {OutsideHost::kNoBillingZhipu, "NO_BILLING_ZHIPU", "https://bigmodel.cn"},
    {OutsideHost::kNoBillingAliyun, "NO_BILLING_ALIYUN", "https://aliyuncs.com"},
    {OutsideHost::kNoBillingVolcengine, "NO_BILLING_VOLCENGINE", "https://volces.com"},
    {OutsideHost::kNoBillingBaidu, "NO_BILLING_BAIDU", "https://baidubce.com"},
    {OutsideHost::kNoBillingGroq, "NO_BILLING_GROQ", "https://groq.com"},
    {OutsideHost::kNoBillingLongcat, "NO_BILLING_LONGCAT", "https://longcat.chat"},
    {OutsideHost::kNoBillingIflow, "NO_BILLING_IFLOW", "https://iflow.cn"},
    {OutsideHost::kNoBillingMinimaxCn, "NO_BILLING_MINIMAX_CN", "https://minimaxi.com"},
    {OutsideHost::kNoBillingMinimax, "NO_BILLING_MINIMAX", "https://minimax.io"},
    {OutsideHost::kNoBillingAzure, "NO_BILLING_AZURE", "https://azure.com"},
};

const OutsideHostRow& row_of(OutsideHost host) {
  // Searches by value, so the rows need not follow the order of the enum.
  for (const auto& row : kRows)
    if (row.host == host) return row;
  // A new enumerator added without a row would end up here and silently get the GITHUB_RAW
  // address.
  return kRows[0];  // unreachable: every enumerator has a row
}

bool same_origin_text(std::string_view a, std::string_view b) {
  auto pa = foundation::parse_absolute_url(a);
  auto pb = foundation::parse_absolute_url(b);
  return pa && pb && !pa->host.empty() && foundation::same_origin(*pa, *pb);
}

}  // namespace

// The span points at static storage and stays valid for the whole run. It shows the defaults, not
// the overrides; outside_host_url gives the value in force.
std::span<const OutsideHostRow> outside_host_table() { return kRows; }

std::string outside_host_url(OutsideHost host) {
  const OutsideHostRow& row = row_of(host);
  // The row named "GITHUB_API" reads LUMENHOLD_GITHUB_API_URL.
  const std::string var = std::string("LUMENHOLD_") + row.name + "_URL";
  // An unset variable becomes empty text, which the next call replaces with the row's default.
  std::string value = platform::env_var(var.c_str()).value_or("");
  return foundation::trim_base_url_or_default(value, row.default_url);
}

// Built on the current base, so an override changes the name as well. A base that doesn't parse
// gives empty text, not the default's host.
std::string outside_host_name(OutsideHost host) {
  auto parts = foundation::parse_absolute_url(outside_host_url(host));
  return parts ? parts->host : std::string();
}

bool is_outside_host_origin(std::string_view url, OutsideHost host) {
  return same_origin_text(url, outside_host_url(host));
}

bool is_allowed_outside_url(std::string_view url) {
  auto parts = foundation::parse_absolute_url(url);
  // Stands before the https test, so an https URL without a host is refused too.
  if (!parts || parts->host.empty()) return false;
  // Any https host passes, listed in the table or not; the table only widens the rule for other
  // schemes.
  if (parts->scheme == "https") return true;
  for (const auto& row : kRows)
    if (is_outside_host_origin(url, row.host)) return true;
  return false;
}

}  // namespace lumenhold::net
