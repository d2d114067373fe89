/*
 * Turns hotkey text such as "Ctrl+Alt+K" into modifier flags and the X keysym names of its key.
 * The text is split at each "+": the pieces before the last must be modifiers, and the last goes
 * to a lookup that tries single characters, then function keys, then a fixed name table. Nothing
 * is kept between calls, and the first problem found ends the parse with its error text.
 */
#include "shell/hotkey.h"

#include <array>
#include <utility>

#include "foundation/ascii.h"

namespace lumenhold::shell {
namespace {

// The left names are compared with lower-cased input, so a new entry must be written in lower case
// or it can't match.
constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kNamedKeys = {{
    {"space", "space"},
    {"home", "Home"},
    {"end", "End"},
    {"pageup", "Page_Up"},
    {"pagedown", "Page_Down"},
    {"insert", "Insert"},
    {"delete", "Delete"},
    {"backspace", "BackSpace"},
    {"enter", "Return"},
    {"tab", "Tab"},
    {"up", "Up"},
    {"down", "Down"},
    {"left", "Left"},
    {"right", "Right"},
    {"`", "grave"},
    {"-", "minus"},
    {"=", "equal"},
    {"[", "bracketleft"},
    {"]", "bracketright"},
    {";", "semicolon"},
    {"'", "apostrophe"},
    {",", "comma"},
    {".", "period"},
    {"/", "slash"},
}};

Result<std::vector<std::string>> key_syms(std::string_view key) {
  if (key.size() == 1) {
    const char c = key[0];
    if (foundation::is_ascii_alpha(c)) {
      return std::vector<std::string>{std::string(1, foundation::ascii_lower(c))};
    }
    if (foundation::is_ascii_digit(c)) {
      std::string keypad = "KP_";
      keypad += c;
      return std::vector<std::string>{std::string(1, c), std::move(keypad)};
    }
    if (c == '\\') return std::vector<std::string>{"backslash"};
  }
  const std::string low = foundation::ascii_lower(key);
  // Works on the lower-cased key: "F12" makes n 1, then 12, and gives "F12". "f01" passes too and
  // gives "F1", while "f25" falls through to the table and ends as an unknown key.
  if (low.size() >= 2 && low[0] == 'f') {
    int n = 0;
    bool digits = true;
    for (std::size_t i = 1; i < low.size(); ++i) {
      if (!foundation::is_ascii_digit(low[i]))
        digits = false;
      else
        n = n * 10 + (low[i] - '0');
    }
    if (digits && low.size() <= 3 && n >= 1 && n <= 24) {
      std::string name = "F";
      name += std::to_string(n);
      return std::vector<std::string>{std::move(name)};
    }
  }
  for (const auto& [name, sym] : kNamedKeys) {
    if (low == name) return std::vector<std::string>{std::string(sym)};
  }
  std::string unknown = "unknown key: ";
  unknown += key;
  return Err(std::move(unknown));
}

}  // namespace

Result<Hotkey> parse_hotkey(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t plus = text.find('+', start);
    parts.push_back(
        text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  Hotkey hotkey;
  // The loop stops before the last part, which is the key. "Ctrl+" leaves an empty last part and
  // empty text is one empty part, so both end in "missing key".
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string mod = foundation::ascii_lower(parts[i]);
    // Both spellings of Ctrl share one flag, so "Ctrl+Control+K" is refused as a repeat.
    bool* flag = mod == "ctrl" || mod == "control" ? &hotkey.ctrl
                 : mod == "super"                  ? &hotkey.super
                 : mod == "alt"                    ? &hotkey.alt
                 : mod == "shift"                  ? &hotkey.shift
                                                   : nullptr;
    if (!flag) return Err("unknown modifier: " + std::string(parts[i]));
    if (*flag) return Err("repeated modifier: " + std::string(parts[i]));
    *flag = true;
  }
  const std::string_view key = parts.back();
  if (key.empty()) return Err("missing key");
  auto syms = key_syms(key);
  if (!syms) return std::move(syms).take_error();
  if (!hotkey.ctrl && !hotkey.super && !hotkey.alt)
    return Err("a shortcut needs Ctrl, Super or Alt");
  hotkey.keysyms = std::move(*syms);
  return hotkey;
}

}  // namespace lumenhold::shell
