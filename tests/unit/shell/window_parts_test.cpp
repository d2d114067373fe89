// The window host's toolkit-free parts: the hotkey notation, fitting the
// window to its screen, the deep-link arguments and desktop entry.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/autostart.h"

#include "shell/deep_links.h"
#include "shell/gtk/window_host.h"
#include "shell/hotkey.h"
#include "shell/window_fit.h"
#include "unit/support/scoped_env.h"
#include "unit/support/temp_home.h"
#include "unit/support/waits.h"

namespace lumenhold::shell {
namespace {

// The four flags in each wanted value are Ctrl, Super, Alt and Shift, in that order, followed by
// the key names that may match. One key can give several names: "Super+5" yields both "5" and
// "KP_5", so the keypad digit counts too. Letters come out in lower case, and "alt" is accepted as
// well as "Alt".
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
    // This has to be an ASSERT, since the comparison below dereferences the result, which holds a
    // value only after a successful parse.
    ASSERT_EQ(got.ok(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*got, c.want) << c.text;
    }
  }
}

// A window that fits keeps its size and is centred: on 1920x1040, x = (1920 - 1440) / 2 = 240 and
// y = (1040 - 960) / 2 = 40. One that doesn't fit shrinks to the area less 16 in each direction,
// so 1366x728 gives 1350x712 at 8, 8. The size never drops below 640x480 here: 600x400 would give
// 584x384, so the minimum wins, and the position stays at 0, 0 instead of going negative.
TEST(WindowFit, ShrinksAndCentres) {
  struct Case {
    WorkArea area;
    std::uint32_t w, h;
    // Stays nullopt when the wanted size already fits, so a caller can tell "leave the size alone"
    // from a resize.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> resize;
    // Screen coordinates, not offsets inside the area: the last case adds the area's own origin,
    // giving x = 1920 + 240 and y = 24 + 48.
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
  // An area without width gives no fit at all, so callers must check the result before using it.
  EXPECT_FALSE(fit_main_window({0, 0, 0, 800}, 1440, 960));
}

TEST(DeepLinks, OnlyOneLinkArgumentCounts) {
  EXPECT_EQ(deep_links_in_args({"/bin/lumenhold", "lumenhold://v1/import?x=1"}, "lumenhold"),
            (std::vector<std::string>{"lumenhold://v1/import?x=1"}));
  // The scheme is matched without regard to case.
  EXPECT_EQ(deep_links_in_args({"/bin/lumenhold", "LumenHold://a"}, "lumenhold").size(), 1u);
  EXPECT_TRUE(deep_links_in_args({"/bin/lumenhold"}, "lumenhold").empty());
  // A second argument after the link makes the whole command line yield nothing, even though the
  // first one is a valid link.
  EXPECT_TRUE(deep_links_in_args({"/bin/lumenhold", "lumenhold://a", "b"}, "lumenhold").empty());
  EXPECT_TRUE(deep_links_in_args({"/bin/lumenhold", "https://a"}, "lumenhold").empty());
  // The scheme must match in full up to "://"; starting with the same letters is not enough.
  EXPECT_TRUE(deep_links_in_args({"/bin/lumenhold", "lumenholdx://a"}, "lumenhold").empty());
}

TEST(DeepLinks, DesktopEntryQuotesTheProgram) {
  const std::string entry =
      url_scheme_desktop_entry("lumenhold", "/opt/My \"Apps\"/100%/lumenhold");
  // Unescaped, the expected line holds two backslashes before each inner quote: one level of
  // escaping for the quoted Exec argument, and another because the desktop file format unescapes
  // string values first. The percent sign is doubled because a single one starts a field code,
  // such as the %u that receives the link.
  EXPECT_NE(entry.find("Exec=\"/opt/My \\\\\"Apps\\\\\"/100%%/lumenhold\" %u\n"), std::string::npos)
      << entry;
  // TryExec is a plain path, not a command line, so the same program appears here without quoting
  // or doubled percent signs.
  EXPECT_NE(entry.find("TryExec=/opt/My \"Apps\"/100%/lumenhold\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/lumenhold;\n"), std::string::npos);
  // Run from a build folder the entry only registers the scheme; installed,
  // it is the menu entry, which the user's copy must not hide.
  for (const std::string& text :
       {entry, url_scheme_desktop_entry("lumenhold", "/usr/bin/lumenhold", true)}) {
    EXPECT_NE(text.find("Icon=lumenhold\n"), std::string::npos);
    EXPECT_NE(text.find("Categories=Development;\n"), std::string::npos);
  }
  EXPECT_NE(entry.find("NoDisplay=true\n"), std::string::npos);
  EXPECT_EQ(url_scheme_desktop_entry("lumenhold", "/usr/bin/lumenhold", true).find("NoDisplay"),
            std::string::npos);
}

// The entry and the icon are written only when missing or different, and
// xdg-mime runs only after the entry was written.
TEST(DeepLinks, RegistrationWritesOnlyWhatChanged) {
  namespace fs = std::filesystem;
  lumenhold::testing::TempHome home;
  const fs::path bin = home.root() / "bin";
  const fs::path calls = home.root() / "xdg-mime-calls";
  // Stands in for the real xdg-mime and appends its arguments to a file, one line per call, so the
  // runs can be counted afterwards.
  lumenhold::testing::write_file(bin / "xdg-mime",
                                 "#!/bin/sh\necho \"$*\" >> '" + calls.string() + "'\n");
  fs::permissions(bin / "xdg-mime", fs::perms::owner_all);
  // The folder with the script comes first, so it is found before an installed xdg-mime.
  lumenhold::testing::ScopedEnv path("PATH", (bin.string() + ":/usr/bin:/bin").c_str());
  const fs::path entry = home.local() / "applications/lumenhold.desktop";
  const fs::path icon = home.local() / "icons/hicolor/256x256/apps/lumenhold.png";
  ASSERT_EQ(user_icon_path(), icon);
  // The length is one byte for \x89 plus 13 characters; the escape ends at "P", which is not a hex
  // digit.
  const std::string png("\x89PNG fake icon", 14);

  // The cases share one HOME and must run in this order, as each starts from the files the one
  // before left behind. "The program moved", for example, rewrites the entry only because the
  // earlier path is still in it.
  struct Case {
    const char* desc;
    std::function<void()> before;
    std::string program;
    std::string icon_bytes;
    bool icon_written, entry_written;
  } cases[] = {
      {"a fresh HOME gets both", [] {}, "/usr/bin/lumenhold", png, true, true},
      {"the next start finds both as they are", [] {}, "/usr/bin/lumenhold", png, false, false},
      {"the program moved", [] {}, "/opt/lumenhold/lumenhold", png, false, true},
      {"a damaged icon is put back", [&] { lumenhold::testing::write_file(icon, "broken"); },
       "/opt/lumenhold/lumenhold", png, true, false},
      {"an entry someone removed comes back", [&] { fs::remove(entry); },
       "/opt/lumenhold/lumenhold", png, false, true},
      {"no icon bytes leave the icon alone", [] {}, "/opt/lumenhold/lumenhold", "", false, false},
  };
  int mime_runs = 0;
  for (const Case& c : cases) {
    c.before();
    auto done = register_url_scheme("lumenhold", c.program, c.icon_bytes);
    ASSERT_TRUE(done) << c.desc << ": " << done.error();
    EXPECT_EQ(done->icon_written, c.icon_written) << c.desc;
    EXPECT_EQ(done->entry_written, c.entry_written) << c.desc;
    // Checked for each case, also when nothing was written, so an entry that was left alone must
    // still be the right one.
    EXPECT_EQ(lumenhold::testing::read_file(entry),
              url_scheme_desktop_entry("lumenhold", c.program))
        << c.desc;
    // In the last case the bytes passed in are empty, yet the earlier icon must still be there.
    EXPECT_EQ(lumenhold::testing::read_file(icon), png) << c.desc;
    if (c.entry_written) {
      ++mime_runs;
      // The call is not waited for; its trace is.
      (void)testing::eventually([&] {
        std::ifstream in(calls);
        std::string line;
        int lines = 0;
        while (std::getline(in, line)) ++lines;
        return lines >= mime_runs;
      });
    }
  }
  std::ifstream in(calls);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Three runs come from the first, third and fifth cases, where the entry was written. Putting
  // back the damaged icon adds none.
  EXPECT_EQ(lines,
            std::vector<std::string>(3, "default lumenhold.desktop x-scheme-handler/lumenhold"));
}

TEST(Autostart, AnOldEntryGetsTheIconOnce) {
  lumenhold::testing::TempHome home;
  const auto path = platform::autostart_entry_path();
  ASSERT_TRUE(path);
  // A missing entry is not an error: the call succeeds and reports false, meaning nothing was
  // changed.
  auto none = platform::add_icon_to_autostart_entry();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none) << "no entry, none made";
  EXPECT_FALSE(std::filesystem::exists(*path));

  lumenhold::testing::write_file(*path,
                                 "[Desktop Entry]\nType=Application\nName=Lumenhold\n"
                                 "Exec=\"/usr/bin/lumenhold\"\nTerminal=false\n");
  auto added = platform::add_icon_to_autostart_entry();
  ASSERT_TRUE(added);
  EXPECT_TRUE(*added);
  // The icon line goes in right after Name, and the other lines keep their text and order.
  EXPECT_EQ(lumenhold::testing::read_file(*path),
            "[Desktop Entry]\nType=Application\nName=Lumenhold\nIcon=lumenhold\n"
            "Exec=\"/usr/bin/lumenhold\"\nTerminal=false\n");
  // With an icon line present the call changes nothing, so it can be repeated at each start.
  auto again = platform::add_icon_to_autostart_entry();
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);

  ASSERT_TRUE(platform::set_autostart(true));
  EXPECT_NE(lumenhold::testing::read_file(*path).find("\nIcon=lumenhold\n"), std::string::npos);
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
      {"a page listening to other events",
       {"hold", "delay", "deeplink-import-error", "mobile-channel-status"},
       {}},
      {"no delay yet", {"hold", "deeplink-import"}, {}},
      {"later pages get nothing again",
       {"hold", "delay", "deeplink-import", "deeplink-import", "delay"},
       {"a", "b"}},
      {"links held after both", {"delay", "deeplink-import", "hold"}, {"a", "b"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    // The gate calls back into this vector, so it is declared first and outlives the gate. Each
    // case gets a new gate because the delay and the listening page are remembered inside it.
    StartupLinkGate gate([&got](const std::string& link) { got.push_back(link); });
    for (const std::string& step : c.steps) {
      if (step == "hold") {
        gate.hold({"a", "b"});
      } else if (step == "delay") {
        gate.delay_passed();
      } else {
        // Event names are compared whole: "deeplink-import-error" must not release the links.
        gate.page_listens(step);
      }
    }
    // Sending empties the gate, so a second listening page gets nothing. Links held after both
    // conditions are met go out at once, as the last case shows.
    EXPECT_EQ(got, c.want) << c.desc;
  }
}

// The host must be exactly "main", followed by the end of the text or a slash, so "mainx" and
// "main.evil" fail. The scheme used for deep links does not count as a page.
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
