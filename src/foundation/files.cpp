/*
 * Replaces files whole and reads them with enough care that a half-saved file is not taken for its
 * final text. Every write here passes through one internal function, which first lets this
 * thread's watcher refuse and then hands the bytes to the platform layer, with an optional check
 * before the rename. The merge loop joins both halves: it reads bytes with a version, merges, and
 * writes only while that version still stands. Watcher, start sizes and test wait are
 * thread-local, so work passed to another thread runs without them.
 */
#include "foundation/files.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <random>
#include <thread>
#include <utility>

#include "foundation/text.h"
#include "platform/file_handle.h"
#include "platform/file_replace.h"
#include "platform/known_folders.h"
#include "platform/os_error.h"

namespace lumenhold::foundation {

namespace fs = std::filesystem;

std::string os_error_text(int err) { return platform::os_error_text(err); }

std::string os_error_text(const std::error_code& ec) {
  // Codes of these two categories are errno values, so they get the numbered form; another
  // category numbers its errors its own way, and only its own message fits.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return os_error_text(ec.value());
  return ec.message();
}

std::string path_text(const fs::path& p) { return to_valid_utf8(p.native()); }

std::string partial_write_error(std::string_view failed, std::string_view error,
                                const std::vector<std::string>& written) {
  // A plain substring test: with `failed` "a.json", the error "a.json: denied" is kept as it is,
  // while "denied" gets the name put in front.
  std::string out = error.find(failed) != std::string_view::npos
                        ? std::string(error)
                        : "写入 " + std::string(failed) + " 失败: " + std::string(error);
  for (std::size_t i = 0; i < written.size(); ++i)
    out += (i == 0 ? "；已写入：" : "、") + written[i];
  return out;
}

namespace {

// An empty function means nobody listens on this thread, and writes go ahead unannounced.
thread_local WriteWatcher current_watcher;

}  // namespace

ScopedWriteWatcher::ScopedWriteWatcher(WriteWatcher watcher)
    : previous_(std::exchange(current_watcher, std::move(watcher))) {}

// Scopes nest by each restoring the watcher it displaced, so they must end in reverse order and on
// the thread that made them.
ScopedWriteWatcher::~ScopedWriteWatcher() { current_watcher = std::move(previous_); }

Status announce_removal(const fs::path& path) {
  if (current_watcher) return current_watcher(path, std::nullopt);
  return Ok();
}

void crash_point(std::string_view step) {
  // SIGKILL cannot be caught and no destructor runs, so temporary files stay behind as they would
  // after a real crash.
  if (auto at = platform::env_var("LUMENHOLD_TEST_CRASH_AT"); at && *at == step)
    std::raise(SIGKILL);
}

namespace {

constexpr int kMergeRounds = 5;

// write_file_atomic with an optional check before the rename; false when the
// check said no.
Result<bool> replace_checked(const fs::path& path, std::string_view bytes, Secrecy secrecy,
                             const std::function<bool()>& before_rename, bool follow_links = true) {
  // A path ending in a slash has an empty file name and is refused here, as are "." and "..",
  // before the watcher hears of anything.
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name.native()))
    return Err("非法的文件路径: " + path_text(path));
  // The watcher runs before the disk is touched, so its refusal leaves no trace. It also hears of
  // writes that `before_rename` later calls off, and a merge announces its write anew in each
  // round.
  if (current_watcher) {
    if (auto s = current_watcher(path, bytes); !s) return std::move(s).take_error();
  }
  // The replacement keeps the mode of what it replaces; a new secret is 0600.
  const unsigned mode = secrecy == Secrecy::kSecret ? 0600 : 0644;
  if (auto failure = platform::replace_file(path, bytes, mode, /*keep_existing_mode=*/true,
                                            /*private_only=*/secrecy == Secrecy::kSecret,
                                            before_rename, follow_links)) {
    // A changed file is an answer, not an error: callers holding a version use the false to read
    // again.
    if (failure->changed) return false;
    if (failure->dangling_target || failure->not_regular_target)
      return Err(platform::replace_failure_text(path, *failure));
    const char* step = failure->at_rename ? "原子替换文件失败: " : "写入临时文件失败: ";
    return Err(step + os_error_text(failure->err));
  }
  return true;
}

}  // namespace

Status write_file_atomic(const fs::path& path, std::string_view bytes, Secrecy secrecy) {
  auto written = replace_checked(path, bytes, secrecy, {});
  if (!written) return std::move(written).take_error();
  return Ok();
}

Status write_file_atomic_at_name(const fs::path& path, std::string_view bytes, Secrecy secrecy) {
  auto written = replace_checked(path, bytes, secrecy, {}, /*follow_links=*/false);
  if (!written) return std::move(written).take_error();
  return Ok();
}

// An absent file yields the default value, and two absent versions compare equal. A file that was
// missing when read must therefore still be missing for a guarded write to go through.
FileVersion file_version(const fs::path& path) {
  const auto st = platform::file_status(path);
  if (!st) return {};
  return {true, st->device, st->inode, st->size, st->modified_nanos, st->changed_nanos};
}

namespace {

thread_local std::map<std::string, std::uint64_t> sizes_at_start;
thread_local std::function<void()> short_read_wait;

constexpr int kShortReadWaits = 10;

// 10 to 30 ms, never the same: a fixed pause could meet an editor that
// saves at a period dividing it in the same instant of its save each time.
void pause_for_a_save() {
  // The result lies between 10000 and 29999 microseconds. Each thread seeds a generator of its
  // own, so no lock is needed.
  thread_local std::minstd_rand jitter(std::random_device{}());
  std::this_thread::sleep_for(std::chrono::microseconds(10000 + jitter() % 20000));
}

VersionedRead read_once(const fs::path& path) {
  VersionedRead out;
  out.version = file_version(path);
  if (!out.version.present) {
    // A link to nothing is no file either; its write is refused later.
    std::error_code ec;
    // Something may stand here although no status could be had, such as a file below a folder
    // closed to this user. That case goes on to the read, so that its error is reported instead of
    // passing for absence.
    if (fs::symlink_status(path, ec).type() == fs::file_type::not_found ||
        platform::resolve_write_target(path).dangling)
      return out;
  }
  auto bytes = read_file(path);
  if (bytes) {
    out.bytes = std::move(bytes).value();
  } else if (std::error_code ec; fs::symlink_status(path, ec).type() != fs::file_type::not_found) {
    out.error = bytes.error();
  }
  return out;
}

// Empty, or shorter than when the work began (gone where it had bytes).
bool looks_cut_short(const fs::path& path, const VersionedRead& read) {
  if (read.error) return false;
  // Empty is suspect even without a recorded size, so a file that really is empty costs two waits
  // before it is believed.
  if (read.bytes && read.bytes->empty()) return true;
  const auto at_start = sizes_at_start.find(path.lexically_normal().string());
  if (at_start == sizes_at_start.end()) return false;
  // Absence counts as size 0: with 120 bytes at the start a missing file looks cut short, with 0
  // at the start it does not.
  return (read.bytes ? read.bytes->size() : 0) < at_start->second;
}

}  // namespace

ScopedSizesAtStart::ScopedSizesAtStart(std::map<std::string, std::uint64_t> sizes)
    : previous_(std::exchange(sizes_at_start, std::move(sizes))) {}

ScopedSizesAtStart::~ScopedSizesAtStart() { sizes_at_start = std::move(previous_); }

std::function<void()> set_short_read_wait_for_tests(std::function<void()> wait) {
  return std::exchange(short_read_wait, std::move(wait));
}

VersionedRead read_versioned(const fs::path& path) {
  VersionedRead out = read_once(path);
  // Unchanged over two waits: no save is under way (a stalled editor may
  // hold one wait).
  int steady = 0;
  // Three equal reads in a row end the loop, since each equal pair raises `steady` by one and a
  // difference sets it back to 0. A read that no longer looks short ends it at once. At most ten
  // waits and eleven reads are made.
  for (int waits = 0; looks_cut_short(path, out) && steady < 2; ++waits) {
    if (waits == kShortReadWaits) {
      // Nothing may be made of it: the user's text is not all there.
      out.error = "读取期间一直被其他程序改写，读到的内容不完整";
      break;
    }
    if (short_read_wait)
      short_read_wait();
    else
      pause_for_a_save();
    VersionedRead again = read_once(path);
    // Bytes are compared as well as versions, because the version is taken before the read and a
    // save in between changes only the bytes.
    steady = again.version == out.version && again.bytes == out.bytes ? steady + 1 : 0;
    out = std::move(again);
  }
  return out;
}

Result<bool> write_file_atomic_if_unchanged(const fs::path& path, std::string_view bytes,
                                            Secrecy secrecy, const FileVersion& seen) {
  return replace_checked(path, bytes, secrecy, [&] { return file_version(path) == seen; });
}

Status merge_into_file(const fs::path& path, const FileMerge& merge, Secrecy secrecy) {
  // The merge may be called up to five times, each time with a fresh read, so it must build its
  // result from that read alone. A failed read is handed over as it is: the merge has to turn
  // `read.error` into an error of its own, or its output is written.
  for (int round = 0; round < kMergeRounds; ++round) {
    const VersionedRead read = read_versioned(path);
    auto merged = merge(read);
    if (!merged) return std::move(merged).take_error();
    if (!*merged) return Ok();
    auto written = write_file_atomic_if_unchanged(path, **merged, secrecy, read.version);
    if (!written) return std::move(written).take_error();
    if (*written) return Ok();
  }
  return Err(path_text(path) + " 在写入期间一直被其他程序改动，未写入");
}

Result<fs::path> keep_aside(const fs::path& path, const fs::path& folder, const std::string& name) {
  fs::path target = folder / name;
  for (int n = 2;; ++n) {
    // The move itself reports a taken name, so there is no gap between a check and the move. Names
    // tried are "x", "x-2" and so on up to "x-1000"; EEXIST on that last one is returned as the
    // error.
    const int err = platform::move_without_replacing(path, target);
    if (err == 0) return target;
    if (err != EEXIST || n > 1000) return Err(os_error_text(err));
    target = folder / (name + "-" + std::to_string(n));
  }
}

namespace {

constexpr std::size_t kTempSuffixLength = 5 + 32;  // ".tmp-" and the hex digits

bool is_any_temporary_name(const std::string& name) {
  // The name must be longer than the 37 characters of the suffix, so something is left to be the
  // original name.
  return name.size() > kTempSuffixLength &&
         platform::is_temporary_name_of(
             name, std::string_view(name).substr(0, name.size() - kTempSuffixLength));
}

void remove_if(const fs::directory_entry& entry, bool matches, std::vector<fs::path>& removed) {
  std::error_code ec;
  if (!matches || !entry.is_regular_file(ec)) return;
  // Only what this call really deleted is listed; a file already gone or not removable is passed
  // over without an error.
  if (fs::remove(entry.path(), ec)) removed.push_back(entry.path());
}

}  // namespace

std::vector<fs::path> remove_stale_temp_files(const fs::path& target) {
  std::vector<fs::path> removed;
  std::vector<fs::path> files{target};
  if (fs::path linked = platform::resolve_write_target(target).path; linked != target)
    files.push_back(std::move(linked));
  for (const fs::path& file : files) {
    // A bare file name has an empty parent path, which cannot be opened, so the current folder is
    // named instead.
    auto entries = list_dir(file.parent_path().empty() ? fs::path(".") : file.parent_path());
    if (!entries) continue;
    for (const auto& entry : *entries)
      remove_if(entry,
                platform::is_temporary_name_of(entry.path().filename().native(),
                                               file.filename().native()),
                removed);
  }
  return removed;
}

std::vector<fs::path> remove_stale_temp_files_in(const fs::path& dir) {
  std::vector<fs::path> removed;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  // Only a failure of the walk itself ends it, because errors about single entries go to
  // `entry_ec`. A matching folder has its descent switched off before removal; the next increment
  // would otherwise enter a folder that is gone.
  for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    if (!is_any_temporary_name(it->path().filename().native())) continue;
    std::error_code entry_ec;
    if (it->is_regular_file(entry_ec)) {
      remove_if(*it, true, removed);
      continue;
    }
    // A copy across file systems cut short: a folder, or a FIFO or link made
    // again. Its original still stands where it was.
    if (it->is_directory(entry_ec)) it.disable_recursion_pending();
    if (fs::remove_all(it->path(), entry_ec) > 0) removed.push_back(it->path());
  }
  return removed;
}

Result<std::string> read_file(const fs::path& path) { return platform::read_regular_file(path); }

Result<std::string> read_file_at_most(const fs::path& path, std::size_t max) {
  auto file = platform::open_regular_file(path);
  if (!file) return std::move(file).take_error();
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = file->read_some(buf, sizeof buf);
    if (!n) return std::move(n).take_error();
    if (*n == 0) return out;
    out.append(buf, *n);
    // The test comes after the append, so a file of exactly `max` bytes passes.
    if (out.size() > max) return Err("文件过大（超过 " + std::to_string(max) + " 字节）");
  }
}

Result<std::string> read_text_file(const fs::path& path) {
  auto r = read_file(path);
  if (!r) return r;
  if (!is_valid_utf8(*r)) return Err("stream did not contain valid UTF-8");
  return r;
}

Result<std::vector<fs::directory_entry>> list_dir(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return Err(os_error_text(ec));
  std::vector<fs::directory_entry> out;
  // The listing is complete before it is returned, so callers can delete entries while going
  // through it.
  for (fs::directory_iterator end; it != end;) {
    out.push_back(*it);
    it.increment(ec);
    if (ec) break;  // an unreadable rest of the listing ends the walk quietly
  }
  return out;
}

Status create_folders(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!ec) return Ok();
  // The error of create_directories does not say which part failed, so the path is climbed from
  // `dir` upwards in search of a dangling link.
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    std::error_code link_ec;
    if (fs::symlink_status(p, link_ec).type() == fs::file_type::symlink) {
      const platform::WriteTarget target = platform::resolve_write_target(p);
      if (target.dangling) return Err(platform::dangling_link_text(p, target.path));
    }
    // The root is its own parent, and without this the climb would never end; a relative path ends
    // by becoming empty.
    if (p == p.parent_path()) break;
  }
  return Err(os_error_text(ec));
}

Status create_private_dir(const fs::path& dir, unsigned mode) {
  std::error_code ec;
  // `made` speaks of `dir` alone: parents created on the way keep the mode the umask gave them.
  const bool made = fs::create_directories(dir, ec);
  if (ec) {
    if (auto named = create_folders(dir); !named) return named;
    return Err(os_error_text(ec));
  }
  // A folder its owner made read-only stays so: bits are only taken away.
  const fs::perms now = fs::status(dir, ec).permissions();
  if (ec) return Err(os_error_text(ec));
  // With mode 0700, a new folder gets 0700, an existing 0755 becomes 0700 and an existing 0500
  // stays 0500.
  const fs::perms wanted = made ? static_cast<fs::perms>(mode) : now & static_cast<fs::perms>(mode);
  // With nothing to change chmod is not called, as it would fail in a folder that belongs to
  // another user.
  if (wanted == (now & fs::perms::mask)) return Ok();
  fs::permissions(dir, wanted, fs::perm_options::replace, ec);
  if (ec) return Err(os_error_text(ec));
  return Ok();
}

}  // namespace lumenhold::foundation
