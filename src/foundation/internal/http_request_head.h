// The server core's reader of request heads and chunked bodies, straight from
// the bytes a connection keeps: no field is copied before the head is whole.
// The rules are the ones the core has always applied (those of Boost.Beast
// 1.74's parser, with the framing checks of RFC 9112 6.3 on top), kept byte
// for byte; tests/unit/foundation/http_server_head_test.cpp holds them.
//
// Bounded against any input: the request line and the header lines each stop
// at 64 KiB, a head at 256 fields, a folded value at 4 KiB, a chunk line and
// the trailers at 64 KiB; every byte is looked at once however the bytes come.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/http_server.h"

namespace lumenhold::foundation::internal {

enum class HeadRead {
  kMore,        // a good beginning: more bytes are needed
  kDone,        // whole
  kUnreadable,  // the request line cannot be read: no answer makes sense
  kBad,         // 400
  kTooLarge,    // 431
  kCoded,       // 501: a transfer coding under the chunks
};

// Header lines up to the empty line, read on from where the last call
// stopped. Offsets are from the start of the bytes given.
class FieldLines {
 public:
  struct Field {
    std::uint32_t name = 0, name_size = 0;
    std::uint32_t value = 0, value_size = 0;
    bool folded = false;  // the value lies in folded(), not in the bytes
  };

  void reset(std::size_t start, std::size_t limit);
  // Reads the fields in `data` up to the empty line. `on_field(const Field&,
  // std::string_view name, std::string_view value)` returns kMore to go on or
  // a refusal to stop.
  template <typename OnField>
  HeadRead read(std::string_view data, OnField&& on_field);
  std::size_t end() const { return pos_; }  // past the empty line, once done
  const std::string& folded() const { return folded_; }

 private:
  enum class State : std::uint8_t { kLine, kLineCr, kName, kLead, kValue, kValueCr, kAfterLf };
  HeadRead segment_done(std::string_view data, bool more);

  State state_ = State::kLine;
  std::size_t pos_ = 0;
  std::size_t limit_ = 0;  // offset no line may reach
  std::size_t name_ = 0, name_end_ = 0, seg_ = 0, seg_end_ = 0;
  bool folding_ = false;
  std::size_t fold_start_ = 0;
  std::string folded_;
  Field field_;
};

class RequestHeadReader {
 public:
  static constexpr std::size_t kLineLimit = 64 * 1024;
  static constexpr std::size_t kFieldCount = 256;

  void reset();
  // `data`: every byte since the head began, the same ones again on each call
  // with any new ones after them.
  HeadRead read(std::string_view data);

  // Once done.
  std::size_t size() const { return fields_.end(); }
  unsigned version() const { return version_; }
  bool keep_alive() const { return version_ == 11 ? !close_ : keep_alive_; }
  bool chunked() const { return chunked_; }
  std::optional<std::uint64_t> content_length() const {
    return has_length_ ? std::optional<std::uint64_t>(length_) : std::nullopt;
  }
  // The head's text into `head`, its strings' room reused.
  void fill(std::string_view data, HttpRequestHead& head) const;

 private:
  enum class Line : std::uint8_t { kMethod, kTarget, kVersion, kDone };
  HeadRead read_line(std::string_view data);
  HeadRead on_field(std::string_view name, std::string_view value);
  HeadRead framing();

  Line line_ = Line::kMethod;
  std::size_t pos_ = 0;
  std::size_t method_end_ = 0, target_ = 0, target_end_ = 0;
  unsigned version_ = 11;
  FieldLines fields_;
  std::vector<FieldLines::Field> list_;
  std::vector<std::uint32_t> keys_;  // a hash of each field's name
  bool repeated_ = false;            // a name came twice
  bool close_ = false, keep_alive_ = false;
  bool has_length_ = false;
  std::uint64_t length_ = 0;
  std::size_t hosts_ = 0;
  bool coded_ = false;
  std::size_t codings_ = 0, chunked_codings_ = 0;
  bool last_chunked_ = false;  // the last coding of all is chunked
  bool said_chunked_ = false;  // a coding line ended in chunked
  bool chunked_ = false;
};

enum class BodyRead {
  kMore,
  kDone,
  kBad,        // 400
  kOverLimit,  // 413
  kClose,      // trailers past their bounds: closed without an answer
};

// A chunked body: the chunks' data appended to a string, the framing checked.
class ChunkedBody {
 public:
  static constexpr std::size_t kLineLimit = 64 * 1024;

  void reset(std::uint64_t limit);
  // Takes what it can of `data` (the bytes not yet used, the same ones again
  // with any new ones after them) into `body`; `used` is how many of them can
  // go.
  BodyRead read(std::string_view data, std::string& body, std::size_t& used);

 private:
  enum class State : std::uint8_t { kSize, kData, kDataEnd, kTrailers };

  State state_ = State::kSize;
  std::uint64_t left_ = 0;   // of the limit
  std::uint64_t chunk_ = 0;  // of the chunk being read
  std::size_t scan_ = 0;
  FieldLines trailers_;
  bool last_extensions_ = true;  // the last chunk's extensions could be read
};

}  // namespace lumenhold::foundation::internal
