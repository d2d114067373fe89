// Replies to Lark chats over the open-platform HTTP API: a tenant token kept
// in a process-wide cache until shortly before its expiry, the reply cut into
// chunks of 3500 characters, each sent as a reply to the inbound message and,
// when that is refused and the chat is known, as a new message to the chat.
// Blocking; any thread. The app secret and the token go only into request
// bodies and the Authorization header, never into an error text.
#pragma once

#include <cstddef>
#include <cstdint>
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

// Errors: the token failure, the reply's text, or the new message's (with
// "reply_error=" and the reply's text).
Status send_lark_reply(const MobileChannelBinding& card, std::string_view message_id,
                       std::string_view chat_id, std::string_view text);

// The descriptor's sender: the message id and chat id of a dispatch record.
Status send_lark_record_reply(const MobileChannelBinding& card, const foundation::Json& record,
                              std::string_view text);

// Forgets every cached token (tests only).
void reset_lark_token_cache_for_tests();

}  // namespace lumenhold::channels
