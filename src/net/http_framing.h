// The framing rules the program holds on top of its HTTP/1 parser (Boost.Beast's),
// for requests at its servers and replies from upstreams alike, where the
// parser is more lenient than a front end would be:
//   - protocol tokens are compared byte for byte, in either ASCII letter case,
//     with only ASCII space and tab as white space (RFC 9110 5.6.3);
//   - no field line is folded (obs-fold, RFC 9112 5.2) and none ends in a bare
//     LF, in a head or in trailers;
//   - a field value holds no control byte but tab, and no DEL (RFC 9110 5.5):
//     a NUL is never taken;
//   - the quoted strings of chunk extensions hold no control byte but tab;
//   - Transfer-Encoding is a list of transfer codings whose last is exactly
//     `chunked`, once, without parameters (RFC 9112 6.1, 7).
// Each rule is a pure function of the bytes, so either side can apply it.
#pragma once

#include <cstddef>
#include <string_view>

namespace lumenhold::net::http_framing {

// RFC 9110 5.5: field-value bytes are VCHAR, obs-text, SP and HTAB.
bool field_value_allowed(std::string_view value);

// The field lines of a head or of trailers as sent, each ending in CRLF (the
// empty line that ends them not included): false when a line begins with a
// space or tab (a fold) or an LF comes without its CR.
bool field_lines_allowed(std::string_view lines);

// A chunk's extensions as sent after its size: false when a quoted string in
// them holds a control byte other than tab, or DEL. Their syntax is the
// parser's to check.
bool chunk_extensions_allowed(std::string_view extensions);

// The bytes where a chunk's line begins (after the previous chunk's CRLF, if
// any): false when its extensions hold a control byte or end inside a quoted
// string; true while the line has not ended yet. Beast's parser, left to
// itself, reads such a line differently as its bytes arrive.
bool chunk_line_allowed(std::string_view data);

// What the Transfer-Encoding lines of one message say, added in order.
class TransferCodings {
 public:
  // One Transfer-Encoding field value.
  void add(std::string_view value);

  bool present() const { return lines_ > 0; }
  // An item that is no transfer-coding (token *( OWS ";" OWS name "=" value )),
  // `chunked` with parameters, `chunked` twice, or anything after `chunked`
  // (an empty item included).
  bool malformed() const { return malformed_; }
  // The codings end in `chunked` and nothing is malformed.
  bool chunked() const { return !malformed_ && last_chunked_; }
  // Codings named before the last one (for a request under chunks: 501).
  std::size_t codings_before_last() const { return codings_ > 0 ? codings_ - 1 : 0; }

 private:
  std::size_t lines_ = 0;
  std::size_t codings_ = 0;
  bool malformed_ = false;
  bool last_chunked_ = false;
};

// A request's framing, decided on its head as RFC 9112 6.3 says for a
// recipient that refuses to guess.
class RequestFraming {
 public:
  enum class Verdict {
    kAccept,
    kBad,          // 400
    kUnsupported,  // 501: a coding under the chunks
  };

  // Every field of the head, in order.
  void on_field(std::string_view name, std::string_view value);
  Verdict verdict() const;
  // Once accepted: the body is chunked.
  bool chunked() const { return codings_.chunked(); }

 private:
  TransferCodings codings_;
  std::size_t hosts_ = 0;
  bool length_ = false;
  bool bad_value_ = false;
};

}  // namespace lumenhold::net::http_framing
