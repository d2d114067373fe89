// A reply body's content coding undone as the body arrives, without sockets:
// gzip and deflate by zlib, br by libbrotli. Coded bytes go in pieces split
// anywhere; decoded bytes come out in pieces of at most kDecodedPiece, so
// what a decoder holds stays small however far a body inflates (the caller
// counts what comes out against its byte cap and stops there).
//
// The outside decides nothing here: a coding we do not decode is refused by
// its name, bytes that are not of their coding, a coded stream cut short and
// bytes after its end are failures, never a body.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace lumenhold::net::internal {

enum class ContentCoding { kIdentity, kGzip, kDeflate, kBrotli };

inline constexpr std::size_t kDecodedPiece = 16 * 1024;

// The coding a Content-Encoding value names: letters in any case, "x-gzip"
// as gzip, "identity" elements passed over, empty for identity. Error, for
// a coding we do not decode or more than one coding:
// "响应使用了无法解码的内容编码：{the value, trimmed}".
Result<ContentCoding> content_coding_of(std::string_view content_encoding);

// The name a coding goes by in failures ("gzip", "deflate", "br").
std::string_view coding_name(ContentCoding coding);

class ContentDecoder {
 public:
  enum class Step { kOk, kStopped, kFailed };
  using Out = std::function<bool(std::string_view decoded)>;

  explicit ContentDecoder(ContentCoding coding);
  ~ContentDecoder();
  ContentDecoder(const ContentDecoder&) = delete;
  ContentDecoder& operator=(const ContentDecoder&) = delete;

  // Decodes `coded` and hands what it gives to `out`. kStopped once `out`
  // returned false (it is not called again), kFailed with error() when the
  // bytes are not of the coding or follow its end. Not called after either.
  Step feed(std::string_view coded, const Out& out);
  // At the end of the body: kFailed when the coded stream is unfinished (a
  // body of no bytes at all is an empty one).
  Step finish();

  // "响应的 {coding} 编码无法解码（{zlib's words}）" (for br without them),
  // "响应的 {coding} 编码不完整", "响应的 {coding} 编码结束后还有数据".
  const std::string& error() const { return error_; }

 private:
  struct Zlib;
  struct Brotli;
  Step fail(std::string why);
  Step feed_zlib(std::string_view coded, const Out& out);
  Step feed_brotli(std::string_view coded, const Out& out);

  ContentCoding coding_;
  bool started_ = false;  // any byte came
  bool ended_ = false;    // the coded stream (the last gzip member) ended
  std::string lead_;      // deflate: its first bytes, until they tell zlib from raw
  std::unique_ptr<Zlib> zlib_;
  std::unique_ptr<Brotli> brotli_;
  std::unique_ptr<char[]> piece_;
  std::string error_;
};

}  // namespace lumenhold::net::internal
