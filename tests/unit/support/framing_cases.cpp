/*
 * Sends hand-written request bytes to a loopback server and checks the status line, the number of
 * answers and that the connection closes. The cases run in turn, each on a fresh connection: first
 * a table of body framings, then request lines that are refused, and at last bytes that are no
 * request. Refused framings carry a second complete request in the body, and a second status line
 * in the answer shows that it ran. A failed ASSERT leaves the whole function, so later cases do
 * not run; a failed EXPECT lets them go on.
 */
#include "unit/support/framing_cases.h"

#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

#include "unit/support/server_pressure.h"

namespace lumenhold::testing {
namespace {

// One row of the table: `lines` goes after the target's own headers and before the blank line,
// `body` after it, both sent as written with nothing computed or added.
struct FramingCase {
  const char* what;
  std::string lines;  // framing header lines, each ending in CRLF
  std::string body;
  int status;  // 0: closed without an answer
};

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

void check_request_framing(const FramingTarget& server) {
  using namespace std::string_literals;
  const std::string line = server.method + " " + server.target + " HTTP/1.1\r\n";
  const std::string host = "Host: " + server.host + "\r\n";
  // A request that passes every check of the server: hidden in a body, it
  // would be answered too if the body were taken for the next request.
  const std::string hidden = line + host + server.headers + "Content-Length: 2\r\n\r\n{}";
  // The hidden request's own length, so a row can declare a Content-Length that covers it exactly.
  // A server that took that length would swallow the request as body, while one that ignored it
  // could run it.
  const std::string size = std::to_string(hidden.size());
  const std::string chunked = "Transfer-Encoding: chunked\r\n";
  // Rows with the accepted status ask for Connection: close, since the check reads until the
  // server closes; refused rows do not ask, so there the server must close by itself. In "a
  // length, then chunked" both readings end at the same byte: the last chunk is 5 bytes, and the
  // hidden request follows. The overflowing length is 2^64 + 1, which would wrap to 1 in 64 bits.
  // Rows with a NUL need the s suffix, or the text would stop there, and the split before
  // "chunked" keeps its c out of the hex escape.
  const std::vector<FramingCase> cases = {
      {"plain length", "Content-Length: 2\r\nConnection: close\r\n", "{}", server.accepted_status},
      {"chunked", chunked + "Connection: close\r\n", "2\r\n{}\r\n0\r\n\r\n",
       server.accepted_status},
      {"chunked, any letter case", "Transfer-Encoding: Chunked\r\nConnection: close\r\n",
       "2\r\n{}\r\n0\r\n\r\n", server.accepted_status},
      {"the same length twice", "Content-Length: 2\r\nContent-Length: 2\r\nConnection: close\r\n",
       "{}", server.accepted_status},
      {"gzip alone", "Transfer-Encoding: gzip\r\n", hidden, 400},
      {"identity alone", "Transfer-Encoding: identity\r\n", hidden, 400},
      {"compress alone", "Transfer-Encoding: compress\r\n", hidden, 400},
      {"chunked, then identity", "Transfer-Encoding: chunked, identity\r\n", hidden, 400},
      {"chunked on one line, identity on the next", chunked + "Transfer-Encoding: identity\r\n",
       hidden, 400},
      {"empty coding list", "Transfer-Encoding: ,\r\n", hidden, 400},
      {"xchunked with a length", "Transfer-Encoding: xchunked\r\nContent-Length: " + size + "\r\n",
       hidden, 400},
      {"chunked with a length after it", chunked + "Content-Length: " + size + "\r\n",
       "0\r\n\r\n" + hidden, 400},
      {"a length, then chunked", "Content-Length: 5\r\n" + chunked, "0\r\n\r\n" + hidden, 400},
      {"chunked twice", "Transfer-Encoding: chunked, chunked\r\n", "0\r\n\r\n" + hidden, 400},
      {"gzip under the chunks", "Transfer-Encoding: gzip, chunked\r\n", "0\r\n\r\n" + hidden, 501},
      {"two different lengths", "Content-Length: 2\r\nContent-Length: " + size + "\r\n",
       "{}" + hidden, 400},
      {"two lengths in one line", "Content-Length: 2, " + size + "\r\n", "{}" + hidden, 400},
      {"negative length", "Content-Length: -1\r\n", hidden, 400},
      {"overflowing length", "Content-Length: 18446744073709551617\r\n", hidden, 400},
      {"length in hex", "Content-Length: 0x2\r\n", "{}" + hidden, 400},
      {"two Host lines", host + "Content-Length: 2\r\n", "{}" + hidden, 400},
      {"NUL in a header", "X-Note: a\0b\r\nContent-Length: 2\r\n"s, "{}" + hidden, 400},
      {"bare LF in a header", "X-Note: a\nX-Other: b\r\nContent-Length: 2\r\n", "{}" + hidden, 400},
      {"a header line without a colon", "X-Note\r\nContent-Length: 2\r\n", "{}" + hidden, 400},
      {"a space before the colon", "X-Note : a\r\nContent-Length: 2\r\n", "{}" + hidden, 400},
      {"a broken chunk size", chunked, "zz\r\n{}\r\n0\r\n\r\n" + hidden, 400},
      // Codings a strict front end refuses or reads to the connection's end.
      {"chunked and a no-break space", "Transfer-Encoding: chunked\xc2\xa0\r\n",
       "0\r\n\r\n" + hidden, 400},
      {"a no-break space and chunked",
       "Transfer-Encoding: \xc2\xa0"
       "chunked\r\n",
       "0\r\n\r\n" + hidden, 400},
      {"chunked and an ideographic space", "Transfer-Encoding: chunked\xe3\x80\x80\r\n",
       "0\r\n\r\n" + hidden, 400},
      {"chunked and a next-line mark", "Transfer-Encoding: chunked\xc2\x85\r\n",
       "0\r\n\r\n" + hidden, 400},
      {"chunked with a parameter", "Transfer-Encoding: chunked;a=b\r\n", "0\r\n\r\n" + hidden, 400},
      {"chunked, a space and a parameter", "Transfer-Encoding: chunked ;a\r\n",
       "0\r\n\r\n" + hidden, 400},
      {"chunked and a comma", "Transfer-Encoding: chunked,\r\n", "0\r\n\r\n" + hidden, 400},
      {"a folded Transfer-Encoding", "Transfer-Encoding:\r\n chunked\r\n", "0\r\n\r\n" + hidden,
       400},
      {"a folded Content-Length", "Content-Length:\r\n " + size + "\r\n", hidden, 400},
      {"a line folded into the one before", "X-Note: a\r\n Transfer-Encoding: chunked\r\n",
       "0\r\n\r\n" + hidden, 400},
      {"a bare LF in a quoted chunk extension", chunked, "1;a=\"\n\"\r\n{\r\n0\r\n\r\n" + hidden,
       400},
      {"NUL in a quoted chunk extension", chunked, "1;a=\"\0\"\r\n{\r\n0\r\n\r\n"s + hidden, 400},
      {"DEL in a quoted chunk extension", chunked, "1;a=\"\x7f\"\r\n{\r\n0\r\n\r\n" + hidden, 400},
      {"a folded trailer", chunked, "1\r\n{\r\n0\r\nT: v\r\n w\r\n\r\n" + hidden, 400},
  };
  for (const FramingCase& c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = connect_loopback(server.port);
    ASSERT_GE(fd, 0);
    const std::string request = line + host + server.headers + c.lines + "\r\n" + c.body;
    // A short send would put a different framing on the wire than the row describes, so it ends
    // the run.
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    const std::string answer = read_until_closed(fd);
    ::close(fd);
    if (answer == "TIMEOUT") {
      ADD_FAILURE() << "the connection stayed open";
      continue;
    }
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + std::to_string(c.status) + " ")) << answer;
    // A request line has CRLF right after "HTTP/1.1", so it does not match with the trailing
    // space. A count of 2 means that the hidden request was answered as well.
    EXPECT_EQ(count_of(answer, "HTTP/1.1 "), 1u) << answer;
  }
  // A request line that was read but cannot be taken gets its answer.
  const struct {
    // These requests end at the blank line and declare no body: what is wrong lies in the request
    // line or just before it.
    const char* what;
    std::string request;
    int status;
  } lines[] = {
      {"an empty line first", "\r\n" + line + host + server.headers + "\r\n", 400},
      {"a space in the target",
       server.method + " " + server.target + " x HTTP/1.1\r\n" + host + server.headers + "\r\n",
       400},
      {"an unknown version",
       server.method + " " + server.target + " HTTP/2.0\r\n" + host + server.headers + "\r\n", 505},
      {"a bare LF after the request line",
       server.method + " " + server.target + " HTTP/1.1\n" + host + server.headers + "\r\n", 400},
  };
  for (const auto& c : lines) {
    SCOPED_TRACE(c.what);
    const int fd = connect_loopback(server.port);
    ASSERT_GE(fd, 0);
    ::send(fd, c.request.data(), c.request.size(), MSG_NOSIGNAL);
    const std::string answer = read_until_closed(fd);
    ::close(fd);
    // An answer of "TIMEOUT" fails here too, so a connection left open needs no check of its own.
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + std::to_string(c.status) + " ")) << answer;
  }
  // Bytes that do not begin with a method get no answer.
  const int fd = connect_loopback(server.port);
  ASSERT_GE(fd, 0);
  const std::string garbage = "\x01\x02 what\r\n" + host + "\r\n";
  ::send(fd, garbage.data(), garbage.size(), MSG_NOSIGNAL);
  // Empty means closed without a byte sent: an answer and "TIMEOUT" would both differ.
  EXPECT_EQ(read_until_closed(fd), "");
  ::close(fd);
}

}  // namespace lumenhold::testing
