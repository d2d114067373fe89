/*
 * Checks the bytes of HTTP/1 framing without copying or changing them. Three checks scan a value,
 * a block of field lines or chunk extensions for forbidden bytes, and chunk_line_allowed builds on
 * the extension check. A Transfer-Encoding value is parsed with Cursor into TransferCodings, whose
 * counters and flags carry over from one field line to the next. RequestFraming collects such
 * facts field by field and weighs them in verdict(), so the head's fields must all have been
 * passed in before it is asked.
 */
#include "net/http_framing.h"

#include <cstring>

#include "foundation/ascii.h"

namespace lumenhold::net::http_framing {

namespace {

// RFC 9110 5.6.2 tchar.
constexpr bool is_tchar(char c) {
  if (foundation::is_ascii_alnum(c)) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

constexpr bool is_ows(char c) { return c == ' ' || c == '\t'; }

// A control byte other than tab, or DEL.
constexpr bool is_control(char c) {
  // Where char is signed, a byte such as 0xE9 would be negative, compare below 0x20 and be refused
  // as a control.
  const auto u = static_cast<unsigned char>(c);
  return (u < 0x20 && u != '\t') || u == 0x7f;
}

// Reads what `v` holds at `i` on: a token, a quoted string or white space,
// each moving `i` past it; false when it is not there.
struct Cursor {
  std::string_view v;
  std::size_t i = 0;

  bool done() const { return i == v.size(); }
  // Needs done() to be false: there is no bounds check here.
  char peek() const { return v[i]; }
  void skip_ows() {
    while (i < v.size() && is_ows(v[i])) ++i;
  }
  bool token() {
    const std::size_t start = i;
    while (i < v.size() && is_tchar(v[i])) ++i;
    return i > start;
  }
  // RFC 9110 5.6.4.
  bool quoted_string() {
    if (done() || v[i] != '"') return false;
    for (++i; i < v.size(); ++i) {
      const char c = v[i];
      if (c == '"') {
        ++i;
        return true;
      }
      if (c == '\\') {
        // The escaped byte is consumed here, so \" does not end the string; a backslash as the
        // last byte fails.
        if (++i == v.size() || is_control(v[i])) return false;
      } else if (is_control(c)) {
        return false;
      }
    }
    return false;
  }
};

}  // namespace

bool field_value_allowed(std::string_view value) {
  for (char c : value)
    if (is_control(c)) return false;
  return true;
}

bool field_lines_allowed(std::string_view lines) {
  // The loop looks only at what follows an LF, so the start of the first line is checked here.
  if (!lines.empty() && is_ows(lines.front())) return false;
  for (const char* p = lines.data();
       (p = static_cast<const char*>(std::memchr(p, '\n', lines.data() + lines.size() - p))) !=
       nullptr;
       ++p) {
    const std::size_t at = static_cast<std::size_t>(p - lines.data());
    if (at == 0 || lines[at - 1] != '\r') return false;
    if (at + 1 < lines.size() && is_ows(lines[at + 1])) return false;
  }
  return true;
}

bool chunk_extensions_allowed(std::string_view extensions) {
  bool quoted = false;
  for (std::size_t i = 0; i < extensions.size(); ++i) {
    const char c = extensions[i];
    // Applies outside quotes as well as inside them.
    if (is_control(c)) return false;
    if (!quoted) {
      quoted = c == '"';
    } else if (c == '\\') {
      // A backslash at the very end passes here; chunk_line_allowed refuses it, as the quote is
      // still open.
      if (++i < extensions.size() && is_control(extensions[i])) return false;
    } else if (c == '"') {
      quoted = false;
    }
  }
  return true;
}

void TransferCodings::add(std::string_view value) {
  // Counted before parsing, so even an empty or malformed value makes present() true.
  ++lines_;
  Cursor c{value};
  for (;;) {
    c.skip_ows();
    if (c.done() || c.peek() == ',') {
      // An empty item: allowed before the codings, not after chunked.
      if (last_chunked_) malformed_ = true;
      if (c.done()) return;
      ++c.i;
      continue;
    }
    const std::size_t start = c.i;
    if (!c.token()) {
      malformed_ = true;
      return;
    }
    const bool chunked =
        foundation::equals_ignoring_ascii_case(value.substr(start, c.i - start), "chunked");
    // Tests the coding before this one, possibly from an earlier line, so it must run before
    // last_chunked_ is overwritten. "chunked, gzip" is malformed here.
    if (last_chunked_) malformed_ = true;
    bool parameters = false;
    for (;;) {
      c.skip_ows();
      if (c.done() || c.peek() == ',') break;
      if (c.peek() != ';') {
        malformed_ = true;
        return;
      }
      ++c.i;
      c.skip_ows();
      if (!c.token()) {
        malformed_ = true;
        return;
      }
      c.skip_ows();
      if (c.done() || c.peek() != '=') {
        malformed_ = true;
        return;
      }
      ++c.i;
      c.skip_ows();
      if (!(c.done() ? false : c.peek() == '"' ? c.quoted_string() : c.token())) {
        malformed_ = true;
        return;
      }
      parameters = true;
    }
    if (chunked && parameters) malformed_ = true;
    ++codings_;
    last_chunked_ = chunked;
    // Returning here keeps the end of "chunked" from being read as an empty item; "chunked," goes
    // round again and is malformed.
    if (c.done()) return;
    ++c.i;  // ','
  }
}

void RequestFraming::on_field(std::string_view name, std::string_view value) {
  if (!field_value_allowed(value)) bad_value_ = true;
  // The length picks the one name worth comparing, so other fields cost no comparison.
  switch (name.size()) {
    case 4:
      if (foundation::equals_ignoring_ascii_case(name, "host")) ++hosts_;
      break;
    case 14:
      if (foundation::equals_ignoring_ascii_case(name, "content-length")) length_ = true;
      break;
    case 17:
      if (foundation::equals_ignoring_ascii_case(name, "transfer-encoding")) codings_.add(value);
      break;
    default:
      break;
  }
}

RequestFraming::Verdict RequestFraming::verdict() const {
  if (bad_value_ || hosts_ > 1) return Verdict::kBad;
  if (!codings_.present()) return Verdict::kAccept;
  // A length beside a coding, or codings that do not end in chunked: the body's
  // end cannot be told.
  if (length_ || !codings_.chunked()) return Verdict::kBad;
  // "gzip, chunked" counts two codings, leaving one before the last: unsupported. "chunked" alone
  // leaves none and is accepted.
  if (codings_.codings_before_last() > 0) return Verdict::kUnsupported;
  return Verdict::kAccept;
}

bool chunk_line_allowed(std::string_view data) {
  if (data.starts_with("\r\n")) data.remove_prefix(2);
  // The first CRLF ends the line even within quotes, so a quoted string that spans it counts as
  // unclosed.
  const auto end = data.find("\r\n");
  if (end == std::string_view::npos) return true;
  const std::string_view line = data.substr(0, end);
  const auto semicolon = line.find(';');
  if (semicolon == std::string_view::npos) return true;
  const std::string_view extensions = line.substr(semicolon);
  if (!chunk_extensions_allowed(extensions)) return false;
  // A second pass, with the same quote and escape steps, since chunk_extensions_allowed does not
  // report a quote left open: ;a="x" passes, ;a="x does not.
  bool quoted = false;
  for (std::size_t i = 0; i < extensions.size(); ++i) {
    if (!quoted) {
      quoted = extensions[i] == '"';
    } else if (extensions[i] == '\\') {
      ++i;
    } else if (extensions[i] == '"') {
      quoted = false;
    }
  }
  return !quoted;
}

}  // namespace lumenhold::net::http_framing
