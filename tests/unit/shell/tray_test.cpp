/*
 * Checks the tray from the menu's data to the clicks on it. Menus are built from tool lists,
 * either made up here or read from stores saved in a temporary home, and compared item by item; a
 * switch is then run by key and profile id and the menu built again to see the marks move. The
 * last tests put a Tray on a host that records the menus it is handed, and drive it by store
 * saves, menu ids and refreshes. Where a test touches the stores, the temporary home comes first
 * and the data folder reset right after it, so that paths resolve inside that home.
 */
#include "shell/tray.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "claude/profile_store.h"
#include "foundation/data_dir.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "gemini/profile_store.h"
#include "gemini/switch.h"
#include "grok/profile_store.h"
#include "opencode/profile_store.h"
#include "platform/user_env.h"
#include "shell/tools.h"
#include "unit/support/temp_home.h"
#include "unit/support/waits.h"

namespace lumenhold::shell {
namespace {

using Kind = TrayMenuItem::Kind;

// The loader holds its own copy of the entries, so it gives the same list however often a menu is
// built. The switch reports success and changes nothing.
TrayTool fixed_tool(std::string key, std::string title, std::vector<TrayProfileEntry> entries) {
  return {std::move(key), std::move(title), [entries] { return entries; },
          [](foundation::AppState&, const std::string&, const foundation::EventSink&) -> Status {
            return Ok();
          }};
}

// The key is built from p.id, since `id` has been moved from by then; "p1" gives "sk-p1".
claude::Profile profile(std::string id, std::string name, bool active) {
  claude::Profile p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.api_key = "sk-" + p.id;
  p.is_active = active;
  p.created_at = "1";
  return p;
}

// An expected profile item: enabled in each case, with `on` as its check mark and no children.
TrayMenuItem check(std::string id, std::string text, bool on) {
  return {Kind::kCheckItem, std::move(id), std::move(text), true, on};
}

TEST(TrayMenu, RootOrderTitlesIdsAndMarks) {
  const std::vector<TrayTool> tools = {
      fixed_tool("claude", "Claude",
                 {{"a", "One", false}, {"b", "Two", true}, {"c", "Three", true}}),
      fixed_tool("codex", "Codex", {}),
      fixed_tool("gemini", "Gemini", {{"g:1", "", true}}),
  };
  const std::vector<TrayMenuItem> menu = build_tray_menu(tools);
  // Three tools give three submenus, in the order of the list, then the separator, the show item
  // and the quit item: 3 + 1 + 2 = 6.
  ASSERT_EQ(menu.size(), 6u);

  // Both active profiles are checked; the title names the first of them.
  EXPECT_EQ(menu[0], (TrayMenuItem{Kind::kSubmenu,
                                   "",
                                   "Claude · Two",
                                   true,
                                   false,
                                   {check("tray-switch:claude:a", "One", false),
                                    check("tray-switch:claude:b", "Two", true),
                                    check("tray-switch:claude:c", "Three", true)}}));
  // A tool without profiles keeps its submenu, with one disabled item in it. That item's id has
  // another prefix than the switch ids, so it does not parse as a switch.
  EXPECT_EQ(menu[1], (TrayMenuItem{Kind::kSubmenu,
                                   "",
                                   "Codex",
                                   true,
                                   false,
                                   {{Kind::kItem, "tray-empty:codex", "暂无配置", false, false}}}));
  // An active profile without a name: the title ends with the separator.
  EXPECT_EQ(menu[2].text, "Gemini · ");
  // The profile id goes in as it is, colon included. Reading it back works because the key ends at
  // the first colon after the prefix.
  EXPECT_EQ(menu[2].children[0].id, "tray-switch:gemini:g:1");
  EXPECT_EQ(menu[3].kind, Kind::kSeparator);
  EXPECT_EQ(menu[4], (TrayMenuItem{Kind::kItem, "show", "显示主窗口"}));
  EXPECT_EQ(menu[5], (TrayMenuItem{Kind::kItem, "quit", "退出"}));
}

// Repeats a piece of any length in bytes, which the count constructor of std::string cannot do for
// a character such as 名.
std::string repeated(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// The switch overlay's rule: past 60 characters, 59 and an ellipsis; characters,
// not bytes, are counted, and a multi-byte character is never split.
TEST(TrayMenu, ProfileLabelCutsPastSixtyCharacters) {
  // The limit is tried from both sides: 60 characters stay whole, 61 become 59 and the ellipsis,
  // again 60 in all. Sixty times 名 is 180 bytes in UTF-8 and still fits. The last name has 58 + 1
  // + 1 + 1 = 61 characters, so 58 letters and the emoji are kept. Counted in UTF-16 units the
  // emoji would take two, and a cut after 59 would fall inside it.
  struct Case {
    std::string name;
    std::string label;
  } cases[] = {
      {"", ""},
      {"Work", "Work"},
      {std::string(60, 'n'), std::string(60, 'n')},
      {std::string(61, 'n'), std::string(59, 'n') + "…"},
      {repeated("名", 60), repeated("名", 60)},
      {repeated("名", 100), repeated("名", 59) + "…"},
      {std::string(58, 'n') + "😀名x", std::string(58, 'n') + "😀…"},
  };
  for (const auto& c : cases) EXPECT_EQ(tray_profile_label(c.name), c.label) << c.name;
}

// The cut applies to the item and to the submenu's title.
TEST(TrayMenu, LongNamesAreCut) {
  const std::string fits(60, 'n');
  const std::string long_name = repeated("名", 100);
  const std::vector<TrayTool> tools = {
      fixed_tool("claude", "Claude", {{"a", fits, false}, {"b", long_name, true}})};
  const std::vector<TrayMenuItem> menu = build_tray_menu(tools);
  const std::string cut = repeated("名", 59) + "…";
  // The tool's name and the separator do not count towards the limit, so this title is longer than
  // 60 characters: 9 for "Claude · " and 60 for the cut name.
  EXPECT_EQ(menu[0].text, "Claude · " + cut);
  EXPECT_EQ(menu[0].children[0].text, fits);
  EXPECT_EQ(menu[0].children[1].text, cut);
  // Only the shown text is cut; the id still has to find the profile.
  EXPECT_EQ(menu[0].children[1].id, "tray-switch:claude:b");
}

TEST(TrayMenu, BuiltInToolsReadTheStoresAndAbsentStoresAreEmpty) {
  lumenhold::testing::TempHome home;
  foundation::reset_data_dir_for_tests();
  claude::ProfilesData data;
  data.profiles.push_back(profile("p1", "Work", true));
  data.profiles.push_back(profile("p2", "Home", false));
  ASSERT_TRUE(claude::write_claude_profiles_file(claude::claude_profiles_path(), data));

  const std::vector<TrayMenuItem> menu = build_tray_menu(tray_tools());
  // Five tools, the separator, show and quit. The four tools after Claude have no store file in
  // this home and must come out as empty, not as errors.
  ASSERT_EQ(menu.size(), 8u);
  EXPECT_EQ(menu[0].text, "Claude · Work");
  EXPECT_EQ(menu[0].children,
            (std::vector<TrayMenuItem>{check("tray-switch:claude:p1", "Work", true),
                                       check("tray-switch:claude:p2", "Home", false)}));
  const char* keys[] = {"codex", "gemini", "grok", "opencode"};
  const char* titles[] = {"Codex", "Gemini", "Grok", "OpenCode"};
  // The menu's order is fixed here as well: Gemini is at index 2 and OpenCode at index 4, which
  // the tests below rely on.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(menu[1 + i].text, titles[i]);
    ASSERT_EQ(menu[1 + i].children.size(), 1u);
    EXPECT_EQ(menu[1 + i].children[0].id, std::string("tray-empty:") + keys[i]);
    EXPECT_FALSE(menu[1 + i].children[0].enabled);
  }
}

TEST(TrayMenu, GeminiListsItsProfilesAndAClickSwitches) {
  lumenhold::testing::TempHome home;
  foundation::reset_data_dir_for_tests();
  gemini::GeminiProfilesData data;
  data.profiles.push_back({"g1", "Work", "AIza-1", "https://g1", "m1", true, "1"});
  data.profiles.push_back({"g2", "Home", "AIza-2", "https://g2", "", false, "2"});
  ASSERT_TRUE(gemini::save_gemini_profiles(data).ok());

  // Taken by value: the menu is a temporary that ends with this statement, and a reference to one
  // of its items would dangle.
  const TrayMenuItem gemini_before = build_tray_menu(tray_tools())[2];
  EXPECT_EQ(gemini_before.text, "Gemini · Work");
  EXPECT_EQ(gemini_before.children,
            (std::vector<TrayMenuItem>{check("tray-switch:gemini:g1", "Work", true),
                                       check("tray-switch:gemini:g2", "Home", false)}));

  foundation::AppState state;
  int refreshes = 0;
  switch_from_tray(tray_tools(), state, {"gemini", "g2"}, [&] { ++refreshes; });
  EXPECT_EQ(refreshes, 1);
  // A switch shows in three places: the user variable holds the second profile's key, the tool's
  // own settings file exists, and the menu built from the store has the mark on g2 instead of g1.
  EXPECT_EQ(platform::read_user_env_var(gemini::kGeminiApiKeyVar), "AIza-2");
  EXPECT_TRUE(std::filesystem::exists(home.home() / ".gemini" / "settings.json"));
  EXPECT_EQ(build_tray_menu(tray_tools())[2].children,
            (std::vector<TrayMenuItem>{check("tray-switch:gemini:g1", "Work", false),
                                       check("tray-switch:gemini:g2", "Home", true)}));
}

TEST(TrayMenu, OpenCodeListsItsProfilesAndAClickSwitches) {
  lumenhold::testing::TempHome home;
  foundation::reset_data_dir_for_tests();
  opencode::OpenCodeProfilesData data;
  data.profiles.push_back({"o1", "Work", "sk-1", "", "m1", "openai", true, "1"});
  data.profiles.push_back({"o2", "Home", "sk-2", "https://o2", "m2", "deepseek", false, "2"});
  ASSERT_TRUE(opencode::save_opencode_profiles(data).ok());

  const TrayMenuItem before = build_tray_menu(tray_tools())[4];
  EXPECT_EQ(before.text, "OpenCode · Work");
  EXPECT_EQ(before.children,
            (std::vector<TrayMenuItem>{check("tray-switch:opencode:o1", "Work", true),
                                       check("tray-switch:opencode:o2", "Home", false)}));

  foundation::AppState state;
  int refreshes = 0;
  switch_from_tray(tray_tools(), state, {"opencode", "o2"}, [&] { ++refreshes; });
  EXPECT_EQ(refreshes, 1);
  const auto written = foundation::parse_json(
      lumenhold::testing::read_file(home.home() / ".config" / "opencode" / "opencode.json"));
  ASSERT_TRUE(written.ok()) << written.error();
  // The provider id and the model joined by a slash: "deepseek" and "m2" from profile o2.
  EXPECT_EQ(written->at("model"), "deepseek/m2");
  EXPECT_EQ(build_tray_menu(tray_tools())[4].children,
            (std::vector<TrayMenuItem>{check("tray-switch:opencode:o1", "Work", false),
                                       check("tray-switch:opencode:o2", "Home", true)}));
}

TEST(TrayMenu, GrokProfilesAreListedAndAClickSwitches) {
  lumenhold::testing::TempHome home;
  foundation::reset_data_dir_for_tests();
  grok::GrokProfilesData data;
  for (const char* id : {"g1", "g2"}) {
    grok::GrokProfile p;
    p.id = id;
    p.name = std::string("Grok ") + id;
    p.api_key = std::string("xai-") + id;
    p.base_url = "https://g/v1";
    p.is_active = p.id == "g1";
    p.created_at = "1";
    data.profiles.push_back(p);
  }
  ASSERT_TRUE(grok::save_grok_profiles(data).ok());
  // Looks for the submenu by the start of its title, since the rest changes with the active
  // profile. Without such a submenu it gives a blank item, whose empty text fails the title check.
  auto grok_menu = [] {
    for (const auto& item : build_tray_menu(tray_tools()))
      if (item.text.rfind("Grok", 0) == 0) return item;
    return TrayMenuItem{};
  };
  TrayMenuItem menu = grok_menu();
  EXPECT_EQ(menu.text, "Grok · Grok g1");
  EXPECT_EQ(menu.children,
            (std::vector<TrayMenuItem>{check("tray-switch:grok:g1", "Grok g1", true),
                                       check("tray-switch:grok:g2", "Grok g2", false)}));

  foundation::AppState state;
  int refreshes = 0;
  // The id goes through the parser as a click's would, so the text built into the menu and the
  // arguments of the switch are tied together: key "grok", profile "g2".
  switch_from_tray(tray_tools(), state, *parse_tray_switch_id("tray-switch:grok:g2"),
                   [&] { ++refreshes; });
  EXPECT_EQ(refreshes, 1);
  EXPECT_NE(
      lumenhold::testing::read_file(home.home() / ".grok/config.toml").find("api_key = \"xai-g2\""),
      std::string::npos);
  EXPECT_EQ(platform::read_user_env_var("XAI_API_KEY"), "xai-g2");
  menu = grok_menu();
  EXPECT_EQ(menu.text, "Grok · Grok g2");
  EXPECT_FALSE(menu.children[0].checked);
  EXPECT_TRUE(menu.children[1].checked);
}

TEST(TrayMenu, SwitchIds) {
  // After the prefix, the text up to the next colon is the key and all the rest is the profile id,
  // so "codex:a:b:c" gives "codex" and "a:b:c". That colon must be there: "claude:" parses with an
  // empty id, while "claude" alone gives nothing. Either part may be empty; whether the key names
  // a tool is decided later, by switch_from_tray.
  struct Case {
    const char* id;
    std::optional<std::pair<std::string, std::string>> want;
  } cases[] = {
      {"tray-switch:claude:abc", std::pair<std::string, std::string>{"claude", "abc"}},
      {"tray-switch:codex:a:b:c", std::pair<std::string, std::string>{"codex", "a:b:c"}},
      {"tray-switch::x", std::pair<std::string, std::string>{"", "x"}},
      {"tray-switch:claude:", std::pair<std::string, std::string>{"claude", ""}},
      {"tray-switch:", std::nullopt},
      {"tray-switch:claude", std::nullopt},
      {"tray-empty:claude", std::nullopt},
      {"show", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = parse_tray_switch_id(c.id);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.id;
    if (got) {
      EXPECT_EQ(got->key, c.want->first) << c.id;
      EXPECT_EQ(got->profile_id, c.want->second) << c.id;
    }
  }
}

TEST(TraySwitch, OutcomesAreLoggedAndTheMenuRebuilt) {
  lumenhold::testing::TempHome home;
  foundation::reset_data_dir_for_tests();
  foundation::reset_logging_for_tests();
  // Logging is reset and started again after the data folder is, so the lines checked at the end
  // land in this home's log file.
  foundation::set_log_echo_for_tests(false);
  foundation::init_logging();
  std::vector<std::string> switched;
  // The loader is left empty: switching must not ask for the profile list, as calling an empty
  // std::function throws.
  const std::vector<TrayTool> tools = {
      {"codex",
       "Codex",
       {},
       [&](foundation::AppState&, const std::string& id,
           const foundation::EventSink& events) -> Status {
         switched.push_back(id);
         // Sent before the outcome is decided, so the failing switch reports an event too. The
         // payload is the id as JSON, hence the quotes around it in what is expected below.
         foundation::emit_to(events, "switch-progress", foundation::OrderedJson(id));
         if (id == "bad") return Err("配置未找到");
         return Ok();
       }},
  };
  foundation::AppState state;
  int refreshes = 0;
  const auto refresh = [&] { ++refreshes; };
  std::vector<std::string> told;
  const foundation::EventSink events = [&](std::string_view event, std::string payload) {
    told.push_back(std::string(event) + " " + payload);
  };
  switch_from_tray(tools, state, {"codex", "ok"}, refresh, events);
  switch_from_tray(tools, state, {"codex", "bad"}, refresh, events);
  switch_from_tray(tools, state, {"nope", "x"}, refresh, events);
  switch_from_tray(tools, state, {"codex", "quiet"}, refresh);
  // Of the four calls, "nope" matches no tool and so does not reach the switch, which leaves three
  // ids. "quiet" was switched without a sink, and its event is dropped, which leaves two events.
  EXPECT_EQ(switched, (std::vector<std::string>{"ok", "bad", "quiet"}));
  EXPECT_EQ(told, (std::vector<std::string>{R"(switch-progress "ok")", R"(switch-progress "bad")"}))
      << "the switch's events go to the sink the tray hands it";
  // One refresh for each call, the failed switch and the unknown tool included.
  EXPECT_EQ(refreshes, 4);
  const std::string log = lumenhold::testing::read_file(foundation::log_path());
  EXPECT_NE(log.find("[INFO] [tray] 已通过托盘切换 codex 配置 ok"), std::string::npos);
  EXPECT_NE(log.find("[ERROR] [tray] 托盘切换 codex 配置 bad 失败: 配置未找到"), std::string::npos);
  EXPECT_NE(log.find("[ERROR] [tray] 托盘切换 nope 配置 x 失败: 未知的托盘切换类型: nope"),
            std::string::npos);
  foundation::set_log_echo_for_tests(true);
  foundation::reset_logging_for_tests();
}

// A host whose UI thread is the caller, and a desktop that records.
class FakeHost final : public PageHost, public DesktopShell {
 public:
  void set_command_handler(CommandHandler) override {}
  Status load_page() override { return Ok(); }
  void page_ready() override {}
  void emit_event(std::string_view, std::string) override {}
  void run_on_ui_thread(std::function<void()> task) override {
    // The task runs at once on the calling thread. The lock keeps tasks from two threads apart,
    // and since std::mutex is not recursive, a task that posted another one from inside would lock
    // up here.
    std::lock_guard lock(mutex);
    task();
  }
  int run_event_loop() override { return 0; }
  // A promise takes one value, and a second quit on the same host would throw. The future lets a
  // test wait for a quit that comes from another thread.
  void quit(int code) override { quit_code.set_value(code); }
  void shutdown() override {}
  bool has_tray() const override { return true; }
  std::string describe() const override { return "fake"; }
  DesktopShell* desktop() override { return this; }

  void focus_main_window() override { ++focused; }
  void toggle_main_window() override {}
  void hide_main_window() override {}
  void fit_main_window() override {}
  void install_close_handler() override {}
  // The first menu goes into the same list as later ones, so menus[0] is what the icon was made
  // with and each further entry is one update. The callbacks are dropped; tests call
  // handle_menu_event themselves.
  Status create_tray(const std::vector<TrayMenuItem>& m, std::function<void(const std::string&)>,
                     std::function<void()>) override {
    menus.push_back(m);
    return Ok();
  }
  void set_tray_menu(const std::vector<TrayMenuItem>& m) override { menus.push_back(m); }
  Status apply_global_shortcut(const std::string&) override { return Ok(); }

  std::mutex mutex;
  std::vector<std::vector<TrayMenuItem>> menus;
  int focused = 0;
  std::promise<int> quit_code;
};

TEST(Tray, StoreSaveRebuildsTheMenuOnlyOnceTheIconExists) {
  lumenhold::testing::TempHome home;
  foundation::reset_data_dir_for_tests();
  FakeHost host;
  foundation::AppState state;
  Tray tray(host, host, state);
  // What the shell hands every store, taken back however the case ends.
  install_tools([&tray] { tray.refresh(); });
  // Declared after the tray and so destroyed before it, even when an ASSERT returns early. The
  // stores then no longer hold a callback that refers to a tray that is gone.
  struct Unbind {
    ~Unbind() { install_tools(); }
  } unbind;

  claude::ProfilesData data;
  data.profiles.push_back(profile("p1", "First", false));
  ASSERT_TRUE(claude::save_claude_profiles(data));
  EXPECT_TRUE(host.menus.empty());  // no icon yet: nothing built

  ASSERT_TRUE(tray.create());
  ASSERT_EQ(host.menus.size(), 1u);
  EXPECT_EQ(host.menus[0][0].text, "Claude");

  data.profiles[0].is_active = true;
  data.profiles.push_back(profile("p2", "Second", false));
  ASSERT_TRUE(claude::save_claude_profiles(data));
  // One save, one new menu: the callback given to install_tools ran once, and it read the store
  // after the save, as the new profile and the mark are both in it.
  ASSERT_EQ(host.menus.size(), 2u);
  EXPECT_EQ(host.menus[1][0].text, "Claude · First");
  EXPECT_EQ(host.menus[1][0].children,
            (std::vector<TrayMenuItem>{check("tray-switch:claude:p1", "First", true),
                                       check("tray-switch:claude:p2", "Second", false)}));
}

TEST(Tray, ShowFocusesAndQuitWaitsForARunningSwitch) {
  lumenhold::testing::TempHome home;
  foundation::reset_data_dir_for_tests();
  FakeHost host;
  foundation::AppState state;
  // Set from inside the switch, so that quit is sent while one is surely running. Without this
  // wait, quit could come first and find nothing to wait for.
  std::promise<void> entered;
  std::atomic<bool> finished{false};
  const std::vector<TrayTool> tools = {
      {"claude", "Claude", [] { return std::vector<TrayProfileEntry>{}; },
       [&](foundation::AppState& s, const std::string&, const foundation::EventSink&) -> Status {
         entered.set_value();
         // A switch stops at its next check once the cancel flag is up.
         while (!s.cancel_requested) std::this_thread::yield();
         finished = true;
         return Err("已取消");
       }},
  };
  Tray tray(host, host, state, tools);
  ASSERT_TRUE(tray.create());

  tray.handle_menu_event("show");
  EXPECT_EQ(host.focused, 1);
  tray.handle_menu_event("tray-switch:claude");  // no second ":": ignored
  // An id without a profile part must not start a switch, not even one that fails.
  EXPECT_EQ(tray.switches().running(), 0);

  tray.handle_menu_event("tray-switch:claude:p1");
  ASSERT_EQ(entered.get_future().wait_for(testing::kEventDeadline), std::future_status::ready);
  // The future is taken before the click, and its wait has a deadline, so a quit that does not
  // come fails the test instead of hanging it.
  auto quit = host.quit_code.get_future();
  tray.handle_menu_event("quit");
  ASSERT_EQ(quit.wait_for(testing::kEventDeadline), std::future_status::ready);
  EXPECT_EQ(quit.get(), 0);
  // The flag is set after the switch has left its loop, and the loop ends once cancel is
  // requested. Seeing it set when the quit code has arrived shows the order: cancel, wait for the
  // switch, then quit.
  EXPECT_TRUE(finished);
  EXPECT_TRUE(state.cancel_requested);
  // The switch refers to `entered` and `finished` on this stack, so it has to be over before the
  // test returns.
  EXPECT_TRUE(tray.switches().wait_idle(testing::kEventDeadline));
}

// Made with its profiles later, the tray reads no store on the UI thread (a
// store's keys may wait for the keyring); the refresh fills them in.
TEST(Tray, ProfilesLaterReadsNoStoreUntilTheRefresh) {
  lumenhold::testing::TempHome home;
  foundation::reset_data_dir_for_tests();
  FakeHost host;
  foundation::AppState state;
  int loads = 0;
  const std::vector<TrayTool> tools = {
      {"claude",
       "Claude",
       [&loads] {
         ++loads;
         return std::vector<TrayProfileEntry>{{"p1", "First", true}};
       },
       {}},
  };
  Tray tray(host, host, state, tools);
  // The icon still gets a menu at once, with the tool's bare title, although the loader has not
  // been called.
  ASSERT_TRUE(tray.create(/*profiles_later=*/true));
  EXPECT_EQ(loads, 0);
  ASSERT_EQ(host.menus.size(), 1u);
  EXPECT_EQ(host.menus[0][0].text, "Claude");
  tray.refresh();
  // One refresh asks the loader once, and the active profile's name then appears in the second
  // menu's title.
  EXPECT_EQ(loads, 1);
  ASSERT_EQ(host.menus.size(), 2u);
  EXPECT_EQ(host.menus[1][0].text, "Claude · First");
}

}  // namespace
}  // namespace lumenhold::shell
