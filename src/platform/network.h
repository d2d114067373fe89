// The few socket calls outside the HTTP layers: sockets opened and closed,
// last words sent without waiting, whether a peer has left, the host name
// and the local address of the default route.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumenhold::platform {

// As much of `bytes` as the socket takes at once, never waiting and never
// raising SIGPIPE; for last words to a caller that is then closed.
void send_without_waiting(int fd, std::string_view bytes);
// As much of `count` pieces, in order, as the socket takes at once, never
// waiting and never raising SIGPIPE: the bytes sent, or -1 when none could
// go (the socket is full, or the connection failed).
std::ptrdiff_t send_pieces_without_waiting(int fd, const std::string_view* pieces,
                                           std::size_t count);
// Whether the other end of a connected socket has closed it, or the
// connection failed, told without waiting and without taking any byte:
// bytes waiting to be read, or none yet, say no.
bool peer_has_left(int fd);
// For TCP connections whose other end, a process of this machine, has
// stopped sending: whether that process has closed its socket (or the
// connection is gone), rather than only shut down its sending side. Read
// from the kernel's socket table without waiting, through a netlink socket
// of its own, opened when it is made and kept while it lives, so that a look
// is a request and its answer. One thread at a time.
class PeerCloseLook {
 public:
  PeerCloseLook();
  ~PeerCloseLook();
  PeerCloseLook(const PeerCloseLook&) = delete;
  PeerCloseLook& operator=(const PeerCloseLook&) = delete;

  // nullopt where it cannot tell (a peer on another machine, no socket
  // diagnostics, `fd` no connected socket).
  std::optional<bool> closed(int fd);

 private:
  void forget();
  int fd_ = -1;
  std::uint32_t seq_ = 0;
};

// One look, through a netlink socket opened for it alone.
std::optional<bool> local_peer_closed(int fd);
// Tests only: with `fail`, every look from now on cannot be made (nullopt),
// as on a system without socket diagnostics.
void inject_peer_look_failure_for_tests(bool fail);

// This machine's host name, or "" when the system gives none.
std::string host_name();

// The address of this machine's interface that packets to `numeric_ipv4`
// leave from (no packet is sent), or nullopt.
std::optional<std::string> local_address_towards(const std::string& numeric_ipv4);

}  // namespace lumenhold::platform
