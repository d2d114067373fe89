#include "net/internal/reply_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

#include "foundation/ascii.h"
#include "foundation/text.h"
#include "net/internal/content_decoder.h"

namespace lumenhold::net::internal {

namespace {

namespace http = boost::beast::http;
using boost::beast::error_code;

constexpr const char* kMalformedChunks = "Malformed encoding found in chunked-encoding";

bool printable(char c) { return c > ' ' && c < 0x7F; }

// Why a head line (line end included) is refused on top of the parser's own
// reading, or nothing.
std::optional<std::string> line_fault(std::string_view line) {
  if (line.ends_with("\r\n")) {
    line.remove_suffix(2);
  } else if (line.ends_with("\n")) {
    line.remove_suffix(1);
  }
  if (line.empty() || line.starts_with("HTTP/")) return std::nullopt;
  if (line.find('\0') != std::string_view::npos) return std::string("Nul byte in header");
  if (!http_framing::field_value_allowed(line))
    return std::string("Malformed response header: a control byte in a field");
  if (line.front() == ' ' || line.front() == '\t')
    return std::string("Malformed response header: a folded field line");
  if (line.find(':') == std::string_view::npos) return std::string("Header without colon");
  return std::nullopt;
}

std::string_view strip_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Calls `fn` with each element of a comma-separated field value, trimmed.
template <class Fn>
void for_each_element(std::string_view value, Fn&& fn) {
  for (;;) {
    const std::size_t comma = value.find(',');
    fn(strip_ows(value.substr(0, comma)));
    if (comma == std::string_view::npos) return;
    value.remove_prefix(comma + 1);
  }
}

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * 1024;

}  // namespace

std::optional<std::string> ResponseHeadCheck::line(std::string_view line) {
  if (auto fault = line_fault(line)) return fault;
  bytes_ += line.size();
  if (bytes_ > kResponseHeadLimit) return std::string("Too large response head (over 64 KiB)");
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    *this = ResponseHeadCheck{};
    bytes_ = line.size();
    const std::size_t sp = line.find(' ');
    switching_ = sp != std::string_view::npos && line.substr(sp + 1, 3) == "101";
    return std::nullopt;
  }
  if (!line.empty()) {
    const std::size_t colon = line.find(':');
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = strip_ows(line.substr(colon + 1));
    if (foundation::equals_ignoring_ascii_case(name, "content-length")) {
      for_each_element(value, [&](std::string_view n) {
        const bool digits = !n.empty() && n.size() <= 18 &&
                            n.find_first_not_of("0123456789") == std::string_view::npos;
        if (!digits || (length_ && *length_ != n)) length_bad_ = true;
        if (digits && !length_) length_ = std::string(n);
      });
    } else if (foundation::equals_ignoring_ascii_case(name, "transfer-encoding")) {
      codings_.add(value);
    }
    return std::nullopt;
  }
  if (switching_) return std::string("Weird server reply");
  if (length_bad_) return std::string("Invalid Content-Length in the response");
  if (codings_.present() && (length_ || length_bad_))
    return std::string("Content-Length beside Transfer-Encoding in the response");
  // Only "chunked", once and last, tells where the body ends.
  if (codings_.present() && (!codings_.chunked() || codings_.codings_before_last() > 0))
    return std::string("Unsupported transfer coding in the response");
  return std::nullopt;
}

std::string over_limit_text(std::size_t limit) {
  std::string size;
  if (limit >= kMiB && limit % kMiB == 0) {
    size = std::to_string(limit / kMiB) + " MiB";
  } else if (limit >= kKiB && limit % kKiB == 0) {
    size = std::to_string(limit / kKiB) + " KiB";
  } else {
    size = std::to_string(limit) + " 字节";
  }
  return "响应超过 " + size + " 上限";
}

void ReplyReader::start_parser() {
  beast_.emplace(*this);
  // The head alone first, so that the caller may hold before the body.
  beast_->eager(false);
  beast_->header_limit(static_cast<std::uint32_t>(kResponseHeadLimit + 1024));
  // The body may be as long as it is (a stream runs for minutes).
  beast_->body_limit(std::numeric_limits<std::uint64_t>::max());
  if (no_body_) beast_->skip(true);
  check_ = ResponseHeadCheck{};
  scanned_ = 0;
  bare_lf_ = false;
  in_trailers_ = false;
  chunk_seen_ = false;
  chunk_left_ = 0;
  coded_ = false;
  codings_.clear();
  over_limit_ = false;
  fields_ = 0;
}

void ReplyReader::reset(bool no_body, std::uint64_t body_limit) {
  no_body_ = no_body;
  body_limit_ = body_limit;
  // The fields stay, for the next head to write over: they hold their room.
  head_.status = 0;
  head_.url.clear();
  error_.clear();
  body_ = {};
  started_ = false;
  head_done_ = false;
  done_ = false;
  keep_alive_ = false;
  start_parser();
}

ReplyReader::Step ReplyReader::fail(std::string text, ErrorKind kind) {
  error_ = std::move(text);
  error_kind_ = kind;
  keep_alive_ = false;
  done_ = false;
  return Step::kError;
}

ReplyReader::Step ReplyReader::read(char* data, std::size_t size, std::size_t& used) {
  used = 0;
  body_ = {};
  if (!error_.empty()) return Step::kError;
  if (size > 0) started_ = true;
  if (!head_done_) return read_head(data, size, used);
  return read_body(data, size, used);
}

ReplyReader::Step ReplyReader::read_head(char* data, std::size_t size, std::size_t& used) {
  // Every line goes through the program's checks before the parser reads
  // the head; the head's end is the first empty line.
  std::size_t end = 0;
  while (end == 0) {
    const void* found = std::memchr(data + scanned_, '\n', size - scanned_);
    if (found == nullptr) {
      if (size > kResponseHeadLimit) return fail("Too large response head (over 64 KiB)");
      if (scanned_ == 0 && size >= 5 && std::memcmp(data, "HTTP/", 5) != 0)
        return fail("Received HTTP/0.9 when not allowed");
      return Step::kMore;
    }
    const std::size_t nl = static_cast<std::size_t>(static_cast<const char*>(found) - data);
    const std::string_view line(data + scanned_, nl + 1 - scanned_);
    if (scanned_ == 0 && !line.starts_with("HTTP/"))
      return fail("Received HTTP/0.9 when not allowed");
    if (auto fault = check_.line(line)) return fail(std::move(*fault));
    if (line.size() < 2 || line[line.size() - 2] != '\r') bare_lf_ = true;
    scanned_ = nl + 1;
    if (line == "\r\n" || line == "\n") end = scanned_;
  }
  error_code ec;
  std::size_t parsed = 0;
  if (!bare_lf_) {
    parsed = beast_->put(boost::asio::const_buffer(data, end), ec);
  } else {
    normal_.clear();
    for (std::size_t at = 0; at < end;) {
      const std::size_t nl = static_cast<std::size_t>(
          static_cast<const char*>(std::memchr(data + at, '\n', end - at)) - data);
      std::size_t stop = nl;
      if (stop > at && data[stop - 1] == '\r') --stop;
      normal_.append(data + at, stop - at).append("\r\n");
      at = nl + 1;
    }
    parsed =
        beast_->put(boost::asio::const_buffer(normal_.data(), normal_.size()), ec) == normal_.size()
            ? end
            : 0;
  }
  if (ec || parsed != end || !beast_->is_header_done()) return fail("Weird server reply");
  head_.headers.resize(fields_);
  if (head_.status >= 100 && head_.status < 200) {
    // An interim reply: the final one follows.
    start_parser();
    std::size_t more = 0;
    const Step step = read_head(data + end, size - end, more);
    used = end + more;
    return step;
  }
  used = end;
  head_done_ = true;
  keep_alive_ = beast_->keep_alive();
  beast_->eager(true);
  // A coded body is counted as decoded, above the engine; the limit counts
  // from the body on, so that the head is handed on first.
  if (!codings_.empty()) {
    const auto coding = content_coding_of(codings_);
    coded_ = !coding || *coding != ContentCoding::kIdentity;
  }
  if (!coded_ && body_limit_ != kNoLimit && !beast_->is_done()) {
    const auto length = beast_->content_length();
    if (length && *length > body_limit_) {
      over_limit_ = true;
    } else {
      beast_->body_limit(body_limit_);
    }
  }
  return Step::kHead;
}

ReplyReader::Step ReplyReader::read_body(char* data, std::size_t size, std::size_t& used) {
  if (over_limit_) return fail(over_limit_text(body_limit_), ErrorKind::kTooLarge);
  if (beast_->is_done()) {
    done_ = true;
    return Step::kDone;
  }
  // The parser takes no empty buffer (it resumes a search where it stopped).
  if (size == 0) return Step::kMore;
  // Once it has seen "0\r\n" as the first chunk line, it takes the line
  // again only with at least two bytes after it (an assertion of Beast's);
  // they are needed for the body's end anyway.
  if (!chunk_seen_ && size < 5 && data[0] == '0' && beast_->chunked()) return Step::kMore;
  // Until the first chunk's line is read the parser takes nothing of the
  // body: one that does not start with a size is told by its first byte.
  if (beast_->chunked() && !chunk_seen_ && foundation::hex_digit_value(data[0]) < 0)
    return fail("Illegal or missing hexadecimal sequence in chunked-encoding");
  // A chunk's line is looked at before the parser reads it, which would read
  // a quoted extension that does not end differently as its bytes come.
  if (beast_->chunked() && chunk_left_ == 0 &&
      !http_framing::chunk_line_allowed(std::string_view(data, size)))
    return fail(kMalformedChunks);
  pieces_.clear();
  read_data_ = data;
  read_size_ = size;
  error_code ec;
  used = beast_->put(boost::asio::const_buffer(data, size), ec);
  read_data_ = nullptr;
  if (ec == http::error::need_more) ec = {};
  if (ec) {
    if (!error_.empty()) return Step::kError;
    if (ec == http::error::body_limit)
      return fail(over_limit_text(body_limit_), ErrorKind::kTooLarge);
    // Whatever else breaks in chunks (a line end, a trailer) is the chunks'
    // fault, in the same words however the bytes came.
    if (beast_->chunked()) return fail(kMalformedChunks);
    return fail("Weird server reply");
  }
  if (!pieces_.empty()) {
    // The chunks' data together, in place: the parser is done with the bytes.
    std::size_t out = pieces_.front().first + pieces_.front().second;
    for (std::size_t i = 1; i < pieces_.size(); ++i) {
      std::memmove(data + out, data + pieces_[i].first, pieces_[i].second);
      out += pieces_[i].second;
    }
    body_ = std::string_view(data + pieces_.front().first, out - pieces_.front().first);
    return Step::kBody;
  }
  if (beast_->is_done()) {
    done_ = true;
    return Step::kDone;
  }
  // Only an unfinished chunk line (or trailers) is left for more.
  if (used == 0 && size > kChunkLineLimit) return fail(kMalformedChunks);
  return Step::kMore;
}

ReplyReader::Step ReplyReader::end_of_stream() {
  if (!error_.empty()) return Step::kError;
  if (!started_) return fail("Empty reply from server", ErrorKind::kCutReply);
  if (!head_done_) return fail("Connection closed inside the response head", ErrorKind::kCutReply);
  if (done_) return Step::kDone;
  error_code ec;
  if (over_limit_) return fail(over_limit_text(body_limit_), ErrorKind::kTooLarge);
  beast_->put_eof(ec);
  if (!ec) {
    done_ = true;
    keep_alive_ = false;
    return Step::kDone;
  }
  if (const auto left = beast_->content_length_remaining(); left && !beast_->chunked())
    return fail("transfer closed with " + std::to_string(*left) + " bytes remaining to read",
                ErrorKind::kCutReply);
  return fail("transfer closed with outstanding read data remaining", ErrorKind::kCutReply);
}

bool ReplyReader::add_piece(boost::beast::string_view piece) {
  if (piece.empty()) return true;
  // The parser hands on views of the bytes it was given.
  if (read_data_ == nullptr || piece.data() < read_data_ ||
      piece.data() + piece.size() > read_data_ + read_size_)
    return false;
  pieces_.emplace_back(static_cast<std::size_t>(piece.data() - read_data_), piece.size());
  return true;
}

void ReplyReader::Beast::on_request_impl(http::verb, boost::beast::string_view,
                                         boost::beast::string_view, int, error_code& ec) {
  ec = http::error::bad_version;
}

void ReplyReader::Beast::on_response_impl(int status, boost::beast::string_view, int version,
                                          error_code& ec) {
  if (version != 10 && version != 11) ec = http::error::bad_version;
  owner_.head_.status = status;
}

void ReplyReader::Beast::on_field_impl(http::field field, boost::beast::string_view name,
                                       boost::beast::string_view value, error_code&) {
  ReplyReader& o = owner_;
  // Trailers are read and let go.
  if (o.in_trailers_) return;
  if (field == http::field::content_encoding) {
    if (!o.codings_.empty()) o.codings_ += ", ";
    o.codings_.append(value.data(), value.size());
  }
  HttpHeaders& headers = o.head_.headers;
  if (o.fields_ == headers.size()) headers.emplace_back();
  auto& [n, v] = headers[o.fields_++];
  n.assign(name.data(), name.size());
  // Printable ASCII at both ends is all the wider trim would look at.
  if (value.empty() || (printable(value.front()) && printable(value.back()))) {
    v.assign(value.data(), value.size());
  } else {
    v = foundation::trim(std::string_view(value.data(), value.size()));
  }
}

void ReplyReader::Beast::on_chunk_header_impl(std::uint64_t size, boost::beast::string_view,
                                              error_code&) {
  owner_.chunk_left_ = size;
  owner_.chunk_seen_ = true;
  owner_.in_trailers_ = true;
}

std::size_t ReplyReader::Beast::on_body_impl(boost::beast::string_view body, error_code& ec) {
  if (!owner_.add_piece(body)) ec = http::error::bad_chunk;
  return body.size();
}

std::size_t ReplyReader::Beast::on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                                   error_code& ec) {
  owner_.chunk_left_ -= std::min<std::uint64_t>(owner_.chunk_left_, body.size());
  if (!owner_.add_piece(body)) ec = http::error::bad_chunk;
  return body.size();
}

}  // namespace lumenhold::net::internal
