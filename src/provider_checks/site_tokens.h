// Saved access tokens of relay sites, one per site, for reading the account's
// credit from the site's own account endpoint. Tokens are encrypted at rest in
// "site_balance_tokens.json" and leave the program only masked.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "foundation/json.h"
#include "foundation/store_file.h"
#include "platform/result.h"

namespace lumenhold::provider_checks {

inline constexpr const char* kSiteTokensFileName = "site_balance_tokens.json";

struct SiteBalanceToken {
  std::string token;    // plain in memory
  std::string user_id;  // decimal digits with an optional "+", or ""
};

// Site key -> token.
using SiteTokens = std::map<std::string, SiteBalanceToken>;

// The lower-cased host, with ":port" when the URL names a non-default port.
Result<std::string> site_token_key(std::string_view base_url);

// Never fails: an absent or damaged file gives an empty store (a damaged one
// is logged and moved aside by the next save).
SiteTokens load_site_tokens();
// The store file, for what the page is told of it (a damaged copy moved aside).
const foundation::StoreFile& site_tokens_file();

// "" for nothing; "*" per character below 12; "****" and the last 4 below 24;
// from 24 the first 6, "****" and the last 4.
std::string mask_site_token(std::string_view token);

// The list the page shows: {host, maskedToken, userId}, sorted by host.
foundation::OrderedJson site_token_summaries();
// Both answer the site key.
Result<std::string> save_site_balance_token(std::string_view base_url, std::string_view token,
                                            std::string_view user_id);
Result<std::string> delete_site_balance_token(std::string_view base_url);

}  // namespace lumenhold::provider_checks
