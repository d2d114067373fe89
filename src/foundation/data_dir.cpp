#include "foundation/data_dir.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include "foundation/ascii.h"
#include "foundation/clock.h"
#include "foundation/digest.h"
#include "foundation/files.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/opener.h"
#include "foundation/text.h"
#include "platform/file_handle.h"
#include "platform/known_folders.h"
#include "platform/process.h"

namespace lumenhold::foundation {

namespace fs = std::filesystem;

namespace {

// True when both name the same folder (canonical forms where they resolve).
bool same_path(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  fs::path ca = fs::canonical(a, ec);
  if (ec) ca = a;
  fs::path cb = fs::canonical(b, ec);
  if (ec) cb = b;
  return ca.lexically_normal() == cb.lexically_normal();
}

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

// A pointer's text as a message may show it: a NUL byte visible.
std::string shown_text(std::string_view t) {
  std::string out;
  for (char c : to_valid_utf8(t)) {
    if (c == '\0')
      out += "\\0";
    else
      out += c;
  }
  return out;
}

// A path is a few hundred bytes; a pointer far past that is no pointer,
// and its text must not become a notice of millions of characters.
constexpr std::size_t kMaxPathRecordBytes = 4096;

Result<std::string> read_capped(const fs::path& p) {
  return read_file_at_most(p, kMaxPathRecordBytes);
}

LoadedRedirect load_data_dir_override() {
  const fs::path pointer = default_data_dir() / kOverrideFileName;
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(pointer, ec);
  if (st.type() == fs::file_type::not_found) return {};
  // Something stands there that is no readable pointer: the user chose a
  // folder once, so a fallback is told as for an unplugged drive.
  auto text = read_capped(pointer);
  if (!text) {
    std::fprintf(stderr, "[data_dir] 指针文件无法读取，回落默认目录：%s: %s\n", pointer.c_str(),
                 text.error().c_str());
    return {std::nullopt, "数据目录指针文件 " + path_text(pointer) + " 无法读取（" + text.error() +
                              "），当前使用默认目录 " + path_text(default_data_dir())};
  }
  const std::string t = trim_ascii(*text);
  if (t.empty()) return {};
  const fs::path p(t);
  // A NUL byte would cut the path wherever the system is handed it.
  if (t.find('\0') != std::string::npos || !p.is_absolute() || !fs::is_directory(p, ec)) {
    // An unplugged drive: what is added meanwhile lands in the default folder,
    // so the user must hear of it, not only stderr.
    std::fprintf(stderr, "[data_dir] 指针文件指向的目录不可用，回落默认目录：%s\n",
                 shown_text(t).c_str());
    return {std::nullopt, "数据目录 " + shown_text(t) +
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

// What every DataDirUse and the one move in progress share.
struct UseGate {
  std::mutex mutex;
  std::condition_variable changed;
  int users = 0;
  int switches = 0;
  bool moving = false;
  std::function<void()> on_wait;  // tests
};

UseGate& use_gate() {
  static UseGate g;
  return g;
}

thread_local int t_uses = 0;
thread_local bool t_moving = false;  // this thread's move holds the gate

constexpr auto kMoveWait = std::chrono::seconds(5);
constexpr const char* kSwitchRunningText = "正在切换配置，切换完成后才能更改数据目录";
constexpr const char* kWritesRunningText = "数据目录正在写入，请稍后再试";

// Keeps every DataDirUse off while it lives, once take() succeeded.
class MoveHold {
 public:
  MoveHold() = default;
  MoveHold(const MoveHold&) = delete;
  MoveHold& operator=(const MoveHold&) = delete;
  ~MoveHold() { release(); }

  Status take() {
    UseGate& g = use_gate();
    std::unique_lock lock(g.mutex);
    // A switch's journal and its last save would stay behind in the old folder.
    if (g.switches > 0) return Err(kSwitchRunningText);
    // This thread's own write would never end while it waits.
    if (t_uses > 0) return Err(kWritesRunningText);
    g.moving = true;
    held_ = true;
    t_moving = true;
    if (g.users > 0 && g.on_wait) {
      const std::function<void()> hook = g.on_wait;
      lock.unlock();
      hook();
      lock.lock();
    }
    if (!g.changed.wait_for(lock, kMoveWait, [&g] { return g.users == 0; })) {
      const bool switching = g.switches > 0;
      lock.unlock();
      release();
      return Err(switching ? kSwitchRunningText : kWritesRunningText);
    }
    return Ok();
  }

 private:
  void release() {
    if (!held_) return;
    held_ = false;
    t_moving = false;
    UseGate& g = use_gate();
    {
      std::lock_guard lock(g.mutex);
      g.moving = false;
    }
    g.changed.notify_all();
  }

  bool held_ = false;
};

std::string copy_failed(const std::string& rel, const std::string& why) {
  return "复制 " + rel + " 失败：" + why;
}

// The copies of one move into `target`. A copy is written whole and noted in
// the target's pending file first, so what a killed move left there is known
// by its bytes at the next move and never taken for the folder's own. A
// pending file that cannot be read whole (a NUL, a line that is not a note,
// no regular file) makes every file of the target that is not one of its
// notes suspect: one equal to the current file is taken as copied, and one
// that differs stops the move, naming the pending file, rather than hiding
// what the current folder holds.
class MoveCopier {
 public:
  MoveCopier(fs::path target, DataDirSwitchSummary& summary)
      : target_(std::move(target)), summary_(summary) {
    const fs::path pending = target_ / kPendingMoveFileName;
    int err = 0;
    if (!platform::link_status(pending, &err) && err == ENOENT) return;
    auto text = read_file(pending);
    if (!text) {
      damage_ = text.error();
      return;
    }
    ends_mid_line_ = !text->empty() && text->back() != '\n';
    std::string_view rest = *text;
    // A last line cut short names a copy never written.
    std::size_t number = 0;
    for (auto end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
      ++number;
      auto line = parse_json_quietly(rest.substr(0, end));
      rest.remove_prefix(end + 1);
      const Json* name = nullptr;
      const Json* sha = nullptr;
      if (line && line->is_object()) {
        auto n = line->find("name");
        auto h = line->find("sha256");
        if (n != line->end() && n->is_string()) name = &*n;
        if (h != line->end() && h->is_string()) sha = &*h;
      }
      if (name == nullptr || sha == nullptr) {
        if (!damage_) damage_ = "第 " + std::to_string(number) + " 行无法解析";
        continue;
      }
      pending_[name->get<std::string>()].insert(sha->get<std::string>());
    }
    if (rest.find('\0') != std::string_view::npos && !damage_)
      damage_ = "第 " + std::to_string(number + 1) + " 行无法解析";
  }

  Status copy_file(const fs::path& from, const std::string& rel) {
    seen_.insert(rel);
    const fs::path dest = target_ / rel;
    std::optional<Result<std::string>> bytes;
    if (exists_entry(dest) && !is_leftover(dest, rel)) {
      std::error_code ec;
      if (damage_ && fs::is_regular_file(fs::symlink_status(dest, ec))) {
        bytes = read_file(from);
        if (!*bytes) return Err(copy_failed(rel, bytes->error()));
        auto there = read_file(dest);
        if (!there || *there != **bytes) return Err(suspect_text(dest));
        summary_.copied.push_back(rel);  // the folder holds it already, as it is now
        return Ok();
      }
      summary_.skipped.push_back(rel);
      return Ok();
    }
    bytes = read_file(from);
    if (!*bytes) return Err(copy_failed(rel, bytes->error()));
    if (auto noted = note(rel, sha256_hex(**bytes)); !noted) return noted;
    if (!pending_.empty() || damage_) (void)remove_stale_temp_files(dest);
    if (auto s = write_file_atomic(dest, **bytes, Secrecy::kSecret); !s)
      return Err(copy_failed(rel, s.error()));
    summary_.copied.push_back(rel);
    return Ok();
  }

  Status copy_dir(const fs::path& source, const std::string& rel) {
    std::error_code ec;
    if (!fs::is_directory(source, ec)) return Ok();
    const fs::path target = target_ / rel;
    if (auto s = create_private_dir(target); !s && !fs::is_directory(target, ec))
      return Err("创建目录 " + rel + " 失败：" + s.error());
    auto entries = list_dir(source);
    if (!entries) return Err("读取目录 " + rel + " 失败：" + entries.error());
    for (const auto& entry : *entries) {
      const std::string name = entry.path().filename().native();
      if (!is_valid_utf8(name)) continue;
      const std::string child_rel = rel + "/" + name;
      if (entry.is_directory(ec)) {
        if (auto s = copy_dir(entry.path(), child_rel); !s) return s;
      } else if (auto s = copy_file(entry.path(), child_rel); !s) {
        return s;
      }
    }
    return Ok();
  }

  // A killed move's copy of a file the current folder no longer has would
  // bring back what the user removed.
  void remove_gone_leftovers() {
    for (const auto& [rel, digests] : pending_) {
      const fs::path dest = target_ / rel;
      if (seen_.count(rel) != 0 || !is_leftover(dest, rel)) continue;
      std::error_code ec;
      fs::remove(dest, ec);
      if (!ec) log_info("[data-dir] 已删除上次未完成的移动留下的 " + path_text(dest));
    }
  }

  // The move is done: its copies are the folder's own now. A pending file
  // that could not be read whole is kept aside, not deleted.
  void finish() {
    (void)log_.close();
    finish_pending(target_, damage_.has_value());
  }

  static void finish_pending(const fs::path& target, bool damaged) {
    const fs::path pending = target / kPendingMoveFileName;
    int err = 0;
    if (!platform::link_status(pending, &err)) return;
    if (damaged) {
      auto kept = keep_aside(
          pending, target,
          std::string(kPendingMoveFileName) + ".unreadable-" + backup_stamp(now_millis()));
      if (kept) log_warn("[data-dir] 无法读取的移动记录已保留为 " + path_text(*kept));
      return;
    }
    std::error_code ec;
    fs::remove(pending, ec);
  }

 private:
  bool is_leftover(const fs::path& dest, const std::string& rel) const {
    auto it = pending_.find(rel);
    if (it == pending_.end()) return false;
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(dest, ec))) return false;
    auto bytes = read_file(dest);
    return bytes && it->second.count(sha256_hex(*bytes)) != 0;
  }

  std::string suspect_text(const fs::path& dest) const {
    return "目标目录中的移动记录 " + path_text(target_ / kPendingMoveFileName) + " 无法完整读取（" +
           *damage_ + "），无法确定 " + path_text(dest) +
           " 是否为上次中断的移动留下的副本，未移动：请确认该文件后删除这份移动记录再试";
  }

  Status note(const std::string& rel, const std::string& digest) {
    const fs::path pending = target_ / kPendingMoveFileName;
    const auto failed = [&pending](const std::string& why) {
      return Err("无法写入移动记录 " + path_text(pending) + ": " + why);
    };
    if (!log_.is_open()) {
      auto opened = platform::open_regular_file_to_write(pending, {.append = true});
      if (!opened) return failed(opened.error());
      log_ = std::move(*opened);
      platform::sync_folder(target_);
      // The note a killed move was writing ends here; ours start on a line of
      // their own.
      if (ends_mid_line_) {
        if (auto s = log_.write_all("\n"); !s) return failed(s.error());
        ends_mid_line_ = false;
      }
    }
    Json line{{"name", rel}, {"sha256", digest}};
    if (auto s = log_.write_all(line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
        !s)
      return failed(s.error());
    if (auto s = log_.sync(); !s) return failed(s.error());
    return Ok();
  }

  fs::path target_;
  DataDirSwitchSummary& summary_;
  std::map<std::string, std::set<std::string>> pending_;
  std::optional<std::string> damage_;  // why the pending file could not be read whole
  bool ends_mid_line_ = false;
  std::set<std::string> seen_;
  platform::FileHandle log_;
};

// "data_dir_moving.txt" beside the pointer names the target while a move
// copies into it; a start that finds it knows a move was killed.
constexpr const char* kMovingFileName = "data_dir_moving.txt";

// Set before the first copy; gone again however the move ends, but for a
// kill.
class MoveMarker {
 public:
  MoveMarker() = default;
  MoveMarker(const MoveMarker&) = delete;
  MoveMarker& operator=(const MoveMarker&) = delete;
  ~MoveMarker() {
    if (file_.empty()) return;
    std::error_code ec;
    fs::remove(file_, ec);
  }
  void set(const fs::path& default_dir, const fs::path& target) {
    (void)create_private_dir(default_dir);
    const fs::path file = default_dir / kMovingFileName;
    if (auto s = write_file_atomic(file, target.native()); !s) {
      log_warn("[data-dir] 无法记录正在进行的移动: " + s.error());
      return;  // what stands there is not the marker's to remove
    }
    file_ = file;
  }

 private:
  fs::path file_;
};

std::mutex& interrupted_move_mutex() {
  static std::mutex m;
  return m;
}
std::optional<InterruptedMove>& interrupted_move() {
  static std::optional<InterruptedMove> told;
  return told;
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
  auto opened = platform::open_regular_file_to_write(file, {.read = true});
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

namespace {

// Where the next start looks for a journal the folder left may still hold.
void record_previous_data_dir(const fs::path& d, const fs::path& left) {
  (void)create_private_dir(d);
  if (auto s = write_file_atomic(d / kPreviousDataDirFileName, left.native()); !s)
    log_warn("[data-dir] 无法记录原数据目录 " + path_text(left) + ": " + s.error());
}

}  // namespace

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
  if (t.find('\0') != std::string::npos) return Err("数据目录路径不能包含 NUL 字符");
  if (!t.empty() && !fs::path(t).is_absolute()) return Err("数据目录必须是绝对路径");

  // From the first copy to the pointer: no store save and no switch may land
  // in the folder being left.
  MoveHold hold;
  if (auto s = hold.take(); !s) return std::move(s).take_error();
  const fs::path current = data_dir();

  if (t.empty()) {
    if (auto s = move_lock.take(d); !s) return std::move(s).take_error();
    if (!same_path(current, d)) record_previous_data_dir(d, current);
    if (auto s = delete_pointer_file(pointer); !s) return std::move(s).take_error();
    set_redirect(std::nullopt);
    commit_move();
    log_info("[data-dir] 已恢复默认数据目录：" + path_text(d));
    return summary;
  }

  const fs::path target(t);
  // Copying the backups tree into a folder inside it would never end.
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

  const bool moves = !same_path(current, target);
  std::optional<MoveCopier> copier;
  MoveMarker marker;
  if (moves) {
    marker.set(d, target);
    auto entries = list_dir(current);
    if (!entries) return Err("读取当前数据目录失败：" + entries.error());
    copier.emplace(target, summary);
    for (const auto& entry : *entries) {
      const std::string name = entry.path().filename().native();
      if (!entry.is_regular_file(ec) || !is_valid_utf8(name) || !name_ends_with_json(name))
        continue;
      if (auto s = copier->copy_file(entry.path(), name); !s) return std::move(s).take_error();
    }
    if (auto s = copier->copy_dir(current / "backups", "backups"); !s)
      return std::move(s).take_error();
    copier->remove_gone_leftovers();
    record_previous_data_dir(d, current);
  }

  if (same_path(target, d)) {
    if (auto s = delete_pointer_file(pointer); !s) return std::move(s).take_error();
    set_redirect(std::nullopt);
    commit_move();
    log_info("[data-dir] 目标为默认目录，已清除重定向");
  } else {
    (void)create_private_dir(d);
    // A link there is replaced, not followed: the path is for this program.
    if (auto s = write_file_atomic_at_name(pointer, t); !s) return std::move(s).take_error();
    crash_point("move-pointer");
    set_redirect(target);
    commit_move();
    log_info("[data-dir] 数据目录已重定向到 " + t + "（复制 " +
             std::to_string(summary.copied.size()) + " 项 / 跳过 " +
             std::to_string(summary.skipped.size()) + " 项）");
  }
  if (copier) copier->finish();
  return summary;
}

DataDirUse::DataDirUse(Kind kind) : kind_(kind) {
  UseGate& g = use_gate();
  std::unique_lock lock(g.mutex);
  if (t_uses == 0 && !t_moving) g.changed.wait(lock, [&g] { return !g.moving; });
  ++t_uses;
  ++g.users;
  if (kind_ == Kind::kSwitch) ++g.switches;
}

DataDirUse::~DataDirUse() {
  UseGate& g = use_gate();
  {
    std::lock_guard lock(g.mutex);
    --t_uses;
    --g.users;
    if (kind_ == Kind::kSwitch) --g.switches;
  }
  g.changed.notify_all();
}

Status prepare_data_dir() {
  const fs::path dir = data_dir();
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    Status made = create_private_dir(dir);
    return Err("无法创建数据目录 " + path_text(dir) + ": " +
               (made ? os_error_text(ENOTDIR) : made.error()));
  }
  auto opened = platform::open_regular_file_to_write(dir / kDataDirLockFileName);
  if (!opened) return Err("无法锁定数据目录 " + path_text(dir) + ": " + opened.error());
  return Ok();
}

std::vector<LeftDataDir> lock_left_data_dirs() {
  const fs::path current = data_dir();
  const fs::path d = default_data_dir();
  std::vector<fs::path> candidates;
  if (auto text = read_capped(d / kPreviousDataDirFileName)) {
    const std::string t = trim_ascii(*text);
    if (!t.empty() && t.find('\0') == std::string::npos && fs::path(t).is_absolute())
      candidates.emplace_back(t);
  }
  // A move made before the folder left was recorded started from here.
  if (current_redirect()) candidates.push_back(d);
  std::vector<LeftDataDir> out;
  for (const fs::path& dir : candidates) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec) || same_path(dir, current)) continue;
    if (std::any_of(out.begin(), out.end(),
                    [&dir](const LeftDataDir& left) { return same_path(left.dir, dir); }))
      continue;
    // A folder another program holds is that program's to recover.
    auto lock = take_lock_file(dir);
    if (!lock) continue;
    out.push_back({dir, std::move(*lock)});
  }
  return out;
}

void forget_previous_data_dir() {
  std::error_code ec;
  fs::remove(default_data_dir() / kPreviousDataDirFileName, ec);
}

void recover_interrupted_move() {
  const fs::path marker = default_data_dir() / kMovingFileName;
  int err = 0;
  const auto found = platform::link_status(marker, &err);
  if (!found) return;
  auto text = read_capped(marker);
  std::error_code ec;
  if (found->regular() || found->symlink()) {
    fs::remove(marker, ec);
  } else {
    // A folder of that name holds what someone put there, not a marker.
    log_warn("[data-dir] " + path_text(marker) + " 不是移动记录文件，未删除");
  }
  const std::string t = text ? trim_ascii(*text) : std::string();
  if (t.empty() || t.find('\0') != std::string::npos || !fs::path(t).is_absolute()) return;
  const fs::path target(t);
  const fs::path current = data_dir();
  InterruptedMove told;
  if (same_path(target, current)) {
    // Killed after its pointer: its copies are the folder's own now.
    DataDirSwitchSummary unused;
    MoveCopier(target, unused).finish();
    told = {"上次更改数据目录到 " + path_text(target) +
                " 时程序意外中断，但复制已经完成，现在使用的就是该目录",
            "The program stopped while moving the data folder to " + path_text(target) +
                "; the copy had finished and that folder is in use now"};
  } else {
    told = {"上次将数据目录移动到 " + path_text(target) + " 时程序意外中断，数据目录未更改，仍为 " +
                path_text(current) +
                "；再次移动到该目录时，上次复制过去且之后未被改动的文件会被当前的文件替换",
            "The program stopped while moving the data folder to " + path_text(target) +
                "; nothing changed, the data folder is still " + path_text(current) +
                ". A new move there replaces what the stopped one copied and nobody changed "
                "since"};
  }
  log_warn("[data-dir] " + told.zh);
  std::lock_guard lock(interrupted_move_mutex());
  interrupted_move() = std::move(told);
}

std::optional<InterruptedMove> take_interrupted_move_notice() {
  std::lock_guard lock(interrupted_move_mutex());
  return std::exchange(interrupted_move(), std::nullopt);
}

void on_move_waiting_for_tests(std::function<void()> hook) {
  UseGate& g = use_gate();
  std::lock_guard lock(g.mutex);
  g.on_wait = std::move(hook);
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
