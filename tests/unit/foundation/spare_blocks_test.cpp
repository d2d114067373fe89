#include "foundation/spare_blocks.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace lumenhold::foundation {
namespace {

struct TextUse;
struct ListUse;

// What a value leaves behind is room, never bytes or elements; a value past
// the room limit, or one with no room, is not kept.
TEST(SpareRoomTest, KeepsRoomNotContent) {
  std::string text(200, 'k');
  const std::size_t room = text.capacity();
  SpareText<TextUse>::give(std::move(text), 1024);
  std::string again = SpareText<TextUse>::take();
  EXPECT_TRUE(again.empty());
  EXPECT_GE(again.capacity(), room);

  SpareText<TextUse>::give(std::string(4096, 'x'), 1024);
  SpareText<TextUse>::give(std::string("short"), 1024);
  EXPECT_EQ(SpareText<TextUse>::take().capacity(), std::string().capacity());

  std::vector<std::pair<std::string, std::string>> list{{"Set-Cookie", "a=b"}, {"X", "y"}};
  SpareRoom<decltype(list), ListUse>::give(std::move(list), 16);
  auto kept = SpareRoom<decltype(list), ListUse>::take();
  EXPECT_TRUE(kept.empty());
  EXPECT_GE(kept.capacity(), 2u);
}

}  // namespace
}  // namespace lumenhold::foundation
