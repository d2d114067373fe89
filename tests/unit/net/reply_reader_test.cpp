// The reply reader fed as a socket may hand it the bytes: however they are
// split, a reply reads the same (the fuzz target reply_reader explores this).
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "net/internal/reply_reader.h"

namespace lumenhold::net::internal {
namespace {

struct Read {
  ReplyReader::Step step = ReplyReader::Step::kMore;
  std::string body;
};

// `wire` given `step` bytes at a time, read as the client's loop reads.
Read read_in_pieces(std::string_view wire, std::size_t step) {
  ReplyReader reader;
  reader.reset(false);
  Read out;
  std::string buffer;
  std::size_t given = 0;
  for (;;) {
    std::size_t begin = 0;
    while (begin < buffer.size()) {
      std::size_t used = 0;
      const auto s = reader.read(buffer.data() + begin, buffer.size() - begin, used);
      begin += used;
      if (s == ReplyReader::Step::kDone || s == ReplyReader::Step::kError) {
        out.step = s;
        return out;
      }
      if (s == ReplyReader::Step::kBody) out.body.append(reader.body());
      if (s == ReplyReader::Step::kMore && used == 0) break;
    }
    buffer.erase(0, begin);
    if (given == wire.size()) {
      out.step = reader.end_of_stream();
      return out;
    }
    const std::size_t n = std::min(step, wire.size() - given);
    buffer.append(wire.substr(given, n));
    given += n;
  }
}

TEST(ReplyReaderTest, AChunkedReplyReadsTheSameInAnyPieces) {
  const std::string_view head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const struct {
    const char* chunks;
    const char* body;
  } cases[] = {
      {"0\r\n\r\n", ""},  // the last chunk first: its line comes, then a byte alone
      {"0\r\nX-T: 1\r\n\r\n", ""},
      {"3\r\nabc\r\n0\r\n\r\n", "abc"},
      {"1\r\na\r\n2\r\nbc\r\n0\r\n\r\n", "abc"},
  };
  for (const auto& c : cases) {
    const std::string wire = std::string(head) + c.chunks;
    for (std::size_t step = 1; step <= wire.size(); ++step) {
      const Read got = read_in_pieces(wire, step);
      EXPECT_EQ(got.step, ReplyReader::Step::kDone) << c.chunks << " in pieces of " << step;
      EXPECT_EQ(got.body, c.body) << c.chunks << " in pieces of " << step;
    }
  }
}

// A chunk line the parser would read one way whole and another in pieces (a
// quoted extension that does not end on its line, a control byte in one) is
// refused, however it comes.
TEST(ReplyReaderTest, AChunkLineOfBrokenQuotesIsRefusedInAnyPieces) {
  const std::string_view head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (const char* chunks :
       {"3;a=\"\r\n\r\n3\r\ndef\r\n0\r\n\r\n", "3;a=\"x\by\"\r\nabc\r\n0\r\n\r\n"}) {
    const std::string wire = std::string(head) + chunks;
    for (std::size_t step = 1; step <= wire.size(); ++step) {
      const Read got = read_in_pieces(wire, step);
      EXPECT_EQ(got.step, ReplyReader::Step::kError) << chunks << " in pieces of " << step;
    }
  }
}

}  // namespace
}  // namespace lumenhold::net::internal
