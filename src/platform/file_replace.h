// Atomic replacement of one file, the single implementation behind every
// file the program writes (foundation's write_file_atomic and the platform's
// own stores).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumenhold::platform {

struct ReplaceFailure {
  bool at_rename = false;  // false: writing the temporary file failed
  int err = 0;             // errno
  // Set when `path` is a symbolic link to nothing: the link's last target.
  // Nothing was written (err is ENOENT).
  std::optional<std::filesystem::path> dangling_target = std::nullopt;
  // Set when what the write would replace is no regular file (see
  // WriteTarget::refused): that file. Nothing was written (err is 0).
  std::optional<std::filesystem::path> not_regular_target = std::nullopt;
  // before_rename said no: the file changed since it was read; nothing was
  // written (err is 0).
  bool changed = false;
};

// Where a write to `path` lands: `path` itself, or the file at the end of its
// chain of symbolic links (at most 40), so the link stays and its target gets
// the new bytes.
struct WriteTarget {
  std::filesystem::path path;
  bool dangling = false;  // a link whose target does not exist
  int err = 0;            // ELOOP or a failed readlink; path is then `path`
  bool linked = false;    // reached through at least one link
  // What stands at `path` is no regular file: a device, a FIFO, a socket,
  // a folder.
  bool not_regular = false;
  bool device = false;

  // A write must not land there: renamed over, a device node reached
  // through a link (or standing at the name itself) would become a plain
  // file, for every program that uses it. A FIFO or socket at the file's
  // own name is only a name in the program's folder and is replaced.
  bool refused() const { return not_regular && (linked || device); }
};
WriteTarget resolve_write_target(const std::filesystem::path& path);

// "符号链接 {link} 指向的 {target} 不存在，未写入".
std::string dangling_link_text(const std::filesystem::path& link,
                               const std::filesystem::path& target);
// "符号链接 {link} 指向的 {target} 不是普通文件，未写入", or, for what stands
// at the name itself, "{path} 不是普通文件，未写入".
std::string not_regular_target_text(const std::filesystem::path& written,
                                    const std::filesystem::path& target);

// The failure as one text: the dangling-link or not-regular text, or the
// system's text.
std::string replace_failure_text(const std::filesystem::path& path, const ReplaceFailure& failure);

// Writes `bytes` to a temporary file ("<name>.tmp-<32 hex digits>") beside the
// file a write to `path` lands on (see resolve_write_target), fsyncs it,
// renames it over that file and fsyncs the folder. A dangling link is refused
// and left as it is, and so, before any temporary file is made, is a target
// WriteTarget::refused names. With follow_links false a link at `path` is
// itself replaced and its target left alone. The new file gets `mode`, or,
// with keep_existing_mode, the mode of the regular file it replaces; with
// private_only (files holding keys) that mode loses its group and other
// bits, unless the owner made the file read-only, which then stays exactly
// as it was (0444 stays 0444). The temporary file never outlives a failure.
// Parents are not created. Any thread may call it. `before_rename`, when
// given, runs once the temporary file is complete; false leaves the target
// alone (a failure with `changed`).
std::optional<ReplaceFailure> replace_file(const std::filesystem::path& path,
                                           std::string_view bytes, unsigned mode,
                                           bool keep_existing_mode, bool private_only = false,
                                           const std::function<bool()>& before_rename = {},
                                           bool follow_links = true);

// Moves what stands at `from` (a file, a folder, a FIFO, a link) to `to`,
// where nothing may stand (EEXIST then). Within one file system it is one
// rename. Across two (EXDEV: a folder on another drive, a link into one) it
// is copied whole under a temporary name beside `to` (a folder with all it
// holds; a FIFO, socket, device or link made again as it was), fsynced and
// renamed to `to`, and `from` removed only once the copy is in place. On
// every failure `from` is left as it was and nothing is left at `to`, but
// for a folder whose removal failed part way: its whole copy stays at `to`.
// A kill midway leaves only the temporary name, which the start removes.
// 0, or the errno of what failed.
int move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// The suffix of the temporary names replace_file uses: ".tmp-" and 32 lower
// case hex digits.
bool is_temporary_name_of(std::string_view candidate, std::string_view file_name);

}  // namespace lumenhold::platform
