/*
 * Checks the tokens that allow a stored profile to be overwritten. A token is created for an app,
 * profile id, name and payload; claiming it needs the same app, name and payload, and the claim
 * then either commits or gives the token back. The tokens are kept outside the fixture, under a
 * clock the tests move by hand.
 */
#include "deeplink/confirmations.h"

#include <atomic>

#include <gtest/gtest.h>

#include "foundation/clock.h"

namespace lumenhold::deeplink {
namespace {

using foundation::OrderedJson;

const OrderedJson kData = OrderedJson::parse(R"({"name":"Relay","apiKey":"sk-1","n":1})");

class ConfirmationsTest : public ::testing::Test {
 protected:
  std::atomic<std::uint64_t> now_{1'000'000};
  // Reads now_ through this, so now_ has to be declared first and outlive the clock.
  foundation::ScopedMonotonicClock clock_{[this] { return now_.load(); }};
};

TEST_F(ConfirmationsTest, ClaimOnceThenGone) {
  const std::string token = create_overwrite_confirmation("codex", "id1", "Relay", kData);
  EXPECT_EQ(token.size(), 36u);
  // The members come in another order than in kData and still match, because the payload is
  // compared in sorted form.
  auto claim = claim_overwrite_confirmation(
      token, "codex", "Relay", OrderedJson::parse(R"({"n":1,"apiKey":"sk-1","name":"Relay"})"));
  ASSERT_TRUE(claim) << claim.error();
  EXPECT_EQ(claim->record().profile_id, "id1");
  // Only the commit uses the token up.
  claim->commit();
  auto again = claim_overwrite_confirmation(token, "codex", "Relay", kData);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), kConfirmationExpiredText);
}

TEST_F(ConfirmationsTest, ReleasedClaimCanBeClaimedAgain) {
  const std::string token = create_overwrite_confirmation("codex", "id1", "Relay", kData);
  {
    // The claim leaves scope without a commit, which releases the token.
    auto claim = claim_overwrite_confirmation(token, "codex", "Relay", kData);
    ASSERT_TRUE(claim);
  }
  EXPECT_TRUE(claim_overwrite_confirmation(token, "codex", "Relay", kData));
}

// Case counts in app and name, and the number 1 differs from 1.0.
TEST_F(ConfirmationsTest, AnyMismatchEndsTheToken) {
  const struct {
    std::string app, name;
    OrderedJson data;
  } cases[] = {
      {"codex", "Relay", OrderedJson::parse(R"({"name":"Relay","apiKey":"sk-2","n":1})")},
      {"codex", "Relay", OrderedJson::parse(R"({"name":"Relay","apiKey":"sk-1","n":1.0})")},
      {"Codex", "Relay", kData},
      {"codex", "relay", kData},
  };
  for (const auto& c : cases) {
    const std::string token = create_overwrite_confirmation("codex", "id1", "Relay", kData);
    EXPECT_FALSE(claim_overwrite_confirmation(token, c.app, c.name, c.data));
    // Even the right values fail now: the mismatch ended the token.
    EXPECT_FALSE(claim_overwrite_confirmation(token, "codex", "Relay", kData));
  }
  EXPECT_FALSE(claim_overwrite_confirmation("made-up", "codex", "Relay", kData));
}

TEST_F(ConfirmationsTest, ValidForExactly600Seconds) {
  const std::string a = create_overwrite_confirmation("codex", "id1", "Relay", kData);
  const std::string b = create_overwrite_confirmation("codex", "id1", "Relay", kData);
  // A token exactly as old as the lifetime still works; one millisecond later it does not.
  now_ += kConfirmationLifetimeMillis;
  EXPECT_TRUE(claim_overwrite_confirmation(a, "codex", "Relay", kData));
  now_ += 1;
  EXPECT_FALSE(claim_overwrite_confirmation(b, "codex", "Relay", kData));
}

TEST_F(ConfirmationsTest, HoldsAtMost128) {
  const std::string oldest = create_overwrite_confirmation("codex", "id", "Relay", kData);
  for (int i = 0; i < 128; ++i) {
    // Moves the clock so the first token is strictly the oldest. With 129 created and 128 kept, it
    // is the one dropped.
    now_ += 1;
    create_overwrite_confirmation("codex", "id", "Relay", kData);
  }
  EXPECT_EQ(confirmation_count_for_tests(), 128u);
  EXPECT_FALSE(claim_overwrite_confirmation(oldest, "codex", "Relay", kData));
}

TEST(CanonicalJsonTest, SortsMembersAtEveryLevel) {
  EXPECT_EQ(
      canonical_json(OrderedJson::parse(R"({"b":{"y":1,"x":[true,null,"\u0001é"]},"a":1.5})")),
      "{\"a\":1.5,\"b\":{\"x\":[true,null,\"\\u0001é\"],\"y\":1}}");
  // The fingerprint keeps the number's form.
  EXPECT_NE(import_fingerprint(OrderedJson::parse("1")),
            import_fingerprint(OrderedJson::parse("1.0")));
}

}  // namespace
}  // namespace lumenhold::deeplink
