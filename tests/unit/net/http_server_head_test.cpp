// What the server core makes of each request head and body it reads, byte for
// byte: the refusals (status, text, closed connection), the heads it hands a
// handler, and the bytes it reads as the next request.
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "net/http_server.h"
#include "unit/support/server_pressure.h"

namespace lumenhold::net {
namespace {

using namespace std::string_literals;

// The head as the handler got it, and the body.
std::string echo(const HttpExchange& ex) {
  // The text shows what the handler was given, in the order it was given, so a test can compare
  // fields, length and body in one string.
  const HttpRequestHead& h = ex.head();
  // The version is a plain number, 11 for HTTP/1.1 and 10 for HTTP/1.0.
  std::string out = h.method + " " + h.target + " " + std::to_string(h.version) + "\n";
  for (const auto& [name, value] : h.headers) out += "[" + name + "][" + value + "]\n";
  // A missing length prints "none", which keeps a chunked body or no body apart from a stated
  // length of 0.
  out += "length " + (h.content_length ? std::to_string(*h.content_length) : "none"s) + "\n";
  return out + "body [" + ex.body() + "]";
}

// The whole refusal, compared byte for byte, so the order of the headers and the closing
// Connection line are part of what the tests fix. The reason is the body and sets Content-Length:
// "Bad Request" gives 11.
std::string refusal(const std::string& status_line, const std::string& reason) {
  return "HTTP/1.1 " + status_line + "\r\nContent-Type: text/plain; charset=utf-8\r\n" +
         "Content-Length: " + std::to_string(reason.size()) + "\r\nConnection: close\r\n\r\n" +
         reason;
}

const std::string kBad = refusal("400 Bad Request", "Bad Request");
const std::string kVersion =
    refusal("505 HTTP Version Not Supported", "HTTP Version Not Supported");
const std::string kTooLarge =
    refusal("431 Request Header Fields Too Large", "Request Header Fields Too Large");

// An answer of the echo handler to a request that asked to close.
std::string echoed(const std::string& text, const std::string& extra = "Connection: close\r\n") {
  // extra is what the server says about the connection. It is empty for an HTTP/1.1 answer after
  // which the connection stays open, and "Connection: keep-alive\r\n" when an HTTP/1.0 client
  // asked for that.
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(text.size()) + "\r\n" + extra +
         "\r\n" + text;
}

// GoogleTest builds a new fixture for each test, so each test has its own server, while the cases
// within a test share that server over separate connections.
class HeadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HttpServerOptions options;
    options.name = "test";
    // The body tests are built around this number: a length of 1001 and two chunks of 512 bytes
    // both go past it.
    options.body_limit = 1000;
    options.handle = [](ExchangePtr ex) { ex->respond(HttpAnswer{200, {}, echo(*ex)}); };
    auto started = HttpServer::start(std::move(options));
    // A fatal failure in SetUp keeps the test body from running, so the tests can use server_
    // without checking it.
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
  }

  // Everything the server sends back to `request` until it closes.
  std::string exchange(const std::string& request) {
    // Reading goes on until the server closes, so the request text has to bring that about, either
    // by being refused or by asking for it in its last request.
    const int fd = testing::connect_loopback(server_->port());
    EXPECT_GE(fd, 0);
    // MSG_NOSIGNAL turns a write to a connection the server has already closed into an error
    // return; otherwise SIGPIPE would end the whole test program.
    EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    std::string got = testing::read_until_closed(fd);
    ::close(fd);
    return got;
  }

  struct Case {
    const char* what;
    std::string request;
    std::string answer;  // "": closed without an answer
  };
  // Each case gets a fresh connection, so a refusal that closes one cannot affect the next.
  void run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(exchange(c.request), c.answer);
    }
  }

  std::unique_ptr<HttpServer> server_;
};

// Two fields that nearly every head here carries. They count towards the field limit, and a
// further Host line makes a duplicate.
const std::string kClose = "Host: h\r\nConnection: close\r\n";

TEST_F(HeadTest, BytesThatBeginWithNoMethodCloseWithoutAnAnswer) {
  // The TLS bytes need the s suffix, since they contain NULs that would cut a C string short. An
  // answer in HTTP would mean nothing to such a client, so the expected reply is empty.
  const std::vector<Case> cases = {
      {"control bytes for a method", "\x01\x02 what\r\n" + kClose + "\r\n", ""},
      {"a method with a separator", "GE(T / HTTP/1.1\r\n" + kClose + "\r\n", ""},
      {"a TLS greeting", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03"s, ""},
  };
  run(cases);
}

// Once a method and a space came, the client hears why the connection ends.
TEST_F(HeadTest, ARequestLineItCannotTakeGetsItsAnswer) {
  // The version splits the answers. One of the right form but neither 1.0 nor 1.1 gets 505; text
  // that does not have the form, such as "http/1.1" or a version with a space after it, gets 400.
  // Leading empty lines are not skipped, and they get an answer although no method came.
  const std::vector<Case> cases = {
      {"an empty line first", "\r\nGET / HTTP/1.1\r\n" + kClose + "\r\n", kBad},
      {"a run of empty lines first", "\r\n\r\n\r\nGET / HTTP/1.1\r\n" + kClose + "\r\n", kBad},
      {"a bare LF first", "\nGET / HTTP/1.1\r\n" + kClose + "\r\n", kBad},
      {"no target", "GET  HTTP/1.1\r\n" + kClose + "\r\n", kBad},
      {"a space in the target", "GET /a b HTTP/1.1\r\n" + kClose + "\r\n", kBad},
      {"DEL in the target", "GET /\x7f HTTP/1.1\r\n" + kClose + "\r\n", kBad},
      {"HTTP/2.0", "GET / HTTP/2.0\r\n" + kClose + "\r\n", kVersion},
      {"HTTP/0.9", "GET / HTTP/0.9\r\n" + kClose + "\r\n", kVersion},
      {"HTTP/1.2", "GET / HTTP/1.2\r\n" + kClose + "\r\n", kVersion},
      {"lower-case version", "GET / http/1.1\r\n" + kClose + "\r\n", kBad},
      {"no version", "GET /\r\n" + kClose + "\r\n", kBad},
      {"a space after the version", "GET / HTTP/1.1 \r\n" + kClose + "\r\n", kBad},
      {"bare LF after the request line", "GET / HTTP/1.1\n" + kClose + "\r\n", kBad},
  };
  run(cases);
}

// Between requests on one connection the same holds.
TEST_F(HeadTest, AnEmptyLineBeforeTheNextRequestIsRefused) {
  // This request does not ask to close, so the connection lives on and the empty line is read as
  // the start of the next one. The expected text is the first answer without a Connection header,
  // then the refusal; /b never reaches the handler.
  const std::string first = "GET /a HTTP/1.1\r\nHost: h\r\n\r\n";
  EXPECT_EQ(exchange(first + "\r\nGET /b HTTP/1.1\r\n" + kClose + "\r\n"),
            echoed("GET /a 11\n[Host][h]\nlength none\nbody []", "") + kBad);
}

TEST_F(HeadTest, HeadsOverTheLimitsAre431) {
  // Different limits lead to the same 431: the size of the request line, the size of the header
  // lines, the number of fields and the size of a folded value.
  const std::vector<Case> cases = {
      {"request line over 64 KiB",
       "GET /" + std::string(70000, 'a') + " HTTP/1.1\r\n" + kClose + "\r\n", kTooLarge},
      {"header lines over 64 KiB",
       "GET / HTTP/1.1\r\n" + kClose + "X: " + std::string(70000, 'x') + "\r\n\r\n", kTooLarge},
      {"many header lines over 64 KiB",
       [] {
         std::string r = "GET / HTTP/1.1\r\n" + kClose;
         // The names grow with i, giving 80 + 810 + 9000 + 66000 = 75890 bytes, past 65536. The
         // number of fields is far over 256 too, and that limit has the same answer.
         for (int i = 0; i < 7000; ++i) r += "X-" + std::to_string(i) + ": v\r\n";
         return r + "\r\n";
       }(),
       kTooLarge},
      {"more than 256 fields",
       [] {
         std::string r = "GET / HTTP/1.1\r\n" + kClose;
         // 255 lines and the two in kClose make 257 fields, one over the limit.
         for (int i = 0; i < 255; ++i) r += "X: v\r\n";
         return r + "\r\n";
       }(),
       kTooLarge},
      {"a folded value over 4 KiB",
       "GET / HTTP/1.1\r\n" + kClose + "X: a\r\n " + std::string(5000, 'b') + "\r\n\r\n",
       kTooLarge},
  };
  run(cases);
}

TEST_F(HeadTest, HeaderLinesItCannotReadAre400) {
  // The head is left open here, without its empty line. Each case adds its own header line and the
  // end, so the fault it names is the one thing added to a good start.
  const std::string line = "GET / HTTP/1.1\r\n" + kClose;
  // Expecting a single refusal also shows that bytes after a refused head, such as "{}", are not
  // taken for another request. A length and chunked conflict in either order. The last row
  // differs: its framing is clear but gzip is not supported, hence 501 and not 400.
  const std::vector<Case> cases = {
      {"NUL in a value", line + "X: a\0b\r\n\r\n"s, kBad},
      {"DEL in a value", line + "X: a\x7f\r\n\r\n", kBad},
      {"a control byte in a value", line + "X: a\x01\r\n\r\n", kBad},
      {"bare LF in a value", line + "X: a\nY: b\r\n\r\n", kBad},
      {"CR without LF in a value", line + "X: a\rb\r\n\r\n", kBad},
      {"no colon", line + "X\r\n\r\n", kBad},
      {"a space before the colon", line + "X : a\r\n\r\n", kBad},
      {"a space before the name", line + " X: a\r\n\r\n", kBad},
      {"no name", line + ": a\r\n\r\n", kBad},
      {"a separator in the name", line + "X(y): a\r\n\r\n", kBad},
      {"CR without LF ending the head", line + "\rX\r\n\r\n", kBad},
      {"bare LF ending the head", line + "\n\r\n", kBad},
      {"Connection not a token list", line + "Connection: a b\r\n\r\n", kBad},
      {"Connection with a parameter", line + "Connection: close;x\r\n\r\n", kBad},
      {"Proxy-Connection not a token list", line + "Proxy-Connection: a b\r\n\r\n", kBad},
      {"empty Content-Length", line + "Content-Length:\r\n\r\n", kBad},
      {"Content-Length with a plus", line + "Content-Length: +2\r\n\r\n{}", kBad},
      {"Content-Length list with an empty item", line + "Content-Length: 2,\r\n\r\n{}", kBad},
      {"Content-Length list of two", line + "Content-Length: 2, 3\r\n\r\n{}", kBad},
      {"Transfer-Encoding after a length",
       line + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", kBad},
      {"Content-Length after chunked",
       line + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n", kBad},
      {"a second Transfer-Encoding after chunked",
       line + "Transfer-Encoding: chunked\r\nTransfer-Encoding: ,\r\n\r\n0\r\n\r\n", kBad},
      {"a coding after chunked", line + "Transfer-Encoding: chunked, gzip\r\n\r\n", kBad},
      {"no coding", line + "Transfer-Encoding: \r\n\r\n", kBad},
      {"Host twice in any letter case", line + "host: h2\r\n\r\n", kBad},
      {"a coding under the chunks", line + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
       refusal("501 Not Implemented", "Not Implemented")},
  };
  run(cases);
}

// A line folded into the one before it (obs-fold), and codings that are not
// exactly chunked at the end: a front end may read either differently.
TEST_F(HeadTest, FoldsAndInexactCodingsAre400) {
  const std::string line = "POST / HTTP/1.1\r\n" + kClose;
  const std::string chunks = "\r\n1\r\nz\r\n0\r\n\r\n";
  // A fold is refused whatever it holds, even a lone space, and whichever field it continues. The
  // Host row writes out its own head because kClose already has a Host, and a second one would be
  // refused for that reason instead. "\xc2\xa0" stands apart from "chunked" since the c would
  // otherwise be read as another hex digit of the escape.
  const std::vector<Case> cases = {
      {"a folded value", line + "X-F: a\r\n  b \r\n\r\n", kBad},
      {"a fold with a tab", line + "X-F: a\r\n\tb\r\n\r\n", kBad},
      {"an empty fold", line + "X-H: e\r\n \r\n\r\n", kBad},
      {"a fold of an empty value", line + "X-G:\r\n d\r\n\r\n", kBad},
      {"a folded Transfer-Encoding", line + "Transfer-Encoding:\r\n chunked" + chunks, kBad},
      {"a folded Content-Length", line + "Content-Length:\r\n 2\r\n\r\n{}", kBad},
      {"a folded Host", "GET / HTTP/1.1\r\nConnection: close\r\nHost:\r\n h\r\n\r\n", kBad},
      {"chunked with a parameter", line + "Transfer-Encoding: chunked;a=b" + chunks, kBad},
      {"chunked with a spaced parameter", line + "Transfer-Encoding: chunked ;a" + chunks, kBad},
      {"chunked and a comma", line + "Transfer-Encoding: chunked," + chunks, kBad},
      {"chunked with a no-break space", line + "Transfer-Encoding: chunked\xc2\xa0" + chunks, kBad},
      {"a no-break space before chunked",
       line +
           "Transfer-Encoding: \xc2\xa0"
           "chunked" +
           chunks,
       kBad},
      {"chunked with an ideographic space",
       line + "Transfer-Encoding: chunked\xe3\x80\x80" + chunks, kBad},
      {"chunked with a next-line mark", line + "Transfer-Encoding: chunked\xc2\x85" + chunks, kBad},
      {"a parameter before any coding", line + "Transfer-Encoding: ; , chunked" + chunks, kBad},
      {"an empty coding line before chunked with a parameter",
       line + "Transfer-Encoding: ,\r\nTransfer-Encoding: chunked;q=1" + chunks, kBad},
  };
  run(cases);
}

// Values lose the spaces and tabs around them but keep those inside, and names keep the letter
// case they were sent in. Fields whose names differ only in case are moved up to the first of
// them: A, Host, Connection, a, B, A arrives as A, a, A, Host, Connection, B.
TEST_F(HeadTest, TheHandlerGetsEachFieldTrimmedJoinedAndGrouped) {
  const std::string line = "GET /p?q HTTP/1.1\r\n";
  // A repeated length is accepted if all its values agree: "2" and "2, 2" give 2, and both fields
  // are still handed over as sent. Chunks of 3 and 2 bytes give "abcde", with the trailers T and U
  // absent from the fields. The answer to HEAD states the size of a body that is not sent. With
  // Expect, the interim 100 answer comes before the final one, even though the body byte was sent
  // along with the head.
  const std::vector<Case> cases = {
      {"plain", line + kClose + "\r\n",
       echoed("GET /p?q 11\n[Host][h]\n[Connection][close]\nlength none\nbody []")},
      {"lower-case method, bytes past ASCII in the target",
       "get /\xc3\xa9 HTTP/1.1\r\n" + kClose + "\r\n",
       echoed("get /\xc3\xa9 11\n[Host][h]\n[Connection][close]\nlength none\nbody []")},
      {"spaces and tabs around values, tabs and bytes past ASCII inside",
       line + "Host: h\r\nConnection:close \r\nX-A:\t a\tb\xff \t\r\nX-B:\r\n\r\n",
       echoed("GET /p?q 11\n[Host][h]\n[Connection][close]\n[X-A][a\tb\xff]\n[X-B][]\nlength "
              "none\nbody []")},
      {"repeated names kept together, the first where it came",
       line + "A: 1\r\n" + kClose + "a: 2\r\nB: 3\r\nA: 4\r\n\r\n",
       echoed("GET /p?q 11\n[A][1]\n[a][2]\n[A][4]\n[Host][h]\n[Connection][close]\n[B][3]\n"
              "length none\nbody []")},
      {"the same length twice, and as a list",
       "POST / HTTP/1.1\r\n" + kClose + "Content-Length: 2\r\ncontent-length: 2, 2\r\n\r\n{}",
       echoed("POST / 11\n[Host][h]\n[Connection][close]\n[Content-Length][2]\n[content-length][2, "
              "2]\nlength 2\nbody [{}]")},
      {"a length of zero", "POST / HTTP/1.1\r\n" + kClose + "Content-Length: 0\r\n\r\n",
       echoed("POST / 11\n[Host][h]\n[Connection][close]\n[Content-Length][0]\nlength 0\nbody []")},
      {"chunks with extensions and trailers",
       "POST / HTTP/1.1\r\n" + kClose +
           "Transfer-Encoding: Chunked\r\n\r\n3;a=1;b=\"x;\\\"y\"\r\nabc\r\n2 ; c\r\nde\r\n"
           "000;z\r\nT: v\r\nU: w\r\n\r\n",
       echoed("POST / 11\n[Host][h]\n[Connection][close]\n[Transfer-Encoding][Chunked]\nlength "
              "none\nbody [abcde]")},
      {"an empty coding line before chunked",
       "POST / HTTP/1.1\r\n" + kClose +
           "Transfer-Encoding: ,\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nz\r\n0\r\n\r\n",
       echoed("POST / 11\n[Host][h]\n[Connection][close]\n[Transfer-Encoding][,]\n[Transfer-"
              "Encoding][chunked]\nlength none\nbody [z]")},
      {"empty items before the only coding, chunked",
       "POST / HTTP/1.1\r\n" + kClose + "Transfer-Encoding: , ,chunked\r\n\r\n1\r\nz\r\n0\r\n\r\n",
       echoed("POST / 11\n[Host][h]\n[Connection][close]\n[Transfer-Encoding][, ,chunked]\nlength "
              "none\nbody [z]")},
      {"HEAD: the length, no body", "HEAD / HTTP/1.1\r\n" + kClose + "\r\n",
       "HTTP/1.1 200 OK\r\nContent-Length: " +
           std::to_string(
               "HEAD / 11\n[Host][h]\n[Connection][close]\nlength none\nbody []"s.size()) +
           "\r\nConnection: close\r\n\r\n"},
      {"Expect: 100-continue",
       "POST / HTTP/1.1\r\n" + kClose + "Expect: 100-continue\r\nContent-Length: 1\r\n\r\nx",
       "HTTP/1.1 100 Continue\r\n\r\n" +
           echoed("POST / 11\n[Host][h]\n[Connection][close]\n[Expect][100-continue]\n[Content-"
                  "Length][1]\nlength 1\nbody [x]")},
  };
  run(cases);
}

TEST_F(HeadTest, WhatFollowsARequestIsTheNextOne) {
  // Asks to close, so that exchange() comes to an end once this request is answered.
  const std::string last = "GET /last HTTP/1.1\r\n" + kClose + "\r\n";
  const std::string last_answer =
      echoed("GET /last 11\n[Host][h]\n[Connection][close]\nlength none\nbody []");
  // Both requests go out in one send, so the second is found only if the first one's body ends at
  // exactly the right byte. In the last two rows the first answer closes the connection and the
  // second request gets none: HTTP/1.0 closes unless asked to stay, and the close token counts in
  // any letter case and at any place in the list.
  const std::vector<Case> cases = {
      {"after a body of a length",
       "POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc" + last,
       echoed("POST /a 11\n[Host][h]\n[Content-Length][3]\nlength 3\nbody [abc]", "") +
           last_answer},
      {"after chunks",
       "POST /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nq\r\n0\r\n\r\n" +
           last,
       echoed("POST /a 11\n[Host][h]\n[Transfer-Encoding][chunked]\nlength none\nbody [q]", "") +
           last_answer},
      {"HTTP/1.0 asking to keep the connection",
       "GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n" + last,
       echoed("GET /a 10\n[Connection][keep-alive]\nlength none\nbody []",
              "Connection: keep-alive\r\n") +
           last_answer},
      {"HTTP/1.0 without asking: closed", "GET /a HTTP/1.0\r\n\r\n" + last,
       echoed("GET /a 10\nlength none\nbody []")},
      {"close among other tokens", "GET /a HTTP/1.1\r\nConnection: x, CLOSE\r\n\r\n" + last,
       echoed("GET /a 11\n[Connection][x, CLOSE]\nlength none\nbody []")},
  };
  run(cases);
}

TEST_F(HeadTest, BodiesItCannotReadAreRefused) {
  const std::string head = "POST / HTTP/1.1\r\n" + kClose;
  // A complete head, so each case begins directly at the first chunk line.
  const std::string chunked = head + "Transfer-Encoding: chunked\r\n\r\n";
  const std::string too_large = refusal("413 Payload Too Large", "Payload Too Large");
  // The length of 1001 is refused from the head alone, with no body sent. Each chunk of 0x200 is
  // 512 bytes and fits, but the sum of 1024 does not. The overflowing size is 2^64 + 1, which
  // 64-bit arithmetic would wrap to 1; it has to give 400. A quoted extension must close on its
  // own line, so a CR LF inside the quotes is refused. Trailers over 64 KiB are the one row closed
  // without an answer.
  const std::vector<Case> cases = {
      {"a length over the limit", head + "Content-Length: 1001\r\n\r\n", too_large},
      {"chunks over the limit together",
       chunked + "200\r\n" + std::string(0x200, 'a') + "\r\n200\r\n" + std::string(0x200, 'a') +
           "\r\n",
       too_large},
      {"a chunk size that is no number", chunked + "zz\r\n", kBad},
      {"a space before the chunk size", chunked + " 1\r\na\r\n0\r\n\r\n", kBad},
      {"an overflowing chunk size", chunked + "10000000000000001\r\n", kBad},
      {"chunk data longer than its size", chunked + "1\r\nab\r\n0\r\n\r\n", kBad},
      {"a chunk line ending in bare LF", chunked + "1\na\r\n0\r\n\r\n", kBad},
      {"a chunk line with CR without LF", chunked + "1\rx\r\na\r\n0\r\n\r\n", kBad},
      {"an extension without a name", chunked + "1;=x\r\na\r\n0\r\n\r\n", kBad},
      {"an extension with a bad value", chunked + "1;a=(\r\na\r\n0\r\n\r\n", kBad},
      {"a space inside an extension", chunked + "1;a b\r\na\r\n0\r\n\r\n", kBad},
      {"a trailer without a colon", chunked + "0\r\nT\r\n\r\n", kBad},
      {"a length among the trailers", chunked + "0\r\nContent-Length: 1\r\n\r\n", kBad},
      {"a chunk line over 64 KiB", chunked + "1" + std::string(70000, ' '), kBad},
      {"a bare LF in a quoted extension", chunked + "1;a=\"x\ny\"\r\na\r\n0\r\n\r\n", kBad},
      {"NUL in a quoted extension", chunked + "1;a=\"x\0y\"\r\na\r\n0\r\n\r\n"s, kBad},
      {"a quoted extension running past its line",
       chunked + "1;a=\"x\r\n0\r\n\r\n\"\r\na\r\n0\r\n\r\n", kBad},
      {"DEL in a quoted extension", chunked + "1;a=\"x\x7fy\"\r\na\r\n0\r\n\r\n", kBad},
      {"a control byte in the last chunk's extension", chunked + "0;a=\"\x01\"\r\n\r\n", kBad},
      {"a folded trailer", chunked + "1\r\na\r\n0\r\nT: v\r\n w\r\n\r\n", kBad},
      {"a trailer line beginning with a space", chunked + "0\r\n T: v\r\n\r\n", kBad},
      {"a control byte in a trailer", chunked + "0\r\nT: a\x01\r\n\r\n", kBad},
      {"a bare LF in a trailer", chunked + "0\r\nT: a\nU: b\r\n\r\n", kBad},
      {"trailers over 64 KiB: closed", chunked + "0\r\nT: " + std::string(70000, 'v'), ""},
  };
  run(cases);
}

// Bodies that come in pieces after their heads, one request after another on
// one connection.
TEST_F(HeadTest, BodiesInPiecesAreReadWholeRequestAfterRequest) {
  const int fd = testing::connect_loopback(server_->port());
  ASSERT_GE(fd, 0);
  // The ASSERT inside returns from the lambda alone; the test goes on after it.
  auto send_slowly = [fd](const std::vector<std::string>& pieces) {
    for (const std::string& piece : pieces) {
      ASSERT_EQ(::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(piece.size()));
      // The pause makes it likely that the server reads each piece by itself. Nothing depends on
      // it for correctness: pieces that arrive together must give the same answers.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  std::string expected;
  // Alternates a body of a stated length with a chunked one, so anything left over from one
  // request's framing would spoil the next.
  for (int i = 0; i < 3; ++i) {
    send_slowly({"POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\n", "ab", "cd"});
    expected += echoed("POST /a 11\n[Host][h]\n[Content-Length][4]\nlength 4\nbody [abcd]", "");
    // The cuts fall in awkward places: between the CR and LF of a size line, between a chunk's
    // data and its CR LF, and before the final empty line.
    send_slowly({"POST /b HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n", "2\r",
                 "\nxy\r\n1\r\nz", "\r\n0\r\n", "\r\n"});
    expected +=
        echoed("POST /b 11\n[Host][h]\n[Transfer-Encoding][chunked]\nlength none\nbody [xyz]", "");
  }
  send_slowly({"GET /last HTTP/1.1\r\n" + kClose + "\r\n"});
  expected += echoed("GET /last 11\n[Host][h]\n[Connection][close]\nlength none\nbody []");
  // All seven answers are read here at once, two from each of the three rounds and the last one,
  // so their order on the connection is checked as well.
  EXPECT_EQ(testing::read_until_closed(fd), expected);
  ::close(fd);
}

}  // namespace
}  // namespace lumenhold::net
