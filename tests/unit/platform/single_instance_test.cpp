#include "platform/single_instance.h"

#include <gtest/gtest.h>

#include <future>

#include "unit/support/temp_home.h"
#include "unit/support/waits.h"

namespace lumenhold::platform {
namespace {

TEST(SingleInstance, WireFormRoundTripsAndRefusesDamage) {
  const InstanceMessage m{{"/usr/bin/lumenhold", "lumenhold://v1/import?a=1&b=2", "", "中文"},
                          "/home/u"};
  const std::string bytes = encode_instance_message(m);
  auto back = decode_instance_message(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, m);
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    EXPECT_FALSE(decode_instance_message(std::string_view(bytes).substr(0, cut))) << cut;
  }
  EXPECT_FALSE(decode_instance_message(bytes + "x"));
}

TEST(SingleInstance, ASecondClaimHandsItsArgumentsToTheFirst) {
  lumenhold::testing::TempHome home;
  std::promise<InstanceMessage> got;
  auto first = claim_single_instance("com.lumenhold.test",
                                     [&](InstanceMessage m) { got.set_value(std::move(m)); });
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->marker);

  auto second = claim_single_instance("com.lumenhold.test", nullptr);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->marker);
  const InstanceMessage m{{"/usr/bin/lumenhold", "lumenhold://v1/import"}, "/tmp"};
  ASSERT_TRUE(send_to_first_instance("com.lumenhold.test", m));
  auto future = got.get_future();
  ASSERT_EQ(future.wait_for(testing::kEventDeadline), std::future_status::ready);
  EXPECT_EQ(future.get(), m);

  // Released, the marker is free for the next process to claim.
  first->marker->release();
  auto third = claim_single_instance("com.lumenhold.test", nullptr);
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->marker);
}

}  // namespace
}  // namespace lumenhold::platform
