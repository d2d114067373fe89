// The serve host's remembered port: used again only when it can be bound.
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include "shell/serve_port.h"
#include "unit/support/temp_home.h"

namespace lumenhold::shell {
namespace {

using boost::asio::ip::tcp;

// An acceptor on a port the system picked, held open while it lives.
struct HeldPort {
  // Must stay above the acceptor, which is built from it and has to be destroyed first.
  boost::asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0)};
  // The endpoint was asked for with port 0; the number the system gave is known only from the
  // bound socket.
  std::uint16_t port() const { return acceptor.local_endpoint().port(); }
};

TEST(ServePort, RememberedPortIsUsedWhenFree) {
  testing::TempHome home;
  std::uint16_t port = 0;
  {
    // The inner scope frees the port again, leaving a number that was bindable a moment ago.
    HeldPort held;
    port = held.port();
  }
  ASSERT_TRUE(remember_serve_port(port, home.data_dir()));
  EXPECT_EQ(testing::read_file(serve_port_file(home.data_dir())), std::to_string(port) + "\n");
  EXPECT_EQ(with_remembered_port({"127.0.0.1", 0}, home.data_dir()).port, port);
}

TEST(ServePort, BusyPortFallsBackToAny) {
  testing::TempHome home;
  // Lives to the end of the test, so the remembered port is still taken when it is tried.
  HeldPort held;
  ASSERT_TRUE(remember_serve_port(held.port(), home.data_dir()));
  EXPECT_EQ(with_remembered_port({"127.0.0.1", 0}, home.data_dir()).port, 0);
}

TEST(ServePort, AskedPortWins) {
  testing::TempHome home;
  ASSERT_TRUE(remember_serve_port(40001, home.data_dir()));
  // A port other than 0 is the caller's choice and is returned unchanged.
  EXPECT_EQ(with_remembered_port({"127.0.0.1", 40002}, home.data_dir()).port, 40002);
}

TEST(ServePort, UnusableFileMeansAnyPort) {
  testing::TempHome home;
  EXPECT_EQ(with_remembered_port({"127.0.0.1", 0}, home.data_dir()).port, 0);  // no file
  // 70000 is past 65535, and "80 81" shows that a valid number with more text after it is refused
  // too.
  for (const char* text : {"", "abc", "0", "70000", "123456", "-5", "80 81"}) {
    testing::write_file(serve_port_file(home.data_dir()), text);
    EXPECT_EQ(with_remembered_port({"127.0.0.1", 0}, home.data_dir()).port, 0) << text;
  }
}

}  // namespace
}  // namespace lumenhold::shell
