// The one rule for turning a name stored in an archive into a path inside the
// folder it is extracted to, the same on every system.
//
// "/" and "\" both separate segments. A leading drive ("C:"), UNC
// ("\\server\share") or device ("\\?\...", "\\.\...") prefix and a leading
// root separator are dropped. "." segments are dropped; ".." removes the
// segment before it. The name is unsafe when it holds a NUL, when ".." would
// climb above the top, or when a kept segment begins with a drive designator
// (it would leave the folder on Windows).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumenhold::foundation {

// The segments joined with "/" (empty for a name that is only prefixes, roots
// and "." segments), or nullopt when the name is unsafe.
std::optional<std::string> resolve_archive_entry_path(std::string_view stored_name);

}  // namespace lumenhold::foundation
