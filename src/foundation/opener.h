// Opening folders and links with the desktop's default handler (xdg-open,
// argument vector, never a shell). Neither waits for the handler, nor learns
// whether it then succeeds.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace lumenhold::foundation {

// `path`, or the folder that holds it when it names an existing file or its
// last component has an extension.
std::string folder_to_open(const std::string& path);

// Opens folder_to_open(path). Does not check that the folder exists.
// Result: the folder handed to the opener (a page that cannot show it says
// where it is). Error: the system's text when the opener cannot start.
Result<std::string> open_folder(const std::string& path);

// Opens a link in the user's browser. Only an absolute http or https URL with
// a host is accepted (never a file, a bare path or another scheme).
// Errors: "Target is required", "目标包含非法字符", the system's text.
Status open_external_target(std::string_view target);

// Percent-encodes every byte outside 0x21..0x7E (escapes already present
// stay) and hands the text to the opener.
Status shell_open_target(std::string_view target);
std::string encode_target(std::string_view target);

}  // namespace lumenhold::foundation
