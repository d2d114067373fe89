// The client's side of a successful upstream attempt, and the writers of the
// proxy's plain answers. Used by the messages route and the Claude Desktop
// gateway, on whichever thread drives the transfer: no relay blocks, and a
// streamed one holds its transfer while the client is far behind.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "claude_proxy/proxy_request.h"
#include "claude_proxy/upstream_client.h"

namespace lumenhold::claude_proxy {

// `body` as is, with "Content-Type: application/json".
void json_response(ProxyRequest& request, unsigned status, std::string body);

// {"error":{"message":m,"type":t},"type":"error"}.
void anthropic_error_response(ProxyRequest& request, unsigned status, std::string_view error_type,
                              std::string_view message);

// The relay that answers `request` from `target` (its mode, and its key,
// hidden in any upstream text a failure quotes), both of which must outlive
// it:
// - streamed, Anthropic: the upstream's events, unchanged, as each is
//   complete; a body whose first line is no event field is no stream;
// - streamed, OpenAI chat: converted into Anthropic events as they arrive,
//   from the first chunk that carries a message on;
// - whole, Anthropic: the body read whole and passed on unchanged once it
//   is a JSON object that is no error;
// - whole, OpenAI chat: the body parsed and converted into one message once
//   it is an object with `choices[0].message` and no `error`.
// Every reply has status 200. Anything else is a failure of the upstream,
// retryable while the client has had nothing (a 502 when it was the last
// candidate), else the stream ends with an error event: an empty or
// malformed body, a body in another encoding, a whole reply or one event
// (a line, converted) past the budget's limit for one reply. Past the room
// of all replies of the budget, a 503 that counts nothing against the
// upstream. A client that goes away stops the upstream transfer at the next
// piece, or within a moment while the upstream is silent.
std::shared_ptr<ReplyRelay> respond_from_upstream(ProxyRequest& request, bool stream,
                                                  const ProxyTarget& target, ReplyBudget& budget);

}  // namespace lumenhold::claude_proxy
