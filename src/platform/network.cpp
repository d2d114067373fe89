/*
 * Wraps socket calls that must not block, and asks the kernel whether a peer on this machine has
 * closed its end. A PeerCloseLook keeps one netlink socket and a running request number. Its look
 * reads both addresses of the connection, asks for the socket that has them swapped, and takes the
 * answer bearing its own number. A netlink socket that fails is dropped, and the next look opens
 * another. The remaining functions read the host name and the address the routing table would
 * choose.
 */
#include "platform/network.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace lumenhold::platform {

void send_without_waiting(int fd, std::string_view bytes) {
  (void)::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

std::ptrdiff_t send_pieces_without_waiting(int fd, const std::string_view* pieces,
                                           std::size_t count) {
  // One call sends at most 16 pieces: with 20, the last four stay out and the returned count does
  // not cover them, so the caller goes on from the bytes sent.
  constexpr std::size_t kMost = 16;
  iovec parts[kMost];
  const std::size_t n = std::min(count, kMost);
  for (std::size_t i = 0; i < n; ++i)
    parts[i] = iovec{const_cast<char*>(pieces[i].data()), pieces[i].size()};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = n;
  for (;;) {
    const ssize_t sent = ::sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    // A signal that interrupts the call before any byte went is no answer, so the send is tried
    // again.
    if (sent >= 0 || errno != EINTR) return sent;
  }
}

bool peer_has_left(int fd) {
  char byte = 0;
  for (;;) {
    const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    // Zero means the end of the stream, which a peer that only shut down its sending side gives as
    // well; PeerCloseLook tells the two apart.
    if (n == 0) return true;
    if (n > 0) return false;
    if (errno == EINTR) continue;
    return errno != EAGAIN && errno != EWOULDBLOCK;
  }
}

namespace {

bool is_loopback(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(a);
    return (ntohl(in.sin_addr.s_addr) >> 24) == 127;
  }
  if (a.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(a);
    return IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr) ||
           (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr) && in6.sin6_addr.s6_addr[12] == 127);
  }
  return false;
}

// Port and address stay in network byte order, as the request wants them. IPv4 fills only addr[0];
// the other words keep the zeros of the request.
void copy_address(const sockaddr_storage& a, __be16& port, __be32 (&addr)[4]) {
  if (a.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(a);
    port = in.sin_port;
    addr[0] = in.sin_addr.s_addr;
  } else {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(a);
    port = in6.sin6_port;
    std::memcpy(addr, &in6.sin6_addr, sizeof addr);
  }
}

}  // namespace

namespace {

std::atomic<bool> g_looks_fail{false};

int open_socket_diagnostics() {
  return ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
}

}  // namespace

PeerCloseLook::PeerCloseLook() : fd_(open_socket_diagnostics()) {}

PeerCloseLook::~PeerCloseLook() { forget(); }

void PeerCloseLook::forget() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::optional<bool> PeerCloseLook::closed(int fd) {
  if (g_looks_fail.load(std::memory_order_relaxed)) return std::nullopt;
  sockaddr_storage mine{};
  sockaddr_storage theirs{};
  socklen_t mine_len = sizeof mine;
  socklen_t theirs_len = sizeof theirs;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &mine_len) != 0) return std::nullopt;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirs_len) != 0) {
    if (errno == ENOTCONN) return true;  // reset and gone
    return std::nullopt;
  }
  // The socket table asked below is this machine's own, so only a loopback peer is looked up in
  // it.
  if (!is_loopback(theirs) || mine.ss_family != theirs.ss_family) return std::nullopt;
  if (fd_ < 0) fd_ = open_socket_diagnostics();
  if (fd_ < 0) return std::nullopt;

  // The peer's own socket, looked up by its address pair: once its process
  // has closed it, it belongs to no file (inode 0) for as long as it lingers.
  struct {
    nlmsghdr head;
    inet_diag_req_v2 ask;
  } request{};
  request.head.nlmsg_len = sizeof request;
  request.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.head.nlmsg_flags = NLM_F_REQUEST;
  request.head.nlmsg_seq = ++seq_;
  request.ask.sdiag_family = static_cast<std::uint8_t>(theirs.ss_family);
  request.ask.sdiag_protocol = IPPROTO_TCP;
  // Every TCP state is asked for, since a socket its process has closed may linger in a closing
  // state.
  request.ask.idiag_states = ~0U;
  // Source and destination are swapped: the peer's socket has our remote address as its local one.
  copy_address(theirs, request.ask.id.idiag_sport, request.ask.id.idiag_src);
  copy_address(mine, request.ask.id.idiag_dport, request.ask.id.idiag_dst);
  request.ask.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.ask.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd_, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof request)) {
    forget();
    return std::nullopt;
  }
  // The kernel answers within the send; an answer to an earlier look that
  // was not read is passed over by its number.
  for (int stale = 0; stale < 8; ++stale) {
    alignas(nlmsghdr) char answer[8192];
    ssize_t n = 0;
    do n = ::recv(fd_, answer, sizeof answer, MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    const auto* reply = reinterpret_cast<const nlmsghdr*>(answer);
    if (n <= 0 || !NLMSG_OK(reply, static_cast<unsigned>(n))) break;
    if (reply->nlmsg_seq != request.head.nlmsg_seq) continue;
    if (reply->nlmsg_type == NLMSG_ERROR) {
      const auto* err = static_cast<const nlmsgerr*>(NLMSG_DATA(reply));
      if (err->error == -ENOENT) return true;  // no such socket left
      return std::nullopt;
    }
    if (reply->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
        reply->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg)))
      return static_cast<const inet_diag_msg*>(NLMSG_DATA(reply))->idiag_inode == 0;
    return std::nullopt;
  }
  // No answer where one was due: a fresh socket for the next look.
  forget();
  return std::nullopt;
}

std::optional<bool> local_peer_closed(int fd) {
  PeerCloseLook look;
  return look.closed(fd);
}

void inject_peer_look_failure_for_tests(bool fail) {
  g_looks_fail.store(fail, std::memory_order_relaxed);
}

std::string host_name() {
  char host[256] = {};
  // The zeroed last byte is kept out of the call, so even a name cut short ends in a null.
  if (::gethostname(host, sizeof host - 1) != 0) return "";
  return host;
}

std::optional<std::string> local_address_towards(const std::string& numeric_ipv4) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  // Only a numeric address is accepted, so no name lookup can delay the call.
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* target = nullptr;
  if (::getaddrinfo(numeric_ipv4.c_str(), "80", &hints, &target) != 0 || !target)
    return std::nullopt;
  std::optional<std::string> out;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    char text[INET_ADDRSTRLEN] = {};
    // Connecting a datagram socket only fixes its route and source address, which getsockname then
    // reads; port 80 merely completes the address.
    if (::connect(fd, target->ai_addr, target->ai_addrlen) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
        ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) {
      out = text;
    }
    ::close(fd);
  }
  ::freeaddrinfo(target);
  return out;
}

}  // namespace lumenhold::platform
