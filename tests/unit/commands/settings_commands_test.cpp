/*
 * Saves settings through two dispatchers, the fixture's own and one whose services carry hotkey
 * callbacks, and compares the answers. Both work on the same app, state and pool, so only the
 * callbacks set them apart.
 */
#include <gtest/gtest.h>

#include <string>

#include "commands/command_table.h"
#include "commands/dispatch.h"
#include "unit/commands/call_helper.h"

namespace lumenhold::commands {
namespace {

using foundation::OrderedJson;

class SettingsCommandTable : public testing::CommandTableTest {
 protected:
  // Starts from the settings as stored and replaces one member, so the save gets a full settings
  // object and leaves the other values as they were.
  std::string settings_with(const std::string& shortcut) {
    OrderedJson settings = ok_json("get_app_settings", "{}");
    settings["globalShortcut"] = shortcut;
    OrderedJson args;
    args["settings"] = settings;
    return args.dump();
  }
};

// A shortcut saved where no host registers one says so; with a host, or with
// no shortcut, the answer stays null.
TEST_F(SettingsCommandTable, AShortcutSavedWithoutAHostThatRegistersOneSaysWhereItApplies) {
  const OrderedJson answer = ok_json("save_app_settings", settings_with("Ctrl+Shift+K"));
  ASSERT_TRUE(answer.is_object()) << answer.dump();
  EXPECT_NE(answer["hotkeyNotice"].get<std::string>().find("窗口程序中生效"), std::string::npos);
  EXPECT_NE(answer["hotkeyNoticeEn"].get<std::string>().find("window program"), std::string::npos);
  EXPECT_EQ(ok_json("get_app_settings", "{}")["globalShortcut"], "Ctrl+Shift+K") << "it is saved";
  EXPECT_TRUE(ok_json("save_app_settings", settings_with("")).is_null());

  std::string registered;
  AppServices services;
  services.proxy = &proxy_;
  services.hotkey.check = [](const std::string&) -> Status { return Ok(); };
  // Keeps a reference to the local string, which has to outlive the dispatcher that holds the
  // callback.
  services.hotkey.apply = [&registered](const std::string& s) -> Status {
    registered = s;
    return Ok();
  };
  Dispatcher windowed{app_, state_, pool_, command_table(), {}, services};
  auto out = testing::call_json(windowed, "save_app_settings", settings_with("Ctrl+Alt+L"));
  ASSERT_TRUE(out.answered && out.reply.ok) << out.reply.body;
  EXPECT_EQ(out.reply.body, "null");
  // The shortcut text reaches the host as it was typed.
  EXPECT_EQ(registered, "Ctrl+Alt+L");
}

}  // namespace
}  // namespace lumenhold::commands
