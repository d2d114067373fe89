// Folder listings with the entry types the system gives for free.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumenhold::platform {

// kUnknown: the file system does not say; ask file_status or link_status.
enum class EntryType : unsigned char { kUnknown, kRegular, kDirectory, kSymlink, kOther };

struct DirectoryEntry {
  std::string name;
  EntryType type = EntryType::kUnknown;
};

// The entries of `dir` in the system's order, "." and ".." left out; nullopt
// when it cannot be opened. `complete` (when given) is false when the
// listing failed part-way, and the entries are then those read before.
std::optional<std::vector<DirectoryEntry>> list_directory(const std::filesystem::path& dir,
                                                          bool* complete = nullptr);

}  // namespace lumenhold::platform
