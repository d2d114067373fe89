#include "foundation/store_file.h"

#include <cerrno>
#include <cstdio>

#include "foundation/clock.h"
#include "foundation/data_dir.h"
#include "foundation/log.h"

namespace lumenhold::foundation {

namespace fs = std::filesystem;

Result<fs::path> move_aside_unreadable(const fs::path& path) {
  const std::string base = path.filename().native() + ".unreadable-" + backup_stamp(now_millis());
  fs::path target = path.parent_path() / base;
  std::error_code ec;
  for (int n = 2; fs::exists(fs::symlink_status(target, ec)); ++n)
    target = path.parent_path() / (base + "-" + std::to_string(n));
  // rename(2) replaces silently; the loop above made sure nothing is there.
  if (std::rename(path.c_str(), target.c_str()) != 0)
    return Err("保留无法读取的文件 " + path_text(path) + " 失败: " + os_error_text(errno));
  log_warn("[store] 无法读取的文件已保留为 " + path_text(target));
  return target;
}

StoreFile::StoreFile(std::string file_name, Validator validate, Secrecy secrecy)
    : file_name_(std::move(file_name)), validate_(std::move(validate)), secrecy_(secrecy) {}

fs::path StoreFile::path() const { return data_dir() / file_name_; }

StoreFile::Read StoreFile::read() const {
  Read out;
  const fs::path p = path();
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(p, ec))) return out;
  auto text = read_text_file(p);
  if (!text) {
    out.state = LoadState::kUnreadable;
    out.error = text.error();
  } else if (auto ok = validate_(*text); !ok) {
    out.state = LoadState::kUnreadable;
    out.error = ok.error();
  } else {
    out.state = LoadState::kParsed;
    out.text = std::move(text).value();
    return out;
  }
  log_error("[store] 无法读取 " + path_text(p) + "：" + out.error);
  return out;
}

Status StoreFile::write(std::string_view bytes) const {
  const fs::path p = path();
  std::error_code ec;
  if (fs::exists(fs::symlink_status(p, ec))) {
    auto current = read_text_file(p);
    const bool readable = current && validate_(*current).ok();
    if (!readable && fs::is_regular_file(p, ec)) {
      auto moved = move_aside_unreadable(p);
      if (!moved) return std::move(moved).take_error();
    }
  }
  return write_file_atomic(p, bytes, secrecy_);
}

}  // namespace lumenhold::foundation
