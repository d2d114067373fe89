// The toolbox tests' own channels: the store names none, so its tests keep
// three made-up channels' card rules for the whole binary, kept in an order
// that is not their rank order.
#include <gtest/gtest.h>

#include "codex_toolbox/channel_card.h"
#include "codex_toolbox/state.h"
#include "codex_toolbox/state_store.h"
#include "foundation/text.h"

namespace lumenhold::codex_toolbox {
namespace {

class TestCardRules : public ::testing::Environment {
 public:
  void SetUp() override {
    ChannelCardRules gamma;
    gamma.key = "gamma";
    gamma.rank = 2;
    gamma.fields = {{"appId", false, true, true, nullptr},
                    {"appSecret", true, true, true, nullptr}};
    gamma.qr_still_shown = [](const MobileChannelBinding& card) {
      return foundation::trim(card.qr_url).starts_with("https://") && qr_code_is_fresh(card);
    };
    gamma.qr_expired_status = "gamma code expired";
    keep_channel_card_rules(gamma);

    ChannelCardRules alpha;
    alpha.key = "alpha";
    alpha.aliases = {"a1", "first"};
    alpha.rank = 0;
    alpha.fields = {
        {"appId", false, true, true, nullptr},
        {"appSecret", true, true, true, nullptr},
        {"baseUrl", false, false, false, [] { return std::string("https://alpha.example"); }}};
    keep_channel_card_rules(alpha);

    ChannelCardRules beta;
    beta.key = "beta";
    beta.rank = 1;
    beta.fields = {
        {"botToken", true, true, true, nullptr},
        {"baseUrl", false, false, false, [] { return std::string("https://beta.example"); }},
        {"corpId", false, false, false, nullptr}};
    beta.qr_still_shown = qr_code_is_fresh;
    beta.qr_expired_status = "beta code expired";
    keep_channel_card_rules(beta);
  }
};

[[maybe_unused]] ::testing::Environment* const kRules =
    ::testing::AddGlobalTestEnvironment(new TestCardRules);

}  // namespace
}  // namespace lumenhold::codex_toolbox
