#include "platform/network.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace lumenhold::platform {
namespace {

// A loopback connection: the server's accepted end and the client's end.
struct Pair {
  int listener = -1;
  int server = -1;
  int client = -1;

  Pair() {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  }
  ~Pair() {
    for (int fd : {listener, server, client})
      if (fd >= 0) ::close(fd);
  }
};

TEST(LocalPeerClosed, TellsAClosedSocketFromAHalfClosedOne) {
  {
    Pair p;
    ASSERT_GE(p.server, 0);
    EXPECT_EQ(local_peer_closed(p.server), false) << "open";
    ASSERT_EQ(::shutdown(p.client, SHUT_WR), 0);
    EXPECT_EQ(local_peer_closed(p.server), false) << "only its sending side shut";
    ::close(p.client);
    p.client = -1;
    EXPECT_EQ(local_peer_closed(p.server), true) << "closed after a half-close";
  }
  {
    Pair p;
    ASSERT_GE(p.server, 0);
    ::close(p.client);
    p.client = -1;
    EXPECT_EQ(local_peer_closed(p.server), true) << "closed at once";
  }
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_EQ(local_peer_closed(fds[0]), std::nullopt) << "not a socket";
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace lumenhold::platform
