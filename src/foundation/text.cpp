#include "foundation/text.h"

#include <unordered_set>

namespace lumenhold::foundation {

namespace {

// Byte length of the UTF-8 character that starts with lead byte c (1 for a
// stray continuation byte, so a walk always advances).
std::size_t char_len(unsigned char c) {
  if (c >= 0xf0) return 4;
  if (c >= 0xe0) return 3;
  if (c >= 0xc0) return 2;
  return 1;
}

std::size_t unicode_ws_len(std::string_view t, std::size_t i) {
  const auto b = [&](std::size_t k) -> unsigned char {
    return i + k < t.size() ? static_cast<unsigned char>(t[i + k]) : 0;
  };
  const unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  if (c == 0xc2 && (b(1) == 0x85 || b(1) == 0xa0)) return 2;
  if (c == 0xe1 && b(1) == 0x9a && b(2) == 0x80) return 3;
  if (c == 0xe2 && b(1) == 0x80 &&
      ((b(2) >= 0x80 && b(2) <= 0x8a) || b(2) == 0xa8 || b(2) == 0xa9 || b(2) == 0xaf))
    return 3;
  if (c == 0xe2 && b(1) == 0x81 && b(2) == 0x9f) return 3;
  if (c == 0xe3 && b(1) == 0x80 && b(2) == 0x80) return 3;
  return 0;
}

std::string normalise_folder(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  bool last_sep = false;
  for (char c : path) {
    const bool sep = c == '/' || c == '\\';
    if (sep) {
      if (!last_sep) out += '/';
    } else {
      out += c;
    }
    last_sep = sep;
  }
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace

std::string truncate_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; count < n && i < text.size(); ++count)
    i += char_len(static_cast<unsigned char>(text[i]));
  return std::string(text.substr(0, std::min(i, text.size())));
}

std::string take_ascii_digits(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  return std::string(text.substr(0, i));
}

std::vector<std::uint64_t> version_part_numbers(std::string_view version) {
  std::vector<std::uint64_t> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = version.find('.', start);
    const std::string_view piece =
        version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    const std::string digits = take_ascii_digits(piece);
    std::uint64_t v = 0;
    bool overflow = false;
    for (char c : digits) {
      const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
      if (v > (UINT64_MAX - d) / 10) {
        overflow = true;
        break;
      }
      v = v * 10 + d;
    }
    out.push_back(overflow ? 0 : v);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

std::string keep_name_chars(std::string_view text) {
  std::string out;
  for (char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_')
      out += c;
  }
  return out;
}

std::vector<std::string> strip_gemini_model_prefix(std::vector<std::string> ids,
                                                   std::string_view protocol) {
  if (protocol != "gemini") return ids;
  for (auto& id : ids) {
    if (id.rfind("models/", 0) == 0) id.erase(0, 7);
  }
  return ids;
}

std::vector<MarketplaceEntry> dedup_marketplaces_by_path(
    const std::vector<MarketplaceEntry>& entries) {
  std::unordered_set<std::string> seen;
  std::vector<MarketplaceEntry> out;
  for (const auto& e : entries) {
    if (seen.insert(normalise_folder(e.path)).second) out.push_back(e);
  }
  return out;
}

bool any_path_exists(const std::vector<std::filesystem::path>& paths) {
  for (const auto& p : paths) {
    std::error_code ec;
    const auto st = std::filesystem::symlink_status(p, ec);
    if (!ec && std::filesystem::exists(st)) return true;
  }
  return false;
}

std::string trim(std::string_view text) {
  std::size_t a = 0;
  while (a < text.size()) {
    const std::size_t n = unicode_ws_len(text, a);
    if (n == 0) break;
    a += n;
  }
  std::size_t b = text.size();
  while (b > a) {
    // Step back to the start of the last character.
    std::size_t s = b - 1;
    while (s > a && (static_cast<unsigned char>(text[s]) & 0xc0) == 0x80) --s;
    if (unicode_ws_len(text, s) != b - s) break;
    b = s;
  }
  return std::string(text.substr(a, b - a));
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace lumenhold::foundation
