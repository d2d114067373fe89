// The framing rules on top of the HTTP/1 parser, one table each.
#include "net/http_framing.h"

#include <gtest/gtest.h>

namespace lumenhold::net::http_framing {
namespace {

using namespace std::string_literals;

// Refusal covers every byte below 0x20 tried here except tab, and also 0x7f; bytes from 0x80 up
// pass, whether or not they form valid UTF-8, as the lone \xff shows.
TEST(HttpFramingTest, FieldValuesHoldNoControlByteButTab) {
  const struct {
    // A std::string, because a plain C string would end at the NUL: "a\0b"s holds three bytes,
    // "a\0b" would become "a".
    std::string value;
    bool allowed;
  } cases[] = {
      {"", true},       {"a b\tc", true}, {"caf\xc3\xa9\xff", true},
      {"a\0b"s, false}, {"a\x01", false}, {"a\x7f", false},
      {"a\nb", false},  {"a\rb", false},  {"\x1f", false},
  };
  for (const auto& c : cases) EXPECT_EQ(field_value_allowed(c.value), c.allowed) << c.value;
}

// A line that begins with a space or tab is a fold even when no line stands before it, as in " A:
// 1". A space inside a value is harmless.
TEST(HttpFramingTest, FieldLinesAreNeitherFoldedNorEndedByABareLf) {
  const struct {
    std::string lines;
    bool allowed;
  } cases[] = {
      {"", true},
      {"A: 1\r\nB: 2\r\n", true},
      {"A: 1\r\n B\r\n", false},
      {"A: 1\r\n\tB\r\n", false},
      {" A: 1\r\n", false},
      {"A: 1\nB: 2\r\n", false},
      {"A: 1\r\nB: 2\n", false},
      {"A: x y\r\n", true},
  };
  for (const auto& c : cases) EXPECT_EQ(field_lines_allowed(c.lines), c.allowed) << c.lines;
}

TEST(HttpFramingTest, QuotedChunkExtensionsHoldNoControlByte) {
  const struct {
    std::string extensions;
    bool allowed;
  } cases[] = {
      {"", true},
      {";a=b", true},
      {";a=\"x;\\\"y\"", true},
      {";a=\"x\ty\"", true},
      {";a=\"x\ny\"", false},
      {";a=\"x\0y\""s, false},
      {";a=\"x\x7fy\"", false},
      {";a=\"x\\\x01\"", false},
      {";a=\"\xc3\xa9\"", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(chunk_extensions_allowed(c.extensions), c.allowed) << c.extensions;
}

TEST(HttpFramingTest, OnlyAnExactLastChunkedMakesABodyChunked) {
  const struct {
    // One entry per Transfer-Encoding line, added in order to the same object. The rule spans
    // lines: "chunked" then "identity" is malformed though neither line is wrong alone.
    std::vector<std::string> lines;
    bool malformed;
    bool chunked;
    // Empty items are not counted: ", , chunked" gives 0 and "gzip, chunked" gives 1.
    std::size_t before_last;
  } cases[] = {
      {{"chunked"}, false, true, 0},
      {{"Chunked"}, false, true, 0},
      {{" chunked \t"}, false, true, 0},
      {{",", "chunked"}, false, true, 0},
      {{", , chunked"}, false, true, 0},
      {{"gzip, chunked"}, false, true, 1},
      {{"gzip;q=1, chunked"}, false, true, 1},
      {{"gzip; level=\"9\"", "chunked"}, false, true, 1},
      {{"gzip"}, false, false, 0},
      {{"identity"}, false, false, 0},
      {{"xchunked"}, false, false, 0},
      {{""}, false, false, 0},
      {{"chunked, gzip"}, true, false, 1},
      {{"chunked", "identity"}, true, false, 1},
      {{"chunked, chunked"}, true, false, 1},
      {{"chunked", ","}, true, false, 0},
      {{"chunked,"}, true, false, 0},
      {{"chunked;a=b"}, true, false, 0},
      {{"chunked ;a"}, true, false, 0},
      {{"chunked\xc2\xa0"}, true, false, 0},
      {{"\xc2\xa0"
        "chunked"},
       true,
       false,
       0},
      {{"chunked\xe3\x80\x80"}, true, false, 0},
      {{"chunked\xc2\x85"}, true, false, 0},
      {{"chunked\x0b"}, true, false, 0},
      {{"; , chunked"}, true, false, 0},
      {{"gzip;=1, chunked"}, true, false, 1},
      {{"gzip;q=\"1, chunked"}, true, false, 0},
  };
  for (const auto& c : cases) {
    TransferCodings codings;
    std::string what;
    for (const auto& line : c.lines) {
      codings.add(line);
      what += "[" + line + "]";
    }
    SCOPED_TRACE(what);
    // Even an empty value counts as a Transfer-Encoding being there, so {""} is present but not
    // chunked.
    EXPECT_TRUE(codings.present());
    EXPECT_EQ(codings.malformed(), c.malformed);
    EXPECT_EQ(codings.chunked(), c.chunked);
    // The count is compared only for well-formed lists, so a malformed row's number has no effect.
    if (!c.malformed) {
      EXPECT_EQ(codings.codings_before_last(), c.before_last);
    }
  }
}

// A list that does not end in chunked is kBad, as with gzip alone. With chunked last but gzip
// beneath it, the body's end is known, so the verdict is kUnsupported and chunked() still holds.
TEST(HttpFramingTest, ARequestWhoseBodyLengthIsAmbiguousIsRefused) {
  using Verdict = RequestFraming::Verdict;
  using Fields = std::vector<std::pair<std::string, std::string>>;
  const struct {
    const char* what;
    Fields fields;
    Verdict verdict;
    // Checked only when the verdict is not kBad.
    bool chunked;
  } cases[] = {
      {"nothing", {{"Host", "h"}}, Verdict::kAccept, false},
      {"a length", {{"Host", "h"}, {"Content-Length", "2"}}, Verdict::kAccept, false},
      {"chunked", {{"Transfer-Encoding", "chunked"}}, Verdict::kAccept, true},
      {"two Host lines", {{"Host", "h"}, {"host", "h"}}, Verdict::kBad, false},
      {"chunked and a length",
       {{"Transfer-Encoding", "chunked"}, {"Content-Length", "2"}},
       Verdict::kBad,
       false},
      {"a length and chunked",
       {{"content-length", "2"}, {"transfer-encoding", "chunked"}},
       Verdict::kBad,
       false},
      {"gzip alone", {{"Transfer-Encoding", "gzip"}}, Verdict::kBad, false},
      {"gzip under the chunks",
       {{"Transfer-Encoding", "gzip, chunked"}},
       Verdict::kUnsupported,
       true},
      {"a parameter on chunked", {{"Transfer-Encoding", "chunked;a=b"}}, Verdict::kBad, false},
      {"NUL in a value", {{"X-Note", "a\0b"s}}, Verdict::kBad, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RequestFraming framing;
    // Order matters to the object, so a length is tried both before and after chunked: whichever
    // comes second has to reveal the conflict.
    for (const auto& [name, value] : c.fields) framing.on_field(name, value);
    EXPECT_EQ(framing.verdict(), c.verdict);
    if (c.verdict != Verdict::kBad) {
      EXPECT_EQ(framing.chunked(), c.chunked);
    }
  }
}

}  // namespace
}  // namespace lumenhold::net::http_framing
