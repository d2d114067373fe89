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

// A socket as socket(2) makes it, closed on exec; -1 when it cannot be had.
int open_socket(int family, int type, int protocol);
// 0, or -1 as close(2) gives it.
int close_socket(int fd);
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
// For a TCP connection whose other end, a process of this machine, has
// stopped sending: whether that process has closed its socket (or the
// connection is gone), rather than only shut down its sending side. Read
// from the kernel's socket table without waiting; nullopt where it cannot
// tell (a peer on another machine, no socket diagnostics).
std::optional<bool> local_peer_closed(int fd);

// This machine's host name, or "" when the system gives none.
std::string host_name();

// The address of this machine's interface that packets to `numeric_ipv4`
// leave from (no packet is sent), or nullopt.
std::optional<std::string> local_address_towards(const std::string& numeric_ipv4);

}  // namespace lumenhold::platform
