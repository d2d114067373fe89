// A failed exchange in the user's words: what went wrong, by its kind, and
// what to check. The client's own words (an address, a library's sentence)
// go to the log; the page shows these, in its language.
#pragma once

#include <string>

#include "platform/result.h"

namespace lumenhold::net {

// The program's words for a failed send of a known kind, the failure's
// detail in brackets when it has one ("代理未能连接到服务器（the proxy
// refused: host unreachable）：请检查代理设置…"); a failure of a kind with
// no words of its own (kUnsorted) comes back as it is. Logs the original.
std::string describe_send_failure(const Error& failure);

// Whether a failed send could not reach the host: its name did not resolve,
// it took no connection, or a proxy on the way did not open it. A time-out
// is kTimedOut, not one of these.
bool is_connect_failure(ErrorKind kind);

// Whether a failed send says nothing about the path it asked for, so that
// another path of the same host would fail the same way: it never reached
// the host, the host's certificate or TLS failed, or it timed out.
bool is_host_failure(ErrorKind kind);

}  // namespace lumenhold::net
