// Installs the program's files as one unit: every new file is written beside
// its target and read back, then all are renamed into place; when a rename
// fails, the targets already replaced get their old files back, so the
// programs never stay of two versions.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace lumenhold::updates {

struct ProgramFile {
  std::filesystem::path target;
  std::string_view bytes;  // installed with mode 0755
};

// The rename step (returns 0 or an errno); tests put a failing one in.
using RenameStep =
    std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)>;

// Errors: "{target} 不是普通文件", "写入新版本 {target} 失败: {os}",
// "新版本 {target} 写入后校验不符", "保留旧版本 {target} 失败: {os}",
// "替换 {target} 失败: {os}" (with "；放回旧版本 {target} 失败: {os}，旧版本在 {path}"
// when even that failed). Nothing is left behind but the old files or the
// new ones.
Status install_programs(const std::vector<ProgramFile>& files, const RenameStep& rename = {});

}  // namespace lumenhold::updates
