#include "foundation/store_file.h"

#include <utility>

#include <cerrno>

#include "foundation/clock.h"
#include "foundation/data_dir.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "platform/file_handle.h"
#include "platform/file_replace.h"

namespace lumenhold::foundation {

namespace fs = std::filesystem;

Result<fs::path> move_aside_unreadable(const fs::path& path) {
  auto kept = keep_aside(path, path.parent_path(),
                         path.filename().native() + ".unreadable-" + backup_stamp(now_millis()));
  if (!kept) return Err("保留无法读取的文件 " + path_text(path) + " 失败: " + kept.error());
  log_warn("[store] 无法读取的文件已保留为 " + path_text(*kept));
  return kept;
}

namespace {

constexpr const char* kLockFolder = ".locks";

// An open, locked lock file for `store`, or none when there can be none.
platform::FileHandle take_file_lock(const fs::path& store) {
  const fs::path folder = store.parent_path() / kLockFolder;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) fs::create_directory(folder, ec);
  const fs::path file = folder / (store.filename().native() + ".lock");
  auto opened = platform::open_regular_file_to_write(file);
  if (!opened || !opened->lock()) return {};
  return std::move(*opened);
}

}  // namespace

StoreFile::Lock::Lock(const StoreFile& file) : file_(file) {
  file_.mutex_.lock();
  if (file_.lock_depth_++ == 0) file_.lock_file_ = take_file_lock(file_.path());
}

StoreFile::Lock::~Lock() {
  if (--file_.lock_depth_ == 0) (void)file_.lock_file_.close();  // drops the lock
  file_.mutex_.unlock();
}

StoreFile::StoreFile(std::string file_name, Validator validate, Secrecy secrecy)
    : file_name_(std::move(file_name)), validate_(std::move(validate)), secrecy_(secrecy) {}

fs::path StoreFile::path() const { return data_dir() / file_name_; }

void StoreFile::inject_query_failure_for_tests(std::optional<int> err) const {
  Lock held(*this);
  query_failure_ = err;
}

int StoreFile::query(const fs::path& p) const {
  if (query_failure_) return *query_failure_;
  int err = 0;
  return platform::link_status(p, &err) ? 0 : err;
}

void StoreFile::inject_read_failure_for_tests(std::optional<int> err, int times) const {
  Lock held(*this);
  read_failure_ = err;
  read_failures_left_ = times;
}

Result<std::string> StoreFile::read_bytes(const fs::path& p) const {
  if (read_failure_ && read_failures_left_ != 0) {
    if (read_failures_left_ > 0) --read_failures_left_;
    return Err(os_error_text(*read_failure_));
  }
  return read_file(p);
}

StoreFile::Read StoreFile::read() const {
  Lock held(*this);
  Read out;
  const fs::path p = path();
  // Only "not there" means absent: a store the file system cannot report on
  // may hold every profile, and reading it as empty would let the next save
  // replace them.
  const int queried = query(p);
  last_read_error_.reset();
  if (queried == ENOENT) return out;
  auto bytes = queried == 0 ? read_bytes(p) : Result<std::string>(Err(os_error_text(queried)));
  if (!bytes) {
    // Not damage: the file was not read whole (too many open files, an I/O
    // error), so until a read succeeds nothing may replace it.
    out.state = LoadState::kUnreadable;
    out.error = bytes.error();
    out.read_failed = true;
    last_read_error_ = out.error;
  } else if (!is_valid_utf8(*bytes)) {
    out.state = LoadState::kUnreadable;
    out.error = "stream did not contain valid UTF-8";
  } else if (auto ok = validate_(strip_utf8_bom(*bytes)); !ok) {
    out.state = LoadState::kUnreadable;
    out.error = ok.error();
  } else {
    out.state = LoadState::kParsed;
    out.text = std::string(strip_utf8_bom(*bytes));
    return out;
  }
  log_error("[store] 无法读取 " + path_text(p) + "：" + out.error);
  return out;
}

Status StoreFile::write(std::string_view bytes) const {
  Lock held(*this);
  const fs::path p = path();
  // A linked store: the link stays, its target is what is checked, kept
  // aside and replaced.
  const platform::WriteTarget target = platform::resolve_write_target(p);
  if (target.err != 0) return Err("写入临时文件失败: " + os_error_text(target.err));
  if (target.dangling) return Err(platform::dangling_link_text(p, target.path));
  if (target.refused()) return Err(platform::not_regular_target_text(p, target.path));
  const int queried = query(target.path);
  if (queried != 0 && queried != ENOENT)
    return Err("读取 " + path_text(target.path) + " 失败: " + os_error_text(queried));
  std::error_code ec;
  std::optional<fs::path> moved_now;
  if (queried == 0 && fs::is_regular_file(target.path, ec)) {
    // What is being saved came from a load that could not read the file: it
    // may lack everything the file holds.
    if (last_read_error_)
      return Err("读取 " + path_text(target.path) + " 失败: " + *last_read_error_);
    // Only a file read whole that does not pass is damage and moved aside;
    // one that cannot be read is left alone.
    auto current = read_bytes(target.path);
    if (!current) return Err("读取 " + path_text(target.path) + " 失败: " + current.error());
    const bool readable = is_valid_utf8(*current) && validate_(strip_utf8_bom(*current)).ok();
    if (!readable) {
      auto moved = move_aside_unreadable(target.path);
      if (!moved) return std::move(moved).take_error();
      moved_now = std::move(moved).value();
    }
  }
  Status written = write_file_atomic(target.path, bytes, secrecy_);
  if (moved_now && !written) {
    // Kept aside with nothing in its place, the store would load as empty,
    // and through a link as a link to nothing that refuses every save: it
    // goes back to its name until a save can take its place.
    if (platform::move_without_replacing(*moved_now, target.path) == 0) {
      log_warn("[store] 保存失败，无法读取的文件已放回 " + path_text(target.path));
      moved_now.reset();
    }
  }
  if (moved_now) moved_aside_ = std::move(moved_now);
  return written;
}

std::optional<fs::path> StoreFile::take_moved_aside() const {
  Lock held(*this);
  return std::exchange(moved_aside_, std::nullopt);
}

}  // namespace lumenhold::foundation
