/*
 * Reduces a path to a folder, or vets a link, and hands the result to platform::xdg_open. Links
 * run through open_external_target: trim, reject forbidden characters, parse the encoded form,
 * then shell_open_target encodes the same text for the opener. Encoding leaves existing percent
 * signs alone, so the address that was checked is the address that is opened.
 */
#include "foundation/opener.h"

#include <filesystem>

#include "foundation/text.h"
#include "foundation/url.h"
#include "platform/opener.h"

namespace lumenhold::foundation {

namespace fs = std::filesystem;

namespace {

constexpr const char* kIllegalTarget = "目标包含非法字符";

// U+0000..U+001F, U+007F..U+009F (C1 controls are two bytes in UTF-8), or a quote.
bool has_forbidden_char(std::string_view t) {
  for (std::size_t i = 0; i < t.size(); ++i) {
    const auto c = static_cast<unsigned char>(t[i]);
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\'') return true;
    if (c == 0xc2 && i + 1 < t.size()) {
      const auto d = static_cast<unsigned char>(t[i + 1]);
      if (d >= 0x80 && d <= 0x9f) return true;
    }
  }
  return false;
}

}  // namespace

std::string folder_to_open(const std::string& path) {
  fs::path p(path);
  std::error_code ec;
  const std::string last = p.filename().string();
  // The search starts at index 1, so the leading dot of ".config" is no extension. "notes.txt" has
  // one even when no such file exists, so a missing "/tmp/notes.txt" gives "/tmp".
  const bool has_extension = last.size() > 1 && last.find('.', 1) != std::string::npos;
  // A folder whose name has a dot ("com.lumenhold.desktop") is still the folder.
  if (!fs::is_directory(p, ec) && (fs::is_regular_file(p, ec) || has_extension) &&
      p.has_parent_path() && p.parent_path() != p)
    p = p.parent_path();
  return p.string();
}

Result<std::string> open_folder(const std::string& path) {
  std::string folder = folder_to_open(path);
  if (Status opened = platform::xdg_open(folder); !opened) return std::move(opened).take_error();
  return folder;
}

std::string encode_target(std::string_view target) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : target) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x21 && c <= 0x7e) {
      out += ch;
    } else {
      out += '%';
      // High nibble first, then low: a space (0x20) becomes %20, and the bytes C3 A9 become
      // %C3%A9.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

Status shell_open_target(std::string_view target) {
  return platform::xdg_open(encode_target(target));
}

Status open_external_target(std::string_view target) {
  const std::string t = trim(target);
  if (t.empty()) return Err("Target is required");
  // This must look at the raw text: once encoded, a control byte would be a plain %XX and pass.
  if (has_forbidden_char(t)) return Err(kIllegalTarget);
  // xdg-open would also open files and run other handlers; only web links pass.
  auto url = parse_absolute_url(encode_target(t));
  if (!url || (url->scheme != "http" && url->scheme != "https") || url->host.empty())
    return Err(kIllegalTarget);
  return shell_open_target(t);
}

}  // namespace lumenhold::foundation
