// The data directory: where every file of the program lives.
//
// Default: <roaming>/com.lumenhold.desktop, else ~/.lumenhold. A pointer file
// "data_dir_override.txt" in the default folder redirects it; the redirect is
// read once per process and replaced only by set_data_dir_override. The data
// directory is created (0700) on every call of data_dir, which never fails.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json.h"
#include "platform/result.h"

namespace lumenhold::foundation {

inline constexpr const char* kAppIdentifier = "com.lumenhold.desktop";
inline constexpr const char* kOverrideFileName = "data_dir_override.txt";

std::filesystem::path default_data_dir();
std::filesystem::path data_dir();

// True when both name the same folder (canonical forms where they resolve).
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

struct DataDirInfo {
  std::string current;
  std::string default_dir;
  bool overridden = false;
};
OrderedJson to_json(const DataDirInfo& info);

struct DataDirSwitchSummary {
  std::vector<std::string> copied;
  bool needs_restart = true;
  std::vector<std::string> skipped;
};
OrderedJson to_json(const DataDirSwitchSummary& summary);

DataDirInfo get_data_dir_info();

// `path` nullopt (or blank) returns to the default folder. Copies the *.json
// files and the backups tree of the current folder into the new one without
// overwriting anything, then writes the pointer file.
Result<DataDirSwitchSummary> set_data_dir_override(const std::optional<std::string>& path);

// Creates "logs" in the data directory and opens it.
Status open_logs_folder();

// Tests only: forget the redirect so the next call reads the pointer file again.
void reset_data_dir_for_tests();

}  // namespace lumenhold::foundation
