/*
 * Turns settings text into an AppSettings and back, and carries a settings change out to the
 * autostart entry, the hotkey and the disk. Text goes through parse_app_settings for syntax and
 * repeated keys, then app_settings_from_json fills a defaulted struct field by field.
 * Normalisation sits between the struct and both its users and the file, so hand-edited values are
 * tidied too. One shared store connects this to the disk, and a save makes its outside changes
 * first, keeping what it needs to reverse them.
 */
#include "foundation/settings.h"

#include <mutex>
#include <set>

#include "foundation/ascii.h"
#include "foundation/store_file.h"
#include "foundation/text.h"
#include "platform/autostart.h"
#include "platform/json_parse.h"

namespace lumenhold::foundation {

namespace {

constexpr const char* kExpectation = "struct AppSettings";
// The position here ties three things together: the case number in read_field, the slot in the
// array form and the key looked up in the object form. Reordering or inserting a key without
// changing read_field sends values to the wrong member. The names must also match those in
// to_json, or a saved value would be skipped as unknown on the next load.
constexpr const char* kKeys[] = {"language",       "theme",          "autoStart",
                                 "silentStartup",  "minimizeToTray", "neverShowUsageGuide",
                                 "globalShortcut", "editorPaths"};
constexpr std::size_t kKeyCount = std::size(kKeys);

std::string expected(const OrderedJson& v, const char* what) {
  return "invalid type: " + json_type_description(v) + ", expected " + what;
}

Status read_text(const OrderedJson& v, std::string& out) {
  if (!v.is_string()) return Err(expected(v, "a string"));
  out = v.get<std::string>();
  return Ok();
}

// Nothing is coerced: 1 or "true" is refused just as null is.
Status read_bool(const OrderedJson& v, bool& out) {
  if (!v.is_boolean()) return Err(expected(v, "a boolean"));
  out = v.get<bool>();
  return Ok();
}

// A bad entry can leave `out` partly filled; app_settings_from_json then drops the whole struct,
// so the partial map never gets out.
Status read_paths(const OrderedJson& v, std::map<std::string, std::string>& out) {
  if (!v.is_object()) return Err(expected(v, "a map"));
  out.clear();
  for (const auto& [k, path] : v.items()) {
    if (!path.is_string()) return Err(expected(path, "a string"));
    out[k] = path.get<std::string>();
  }
  return Ok();
}

// Field i of the table, read into `s`.
Status read_field(std::size_t i, const OrderedJson& v, AppSettings& s) {
  switch (i) {
    case 0:
      return read_text(v, s.language);
    case 1:
      return read_text(v, s.theme);
    case 2:
      return read_bool(v, s.auto_start);
    case 3:
      return read_bool(v, s.silent_startup);
    case 4:
      return read_bool(v, s.minimize_to_tray);
    case 5:
      return read_bool(v, s.never_show_usage_guide);
    case 6:
      return read_text(v, s.global_shortcut);
    // Index 7, editorPaths; a ninth key without its own case would land here as well.
    default:
      return read_paths(v, s.editor_paths);
  }
}

// The shortcut trimmed, each editor path normalised (a blank one dropped).
AppSettings normalize_app_settings(AppSettings s) {
  s.global_shortcut = trim(s.global_shortcut);
  std::map<std::string, std::string> paths;
  for (const auto& [id, path] : s.editor_paths)
    if (auto p = normalize_editor_path(path)) paths[id] = *p;
  s.editor_paths = std::move(paths);
  return s;
}

// Built on first use and shared from then on, so loads and saves here meet at the same mutex and
// remembered read error.
const TypedStore<AppSettings>& settings_store() {
  static const TypedStore<AppSettings> store(
      kSettingsFileName, parse_app_settings,
      [](const AppSettings& s) { return to_pretty_json(to_json(normalize_app_settings(s))); },
      Secrecy::kPlain);
  return store;
}

bool ends_with_json_extension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = last.rfind('.');
  // A leading dot is part of the name, not an extension: "/a/.json" becomes
  // "/a/.json/settings.json", while "/a/my.JSON" stays as it is.
  if (dot == std::string_view::npos || dot == 0) return false;
  return ascii_lower(last.substr(dot + 1)) == "json";
}

}  // namespace

AppSettings default_app_settings() { return AppSettings{}; }

// Applying this twice changes nothing more: "/a/User" and "/a/User/" both give
// "/a/User/settings.json", which the second pass returns untouched. Load and save can therefore
// both normalise.
std::optional<std::string> normalize_editor_path(std::string_view path) {
  std::string p = trim(path);
  if (p.empty()) return std::nullopt;
  if (ends_with_json_extension(p)) return p;
  if (p.back() != '/') p += '/';
  return p + "settings.json";
}

OrderedJson to_json(const AppSettings& s) {
  OrderedJson paths = OrderedJson::object();
  for (const auto& [id, path] : s.editor_paths) paths[id] = path;
  return OrderedJson{{"language", s.language},
                     {"theme", s.theme},
                     {"autoStart", s.auto_start},
                     {"silentStartup", s.silent_startup},
                     {"minimizeToTray", s.minimize_to_tray},
                     {"neverShowUsageGuide", s.never_show_usage_guide},
                     {"globalShortcut", s.global_shortcut},
                     {"editorPaths", std::move(paths)}};
}

Result<AppSettings> app_settings_from_json(const OrderedJson& v) {
  AppSettings s = default_app_settings();
  if (v.is_array()) {
    // A shorter array leaves the tail at its defaults: ["en", "dark"] sets language and theme
    // only, and [] gives all defaults.
    if (v.size() > kKeyCount)
      return Err("invalid length " + std::to_string(v.size()) + ", expected " + kExpectation +
                 " with 8 elements");
    for (std::size_t i = 0; i < v.size(); ++i)
      if (auto st = read_field(i, v[i], s); !st) return std::move(st).take_error();
    return s;
  }
  if (!v.is_object()) return Err(invalid_type_error(v, kExpectation));
  for (std::size_t i = 0; i < kKeyCount; ++i) {
    auto it = v.find(kKeys[i]);
    // Only a missing key keeps its default; one present with null goes on to read_field and fails.
    if (it == v.end()) continue;
    if (auto st = read_field(i, *it, s); !st) return std::move(st).take_error();
  }
  return s;
}

Result<AppSettings> parse_app_settings(std::string_view text) {
  // The store strips a leading mark before it calls this, so a settings file may carry one
  // although text passed here directly may not.
  if (starts_with_utf8_bom(text)) return Err("expected value at line 1 column 1");
  // A repeated known key at the top makes the document invalid; the parser
  // alone would keep the last one silently.
  std::set<std::string> seen;
  std::string repeated;
  auto on_key = [&](std::size_t depth, const std::string& key) {
    // Depth 1 limits the check to the top object, so an editor id inside editorPaths may be
    // spelled like a settings key. The first repeat found is the one reported.
    if (depth != 1 || !repeated.empty()) return;
    const bool known = std::find(std::begin(kKeys), std::end(kKeys), key) != std::end(kKeys);
    if (known && !seen.insert(key).second) repeated = key;
  };
  platform::JsonParseError error;
  const OrderedJson v = platform::parse_json_limited<OrderedJson>(text, &error, on_key);
  // Syntax errors win over a repeated key, and a repeated key wins over a wrong type.
  if (v.is_discarded()) return Err(std::move(error.text));
  if (!repeated.empty()) return Err("duplicate field `" + repeated + "`");
  return app_settings_from_json(v);
}

const StoreFile& app_settings_file() { return settings_store().file(); }

AppSettings get_app_settings() {
  auto loaded = settings_store().load();
  // One bad field costs the whole file: its valid fields are not salvaged.
  if (loaded.state != LoadState::kParsed) return default_app_settings();
  return normalize_app_settings(std::move(loaded.value));
}

Status save_app_settings(const AppSettings& settings, const HotkeyHook& hook) {
  const AppSettings next = normalize_app_settings(settings);
  // Runs before anything is changed, so a bad shortcut can return without undoing.
  if (hook.check) {
    if (auto st = hook.check(next.global_shortcut); !st) return st;
  }

  auto autostart_before = platform::read_autostart_entry();
  if (!autostart_before) return std::move(autostart_before).take_error();
  // Undo steps after a failure: each failure of theirs joins the error.
  auto undo = [&](Status failed, bool shortcut) -> Status {
    std::string text = failed.error();
    if (auto s = platform::restore_autostart_entry(*autostart_before); !s)
      text += "；恢复开机自启失败: " + s.error();
    if (shortcut) {
      if (auto s = hook.apply(get_app_settings().global_shortcut); !s)
        text += "；恢复快捷键失败: " + s.error();
    }
    return Err(text);
  };
  // The old entry is restored even when setting the new one fails, in case that was partly done.
  if (auto st = platform::set_autostart(next.auto_start); !st) return undo(st, false);

  const std::string previous_shortcut = get_app_settings().global_shortcut;
  if (hook.apply) {
    // A failed apply keeps the old hotkey, so only autostart needs undoing.
    if (auto st = hook.apply(next.global_shortcut); !st) return undo(st, false);
  }

  const auto& store = settings_store();
  // The lambda ends the lock's scope before undo runs; save locks again inside it, which the
  // recursive mutex allows.
  Status saved = [&] {
    auto lock = store.lock();
    return store.save(next);
  }();
  // The hotkey is put back only if it was really changed; testing hook.apply here also keeps undo
  // from calling an empty function.
  if (!saved) return undo(saved, hook.apply && previous_shortcut != next.global_shortcut);
  return saved;
}

}  // namespace lumenhold::foundation
