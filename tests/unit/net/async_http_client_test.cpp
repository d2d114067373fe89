#include "net/async_http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "unit/net/async_answer.h"
#include "unit/support/waits.h"

namespace lumenhold::net {
namespace {

// A keep-alive upstream: answers each request on a connection with the next
// of `answers` (by request count over all connections), or holds it
// unanswered for "" and drops the connection at it for "close"; an answer
// with "Connection: close" ends its connection.
class KeptUpstream {
 public:
  explicit KeptUpstream(std::vector<std::string> answers) : answers_(std::move(answers)) {
    acceptor_.open(boost::asio::ip::tcp::v4());
    acceptor_.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    thread_ = std::thread([this] { accept_loop(); });
  }
  ~KeptUpstream() {
    stopping_ = true;
    boost::system::error_code ignored;
    {
      // Wakes the blocked accept.
      boost::asio::ip::tcp::socket poke(io_);
      poke.connect(acceptor_.local_endpoint(), ignored);
      thread_.join();
    }
    {
      std::lock_guard lock(mutex_);
      for (auto& s : sockets_) s->shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    }
    for (auto& t : workers_) t.join();
  }
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/x";
  }
  int connections() const { return connections_.load(); }
  std::size_t requests() const { return requests_.load(); }
  // Waits until the upstream has closed `n` connections of its own accord.
  bool wait_for_closes(int n) {
    std::unique_lock lock(mutex_);
    return closed_.wait_for(lock, lumenhold::testing::kEventDeadline, [&] { return closes_ >= n; });
  }

 private:
  void accept_loop() {
    for (;;) {
      auto socket = std::make_shared<boost::asio::ip::tcp::socket>(io_);
      boost::system::error_code ec;
      acceptor_.accept(*socket, ec);
      if (ec || stopping_) return;
      ++connections_;
      {
        std::lock_guard lock(mutex_);
        sockets_.push_back(socket);
      }
      workers_.emplace_back([this, socket] { serve(*socket); });
    }
  }
  void serve(boost::asio::ip::tcp::socket& s) {
    boost::asio::streambuf in;
    for (;;) {
      boost::system::error_code ec;
      const std::size_t n = boost::asio::read_until(s, in, "\r\n\r\n", ec);
      if (ec) return;
      std::string head(boost::asio::buffers_begin(in.data()),
                       boost::asio::buffers_begin(in.data()) + static_cast<std::ptrdiff_t>(n));
      in.consume(n);
      std::size_t length = 0;
      if (auto at = head.find("Content-Length: "); at != std::string::npos)
        length = std::stoul(head.substr(at + 16));
      if (in.size() < length)
        boost::asio::read(s, in, boost::asio::transfer_exactly(length - in.size()), ec);
      in.consume(length);
      const std::size_t i = requests_++;
      const std::string answer = i < answers_.size() ? answers_[i] : answers_.back();
      if (answer.empty()) {
        // Never answers: waits for the client (or the end of the test) to hang up.
        boost::asio::read(s, in, ec);
        return;
      }
      if (answer == "close")
        return (void)s.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
      // "<ms>>" first: the reply as if the connection were kept (in pieces
      // 10 ms apart where "|" parts it), then, that many milliseconds later,
      // the upstream's close, unasked.
      if (const auto mark = answer.find(">"); mark != std::string::npos && mark < 5) {
        std::string rest = answer.substr(mark + 1);
        for (auto cut = rest.find('|'); cut != std::string::npos; cut = rest.find('|')) {
          boost::asio::write(s, boost::asio::buffer(rest.substr(0, cut)), ec);
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          rest.erase(0, cut + 1);
        }
        boost::asio::write(s, boost::asio::buffer(rest), ec);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(answer.substr(0, mark))));
        // Its sending side only, as a lingering close does: what the client
        // sends next meets no reset.
        s.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
        std::lock_guard lock(mutex_);
        ++closes_;
        closed_.notify_all();
        return;
      }
      boost::asio::write(s, boost::asio::buffer(answer), ec);
      if (answer.find("Connection: close") != std::string::npos)
        return (void)s.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    }
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  std::vector<std::string> answers_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<std::size_t> requests_{0};
  std::mutex mutex_;
  std::condition_variable closed_;
  int closes_ = 0;  // under mutex_
  std::vector<std::shared_ptr<boost::asio::ip::tcp::socket>> sockets_;
  std::thread thread_;
  std::vector<std::thread> workers_;
};

// Transfers one after another, each case a new upstream: what each transfer
// ends in and how many connections it took.
TEST(AsyncHttpClientTest, KeptConnectionsAndEndsTable) {
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  struct Case {
    const char* what;
    std::vector<std::string> answers;
    int transfers;
    std::chrono::milliseconds head_timeout;
    std::string last_error;
    std::string last_body;
    int connections;
    // Between transfers: wait until the upstream has closed the kept
    // connection of its own accord.
    bool wait_for_close = false;
    std::size_t requests = 0;  // the requests the upstream read, when not 0
  } cases[] = {
      {"a whole reply leaves the connection for the next",
       {ok},
       3,
       std::chrono::seconds(5),
       "",
       "ok",
       1},
      {"chunked likewise",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n"},
       2,
       std::chrono::seconds(5),
       "",
       "ok",
       1},
      {"a close-delimited reply takes its connection along",
       {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nok"},
       1,
       std::chrono::seconds(5),
       "",
       "ok",
       1},
      {"a kept connection closed after the request was read: the failure, no second send",
       {ok, "close", ok},
       2,
       std::chrono::seconds(5),
       "Connection died before the response began (the request is not sent again)",
       "",
       -1,  // a second may be opened; the request is not written on it
       false,
       2},

      {"a close while kept: the next goes on a new connection",
       {"30>" + ok, ok},
       2,
       std::chrono::seconds(5),
       "",
       "ok",
       2,
       true},
      {"a slow upstream meets the head deadline",
       {""},
       1,
       std::chrono::milliseconds(200),
       "no response head within 1 s",
       "",
       1},
      {"bytes past the reply: the connection is not reused",
       {ok + "junk", ok},
       2,
       std::chrono::seconds(5),
       "",
       "ok",
       2},
      {"a reply cut short",
       {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\nok"},
       1,
       std::chrono::seconds(5),
       "transfer closed with 7 bytes remaining to read",
       "ok",
       1},
  };
  for (const auto& c : cases) {
    KeptUpstream upstream(c.answers);
    auto client = AsyncHttpClient::start({});
    ASSERT_TRUE(client.ok());
    std::string error;
    std::string body;
    for (int i = 0; i < c.transfers; ++i) {
      auto sink = std::make_shared<CollectingSink>();
      (*client)->send({"POST", upstream.url(), {{"Content-Type", "text/plain"}}, "body", false},
                      c.head_timeout, sink);
      error = sink->wait();
      body = sink->body;
      if (c.wait_for_close && i + 1 < c.transfers) {
        ASSERT_TRUE(upstream.wait_for_closes(i + 1)) << c.what;
      }
    }
    EXPECT_EQ(error, c.last_error) << c.what;
    EXPECT_EQ(body, c.last_body) << c.what;
    if (c.connections >= 0) {
      EXPECT_EQ(upstream.connections(), c.connections) << c.what;
    }
    if (c.requests > 0) {
      EXPECT_EQ(upstream.requests(), c.requests) << c.what;
    }
  }
}

// One answer of `wire` to whatever request comes, written in pieces of
// `piece` bytes, then the close; through the whole client.
struct Reply {
  long status = 0;
  HttpHeaders fields;
  std::string body;
  std::string error;  // empty when complete
};

Reply fetch(std::string_view wire, std::size_t piece) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  std::thread server([&] {
    boost::asio::ip::tcp::socket s(io);
    boost::system::error_code ec;
    acceptor.accept(s, ec);
    if (ec) return;
    s.set_option(boost::asio::ip::tcp::no_delay(true), ec);
    boost::asio::streambuf in;
    boost::asio::read_until(s, in, "\r\n\r\n", ec);
    for (std::size_t at = 0; at < wire.size() && !ec; at += piece)
      boost::asio::write(s, boost::asio::buffer(wire.substr(at, piece)), ec);
    s.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
    // Until the client has gone, so nothing it sends meets a reset.
    char drain[256];
    while (!ec) s.read_some(boost::asio::buffer(drain), ec);
  });
  auto client = AsyncHttpClient::start({});
  EXPECT_TRUE(client.ok());
  class Sink final : public AsyncResponseSink {
   public:
    bool on_head(const HttpResponseHead& h) override {
      reply.status = h.status;
      reply.fields = h.headers;
      return true;
    }
    bool on_body(std::string_view chunk) override {
      reply.body.append(chunk);
      return true;
    }
    void on_done(Status r) override { done.set_value(r ? std::string() : r.error()); }
    Reply reply;
    std::promise<std::string> done;
  };
  auto sink = std::make_shared<Sink>();
  (*client)->send({"GET",
                   "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/",
                   {},
                   "",
                   false},
                  std::chrono::seconds(60), sink);
  sink->reply.error = sink->done.get_future().get();
  client->reset();
  server.join();
  return sink->reply;
}

// Beast's parser reads the replies; what a lenient reader would take and the program does not
// (an ambiguous length, a control byte or a folded line in the head, a
// coding under the chunks) is refused on top.
TEST(AsyncHttpClientTest, ReplyFramingTable) {
  const std::string big_head =
      "HTTP/1.1 200 OK\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\nContent-Length: 0\r\n\r\n";
  struct Case {
    const char* what;
    std::string wire;
    long status;
    std::string body;
    std::string error;  // a part of the error text; empty: complete
  } cases[] = {
      {"content-length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 200, "hello", ""},
      {"content-length listed twice alike", "HTTP/1.1 200 OK\r\nContent-Length: 2, 2\r\n\r\nok",
       200, "ok", ""},
      {"chunked, extensions and a trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n"
       "6\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n",
       200, "hello world", ""},
      {"chunked, any letter case", "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n0\r\n\r\n",
       200, "", ""},
      {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", 200, "ok", ""},
      {"an interim 100 first",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 1\r\n\r\nx", 201, "x",
       ""},
      {"204 has no body", "HTTP/1.1 204 No Content\r\n\r\n", 204, "", ""},
      {"close-delimited", "HTTP/1.1 200 OK\r\n\r\nuntil the end", 200, "until the end", ""},
      {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx", 200, "x", ""},
      {"truncated content-length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf", 200, "",
       "transfer closed with 6 bytes remaining to read"},
      {"truncated chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nabc", 200,
       "", "transfer closed with outstanding read data remaining"},
      {"truncated head", "HTTP/1.1 200 OK\r\nContent-", 0, "",
       "Connection closed inside the response head"},
      {"nothing at all", "", 0, "", "Empty reply from server"},
      {"oversized head", big_head, 0, "", "Too large response head (over 64 KiB)"},
      {"lengths that differ",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc", 0, "",
       "Invalid Content-Length in the response"},
      {"a length that is no number", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", 0, "",
       "Invalid Content-Length"},
      {"length beside chunked",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 0, "",
       "Content-Length beside Transfer-Encoding in the response"},
      {"a coding under the chunks",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 0, "",
       "Unsupported transfer coding in the response"},
      {"chunked twice", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n",
       0, "", "Unsupported transfer coding in the response"},
      {"chunked with a parameter",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked;a=b\r\n\r\n0\r\n\r\n", 0, "",
       "Unsupported transfer coding in the response"},
      {"an empty coding after chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked,\r\n\r\n0\r\n\r\n", 0, "",
       "Unsupported transfer coding in the response"},
      {"chunked trimmed of a Unicode space",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\xC2\xA0\r\n\r\n0\r\n\r\n", 0, "",
       "Unsupported transfer coding in the response"},
      {"a chunk size that is no number",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 200, "",
       "Illegal or missing hexadecimal sequence in chunked-encoding"},
      {"chunk data past its size",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n0\r\n\r\n", 200, "",
       "Malformed encoding found in chunked-encoding"},
      {"a folded field", "HTTP/1.1 200 OK\r\nX-A: 1\r\n  2\r\nContent-Length: 0\r\n\r\n", 0, "",
       "Malformed response header: a folded field line"},
      {"a NUL in a field",
       std::string("HTTP/1.1 200 OK\r\nX-A: a\0b\r\nContent-Length: 0\r\n\r\n", 45), 0, "",
       "Nul byte in header"},
      {"a control byte in a field", "HTTP/1.1 200 OK\r\nX-A: a\x01b\r\nContent-Length: 0\r\n\r\n",
       0, "", "Malformed response header: a control byte in a field"},
      {"a field line without a colon", "HTTP/1.1 200 OK\r\nX-A\r\nContent-Length: 0\r\n\r\n", 0, "",
       "Header without colon"},
      {"no status line", "HTP/1.1 200 OK\r\n\r\n", 0, "", "Received HTTP/0.9 when not allowed"},
      {"a switch of protocols", "HTTP/1.1 101 Switching Protocols\r\n\r\n", 0, "",
       "Weird server reply"},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {std::size_t{1} << 20, std::size_t{7}}) {
      const Reply r = fetch(c.wire, piece);
      if (c.error.empty()) {
        EXPECT_EQ(r.error, "") << c.what << ", pieces of " << piece;
        EXPECT_EQ(r.status, c.status) << c.what << ", pieces of " << piece;
        EXPECT_EQ(r.body, c.body) << c.what << ", pieces of " << piece;
        continue;
      }
      EXPECT_NE(r.error, "") << c.what << ", pieces of " << piece;
      EXPECT_NE(r.error.find(c.error), std::string::npos)
          << c.what << ", pieces of " << piece << ": " << r.error;
    }
  }
}

// A client carries many responses: each head holds its own fields only,
// values trimmed as every reader of heads trims them.
TEST(AsyncHttpClientTest, EachHeadHoldsItsOwnFields) {
  const struct {
    std::string wire;
    HttpHeaders fields;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-A:  a b \r\n"
       "X-B:\xC2\xA0"
       "b\xE3\x80\x80\r\nContent-Length: 0\r\n\r\n",
       {{"Content-Type", "application/json"},
        {"X-A", "a b"},
        {"X-B", "b"},
        {"Content-Length", "0"}}},
      {"HTTP/1.1 204 No Content\r\nX-Only:\r\n\r\n", {{"X-Only", ""}}},
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nX-C: \xE2\x80\x83"
       "c\r\nX-D: d\r\n\r\n",
       {{"Content-Length", "0"}, {"X-C", "c"}, {"X-D", "d"}}},
  };
  for (const auto& c : cases) {
    const Reply r = fetch(c.wire, 1 << 20);
    EXPECT_EQ(r.error, "") << c.wire;
    EXPECT_EQ(r.fields, c.fields) << c.wire;
  }
}

// The reply's end and the upstream's close both in before the client looks:
// the next request finds that connection closed before it is written, and
// goes once, on a new connection.
TEST(AsyncHttpClientTest, ACloseThatCameWithTheReplysEndIsSeenBeforeTheNextRequest) {
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  KeptUpstream upstream({"0>" + ok, ok});
  auto client = AsyncHttpClient::start({});
  ASSERT_TRUE(client.ok());
  auto transfer = [&] {
    auto sink = std::make_shared<CollectingSink>();
    (*client)->send({"POST", upstream.url(), {{"Content-Type", "text/plain"}}, "body", false},
                    std::chrono::seconds(5), sink);
    return sink;
  };
  auto first = transfer();
  EXPECT_EQ(first->wait(), "");
  EXPECT_EQ(first->body, "ok");
  ASSERT_TRUE(upstream.wait_for_closes(1));
  auto second = transfer();
  EXPECT_EQ(second->wait(), "");
  EXPECT_EQ(second->body, "ok");
  EXPECT_EQ(upstream.requests(), 2u);
  EXPECT_EQ(upstream.connections(), 2);
}

// A kept connection the upstream closes while it lies idle is given up
// once it has been idle a while, with no request written on it.
TEST(AsyncHttpClientTest, AKeptConnectionClosedWhileIdleIsGivenUp) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  std::promise<std::string> after_close;  // what the client sent after the upstream's close
  std::thread upstream([&] {
    boost::asio::ip::tcp::socket s(io);
    acceptor.accept(s);
    boost::asio::streambuf in;
    boost::system::error_code ec;
    boost::asio::read_until(s, in, "\r\n\r\n", ec);
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    boost::asio::write(s, boost::asio::buffer(ok), ec);
    s.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
    in.consume(in.size());
    // Ends when the client closes its side.
    boost::asio::read(s, in, ec);
    after_close.set_value(
        std::string(boost::asio::buffers_begin(in.data()), boost::asio::buffers_end(in.data())));
  });
  auto client = AsyncHttpClient::start({});
  ASSERT_TRUE(client.ok());
  auto sink = std::make_shared<CollectingSink>();
  (*client)->send({"GET",
                   "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/x",
                   {},
                   "",
                   false},
                  std::chrono::seconds(5), sink);
  EXPECT_EQ(sink->wait(), "");
  auto closed = after_close.get_future();
  ASSERT_EQ(closed.wait_for(lumenhold::testing::kEventDeadline), std::future_status::ready);
  EXPECT_EQ(closed.get(), "");
  upstream.join();
}

}  // namespace
}  // namespace lumenhold::net
