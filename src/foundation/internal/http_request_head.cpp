#include "foundation/internal/http_request_head.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "foundation/ascii.h"
#include "foundation/text.h"

namespace lumenhold::foundation::internal {

namespace {

constexpr std::size_t kFoldedValueLimit = 4096;

// RFC 9110 tchar.
constexpr bool is_tchar_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (is_ascii_alnum(c)) return true;
  switch (u) {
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

struct TcharTable {
  bool token[256] = {};
  constexpr TcharTable() {
    for (int i = 0; i < 256; ++i) token[i] = is_tchar_byte(static_cast<char>(i));
  }
};
constexpr TcharTable kTchars;

inline bool tchar(char c) { return kTchars.token[static_cast<unsigned char>(c)]; }

// A request target's bytes: visible ASCII and anything past it.
inline bool target_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u != 0x7f;
}

// What ends a field value's line: controls but tab.
inline bool ends_value(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u < 0x20 && u != '\t') || u == 0x7f;
}

inline bool ows(char c) { return c == ' ' || c == '\t'; }

// Skips from `p` on the words of eight bytes in which no byte is below
// `kLowest` or DEL; the caller finishes a byte at a time.
template <unsigned kLowest>
inline std::size_t skip_plain_words(const char* d, std::size_t p, std::size_t stop) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  while (stop - p >= 8) {
    std::uint64_t x;
    std::memcpy(&x, d + p, 8);
    const std::uint64_t del = x ^ (0x7f * kOnes);
    if ((((x - kLowest * kOnes) & ~x) | ((del - kOnes) & ~del)) & kHigh) break;
    p += 8;
  }
  return p;
}

// The first byte from `p` on that cannot be in a request target, or `stop`.
inline std::size_t target_end(const char* d, std::size_t p, std::size_t stop) {
  p = skip_plain_words<0x21>(d, p, stop);
  while (p < stop && target_byte(d[p])) ++p;
  return p;
}

// The first byte from `p` on that ends a value's line, or `stop`.
inline std::size_t value_end(const char* d, std::size_t p, std::size_t stop) {
  p = skip_plain_words<0x20>(d, p, stop);
  while (p < stop && !ends_value(d[p])) ++p;
  return p;
}

// A hash of a field name in either letter case, eight bytes at a time: a
// name's bytes are tokens, which the 0x20 bit lowers (and '^' with '~').
std::uint32_t name_key(std::string_view name) {
  constexpr std::uint64_t kLower = 0x2020202020202020ull;
  std::uint64_t h = name.size() * 0x9e3779b97f4a7c15ull;
  auto mix = [&h](std::uint64_t x) {
    h = (h ^ x) * 0xff51afd7ed558ccdull;
    h ^= h >> 32;
  };
  std::size_t i = 0;
  for (; i + 8 <= name.size(); i += 8) {
    std::uint64_t x;
    std::memcpy(&x, name.data() + i, 8);
    mix(x | kLower);
  }
  if (i < name.size()) {
    std::uint64_t x = 0;
    for (std::size_t k = i; k < name.size(); ++k)
      x = x << 8 | (static_cast<unsigned char>(name[k]) | 0x20u);
    mix(x);
  }
  return static_cast<std::uint32_t>(h);
}

// A comma list of tokens with optional white space and empty items; false
// when anything else is in it. `on_token` sees each token.
template <typename OnToken>
bool token_items(std::string_view s, OnToken&& on_token) {
  std::size_t i = 0;
  bool need_comma = false;
  for (;;) {
    while (i < s.size() && ows(s[i])) ++i;
    if (i == s.size()) return true;
    if (tchar(s[i])) {
      if (need_comma) return false;
      const std::size_t start = i;
      while (i < s.size() && tchar(s[i])) ++i;
      if (!on_token(s.substr(start, i - start))) return false;
      need_comma = true;
      continue;
    }
    if (s[i] != ',') return false;
    need_comma = false;
    ++i;
  }
}

bool decimal_length(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  std::uint64_t v = 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : s) {
    if (!is_ascii_digit(c) || v > kMax / 10) return false;
    const auto d = static_cast<std::uint64_t>(c - '0');
    v *= 10;
    if (kMax - v < d) return false;
    v += d;
  }
  out = v;
  return true;
}

// The extensions after a chunk's size, to the end of its line:
// *( BWS ";" BWS name [ BWS "=" BWS ( token / quoted-string ) ] ).
bool valid_chunk_extensions(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  auto skip_blank = [&] {
    while (i < n && ows(s[i])) ++i;
  };
  auto skip_token = [&] {
    while (i < n && tchar(s[i])) ++i;
  };
  while (i < n) {
    skip_blank();
    if (i == n || s[i] != ';') return false;
    for (;;) {
      ++i;  // ';'
      skip_blank();
      if (i == n || !tchar(s[i])) return false;
      skip_token();
      const bool spaced = i < n && ows(s[i]);
      skip_blank();
      if (i < n && s[i] == ';') continue;
      if (i == n || s[i] != '=') {
        if (spaced) return false;
        break;
      }
      ++i;  // '='
      skip_blank();
      if (i == n) return false;
      if (s[i] != '"') {
        if (!tchar(s[i])) return false;
        skip_token();
      } else {
        for (++i;; ++i) {
          if (i >= n) return false;
          if (s[i] == '"') break;
          if (s[i] == '\\') ++i;
        }
        ++i;
      }
      break;
    }
  }
  return true;
}

}  // namespace

// --- FieldLines ---

void FieldLines::reset(std::size_t start, std::size_t limit) {
  state_ = State::kLine;
  pos_ = start;
  limit_ = limit;
  folding_ = false;
  folded_.clear();
}

// One line of a value is read: its text, trimmed, joins the value. `more`:
// a folded line follows.
HeadRead FieldLines::segment_done(std::string_view data, bool more) {
  const std::size_t size = seg_end_ - seg_;
  if (more && size == 0) return HeadRead::kMore;
  if (!folding_ && more) {
    if (size > kFoldedValueLimit) return HeadRead::kTooLarge;
    folding_ = true;
    fold_start_ = folded_.size();
    folded_.append(data.substr(seg_, size));
    return HeadRead::kMore;
  }
  if (folding_ && size > 0) {
    if (folded_.size() - fold_start_ + 1 + size > kFoldedValueLimit) return HeadRead::kTooLarge;
    folded_.push_back(' ');
    folded_.append(data.substr(seg_, size));
  }
  if (more) return HeadRead::kMore;
  field_.name = static_cast<std::uint32_t>(name_);
  field_.name_size = static_cast<std::uint32_t>(name_end_ - name_);
  field_.folded = folding_;
  if (folding_) {
    field_.value = static_cast<std::uint32_t>(fold_start_);
    field_.value_size = static_cast<std::uint32_t>(folded_.size() - fold_start_);
  } else {
    field_.value = static_cast<std::uint32_t>(seg_);
    field_.value_size = static_cast<std::uint32_t>(size);
  }
  return HeadRead::kMore;
}

template <typename OnField>
HeadRead FieldLines::read(std::string_view data, OnField&& on_field) {
  const char* d = data.data();
  const std::size_t stop = std::min(data.size(), limit_);
  // Kept in a local: the bytes read through a char pointer could alias a member.
  std::size_t p = pos_;
  HeadRead r = HeadRead::kMore;
  while (p < stop) {
    switch (state_) {
      case State::kLine:
        // A line's first two bytes tell the end of the head from a field.
        if (stop - p < 2) goto end;
        if (d[p] == '\r') {
          ++p;
          state_ = State::kLineCr;
          break;
        }
        name_ = p;
        state_ = State::kName;
        [[fallthrough]];
      case State::kName:
        while (p < stop && tchar(d[p])) ++p;
        if (p == stop) break;
        if (d[p] != ':' || p == name_) {
          r = HeadRead::kBad;
          goto leave;
        }
        name_end_ = p++;
        folding_ = false;
        state_ = State::kLead;
        break;
      case State::kLineCr:
        r = d[p] == '\n' ? HeadRead::kDone : HeadRead::kBad;
        ++p;
        goto leave;
      case State::kLead:
        while (p < stop && ows(d[p])) ++p;
        if (p == stop) break;
        seg_ = p;
        state_ = State::kValue;
        [[fallthrough]];
      case State::kValue:
        p = value_end(d, p, stop);
        if (p == stop) break;
        if (d[p] != '\r') {
          r = HeadRead::kBad;
          goto leave;
        }
        seg_end_ = p;
        while (seg_end_ > seg_ && ows(d[seg_end_ - 1])) --seg_end_;
        ++p;
        state_ = State::kValueCr;
        break;
      case State::kValueCr:
        if (d[p] != '\n') {
          r = HeadRead::kBad;
          goto leave;
        }
        ++p;
        state_ = State::kAfterLf;
        break;
      case State::kAfterLf: {
        // The byte after a line tells whether the value goes on (a fold).
        const bool more = ows(d[p]);
        if (r = segment_done(data, more); r != HeadRead::kMore) goto leave;
        if (more) {
          ++p;
          state_ = State::kLead;
          break;
        }
        const std::string_view value =
            field_.folded ? std::string_view(folded_).substr(field_.value, field_.value_size)
                          : data.substr(field_.value, field_.value_size);
        if (r = on_field(field_, data.substr(field_.name, field_.name_size), value);
            r != HeadRead::kMore)
          goto leave;
        state_ = State::kLine;
        break;
      }
    }
  }
end:
  if (data.size() >= limit_) r = HeadRead::kTooLarge;
leave:
  pos_ = p;
  return r;
}

// --- RequestHeadReader ---

void RequestHeadReader::reset() {
  line_ = Line::kMethod;
  pos_ = 0;
  version_ = 11;
  list_.clear();
  keys_.clear();
  repeated_ = false;
  close_ = keep_alive_ = false;
  has_length_ = false;
  length_ = 0;
  hosts_ = 0;
  coded_ = false;
  codings_ = chunked_codings_ = 0;
  last_chunked_ = false;
  said_chunked_ = false;
  chunked_ = false;
}

HeadRead RequestHeadReader::read_line(std::string_view data) {
  const char* d = data.data();
  const std::size_t stop = std::min(data.size(), kLineLimit);
  std::size_t p = pos_;
  HeadRead r = data.size() >= kLineLimit ? HeadRead::kTooLarge : HeadRead::kMore;
  switch (line_) {
    case Line::kMethod:
      while (p < stop && tchar(d[p])) ++p;
      if (p == stop) break;
      if (d[p] != ' ' || p == 0) return HeadRead::kUnreadable;
      method_end_ = p++;
      target_ = p;
      line_ = Line::kTarget;
      [[fallthrough]];
    case Line::kTarget:
      p = target_end(d, p, stop);
      if (p == stop) break;
      if (d[p] != ' ' || p == target_) return HeadRead::kUnreadable;
      target_end_ = p++;
      line_ = Line::kVersion;
      [[fallthrough]];
    case Line::kVersion: {
      if (stop - p < 8) break;
      const char* v = d + p;
      if (std::memcmp(v, "HTTP/", 5) != 0 || !is_ascii_digit(v[5]) || v[6] != '.' ||
          !is_ascii_digit(v[7]))
        return HeadRead::kUnreadable;
      const unsigned version = static_cast<unsigned>(10 * (v[5] - '0') + (v[7] - '0'));
      if (version != 10 && version != 11) return HeadRead::kUnreadable;
      if (stop - p < 10) break;
      if (v[8] != '\r' || v[9] != '\n') return HeadRead::kUnreadable;
      version_ = version;
      p += 10;
      line_ = Line::kDone;
      r = HeadRead::kDone;
      break;
    }
    case Line::kDone:
      return HeadRead::kDone;
  }
  pos_ = p;
  return r;
}

HeadRead RequestHeadReader::read(std::string_view data) {
  if (line_ != Line::kDone) {
    const HeadRead r = read_line(data);
    if (r != HeadRead::kDone) return r;
    fields_.reset(pos_, pos_ + kLineLimit);
  }
  const HeadRead r = fields_.read(
      data, [&](const FieldLines::Field& f, std::string_view name, std::string_view value) {
        if (list_.size() == kFieldCount) return HeadRead::kTooLarge;
        // Whether a name came before: a hash of its letters in either case,
        // then the letters, so that no choice of names makes the look slow.
        const std::uint32_t key = name_key(name);
        for (std::size_t i = 0; i < keys_.size() && !repeated_; ++i)
          repeated_ = keys_[i] == key && equals_ignoring_ascii_case(
                                             data.substr(list_[i].name, list_[i].name_size), name);
        list_.push_back(f);
        keys_.push_back(key);
        return on_field(name, value);
      });
  if (r != HeadRead::kDone) return r;
  return framing();
}

// What the fields that decide the framing and the connection say, each as
// it comes.
HeadRead RequestHeadReader::on_field(std::string_view name, std::string_view value) {
  switch (name.size()) {
    case 4:
      if (equals_ignoring_ascii_case(name, "host")) ++hosts_;
      return HeadRead::kMore;
    case 10:
    case 16:
      if (!equals_ignoring_ascii_case(name, "connection") &&
          !equals_ignoring_ascii_case(name, "proxy-connection"))
        return HeadRead::kMore;
      return token_items(value,
                         [this](std::string_view t) {
                           if (equals_ignoring_ascii_case(t, "close")) close_ = true;
                           if (equals_ignoring_ascii_case(t, "keep-alive")) keep_alive_ = true;
                           return true;
                         })
                 ? HeadRead::kMore
                 : HeadRead::kBad;
    case 14: {
      if (!equals_ignoring_ascii_case(name, "content-length")) return HeadRead::kMore;
      // After chunked, or a list whose items are not all the same number.
      if (said_chunked_) return HeadRead::kBad;
      std::size_t items = 0;
      bool same = true;
      std::uint64_t length = length_;
      bool have = has_length_;
      const bool listed = token_items(value, [&](std::string_view t) {
        std::uint64_t v = 0;
        ++items;
        if (!decimal_length(t, v) || (have && v != length)) return same = false;
        length = v;
        have = true;
        return true;
      });
      const auto commas = static_cast<std::size_t>(std::count(value.begin(), value.end(), ','));
      if (!listed || !same || items == 0 || items != commas + 1) return HeadRead::kBad;
      has_length_ = true;
      length_ = length;
      return HeadRead::kMore;
    }
    case 17: {
      if (!equals_ignoring_ascii_case(name, "transfer-encoding")) return HeadRead::kMore;
      // A second coding line after one that ended in chunked, or one beside a length.
      if (said_chunked_ || has_length_) return HeadRead::kBad;
      coded_ = true;
      // Whether the line ends in chunked, read as a list of tokens up to
      // anything that is not one ("chunked x" does).
      std::size_t tokens = 0, first_chunked = 0;
      bool seen = false;
      token_items(value, [&](std::string_view t) {
        if (!seen && equals_ignoring_ascii_case(t, "chunked")) {
          seen = true;
          first_chunked = tokens;
        }
        ++tokens;
        return true;
      });
      said_chunked_ = seen && first_chunked + 1 == tokens;
      for (std::string_view rest = value;;) {
        const std::size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        // The same trim as every other outside text: Unicode spaces too.
        if (const std::string coding = trim(item.substr(0, item.find(';'))); !coding.empty()) {
          ++codings_;
          last_chunked_ = equals_ignoring_ascii_case(coding, "chunked");
          if (last_chunked_) ++chunked_codings_;
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
      return HeadRead::kMore;
    }
    default:
      return HeadRead::kMore;
  }
}

// A body whose length cannot be told without guessing (RFC 9112 6.3), or two
// Host lines: refused, so no body is ever read as the next request.
HeadRead RequestHeadReader::framing() {
  if (hosts_ > 1) return HeadRead::kBad;
  if (!coded_) return HeadRead::kDone;
  if (has_length_ || codings_ == 0 || !last_chunked_ || chunked_codings_ > 1) return HeadRead::kBad;
  // A coding under the chunks that the server cannot undo.
  if (codings_ > 1) return HeadRead::kCoded;
  chunked_ = true;
  return HeadRead::kDone;
}

void RequestHeadReader::fill(std::string_view data, HttpRequestHead& head) const {
  head.method.assign(data.substr(0, method_end_));
  head.target.assign(data.substr(target_, target_end_ - target_));
  head.version = version_;
  head.content_length = content_length();
  auto name = [&](const FieldLines::Field& f) {
    return std::string_view(data.data() + f.name, f.name_size);
  };
  auto value = [&](const FieldLines::Field& f) {
    return std::string_view((f.folded ? fields_.folded().data() : data.data()) + f.value,
                            f.value_size);
  };
  head.headers.resize(list_.size());
  auto out = head.headers.begin();
  auto put = [&](const FieldLines::Field& f) {
    out->first.assign(name(f));
    out->second.assign(value(f));
    ++out;
  };
  if (!repeated_) {
    for (const auto& f : list_) put(f);
    return;
  }
  // Fields of one name stay together, where the first of them came.
  auto same = [&](std::size_t a, std::size_t b) {
    return keys_[a] == keys_[b] && equals_ignoring_ascii_case(name(list_[a]), name(list_[b]));
  };
  for (std::size_t i = 0; i < list_.size(); ++i) {
    bool earlier = false;
    for (std::size_t j = 0; j < i && !earlier; ++j) earlier = same(j, i);
    if (earlier) continue;
    put(list_[i]);
    for (std::size_t k = i + 1; k < list_.size(); ++k)
      if (same(i, k)) put(list_[k]);
  }
}

// --- ChunkedBody ---

void ChunkedBody::reset(std::uint64_t limit) {
  state_ = State::kSize;
  left_ = limit;
  chunk_ = 0;
  scan_ = 0;
}

BodyRead ChunkedBody::read(std::string_view data, std::string& body, std::size_t& used) {
  std::size_t p = 0;
  std::size_t trailers = 0;  // where they begin in `data`
  for (;;) {
    switch (state_) {
      case State::kSize: {
        // The size line, to its CRLF.
        const std::size_t stop = std::min(data.size(), p + kLineLimit);
        std::size_t cr = p + scan_;
        while (cr < stop && data[cr] != '\r') ++cr;
        if (cr + 1 >= data.size()) {
          if (cr >= p + kLineLimit) return BodyRead::kBad;
          scan_ = cr - p;
          used = p;
          return BodyRead::kMore;
        }
        if (data[cr + 1] != '\n') return BodyRead::kBad;
        std::string_view line = data.substr(p, cr - p);
        std::uint64_t size = 0;
        std::size_t digits = 0;
        for (; digits < line.size(); ++digits) {
          const int d = hex_digit_value(line[digits]);
          if (d < 0) break;
          if (size > std::numeric_limits<std::uint64_t>::max() / 16) return BodyRead::kBad;
          size = size * 16 + static_cast<std::uint64_t>(d);
        }
        if (digits == 0) return BodyRead::kBad;
        if (size > left_) return BodyRead::kOverLimit;
        left_ -= size;
        const bool extensions = valid_chunk_extensions(line.substr(digits));
        scan_ = 0;
        if (size > 0) {
          if (!extensions) return BodyRead::kBad;
          p = cr + 2;
          chunk_ = size;
          state_ = State::kData;
          break;
        }
        // The last chunk's line and the trailers are judged once they end
        // with an empty line; until then they stay, their offsets counted
        // from the CRLF of that line.
        last_extensions_ = extensions;
        state_ = State::kTrailers;
        p = cr;
        trailers = p;
        break;
      }
      case State::kData: {
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk_, data.size() - p));
        body.append(data.substr(p, take));
        p += take;
        chunk_ -= take;
        if (chunk_ > 0) {
          used = p;
          return BodyRead::kMore;
        }
        state_ = State::kDataEnd;
        break;
      }
      case State::kDataEnd:
        // The CRLF after the data is looked at with the start of the next line.
        if (data.size() - p < 4) {
          used = p;
          return BodyRead::kMore;
        }
        if (data[p] != '\r' || data[p + 1] != '\n') return BodyRead::kBad;
        p += 2;
        state_ = State::kSize;
        break;
      case State::kTrailers: {
        const std::string_view rest = data.substr(trailers);
        // The empty line that ends them, looked for from where the last call stopped.
        std::size_t end = rest.find("\r\n\r\n", scan_);
        if (end == std::string_view::npos) {
          if (rest.size() >= kLineLimit) return BodyRead::kClose;
          scan_ = rest.size() < 3 ? 0 : rest.size() - 3;
          used = trailers;
          return BodyRead::kMore;
        }
        end += 4;
        if (end > kLineLimit) return BodyRead::kClose;
        if (!last_extensions_) return BodyRead::kBad;
        trailers_.reset(2, end);
        std::size_t count = 0;
        const HeadRead r = trailers_.read(
            rest.substr(0, end),
            [&count](const FieldLines::Field&, std::string_view name, std::string_view value) {
              if (++count > RequestHeadReader::kFieldCount) return HeadRead::kTooLarge;
              // The head said chunked: a length or a coding now contradicts it.
              if (equals_ignoring_ascii_case(name, "content-length") ||
                  equals_ignoring_ascii_case(name, "transfer-encoding"))
                return HeadRead::kBad;
              if (equals_ignoring_ascii_case(name, "connection") ||
                  equals_ignoring_ascii_case(name, "proxy-connection"))
                return token_items(value, [](std::string_view) { return true; }) ? HeadRead::kMore
                                                                                 : HeadRead::kBad;
              return HeadRead::kMore;
            });
        if (r == HeadRead::kTooLarge) return BodyRead::kClose;
        if (r != HeadRead::kDone || trailers_.end() != end) return BodyRead::kBad;
        used = trailers + end;
        return BodyRead::kDone;
      }
    }
  }
}

}  // namespace lumenhold::foundation::internal
