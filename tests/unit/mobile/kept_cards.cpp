// The rooms' card rules, kept for the whole binary as the program keeps them
// once its bridge is built: the records' tests load the state with no bridge
// of their own.
#include <gtest/gtest.h>

#include "channels/channels.h"
#include "mobile/bridge.h"

namespace lumenhold::mobile {
namespace {

class RoomsCards : public ::testing::Environment {
 public:
  void SetUp() override {
    MobileBridge bridge;
    channels::register_chat_channels(bridge);
  }
};

[[maybe_unused]] ::testing::Environment* const kCards =
    ::testing::AddGlobalTestEnvironment(new RoomsCards);

}  // namespace
}  // namespace lumenhold::mobile
