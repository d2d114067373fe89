// QQ replies: the bot's access token (cached per AppID in the QQ room's
// connection), Codex's Markdown as plain text, and the pieces posted to the
// chat the message came from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codex_toolbox/state.h"
#include "foundation/json.h"
#include "net/http_client.h"
#include "platform/result.h"

namespace lumenhold::channels {

using codex_toolbox::MobileChannelBinding;

inline constexpr std::size_t kQqReplyLimit = 1800;

// Codex's Markdown as QQ plain text: fences dropped (their lines kept as
// they are), headings, quotes and emphasis markers removed, list items as
// "• ", links and images as "label (target)", runs of blank lines as one.
std::string markdown_to_qq_text(std::string_view text);

// How long a token is cached, in seconds: `expires_in` − 60 (not below 0)
// for an unsigned integer, else 1740.
std::int64_t qq_token_lifetime(const foundation::Json& answer);

// One token request for the card, past the cache: the token (not blank)
// and the whole answer. Errors: the request's text, "QQ Bot 鉴权失败：{message
// or 未返回 access_token}".
struct QqTokenAnswer {
  std::string token;
  foundation::Json answer;
};
Result<QqTokenAnswer> fetch_qq_access_token(net::HttpClient& client,
                                            const MobileChannelBinding& card);

// The bot's access tokens, per AppID, each until its lifetime ends. Any
// thread.
class QqTokenCache {
 public:
  // The card's token, from the cache or fetched. Errors: the request's
  // text, "QQ Bot 鉴权失败：{message or 未返回 access_token}".
  Result<std::string> access_token(net::HttpClient& client, const MobileChannelBinding& card);
  // Drops the card's cached token (the platform refused it).
  void forget(const MobileChannelBinding& card);
  // Every token cached now, for masking the runners' logs.
  std::vector<std::string> tokens() const;

 private:
  struct Token {
    std::string token;
    std::int64_t expiry = 0;  // Unix seconds
  };
  mutable std::mutex mutex_;
  std::map<std::string, Token> entries_;
};

// Posts `text` to the chat of `message` (a gateway "message" line), in at
// most five pieces, each with the next `msg_seq` (one sequence for the
// whole program, so no two pieces share one), the token from `tokens`. A piece the platform
// answers with HTTP 401 is sent once more with a fresh token. Errors: see
// the implementation's texts ("缺少 QQ 用户 openid，无法回复", ...).
Status send_qq_reply(QqTokenCache& tokens, const MobileChannelBinding& card,
                     const foundation::Json& message, std::string_view text);

}  // namespace lumenhold::channels
