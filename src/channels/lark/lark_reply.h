// Replies to Lark chats over the open-platform HTTP API: a tenant token kept
// in the Lark room's cache until shortly before its expiry, the reply cut into
// chunks of 3500 characters, each sent as a reply to the inbound message and,
// when that is refused and the chat is known, as a new message to the chat.
// Blocking; any thread. The app secret and the token go only into request
// bodies and the Authorization header, never into an error text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "codex_toolbox/state.h"
#include "foundation/json.h"
#include "platform/result.h"

namespace lumenhold::channels {

using codex_toolbox::MobileChannelBinding;

inline constexpr std::size_t kLarkReplyLimit = 3500;

// The cache lifetime of a token answer: `expire` - 60 (0 below 60) for a
// non-negative integer, else 7140 seconds.
std::uint64_t lark_token_lifetime(const foundation::Json& answer);

// The tenant tokens by app, each with the Unix second it is no longer used
// at. Any thread.
class LarkTokenCache {
 public:
  // The token of `key` while `now` is before its end.
  std::optional<std::string> find(const std::string& key, std::uint64_t now) const;
  void put(const std::string& key, std::string token, std::uint64_t expires_at);
  // Drops the token of `key` when it is still `token`.
  void drop(const std::string& key, const std::string& token);

 private:
  struct Entry {
    std::string token;
    std::uint64_t expires_at = 0;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

// Errors: the token failure, the reply's text, or the new message's (with
// "reply_error=" and the reply's text).
Status send_lark_reply(LarkTokenCache& tokens, const MobileChannelBinding& card,
                       std::string_view message_id, std::string_view chat_id,
                       std::string_view text);

// The descriptor's sender: the message id and chat id of a dispatch record.
Status send_lark_record_reply(LarkTokenCache& tokens, const MobileChannelBinding& card,
                              const foundation::Json& record, std::string_view text);

}  // namespace lumenhold::channels
