// What the proxy holds of upstream replies and what it lets out of them:
// the size limits of one reply and of all together, and the masking of an
// upstream's texts before they are logged, kept in a breaker record or shown.
// Any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

namespace lumenhold::claude_proxy {

// One whole reply, or one event line of a stream, as large as the largest
// request the proxy takes; all replies in flight together four times that.
inline constexpr std::size_t kUpstreamReplyLimit = 32ull * 1024 * 1024;
inline constexpr std::size_t kUpstreamRepliesLimit = 4 * kUpstreamReplyLimit;

// The upstream reply bytes held at once by the requests of one proxy (whole
// replies being read, the unfinished line or event of a stream).
class ReplyBudget {
 public:
  ReplyBudget(std::size_t per_reply, std::size_t total) : per_reply_(per_reply), total_(total) {}
  ReplyBudget(const ReplyBudget&) = delete;
  ReplyBudget& operator=(const ReplyBudget&) = delete;

  std::size_t per_reply() const { return per_reply_; }
  std::size_t total() const { return total_; }
  // Takes `n` more bytes; false, and nothing taken, past the total.
  bool take(std::size_t n);
  void give(std::size_t n) { held_.fetch_sub(n, std::memory_order_relaxed); }
  std::size_t held() const { return held_.load(std::memory_order_relaxed); }

 private:
  const std::size_t per_reply_;
  const std::size_t total_;
  std::atomic<std::size_t> held_{0};
};

// What one reply holds of a budget; gives it back when destroyed.
class HeldBytes {
 public:
  enum class Fit { kOk, kTooLarge, kNoRoom };
  explicit HeldBytes(ReplyBudget& budget) : budget_(budget) {}
  ~HeldBytes() { release(); }
  HeldBytes(const HeldBytes&) = delete;
  HeldBytes& operator=(const HeldBytes&) = delete;

  // Makes the reply hold `n` bytes: kTooLarge past the reply's limit,
  // kNoRoom past the budget (what it held before stays held).
  Fit hold(std::size_t n);
  void release() { hold(0); }

 private:
  ReplyBudget& budget_;
  std::size_t held_ = 0;
};

// "32 MiB" for the limit of one reply ("N 字节" for a size of no whole MiB).
std::string mib_text(std::size_t bytes);

// `text` of an upstream made fit to be logged, kept or shown: every
// occurrence of `api_key` (the key the program holds for that upstream; a
// start of it where a cut text ends) and the value after any "Bearer" scheme
// or "x-api-key" name become "****".
std::string without_upstream_secrets(std::string_view text, std::string_view api_key);

// The start of a reply for an error message: at most `chars` characters,
// invalid UTF-8 replaced, masked as above.
std::string reply_excerpt(std::string_view body, std::string_view api_key, std::size_t chars = 200);

}  // namespace lumenhold::claude_proxy
