// The upstream client's reader of replies: Boost.Beast's parser reads the
// status line, the fields and the body (lengths, chunks and trailers), and
// the program's own checks (ResponseHeadCheck below, with net/http_framing.h)
// look at every head line first, so a reply is taken only where its framing
// is unambiguous. A head may end its lines in a bare LF (RFC 9112 2.2); the
// parser, which wants CR LF, then reads a copy with CR LF.
//
// Bounded against any input: a head at kResponseHeadLimit, a chunk line at
// kChunkLineLimit, and a body without a content coding at the limit the
// caller sets (the parser's body limit; a coded body is counted as decoded,
// above the engine). The caller keeps the bytes; the reader says how many of
// them it used, and the body points into them: the chunks' data of one read
// is moved together in place, their framing dropped, so that each read hands
// on one piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/http/basic_parser.hpp>

#include "net/http_client.h"
#include "net/http_framing.h"
#include "platform/result.h"

namespace lumenhold::net::internal {

// The checks of the program's own on a response head, fed line by line (an
// interim 1xx head starts again): each line as
// Beast's parser would take it but the program does not: a NUL ("Nul byte
// in header") or another control byte (RFC 9110 §5.5), a line folded into
// the one before it (obs-fold, RFC 9112 §5.2), a field line without a colon
// ("Header without colon"); the head within kResponseHeadLimit, and one unambiguous body length
// (RFC 9112 §6.3), where a lenient parser would pick one:
// Content-Length values that differ or are no number, a Transfer-Encoding
// beside a Content-Length, codings other than one "chunked"; and no switch
// of protocols, which no request asks for.
inline constexpr std::size_t kResponseHeadLimit = 64 * 1024;
class ResponseHeadCheck {
 public:
  // The fault of `line` or, at the blank line that ends a head, of the
  // head; nothing while all is well.
  std::optional<std::string> line(std::string_view line);

 private:
  std::size_t bytes_ = 0;
  std::optional<std::string> length_;  // the Content-Length, once seen
  bool length_bad_ = false;
  http_framing::TransferCodings codings_;
  bool switching_ = false;
};

// "响应超过 1 MiB 上限" ("64 KiB", "N 字节" for a size of neither).
std::string over_limit_text(std::size_t limit);

class ReplyReader {
 public:
  static constexpr std::size_t kChunkLineLimit = 64 * 1024;

  enum class Step {
    kMore,   // every byte given was used (or is kept for more): read on
    kHead,   // the final head is in: head()
    kBody,   // body bytes: body()
    kDone,   // the reply is complete
    kError,  // error()
  };

  static constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

  // A new reply; `no_body`: to a HEAD or a CONNECT, whatever its head says.
  // A body without a content coding past `body_limit` bytes (or a length
  // that says so) fails, once the head is handed on, with kTooLarge
  // (over_limit_text).
  void reset(bool no_body, std::uint64_t body_limit = kNoLimit);

  // Reads on in `data` (the bytes not used by earlier calls, new ones after
  // them); `used` tells how many it took. After kHead the caller may ask to
  // hold before the body; after kBody it hands body() on and calls again.
  Step read(char* data, std::size_t size, std::size_t& used);
  // The connection has ended: kDone for a reply that runs to the close,
  // else kError.
  Step end_of_stream();

  const HttpResponseHead& head() const { return head_; }
  HttpResponseHead& head() { return head_; }
  // The body bytes of the last kBody step, within the data it was given.
  std::string_view body() const { return body_; }
  const std::string& error() const { return error_; }
  // The failure's kind: kCutReply for a reply the connection's end cut
  // short, kTooLarge past the body limit, else kBadReply.
  ErrorKind error_kind() const { return error_kind_; }
  // A byte of this reply has come.
  bool started() const { return started_; }
  bool head_done() const { return head_done_; }
  // Complete, and the connection may carry the next request.
  bool reusable() const { return done_ && keep_alive_; }

 private:
  class Beast final : public boost::beast::http::basic_parser<false> {
   public:
    explicit Beast(ReplyReader& owner) : owner_(owner) {}

   private:
    void on_request_impl(boost::beast::http::verb, boost::beast::string_view,
                         boost::beast::string_view, int, boost::beast::error_code& ec) override;
    void on_response_impl(int status, boost::beast::string_view, int version,
                          boost::beast::error_code&) override;
    void on_field_impl(boost::beast::http::field, boost::beast::string_view name,
                       boost::beast::string_view value, boost::beast::error_code&) override;
    void on_header_impl(boost::beast::error_code&) override {}
    void on_body_init_impl(boost::optional<std::uint64_t> const&,
                           boost::beast::error_code&) override {}
    std::size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code&) override;
    void on_chunk_header_impl(std::uint64_t, boost::beast::string_view,
                              boost::beast::error_code&) override;
    std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                   boost::beast::error_code&) override;
    void on_finish_impl(boost::beast::error_code&) override {}

    ReplyReader& owner_;
  };

  Step fail(std::string text, ErrorKind kind = ErrorKind::kBadReply);
  Step read_head(char* data, std::size_t size, std::size_t& used);
  Step read_body(char* data, std::size_t size, std::size_t& used);
  void start_parser();
  bool add_piece(boost::beast::string_view piece);

  std::optional<Beast> beast_;
  ResponseHeadCheck check_;
  HttpResponseHead head_;
  std::size_t fields_ = 0;  // of head_.headers in use (the rest keep their room)
  std::string error_;
  ErrorKind error_kind_ = ErrorKind::kBadReply;
  std::uint64_t body_limit_ = kNoLimit;
  std::string codings_;      // the head's Content-Encoding fields, as one list
  bool coded_ = false;       // a coding other than identity, or one unknown
  bool over_limit_ = false;  // the head's length is past the limit
  std::string normal_;       // the head with CR LF line ends, for the parser
  std::size_t scanned_ = 0;  // of the head's bytes, checked line by line
  bool bare_lf_ = false;     // a head line ended in LF alone
  std::string_view body_;
  // The body pieces the parser found in the read under way, as offsets.
  const char* read_data_ = nullptr;
  std::size_t read_size_ = 0;
  std::vector<std::pair<std::size_t, std::size_t>> pieces_;
  bool no_body_ = false;
  bool started_ = false;
  bool head_done_ = false;
  bool in_trailers_ = false;
  bool chunk_seen_ = false;
  std::uint64_t chunk_left_ = 0;  // of the chunk under way; 0 at a chunk's line
  bool done_ = false;
  bool keep_alive_ = false;
};

}  // namespace lumenhold::net::internal
