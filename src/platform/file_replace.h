// Atomic replacement of one file, the single implementation behind every
// file the program writes (foundation's write_file_atomic and the platform's
// own stores).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace lumenhold::platform {

struct ReplaceFailure {
  bool at_rename = false;  // false: writing the temporary file failed
  int err = 0;             // errno
};

// Writes `bytes` to a temporary file beside `path` ("<name>.tmp-<random>"),
// fsyncs it, renames it over `path` and fsyncs the folder. The new file gets
// `mode`, or, with keep_existing_mode, the mode of the regular file it
// replaces; with private_only the group and other bits are cleared whatever
// the old file had (files holding keys). The temporary file never outlives a
// failure. Parents are not created. Any thread may call it.
std::optional<ReplaceFailure> replace_file(const std::filesystem::path& path,
                                           std::string_view bytes, unsigned mode,
                                           bool keep_existing_mode, bool private_only = false);

}  // namespace lumenhold::platform
