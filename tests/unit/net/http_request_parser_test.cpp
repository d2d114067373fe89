// The server core's request reader, fed whole and a byte at a time: the
// outcome never depends on how the bytes arrive. What the server answers for
// each outcome is in http_server_head_test.cpp.
#include "net/internal/http_request_parser.h"

#include <gtest/gtest.h>

namespace lumenhold::net::internal {
namespace {

using namespace std::string_literals;

// size adds up what the reader used over all calls, so it can be compared between runs that cut
// the text differently. fields stays empty unless the head was read to its end.
struct Outcome {
  RequestRead read = RequestRead::kMore;
  std::size_t size = 0;
  std::string fields;  // "name=value;" each
};

// Feeds `text` in pieces of `step` bytes, as a connection's buffer grows,
// dropping what the reader used.
Outcome read_head(const std::string& text, std::size_t step) {
  // The same reader and head serve all the calls, since a head may be spread over many of them.
  RequestParser reader;
  reader.reset();
  HttpRequestHead head;
  Outcome out;
  std::string buffer;
  std::size_t sent = 0;
  // Stops at the first outcome other than kMore, or once the text is used up. A kMore that comes
  // back from here therefore means the head was still incomplete at the end of the text.
  for (;;) {
    // The last piece may be shorter than step: 10 bytes in steps of 7 go as 7 and 3.
    const std::size_t n = std::min(step, text.size() - sent);
    buffer.append(text, sent, n);
    sent += n;
    std::size_t used = 0;
    out.read = reader.read_head(buffer, head, used);
    // Used bytes must leave the buffer before the next call, or the reader would meet them twice;
    // unused ones stay in front of the next piece.
    buffer.erase(0, used);
    out.size += used;
    if (out.read != RequestRead::kMore || sent == text.size()) break;
  }
  if (out.read == RequestRead::kDone)
    for (const auto& [n, v] : head.headers) out.fields += n + "=" + v + ";";
  return out;
}

TEST(RequestParserTest, EveryWayTheBytesArriveReadsTheSame) {
  const std::string line = "POST /x HTTP/1.1\r\n";
  // The checks at the end pick heads by index, so a new one belongs at the end of the list.
  const std::vector<std::string> heads = {
      line + "Host: h\r\nX: a\r\nContent-Length: 2\r\n\r\n{}",
      line + "Host: h\r\nA: 1\r\nB: 2\r\na: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
      line + "Host: h\r\nX: a\0b\r\n\r\n"s,
      line + "Host: h\r\nX: a\r\n b\r\n\r\n",
      line + "Host: h\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
      line + "Host: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
      line + "Host: h\r\nTransfer-Encoding: chunked;a=b\r\n\r\n",
      "GET / HTTP/3.0\r\n\r\n",
      "\r\nGET / HTTP/1.1\r\n\r\n",
      "\x01GET / HTTP/1.1\r\n\r\n",
      line + "X: " + std::string(70000, 'x') + "\r\n\r\n",
      line + "Host: h\r\n",       // not whole yet
      "GET / HTTP/2.1x\r\n\r\n",  // a version that is not one, in any pieces
      "GET  HTTP/1.1\r\n\r\n",
  };
  for (const std::string& head : heads) {
    SCOPED_TRACE(head.substr(0, 60));
    // A step as long as the text gives one single call, the yardstick for the smaller steps.
    const Outcome whole = read_head(head, head.size());
    for (std::size_t step : {1, 2, 3, 7, 64}) {
      const Outcome pieces = read_head(head, step);
      EXPECT_EQ(pieces.read, whole.read) << step;
      // After a refusal only the outcome has to agree; how many bytes were used by then is not
      // compared.
      if (whole.read == RequestRead::kDone) {
        EXPECT_EQ(pieces.size, whole.size) << step;
        EXPECT_EQ(pieces.fields, whole.fields) << step;
      }
    }
  }
  EXPECT_EQ(read_head(heads[0], 1).read, RequestRead::kDone);
  // The text ends in the two body bytes "{}", which the head reader has to leave unused.
  EXPECT_EQ(read_head(heads[0], 1).size, heads[0].size() - 2) << "the body is not the head's";
  EXPECT_EQ(read_head(heads[3], 1).read, RequestRead::kBad) << "a folded line";
  EXPECT_EQ(read_head(heads[7], 1).read, RequestRead::kVersion);
  EXPECT_EQ(read_head(heads[9], 1).read, RequestRead::kUnreadable);
  // Byte by byte, "HTTP/2.1" is seen before the "x". Judging it at that point would give kVersion,
  // while the whole text gives kBad.
  EXPECT_EQ(read_head(heads[12], 1).read, RequestRead::kBad) << "a version cut short is read whole";
  EXPECT_EQ(read_head(heads[13], 1).read, RequestRead::kBad) << "no target";
}

TEST(RequestParserTest, BoundsHoldAgainstAnyInput) {
  const std::string line = "GET / HTTP/1.1\r\n";
  std::string many = line;
  // The <= makes one field more than kFieldCount; the loop for enough stops exactly at it.
  for (std::size_t i = 0; i <= RequestParser::kFieldCount; ++i) many += "X: v\r\n";
  std::string enough = line;
  for (std::size_t i = 0; i < RequestParser::kFieldCount; ++i) enough += "X: v\r\n";
  // A fold is refused either way, and its size decides how: "a", one space and 4094 b's make 4096
  // and give kBad, one more b gives kTooLarge. The 60000-byte value shows that this bound is for
  // folded values alone. The two texts that never end would stay at kMore without a bound.
  const struct {
    const char* what;
    std::string text;
    RequestRead read;
  } cases[] = {
      {"fields past the count", many + "\r\n", RequestRead::kTooLarge},
      {"fields at the count", enough + "\r\n", RequestRead::kDone},
      {"a request line that never ends", "GET /" + std::string(70000, 'a'), RequestRead::kTooLarge},
      {"a header line that never ends", line + "X: " + std::string(70000, 'a'),
       RequestRead::kTooLarge},
      {"a folded value of 4 KiB", line + "X: a\r\n " + std::string(4094, 'b') + "\r\n\r\n",
       RequestRead::kBad},
      {"a folded value past 4 KiB", line + "X: a\r\n " + std::string(4095, 'b') + "\r\n\r\n",
       RequestRead::kTooLarge},
      {"one long value, not folded", line + "X: " + std::string(60000, 'b') + "\r\n\r\n",
       RequestRead::kDone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read_head(c.text, c.text.size()).read, c.read);
    EXPECT_EQ(read_head(c.text, 4096).read, c.read);
  }
}

struct BodyOutcome {
  RequestRead read = RequestRead::kMore;
  std::string body;
  // Joins the unused buffer and the text not yet sent.
  std::string rest;  // what follows the body
};

// The head of a chunked request, then `text` in pieces of `step` bytes.
BodyOutcome read_chunks(const std::string& text, std::size_t step, std::uint64_t limit = 1000) {
  // The head goes through the same reader first, because it is what puts the reader in the chunked
  // state.
  RequestParser reader;
  reader.reset();
  HttpRequestHead head;
  std::size_t used = 0;
  const std::string start = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  EXPECT_EQ(reader.read_head(start, head, used), RequestRead::kDone);
  EXPECT_EQ(used, start.size());
  BodyOutcome out;
  std::string buffer;
  std::size_t sent = 0;
  for (;;) {
    const std::size_t n = std::min(step, text.size() - sent);
    buffer.append(text, sent, n);
    sent += n;
    // out.body gathers data across calls, while limit stays the bound for the whole body.
    out.read = reader.read_chunks(buffer, out.body, limit, used);
    buffer.erase(0, used);
    if (out.read != RequestRead::kMore || sent == text.size()) break;
  }
  // Where the loop stops depends on step: fed whole, "NEXT" is left in the buffer, while byte by
  // byte it was never sent. Adding both parts makes rest comparable.
  out.rest = buffer + text.substr(sent);
  return out;
}

TEST(RequestParserTest, ChunksReadTheSameEveryWayTheBytesArrive) {
  // Picked by index below, so the order counts.
  const std::vector<std::string> bodies = {
      "3;a=\"x;\\\"y\"\r\nabc\r\n2 ; b\r\nde\r\n0\r\nT: v\r\n\r\nNEXT",
      "5\r\nhello\r\n0\r\n\r\n",
      "1\r\nab\r\n0\r\n\r\n",
      "400\r\n",  // past the limit
      "0\r\nContent-Length: 1\r\n\r\n",
      "1\r\na\r\n0\r\nT: " + std::string(70000, 'v'),
      "1" + std::string(70000, ';'),
      "1;a=\"x\ny\"\r\na\r\n0\r\n\r\n",
      "1\r\na\r\n0\r\nT: v\r\n w\r\n\r\n",
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body.substr(0, 40));
    const BodyOutcome whole = read_chunks(body, body.size());
    for (std::size_t step : {1, 2, 5, 64}) {
      const BodyOutcome pieces = read_chunks(body, step);
      EXPECT_EQ(pieces.read, whole.read) << step;
      if (whole.read == RequestRead::kDone) {
        EXPECT_EQ(pieces.body, whole.body) << step;
        EXPECT_EQ(pieces.rest, whole.rest) << step;
      }
    }
  }
  const BodyOutcome first = read_chunks(bodies[0], 1);
  EXPECT_EQ(first.read, RequestRead::kDone);
  EXPECT_EQ(first.body, "abcde");
  EXPECT_EQ(first.rest, "NEXT");
  // 400 is hexadecimal, 1024 bytes against a limit of 1000. The size line alone decides it, as no
  // data follows.
  EXPECT_EQ(read_chunks(bodies[3], 1).read, RequestRead::kOverLimit);
  // Oversized trailers end in kClose, an oversized chunk line in kBad: the two limits are reported
  // differently.
  EXPECT_EQ(read_chunks(bodies[5], 4096).read, RequestRead::kClose) << "trailers past 64 KiB";
  EXPECT_EQ(read_chunks(bodies[6], 4096).read, RequestRead::kBad) << "a chunk line past 64 KiB";
  EXPECT_EQ(read_chunks(bodies[7], 1).read, RequestRead::kBad) << "LF in a quoted extension";
  EXPECT_EQ(read_chunks(bodies[8], 1).read, RequestRead::kBad) << "a folded trailer";
}

}  // namespace
}  // namespace lumenhold::net::internal
