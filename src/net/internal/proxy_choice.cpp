/*
 * Walks the proxy variables through the caller's lookup and stops at the first value that parses
 * as an absolute URL and is no loopback placeholder. Usable or not, that value fills one
 * ProxyChoice, which comes back with its defaults when no variable qualifies.
 */
#include "net/internal/proxy_choice.h"

#include "foundation/text.h"
#include "foundation/url.h"

namespace lumenhold::net::internal {

namespace {

constexpr const char* kProxyVariables[] = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY",
                                           "http_proxy"};

bool is_loopback_host(const std::string& host) {
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

}  // namespace

ProxyChoice choose_proxy(const EnvironmentValues& value_of) {
  ProxyChoice choice;
  for (const char* variable : kProxyVariables) {
    const std::optional<std::string> value = value_of(variable);
    if (!value || !foundation::is_valid_utf8(*value)) continue;
    std::string text = foundation::trim(*value);
    if (text.empty()) continue;
    auto url = foundation::parse_absolute_url(text);
    if (!url) continue;
    // "localhost:0" or ":9" placeholders mean "no proxy" to some tools.
    if (is_loopback_host(url->host) && (!url->port || *url->port == 0 || *url->port == 9)) continue;
    choice.variable = variable;
    choice.shown = url->scheme + "://" + url->host;
    if (url->port) choice.shown.append(":").append(std::to_string(*url->port));
    auto setting = proxy_setting(text);
    if (setting) {
      choice.proxy = std::move(*setting);
    } else {
      choice.passed_over = setting.error();
    }
    // Moved only now, because proxy_setting above still reads the text.
    choice.chosen = std::move(text);
    return choice;
  }
  return choice;
}

}  // namespace lumenhold::net::internal
