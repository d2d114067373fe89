#include "net/internal/http_request_parser.h"

#include <limits>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

#include "foundation/ascii.h"

namespace lumenhold::net::internal {

namespace {

namespace http = boost::beast::http;
using boost::beast::error_code;

std::string_view sv(boost::beast::string_view s) { return {s.data(), s.size()}; }

// A hash of a field name in either letter case.
std::uint32_t name_key(std::string_view name) {
  std::uint32_t h = 2166136261u;
  for (char c : name) h = (h ^ static_cast<unsigned char>(foundation::ascii_lower(c))) * 16777619u;
  return h;
}

// A request line whose version is well formed but not one the parser reads
// (HTTP/2.0, HTTP/0.9): 505 rather than 400.
// What Beast refused as a version: one it does not know, well formed and
// ending its line (505); one whose line has not ended yet (wait); or
// anything else (400). Beast refuses a version it does not know as soon as
// its 8 bytes are in, before it sees what follows them.
enum class VersionSeen { kMalformed, kUnknown, kCut };

VersionSeen version_seen(std::string_view data) {
  const auto method_end = data.find(' ');
  if (method_end == std::string_view::npos) return VersionSeen::kMalformed;
  const auto target_end = data.find(' ', method_end + 1);
  if (target_end == std::string_view::npos || target_end == method_end + 1)
    return VersionSeen::kMalformed;
  const std::string_view v = data.substr(target_end + 1);
  if (v.size() < 8 || !v.starts_with("HTTP/") || !foundation::is_ascii_digit(v[5]) || v[6] != '.' ||
      !foundation::is_ascii_digit(v[7]) || v.starts_with("HTTP/1.0") || v.starts_with("HTTP/1.1"))
    return VersionSeen::kMalformed;
  if (v.size() == 8) return VersionSeen::kCut;
  return v[8] == '\r' || v[8] == '\n' ? VersionSeen::kUnknown : VersionSeen::kMalformed;
}

// Where the bytes of an oversized chunk line begin the last chunk: what
// follows it are trailers.
bool starts_last_chunk(std::string_view data) {
  if (data.starts_with("\r\n")) data.remove_prefix(2);
  std::size_t zeros = 0;
  while (zeros < data.size() && data[zeros] == '0') ++zeros;
  return zeros > 0 && zeros < data.size() && foundation::hex_digit_value(data[zeros]) < 0;
}

}  // namespace

void RequestParser::reset() {
  beast_.emplace(*this);
  // The head is read alone; the core decides on a length, and chunks get
  // their limit once the head has passed its checks.
  beast_->eager(false);
  beast_->header_limit(static_cast<std::uint32_t>(kLineLimit));
  // No limit here (the parser takes none as one every length passes).
  beast_->body_limit(std::numeric_limits<std::uint64_t>::max());
  framing_ = {};
  refusal_ = RequestRead::kMore;
  fields_ = 0;
  keys_.clear();
  repeated_ = false;
  in_trailers_ = false;
  last_chunk_ = false;
  chunks_started_ = false;
  chunk_left_ = 0;
  version_ = 11;
  keep_alive_ = true;
  chunked_ = false;
}

RequestRead RequestParser::refuse(error_code& ec, RequestRead why) {
  if (refusal_ == RequestRead::kMore) refusal_ = why;
  ec = http::error::bad_value;
  return why;
}

RequestRead RequestParser::outcome(const error_code& ec) {
  if (refusal_ != RequestRead::kMore) return refusal_;
  if (ec == http::error::need_more) return RequestRead::kMore;
  if (ec == http::error::header_limit) return RequestRead::kTooLarge;
  if (ec == http::error::body_limit) return RequestRead::kOverLimit;
  // Not a method followed by a space: nothing says this is HTTP at all.
  if (ec == http::error::bad_method) return RequestRead::kUnreadable;
  return RequestRead::kBad;
}

RequestRead RequestParser::read_head(std::string_view data, HttpRequestHead& head,
                                     std::size_t& used) {
  used = 0;
  if (data.empty()) return RequestRead::kMore;
  // An empty line before the request line: RFC 9112 2.2 lets a server skip
  // it, but a front end that does not would read what follows differently.
  if (!beast_->got_some() && (data.front() == '\r' || data.front() == '\n'))
    return RequestRead::kBad;
  head_ = &head;
  error_code ec;
  used = beast_->put(boost::asio::const_buffer(data.data(), data.size()), ec);
  if (ec == http::error::bad_version) {
    switch (version_seen(data)) {
      case VersionSeen::kUnknown:
        return refusal_ = RequestRead::kVersion;
      case VersionSeen::kCut:
        // Nothing was taken; read the line again once it has ended.
        used = 0;
        reset();
        return RequestRead::kMore;
      case VersionSeen::kMalformed:
        break;
    }
  }
  if (ec && ec != http::error::need_more) return outcome(ec);
  // What the parser took are whole lines; a fold inside them is refused.
  if (!http_framing::field_lines_allowed(data.substr(0, used))) return refusal_ = RequestRead::kBad;
  if (ec) return outcome(ec);
  if (!beast_->is_header_done()) return RequestRead::kMore;
  head.headers.resize(fields_);
  switch (framing_.verdict()) {
    case http_framing::RequestFraming::Verdict::kAccept:
      break;
    case http_framing::RequestFraming::Verdict::kBad:
      return refusal_ = RequestRead::kBad;
    case http_framing::RequestFraming::Verdict::kUnsupported:
      return refusal_ = RequestRead::kCoded;
  }
  chunked_ = framing_.chunked();
  // The parser must read the body as the checks do, or not at all.
  if (beast_->chunked() != chunked_) return refusal_ = RequestRead::kBad;
  const auto length = beast_->content_length();
  head.content_length = length ? std::optional<std::uint64_t>(*length) : std::nullopt;
  keep_alive_ = beast_->keep_alive();
  if (repeated_) group_repeated_names();
  return RequestRead::kDone;
}

RequestRead RequestParser::read_chunks(std::string_view data, std::string& body,
                                       std::uint64_t limit, std::size_t& used) {
  if (!chunks_started_) {
    chunks_started_ = true;
    beast_->body_limit(limit);
  }
  body_ = &body;
  used = 0;
  while (!beast_->is_done()) {
    // One step a call, so that the call that reads the last chunk holds
    // nothing but its line, the trailers and the empty line.
    // A chunk's line, or the last one with its trailers, must fit in one
    // slice, however the bytes came.
    constexpr std::size_t kSlice = kLineLimit + 4;
    error_code ec;
    last_chunk_ = false;
    const std::string_view rest = data.substr(used, kSlice);
    // The last chunk's line with less than the empty line after it: Beast
    // would wait for more, but asserts it was given 5 bytes once it had read
    // that line before.
    if (rest.size() < 5 && rest.starts_with('0') && rest.find("\r\n") != std::string_view::npos)
      return RequestRead::kMore;
    // Beast reads a quoted extension on past the end of its line, as far as
    // the bytes go: the line is checked here, as it ends.
    if (chunk_left_ == 0 && !http_framing::chunk_line_allowed(rest))
      return refusal_ = RequestRead::kBad;
    const std::size_t n = beast_->put(boost::asio::const_buffer(rest.data(), rest.size()), ec);
    if (ec == http::error::need_more) {
      if (rest.size() == kSlice)
        return starts_last_chunk(rest) ? RequestRead::kClose : RequestRead::kBad;
      return RequestRead::kMore;
    }
    if (ec) return outcome(ec);
    if (last_chunk_) {
      // The previous chunk's CRLF, the last chunk's line, then the trailers
      // up to the empty line.
      std::string_view lines = rest.substr(0, n);
      if (lines.starts_with("\r\n")) lines.remove_prefix(2);
      const std::size_t line_end = lines.find("\r\n");
      lines = lines.substr(line_end + 2, lines.size() - line_end - 4);
      if (!http_framing::field_lines_allowed(lines)) return refusal_ = RequestRead::kBad;
    }
    used += n;
    if (n == 0) return RequestRead::kMore;
  }
  return RequestRead::kDone;
}

void RequestParser::Beast::on_request_impl(http::verb, boost::beast::string_view method,
                                           boost::beast::string_view target, int version,
                                           error_code& ec) {
  if (version != 10 && version != 11) return (void)owner_.refuse(ec, RequestRead::kVersion);
  owner_.version_ = static_cast<unsigned>(version);
  owner_.head_->method.assign(method.data(), method.size());
  owner_.head_->target.assign(target.data(), target.size());
  owner_.head_->version = owner_.version_;
}

void RequestParser::Beast::on_response_impl(int, boost::beast::string_view, int, error_code& ec) {
  ec = http::error::bad_method;
}

void RequestParser::Beast::on_field_impl(http::field, boost::beast::string_view name,
                                         boost::beast::string_view value, error_code& ec) {
  RequestParser& o = owner_;
  // Trailers are read and let go; the parser refuses the framing fields among them.
  if (o.in_trailers_) {
    if (!http_framing::field_value_allowed(sv(value))) o.refuse(ec, RequestRead::kBad);
    return;
  }
  if (o.fields_ == kFieldCount) return (void)o.refuse(ec, RequestRead::kTooLarge);
  o.framing_.on_field(sv(name), sv(value));
  const std::uint32_t key = name_key(sv(name));
  for (std::size_t i = 0; i < o.keys_.size() && !o.repeated_; ++i) o.repeated_ = o.keys_[i] == key;
  o.keys_.push_back(key);
  HeaderList& headers = o.head_->headers;
  if (o.fields_ == headers.size()) headers.emplace_back();
  headers[o.fields_].first.assign(name.data(), name.size());
  headers[o.fields_].second.assign(value.data(), value.size());
  ++o.fields_;
}

void RequestParser::Beast::on_header_impl(error_code&) { owner_.in_trailers_ = true; }

void RequestParser::Beast::on_chunk_header_impl(std::uint64_t size,
                                                boost::beast::string_view extensions,
                                                error_code& ec) {
  if (!http_framing::chunk_extensions_allowed(sv(extensions)))
    return (void)owner_.refuse(ec, RequestRead::kBad);
  if (size == 0) owner_.last_chunk_ = true;
  owner_.chunk_left_ = size;
}

std::size_t RequestParser::Beast::on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                                     error_code&) {
  owner_.body_->append(body.data(), body.size());
  owner_.chunk_left_ -= std::min<std::uint64_t>(owner_.chunk_left_, body.size());
  return body.size();
}

// Fields of one name stay together, where the first of them came.
void RequestParser::group_repeated_names() {
  HeaderList& headers = head_->headers;
  auto same = [&](std::size_t a, std::size_t b) {
    return keys_[a] == keys_[b] &&
           foundation::equals_ignoring_ascii_case(headers[a].first, headers[b].first);
  };
  std::vector<std::size_t> order;
  order.reserve(headers.size());
  std::vector<bool> placed(headers.size(), false);
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (placed[i]) continue;
    for (std::size_t k = i; k < headers.size(); ++k) {
      if (!placed[k] && (k == i || same(i, k))) {
        placed[k] = true;
        order.push_back(k);
      }
    }
  }
  HeaderList grouped;
  grouped.reserve(headers.size());
  for (std::size_t i : order) grouped.push_back(std::move(headers[i]));
  headers = std::move(grouped);
}

}  // namespace lumenhold::net::internal
