// The global hotkey's notation ("Ctrl+Alt+K"), read without any toolkit.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace lumenhold::shell {

struct Hotkey {
  bool ctrl = false;
  bool super = false;
  bool alt = false;
  bool shift = false;
  // X keysym names that count as the key ("0" also takes "KP_0").
  std::vector<std::string> keysyms;

  bool operator==(const Hotkey&) const = default;
};

// Modifiers (Ctrl, Super, Alt, Shift, any letter case, in any order) and one
// key joined by "+". At least one of Ctrl, Super and Alt. Error: the parser's
// text (English).
Result<Hotkey> parse_hotkey(std::string_view text);

}  // namespace lumenhold::shell
