/*
 * Keeps one access token per site in an encrypted store and gives the page masked forms of them.
 * Saving and deleting follow one path: derive the site key from the URL, take the store lock, load
 * and decrypt the whole map, change one entry, then encrypt the map and write it back. The parser
 * and serializer handle tokens in their stored form; the load and save functions around them do
 * the decrypting and encrypting. These take the lock again while the caller holds it, so it has to
 * let the same thread in twice.
 */
#include "provider_checks/site_tokens.h"

#include <vector>

#include "foundation/api_keys.h"
#include "foundation/ascii.h"
#include "foundation/log.h"
#include "foundation/store_file.h"
#include "foundation/text.h"
#include "foundation/url.h"

namespace lumenhold::provider_checks {

using foundation::OrderedJson;

namespace {

// One malformed entry fails the whole document instead of being dropped quietly, while a missing
// "tokens" counts as an empty store.
Result<SiteTokens> parse_tokens(std::string_view text) {
  auto doc = foundation::parse_json(text);
  if (!doc) return std::move(doc).take_error();
  if (!doc->is_object()) return Err("site tokens: the document is not an object");
  SiteTokens out;
  auto it = doc->find("tokens");
  if (it == doc->end()) return out;
  if (!it->is_object()) return Err("site tokens: `tokens` is not an object");
  for (const auto& [key, entry] : it->items()) {
    if (!entry.is_object()) return Err("site tokens: entry " + key + " is not an object");
    auto token = entry.find("token");
    if (token == entry.end() || !token->is_string())
      return Err("site tokens: entry " + key + " has no token");
    SiteBalanceToken t{token->get<std::string>(), ""};
    // userId may be absent and then stays "", but a value that is not text is an error.
    if (auto user = entry.find("userId"); user != entry.end()) {
      if (!user->is_string()) return Err("site tokens: entry " + key + " has a bad userId");
      t.user_id = user->get<std::string>();
    }
    out.emplace(key, std::move(t));
  }
  return out;
}

// Tokens arrive here already encrypted.
Result<std::string> serialize_tokens(const SiteTokens& tokens) {
  OrderedJson entries = OrderedJson::object();
  for (const auto& [key, t] : tokens) {
    OrderedJson e;
    e["token"] = t.token;
    e["userId"] = t.user_id;
    entries[key] = std::move(e);
  }
  OrderedJson doc;
  doc["tokens"] = std::move(entries);
  return foundation::to_pretty_json(doc);
}

const foundation::TypedStore<SiteTokens>& store() {
  // One shared instance, built on first use, and only once even if two threads arrive together.
  static const foundation::TypedStore<SiteTokens> s(kSiteTokensFileName, parse_tokens,
                                                    serialize_tokens, foundation::Secrecy::kSecret);
  return s;
}

std::string token_label(std::string_view key) { return std::string(key) + " 的站点令牌"; }

// Byte offsets where each UTF-8 character starts.
std::vector<std::size_t> char_starts(std::string_view text) {
  std::vector<std::size_t> starts;
  // A continuation byte has the top bits 10: of C3 A9, C3 masks to C0 and starts a character, A9
  // masks to 80 and is passed over.
  for (std::size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  return starts;
}

bool is_user_id(std::string_view id) {
  if (!id.empty() && id.front() == '+') id.remove_prefix(1);
  if (id.empty() || !foundation::is_ascii_digits(id)) return false;
  std::uint64_t value = 0;
  for (char c : id) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the sum cannot wrap: after 1844674407370955161 a last digit 5
    // gives the largest 64-bit value and passes, while 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

Status save_site_tokens(const SiteTokens& tokens) {
  // Works on a copy, so the caller's map stays plain. One failed encryption returns before
  // anything is written.
  SiteTokens sealed = tokens;
  for (auto& [key, t] : sealed) {
    auto stored = foundation::encrypt_api_key(t.token);
    if (!stored) return std::move(stored).take_error();
    t.token = std::move(*stored);
  }
  auto lock = store().lock();
  return store().save(sealed);
}

}  // namespace

const foundation::StoreFile& site_tokens_file() { return store().file(); }

Result<std::string> site_token_key(std::string_view base_url) {
  auto cleaned = foundation::validate_http_url(base_url);
  if (!cleaned) return std::move(cleaned).take_error();
  auto url = foundation::parse_whatwg_url(*cleaned);
  if (!url) return Err("URL 无效: " + url.error());
  if (!url->host || url->host->empty()) return Err("URL 缺少主机名");
  std::string key = foundation::ascii_lower(*url->host);
  // Host "Relay" with port 8443 gives "relay:8443". Scheme and path are left out, so different
  // paths on one host share a token.
  if (url->port) key += ":" + std::to_string(*url->port);
  return key;
}

SiteTokens load_site_tokens() {
  auto lock = store().lock();
  SiteTokens tokens = store().load().value;
  for (auto& [key, t] : tokens) t.token = foundation::decrypt_api_key(t.token, token_label(key));
  return tokens;
}

std::string mask_site_token(std::string_view token) {
  const std::string trimmed = foundation::trim(token);
  const auto starts = char_starts(trimmed);
  const std::size_t n = starts.size();
  // Lengths are counted in characters, not bytes, so a short token shows nothing but its length.
  if (n < 12) return std::string(n, '*');
  const std::string tail = trimmed.substr(starts[n - 4]);
  if (n < 24) return "****" + tail;
  // starts[6] is the byte where the seventh character begins, so the cut never splits one. Of 30
  // characters, the middle 20 are replaced by four stars.
  return trimmed.substr(0, starts[6]) + "****" + tail;
}

foundation::OrderedJson site_token_summaries() {
  OrderedJson list = OrderedJson::array();
  // The map keeps keys in byte order already.
  for (const auto& [key, t] : load_site_tokens()) {
    OrderedJson row;
    row["host"] = key;
    row["maskedToken"] = mask_site_token(t.token);
    row["userId"] = t.user_id;
    list.push_back(std::move(row));
  }
  return list;
}

Result<std::string> save_site_balance_token(std::string_view base_url, std::string_view token,
                                            std::string_view user_id) {
  auto key = site_token_key(base_url);
  if (!key) return key;
  SiteBalanceToken entry{foundation::trim(token), foundation::trim(user_id)};
  if (entry.token.empty()) return Err("访问令牌不能为空");
  if (!entry.user_id.empty() && !is_user_id(entry.user_id)) return Err("用户 ID 必须是数字");
  // Held from load to save, so another change cannot slip in between and be overwritten by an
  // older map.
  auto lock = store().lock();
  SiteTokens tokens = load_site_tokens();
  tokens[*key] = std::move(entry);
  if (auto saved = save_site_tokens(tokens); !saved) return std::move(saved).take_error();
  foundation::log_info("[balance] 已保存 " + *key + " 的站点访问令牌");
  return key;
}

Result<std::string> delete_site_balance_token(std::string_view base_url) {
  auto key = site_token_key(base_url);
  if (!key) return key;
  auto lock = store().lock();
  SiteTokens tokens = load_site_tokens();
  // Erasing an unknown key changes nothing; the store is still saved and the key returned.
  tokens.erase(*key);
  if (auto saved = save_site_tokens(tokens); !saved) return std::move(saved).take_error();
  foundation::log_info("[balance] 已删除 " + *key + " 的站点访问令牌");
  return key;
}

}  // namespace lumenhold::provider_checks
