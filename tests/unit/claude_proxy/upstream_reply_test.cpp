/*
 * Checks how an upstream's reply is made fit to show and how its size is bounded. The masking
 * cases replace the held key and header credentials with four asterisks, the excerpt cases add a
 * length cut and repair of invalid UTF-8, and the budget case walks one shared byte count through
 * several holders.
 */
#include "claude_proxy/upstream_reply.h"

#include <gtest/gtest.h>

namespace lumenhold::claude_proxy {
namespace {

constexpr std::string_view kKey = "sk-proj-Zq81mXv0aLkT42";

TEST(WithoutUpstreamSecrets, HidesTheKeyAndEveryBearerOrXApiKeyValue) {
  // Bearer and x-api-key values are masked even when they differ from kKey. The key itself is
  // masked wherever it occurs, once per occurrence, so two glued copies give eight asterisks. A
  // truncated key at the end of the text is masked too, but a bare "sk-" is left alone.
  const struct {
    const char* what;
    std::string text;
    std::string expected;
  } cases[] = {
      {"quoted in prose", "Incorrect API key provided: sk-proj-Zq81mXv0aLkT42.",
       "Incorrect API key provided: ****."},
      {"after a word", "invalid token sk-proj-Zq81mXv0aLkT42", "invalid token ****"},
      {"a JSON member", R"({"api_key": "sk-proj-Zq81mXv0aLkT42", "n": 1})",
       R"({"api_key": "****", "n": 1})"},
      {"a query pair", "https://x.example/v1?key=sk-proj-Zq81mXv0aLkT42&a=b",
       "https://x.example/v1?key=****&a=b"},
      {"twice, glued to other text", "sk-proj-Zq81mXv0aLkT42sk-proj-Zq81mXv0aLkT42!", "********!"},
      {"a cut text ending in the key's start", "the key sk-proj-Zq81", "the key ****"},
      {"three bytes of its start are no secret", "ask-p then sk-", "ask-p then sk-"},
      {"another bearer token", "Authorization: Bearer eyJhbGciOi.J9x_y-z",
       "Authorization: Bearer ****"},
      {"bearer in lower case, in JSON", R"({"auth":"bearer abc123"})", R"({"auth":"bearer ****"})"},
      {"bearer as part of a word", "Bearers of bad news", "Bearers of bad news"},
      {"an x-api-key header", "x-api-key: other-key-77\nnext", "x-api-key: ****\nnext"},
      {"an x-api-key member", R"({"X-Api-Key":"other-key-77"})", R"({"X-Api-Key":"****"})"},
      {"an x-api-key pair", "x-api-key=other-key-77;", "x-api-key=****;"},
      {"nothing secret", "上游返回 500：overloaded", "上游返回 500：overloaded"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(without_upstream_secrets(c.text, kKey), c.expected) << c.what;
  }
  // No key held: only the header values go.
  EXPECT_EQ(without_upstream_secrets("Bearer abc sk-x", ""), "Bearer **** sk-x");
}

TEST(ReplyExcerpt, CutsAfterMaskingSoNoPieceOfTheKeyStays) {
  // The key straddles the cut at 20 characters.
  const std::string body = "0123456789abcdef " + std::string(kKey) + " tail";
  // The key starts at offset 17, so 20 characters keep three of the mask's four asterisks. Cutting
  // first would leave "sk-", which is too short to be masked.
  EXPECT_EQ(reply_excerpt(body, kKey, 20), "0123456789abcdef ***");
  // Each invalid byte becomes its own U+FFFD, three bytes in UTF-8.
  EXPECT_EQ(reply_excerpt("\xff\xfe ok", kKey), "\xEF\xBF\xBD\xEF\xBF\xBD ok");
  EXPECT_EQ(reply_excerpt(std::string(500, 'a'), kKey), std::string(200, 'a'));
}

TEST(ReplyBudget, BoundsOneReplyAndAllTogether) {
  ReplyBudget budget(100, 150);
  HeldBytes a(budget);
  HeldBytes b(budget);
  EXPECT_EQ(a.hold(101), HeldBytes::Fit::kTooLarge);
  EXPECT_EQ(a.hold(100), HeldBytes::Fit::kOk);
  // 100 + 60 would pass the shared 150, though 60 is within the limit for one reply.
  EXPECT_EQ(b.hold(60), HeldBytes::Fit::kNoRoom);
  EXPECT_EQ(b.hold(50), HeldBytes::Fit::kOk);
  EXPECT_EQ(budget.held(), 150u);
  // hold() sets the holder's total instead of adding to it, so the shared count falls from 150 to
  // 90.
  EXPECT_EQ(a.hold(40), HeldBytes::Fit::kOk);  // shrinking gives back
  // 40 + 110 would just fit the shared 150, so this refusal comes from the limit of 100 per reply.
  EXPECT_EQ(b.hold(110), HeldBytes::Fit::kTooLarge);
  EXPECT_EQ(b.hold(100), HeldBytes::Fit::kOk);
  {
    HeldBytes c(budget);
    EXPECT_EQ(c.hold(11), HeldBytes::Fit::kNoRoom);
    EXPECT_EQ(c.hold(10), HeldBytes::Fit::kOk);
  }
  // Leaving the scope gave back c's 10 bytes without a release() call.
  EXPECT_EQ(budget.held(), 140u);
  a.release();
  b.release();
  EXPECT_EQ(budget.held(), 0u);
  EXPECT_EQ(mib_text(kUpstreamReplyLimit), "32 MiB");
}

}  // namespace
}  // namespace lumenhold::claude_proxy
