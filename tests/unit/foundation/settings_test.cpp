/*
 * Exercises the application settings from the file on disk up to the side effects of saving them.
 * Reading is all or nothing: a file that does not fit as a whole yields the defaults, while the
 * JSON functions used directly return the error sentence. Saving touches three things, the
 * autostart entry, the global hotkey and settings.json, and the later tests make one step fail and
 * check that the others are back as they were. The hotkey is reached through a HotkeyHook of two
 * functions, one that checks a shortcut and one that applies it, so no real key is grabbed.
 */
#include "foundation/settings.h"

#include <gtest/gtest.h>

#include "foundation/data_dir.h"
#include "platform/autostart.h"
#include "unit/support/temp_home.h"

namespace lumenhold::foundation {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// The temporary home is a member, so it exists before SetUp and is removed after TearDown. Both
// resets of the data folder therefore run while it is in place, and no test inherits the folder of
// the one before.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_data_dir_for_tests(); }
  void TearDown() override { reset_data_dir_for_tests(); }
  fs::path settings_path() const { return home_.data_dir() / "settings.json"; }
  fs::path autostart_path() const { return home_.roaming() / "autostart" / "lumenhold.desktop"; }
  testing::TempHome home_;
};

// Starts from the defaults, so a table row states only what its text is expected to change.
AppSettings with(std::function<void(AppSettings&)> change) {
  AppSettings s;
  change(s);
  return s;
}

// Reading must not write: the defaults are returned and the file is still absent afterwards.
TEST_F(SettingsTest, MissingFileGivesDefaultsAndCreatesNothing) {
  const AppSettings s = get_app_settings();
  EXPECT_EQ(s, default_app_settings());
  EXPECT_EQ(s.language, "zh");
  EXPECT_EQ(s.theme, "light");
  EXPECT_FALSE(s.auto_start);
  EXPECT_FALSE(s.silent_startup);
  EXPECT_TRUE(s.minimize_to_tray);
  EXPECT_FALSE(s.never_show_usage_guide);
  EXPECT_EQ(s.global_shortcut, "");
  EXPECT_TRUE(s.editor_paths.empty());
  EXPECT_FALSE(fs::exists(settings_path()));
}

TEST_F(SettingsTest, FileContentsTable) {
  // Rows that expect this value hold text that is refused as a whole. In several of them another
  // member is good, such as "language":"en", and its loss shows that nothing is taken over
  // piecemeal.
  const AppSettings defaults;
  struct Case {
    const char* what;
    const char* text;
    AppSettings want;
  } cases[] = {
      {"only autoStart", R"({"autoStart": true})", with([](auto& s) { s.auto_start = true; })},
      {"missing minimizeToTray stays true", R"({"theme":"dark"})",
       with([](auto& s) { s.theme = "dark"; })},
      {"null theme discards everything", R"({"autoStart": true, "theme": null})", defaults},
      {"string for a boolean discards everything", R"({"language":"en","autoStart":"true"})",
       defaults},
      {"unknown key skipped", R"({"language":"en","extra":{"x":[1]}})",
       with([](auto& s) { s.language = "en"; })},
      {"repeated known key", R"({"language":"en","language":"fr"})", defaults},
      {"second document after it", R"({"language":"en"} {"theme":"x"})", defaults},
      {"blank lines after it", "{\"language\":\"en\"}\n\n \t\r\n",
       with([](auto& s) { s.language = "en"; })},
      {"key in another letter case is unknown", R"({"AutoStart": true, "language":"en"})",
       with([](auto& s) { s.language = "en"; })},
      {"array in member order", R"(["en","dark",true])", with([](auto& s) {
         // Array elements are matched by position in the order the members are saved: language,
         // theme, autoStart. The five members after them keep their defaults. The next row has
         // nine elements for eight members and is refused.
         s.language = "en";
         s.theme = "dark";
         s.auto_start = true;
       })},
      {"array too long", R"(["en","dark",true,false,true,false,"",{},1])", defaults},
      {"not a document", "[", defaults},
      {"byte-order mark skipped as in every store", "\xEF\xBB\xBF{\"language\":\"en\"}",
       with([](auto& s) { s.language = "en"; })},
      {"shortcut trimmed", R"({"globalShortcut":"  Ctrl+Alt+K \t"})",
       with([](auto& s) { s.global_shortcut = "Ctrl+Alt+K"; })},
      {"non-string editor path discards everything", R"({"editorPaths":{"vscode":1}})", defaults},
      {"editor paths normalised, blank dropped",
       R"({"editorPaths":{"vscode":"  /x/Code/User  ","cursor":"   "}})", with([](auto& s) {
         // The blank cursor path leaves no entry at all, rather than an entry with an empty text.
         s.editor_paths = {{"vscode", "/x/Code/User/settings.json"}};
       })},
  };
  for (const auto& c : cases) {
    // Each row overwrites the same file, so this also relies on get_app_settings reading it again
    // on every call.
    write_file(settings_path(), c.text);
    EXPECT_EQ(get_app_settings(), c.want) << c.what;
  }
}

// The path is trimmed first, and nothing is returned if nothing remains. A path already naming a
// .json file is kept, whatever the letter case of the ending; otherwise it is taken as a folder
// and settings.json is added, without doubling a final slash. Only the last component counts, so
// "/a.json/b" is a folder, and so is "/a/.json", where the dot begins the name.
TEST(NormalizeEditorPath, Table) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"/home/u/.config/Code/User", "/home/u/.config/Code/User/settings.json"},
      {"/home/u/.config/Code/User/", "/home/u/.config/Code/User/settings.json"},
      {" /a/b/SETTINGS.JSON ", "/a/b/SETTINGS.JSON"},
      {"/a/b/settings.Json", "/a/b/settings.Json"},
      {"/a/b/settings.jsonc", "/a/b/settings.jsonc/settings.json"},
      {"/a/.json", "/a/.json/settings.json"},
      {"/a.json/b", "/a.json/b/settings.json"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_editor_path(c.in), c.out) << c.in;
}

// For the nine-element array the length is judged before the elements: its first value, 1, would
// otherwise be refused as not being a string.
TEST(AppSettingsJson, ArgumentErrors) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"("x")", "invalid type: string \"x\", expected struct AppSettings"},
      {"5", "invalid type: integer `5`, expected struct AppSettings"},
      {R"({"autoStart":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"theme":null})", "invalid type: null, expected a string"},
      {R"({"editorPaths":[]})", "invalid type: sequence, expected a map"},
      {R"([1,2,3,4,5,6,7,8,9])", "invalid length 9, expected struct AppSettings with 8 elements"},
  };
  for (const auto& c : cases) {
    auto r = app_settings_from_json(OrderedJson::parse(c.json));
    ASSERT_FALSE(r.ok()) << c.json;
    EXPECT_EQ(r.error(), c.error) << c.json;
  }
  // The repeat is visible only in the text, so this goes through parse_app_settings instead of
  // handing over a parsed value.
  auto dup = parse_app_settings(R"({"theme":"a","theme":"b"})");
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error(), "duplicate field `theme`");
}

// Only a known member of the root said twice is refused; the parse's own
// error comes first.
TEST(AppSettingsJson, RepeatedMembers) {
  struct Case {
    const char* json;
    const char* error;  // empty: reads
  } cases[] = {
      {R"({"language":"en","theme":"a","language":"zh"})", "duplicate field `language`"},
      {R"({"oldKey":1,"oldKey":2})", ""},
      {R"({"editorPaths":{"theme":"a","theme":"b"}})", ""},
      {R"({"editorPaths":{"cursor":{"theme":1,"theme":2}}})",
       "invalid type: map, expected a string"},
      {R"([{"theme":"a","theme":"b"}])", "invalid type: map, expected a string"},
      {R"({"theme":"a","theme":"b",)",
       "syntax error while parsing object key - unexpected end of input; expected string literal "
       "at line 1 column 26"},
  };
  // The rows separate depth from name: "theme" twice inside editorPaths is accepted because there
  // it is just a key of the map. In the last row the text breaks off after 25 characters, so the
  // parser's error at column 26 comes before any talk of the repeat.
  for (const auto& c : cases) {
    auto r = parse_app_settings(c.json);
    EXPECT_EQ(r.ok() ? "" : r.error(), c.error) << c.json;
  }
}

TEST_F(SettingsTest, SaveWritesTheWholeDocumentInOrder) {
  // The old file holds a key the settings do not know. The save writes the document from the
  // struct alone, so oldKey is gone afterwards.
  write_file(settings_path(), R"({"language":"en","oldKey":1})");
  AppSettings s;
  s.language = "en";
  // Shortcut and editor paths are given in raw form to show that saving cleans them up too, and
  // not only reading.
  s.global_shortcut = " Ctrl+K ";
  s.editor_paths = {{"cursor", "/c/User"}, {"vscode", "/v/settings.json"}};
  ASSERT_TRUE(save_app_settings(s).ok());
  EXPECT_EQ(read_file(settings_path()),
            "{\n"
            "  \"language\": \"en\",\n"
            "  \"theme\": \"light\",\n"
            "  \"autoStart\": false,\n"
            "  \"silentStartup\": false,\n"
            "  \"minimizeToTray\": true,\n"
            "  \"neverShowUsageGuide\": false,\n"
            "  \"globalShortcut\": \"Ctrl+K\",\n"
            "  \"editorPaths\": {\n"
            "    \"cursor\": \"/c/User/settings.json\",\n"
            "    \"vscode\": \"/v/settings.json\"\n"
            "  }\n"
            "}");
  // Reading the file back must give the same values, so cleaning up an already clean shortcut or
  // path changes nothing.
  EXPECT_EQ(
      to_compact_json(to_json(get_app_settings())),
      R"({"language":"en","theme":"light","autoStart":false,"silentStartup":false,"minimizeToTray":true,)"
      R"("neverShowUsageGuide":false,"globalShortcut":"Ctrl+K","editorPaths":{"cursor":"/c/User/settings.json",)"
      R"("vscode":"/v/settings.json"}})");
}

TEST_F(SettingsTest, AutostartEntryFollowsTheSetting) {
  AppSettings s;
  ASSERT_TRUE(save_app_settings(s).ok());  // off with no entry succeeds
  EXPECT_FALSE(fs::exists(autostart_path()));

  s.auto_start = true;
  ASSERT_TRUE(save_app_settings(s).ok());
  const std::string entry = read_file(autostart_path());
  auto exe = platform::current_executable_path();
  ASSERT_TRUE(exe.ok());
  // The path is expected in quotes and directly followed by the line end, so an executable path
  // with spaces stays one argument and no arguments follow it.
  EXPECT_NE(entry.find("Exec=\"" + exe->string() + "\"\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("[Desktop Entry]\n"), std::string::npos);

  s.auto_start = false;
  ASSERT_TRUE(save_app_settings(s).ok());
  EXPECT_FALSE(fs::exists(autostart_path()));
}

// The check function of the hook runs before any side effect. When it refuses, no shortcut was
// applied, no autostart entry exists and no settings file was written, although auto_start was on.
TEST_F(SettingsTest, HotkeyParsedBeforeAnythingChanges) {
  std::vector<std::string> applied;
  const HotkeyHook hotkey({[](const std::string& s) -> Status {
                             // The comparison is exact while the setting below has blanks around
                             // it, so the refusal also proves that the hook is given the trimmed
                             // shortcut.
                             if (s == "Ctrl+Nope")
                               return Err("快捷键格式无效（Ctrl+Nope）: unknown key");
                             return Ok();
                           },
                           [&](const std::string& s) -> Status {
                             applied.push_back(s);
                             return Ok();
                           }});
  AppSettings s;
  s.auto_start = true;
  s.global_shortcut = "  Ctrl+Nope ";
  auto r = save_app_settings(s, hotkey);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "快捷键格式无效（Ctrl+Nope）: unknown key");
  EXPECT_TRUE(applied.empty());
  EXPECT_FALSE(fs::exists(autostart_path()));
  EXPECT_FALSE(fs::exists(settings_path()));
}

TEST_F(SettingsTest, FailedRegistrationUndoesAutostartAndKeepsTheFile) {
  // The entry differs from what enabling autostart would write for the running executable. Finding
  // these exact bytes at the end shows that the old content was restored, not a fresh entry
  // created.
  write_file(autostart_path(), "[Desktop Entry]\nExec=/old/lumenhold\n");
  write_file(settings_path(), R"({"autoStart":true,"globalShortcut":"Ctrl+A"})");
  // The file is compared as bytes, since a rewrite with equal values would still change its
  // layout.
  const std::string before = read_file(settings_path());
  const HotkeyHook hotkey({[](const std::string&) { return Ok(); },
                           [](const std::string& s) -> Status {
                             return Err("注册全局快捷键失败（可能与其他程序冲突）: " + s +
                                        " taken");
                           }});
  AppSettings s;
  s.auto_start = false;
  s.global_shortcut = "Ctrl+B";
  auto r = save_app_settings(s, hotkey);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "注册全局快捷键失败（可能与其他程序冲突）: Ctrl+B taken");
  EXPECT_EQ(read_file(autostart_path()), "[Desktop Entry]\nExec=/old/lumenhold\n");
  EXPECT_EQ(read_file(settings_path()), before);
}

TEST_F(SettingsTest, FailedFileWriteUndoesAutostartAndHotkey) {
  // A non-empty folder cannot be replaced by renaming a file onto it, so the save fails at its
  // last step, after autostart and hotkey were changed.
  write_file(settings_path() / "blocker", "");  // a folder where the file should be
  std::vector<std::string> applied;
  const HotkeyHook hotkey({[](const std::string&) { return Ok(); },
                           [&](const std::string& s) -> Status {
                             applied.push_back(s);
                             return Ok();
                           }});
  AppSettings s;
  s.auto_start = true;
  s.global_shortcut = "Ctrl+B";
  auto r = save_app_settings(s, hotkey);
  ASSERT_FALSE(r.ok());
  // Only the start of the message is compared, because the rest depends on the system's own error
  // text.
  EXPECT_EQ(r.error().rfind("原子替换文件失败: ", 0), 0u) << r.error();
  EXPECT_FALSE(fs::exists(autostart_path()));
  // The second call is the undo. No settings could be read from the folder, so the previous
  // shortcut is the default, an empty text, and that is what gets applied again.
  EXPECT_EQ(applied, (std::vector<std::string>{"Ctrl+B", ""}));
}

TEST_F(SettingsTest, FailedUndoAfterAFailedSaveIsPartOfTheError) {
  write_file(settings_path() / "blocker", "");
  const HotkeyHook hotkey({[](const std::string&) { return Ok(); },
                           [](const std::string& s) -> Status {
                             // The undo asks for the empty shortcut, so refusing just that lets
                             // the first registration pass and makes only the way back fail.
                             if (s.empty()) return Err("grab refused");
                             return Ok();
                           }});
  AppSettings s;
  s.global_shortcut = "Ctrl+B";
  auto r = save_app_settings(s, hotkey);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("原子替换文件失败: ", 0), 0u) << r.error();
  // The error that stopped the save stays in front and the failed undo is appended, so the caller
  // learns that the hotkey may not match the saved settings.
  EXPECT_NE(r.error().find("；恢复快捷键失败: grab refused"), std::string::npos) << r.error();
}

// The text breaks off inside null, so reading falls back to defaults. Saving over it would lose
// the user's file, hence the copy under a new name with its bytes unchanged.
TEST_F(SettingsTest, DamagedFileIsKeptAsideBySave) {
  write_file(settings_path(), R"({"language": nul)");
  EXPECT_EQ(get_app_settings(), default_app_settings());
  ASSERT_TRUE(save_app_settings(AppSettings{}).ok());
  int kept = 0;
  // The rest of the name is not fixed here, so the file is found by its prefix.
  for (const auto& e : fs::directory_iterator(home_.data_dir()))
    if (e.path().filename().string().rfind("settings.json.unreadable-", 0) == 0) {
      ++kept;
      EXPECT_EQ(read_file(e.path()), R"({"language": nul)");
    }
  EXPECT_EQ(kept, 1);
}

}  // namespace
}  // namespace lumenhold::foundation
