// One request of the checks, its answer read up to a size limit: a site that
// streams more than any account or model-list answer needs is cut off (the
// send then fails) instead of filling memory.
#pragma once

#include <cstddef>

#include "net/http_client.h"
#include "platform/result.h"

namespace lumenhold::provider_checks {

inline constexpr std::size_t kMaxAnswerBytes = 1024 * 1024;

Result<net::HttpResponse> send_capped(net::HttpClient& client, const net::HttpRequest& request);

}  // namespace lumenhold::provider_checks
