/*
 * Tests the HTTP/1 client at three levels. Tables without a socket check how a byte stream is cut
 * into head, body and end, how a URL becomes a target, and how a request is written out. Whole
 * transfers then run against KeptUpstream, a scripted loopback server with an accept thread and a
 * thread per connection, while Http1Collect gathers what the client reports. Connection counts
 * show whether a connection was kept or replaced. A test must wait for a transfer's end before it
 * reads the collected body.
 */
#include "foundation/internal/http1_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "foundation/async_http_client.h"

namespace lumenhold::foundation {
namespace {

using internal::Http1ResponseReader;
using Step = Http1ResponseReader::Step;

// What drive() saw of one response. The defaults are what a stream that fails before its final
// head leaves: status 0, no body, not reusable.
struct Read {
  long status = 0;
  std::string body;
  std::string error;  // empty when complete
  // Set only when the reader itself reports kDone. A response that is ended by the end of the
  // stream leaves it false, since its connection is gone.
  bool reusable = false;
};

// Feeds `wire` in pieces of `piece` bytes as the client's buffer does, then
// the end of the stream when the response is not complete by then.
Read drive(std::string_view wire, std::size_t piece, bool head_request = false) {
  Http1ResponseReader reader;
  reader.reset(head_request);
  Read out;
  std::string buf;
  // Bytes of buf before begin are already consumed, and fed counts the bytes of wire moved into
  // buf so far. The first pass offers the reader zero bytes, which is how the row with an empty
  // wire reaches end_of_stream().
  std::size_t begin = 0;
  std::size_t fed = 0;
  for (;;) {
    std::size_t consumed = 0;
    const Step step = reader.read(buf.data() + begin, buf.size() - begin, consumed);
    if (step == Step::kError) {
      out.error = reader.error();
      return out;
    }
    if (step == Step::kHead) out.status = reader.head().status;
    // The body bytes sit at the start of the unread part, so they must be copied before begin
    // moves past them.
    if (step == Step::kBody) out.body.append(buf.data() + begin, reader.body_size());
    begin += consumed;
    if (step == Step::kDone) {
      // A finished response is not enough for reuse: bytes left in buf or not yet fed would be
      // taken for the start of the next response.
      out.reusable = reader.reusable() && begin == buf.size() && fed == wire.size();
      return out;
    }
    // After a head or a piece of body, the rest of buf may hold more, so the reader is asked again
    // before new bytes are fed.
    if (step != Step::kMore) continue;
    // An interim head read: the final one may be in already.
    if (consumed > 0 && begin < buf.size()) continue;
    if (fed == wire.size()) {
      // The reader decides whether the end of the stream completes the response, as for a
      // close-delimited body, or cuts it short. The argument tells it whether unread bytes are
      // left over.
      if (reader.end_of_stream(begin < buf.size()) == Step::kDone) return out;
      out.error = reader.error();
      return out;
    }
    // Unread bytes move to the front and the next piece is joined to them, so a line split between
    // two pieces is offered again from its start. begin has to return to 0 with the erase.
    buf.erase(0, begin);
    begin = 0;
    // The last piece may be shorter: 10 bytes in pieces of 7 arrive as 7 and then 3.
    const std::size_t n = std::min(piece, wire.size() - fed);
    buf.append(wire.substr(fed, n));
    fed += n;
  }
}

TEST(Http1ResponseReaderTest, FramingTable) {
  // 70 * 1024 is 71680 bytes in a single field, past the 64 KiB (65536 bytes) that the expected
  // error names.
  const std::string big_head =
      "HTTP/1.1 200 OK\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\nContent-Length: 0\r\n\r\n";
  struct Case {
    const char* what;
    std::string wire;
    long status;
    std::string body;
    // The exact text is compared, counts included: a Content-Length of 10 with the four bytes
    // "half" leaves 6 bytes remaining.
    std::string error;
    bool reusable;
    bool head_request = false;
  } cases[] = {
      {"content-length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 200, "hello", "",
       true},
      {"content-length listed twice alike", "HTTP/1.1 200 OK\r\nContent-Length: 2, 2\r\n\r\nok",
       200, "ok", "", true},
      {"chunked, extensions and a trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n"
       "6\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n",
       200, "hello world", "", true},
      {"chunked, codings listed", "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n0\r\n\r\n",
       200, "", "", true},
      {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", 200, "ok", "", true},
      {"an interim 100 first",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 1\r\n\r\nx", 201, "x",
       "", true},
      {"204 has no body", "HTTP/1.1 204 No Content\r\n\r\n", 204, "", "", true},
      {"a HEAD answer's length is not read", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n", 200,
       "", "", true, true},
      {"close-delimited", "HTTP/1.1 200 OK\r\n\r\nuntil the end", 200, "until the end", "", false},
      {"Connection: close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\nx",
       200, "x", "", false},
      {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx", 200, "x", "", false},
      {"truncated content-length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf", 200, "half",
       "transfer closed with 6 bytes remaining to read", false},
      {"truncated chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nabc", 200,
       "abc", "transfer closed with outstanding read data remaining", false},
      {"truncated head", "HTTP/1.1 200 OK\r\nContent-", 0, "",
       "Connection closed inside the response head", false},
      {"nothing at all", "", 0, "", "Empty reply from server", false},
      {"oversized head", big_head, 0, "", "Too large response head (over 64 KiB)", false},
      {"lengths that differ",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc", 0, "",
       "Invalid Content-Length in the response", false},
      {"a length that is no number", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", 0, "",
       "Invalid Content-Length in the response", false},
      {"length beside chunked",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 0, "",
       "Content-Length beside Transfer-Encoding in the response", false},
      {"a coding under the chunks",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 0, "",
       "Unsupported transfer coding in the response", false},
      {"a chunk size that is no number",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 200, "",
       "Malformed encoding found in chunked-encoding", false},
      {"chunk data past its size",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n0\r\n\r\n", 200, "a",
       "Malformed encoding found in chunked-encoding", false},
      {"a folded field", "HTTP/1.1 200 OK\r\nX-A: 1\r\n  2\r\nContent-Length: 0\r\n\r\n", 0, "",
       "Weird server reply", false},
      {"no status line", "HTP/1.1 200 OK\r\n\r\n", 0, "", "Weird server reply", false},
      {"a switch of protocols", "HTTP/1.1 101 Switching Protocols\r\n\r\n", 0, "",
       "Weird server reply", false},
  };
  for (const auto& c : cases) {
    // The first size is larger than any wire in the table, so everything arrives at once. Size 1
    // splits inside every line ending and number, and 7 puts the splits at uneven places. The
    // outcome must not depend on the split.
    for (std::size_t piece : {std::size_t{1} << 20, std::size_t{1}, std::size_t{7}}) {
      const Read r = drive(c.wire, piece, c.head_request);
      EXPECT_EQ(r.error, c.error) << c.what << ", pieces of " << piece;
      EXPECT_EQ(r.status, c.status) << c.what << ", pieces of " << piece;
      // What came before an error depends on where the bytes were split.
      if (!c.error.empty()) continue;
      EXPECT_EQ(r.body, c.body) << c.what << ", pieces of " << piece;
      EXPECT_EQ(r.reusable, c.reusable) << c.what << ", pieces of " << piece;
    }
  }
}

TEST(Http1TargetTest, PlainUrlsOnly) {
  struct Case {
    const char* url;
    // When this is false the URL must be refused, and the remaining columns are not compared.
    bool plain;
    std::string host;
    std::uint16_t port;
    std::string authority;
    std::string target;
  } cases[] = {
      {"http://127.0.0.1:8080/v1/messages", true, "127.0.0.1", 8080, "127.0.0.1:8080",
       "/v1/messages"},
      {"HTTP://Example.COM", true, "example.com", 80, "Example.COM", "/"},
      {"http://[::1]:9/a?b=c#frag", true, "::1", 9, "[::1]:9", "/a?b=c"},
      {"http://host?q", true, "host", 80, "host", "/?q"},
      {"https://example.com/", false, "", 0, "", ""},
      {"http://user:pw@example.com/", false, "", 0, "", ""},
      {"http://example.com:0/", false, "", 0, "", ""},
      {"http://example.com:99999/", false, "", 0, "", ""},
      {"http://exa mple.com/", false, "", 0, "", ""},
      {"http:///path", false, "", 0, "", ""},
  };
  for (const auto& c : cases) {
    const auto t = internal::plain_http_target(c.url);
    // ASSERT rather than EXPECT, because a missing target for a plain URL would be dereferenced
    // below.
    ASSERT_EQ(t.has_value(), c.plain) << c.url;
    if (!t) continue;
    EXPECT_EQ(t->host, c.host) << c.url;
    EXPECT_EQ(t->port, c.port) << c.url;
    EXPECT_EQ(t->authority, c.authority) << c.url;
    EXPECT_EQ(t->target, c.target) << c.url;
    EXPECT_EQ(t->key, c.host + ":" + std::to_string(c.port)) << c.url;
  }
}

TEST(Http1RequestTextTest, WireTable) {
  // The request line and the default Host come from this target, which is why the requests below
  // leave their own URL empty.
  const auto target = *internal::plain_http_target("http://127.0.0.1:8080/v1/chat?x=1");
  const struct {
    HttpRequest request;
    // The rows fix these rules: a field with a blank value is left out; the caller's own Host,
    // User-Agent or Accept replaces the default in any letter case, but "Hosts" does not; a POST
    // without a body still states length 0, a GET without one states none; and a HEAD states its
    // body's length without sending the body.
    const char* wire;
  } cases[] = {
      {{"POST", "", {{"Authorization", "Bearer k"}, {"X-Empty", " \t"}}, "{}", false},
       "POST /v1/chat?x=1 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nUser-Agent: agent/1\r\n"
       "Accept: */*\r\nAuthorization: Bearer k\r\nContent-Length: 2\r\n\r\n{}"},
      {{"POST", "", {{"host", "h"}, {"USER-AGENT", "own"}, {"Accept", "text/x"}}, "", false},
       "POST /v1/chat?x=1 HTTP/1.1\r\nhost: h\r\nUSER-AGENT: own\r\nAccept: text/x\r\n"
       "Content-Length: 0\r\n\r\n"},
      {{"GET", "", {{"Hosts", "x"}}, "", false},
       "GET /v1/chat?x=1 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nUser-Agent: agent/1\r\n"
       "Accept: */*\r\nHosts: x\r\n\r\n"},
      {{"HEAD", "", {}, "body", false},
       "HEAD /v1/chat?x=1 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nUser-Agent: agent/1\r\n"
       "Accept: */*\r\nContent-Length: 4\r\n\r\n"},
  };
  // One buffer for all, as a kept connection has: a longer text before a
  // shorter one leaves nothing behind.
  std::string out = std::string(1000, 'z');
  for (const auto& c : cases) {
    internal::write_http1_request(out, c.request, target, "agent/1");
    EXPECT_EQ(out, c.wire);
  }
}

// A reader carries many responses: each head holds its own fields only,
// values trimmed as every reader of heads trims them.
TEST(Http1ResponseReaderTest, EachHeadHoldsItsOwnFields) {
  // Shared by all rows on purpose: fields left over from the row before would show up in the
  // comparison.
  Http1ResponseReader reader;
  const struct {
    // Some literals below are split after a hex escape because such an escape takes in every hex
    // digit that follows, and would swallow the "b" or "c" of the value.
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
    reader.reset(false);
    std::string buf = c.wire;
    std::size_t consumed = 0;
    // The whole head is in the buffer, so a single read must yield it.
    ASSERT_EQ(reader.read(buf.data(), buf.size(), consumed), Step::kHead) << c.wire;
    EXPECT_EQ(reader.head().headers, c.fields) << c.wire;
  }
}

// A keep-alive upstream: answers each request on a connection with the next
// of `answers` (by request count over all connections), or holds it
// unanswered for "" and drops the connection at it for "close"; an answer
// with "Connection: close" ends its connection.
class KeptUpstream {
 public:
  explicit KeptUpstream(std::vector<std::string> answers) : answers_(std::move(answers)) {
    acceptor_.open(boost::asio::ip::tcp::v4());
    // Port 0 lets the system pick a free port, which url() reads back from the acceptor.
    acceptor_.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    // Started last, once the acceptor listens, so a client can connect as soon as the constructor
    // returns.
    thread_ = std::thread([this] { accept_loop(); });
  }
  ~KeptUpstream() {
    // Must be set before the wake-up connection below, or accept_loop() would count that
    // connection and go on accepting.
    stopping_ = true;
    boost::system::error_code ignored;
    {
      // Wakes the blocked accept.
      boost::asio::ip::tcp::socket poke(io_);
      poke.connect(acceptor_.local_endpoint(), ignored);
      // The accept thread is joined first, so that no socket or worker is added while the steps
      // below walk through both lists.
      thread_.join();
    }
    {
      std::lock_guard lock(mutex_);
      // Ends the reads that workers are blocked in, such as the one for an unanswered request;
      // without it the joins below could wait forever. Errors from sockets already shut down do
      // not matter.
      for (auto& s : sockets_) s->shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    }
    for (auto& t : workers_) t.join();
  }
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/x";
  }
  int connections() const { return connections_.load(); }
  std::size_t requests() const { return requests_.load(); }

 private:
  void accept_loop() {
    for (;;) {
      // Shared between sockets_ and the worker, so the destructor can still shut the socket down
      // whether or not its worker has returned.
      auto socket = std::make_shared<boost::asio::ip::tcp::socket>(io_);
      boost::system::error_code ec;
      acceptor_.accept(*socket, ec);
      // The destructor's wake-up connection ends here, before it is counted.
      if (ec || stopping_) return;
      ++connections_;
      {
        std::lock_guard lock(mutex_);
        sockets_.push_back(socket);
      }
      // workers_ needs no lock: this thread alone adds to it, and the destructor reads it after
      // joining this thread.
      workers_.emplace_back([this, socket] { serve(*socket); });
    }
  }
  void serve(boost::asio::ip::tcp::socket& s) {
    boost::asio::streambuf in;
    for (;;) {
      boost::system::error_code ec;
      // read_until may take in bytes past the blank line. n counts up to the end of the delimiter,
      // and the rest stays in the buffer as the start of the body.
      const std::size_t n = boost::asio::read_until(s, in, "\r\n\r\n", ec);
      if (ec) return;
      std::string head(boost::asio::buffers_begin(in.data()),
                       boost::asio::buffers_begin(in.data()) + static_cast<std::ptrdiff_t>(n));
      in.consume(n);
      std::size_t length = 0;
      // The name with its colon and space is 16 characters, so at + 16 is the first digit, and
      // stoul stops at the carriage return. The search is case-sensitive and relies on the
      // spelling that the client writes.
      if (auto at = head.find("Content-Length: "); at != std::string::npos)
        length = std::stoul(head.substr(at + 16));
      // Part of the body may have come with the head: with a length of 4 and 1 byte buffered, 3
      // more are read.
      if (in.size() < length)
        boost::asio::read(s, in, boost::asio::transfer_exactly(length - in.size()), ec);
      in.consume(length);
      // Counted only after the request's head and body are read, and before anything is answered,
      // so a test that sees the count rise knows the reply is still to come.
      const std::size_t i = requests_++;
      // Once the script runs out its last answer repeats, so a single entry can serve any number
      // of transfers.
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
        // For "30>" and a reply, mark is 2: the reply starts after it, and the close follows 30 ms
        // later. The bound on mark keeps a ">" deeper inside an ordinary answer from being read as
        // this prefix.
        std::string rest = answer.substr(mark + 1);
        // A leading "|" makes the first piece empty, which simply delays the whole reply by 10 ms.
        for (auto cut = rest.find('|'); cut != std::string::npos; cut = rest.find('|')) {
          boost::asio::write(s, boost::asio::buffer(rest.substr(0, cut)), ec);
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          rest.erase(0, cut + 1);
        }
        boost::asio::write(s, boost::asio::buffer(rest), ec);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(answer.substr(0, mark))));
        // Its sending side only, as a lingering close does: what the client
        // sends next meets no reset.
        return (void)s.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
      }
      boost::asio::write(s, boost::asio::buffer(answer), ec);
      if (answer.find("Connection: close") != std::string::npos)
        return (void)s.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    }
  }

  // Never run: the server uses blocking calls only. It is declared before the acceptor and the
  // sockets, so it is destroyed after them.
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  std::vector<std::string> answers_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<std::size_t> requests_{0};
  // Guards sockets_, which the accept thread fills and the destructor walks through.
  std::mutex mutex_;
  std::vector<std::shared_ptr<boost::asio::ip::tcp::socket>> sockets_;
  std::thread thread_;
  std::vector<std::thread> workers_;
};

// Keeps the parts of one transfer. The promise hands them from the thread that runs the client to
// the waiting test, so status and body should be read after wait() has returned.
class Http1Collect final : public AsyncResponseSink {
 public:
  bool on_head(const HttpResponseHead& h) override {
    status = h.status;
    return true;
  }
  bool on_body(std::string_view chunk) override {
    body.append(chunk);
    return true;
  }
  // An empty string means success. A promise takes one value only, so a second on_done would
  // throw.
  void on_done(Status r) override { done.set_value(r ? std::string() : r.error()); }
  // May be called once per sink, as a promise gives out its future only once.
  std::string wait() { return done.get_future().get(); }
  long status = 0;
  std::string body;
  std::promise<std::string> done;
};

// Transfers one after another through the loop's own client, each case a
// new upstream: what each transfer ends in and how many connections it took.
TEST(Http1ClientTest, KeptConnectionsAndEndsTable) {
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  struct Case {
    const char* what;
    std::vector<std::string> answers;
    int transfers;
    std::chrono::milliseconds head_timeout;
    // The error and body of the last transfer alone are compared; those of earlier transfers are
    // overwritten.
    std::string last_error;
    std::string last_body;
    // Counts all transfers of the row. With {ok, "close", ok}, the second request meets "close" on
    // the kept connection and is sent again as the third request on a new one, so two transfers
    // make 2 connections.
    int connections;
    std::chrono::milliseconds pause{0};  // between transfers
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
      {"a kept connection the upstream dropped: once more on a new one",
       {ok, "close", ok},
       2,
       std::chrono::seconds(5),
       "",
       "ok",
       2},

      {"a close while kept: the next goes on a new connection",
       {"30>" + ok, ok},
       2,
       std::chrono::seconds(5),
       "",
       "ok",
       2,
       std::chrono::milliseconds(150)},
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
    // Declared before the client, so the client is destroyed first and the upstream outlives its
    // connections.
    KeptUpstream upstream(c.answers);
    auto client = AsyncHttpClient::start({});
    ASSERT_TRUE(client.ok());
    std::string error;
    std::string body;
    for (int i = 0; i < c.transfers; ++i) {
      auto sink = std::make_shared<Http1Collect>();
      (*client)->send({"POST", upstream.url(), {{"Content-Type", "text/plain"}}, "body", false},
                      c.head_timeout, sink);
      // Blocks until the transfer has ended, so the next one finds the connection either kept or
      // gone, never still busy.
      error = sink->wait();
      body = sink->body;
      // In the row that closes while kept, this is 150 ms against a close 30 ms after the reply,
      // which leaves the client time to notice it.
      std::this_thread::sleep_for(c.pause);
    }
    EXPECT_EQ(error, c.last_error) << c.what;
    EXPECT_EQ(body, c.last_body) << c.what;
    EXPECT_EQ(upstream.connections(), c.connections) << c.what;
  }
}

// The reply's end and the upstream's close both in before the loop looks, so
// one read takes them: the kept connection's watch never hears of that
// close. The next request, sent on it, goes again on a new connection.
TEST(Http1ClientTest, ACloseReadWithTheReplysEndSendsTheNextRequestAgain) {
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  // The first reply 10 ms after its request, the close right after it.
  KeptUpstream upstream({"0>|" + ok, ok});
  // Runs only inside run_until(), on the test's own thread, so the test decides when the client
  // gets to look at its socket.
  boost::asio::io_context io(1);
  internal::Http1Client client(io, {});
  const auto target =
      std::make_shared<const internal::Http1Target>(*internal::plain_http_target(upstream.url()));
  // Only starts the transfer; its reply is not handled until run_until() is called.
  auto transfer = [&](std::uint64_t id) {
    auto sink = std::make_shared<Http1Collect>();
    client.start(id, {"POST", upstream.url(), {{"Content-Type", "text/plain"}}, "body", false},
                 target, std::chrono::seconds(5), sink);
    return sink;
  };
  // Runs the loop in slices of 1 ms until the condition holds, and gives up after 10 seconds so
  // that a hang becomes a failed assertion.
  auto run_until = [&](auto done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < give_up)
      io.run_for(std::chrono::milliseconds(1));
    return done();
  };

  auto first = transfer(1);
  ASSERT_TRUE(run_until([&] { return upstream.requests() == 1; }));
  // The loop stands still for 60 ms, well past the 10 ms before the reply and the close right
  // behind it, so both are waiting in the socket when the loop runs again.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  // wait() blocks this thread, the one that runs the loop, so the transfer must have ended before
  // it is called.
  ASSERT_TRUE(run_until([&] { return !client.has(1); }));
  EXPECT_EQ(first->wait(), "");
  EXPECT_EQ(first->body, "ok");

  // The upstream has stopped reading the first connection, so a request sent there is not counted.
  // The repeat on a new connection is request 1 and gets the second answer.
  auto second = transfer(2);
  ASSERT_TRUE(run_until([&] { return !client.has(2); }));
  EXPECT_EQ(second->wait(), "");
  EXPECT_EQ(second->body, "ok");
  // One connection for the first transfer and one for the repeat.
  EXPECT_EQ(upstream.connections(), 2);
}

}  // namespace
}  // namespace lumenhold::foundation
