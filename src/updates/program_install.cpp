/*
 * Replaces a set of program files so that a failure part way can be undone. install_programs
 * carries one Slot per file through four passes: check the target, write and read back a staged
 * copy, hard-link the old file, then rename the copy into place. The paths held in a Slot say what
 * still has to be cleaned up, and discard removes exactly those, so they must be set and cleared
 * in step with the disk.
 */
#include "updates/program_install.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "foundation/files.h"
#include "foundation/ids.h"
#include "platform/file_handle.h"

namespace lumenhold::updates {
namespace {

namespace fs = std::filesystem;
using foundation::os_error_text;
using foundation::path_text;

// `staged` and `previous` are set only while this code must remove or restore the file they name;
// clearing one keeps discard away from it.
struct Slot {
  fs::path target;
  std::string_view bytes;
  fs::path staged;
  std::optional<fs::path> previous;  // a second name of the old file
};

// Staying in the target's own folder keeps both names on one file system, which rename and hard
// links need. The fresh UUID keeps runs from meeting each other's leftovers.
fs::path beside(const fs::path& target, std::string_view kind) {
  return target.parent_path() / ("." + target.filename().string() + "." + std::string(kind) + "-" +
                                 foundation::new_uuid_v4());
}

// Written, flushed and closed, or the system's text.
Status write_program_file(const fs::path& path, std::string_view bytes) {
  auto opened = platform::open_regular_file_to_write(path, {.exclusive = true, .mode = 0755});
  if (!opened) return std::move(opened).take_error();
  // The mode given at creation is cut by the process umask, so it is set again on the open file.
  Status done = opened->set_mode(0755);
  if (done) done = opened->write_all(bytes);
  if (done) done = opened->sync();
  // Closed even after a failed step. The earlier error wins, and a failure of close alone is still
  // reported.
  Status closed = opened->close();
  if (!done) return done;
  return closed;
}

bool reads_back(const fs::path& path, std::string_view bytes) {
  auto opened = platform::open_regular_file(path, nullptr, /*follow_links=*/false);
  if (!opened) return false;
  char buf[65536];
  for (;;) {
    auto n = opened->read_some(buf, sizeof buf);
    if (!n) return false;
    // At the end of the file nothing may be left to compare, so a file cut short fails here and
    // one too long fails below.
    if (*n == 0) return bytes.empty();
    if (*n > bytes.size() || std::string_view(buf, *n) != bytes.substr(0, *n)) return false;
    bytes.remove_prefix(*n);
  }
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

void discard(std::vector<Slot>& slots) {
  for (Slot& s : slots) {
    if (!s.staged.empty()) remove_quietly(s.staged);
    if (s.previous) remove_quietly(*s.previous);
  }
}

}  // namespace

Status install_programs(const std::vector<ProgramFile>& files, const RenameStep& rename) {
  const RenameStep step = rename ? rename : [](const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec.value();
  };
  std::vector<Slot> slots;
  for (const ProgramFile& f : files) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(f.target, ec);
    if (fs::exists(st) && !fs::is_regular_file(st))
      return Err(path_text(f.target) + " 不是普通文件");
    slots.push_back(Slot{f.target, f.bytes, {}, std::nullopt});
  }

  // Stage: each new file complete and read back beside its target.
  for (Slot& s : slots) {
    // Recorded before writing, so that discard also removes a half-written file.
    s.staged = beside(s.target, "update");
    if (Status written = write_program_file(s.staged, s.bytes); !written) {
      discard(slots);
      return Err("写入新版本 " + path_text(s.target) + " 失败: " + written.error());
    }
    if (!reads_back(s.staged, s.bytes)) {
      discard(slots);
      return Err("新版本 " + path_text(s.target) + " 写入后校验不符");
    }
  }
  // Keep a second name of each old file, so it can be put back.
  for (Slot& s : slots) {
    std::error_code ec;
    // A target that does not exist yet keeps `previous` empty, which tells the rollback to delete
    // the new file instead of restoring one.
    if (!fs::exists(fs::symlink_status(s.target, ec))) continue;
    fs::path previous = beside(s.target, "previous");
    fs::create_hard_link(s.target, previous, ec);
    if (ec) {
      discard(slots);
      return Err("保留旧版本 " + path_text(s.target) + " 失败: " + os_error_text(ec));
    }
    s.previous = std::move(previous);
  }

  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (int err = step(slots[i].staged, slots[i].target); err != 0) {
      std::string text = "替换 " + path_text(slots[i].target) + " 失败: " + os_error_text(err);
      // Undoes the slots before `i`. With two files and the second rename failing, the first gets
      // its old file back, while the second target was never touched.
      for (std::size_t j = 0; j < i; ++j) {
        Slot& done = slots[j];
        if (!done.previous) {
          // There was no old file: the new one goes again.
          remove_quietly(done.target);
          continue;
        }
        std::error_code back;
        fs::rename(*done.previous, done.target, back);
        if (back) {
          // The old file stays under its second name, never removed.
          text += "；放回旧版本 " + path_text(done.target) + " 失败: " + os_error_text(back) +
                  "，旧版本在 " + path_text(*done.previous);
        }
        // Either the name was moved back or it holds the only old copy; in both cases discard must
        // not remove it.
        done.previous.reset();
      }
      discard(slots);
      return Err(std::move(text));
    }
    slots[i].staged.clear();
  }
  discard(slots);
  // A rename lives in the folder's data, so the folder is synced for it to survive a power loss.
  for (const Slot& s : slots) platform::sync_folder(s.target.parent_path());
  return Ok();
}

}  // namespace lumenhold::updates
