// A SOCKS5 proxy on loopback for the upstream client's tests (RFC 1928, with
// RFC 1929's login), and an environment that names one proxy alone.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "unit/support/scoped_env.h"

namespace lumenhold::testing {

// What one connection to the proxy showed.
struct SocksSeen {
  std::string methods;  // offered
  std::optional<std::pair<std::string, std::string>> login;
  int address_type = 0;  // of the CONNECT; 0: none came
  std::string address;   // the name, or the address as text
  unsigned port = 0;
};

struct SocksBehaviour {
  std::uint8_t method = 0x00;  // picked, whatever was offered (0xFF: none)
  std::string user{};          // the login it takes
  std::string password{};
  std::uint8_t reply = 0x00;  // to the CONNECT
  bool hang_up = false;       // closes once greeted
  bool silent = false;        // never answers
  unsigned tunnel_to = 0;     // any target is this port on 127.0.0.1
};

// A SOCKS5 proxy on loopback, a thread per connection.
class TestSocksProxy {
  using tcp = boost::asio::ip::tcp;

 public:
  explicit TestSocksProxy(SocksBehaviour behaviour) : behaviour_(std::move(behaviour)) {
    acceptor_.open(tcp::v4());
    acceptor_.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    accepting_ = std::thread([this] { accept_loop(); });
  }
  ~TestSocksProxy() {
    stopping_ = true;
    boost::system::error_code ignored;
    tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ignored);
    accepting_.join();
    {
      std::lock_guard lock(mutex_);
      for (auto& s : sockets_) s->shutdown(tcp::socket::shutdown_both, ignored);
    }
    for (auto& t : threads_) t.join();
  }
  unsigned port() const { return acceptor_.local_endpoint().port(); }
  std::vector<SocksSeen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::shared_ptr<tcp::socket> keep(std::shared_ptr<tcp::socket> s) {
    std::lock_guard lock(mutex_);
    sockets_.push_back(s);
    return s;
  }
  void accept_loop() {
    for (;;) {
      auto s = std::make_shared<tcp::socket>(io_);
      boost::system::error_code ec;
      acceptor_.accept(*s, ec);
      if (ec || stopping_) return;
      keep(s);
      std::lock_guard lock(mutex_);
      const std::size_t index = seen_.size();
      seen_.emplace_back();
      threads_.emplace_back([this, s, index] {
        serve(*s, index);
        // The client sees the end (the socket is kept until the proxy goes).
        boost::system::error_code ignored;
        s->shutdown(tcp::socket::shutdown_both, ignored);
      });
    }
  }
  void note(std::size_t index, const std::function<void(SocksSeen&)>& fn) {
    std::lock_guard lock(mutex_);
    fn(seen_[index]);
  }
  static bool read(tcp::socket& s, void* into, std::size_t size) {
    boost::system::error_code ec;
    boost::asio::read(s, boost::asio::buffer(into, size), ec);
    return !ec;
  }
  static bool write(tcp::socket& s, const std::string& bytes) {
    boost::system::error_code ec;
    boost::asio::write(s, boost::asio::buffer(bytes), ec);
    return !ec;
  }
  static std::string read_string(tcp::socket& s) {
    std::uint8_t size = 0;
    if (!read(s, &size, 1)) return {};
    std::string text(size, '\0');
    if (size > 0 && !read(s, text.data(), size)) return {};
    return text;
  }
  static void pipe(tcp::socket& from, tcp::socket& to) {
    char bytes[4096];
    for (;;) {
      boost::system::error_code ec;
      const std::size_t n = from.read_some(boost::asio::buffer(bytes), ec);
      if (ec) break;
      boost::asio::write(to, boost::asio::buffer(bytes, n), ec);
      if (ec) break;
    }
    boost::system::error_code ignored;
    to.shutdown(tcp::socket::shutdown_send, ignored);
  }
  void serve(tcp::socket& s, std::size_t index) {
    std::array<std::uint8_t, 2> head{};
    if (!read(s, head.data(), 2) || head[0] != 5) return;
    std::string methods(head[1], '\0');
    if (!read(s, methods.data(), methods.size())) return;
    note(index, [&](SocksSeen& seen) { seen.methods = methods; });
    if (behaviour_.silent) {
      char byte;
      read(s, &byte, 1);  // until the client goes
      return;
    }
    if (behaviour_.hang_up) return;
    if (!write(s, std::string{5, static_cast<char>(behaviour_.method)})) return;
    if (behaviour_.method == 0xFF) return;
    if (behaviour_.method == 0x02) {
      std::uint8_t version = 0;
      if (!read(s, &version, 1)) return;
      std::string user = read_string(s);
      std::string password = read_string(s);
      note(index, [&](SocksSeen& seen) { seen.login.emplace(user, password); });
      const bool ok = user == behaviour_.user && password == behaviour_.password;
      if (!write(s, std::string{1, static_cast<char>(ok ? 0 : 1)}) || !ok) return;
    }
    std::array<std::uint8_t, 4> request{};
    if (!read(s, request.data(), 4)) return;
    std::string address;
    if (request[3] == 1 || request[3] == 4) {
      std::string bytes(request[3] == 1 ? 4 : 16, '\0');
      if (!read(s, bytes.data(), bytes.size())) return;
      if (request[3] == 1) {
        boost::asio::ip::address_v4::bytes_type b;
        std::copy(bytes.begin(), bytes.end(), b.begin());
        address = boost::asio::ip::address_v4(b).to_string();
      } else {
        boost::asio::ip::address_v6::bytes_type b;
        std::copy(bytes.begin(), bytes.end(), b.begin());
        address = boost::asio::ip::address_v6(b).to_string();
      }
    } else {
      address = read_string(s);
    }
    std::array<std::uint8_t, 2> port{};
    if (!read(s, port.data(), 2)) return;
    note(index, [&](SocksSeen& seen) {
      seen.address_type = request[3];
      seen.address = address;
      seen.port = port[0] * 256u + port[1];
    });
    const std::string reply{5, static_cast<char>(behaviour_.reply), 0, 1, 127, 0, 0, 1, 4, 56};
    if (behaviour_.reply != 0) {
      write(s, reply);
      return;
    }
    auto up = keep(std::make_shared<tcp::socket>(io_));
    boost::system::error_code ec;
    up->connect({boost::asio::ip::make_address("127.0.0.1"),
                 static_cast<unsigned short>(behaviour_.tunnel_to)},
                ec);
    if (ec || !write(s, reply)) return;
    std::thread back([&] { pipe(*up, s); });
    pipe(s, *up);
    back.join();
  }

  const SocksBehaviour behaviour_;
  boost::asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<SocksSeen> seen_;
  std::vector<std::shared_ptr<tcp::socket>> sockets_;
  std::vector<std::thread> threads_;
  std::thread accepting_;
};

// The environment names `proxy` alone, and `no_proxy`.
class ProxyEnvironment {
 public:
  ProxyEnvironment(const std::string& proxy, const char* no_proxy)
      : https_("HTTPS_PROXY", proxy.c_str()),
        https_lower_("https_proxy", nullptr),
        http_("HTTP_PROXY", nullptr),
        http_lower_("http_proxy", nullptr),
        no_("NO_PROXY", no_proxy),
        no_lower_("no_proxy", nullptr) {}

 private:
  ScopedEnv https_, https_lower_, http_, http_lower_, no_, no_lower_;
};

}  // namespace lumenhold::testing
