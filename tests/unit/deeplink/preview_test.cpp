#include "deeplink/preview.h"

#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "codex/profile_commands.h"
#include "codex/profile_store.h"
#include "foundation/events.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "shell/tools.h"
#include "unit/support/temp_home.h"

namespace lumenhold::deeplink {
namespace {

using foundation::OrderedJson;

struct Captured {
  std::string event;
  OrderedJson payload;
};

class PreviewTest : public ::testing::Test {
 protected:
  void SetUp() override { foundation::init_logging(); }

  // What the preview hands the pages.
  const foundation::EventSink sink_ = [this](std::string_view event, std::string json) {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), OrderedJson::parse(json)});
  };

  std::vector<Captured> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  testing::TempHome home_;
  std::mutex mutex_;
  std::vector<Captured> events_;
};

std::string v1_link(std::string_view name, std::string_view key) {
  return "lumenhold://v1/import?resource=provider&app=codex&name=" + std::string(name) +
         "&endpoint=https://api.example.com&apiKey=" + std::string(key) +
         "&model=m&homepage=https://h.example&enabled=true";
}

TEST_F(PreviewTest, SameNameGivesConflictAndLogHoldsNoKey) {
  codex::CodexProfileInput relay;
  relay.name = "Relay", relay.api_key = "k", relay.base_url = "https://x";
  ASSERT_TRUE(codex::add_codex_profile(relay));
  handle_deep_link(v1_link("Relay", "sk-secret-1"), shell::tool_descriptors(), sink_);
  handle_deep_link(v1_link("relay", "sk-secret-1"), shell::tool_descriptors(), sink_);
  handle_deep_link("lumenhold://v2/x", shell::tool_descriptors(), sink_);
  const auto got = events();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].event, "deeplink-import");
  const OrderedJson& conflict = got[0].payload["conflict"];
  EXPECT_EQ(conflict["existingName"], "Relay");
  EXPECT_EQ(conflict["suggestedName"], "Relay (2)");
  EXPECT_EQ(conflict["confirmationToken"].get<std::string>().size(), 36u);
  EXPECT_FALSE(got[1].payload.contains("conflict"));
  EXPECT_EQ(got[2].event, "deeplink-import-error");
  EXPECT_EQ(got[2].payload.dump(), R"({"message":"不支持的深链版本"})");

  auto log = foundation::read_file(foundation::log_path());
  ASSERT_TRUE(log);
  EXPECT_NE(log->find("[deep-link] 解析成功：lumenhold://v1/import（kind=profile，app=codex）"),
            std::string::npos);
  EXPECT_NE(log->find("[deep-link] 解析失败（lumenhold://[unsupported]）"), std::string::npos);
  EXPECT_EQ(log->find("sk-secret-1"), std::string::npos);
}

TEST_F(PreviewTest, DamagedStoreIsLeftUntouched) {
  const auto path = codex::codex_profiles_path();
  std::filesystem::create_directories(path.parent_path());
  ASSERT_TRUE(foundation::write_file_atomic(path, "{ damaged"));
  handle_deep_link(v1_link("Relay", "k"), shell::tool_descriptors(), sink_);
  auto after = foundation::read_file(path);
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, "{ damaged");
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].event, "deeplink-import");
}

TEST(ConflictTest, TrimmedNameAndFreeSuggestion) {
  auto c = build_deep_link_conflict({"fetch", "fetch (2)"}, " fetch ", "t");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->existing_name, "fetch");
  EXPECT_EQ(c->suggested_name, "fetch (3)");
  EXPECT_FALSE(build_deep_link_conflict({"Fetch"}, "fetch", "t"));
  EXPECT_FALSE(existing_profiles_for_app(shell::tool_descriptors(), "opencode"));
}

}  // namespace
}  // namespace lumenhold::deeplink
