/*
 * Cuts a reply into pieces of at most `limit` characters, preferring to end a piece after a line
 * break or a full stop. Lengths are counted in UTF-8 characters while offsets are bytes, and the
 * helpers convert between them so that no character is split.
 */
#include "mobile/reply_split.h"

#include "foundation/text.h"

namespace lumenhold::mobile {

namespace {

constexpr std::string_view kNoText = "Codex 没有返回可发送的文本。";
constexpr std::string_view kCutNotice = "\n\n[回复过长，已截断]";
// Two line breaks, two brackets and eight characters between them; it must change with kCutNotice.
constexpr std::size_t kCutNoticeChars = 12;

// UTF-8 continuation bytes look like 10xxxxxx; other bytes begin a character.
bool starts_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// Byte offset just after the first `chars` characters (the whole text when shorter).
std::size_t byte_after_chars(std::string_view text, std::size_t chars) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!starts_character(text[i])) continue;
    if (seen == chars) return i;
    ++seen;
  }
  return text.size();
}

// Drops whole characters from the end.
void drop_last_char(std::string& text) {
  while (!text.empty()) {
    const char c = text.back();
    text.pop_back();
    if (starts_character(c)) return;
  }
}

}  // namespace

std::vector<std::string> split_reply_text(std::string_view text, std::size_t limit) {
  std::string rest = foundation::trim(text);
  std::vector<std::string> chunks;
  while (!rest.empty()) {
    // Text is left over after the last allowed piece, so that piece is shortened to make room for
    // the notice: with a limit of 100, to 88 characters.
    if (chunks.size() == kMaxReplyPieces) {
      std::string& last = chunks.back();
      while (!last.empty() && foundation::char_count(last) + kCutNoticeChars > limit)
        drop_last_char(last);
      last += kCutNotice;
      break;
    }
    if (foundation::char_count(rest) <= limit) {
      chunks.push_back(std::move(rest));
      break;
    }
    const std::size_t window = byte_after_chars(rest, limit);
    std::size_t cut = 0;
    for (std::size_t i = 0; i < window; ++i) {
      if (rest[i] == '\n' || rest[i] == '.') cut = i + 1;
      if (rest.compare(i, 3, "。") == 0 && i + 3 <= window) cut = i + 3;
    }
    // No break, or one too near the start, takes the whole window instead of a tiny piece.
    if (cut == 0 || cut < limit / 2) cut = window;
    std::string piece = foundation::trim(std::string_view(rest).substr(0, cut));
    if (!piece.empty()) chunks.push_back(std::move(piece));
    rest = foundation::trim(std::string_view(rest).substr(cut));
  }
  if (chunks.empty()) return {std::string(kNoText)};
  return chunks;
}

}  // namespace lumenhold::mobile
