/*
 * Turns a stored name into a relative path by text work alone, without touching the file system.
 * The length of any Windows prefix is measured first; the rest is walked segment by segment onto a
 * stack that ".." pops, and what remains is joined.
 */
#include "foundation/archive_paths.h"

#include <vector>

namespace lumenhold::foundation {

namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }

bool is_drive_designator(std::string_view s) {
  return s.size() >= 2 && s[1] == ':' &&
         ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

// Skips one segment and the separators after it, from `pos`.
std::size_t skip_segment(std::string_view s, std::size_t pos) {
  while (pos < s.size() && !is_sep(s[pos])) ++pos;
  // Stops on the separator itself, or at the end, so callers add 1 to step past it.
  return pos;
}

// The length of a leading Windows prefix (drive, UNC, device), 0 when none.
std::size_t prefix_length(std::string_view s) {
  if (s.size() >= 2 && is_sep(s[0]) && is_sep(s[1])) {
    std::string_view rest = s.substr(2);
    std::size_t pos = 2;
    if (rest.size() >= 2 && (rest[0] == '?' || rest[0] == '.') && is_sep(rest[1])) {
      pos += 2;  // "\\?\" verbatim or "\\.\" device
      std::string_view tail = s.substr(pos);
      if (rest[0] == '?' && tail.size() >= 4 && tail.substr(0, 3) == "UNC" && is_sep(tail[3])) {
        // "\\?\UNC\srv\share\a" goes from 4 to 8, then 11, and returns 17, just before "\a".
        pos = skip_segment(s, pos + 4);                      // server
        if (pos < s.size()) pos = skip_segment(s, pos + 1);  // share
        return pos;
      }
      if (rest[0] == '?' && is_drive_designator(tail)) return pos + 2;
      return skip_segment(s, pos);
    }
    // "\\server\share"
    pos = skip_segment(s, pos);
    if (pos < s.size()) pos = skip_segment(s, pos + 1);
    return pos;
  }
  if (is_drive_designator(s)) return 2;
  return 0;
}

}  // namespace

std::optional<std::string> resolve_archive_entry_path(std::string_view stored_name) {
  if (stored_name.find('\0') != std::string_view::npos) return std::nullopt;
  std::size_t pos = prefix_length(stored_name);
  std::vector<std::string_view> out;
  while (pos <= stored_name.size()) {
    const std::size_t end = skip_segment(stored_name, pos);
    const std::string_view seg = stored_name.substr(pos, end - pos);
    pos = end + 1;
    // Empty segments come from a leading root, doubled separators or a trailing one.
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // "a/../../b" pops "a", then fails here on the second "..".
      if (out.empty()) return std::nullopt;
      out.pop_back();
      continue;
    }
    // Checked before pushing, so "a/C:/.." is refused although ".." would have removed "C:".
    if (is_drive_designator(seg)) return std::nullopt;
    out.push_back(seg);
  }
  std::string joined;
  for (const auto& seg : out) {
    if (!joined.empty()) joined += '/';
    joined += seg;
  }
  return joined;
}

}  // namespace lumenhold::foundation
