// Chat platforms cap one message's length: a reply is cut into at most five
// pieces before a sender sends them in order (each channel's sender holds
// its platform's limit). Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lumenhold::mobile {

inline constexpr std::size_t kMaxReplyPieces = 5;

// One to five pieces of at most `limit` characters, each trimmed, cut after
// the last "\n", "." or "。" of the window unless that cut lies before byte
// limit / 2; past five pieces the fifth ends in "\n\n[回复过长，已截断]". A
// blank reply gives "Codex 没有返回可发送的文本。".
std::vector<std::string> split_reply_text(std::string_view text, std::size_t limit);

}  // namespace lumenhold::mobile
