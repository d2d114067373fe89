// One bounded GET against an outside host, as the installers and the search
// make it: only allowed URLs (https, or the outside-hosts table's origins),
// redirects held to the same rule, the body capped before it is kept.
#pragma once

#include <cstddef>
#include <string>

#include "foundation/json.h"
#include "net/http_client.h"

namespace lumenhold::net {

enum class FetchKind {
  kOk,             // a 2xx answer whose whole body is in `body`
  kNotAllowed,     // the URL was refused before any request
  kRequestFailed,  // no answer (connection, time-out); `error` holds the client's failure
  kStatus,         // an answer outside 2xx; `status` holds it
  kRefused,     // a 2xx answer refused: too large, or HTML where text was asked for; `error` says
                // which
  kReadFailed,  // a 2xx answer whose body broke off; `error` holds the client's failure
};

struct Fetched {
  FetchKind kind = FetchKind::kRequestFailed;
  long status = 0;
  std::string body;
  Error error = Err("");  // its kind beside its text
};

struct FetchLimits {
  std::size_t max_body = 0;
  bool refuse_html = false;  // Content-Type text/html, or a body opening "<!DOCTYPE" or "<html"
};

// A client for outside hosts: build_http_client's, with the redirect rule set.
Result<HttpClient> outside_client(std::uint64_t timeout_secs);

Fetched fetch_outside(HttpClient& client, const std::string& url, const FetchLimits& limits);

// One page (20, by stars) of the code-hosting API's repository search for
// `terms` (already a query value), as its JSON document. Blocking. Errors: the
// client's build text, "GitHub API error: {}", "GitHub API returned {status}
// {reason}", "JSON parse error: {}".
Result<foundation::Json> search_github_repositories(std::string_view terms);

}  // namespace lumenhold::net
