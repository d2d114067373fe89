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

// The relay that answers `request` from an upstream of `mode`:
// - streamed, Anthropic: the upstream's bytes, unchanged, as they arrive;
// - streamed, OpenAI chat: converted into Anthropic events as they arrive;
// - whole, Anthropic: the body read whole and passed on unchanged;
// - whole, OpenAI chat: the body parsed and converted into one message.
// Every reply has status 200; a whole body that cannot be read (or parsed)
// gets a 502 api_error instead. A client that goes away stops the upstream
// transfer at the next piece, or within a moment while the upstream is silent.
std::unique_ptr<ReplyRelay> respond_from_upstream(ProxyRequest& request, bool stream,
                                                  UpstreamMode mode);

}  // namespace lumenhold::claude_proxy
