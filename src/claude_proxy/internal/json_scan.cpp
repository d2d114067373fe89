/*
 * Checks a JSON text in one recursive descent and records its values in a flat list of nodes,
 * parents before children, instead of building a tree. A node holds a range of the text or, for a
 * string with an escape, of the shared buffer of decoded strings; its `end` is the index just past
 * its last descendant, so a lookup can jump over a whole subtree. An object's member takes two
 * entries, the key's node and then the value's. The reading functions share the cursor at_ and on
 * success leave it right after what they read. Refs are indexes into this list, so another read
 * invalidates them.
 */
#include "claude_proxy/internal/json_scan.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/json.h"
#include "foundation/text.h"

namespace lumenhold::claude_proxy::internal {

namespace {

// Deeper texts are left to the full parser and its depth limit.
constexpr std::size_t kScanDepth = 128;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the well-formed UTF-8 sequence (two to four bytes) at `i`, else 0.
std::size_t multibyte_len(std::string_view s, std::size_t i) {
  // Past the end this gives 0, which no range below accepts, so a cut-off sequence fails without a
  // separate length check.
  const auto b = [&](std::size_t k) {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
  };
  const unsigned c = b(0);
  const auto cont = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return b(k) >= lo && b(k) <= hi;
  };
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  // A second byte below A0 would encode a character that fits in two bytes.
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  // A second byte above 9F would encode a surrogate, U+D800 to U+DFFF, which UTF-8 forbids.
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  // A second byte below 90 would be an overlong form.
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  // A second byte above 8F would pass U+10FFFF, the last code point.
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

// Whether the parser takes the number `token` (valid JSON) as finite: below
// 1e308 surely; the rare rest is asked of the parser itself.
bool finite(std::string_view token) {
  const std::size_t sign = token.front() == '-' ? 1 : 0;
  std::size_t i = sign;
  while (i < token.size() && token[i] >= '0' && token[i] <= '9') ++i;
  // Digits before the point (JSON has no leading zeros): below 10^whole.
  const auto whole = static_cast<long>(i - sign);
  while (i < token.size() && token[i] != 'e' && token[i] != 'E') ++i;
  long exponent = 0;
  if (i < token.size()) {
    ++i;
    const bool negative = token[i] == '-';
    if (token[i] == '+' || token[i] == '-') ++i;
    // Stopping at 100000 keeps the sum from overflowing. A negative exponent cut short there can
    // only make the estimate too high, which at worst sends the token to the parser.
    for (; i < token.size() && exponent < 100000; ++i) exponent = exponent * 10 + (token[i] - '0');
    if (negative) exponent = -exponent;
  }
  // The value is below 10^(whole + exponent): "12.5e306" has 2 + 306 = 308 and passes at once,
  // while "1e308" has 1 + 308 = 309 and goes to the parser.
  if (whole + exponent <= 308) return true;
  return foundation::parse_json_quietly(token).has_value();
}

}  // namespace

JsonScan::JsonScan() = default;

JsonScan::~JsonScan() = default;

// Starts afresh on each call, keeping the capacity of the lists. After false the nodes may be
// missing or half filled, so root() must not be used.
bool JsonScan::read(std::string_view text, bool finite_numbers) {
  // Nodes keep offsets and indexes in 32 bits.
  if (text.size() >= UINT32_MAX) return false;
  text_ = text;
  at_ = 0;
  finite_numbers_ = finite_numbers;
  nodes_.clear();
  // A value takes a dozen bytes or more of text: one allocation mostly.
  if (nodes_.capacity() == 0) nodes_.reserve(text.size() / 12 + 4);
  decoded_.clear();
  skip_space();
  if (!value(0)) return false;
  skip_space();
  // Anything but white space after the value fails the text, as in "1 2".
  return at_ == text_.size();
}

// The outermost value is pushed first, so it is node 0.
JsonScan::Ref JsonScan::root() const { return Ref(this, 0); }

void JsonScan::skip_more_space() {
  while (at_ < text_.size()) {
    const char c = text_[at_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++at_;
  }
}

// Reads one value at the cursor. `depth` counts the containers already open around it.
bool JsonScan::value(std::size_t depth) {
  if (at_ >= text_.size()) return false;
  const char c = text_[at_];
  if (c == '"') return string();
  if (c == '-' || (c >= '0' && c <= '9')) return number();
  if (c == 't') return literal("true", Kind::kTrue);
  if (c == 'f') return literal("false", Kind::kFalse);
  if (c == 'n') return literal("null", Kind::kNull);
  if (c != '{' && c != '[') return false;
  // The 128th nested container is still read and the 129th refused; strings, numbers and literals
  // add no depth.
  if (depth + 1 > kScanDepth) return false;
  const bool object = c == '{';
  const char close = object ? '}' : ']';
  // Kept as an index, since pushing the children may move the nodes in memory.
  const std::size_t self = nodes_.size();
  nodes_.push_back(Node{object ? Kind::kObject : Kind::kArray});
  ++at_;
  skip_space();
  if (at_ < text_.size() && text_[at_] == close) {
    ++at_;
  } else {
    for (;;) {
      if (object) {
        // The key is pushed as an ordinary string node directly before its value, the layout
        // Ref::member depends on.
        if (at_ >= text_.size() || text_[at_] != '"' || !string()) return false;
        skip_space();
        if (at_ >= text_.size() || text_[at_] != ':') return false;
        ++at_;
        skip_space();
      }
      if (!element(depth + 1)) return false;
      skip_space();
      if (at_ >= text_.size()) return false;
      if (text_[at_] == ',') {
        ++at_;
        skip_space();
        // Another element must follow a comma: in "[1,]" the next round meets the bracket where a
        // value is due and fails.
        continue;
      }
      if (text_[at_] != close) return false;
      ++at_;
      break;
    }
  }
  // Known only now that the children are in. For [1,[2]] the nodes 0 to 3 get the ends 4, 2, 4 and
  // 4.
  nodes_[self].end = static_cast<std::uint32_t>(nodes_.size());
  return true;
}

// Takes the strings and numbers of a container without going through value(); the outcome is the
// same.
inline bool JsonScan::element(std::size_t depth) {
  if (at_ < text_.size()) {
    const char c = text_[at_];
    if (c == '"') return string();
    if (c == '-' || (c >= '0' && c <= '9')) return number();
  }
  return value(depth);
}

bool JsonScan::literal(std::string_view word, Kind kind) {
  // Near the end of the text substr comes out shorter than the word and so does not match.
  if (text_.substr(at_, word.size()) != word) return false;
  at_ += word.size();
  Node n{kind};
  n.end = static_cast<std::uint32_t>(nodes_.size() + 1);
  nodes_.push_back(n);
  return true;
}

// Follows the JSON grammar and stops at the first byte that cannot belong to the number; the
// caller judges what comes next.
bool JsonScan::number() {
  const std::size_t start = at_;
  const auto digit = [&] { return at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9'; };
  if (text_[at_] == '-') ++at_;
  if (!digit()) return false;
  // No digit may follow a leading zero: "012" yields the number 0, and the caller then fails on
  // the 1.
  if (text_[at_] == '0') {
    ++at_;
  } else {
    while (digit()) ++at_;
  }
  if (at_ < text_.size() && text_[at_] == '.') {
    ++at_;
    if (!digit()) return false;
    while (digit()) ++at_;
  }
  if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
    ++at_;
    if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
    if (!digit()) return false;
    while (digit()) ++at_;
  }
  if (finite_numbers_ && !finite(text_.substr(start, at_ - start))) return false;
  Node n{Kind::kNumber};
  n.begin = static_cast<std::uint32_t>(start);
  n.size = static_cast<std::uint32_t>(at_ - start);
  n.end = static_cast<std::uint32_t>(nodes_.size() + 1);
  nodes_.push_back(n);
  return true;
}

// The caller has checked that the cursor is on a quote. Keys and string values both come through
// here.
bool JsonScan::string() {
  ++at_;  // the opening quote
  const std::size_t start = at_;
  // Plain bytes up to the closing quote need no copy. Sixteen at a time
  // while none is a quote, a backslash, a control or a multibyte one; the
  // rest of the string, when it has any of those or the text ends within
  // sixteen bytes, is read by string_rest.
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  // The bound keeps the 16-byte load inside the text.
  while (at_ + 16 <= text_.size()) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text_.data() + at_));
    // Signed: bytes from 0x80 up are negative, so below a space too.
    const __m128i stop =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                     _mm_cmplt_epi8(v, space));
    if (const int mask = _mm_movemask_epi8(stop); mask != 0) {
      // Bit k of the mask stands for byte k, so the lowest set bit is the first stop; with abc" at
      // the front it is bit 3. Bits from bytes behind it do not matter.
      at_ += static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
      // A backslash, a control byte or a multibyte character: string_rest goes on from here, with
      // `start` still marking the first character.
      if (text_[at_] != '"') break;
      Node node{Kind::kString};
      node.begin = static_cast<std::uint32_t>(start);
      node.size = static_cast<std::uint32_t>(at_ - start);
      node.end = static_cast<std::uint32_t>(nodes_.size() + 1);
      ++at_;
      nodes_.push_back(node);
      return true;
    }
    at_ += 16;
  }
#endif
  return string_rest(start);
}

// Finishes a string from at_, everything from `start` to there being plain. It skips eight bytes
// at a time, then one by one, and starts copying into decoded_ only at the first backslash.
[[gnu::noinline]] bool JsonScan::string_rest(std::size_t start) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  // Subtracting one from each byte borrows into the high bit where the byte was zero. A borrow can
  // mark a higher byte wrongly, but only above a true zero, so the yes or no is right.
  const auto has_zero = [](std::uint64_t w) { return ((w - kOnes) & ~w & kHigh) != 0; };
  while (at_ + 8 <= text_.size()) {
    std::uint64_t w;
    std::memcpy(&w, text_.data() + at_, sizeof w);
    // Tests in turn for a byte from 0x80 up, one below 0x20, a quote and a backslash; XOR with the
    // wanted character turns a match into a zero byte. The loop below then finds the exact spot.
    if ((w & kHigh) != 0 || ((w - kOnes * 0x20) & ~w & kHigh) != 0 || has_zero(w ^ (kOnes * '"')) ||
        has_zero(w ^ (kOnes * '\\')))
      break;
    at_ += 8;
  }
  while (at_ < text_.size()) {
    const auto c = static_cast<unsigned char>(text_[at_]);
    if (c == '"' || c == '\\' || c < 0x20) break;
    if (c < 0x80) {
      ++at_;
      continue;
    }
    const std::size_t n = multibyte_len(text_, at_);
    if (n == 0) return false;
    at_ += n;
  }
  // The text ended before the closing quote, or a raw control byte stands in the string, which
  // JSON forbids.
  if (at_ >= text_.size() || static_cast<unsigned char>(text_[at_]) < 0x20) return false;
  Node node{Kind::kString};
  if (text_[at_] == '"') {
    node.begin = static_cast<std::uint32_t>(start);
    node.size = static_cast<std::uint32_t>(at_ - start);
    ++at_;
  } else {
    node.decoded = true;
    // An offset, not a pointer, because decoded_ may move as later strings are added to it.
    node.begin = static_cast<std::uint32_t>(decoded_.size());
    // The plain part before the first backslash has to be copied too, so that the decoded string
    // is contiguous.
    decoded_.append(text_.substr(start, at_ - start));
    const auto hex4 = [&](std::size_t from) -> long {
      if (from + 4 > text_.size()) return -1;
      long v = 0;
      for (std::size_t k = 0; k < 4; ++k) {
        const int d = hex_digit(text_[from + k]);
        if (d < 0) return -1;
        v = v * 16 + d;
      }
      return v;
    };
    for (;;) {
      if (at_ >= text_.size()) return false;
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        break;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        const std::size_t n = multibyte_len(text_, at_);
        if (n == 0) return false;
        decoded_.append(text_.substr(at_, n));
        at_ += n;
        continue;
      }
      if (c != '\\') {
        decoded_.push_back(static_cast<char>(c));
        ++at_;
        continue;
      }
      // A backslash as the last byte of the text has nothing to escape.
      if (at_ + 1 >= text_.size()) return false;
      const char e = text_[at_ + 1];
      at_ += 2;
      switch (e) {
        case '"':
          decoded_.push_back('"');
          break;
        case '\\':
          decoded_.push_back('\\');
          break;
        case '/':
          decoded_.push_back('/');
          break;
        case 'b':
          decoded_.push_back('\b');
          break;
        case 'f':
          decoded_.push_back('\f');
          break;
        case 'n':
          decoded_.push_back('\n');
          break;
        case 'r':
          decoded_.push_back('\r');
          break;
        case 't':
          decoded_.push_back('\t');
          break;
        case 'u': {
          long cp = hex4(at_);
          if (cp < 0) return false;
          at_ += 4;
          // A low surrogate is valid only as the second half of a pair.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (at_ + 1 >= text_.size() || text_[at_] != '\\' || text_[at_ + 1] != 'u')
              return false;
            const long low = hex4(at_ + 2);
            // Also catches the -1 that hex4 returns for bad or missing digits.
            if (low < 0xDC00 || low > 0xDFFF) return false;
            at_ += 6;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          foundation::append_utf8(decoded_, static_cast<std::uint32_t>(cp));
          break;
        }
        default:
          return false;
      }
    }
    // The size counts decoded bytes, which may be fewer than the text between the quotes.
    node.size = static_cast<std::uint32_t>(decoded_.size() - node.begin);
  }
  node.end = static_cast<std::uint32_t>(nodes_.size() + 1);
  nodes_.push_back(node);
  return true;
}

// Goes from key to key: the value sits at key + 1 and its `end` is the next key. In
// {"a":[1,2],"b":3} key a is node 1, its array node 2 ends at 5, and node 5 is key b. The walk
// goes on after a match, so the last of equal names is returned.
std::optional<JsonScan::Ref> JsonScan::Ref::member(std::string_view name) const {
  if (!is_object()) return std::nullopt;
  std::optional<Ref> found;
  const Node* nodes = scan_->nodes_.data();
  const char* text = scan_->text_.data();
  const char* decoded = scan_->decoded_.data();
  for (std::uint32_t key = index_ + 1; key < nodes[index_].end; key = nodes[key + 1].end) {
    const Node& k = nodes[key];
    if (k.size != name.size()) continue;
    const char* chars = (k.decoded ? decoded : text) + k.begin;
    // Names of one length mostly differ in their first byte.
    if (k.size > 0 && chars[0] != name[0]) continue;
    if (std::memcmp(chars, name.data(), k.size) == 0) found = Ref(scan_, key + 1);
  }
  return found;
}

JsonScan::Ref::Iterator& JsonScan::Ref::Iterator::operator++() {
  // Moves past the whole element, nested values included, to its next sibling.
  index_ = scan_->nodes_[index_].end;
  return *this;
}

// For a value that is no array begin equals end, so a loop over it runs zero times.
JsonScan::Ref::Iterator JsonScan::Ref::begin() const {
  return Iterator(scan_, is_array() ? index_ + 1 : index_);
}

JsonScan::Ref::Iterator JsonScan::Ref::end() const {
  // An empty array's `end` is the index after its own node, which is also where begin() points.
  return Iterator(scan_, is_array() ? node().end : index_);
}

}  // namespace lumenhold::claude_proxy::internal
