/*
 * Runs HTTP/1.x transfers over plain TCP on a Boost.Asio loop. A URL is cut into a target, start()
 * files a job under its id and takes a pooled connection or opens one, and the job goes through
 * send, read and process until end() removes it. The response reader knows no socket: it parses
 * the buffer it is handed and reports one step at a time, which process() acts on. Handlers carry
 * an id and a weak pointer, so a late one finds no job. Jobs, pool and spares have no lock, so
 * calls belong on the loop's thread.
 */
#include "foundation/internal/http1_client.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstring>
#include <unordered_map>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "foundation/ascii.h"
#include "foundation/internal/lazy_timer.h"
#include "foundation/internal/waiting_read.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "platform/network.h"

namespace lumenhold::foundation::internal {

using namespace std::string_view_literals;

namespace net = boost::asio;
using net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kCancelled = "请求已取消";
constexpr std::size_t kReadRoom = 16 * 1024;
// A kept connection older than this is closed rather than reused (libcurl's
// default, which the servers' idle limits are set against).
constexpr auto kMaxIdle = std::chrono::seconds(118);
// A reply that has not begun this long after its request went out on a
// quiet kept connection: the connection is checked once for a close that
// came with the last reply's end, which its watch could not see.
constexpr auto kQuietCheck = std::chrono::milliseconds(100);

// The bytes of a token (RFC 9110): digits, letters and "!#$%&'*+-.^_`|~".
constexpr auto kTokenChars = [] {
  std::array<bool, 256> table{};
  for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = true;
  for (int c = 'a'; c <= 'z'; ++c) {
    table[static_cast<std::size_t>(c)] = true;
    table[static_cast<std::size_t>(c - 'a' + 'A')] = true;
  }
  for (const char c : std::string_view("!#$%&'*+-.^_`|~"))
    table[static_cast<unsigned char>(c)] = true;
  return table;
}();

// The cast matters: a plain char above 0x7F may be negative and would index before the table.
bool token_char(char c) { return kTokenChars[static_cast<unsigned char>(c)]; }

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A decimal length, or nothing past 2^62 or for anything but digits.
std::optional<std::uint64_t> decimal(std::string_view s) {
  // Eighteen digits at most, leading zeros included, so the largest result is 999999999999999999
  // and `n * 10` cannot overflow. Empty text is refused rather than read as 0.
  if (s.empty() || s.size() > 18) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// The end of the line starting at `from` (the index of its '\n'), npos when
// not there yet.
std::size_t line_end(const char* data, std::size_t size, std::size_t from) {
  // The index returned counts from `data`, not from `from`, so callers can use it on the buffer
  // directly.
  const void* nl = std::memchr(data + from, '\n', size - from);
  return nl == nullptr ? std::string_view::npos
                       : static_cast<std::size_t>(static_cast<const char*>(nl) - data);
}

// A line without its CR LF (or bare LF); false for a CR inside it.
bool clean_line(std::string_view& line) {
  // Only one CR comes off the end: a line that ended in CR CR LF still holds one and is refused.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line.empty() || std::memchr(line.data(), '\r', line.size()) == nullptr;
}

}  // namespace

std::optional<Http1Target> plain_http_target(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (!starts_with_ignoring_ascii_case(url, kScheme)) return std::nullopt;
  url.remove_prefix(kScheme.size());
  // A space, CR or LF would break the request line, and non-ASCII bytes or a backslash need the
  // conversions of a full URL parser.
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F || c == '\\')
      return std::nullopt;
  const std::size_t end = url.find_first_of("/?#");
  const std::string_view authority = url.substr(0, end);
  std::string_view rest = end == std::string_view::npos ? "" : url.substr(end);
  rest = rest.substr(0, rest.find('#'));
  // User information would have to become an Authorization header, so such a URL is refused. An
  // '@' in the path or query does not matter, as only the authority is searched.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  Http1Target t;
  std::string_view host = authority;
  std::string_view port;
  // An IPv6 address: "[::1]:8080" gives host "::1" and port "8080". After the bracket only nothing
  // or a colon may follow.
  if (host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view after = host.substr(close + 1);
    if (!after.empty() && (after.front() != ':')) return std::nullopt;
    if (!after.empty()) port = after.substr(1);
    host = host.substr(1, close - 1);
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
    // A second colon means an IPv6 address without brackets, where the port cannot be told from
    // the address.
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (host.empty()) return std::nullopt;
  // No port, or a bare colon with nothing after it, leaves the default that Http1Target carries.
  if (!port.empty()) {
    const auto n = decimal(port);
    if (!n || *n == 0 || *n > 65535) return std::nullopt;
    t.port = static_cast<std::uint16_t>(*n);
  }
  t.host = ascii_lower(host);
  t.authority = std::string(authority);
  if (rest.empty() || rest.front() == '?') t.target = "/";
  t.target.append(rest);
  // The key uses the lowered host, so spellings that differ in letter case share pooled
  // connections, while the authority keeps its spelling for the Host line.
  t.key = t.host;
  t.key.append(":"sv).append(std::to_string(t.port));
  return t;
}

namespace {

// Header names the request line's writer looks for, without letter case.
bool is_name(std::string_view name, std::string_view lower) {
  return name.size() == lower.size() && equals_ignoring_ascii_case(name, lower);
}

}  // namespace

// Works in two passes, one that adds up the size and one that copies. Each piece counted in the
// first must be put under the same condition in the second: with a size too small, `put` writes
// past the end of `out`, and with one too large, zero bytes stay at its end. The constants are 11
// for " HTTP/1.1\r\n" and 2 for the blank line.
void write_http1_request(std::string& out, const HttpRequest& request, const Http1Target& target,
                         std::string_view agent) {
  bool has_host = false;
  bool has_agent = false;
  bool has_accept = false;
  // The size first, so the text is written in one piece of room.
  std::size_t size = request.method.size() + 1 + target.target.size() + 11 + 2;
  for (const auto& [name, value] : request.headers) {
    // The flags are set by the name alone, so a header given with an empty value both stays out of
    // the request and holds back the default line. That is how a caller sends no User-Agent at
    // all.
    has_host = has_host || is_name(name, "host");
    has_agent = has_agent || is_name(name, "user-agent");
    has_accept = has_accept || is_name(name, "accept");
    // As libcurl: a header with nothing after its name is not sent.
    if (!trim_ows(value).empty()) size += name.size() + value.size() + 4;
  }
  constexpr std::string_view kHost = "Host: ";
  constexpr std::string_view kAgent = "User-Agent: ";
  constexpr std::string_view kAccept = "Accept: */*\r\n";
  constexpr std::string_view kLength = "Content-Length: ";
  if (!has_host) size += kHost.size() + target.authority.size() + 2;
  if (!has_agent) size += kAgent.size() + agent.size() + 2;
  if (!has_accept) size += kAccept.size();
  char length[24];
  std::size_t length_size = 0;
  // A POST without a body still says "Content-Length: 0", so the server does not wait for one or
  // refuse the request for want of a length.
  if (request.method == "POST" || !request.body.empty()) {
    length_size = static_cast<std::size_t>(
        std::to_chars(length, length + sizeof length, request.body.size()).ptr - length);
    size += kLength.size() + length_size + 2;
  }
  const bool body = request.method != "HEAD";
  if (body) size += request.body.size();
  out.resize(size);
  char* at = out.data();
  const auto put = [&](std::string_view piece) {
    std::memcpy(at, piece.data(), piece.size());
    at += piece.size();
  };
  put(request.method);
  put(" "sv);
  put(target.target);
  put(" HTTP/1.1\r\n"sv);
  if (!has_host) {
    put(kHost);
    put(target.authority);
    put("\r\n"sv);
  }
  if (!has_agent) {
    put(kAgent);
    put(agent);
    put("\r\n"sv);
  }
  if (!has_accept) put(kAccept);
  for (const auto& [name, value] : request.headers) {
    if (trim_ows(value).empty()) continue;
    put(name);
    put(": "sv);
    put(value);
    put("\r\n"sv);
  }
  if (length_size > 0) {
    put(kLength);
    put(std::string_view(length, length_size));
    put("\r\n"sv);
  }
  put("\r\n"sv);
  if (body) put(request.body);
}

// --- Http1ResponseReader ---

void Http1ResponseReader::reset(bool head_request) {
  // The fields stay, for the next head to write over: they hold their room.
  head_.status = 0;
  head_.url.clear();
  error_.clear();
  phase_ = Phase::kHead;
  head_request_ = head_request;
  keep_alive_ = false;
  done_ = false;
  // Turns true with the first byte of the reply. on_read() retries a kept connection only while it
  // is false.
  started_ = false;
  left_ = 0;
  body_size_ = 0;
}

// A non-empty `error_` is what marks the reader as failed, so `text` must never be empty. From
// here on each read() and end_of_stream() answers kError until reset().
Http1ResponseReader::Step Http1ResponseReader::fail(std::string text) {
  error_ = std::move(text);
  keep_alive_ = false;
  phase_ = Phase::kDone;
  done_ = false;
  return Step::kError;
}

// Reports one step per call. The caller passes the unread bytes, then moves on by `consumed`;
// after kBody the piece is the first body_size_ bytes of `data`, which may be fewer than
// `consumed`. Chunked data is rewritten in place, so the same bytes must not be passed in a second
// time.
Http1ResponseReader::Step Http1ResponseReader::read(char* data, std::size_t size,
                                                    std::size_t& consumed) {
  consumed = 0;
  body_size_ = 0;
  if (!error_.empty()) return Step::kError;
  if (size > 0) started_ = true;
  switch (phase_) {
    case Phase::kHead:
      return read_head(data, size, consumed);
    case Phase::kDone:
      return Step::kDone;
    case Phase::kClose:
      // No length was given, so whatever arrives is body, and only end_of_stream() can finish the
      // reply.
      consumed = body_size_ = size;
      return size > 0 ? Step::kBody : Step::kMore;
    case Phase::kLength: {
      // With 10 bytes left and 16 in the buffer, 10 are taken and 6 stay unread, which later keeps
      // the connection out of the pool.
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, size));
      consumed = body_size_ = n;
      left_ -= n;
      // The last piece is still reported as kBody; the next call finds phase kDone, consumes
      // nothing and answers kDone.
      if (left_ == 0) {
        phase_ = Phase::kDone;
        done_ = true;
      }
      return n > 0 ? Step::kBody : (done_ ? Step::kDone : Step::kMore);
    }
    default:
      break;
  }
  // Chunked: the chunks' data moves to the front, their framing is dropped.
  std::size_t at = 0;
  // `at` is where reading stands and `out` where the packed data ends, and `out` never passes
  // `at`. For "5\r\nhello\r\n0\r\n\r\n" the five letters move from index 3 to 0, and the call ends
  // with body_size_ 5 and consumed 15. The source and target may overlap, hence memmove.
  std::size_t out = 0;
  while (at < size && phase_ != Phase::kDone) {
    if (phase_ == Phase::kChunkData) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, size - at));
      if (out != at) std::memmove(data + out, data + at, n);
      out += n;
      at += n;
      left_ -= n;
      if (left_ == 0) phase_ = Phase::kChunkDataEnd;
      continue;
    }
    if (phase_ == Phase::kChunkDataEnd) {
      if (data[at] == '\n') {
        at += 1;
      } else if (data[at] == '\r') {
        // A CR as the last byte in hand may yet be followed by its LF, so it stays unread until
        // more arrives.
        if (at + 1 == size) break;
        if (data[at + 1] != '\n') return fail("Malformed encoding found in chunked-encoding");
        at += 2;
      } else {
        return fail("Malformed encoding found in chunked-encoding");
      }
      phase_ = Phase::kChunkLine;
      continue;
    }
    const std::size_t nl = line_end(data, size, at);
    const std::size_t limit = phase_ == Phase::kTrailer ? kHttp1HeadLimit : kHttp1ChunkLineLimit;
    // An unfinished line is left for the next call, but only up to the limit; otherwise an
    // upstream that never ends the line would make read() grow the buffer without bound.
    if (nl == std::string_view::npos) {
      if (size - at > limit) return fail("Malformed encoding found in chunked-encoding");
      break;
    }
    std::string_view line(data + at, nl - at);
    if (line.size() > limit || !clean_line(line))
      return fail("Malformed encoding found in chunked-encoding");
    at = nl + 1;
    if (phase_ == Phase::kTrailer) {
      // `left_` has no chunk to count in this phase and holds the summed length of the trailer
      // lines instead, so many short lines are bounded too. The trailer fields themselves are
      // dropped.
      left_ += line.size();
      if (left_ > kHttp1HeadLimit) return fail("Malformed encoding found in chunked-encoding");
      if (line.empty()) {
        phase_ = Phase::kDone;
        done_ = true;
      }
      continue;
    }
    // chunk-size [ BWS ";" extensions ]
    std::size_t i = 0;
    std::uint64_t n = 0;
    while (i < line.size() && std::isxdigit(static_cast<unsigned char>(line[i]))) {
      // Fifteen hex digits at most keep the size below 2^60, so `n * 16` cannot overflow. "1a4"
      // runs 1, 26, 420.
      if (i == 15) return fail("Malformed encoding found in chunked-encoding");
      const char c = ascii_lower(line[i]);
      n = n * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
      ++i;
    }
    const std::string_view after = trim_ows(line.substr(i));
    // At least one digit is needed, and only an extension may follow it: "1a4;x=y" passes and "1a4
    // 5" does not.
    if (i == 0 || (!after.empty() && after.front() != ';'))
      return fail("Malformed encoding found in chunked-encoding");
    // The size 0 marks the last chunk, but the reply ends only at the blank line after the
    // trailer. Stopping here would leave that line for the next reply on the connection.
    if (n == 0) {
      phase_ = Phase::kTrailer;
      left_ = 0;
    } else {
      phase_ = Phase::kChunkData;
      left_ = n;
    }
  }
  consumed = at;
  body_size_ = out;
  // Data goes first even when the end was seen in the same call; kDone then comes with the next
  // one.
  if (out > 0) return Step::kBody;
  return phase_ == Phase::kDone ? Step::kDone : Step::kMore;
}

// Consumes nothing until the blank line is in the buffer, so a head that comes in pieces is
// scanned again from its start each time. Once whole, it is parsed in one go, and the framing
// headers decide the phase that reads the body.
Http1ResponseReader::Step Http1ResponseReader::read_head(const char* data, std::size_t size,
                                                         std::size_t& consumed) {
  // The blank line that ends the head.
  std::size_t end = std::string_view::npos;
  for (std::size_t at = 0; at < size;) {
    const std::size_t nl = line_end(data, size, at);
    // A line that ends past the limit stops the search. The buffer is then larger than the limit
    // too, so the check below refuses the head instead of waiting for more.
    if (nl == std::string_view::npos || nl > kHttp1HeadLimit) break;
    if (nl == at || (nl == at + 1 && data[at] == '\r')) {
      end = nl + 1;
      break;
    }
    at = nl + 1;
  }
  if (end == std::string_view::npos) {
    if (size > kHttp1HeadLimit) return fail("Too large response head (over 64 KiB)");
    return Step::kMore;
  }
  consumed = end;
  head_.status = 0;
  head_.url.clear();
  std::size_t fields = 0;
  // Writes over the strings left from an earlier head, to use their room again, and adds entries
  // only when those run out. The resize after the loop cuts off what a longer earlier head left
  // behind.
  const auto add_field = [&](std::string_view name, std::string_view value) {
    if (fields < head_.headers.size()) {
      head_.headers[fields].first.assign(name);
      head_.headers[fields].second.assign(value);
    } else {
      head_.headers.emplace_back(name, value);
    }
    ++fields;
  };
  std::size_t at = 0;
  bool first = true;
  bool close = false;
  bool keep = false;
  std::optional<std::uint64_t> length;
  bool length_seen = false;
  // The transfer codings over every Transfer-Encoding line, and whether the
  // first is "chunked": only one "chunked" is read.
  std::size_t codings = 0;
  bool first_chunked = false;
  unsigned minor = 1;
  while (at < end) {
    const std::size_t nl = line_end(data, end, at);
    std::string_view line(data + at, nl - at);
    at = nl + 1;
    if (!clean_line(line)) return fail("Weird server reply");
    if (line.empty()) break;
    if (first) {
      first = false;
      // HTTP/1.x SP 3DIGIT [SP reason]
      if (line.size() < 12 || !line.starts_with("HTTP/1.") || (line[7] != '0' && line[7] != '1') ||
          line[8] != ' ' || (line.size() > 12 && line[12] != ' '))
        return fail("Weird server reply");
      // In "HTTP/1.1 200 OK" the minor version is at index 7, a space at 8 and the status at 9 to
      // 11. "HTTP/1.1 200", 12 bytes with no reason, is the shortest line accepted.
      minor = static_cast<unsigned>(line[7] - '0');
      long status = 0;
      for (std::size_t i = 9; i < 12; ++i) {
        if (line[i] < '0' || line[i] > '9') return fail("Weird server reply");
        status = status * 10 + (line[i] - '0');
      }
      if (status < 100) return fail("Weird server reply");
      head_.status = status;
      continue;
    }
    const void* found = std::memchr(line.data(), ':', line.size());
    if (found == nullptr || found == line.data()) return fail("Weird server reply");
    const auto colon = static_cast<std::size_t>(static_cast<const char*>(found) - line.data());
    const std::string_view name = line.substr(0, colon);
    // A space is no token character, so "Name : value" and a folded line that starts with a space
    // are both refused.
    for (char c : name)
      if (!token_char(c)) return fail("Weird server reply");
    const std::string_view value = trim_ows(line.substr(colon + 1));
    // Printable ASCII at both ends is all the wider trim would look at.
    const auto printable = [](char c) { return c > ' ' && c < 0x7F; };
    if (value.empty() || (printable(value.front()) && printable(value.back()))) {
      add_field(name, value);
    } else {
      add_field(name, trim(value));
    }
    if (is_name(name, "content-length")) {
      // One value may be a list and the header may come more than once, but the numbers must
      // agree: "5, 5" is 5, while "5, 6" is an error because the end of the body would be in
      // doubt.
      for (std::string_view rest = value; !rest.empty();) {
        const std::size_t comma = rest.find(',');
        const auto n = decimal(trim_ows(rest.substr(0, comma)));
        if (!n || (length && *length != *n)) return fail("Invalid Content-Length in the response");
        length = n;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
      length_seen = true;
      if (!length) return fail("Invalid Content-Length in the response");
    } else if (is_name(name, "transfer-encoding")) {
      for (std::string_view rest = value;;) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = trim_ows(rest.substr(0, comma));
        // Counts codings over the whole head, so "gzip, chunked" on one line and the same two on
        // separate lines both give 2 and are refused further down.
        if (!item.empty() && codings++ == 0) first_chunked = is_name(item, "chunked");
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
      if (codings == 0) codings = 1;  // an empty one, which is not chunked
    } else if (is_name(name, "connection")) {
      for (std::string_view rest = value;;) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = trim_ows(rest.substr(0, comma));
        close = close || equals_ignoring_ascii_case(item, "close");
        keep = keep || equals_ignoring_ascii_case(item, "keep-alive");
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    }
  }
  head_.headers.resize(fields);
  const long status = head_.status;
  // A switch of protocols would leave the connection speaking something other than HTTP/1, which
  // this reader cannot follow.
  if (status == 101) return fail("Weird server reply");
  if (status < 200) {
    // An interim answer (100 Continue): the final head follows.
    head_ = HttpResponseHead{};
    // The phase is still kHead and `consumed` covers the interim head, so process() calls again
    // for the next one. The sink hears nothing of it, and the head deadline goes on running.
    return Step::kMore;
  }
  // HTTP/1.1 keeps the connection unless told "close"; HTTP/1.0 keeps it only when told
  // "keep-alive". With both words present, "close" wins.
  keep_alive_ = !close && (minor == 1 || keep);
  // These replies have no body whatever their headers say. Reading one from a HEAD's
  // Content-Length would wait for bytes that never come.
  if (head_request_ || status == 204 || status == 304) {
    phase_ = Phase::kDone;
    done_ = true;
    return Step::kHead;
  }
  if (codings > 0) {
    // With both headers the two ends could disagree, and bytes of this body might be taken for the
    // next reply, so neither is chosen.
    if (length_seen) return fail("Content-Length beside Transfer-Encoding in the response");
    if (codings != 1 || !first_chunked) return fail("Unsupported transfer coding in the response");
    phase_ = Phase::kChunkLine;
    return Step::kHead;
  }
  if (length) {
    left_ = *length;
    phase_ = left_ == 0 ? Phase::kDone : Phase::kLength;
    done_ = left_ == 0;
    return Step::kHead;
  }
  // Neither: the body runs until the upstream closes.
  keep_alive_ = false;
  phase_ = Phase::kClose;
  return Step::kHead;
}

// Whether a close is the proper end depends on the phase: it completes a body that runs until the
// close, and cuts off a head, a counted body or a chunked one. `any_byte` tells of unread bytes in
// the buffer, and so picks the text for a close within the head.
Http1ResponseReader::Step Http1ResponseReader::end_of_stream(bool any_byte) {
  if (!error_.empty()) return Step::kError;
  switch (phase_) {
    case Phase::kClose:
      phase_ = Phase::kDone;
      done_ = true;
      keep_alive_ = false;
      return Step::kDone;
    case Phase::kDone:
      return Step::kDone;
    case Phase::kHead:
      return fail(any_byte || started_ ? "Connection closed inside the response head"
                                       : "Empty reply from server");
    case Phase::kLength:
      return fail("transfer closed with " + std::to_string(left_) + " bytes remaining to read");
    default:
      return fail("transfer closed with outstanding read data remaining");
  }
}

// --- Http1Client ---

struct Http1Conn {
  explicit Http1Conn(net::io_context& io) : socket(io) {}
  tcp::socket socket;
  std::string key;  // host and port, for the pool
  // The receive buffer, left uninitialised: a kept connection whose replies
  // are small keeps only the pages they touched.
  struct Buffer {
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;
    char* data() { return bytes.get(); }
    std::size_t size() const { return capacity; }
    bool empty() const { return capacity == 0; }
    // Copies the first `keep` bytes into the new room. Pointers and views into the old buffer die
    // here, so no read may be waiting on it.
    void resize(std::size_t n, std::size_t keep) {
      std::unique_ptr<char[]> grown(new char[n]);
      if (keep > 0) std::memcpy(grown.get(), bytes.get(), keep);
      bytes = std::move(grown);
      capacity = n;
    }
  } in;
  std::size_t begin = 0;  // unread bytes are [begin, end)
  std::size_t end = 0;
  std::string out;  // the request's text
  Clock::time_point idle_since{};
  // Set on the way into the pool. A send or read failure on such a connection may only mean that
  // the upstream closed it meanwhile, which earns the one retry; a failure on a new connection is
  // reported.
  bool used = false;  // has carried a response
  // In the pool: a read waits for anything the upstream sends (its close,
  // mostly), which takes the connection out.
  bool watched = false;
  // Taken from the pool with that watch still waiting: nothing came since
  // the last response, so the next one's read need not look first.
  bool quiet = false;
  char watch_byte = 0;
  std::uint64_t serial = 0;  // tells a watch's connection from a later one at its address
};

using Wake = std::function<void(std::uint64_t)>;

// What a transfer's resume calls: the loop's wake with the transfer's id.
struct ResumeHandle {
  explicit ResumeHandle(std::shared_ptr<const Wake> w) : wake(std::move(w)) {}
  // Only passes the id on. The transfer itself moves again when Http1Client::resume() is called
  // with that id. The id is atomic but relaxed, as no other data is published through it.
  void fire() const {
    if (*wake) (*wake)(id.load(std::memory_order_relaxed));
  }
  const std::shared_ptr<const Wake> wake;
  std::atomic<std::uint64_t> id{0};
};

// The state of one transfer. Finished jobs are reused for later ids, so each field added here has
// to be put back in end() or set in start(), or it leaks into the next transfer.
struct Http1Job {
  std::uint64_t id = 0;
  HttpRequest request;
  std::shared_ptr<const Http1Target> target;
  std::shared_ptr<AsyncResponseSink> sink;
  // Kept with the job for its next transfers: made again only while a sink
  // still holds a copy of the last one (which must then stay with its id).
  std::shared_ptr<ResumeHandle> resume_handle;
  std::function<void()> resume;  // fires `resume_handle`
  std::chrono::milliseconds head_timeout{0};
  std::optional<Clock::time_point> head_deadline;
  std::optional<Clock::time_point> connect_deadline;
  std::optional<Clock::time_point> quiet_check;  // see kQuietCheck
  Clock::time_point connect_start{};
  std::unique_ptr<Http1Conn> conn;
  std::optional<tcp::resolver> resolver;
  Http1ResponseReader reader;
  bool head_done = false;
  bool held = false;
  bool retried = false;
  // A body piece the sink held: its bytes at conn->in[begin], and how far
  // the reader read for it.
  std::size_t pending = 0;
  std::size_t pending_consumed = 0;
  bool has_pending = false;
};

struct Http1Client::Impl : std::enable_shared_from_this<Impl> {
  // Members are built in the order they are declared, and `wake` takes its function out of
  // `options`, so `options` has to stay declared before it.
  Impl(net::io_context& context, Options o)
      : io(context),
        options(std::move(o)),
        wake(std::make_shared<const Wake>(std::move(options.wake))),
        waiting(context) {}

  net::io_context& io;
  Options options;
  std::shared_ptr<const Wake> wake;
  WaitingReads waiting;
  // Set while the handler of a read that came back short of its room runs:
  // nothing was left in that connection's socket, and the reactor has not
  // run since.
  const Http1Conn* after_short_read = nullptr;
  std::uint64_t next_serial = 0;
  std::optional<LazyTimer> sweep;
  using Jobs = std::unordered_map<std::uint64_t, std::unique_ptr<Http1Job>>;
  Jobs jobs;
  std::vector<std::unique_ptr<Http1Job>> spare_jobs;
  std::vector<Jobs::node_type> spare_nodes;  // of `jobs`, so a transfer allocates none
  std::vector<HttpRequest> spare_requests;
  std::unordered_map<std::string, std::vector<std::unique_ptr<Http1Conn>>> idle;
  // Must equal the summed length of the lists in `idle`; each place that adds or removes a
  // connection adjusts it, as the pool limit is tested against it alone.
  std::size_t idle_count = 0;

  Http1Job* find(std::uint64_t id) {
    auto it = jobs.find(id);
    return it == jobs.end() ? nullptr : it->second.get();
  }

  // Wraps a handler so that it runs only while both the client and the job exist. The job is
  // looked up again by id because its object may by then serve another transfer. Locking `self`
  // also keeps Impl alive until the handler returns.
  template <typename Fn>
  auto on_job(std::uint64_t id, Fn fn) {
    return [weak = weak_from_this(), id, fn](auto&&... args) mutable {
      auto self = weak.lock();
      if (!self) return;
      if (Http1Job* job = self->find(id)) fn(*self, *job, std::forward<decltype(args)>(args)...);
    };
  }

  void start(std::unique_ptr<Http1Job> job);
  void connect(Http1Job& job);
  void connected(Http1Job& job, const boost::system::error_code& ec);
  void send(Http1Job& job);
  // `waiting`: the read need not look before it waits (see Http1Conn::quiet).
  void read(Http1Job& job, bool waiting = false);
  void on_read(Http1Job& job, const boost::system::error_code& ec, std::size_t n);
  void process(Http1Job& job);
  bool deliver(Http1Job& job, std::size_t n, std::size_t consumed);
  void retry_fresh(Http1Job& job);
  void complete(Http1Job& job, bool reusable);
  void end(std::uint64_t id, Status result, std::unique_ptr<Http1Conn> keep);
  void close(std::unique_ptr<Http1Conn> conn);
  void note_deadline(Clock::time_point when);
  void sweep_deadlines();
  std::unique_ptr<Http1Conn> take_idle(const std::string& key);
  void keep_idle(std::unique_ptr<Http1Conn> conn);
  void watch_idle(Http1Conn& conn);
  void drop_idle(const Http1Conn* conn, std::uint64_t serial);
  void keep_request(HttpRequest request);
};

// Keeps a finished request for the strings' room: at most eight, and no body room above 64 KiB, so
// one large upload does not hold its memory. The header entries are emptied but not removed.
void Http1Client::Impl::keep_request(HttpRequest request) {
  constexpr std::size_t kSpareRequests = 8;
  constexpr std::size_t kKeptBodyRoom = 64 * 1024;
  if (spare_requests.size() >= kSpareRequests) return;
  if (spare_requests.capacity() == 0) spare_requests.reserve(kSpareRequests);
  request.method.clear();
  request.url.clear();
  for (auto& [name, value] : request.headers) {
    name.clear();
    value.clear();
  }
  if (request.body.capacity() > kKeptBodyRoom) {
    std::string().swap(request.body);
  } else {
    request.body.clear();
  }
  request.carries_secret = false;
  spare_requests.push_back(std::move(request));
}

// One timer serves the deadlines of all jobs and is only ever moved earlier here. A deadline that
// is cleared leaves the timer as it is; it fires, finds nothing late and is set for the next one.
void Http1Client::Impl::note_deadline(Clock::time_point when) {
  if (!sweep) sweep.emplace(io, [this] { sweep_deadlines(); });
  if (!sweep->due() || *sweep->due() > when) sweep->expires_at(when);
}

// Goes through the jobs first and acts after, because end() removes from `jobs` and sinks may
// start new transfers, either of which would upset the loop over the map.
void Http1Client::Impl::sweep_deadlines() {
  const auto now = Clock::now();
  std::vector<std::pair<std::uint64_t, std::string>> late;
  std::optional<Clock::time_point> next;
  // Answers whether a deadline has passed and, if it has not, lets it compete for the next timer
  // setting.
  const auto note = [&](const std::optional<Clock::time_point>& deadline) {
    if (deadline && *deadline > now && (!next || *deadline < *next)) next = deadline;
    return deadline && *deadline <= now;
  };
  std::vector<std::uint64_t> checks;
  for (const auto& [id, job] : jobs) {
    if (job->quiet_check && note(job->quiet_check)) {
      job->quiet_check.reset();
      checks.push_back(id);
    }
    if (note(job->connect_deadline)) {
      late.emplace_back(id, "operation timed out");
    } else if (!job->head_done && note(job->head_deadline)) {
      // The timeout is rounded up to whole seconds for the text: 1500 ms reads as 2 s, and 200 ms
      // as 1 s rather than 0.
      late.emplace_back(
          id,
          "no response head within " +
              std::to_string(std::chrono::ceil<std::chrono::seconds>(job->head_timeout).count()) +
              " s");
    }
  }
  // Set before any sink is told, so a transfer started from on_done compares its own deadline with
  // this one in note_deadline().
  if (next) sweep->expires_at(*next);
  for (auto& [id, text] : late) end(id, Err(std::move(text)), nullptr);
  for (std::uint64_t id : checks) {
    Http1Job* job = find(id);
    // The job may have ended in the loop above, and a reply that has begun shows that the
    // connection lives.
    if (!job || !job->conn || job->reader.started()) continue;
    // Gone while kept: once more on a new connection, as a read would have
    // found it.
    if (platform::peer_has_left(job->conn->socket.native_handle())) {
      if (!job->retried) {
        retry_fresh(*job);
      } else {
        end(id, Err(std::string("Empty reply from server")), nullptr);
      }
    }
  }
}

// Takes the newest connection, the one least likely to have been closed by the upstream. The lists
// are in order of age, so once the newest is too old the rest are as well, and the loop closes
// them all.
std::unique_ptr<Http1Conn> Http1Client::Impl::take_idle(const std::string& key) {
  auto it = idle.find(key);
  if (it == idle.end()) return nullptr;
  const auto now = Clock::now();
  while (!it->second.empty()) {
    std::unique_ptr<Http1Conn> conn = std::move(it->second.back());
    it->second.pop_back();
    --idle_count;
    if (now - conn->idle_since < kMaxIdle && conn->socket.is_open()) {
      if (conn->watched) {
        conn->watched = false;
        conn->quiet = true;
        // Ends the watch's read, which would otherwise compete with the transfer's own for the
        // first byte of the reply. Its handler gets operation_aborted, or finds `watched` false if
        // it was already on its way.
        boost::system::error_code ignored;
        conn->socket.cancel(ignored);
      }
      return conn;
    }
    close(std::move(conn));
  }
  return nullptr;
}

void Http1Client::Impl::keep_idle(std::unique_ptr<Http1Conn> conn) {
  if (idle_count >= options.idle_connections) {
    // The pool is full: the oldest of this upstream's go first.
    auto it = idle.find(conn->key);
    // When other upstreams fill the pool, the newcomer is closed and theirs stay. A limit of 0
    // ends here each time, so nothing is kept.
    if (it == idle.end() || it->second.empty()) return close(std::move(conn));
    close(std::move(it->second.front()));
    it->second.erase(it->second.begin());
    --idle_count;
  }
  conn->idle_since = Clock::now();
  conn->used = true;
  // Nothing unread is lost, as process() lets a connection be kept only when begin equals end.
  conn->begin = conn->end = 0;
  conn->quiet = false;
  // The watch may skip its first try only right after a read that left the
  // socket empty; otherwise the connection is simply kept, as before.
  if (after_short_read == conn.get() && WaitingReads::skips_first_try()) watch_idle(*conn);
  auto& list = idle[conn->key];
  list.push_back(std::move(conn));
  ++idle_count;
}

void Http1Client::Impl::watch_idle(Http1Conn& conn) {
  // Flag and serial are set before the wait starts, since drop_idle() relies on both. The handler
  // does not own the connection; it keeps only the address to compare, and never reads through it.
  conn.watched = true;
  conn.serial = ++next_serial;
  waiting.read(conn.socket, net::buffer(&conn.watch_byte, 1),
               [weak = weak_from_this(), at = &conn, serial = conn.serial](
                   const boost::system::error_code& ec, std::size_t) {
                 if (ec == net::error::operation_aborted) return;
                 if (auto self = weak.lock()) self->drop_idle(at, serial);
               });
}

// The upstream closed a kept connection, or sent what no request asked for:
// it is not used again.
void Http1Client::Impl::drop_idle(const Http1Conn* conn, std::uint64_t serial) {
  for (auto& [key, list] : idle) {
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->get() != conn) continue;
      // An address can be reused by a later connection, so the serial must match too. A connection
      // whose watch was called off is no longer this handler's concern.
      if ((*it)->serial != serial || !(*it)->watched) return;
      std::unique_ptr<Http1Conn> gone = std::move(*it);
      list.erase(it);
      --idle_count;
      gone->watched = false;
      return close(std::move(gone));
    }
  }
}

// Takes ownership, so the connection is freed on return. Its outstanding operations finish with
// operation_aborted, which the handlers ignore. Errors are dropped, as the upstream may have
// closed first.
void Http1Client::Impl::close(std::unique_ptr<Http1Conn> conn) {
  if (!conn) return;
  boost::system::error_code ignored;
  conn->socket.shutdown(tcp::socket::shutdown_both, ignored);
  conn->socket.close(ignored);
}

// The id must not belong to a running transfer, as the map holds one job per id. `job` stays valid
// after the move, because only the pointer to it goes into the map.
void Http1Client::Impl::start(std::unique_ptr<Http1Job> owned) {
  Http1Job& job = *owned;
  if (spare_nodes.empty()) {
    jobs.emplace(job.id, std::move(owned));
  } else {
    Jobs::node_type node = std::move(spare_nodes.back());
    spare_nodes.pop_back();
    node.key() = job.id;
    node.mapped() = std::move(owned);
    jobs.insert(std::move(node));
  }
  job.reader.reset(job.request.method == "HEAD");
  // Runs from here over resolving, connecting, sending and a retry alike, and retry_fresh() does
  // not extend it. Zero means no limit.
  if (job.head_timeout.count() > 0) {
    job.head_deadline = Clock::now() + job.head_timeout;
    note_deadline(*job.head_deadline);
  }
  job.conn = take_idle(job.target->key);
  if (job.conn) return send(job);
  job.conn = std::make_unique<Http1Conn>(io);
  job.conn->key = job.target->key;
  connect(job);
}

void Http1Client::Impl::connect(Http1Job& job) {
  job.connect_start = Clock::now();
  // One limit covers both the name lookup and the connect attempts after it.
  if (options.connect_timeout.count() > 0) {
    job.connect_deadline = job.connect_start + options.connect_timeout;
    note_deadline(*job.connect_deadline);
  }
  boost::system::error_code ec;
  // A numeric address goes straight to the connect; an error here only means that the host is a
  // name and needs the resolver.
  const auto address = net::ip::make_address(job.target->host, ec);
  if (!ec) {
    job.conn->socket.async_connect(
        tcp::endpoint(address, job.target->port),
        on_job(job.id, [](Impl& self, Http1Job& j, const boost::system::error_code& e) {
          self.connected(j, e);
        }));
    return;
  }
  job.resolver.emplace(io);
  job.resolver->async_resolve(
      job.target->host, std::to_string(job.target->port),
      on_job(job.id, [](Impl& self, Http1Job& j, const boost::system::error_code& e,
                        const tcp::resolver::results_type& results) {
        if (e) {
          if (e == net::error::operation_aborted) return;
          return self.end(j.id, Err("Could not resolve host: " + j.target->host), nullptr);
        }
        // Tries the resolved addresses in turn until one connects, so `ce` is the outcome of the
        // whole list.
        net::async_connect(j.conn->socket, results,
                           [weak = self.weak_from_this(), id = j.id](
                               const boost::system::error_code& ce, const tcp::endpoint&) {
                             auto s = weak.lock();
                             if (!s) return;
                             if (Http1Job* jj = s->find(id)) s->connected(*jj, ce);
                           });
      }));
}

void Http1Client::Impl::connected(Http1Job& job, const boost::system::error_code& ec) {
  if (ec == net::error::operation_aborted) return;
  job.connect_deadline.reset();
  if (ec) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - job.connect_start)
            .count();
    return end(job.id,
               Err("Failed to connect to " + job.target->host + " port " +
                   std::to_string(job.target->port) + " after " + std::to_string(ms) +
                   " ms: Couldn't connect to server"),
               nullptr);
  }
  boost::system::error_code ignored;
  // Turns off Nagle's algorithm, so the tail of a request does not wait for an acknowledgement of
  // what went before.
  job.conn->socket.set_option(tcp::no_delay(true), ignored);
  job.conn->socket.non_blocking(true, ignored);
  send(job);
}

// The request goes out at once in the usual case: one send, no wait.
void Http1Client::Impl::send(Http1Job& job) {
  Http1Conn& conn = *job.conn;
  write_http1_request(conn.out, job.request, *job.target, options.agent);
  boost::system::error_code ec;
  std::size_t sent = 0;
  if (!conn.socket.non_blocking()) conn.socket.non_blocking(true, ec);
  if (!ec) sent = conn.socket.write_some(net::buffer(conn.out), ec);
  // A full socket buffer is no failure: `sent` is 0 and the asynchronous write below takes the
  // whole request.
  if (ec == net::error::would_block || ec == net::error::try_again) ec = {};
  if (ec) {
    if (conn.used && !job.retried) return retry_fresh(job);
    return end(job.id, Err("Send failure: " + ec.message()), nullptr);
  }
  // The mark holds for one read only. It says that nothing had come before this request, which is
  // no longer known once a reply is under way.
  const bool quiet = conn.quiet;
  conn.quiet = false;
  if (sent == conn.out.size()) return read(job, quiet);
  net::async_write(
      conn.socket, net::buffer(conn.out.data() + sent, conn.out.size() - sent),
      on_job(job.id, [](Impl& self, Http1Job& j, const boost::system::error_code& e, std::size_t) {
        if (e == net::error::operation_aborted) return;
        if (e) {
          if (j.conn->used && !j.retried) return self.retry_fresh(j);
          return self.end(j.id, Err("Send failure: " + e.message()), nullptr);
        }
      }));
  // The answer may begin before the whole request is out.
  read(job, quiet);
}

// Makes room behind the unread bytes and starts one read. With begin at 12000 and end at 16384,
// the 4384 unread bytes move to the front and 12000 are free again.
void Http1Client::Impl::read(Http1Job& job, bool waiting) {
  Http1Conn& conn = *job.conn;
  if (conn.in.empty()) conn.in.resize(kReadRoom, 0);
  if (conn.begin == conn.end) conn.begin = conn.end = 0;
  if (conn.end == conn.in.size()) {
    if (conn.begin > 0) {
      std::memmove(conn.in.data(), conn.in.data() + conn.begin, conn.end - conn.begin);
      conn.end -= conn.begin;
      conn.begin = 0;
    } else {
      // Only an unfinished head or chunk line fills the room; the reader
      // bounds both.
      conn.in.resize(conn.in.size() * 2, conn.end);
    }
  }
  const std::size_t room = conn.in.size() - conn.end;
  auto done = on_job(
      job.id, [room](Impl& self, Http1Job& j, const boost::system::error_code& e, std::size_t n) {
        const Http1Conn* conn = j.conn.get();
        // Filling less than the room means that the socket was emptied, which keep_idle() uses to
        // decide on a watch. It must be cleared right after, as it holds only until the loop runs
        // again.
        self.after_short_read = n < room ? conn : nullptr;
        self.on_read(j, e, n);
        self.after_short_read = nullptr;
      });
  if (waiting) {
    // Such a read does not look at the socket first, so a close that is already there could go
    // unseen; the check after 100 ms covers that case.
    job.quiet_check = Clock::now() + kQuietCheck;
    note_deadline(*job.quiet_check);
    this->waiting.read(conn.socket, net::buffer(conn.in.data() + conn.end, room), std::move(done));
  } else {
    conn.socket.async_read_some(net::buffer(conn.in.data() + conn.end, room), std::move(done));
  }
}

void Http1Client::Impl::on_read(Http1Job& job, const boost::system::error_code& ec, std::size_t n) {
  // Whoever cancelled has already dealt with the job. After retry_fresh() the id is still live, so
  // without this line the old connection's abort would end the new attempt.
  if (ec == net::error::operation_aborted) return;
  job.quiet_check.reset();
  Http1Conn& conn = *job.conn;
  if (ec) {
    // A kept connection the upstream had closed before this request: once
    // more on a new one, as libcurl does.
    if (!job.reader.started() && conn.used && !job.retried) return retry_fresh(job);
    if (ec == net::error::eof) {
      // A close may be the proper end of the reply, but the connection is gone either way, hence
      // `false`.
      if (job.reader.end_of_stream(conn.end > conn.begin) == Http1ResponseReader::Step::kDone)
        return complete(job, false);
      return end(job.id, Err(job.reader.error()), nullptr);
    }
    return end(job.id, Err("Recv failure: " + ec.message()), nullptr);
  }
  conn.end += n;
  process(job);
}

// Returns true when the piece went to the sink and reading may go on. On false the job is either
// held or already ended, so the caller has to return at once. A held job starts no further read,
// so the upstream is slowed by TCP's own flow control.
bool Http1Client::Impl::deliver(Http1Job& job, std::size_t n, std::size_t consumed) {
  Http1Conn& conn = *job.conn;
  if (job.sink->hold(job.resume)) {
    job.held = true;
    job.has_pending = true;
    job.pending = n;
    // The piece is remembered rather than read again, because the reader has already counted it
    // and, for chunked data, packed it in place.
    job.pending_consumed = consumed;
    return false;
  }
  job.has_pending = false;
  if (!job.sink->on_body(std::string_view(conn.in.data() + conn.begin, n))) {
    end(job.id, Err(std::string(kCancelled)), nullptr);
    return false;
  }
  conn.begin += consumed;
  return true;
}

void Http1Client::Impl::process(Http1Job& job) {
  // Copied because end() recycles the job, after which its fields may belong to another transfer.
  const std::uint64_t id = job.id;
  // After resume() the held piece goes first. The sink is asked again and may hold it once more.
  if (job.has_pending && !deliver(job, job.pending, job.pending_consumed)) return;
  for (;;) {
    Http1Conn& conn = *job.conn;
    std::size_t consumed = 0;
    const auto step = job.reader.read(conn.in.data() + conn.begin, conn.end - conn.begin, consumed);
    switch (step) {
      case Http1ResponseReader::Step::kMore:
        // Covers chunk framing that was read without yielding data, too. With nothing consumed,
        // more bytes are needed, and looping here would never end.
        conn.begin += consumed;
        // An interim head read: the final one may be in already.
        if (consumed > 0 && conn.begin < conn.end) break;
        return read(job);
      case Http1ResponseReader::Step::kHead: {
        conn.begin += consumed;
        job.head_done = true;
        HttpResponseHead& head = const_cast<HttpResponseHead&>(job.reader.head());
        head.url = job.request.url;
        if (!job.sink->on_head(head)) return end(id, Err(std::string(kCancelled)), nullptr);
        // The sink may have finished this transfer from inside on_head, in which case `job` is no
        // longer ours.
        if (!find(id)) return;
        break;
      }
      case Http1ResponseReader::Step::kBody:
        if (!deliver(job, job.reader.body_size(), consumed)) return;
        break;
      case Http1ResponseReader::Step::kDone:
        conn.begin += consumed;
        // Bytes past the response: the connection is not to be trusted.
        return complete(job, job.reader.reusable() && conn.begin == conn.end);
      case Http1ResponseReader::Step::kError:
        return end(id, Err(job.reader.error()), nullptr);
    }
  }
}

// Starts the same request over on a new connection, once: `retried` stays set until end(). The
// reader is reset, so the new reply is parsed from its first byte. The key is copied out first,
// since close() frees the connection that holds it.
void Http1Client::Impl::retry_fresh(Http1Job& job) {
  job.retried = true;
  job.quiet_check.reset();
  std::string key = job.conn->key;
  close(std::move(job.conn));
  job.reader.reset(job.request.method == "HEAD");
  job.conn = std::make_unique<Http1Conn>(io);
  job.conn->key = std::move(key);
  connect(job);
}

void Http1Client::Impl::complete(Http1Job& job, bool reusable) {
  std::unique_ptr<Http1Conn> conn = std::move(job.conn);
  // Moving the connection out leaves `conn` null, and end() then has nothing to keep.
  if (!reusable) close(std::move(conn));
  end(job.id, Ok(), std::move(conn));
}

// Takes the job off, keeps or closes its connection, and tells the sink
// last, so that it may start another transfer from there.
void Http1Client::Impl::end(std::uint64_t id, Status result, std::unique_ptr<Http1Conn> keep) {
  // A second end() for the same id does nothing, so each transfer reports to its sink once. The
  // node comes out of the map first, so has() is already false when the sink hears of it.
  auto it = jobs.find(id);
  if (it == jobs.end()) return;
  Jobs::node_type node = jobs.extract(it);
  std::unique_ptr<Http1Job> job = std::move(node.mapped());
  if (spare_nodes.size() < 64) spare_nodes.push_back(std::move(node));
  if (keep) {
    // Done before the sink is told, so a transfer it starts from on_done to the same upstream can
    // take this connection.
    keep_idle(std::move(keep));
  } else if (job->conn) {
    close(std::move(job->conn));
  }
  if (job->resolver) job->resolver->cancel();
  // The local copy keeps the sink alive through on_done, while the job is free for reuse before
  // the call.
  auto sink = std::move(job->sink);
  job->resolver.reset();
  job->conn.reset();
  keep_request(std::move(job->request));
  job->request = HttpRequest{};
  job->target.reset();
  job->head_deadline.reset();
  job->connect_deadline.reset();
  job->quiet_check.reset();
  job->head_done = job->held = job->retried = job->has_pending = false;
  if (spare_jobs.size() < 64) spare_jobs.push_back(std::move(job));
  try {
    // An exception from the sink is logged and stops here; let through, it would leave the loop's
    // handler and could end the loop for all transfers.
    sink->on_done(std::move(result));
  } catch (const std::exception& e) {
    log_error(std::string("[http] 处理上游响应时出错：") + e.what());
  }
}

Http1Client::Http1Client(boost::asio::io_context& io, Options options)
    : impl_(std::make_shared<Impl>(io, std::move(options))) {}

// Each running transfer still gets its on_done. Handlers that fire later find the weak pointer
// expired and return.
Http1Client::~Http1Client() { shut_down(Err(std::string(kCancelled))); }

void Http1Client::start(std::uint64_t id, HttpRequest request,
                        std::shared_ptr<const Http1Target> target,
                        std::chrono::milliseconds head_timeout,
                        std::shared_ptr<AsyncResponseSink> sink) {
  std::unique_ptr<Http1Job> job;
  if (!impl_->spare_jobs.empty()) {
    job = std::move(impl_->spare_jobs.back());
    impl_->spare_jobs.pop_back();
  } else {
    job = std::make_unique<Http1Job>();
  }
  job->id = id;
  job->request = std::move(request);
  job->target = std::move(target);
  job->sink = std::move(sink);
  // The job and its resume hold the handle; a third holder is a sink's copy
  // of an earlier transfer's resume. Copies are made on this thread (in
  // hold), so two seen here stays two.
  if (!job->resume_handle || job->resume_handle.use_count() > 2) {
    job->resume_handle = std::make_shared<ResumeHandle>(impl_->wake);
    job->resume = [handle = job->resume_handle] { handle->fire(); };
  }
  // A copy left over from an earlier transfer keeps the old handle with the old id, so firing it
  // cannot resume this one.
  job->resume_handle->id.store(id, std::memory_order_relaxed);
  job->head_timeout = head_timeout;
  impl_->start(std::move(job));
}

bool Http1Client::has(std::uint64_t id) const { return impl_->jobs.count(id) > 0; }

bool Http1Client::finish(std::uint64_t id, Status result) {
  // False tells that the transfer had already ended and its sink was told. Otherwise the
  // connection is closed, as its reply was not read to the end.
  if (!has(id)) return false;
  impl_->end(id, std::move(result), nullptr);
  return true;
}

void Http1Client::resume(std::uint64_t id) {
  Http1Job* job = impl_->find(id);
  // A resume that comes twice, or after the transfer ended, is dropped here; without the test
  // process() would run a second time beside a read that is already waiting.
  if (job == nullptr || !job->held) return;
  job->held = false;
  impl_->process(*job);
}

void Http1Client::shut_down(const Status& result) {
  // The ids are copied first because end() removes entries from the map, which would break a loop
  // over it.
  std::vector<std::uint64_t> ids;
  for (const auto& [id, job] : impl_->jobs) ids.push_back(id);
  for (std::uint64_t id : ids) impl_->end(id, result, nullptr);
  for (auto& [key, list] : impl_->idle)
    for (auto& conn : list) impl_->close(std::move(conn));
  impl_->idle.clear();
  impl_->idle_count = 0;
  if (impl_->sweep) impl_->sweep->clear();
}

std::size_t Http1Client::active() const { return impl_->jobs.size(); }

// The header entries may still be there with empty names and values, for the caller to fill. Any
// left empty are skipped by write_http1_request().
HttpRequest Http1Client::spare_request() {
  if (impl_->spare_requests.empty()) return HttpRequest{};
  HttpRequest request = std::move(impl_->spare_requests.back());
  impl_->spare_requests.pop_back();
  return request;
}

}  // namespace lumenhold::foundation::internal
