// The application settings: settings.json in the data directory.
//
// There is no copy in memory: every reader loads the file afresh through
// get_app_settings, which never fails (a missing or damaged file reads as the
// defaults; a damaged one is logged and moved aside before the next save
// replaces it). Values are normalised on every load and save.
//
// save_app_settings runs on the main thread. It applies the autostart entry
// and the global hotkey before it writes the file, and undoes what it applied
// when a later step fails, so a failed save leaves things as they were.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/json.h"
#include "platform/result.h"

namespace lumenhold::foundation {

// Written in this member order.
struct AppSettings {
  std::string language = "zh";
  std::string theme = "light";
  bool auto_start = false;
  bool silent_startup = false;
  bool minimize_to_tray = true;
  bool never_show_usage_guide = false;
  std::string global_shortcut;
  std::map<std::string, std::string> editor_paths;  // editor id -> its settings.json

  bool operator==(const AppSettings&) const = default;
};

inline constexpr const char* kSettingsFileName = "settings.json";

AppSettings default_app_settings();
// Trimmed; a path that does not name a .json file (any letter case) gets
// "/settings.json" appended. nullopt for a blank text.
std::optional<std::string> normalize_editor_path(std::string_view path);

// Keys in member order, as the page and the file get them.
OrderedJson to_json(const AppSettings& settings);
// Reads a JSON value by the document rules: an object (unknown keys skipped,
// missing keys defaulted) or an array of up to eight values in member order;
// a known key of the wrong type fails the whole value. Errors name the
// expectation as "struct AppSettings" where the value itself is wrong.
Result<AppSettings> app_settings_from_json(const OrderedJson& value);
// The same for a text, which also fails on a repeated known key, a byte-order
// mark, or anything but blanks after the document.
Result<AppSettings> parse_app_settings(std::string_view text);

// The command and the loader of every reader. Never fails.
AppSettings get_app_settings();

class StoreFile;
// The store file, for what the page is told of it (a damaged copy moved aside).
const StoreFile& app_settings_file();

// The global hotkey, which the shell lends the commands once it has one;
// without it the hotkey steps of a save are skipped.
struct HotkeyHook {
  // Parses `shortcut` without registering anything. Error:
  // "快捷键格式无效（{shortcut}）: {parser's text}". Empty text is valid.
  std::function<Status(const std::string& shortcut)> check;
  // Makes `shortcut` the one registered hotkey (empty: none). The new one is
  // registered before the old one is released; on failure the old one stays.
  std::function<Status(const std::string& shortcut)> apply;
};

// The command. Order: normalise; check the shortcut's syntax; write or remove
// the autostart entry; register the hotkey through `hotkey`; write
// settings.json. A failing step returns its error text and puts back what the
// earlier steps changed.
Status save_app_settings(const AppSettings& settings, const HotkeyHook& hotkey = {});

}  // namespace lumenhold::foundation
