// One store file of the data directory, read and replaced without ever losing
// what is on disk.
//
// A load tells three cases apart: the file is absent (the file system says it
// is not there, and nothing else counts as that), it cannot be queried or read
// or does not pass the store's own strict reading (unreadable: logged as an
// ERROR naming the file), or it parsed. A save that would replace a damaged
// file (read whole, but not passing) first renames it to
// "<name>.unreadable-<stamp>", so the user's data stays on disk for them to
// recover; a file that could not be read is never replaced nor moved.
//
// Every load-change-save of one file runs under that file's lock(): a
// DataDirUse (a move of the data directory waits for it), its mutex()
// (recursive, so a save inside a locked update may lock again) and, against
// other processes that share the folder, an flock on ".locks/<name>.lock" in
// the data directory. read() and write() take it themselves too. The store objects are meant to be
// process-wide singletons, one per file.
//
// A leading UTF-8 byte-order mark is skipped the same way in every store: the
// validator and the parser get the text after it. A store that is a symbolic
// link stays one (the file at its end is replaced); a link to nothing is
// refused on write.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/data_dir.h"
#include "foundation/files.h"
#include "platform/file_handle.h"
#include "platform/result.h"

namespace lumenhold::foundation {

enum class LoadState { kAbsent, kUnreadable, kParsed };

// Renames `path` to "<name>.unreadable-<stamp>" beside it (a "-2", "-3" …
// suffix when that name is taken) and logs it. Returns the new path.
Result<std::filesystem::path> move_aside_unreadable(const std::filesystem::path& path);

class StoreFile {
 public:
  // The store's strict reading of the whole file; a refusal means unreadable.
  using Validator = std::function<Status(std::string_view text)>;

  StoreFile(std::string file_name, Validator validate, Secrecy secrecy);

  // Holds mutex() and the cross-process flock until it dies. The flock is
  // taken by the thread's outermost lock only; without a lock folder (a
  // read-only data directory) the mutex alone is held.
  class [[nodiscard]] Lock {
   public:
    explicit Lock(const StoreFile& file);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    DataDirUse use_;
    const StoreFile& file_;
  };
  Lock lock() const { return Lock(*this); }

  const std::string& file_name() const { return file_name_; }
  // data_dir() / file_name, resolved at every call.
  std::filesystem::path path() const;
  std::recursive_mutex& mutex() const { return mutex_; }

  struct Read {
    LoadState state = LoadState::kAbsent;
    std::string text;   // the bytes, when parsed
    std::string error;  // the reason, when unreadable
    // Unreadable because the file system refused the query or the read (not
    // because the text failed the validator); `error` is the OS's cause.
    bool read_failed = false;
  };
  // Absent, unreadable (logged) or the text that passed the validator.
  Read read() const;

  // Replaces the file atomically; a damaged file in the way (read whole, and
  // not UTF-8 or refused by the validator) is moved aside first. A path the
  // file system cannot report on or read, or a store whose last read failed
  // that way (what is saved may lack what the file holds), is left alone:
  // "读取 {path} 失败: {cause}". Other errors: those of move_aside_unreadable
  // and write_file_atomic (a dangling link, a link to a device among them).
  // When the write fails, a file it moved aside goes back to its name.
  Status write(std::string_view bytes) const;

  // Tests: every later query of the store's path fails with this errno
  // (nullopt: queries work again). File modes refuse nothing to root, so
  // tests cannot make a real query fail.
  void inject_query_failure_for_tests(std::optional<int> err) const;
  // Tests: the next `times` reads of the store's bytes (every one when
  // negative) fail with this errno, as too many open files or an I/O error
  // would make them; nullopt: reads work again.
  void inject_read_failure_for_tests(std::optional<int> err, int times = -1) const;
  // Where the last write moved an unreadable file aside, once.
  std::optional<std::filesystem::path> take_moved_aside() const;

 private:
  std::string file_name_;
  Validator validate_;
  Secrecy secrecy_;
  mutable std::recursive_mutex mutex_;
  // Guarded by mutex_.
  mutable int lock_depth_ = 0;
  mutable platform::FileHandle lock_file_;
  mutable std::optional<int> query_failure_;
  mutable std::optional<int> read_failure_;
  mutable int read_failures_left_ = 0;
  // The cause when the last read could not read the file; cleared by the
  // next read.
  mutable std::optional<std::string> last_read_error_;

  Result<std::string> read_bytes(const std::filesystem::path& p) const;

  // 0 when something is at `p`, ENOENT when nothing is, else the query's errno.
  int query(const std::filesystem::path& p) const;
  mutable std::optional<std::filesystem::path> moved_aside_;
};

// A store file holding one document of type T.
template <class T>
class TypedStore {
 public:
  using Parse = std::function<Result<T>(std::string_view text)>;
  using Serialize = std::function<Result<std::string>(const T&)>;

  struct Loaded {
    LoadState state = LoadState::kAbsent;
    T value{};  // default-constructed unless parsed
    std::string error;
    bool read_failed = false;  // as StoreFile::Read
  };

  TypedStore(std::string file_name, Parse parse, Serialize serialize, Secrecy secrecy)
      : parse_(parse),
        serialize_(std::move(serialize)),
        file_(
            std::move(file_name),
            [parse](std::string_view text) -> Status {
              auto r = parse(text);
              if (!r) return std::move(r).take_error();
              return Ok();
            },
            secrecy) {}

  Loaded load() const {
    Loaded out;
    StoreFile::Read r = file_.read();
    out.state = r.state;
    out.error = std::move(r.error);
    out.read_failed = r.read_failed;
    if (r.state == LoadState::kParsed) {
      auto parsed = parse_(r.text);
      if (parsed) {
        out.value = std::move(parsed).value();
      } else {
        out.state = LoadState::kUnreadable;
        out.error = parsed.error();
      }
    }
    return out;
  }

  Status save(const T& value) const {
    auto bytes = serialize_(value);
    if (!bytes) return std::move(bytes).take_error();
    return file_.write(*bytes);
  }

  const StoreFile& file() const { return file_; }
  std::filesystem::path path() const { return file_.path(); }
  std::recursive_mutex& mutex() const { return file_.mutex(); }
  StoreFile::Lock lock() const { return file_.lock(); }

 private:
  Parse parse_;
  Serialize serialize_;
  StoreFile file_;
};

}  // namespace lumenhold::foundation
