// The window host's toolkit-free parts: the hotkey notation, fitting the
// window to its screen, the deep-link arguments and desktop entry.
#include <gtest/gtest.h>

#include "shell/deep_links.h"
#include "shell/gtk/window_host.h"
#include "shell/hotkey.h"
#include "shell/window_fit.h"
#include "unit/support/temp_home.h"

namespace lumenhold::shell {
namespace {

TEST(Hotkey, Notation) {
  struct Case {
    const char* text;
    bool ok;
    Hotkey want;
  } cases[] = {
      {"Ctrl+Alt+K", true, {true, false, true, false, {"k"}}},
      {"Ctrl+Super+Alt+Shift+F12", true, {true, true, true, true, {"F12"}}},
      {"alt+space", true, {false, false, true, false, {"space"}}},
      {"Super+5", true, {false, true, false, false, {"5", "KP_5"}}},
      {"Ctrl+PageDown", true, {true, false, false, false, {"Page_Down"}}},
      {"Ctrl+=", true, {true, false, false, false, {"equal"}}},
      {"Ctrl+\\", true, {true, false, false, false, {"backslash"}}},
      {"Ctrl+`", true, {true, false, false, false, {"grave"}}},
      {"Shift+A", false, {}},      // needs Ctrl, Super or Alt
      {"Ctrl+", false, {}},        // no key
      {"Ctrl+Ctrl+A", false, {}},  // repeated modifier
      {"Hyper+A", false, {}},      // unknown modifier
      {"Ctrl+F25", false, {}},     // no such key
      {"Ctrl+Foo", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    auto got = parse_hotkey(c.text);
    ASSERT_EQ(got.ok(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*got, c.want) << c.text;
    }
  }
}

TEST(WindowFit, ShrinksAndCentres) {
  struct Case {
    WorkArea area;
    std::uint32_t w, h;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> resize;
    std::int32_t x, y;
  } cases[] = {
      {{0, 0, 1920, 1040}, 1440, 960, std::nullopt, 240, 40},
      {{0, 0, 1366, 728}, 1440, 960, std::pair<std::uint32_t, std::uint32_t>{1350, 712}, 8, 8},
      {{0, 0, 600, 400}, 1440, 960, std::pair<std::uint32_t, std::uint32_t>{640, 480}, 0, 0},
      {{1920, 24, 1920, 1056}, 1440, 960, std::nullopt, 1920 + 240, 24 + 48},
  };
  for (const Case& c : cases) {
    auto fit = fit_main_window(c.area, c.w, c.h);
    ASSERT_TRUE(fit);
    EXPECT_EQ(fit->resize, c.resize);
    EXPECT_EQ(fit->x, c.x);
    EXPECT_EQ(fit->y, c.y);
  }
  EXPECT_FALSE(fit_main_window({0, 0, 0, 800}, 1440, 960));
}

TEST(DeepLinks, OnlyOneLinkArgumentCounts) {
  EXPECT_EQ(deep_links_in_args({"/bin/lumenhold", "lumenhold://v1/import?x=1"}, "lumenhold"),
            (std::vector<std::string>{"lumenhold://v1/import?x=1"}));
  EXPECT_EQ(deep_links_in_args({"/bin/lumenhold", "LumenHold://a"}, "lumenhold").size(), 1u);
  EXPECT_TRUE(deep_links_in_args({"/bin/lumenhold"}, "lumenhold").empty());
  EXPECT_TRUE(deep_links_in_args({"/bin/lumenhold", "lumenhold://a", "b"}, "lumenhold").empty());
  EXPECT_TRUE(deep_links_in_args({"/bin/lumenhold", "https://a"}, "lumenhold").empty());
  EXPECT_TRUE(deep_links_in_args({"/bin/lumenhold", "lumenholdx://a"}, "lumenhold").empty());
}

TEST(DeepLinks, DesktopEntryQuotesTheProgram) {
  const std::string entry =
      url_scheme_desktop_entry("lumenhold", "/opt/My \"Apps\"/100%/lumenhold");
  EXPECT_NE(entry.find("Exec=\"/opt/My \\\\\"Apps\\\\\"/100%%/lumenhold\" %u\n"), std::string::npos)
      << entry;
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/lumenhold;\n"), std::string::npos);
  // Run from a build folder the entry only registers the scheme; installed,
  // it is the menu entry, which the user's copy must not hide.
  for (const std::string& text : {entry, url_scheme_desktop_entry("lumenhold", "/usr/bin/lumenhold", true)}) {
    EXPECT_NE(text.find("Icon=lumenhold\n"), std::string::npos);
    EXPECT_NE(text.find("Categories=Development;\n"), std::string::npos);
  }
  EXPECT_NE(entry.find("NoDisplay=true\n"), std::string::npos);
  EXPECT_EQ(url_scheme_desktop_entry("lumenhold", "/usr/bin/lumenhold", true).find("NoDisplay"),
            std::string::npos);

  lumenhold::testing::TempHome home;
  ASSERT_TRUE(register_url_scheme("lumenhold", "/usr/bin/lumenhold"));
  EXPECT_EQ(lumenhold::testing::read_file(home.local() / "applications/lumenhold.desktop"),
            url_scheme_desktop_entry("lumenhold", "/usr/bin/lumenhold"));
}

// Start-up links go out once both the delay has passed and a page listens for
// "deeplink-import", in either order, each link once.
TEST(DeepLinks, StartupLinksWaitForTheDelayAndAListeningPage) {
  struct Case {
    const char* desc;
    std::vector<std::string> steps;  // "hold", "delay", or an event a page listens for
    std::vector<std::string> want;
  } cases[] = {
      {"delay, then the page", {"hold", "delay", "deeplink-import"}, {"a", "b"}},
      {"page first, then the delay", {"hold", "deeplink-import", "delay"}, {"a", "b"}},
      {"no page", {"hold", "delay"}, {}},
      {"a page listening to other events", {"hold", "delay", "deeplink-import-error",
                                            "mobile-channel-status"}, {}},
      {"no delay yet", {"hold", "deeplink-import"}, {}},
      {"later pages get nothing again",
       {"hold", "delay", "deeplink-import", "deeplink-import", "delay"}, {"a", "b"}},
      {"links held after both", {"delay", "deeplink-import", "hold"}, {"a", "b"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    StartupLinkGate gate([&got](const std::string& link) { got.push_back(link); });
    for (const std::string& step : c.steps) {
      if (step == "hold") {
        gate.hold({"a", "b"});
      } else if (step == "delay") {
        gate.delay_passed();
      } else {
        gate.page_listens(step);
      }
    }
    EXPECT_EQ(got, c.want) << c.desc;
  }
}

TEST(WindowHost, PageOrigin) {
  EXPECT_TRUE(gtk::is_page_origin("lumenhold-app://main/index.html"));
  EXPECT_TRUE(gtk::is_page_origin("lumenhold-app://main"));
  EXPECT_TRUE(gtk::is_page_origin("lumenhold-app://main/#x"));
  EXPECT_FALSE(gtk::is_page_origin("lumenhold-app://main.evil/"));
  EXPECT_FALSE(gtk::is_page_origin("lumenhold-app://mainx/"));
  EXPECT_FALSE(gtk::is_page_origin("https://main/"));
  EXPECT_FALSE(gtk::is_page_origin("lumenhold://main/"));
}

}  // namespace
}  // namespace lumenhold::shell
