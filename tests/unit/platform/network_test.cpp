/*
 * Checks how a look at a local TCP connection tells a peer that closed its socket from one that
 * only stopped sending. Real loopback connections supply both ends, and an empty answer means the
 * state could not be determined.
 */
#include "platform/network.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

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
    // The port is left at 0, so the system picks a free one and `getsockname` writes it back into
    // `addr` for the connect. On any failure `server` stays -1, which the tests check first.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    // One thread is enough: the connect completes through the listen backlog before this accept.
    server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  }
  // Tests that close the client themselves set it to -1, since a second close could hit a reused
  // number.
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

std::size_t open_descriptors() {
  std::size_t n = 0;
  // The iterator's own descriptor is counted too, equally in each call, so comparisons still hold.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

// One look object keeps one netlink socket: the descriptors open stay as
// they were once it is made, however many looks follow, on one connection or
// another, and every answer is its own.
TEST(LocalPeerClosed, ALookKeepsOneSocketForAllItsLooks) {
  Pair open_pair;
  Pair closed_pair;
  ASSERT_GE(open_pair.server, 0);
  ASSERT_GE(closed_pair.server, 0);
  ::close(closed_pair.client);
  closed_pair.client = -1;
  PeerCloseLook look;
  const std::size_t made = open_descriptors();
  // Alternating between the connections would expose an answer left over from the previous look.
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(look.closed(open_pair.server), false) << i;
    ASSERT_EQ(look.closed(closed_pair.server), true) << i;
  }
  EXPECT_EQ(open_descriptors(), made);
}

TEST(LocalPeerClosed, AnInjectedFailureMakesEveryLookUnknown) {
  Pair p;
  ASSERT_GE(p.server, 0);
  ::close(p.client);
  p.client = -1;
  PeerCloseLook look;
  // The switch reaches looks that already exist. EXPECT is used until it is turned off, so a
  // failed check cannot leave it on for later tests.
  inject_peer_look_failure_for_tests(true);
  EXPECT_EQ(local_peer_closed(p.server), std::nullopt);
  EXPECT_EQ(look.closed(p.server), std::nullopt);
  inject_peer_look_failure_for_tests(false);
  EXPECT_EQ(local_peer_closed(p.server), true);
  EXPECT_EQ(look.closed(p.server), true);
}

}  // namespace
}  // namespace lumenhold::platform
