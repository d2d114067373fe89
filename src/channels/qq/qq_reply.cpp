/*
 * Sends Codex's answer back to the QQ chat a message came from. send_qq_reply gets a token from
 * QqTokenCache, turns the Markdown into plain text, picks the group or user address from the
 * inbound message and posts the text piece by piece. Tokens are kept per AppID behind the cache's
 * mutex, and one refused on a piece's first attempt is dropped and fetched again.
 */
#include "channels/qq/qq_reply.h"

#include <atomic>
#include <map>
#include <mutex>

#include "channels/qq/qq_card.h"
#include "foundation/clock.h"
#include "foundation/files.h"
#include "foundation/text.h"
#include "foundation/url.h"
#include "mobile/platform_requests.h"
#include "mobile/reply_split.h"
#include "net/outside_hosts.h"

namespace lumenhold::channels {

using foundation::Json;

namespace {

// One sequence for the whole program: no two pieces share a msg_seq,
// whichever connection sends them.
std::atomic<std::uint64_t> g_msg_seq{1};

// Keyed by the trimmed AppID alone, so cards that differ only in outer spaces or in the secret
// share an entry.
std::string cache_key(const MobileChannelBinding& card) {
  return "qq:" + foundation::trim(card.credentials.get(kQqAppId));
}

std::int64_t qq_now_seconds() { return static_cast<std::int64_t>(foundation::now_millis() / 1000); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim_left(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  return s;
}

void remove_all(std::string& s, std::string_view marker) {
  // The search resumes where it erased, so with a two-character marker four asterisks vanish in
  // two steps, while three leave one behind.
  for (std::size_t at = s.find(marker); at != std::string::npos; at = s.find(marker, at))
    s.erase(at, marker.size());
}

// Copies text character by character and rewrites a complete link or image at once: [docs](a/b)
// becomes docs (a/b), [](a/b) becomes a/b and ![pic]() becomes pic. An incomplete one loses
// nothing: its opening character is copied and the scan goes on from the next.
std::string rewrite_links(std::string_view body) {
  std::string out;
  std::size_t i = 0;
  while (i < body.size()) {
    const bool image = body[i] == '!' && i + 1 < body.size() && body[i + 1] == '[';
    if (body[i] == '[' || image) {
      const std::size_t open = image ? i + 1 : i;
      const std::size_t close = body.find(']', open + 1);
      if (close != std::string_view::npos && close + 2 < body.size() && body[close + 1] == '(') {
        const std::size_t end = body.find(')', close + 2);
        if (end != std::string_view::npos) {
          const std::string label = foundation::trim(body.substr(open + 1, close - open - 1));
          const std::string target = foundation::trim(body.substr(close + 2, end - close - 2));
          if (target.empty())
            out += label;
          else if (label.empty())
            out += target;
          else
            out += label + " (" + target + ")";
          i = end + 1;
          continue;
        }
      }
    }
    out += body[i];
    ++i;
  }
  return out;
}

}  // namespace

std::string markdown_to_qq_text(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    // Without this the start after the last line would wrap round to 0 and the loop would never
    // end.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  std::vector<std::string> converted;
  bool code = false;
  for (std::string_view line : lines) {
    const std::string_view stripped = trim_left(line);
    // Either marker flips the state, so tildes also end a block opened by backticks, and an
    // unclosed fence leaves the rest of the text as code.
    if (stripped.size() >= 3 && (stripped.starts_with("```") || stripped.starts_with("~~~"))) {
      code = !code;
      continue;
    }
    if (code) {
      converted.emplace_back(line);
      continue;
    }
    const std::string_view indent = line.substr(0, line.size() - stripped.size());
    std::string_view body = stripped;
    // Markers come off in a fixed order, heading, quote, list, so the quoted list item "> - a"
    // becomes "• a", while "> # a" becomes "# a". Only one quote level is removed.
    if (body.starts_with('#')) {
      while (body.starts_with('#')) body.remove_prefix(1);
      body = trim_left(body);
    }
    if (body.starts_with('>')) body = trim_left(body.substr(1));
    std::string rest;
    if (body.size() >= 2 &&
        (body.starts_with("- ") || body.starts_with("* ") || body.starts_with("+ ")))
      rest = "• " + std::string(body.substr(2));
    else
      rest = std::string(body);
    rest = rewrite_links(rest);
    remove_all(rest, "**");
    remove_all(rest, "__");
    remove_all(rest, "`");
    converted.push_back(std::string(indent) + rest);
  }
  std::string joined;
  bool last_kept_blank = true;  // drops leading blank lines too; trimmed below anyway
  bool first = true;
  for (const std::string& line : converted) {
    const bool blank = foundation::trim(line).empty();
    if (blank && last_kept_blank && !first) continue;
    if (!first) joined += '\n';
    joined += line;
    first = false;
    last_kept_blank = blank;
  }
  return foundation::trim(joined);
}

// Ending the cached life 60 seconds early keeps a token from being used in its last moments: 7200
// gives 7140, and 60 or less gives 0, which access_token treats as already expired and so fetches
// anew. A missing, negative or text value gives 1740, which is 29 minutes.
std::int64_t qq_token_lifetime(const Json& answer) {
  auto it = answer.is_object() ? answer.find("expires_in") : answer.end();
  if (answer.is_object() && it != answer.end() && it->is_number_integer() &&
      it->get<std::int64_t>() >= 0) {
    const std::uint64_t seconds = it->get<std::uint64_t>();
    return seconds <= 60 ? 0 : static_cast<std::int64_t>(seconds - 60);
  }
  return 1740;
}

Result<QqTokenAnswer> fetch_qq_access_token(net::HttpClient& client,
                                            const MobileChannelBinding& card) {
  const Json body = {{"appId", foundation::trim(card.credentials.get(kQqAppId))},
                     {"clientSecret", foundation::trim(card.credentials.get(kQqAppSecret))}};
  auto answer = mobile::read_platform_response(
      client, net::outside_host_url(net::OutsideHost::kQqBotToken) + "/app/getAppAccessToken",
      body);
  if (!answer) return std::move(answer).take_error();
  std::string token = mobile::json_first_text_field(*answer, {"access_token"});
  // An answer can be read without error and still hold no token, so its own message is then
  // reported.
  if (token.empty())
    return Err("QQ Bot 鉴权失败：" +
               mobile::platform_error_message(*answer, "未返回 access_token"));
  return QqTokenAnswer{std::move(token), std::move(*answer)};
}

Result<std::string> QqTokenCache::access_token(net::HttpClient& client,
                                               const MobileChannelBinding& card) {
  const std::string key = cache_key(card);
  // Taken before the request, so the time the fetch takes shortens the cached life instead of
  // stretching it.
  const std::int64_t now = qq_now_seconds();
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it != entries_.end() && it->second.expiry > now) return it->second.token;
  }
  // The mutex is free during the request, so a slow fetch does not hold up other threads; two that
  // miss together both fetch, and the later store wins.
  auto fetched = fetch_qq_access_token(client, card);
  if (!fetched) return std::move(fetched).take_error();
  std::lock_guard lock(mutex_);
  entries_[key] = {fetched->token, now + qq_token_lifetime(fetched->answer)};
  return fetched->token;
}

void QqTokenCache::forget(const MobileChannelBinding& card) {
  std::lock_guard lock(mutex_);
  entries_.erase(cache_key(card));
}

std::vector<std::string> QqTokenCache::tokens() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  // Expired entries stay in the map until replaced or forgotten, so their tokens are listed too.
  for (const auto& [key, entry] : entries_) out.push_back(entry.token);
  return out;
}

// Pieces go out in order and the first failure ends the reply: if the second of three fails, the
// first has been posted and the third is not tried.
Status send_qq_reply(QqTokenCache& tokens, const MobileChannelBinding& card, const Json& message,
                     std::string_view text) {
  auto client = net::build_http_client(20);
  if (!client) return Err(client.error());
  auto token = tokens.access_token(*client, card);
  if (!token) return Err(token.error());
  const std::string plain = markdown_to_qq_text(text);
  const std::string scene = mobile::json_first_text_field(message, {"scene"});
  const std::string group = mobile::json_first_text_field(message, {"groupOpenid", "group_openid"});
  const std::string user =
      mobile::json_first_text_field(message, {"openid", "openId", "userOpenid"});
  const std::string message_id =
      mobile::json_first_text_field(message, {"messageId", "message_id"});
  const std::string event_id = mobile::json_first_text_field(message, {"eventId", "event_id"});
  std::string path;
  if (scene == "group" && group.empty()) return Err("缺少 QQ 群聊 group_openid，无法回复");
  // A group id decides the address even when the scene says otherwise; the user address is used
  // only without one.
  if (!group.empty()) {
    path = "/v2/groups/" + foundation::percent_encode(group) + "/messages";
  } else {
    if (user.empty()) return Err("缺少 QQ 用户 openid，无法回复");
    path = "/v2/users/" + foundation::percent_encode(user) + "/messages";
  }
  const std::string url = net::outside_host_url(net::OutsideHost::kQqBotApi) + path;
  for (const std::string& piece : mobile::split_reply_text(plain, kQqReplyLimit)) {
    // The number is taken once per piece, outside the attempt loop, so a resend after 401 carries
    // the same msg_seq and body.
    Json body = {{"content", piece}, {"msg_seq", g_msg_seq.fetch_add(1)}, {"msg_type", 0}};
    if (!event_id.empty()) body["event_id"] = event_id;
    if (!message_id.empty()) body["msg_id"] = message_id;
    net::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.body = body.dump();  // nlohmann's object keeps its keys sorted
    request.carries_secret = true;
    // The count starts at 0 for each piece, so each may be resent once; a second 401 falls through
    // to the HTTP error below.
    for (int attempt = 0;; ++attempt) {
      // Set anew on each attempt, since the token may have been replaced.
      request.headers = {{"Content-Type", "application/json"},
                         {"Authorization", "QQBot " + *token}};
      static constexpr mobile::PlatformErrorTexts kTexts{
          "QQ 回复发送失败: ", "QQ 回复响应读取失败: ", "", ""};
      auto answer = mobile::read_platform_answer(*client, request, kTexts);
      if (!answer) return Err(answer.error());
      // A refused token is dropped at once and the piece goes once more.
      if (answer->status == 401 && attempt == 0) {
        tokens.forget(card);
        token = tokens.access_token(*client, card);
        if (!token) return Err(token.error());
        continue;
      }
      if (answer->status < 200 || answer->status > 299)
        return Err("QQ 回复返回 HTTP " + std::to_string(answer->status) + "：" +
                   foundation::to_valid_utf8(answer->body));
      break;
    }
  }
  return Ok();
}

}  // namespace lumenhold::channels
