#include "foundation/data_dir.h"

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "foundation/ascii.h"
#include "foundation/digest.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/opener.h"
#include "platform/file_handle.h"
#include "platform/known_folders.h"
#include "platform/process.h"

namespace lumenhold::foundation {

namespace fs = std::filesystem;

namespace {

struct Redirect {
  std::mutex mutex;
  bool loaded = false;
  std::optional<fs::path> path;
  std::optional<std::string> notice;  // why the pointer file was not followed
};

struct LoadedRedirect {
  std::optional<fs::path> path;
  std::optional<std::string> notice;
};

Redirect& redirect() {
  static Redirect r;
  return r;
}

std::string trim_ascii(std::string_view s) {
  const auto is_ws = is_ascii_space;
  std::size_t a = 0, b = s.size();
  while (a < b && is_ws(s[a])) ++a;
  while (b > a && is_ws(s[b - 1])) --b;
  return std::string(s.substr(a, b - a));
}

LoadedRedirect load_data_dir_override() {
  auto text = read_file(default_data_dir() / kOverrideFileName);
  if (!text) return {};
  const std::string t = trim_ascii(*text);
  if (t.empty()) return {};
  const fs::path p(t);
  std::error_code ec;
  if (!p.is_absolute() || !fs::is_directory(p, ec)) {
    // An unplugged drive: what is added meanwhile lands in the default folder,
    // so the user must hear of it, not only stderr.
    std::fprintf(stderr, "[data_dir] 指针文件指向的目录不可用，回落默认目录：%s\n", t.c_str());
    return {std::nullopt, "数据目录 " + to_valid_utf8(t) +
                              " 不可用（未连接或已删除），当前使用默认目录 " +
                              path_text(default_data_dir())};
  }
  return {p, std::nullopt};
}

Redirect& loaded_redirect() {
  Redirect& r = redirect();
  {
    std::lock_guard lock(r.mutex);
    if (r.loaded) return r;
  }
  // Read outside the lock (file work); the first answer wins.
  auto loaded = load_data_dir_override();
  std::lock_guard lock(r.mutex);
  if (!r.loaded) {
    r.loaded = true;
    r.path = std::move(loaded.path);
    r.notice = std::move(loaded.notice);
  }
  return r;
}

std::optional<fs::path> current_redirect() {
  Redirect& r = loaded_redirect();
  std::lock_guard lock(r.mutex);
  return r.path;
}

void set_redirect(std::optional<fs::path> p) {
  Redirect& r = redirect();
  std::lock_guard lock(r.mutex);
  r.loaded = true;
  r.path = std::move(p);
  r.notice.reset();
}

fs::path canonical_or_self(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : c;
}

// True when `inner` is `outer` or lies below it.
bool is_within(const fs::path& inner, const fs::path& outer) {
  const fs::path i = canonical_or_self(inner), o = canonical_or_self(outer);
  auto ii = i.begin();
  for (auto oi = o.begin(); oi != o.end(); ++oi, ++ii) {
    if (oi->empty()) continue;  // trailing separator
    if (ii == i.end() || *ii != *oi) return false;
  }
  return true;
}

bool name_ends_with_json(const std::string& name) {
  if (name.size() < 5) return false;
  return ascii_lower(std::string_view(name).substr(name.size() - 5)) == ".json";
}

bool exists_entry(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

Status copy_one(const fs::path& from, const fs::path& to, const std::string& rel) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::none, ec);
  if (ec) return Err("复制 " + rel + " 失败：" + os_error_text(ec));
  return Ok();
}

Status copy_dir_recursive(const fs::path& source, const fs::path& target, const std::string& rel,
                          DataDirSwitchSummary& summary) {
  std::error_code ec;
  if (!fs::is_directory(source, ec)) return Ok();
  if (auto s = create_private_dir(target); !s && !fs::is_directory(target, ec))
    return Err("创建目录 " + rel + " 失败：" + s.error());
  auto entries = list_dir(source);
  if (!entries) return Err("读取目录 " + rel + " 失败：" + entries.error());
  for (const auto& entry : *entries) {
    const std::string name = entry.path().filename().native();
    if (!is_valid_utf8(name)) continue;
    const std::string child_rel = rel + "/" + name;
    const fs::path dest = target / name;
    if (entry.is_directory(ec)) {
      if (auto s = copy_dir_recursive(entry.path(), dest, child_rel, summary); !s) return s;
    } else if (exists_entry(dest)) {
      summary.skipped.push_back(child_rel);
    } else {
      if (auto s = copy_one(entry.path(), dest, child_rel); !s) return s;
      summary.copied.push_back(child_rel);
    }
  }
  return Ok();
}

Status delete_pointer_file(const fs::path& pointer) {
  std::error_code ec;
  if (!exists_entry(pointer)) return Ok();
  fs::remove(pointer, ec);
  if (ec) return Err("删除指针文件失败：" + os_error_text(ec));
  return Ok();
}

// The lock of the live process, so a move can carry it along; moves run one
// at a time.
std::mutex& held_lock_mutex() {
  static std::mutex m;
  return m;
}
DataDirLock*& held_lock() {
  static DataDirLock* lock = nullptr;
  return lock;
}
std::mutex& move_mutex() {
  static std::mutex m;
  return m;
}

// An open file holding the folder's lock, or the error text.
Result<platform::FileHandle> take_lock_file(const fs::path& dir) {
  const fs::path file = dir / kDataDirLockFileName;
  // Close-on-exec: a child that outlives the program must not keep the folder.
  auto opened = platform::FileHandle::open(
      file, {.write = true, .create = true, .follow_links = false, .mode = 0600});
  if (!opened) return Err("无法锁定数据目录 " + path_text(dir) + ": " + opened.error());
  platform::FileHandle fd = std::move(*opened);
  auto locked = fd.try_lock();
  if (!locked) return Err("无法锁定数据目录 " + path_text(dir) + ": " + locked.error());
  if (!*locked) {
    std::string holder;
    char buf[32] = {};
    if (auto n = fd.read_at(0, buf, sizeof buf - 1); n && *n > 0) holder = trim_ascii(buf);
    return Err("数据目录 " + path_text(dir) + " 已被另一个 Lumenhold 进程" +
               (holder.empty() ? std::string() : "（PID " + holder + "）") +
               "使用；同一数据目录只能运行一个程序");
  }
  // Who holds it, for the message a second start prints.
  const std::string pid = std::to_string(platform::process_id()) + "\n";
  if (fd.truncate(0)) (void)fd.write_at(0, pid);
  return fd;
}

// The name of the listener of later launches on `dir`: one per folder.
std::string launch_listener_id(const fs::path& dir) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(dir, ec);
  if (ec) c = dir.lexically_normal();
  return "lumenhold-data-" + sha256_hex(c.native()).substr(0, 16);
}

// The new folder's lock, taken before a move changes anything; given up
// again unless the move commits it into the live lock.
class MoveLock {
 public:
  MoveLock() = default;
  MoveLock(const MoveLock&) = delete;
  MoveLock& operator=(const MoveLock&) = delete;

  // Nothing to take when no lock is live or it already sits on `dest`.
  Status take(const fs::path& dest) {
    DataDirLock* live = nullptr;
    {
      std::lock_guard lock(held_lock_mutex());
      live = held_lock();
    }
    if (!live || same_path(live->dir(), dest)) return Ok();
    auto fd = take_lock_file(dest);
    if (!fd) return std::move(fd).take_error();
    live_ = live;
    fd_ = std::move(*fd);
    dest_ = dest;
    return Ok();
  }

  platform::FileHandle release_fd() { return std::move(fd_); }
  bool taken() const { return fd_.is_open(); }
  DataDirLock* live() const { return live_; }
  const fs::path& dest() const { return dest_; }

 private:
  DataDirLock* live_ = nullptr;
  platform::FileHandle fd_;
  fs::path dest_;
};

}  // namespace

fs::path default_data_dir() {
  if (auto roaming = platform::roaming_dir()) return *roaming / kAppIdentifier;
  fs::path fallback = ".lumenhold";
  if (auto home = platform::home_dir()) fallback = *home / ".lumenhold";
  std::fprintf(stderr, "[data_dir] app_data_dir 不可用，退回到 %s\n", fallback.c_str());
  return fallback;
}

fs::path data_dir() {
  fs::path dir;
  if (auto r = current_redirect()) {
    dir = *r;
  } else {
    dir = default_data_dir();
  }
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) (void)create_private_dir(dir);
  return dir;
}

bool same_path(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  fs::path ca = fs::canonical(a, ec);
  if (ec) ca = a;
  fs::path cb = fs::canonical(b, ec);
  if (ec) cb = b;
  return ca.lexically_normal() == cb.lexically_normal();
}

std::optional<std::string> data_dir_notice() {
  Redirect& r = loaded_redirect();
  std::lock_guard lock(r.mutex);
  return r.notice;
}

OrderedJson to_json(const DataDirInfo& info) {
  OrderedJson j;
  j["current"] = info.current;
  j["default"] = info.default_dir;
  j["overridden"] = info.overridden;
  if (info.notice) j["notice"] = *info.notice;
  return j;
}

OrderedJson to_json(const DataDirSwitchSummary& s) {
  OrderedJson j;
  j["copied"] = s.copied;
  j["needsRestart"] = s.needs_restart;
  j["skipped"] = s.skipped;
  return j;
}

DataDirInfo get_data_dir_info() {
  DataDirInfo info;
  info.overridden = current_redirect().has_value();
  info.current = path_text(data_dir());
  info.default_dir = path_text(default_data_dir());
  info.notice = data_dir_notice();
  return info;
}

Result<DataDirSwitchSummary> set_data_dir_override(const std::optional<std::string>& path) {
  const fs::path d = default_data_dir();
  const fs::path pointer = d / kOverrideFileName;
  DataDirSwitchSummary summary;
  std::lock_guard one_move(move_mutex());
  MoveLock move_lock;
  const auto commit_move = [&move_lock] {
    if (move_lock.taken()) move_lock.live()->move_to(move_lock.release_fd(), move_lock.dest());
  };

  const std::string t = path ? trim_ascii(*path) : std::string();
  if (t.empty()) {
    if (auto s = move_lock.take(d); !s) return std::move(s).take_error();
    if (auto s = delete_pointer_file(pointer); !s) return std::move(s).take_error();
    set_redirect(std::nullopt);
    commit_move();
    log_info("[data-dir] 已恢复默认数据目录：" + path_text(d));
    return summary;
  }

  const fs::path target(t);
  if (!target.is_absolute()) return Err("数据目录必须是绝对路径");

  // Copying the backups tree into a folder inside it would never end.
  const fs::path current = data_dir();
  if (is_within(target, current / "backups"))
    return Err("目标目录不能位于当前数据目录的 backups 文件夹内");

  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return Err("目标目录不可用：" + os_error_text(ec));

  const fs::path probe =
      target / (".lumenhold-write-test-" + std::to_string(platform::process_id()));
  if (auto s = write_file_atomic(probe, "lumenhold"); !s)
    return Err("目标目录不可写：" + s.error());
  fs::remove(probe, ec);

  // Another program on the new folder makes the move impossible; it is
  // checked before anything is copied.
  if (auto s = move_lock.take(target); !s) return std::move(s).take_error();

  if (!same_path(current, target)) {
    auto entries = list_dir(current);
    if (!entries) return Err("读取当前数据目录失败：" + entries.error());
    for (const auto& entry : *entries) {
      const std::string name = entry.path().filename().native();
      if (!entry.is_regular_file(ec) || !is_valid_utf8(name) || !name_ends_with_json(name))
        continue;
      if (exists_entry(target / name)) {
        summary.skipped.push_back(name);
        continue;
      }
      if (auto s = copy_one(entry.path(), target / name, name); !s)
        return std::move(s).take_error();
      summary.copied.push_back(name);
    }
    if (auto s = copy_dir_recursive(current / "backups", target / "backups", "backups", summary);
        !s)
      return std::move(s).take_error();
  }

  if (same_path(target, d)) {
    if (auto s = delete_pointer_file(pointer); !s) return std::move(s).take_error();
    set_redirect(std::nullopt);
    commit_move();
    log_info("[data-dir] 目标为默认目录，已清除重定向");
  } else {
    (void)create_private_dir(d);
    if (auto s = write_file_atomic(pointer, t); !s) return std::move(s).take_error();
    set_redirect(target);
    commit_move();
    log_info("[data-dir] 数据目录已重定向到 " + t + "（复制 " +
             std::to_string(summary.copied.size()) + " 项 / 跳过 " +
             std::to_string(summary.skipped.size()) + " 项）");
  }
  return summary;
}

Result<std::string> open_logs_folder() {
  const fs::path dir = data_dir() / "logs";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Err("创建日志目录失败: " + os_error_text(ec));
  return open_folder(dir.string());
}

void reset_data_dir_for_tests() {
  Redirect& r = redirect();
  std::lock_guard lock(r.mutex);
  r.loaded = false;
  r.path.reset();
  r.notice.reset();
}

DataDirLock::DataDirLock(platform::FileHandle fd, fs::path dir, platform::InstanceHandler on_launch)
    : fd_(std::move(fd)), dir_(std::move(dir)), on_launch_(std::move(on_launch)) {}

DataDirLock::~DataDirLock() {
  {
    std::lock_guard lock(held_lock_mutex());
    if (held_lock() == this) held_lock() = nullptr;
  }
  std::lock_guard lock(mutex_);
  if (listener_) listener_->release();
  (void)fd_.close();  // closing drops the lock
}

fs::path DataDirLock::dir() const {
  std::lock_guard lock(mutex_);
  return dir_;
}

// Under mutex_. A listener that cannot be set up costs only the hand-over.
void DataDirLock::listen_for_launches() {
  if (listener_) listener_->release();
  listener_.reset();
  if (!on_launch_) return;
  auto claim = platform::claim_single_instance(launch_listener_id(dir_), on_launch_);
  if (!claim) {
    log_warn("[single-instance] 无法监听数据目录 " + path_text(dir_) +
             " 的后续启动: " + claim.error());
    return;
  }
  listener_ = std::move(claim->marker);
}

Result<std::unique_ptr<DataDirLock>> lock_data_dir(platform::InstanceHandler on_launch) {
  const fs::path dir = data_dir();
  auto fd = take_lock_file(dir);
  if (!fd) return std::move(fd).take_error();
  std::unique_ptr<DataDirLock> lock(new DataDirLock(std::move(*fd), dir, std::move(on_launch)));
  {
    std::lock_guard guard(lock->mutex_);
    lock->listen_for_launches();
  }
  std::lock_guard held(held_lock_mutex());
  if (!held_lock()) held_lock() = lock.get();
  return lock;
}

void DataDirLock::move_to(platform::FileHandle fd, fs::path dir) {
  std::lock_guard lock(mutex_);
  platform::FileHandle old = std::exchange(fd_, std::move(fd));
  dir_ = std::move(dir);
  listen_for_launches();
  (void)old.close();
  log_info("[data-dir] 已锁定新数据目录 " + path_text(dir_) + "，并释放旧目录");
}

Status hand_over_to_data_dir_holder(const platform::InstanceMessage& message) {
  return platform::send_to_first_instance(launch_listener_id(data_dir()), message);
}

}  // namespace lumenhold::foundation
