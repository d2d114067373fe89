// The server core's reader of requests: Boost.Beast's parser does the
// parsing (request line, fields, chunked bodies and trailers), and the
// program's framing rules (net/http_framing.h) sit on top of it, so a
// request is taken only where a strict front end would take it the same way.
//
// Bounded against any input: the request line and the header lines each stop
// at 64 KiB, a head at 256 fields, a chunk line and the trailers at 64 KiB.
// What it answers for each outcome is pinned in
// tests/unit/net/http_server_head_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/http/basic_parser.hpp>

#include "net/http_framing.h"
#include "net/http_server.h"

namespace lumenhold::net::internal {

enum class RequestRead : std::uint8_t {
  kMore,        // a good beginning: more bytes are needed
  kDone,        // the head, or the body, is whole
  kUnreadable,  // no request line: no answer makes sense
  kBad,         // 400
  kTooLarge,    // 431
  kVersion,     // 505
  kCoded,       // 501: a transfer coding under the chunks
  kOverLimit,   // 413
  kClose,       // trailers past their bound: closed without an answer
};

class RequestParser {
 public:
  static constexpr std::size_t kLineLimit = 64 * 1024;
  static constexpr std::size_t kFieldCount = 256;

  // A new request: its head comes next.
  void reset();

  // Reads on in `data`, the bytes not yet used, the same ones again with any
  // new ones after them; `used` is how many of them the call took. The head
  // goes into `head` (its strings' room reused), a chunked body onto `body`.
  RequestRead read_head(std::string_view data, HttpRequestHead& head, std::size_t& used);
  // Once the head is done, for a chunked body of at most `limit` bytes.
  RequestRead read_chunks(std::string_view data, std::string& body, std::uint64_t limit,
                          std::size_t& used);

  // Once the head is done.
  unsigned version() const { return version_; }
  bool keep_alive() const { return keep_alive_; }
  bool chunked() const { return chunked_; }

 private:
  class Beast final : public boost::beast::http::basic_parser<true> {
   public:
    explicit Beast(RequestParser& owner) : owner_(owner) {}

   private:
    void on_request_impl(boost::beast::http::verb, boost::beast::string_view method,
                         boost::beast::string_view target, int version,
                         boost::beast::error_code& ec) override;
    void on_response_impl(int, boost::beast::string_view, int,
                          boost::beast::error_code& ec) override;
    void on_field_impl(boost::beast::http::field, boost::beast::string_view name,
                       boost::beast::string_view value, boost::beast::error_code& ec) override;
    void on_header_impl(boost::beast::error_code& ec) override;
    void on_body_init_impl(boost::optional<std::uint64_t> const&,
                           boost::beast::error_code&) override {}
    std::size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code&) override {
      return body.size();
    }
    void on_chunk_header_impl(std::uint64_t size, boost::beast::string_view extensions,
                              boost::beast::error_code& ec) override;
    std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                   boost::beast::error_code&) override;
    void on_finish_impl(boost::beast::error_code&) override {}

    RequestParser& owner_;
  };

  RequestRead refuse(boost::beast::error_code& ec, RequestRead why);
  RequestRead outcome(const boost::beast::error_code& ec);
  void group_repeated_names();

  std::optional<Beast> beast_;
  HttpRequestHead* head_ = nullptr;
  std::string* body_ = nullptr;
  http_framing::RequestFraming framing_;
  RequestRead refusal_ = RequestRead::kMore;  // set by a check in a callback
  std::size_t fields_ = 0;
  std::vector<std::uint32_t> keys_;  // a hash of each field's name, any letter case
  bool repeated_ = false;
  bool in_trailers_ = false;
  bool last_chunk_ = false;  // the call under way read the last chunk
  bool chunks_started_ = false;
  std::uint64_t chunk_left_ = 0;  // of the chunk being read; 0 at a chunk's line
  unsigned version_ = 11;
  bool keep_alive_ = true;
  bool chunked_ = false;
};

}  // namespace lumenhold::net::internal
