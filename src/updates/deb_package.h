// What a Debian package says of itself, read before a saved package is
// announced: the "Package", "Version" and "Architecture" fields of the control
// file in its control member. A package is an ar archive whose first member is
// "debian-binary" ("2.x"), then its "control.tar.gz" (or "control.tar"),
// then its data; only the first kDebHeadLimit bytes of a file are read, and
// every size is checked against what was read.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace lumenhold::updates {

// How much of a file the check reads: a control member must end within it.
inline constexpr std::size_t kDebHeadLimit = 1u << 20;

struct DebControl {
  std::string package;
  std::string version;
  std::string architecture;  // empty when the control file has none
  bool operator==(const DebControl&) const = default;
};

// The control fields of the package whose first bytes are `head` (at most
// kDebHeadLimit of them; a file longer than that is given cut there).
// Errors (each names what is wrong, never more than a short printable
// quote of the file): "不是 ar 归档", "第一个成员不是 debian-binary",
// "格式版本 {} 不受支持", "缺少 control.tar 成员",
// "control.tar 的压缩方式不受支持: {}", "control.tar 已损坏",
// "control.tar 中没有 control 文件", "控制信息过大", "文件不完整",
// "control 文件缺少 Package 或 Version".
Result<DebControl> read_deb_control(std::string_view head);

// The saved file at `file` is a package of this program ("lumenhold") at
// `version` (equal as compare_versions has it). Error: "下载的文件不是
// Lumenhold 的 Debian 安装包（{why}）" where {why} is a text of
// read_deb_control, "软件包名为 {name}", "版本为 {found}，不是 {version}" or
// the read's system text.
Status check_deb_package(const std::filesystem::path& file, std::string_view version);

}  // namespace lumenhold::updates
