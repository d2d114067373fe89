/*
 * Drives the Gemini profile commands through the dispatch table as one continuous story: add,
 * reorder, update, switch, read status, delete, import. Each step relies on the profiles and live
 * configuration left by those before it, so the calls can't be reordered freely.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "commands/dispatch.h"
#include "commands/worker_pool.h"
#include "foundation/app_state.h"
#include "foundation/data_dir.h"
#include "platform/user_env.h"
#include "unit/commands/call_helper.h"
#include "unit/support/temp_home.h"

namespace lumenhold::commands {
namespace {

using foundation::OrderedJson;

class GeminiCommandTable : public testing::CommandTableTest {};

TEST_F(GeminiCommandTable, ProfilesSwitchStatusAndImportThroughTheTable) {
  // Must run before the switch below, which gives the status something to report.
  EXPECT_TRUE(ok_json("get_gemini_status", "{}").is_null());
  const OrderedJson a = ok_json(
      "add_gemini_profile",
      R"({"name":"A","apiKey":"AIza-abcdefghijklmnopqrst-1234","baseUrl":"","model":null})");
  EXPECT_EQ(a["baseUrl"], "https://generativelanguage.googleapis.com");
  EXPECT_EQ(a["model"], "");
  const OrderedJson b =
      ok_json("add_gemini_profile", R"({"name":"B","apiKey":"k-b","baseUrl":"https://b"})");
  const std::string bid = b["id"].get<std::string>();
  // Only B's id is sent; A is left out yet stays stored, since the switch below still finds it.
  const OrderedJson list = ok_json("reorder_gemini_profiles", R"({"ids":[")" + bid + R"("]})");
  EXPECT_EQ(list["profiles"][0]["name"], "B");
  const OrderedJson updated = ok_json(
      "update_gemini_profile",
      R"({"id":")" + bid + R"(","name":"B","apiKey":"","baseUrl":"https://b2/","model":"gm"})");
  EXPECT_EQ(updated["baseUrl"], "https://b2");

  const std::string aid = a["id"].get<std::string>();
  EXPECT_TRUE(ok_json("switch_gemini_profile", R"({"id":")" + aid + R"("})").is_null());
  const OrderedJson status = ok_json("get_gemini_status", "{}");
  // First six and last four characters survive around four asterisks.
  EXPECT_EQ(status["apiKey"], "AIza-a****1234") << "masked";
  EXPECT_EQ(status["authType"], "gemini-api-key");
  EXPECT_EQ(status["source"], "env");
  // Refused as a duplicate: the live key is still A's, and A is still stored.
  EXPECT_EQ(error_of("import_gemini_current", R"({"name":""})"), "该配置已存在");
  EXPECT_EQ(error_of("switch_gemini_profile", R"({"id":"nope"})"), "配置未找到");
  EXPECT_TRUE(ok_json("delete_gemini_profile", R"({"id":")" + aid + R"("})").is_null());
  // Deleting A left the live configuration in place, so the import now succeeds and recovers the
  // full key.
  const OrderedJson imported = ok_json("import_gemini_current", R"({"name":""})");
  EXPECT_EQ(imported["apiKey"], "AIza-abcdefghijklmnopqrst-1234");
  EXPECT_EQ(imported["isActive"], true);
  // Two added, one deleted, one imported: B and the import remain.
  EXPECT_EQ(ok_json("get_gemini_profiles", "{}")["profiles"].size(), 2u);
}

}  // namespace
}  // namespace lumenhold::commands
