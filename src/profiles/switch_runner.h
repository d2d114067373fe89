// The one shape of every tool's switch: make one stored profile the one the
// tool uses, all or nothing.
//
//   switch lock (per tool, shared by page, tray and deep links), then a
//   DataDirUse for the whole run (no move of the data directory beside it)
//   find the profile ("配置未找到"), check its keys decrypt here and that
//   every value fits in an environment variable
//   dated backup of every tool, snapshot of what the write may change
//   the switch journal on disk (profiles/switch_journal.h)
//   the tool's write step (its own steps and cancel checkpoints inside),
//   each file write noted in the journal before it happens, a tool file
//   read shorter than the snapshot has it read again (read_versioned)
//   mark the profile active under the store lock (the store as it is then,
//   so edits made while the switch ran survive), save, journal removed
//   on any failure or cancel, roll back this switch's own writes: a file
//   someone else changed since is kept and named
//
// A hard failure is the error (after the rollback); errors the write step
// collects, and a cancel, give a run with rolled_back set instead. Runs on
// any thread but the UI thread.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/data_dir.h"
#include "foundation/files.h"
#include "foundation/input_checks.h"
#include "foundation/record_mapping.h"
#include "profiles/backups.h"
#include "profiles/file_set.h"
#include "profiles/profile_store.h"
#include "profiles/switch_journal.h"

namespace lumenhold::profiles {

inline constexpr const char* kCancelledText = "已取消";

enum class SwitchStage { kPrepare, kFinalize, kDone };

struct SwitchRun {
  std::vector<std::string> errors;  // collected by the write step
  bool cancelled = false;
  bool rolled_back = false;
  // Files the rollback left alone because someone else changed them.
  std::vector<std::string> kept;
  bool success() const { return errors.empty() && !cancelled; }
};

template <class D, class R>
struct SwitchPlan {
  const ProfileStore<D, R>* store = nullptr;
  std::mutex* lock = nullptr;
  // Set: a switch already running makes this one fail at once with the text
  // (nothing touched). Unset: it waits its turn.
  std::optional<std::string> busy_error;
  // The snapshot is taken first, so a failed find or key check restores too.
  bool snapshot_first = false;
  // The refusal text for a profile whose keys cannot be used here.
  std::function<std::optional<std::string>(const R&)> key_check;
  // A profile no store holds (Claude Desktop's Official entry), asked for
  // when no stored record has the id; applying it leaves every stored
  // record inactive. May be empty.
  std::function<std::optional<R>(const std::string& id)> unstored;
  std::function<Result<FileSetSnapshot>()> take_snapshot;
  // After every restore (the Claude proxy follows the store again).
  std::function<void()> after_restore;
  // The tool's writes; an error is a hard failure, run.errors soft ones.
  std::function<Status(const R&, SwitchRun&)> write;
  std::function<void(SwitchStage)> progress;  // may be empty
  // Read when the lock is taken (a cancel already there: nothing is touched)
  // and before finalize. The caller clears a stale one when it opens the switch.
  std::atomic<bool>* cancel = nullptr;
  // Texts: "{prefix}{what}" for an escaped exception; "{error}{restored}" and
  // "{error}{restore_failed}{restore error}" for hard failures; a soft run
  // whose restore fails gets "{soft_restore_failed}{restore error}".
  std::string internal_error_prefix;
  std::string restored_suffix;
  std::string restore_failed;
  std::string soft_restore_failed;
};

// The refusal of a profile with a value the environment cannot carry (over
// the value limit, or holding a NUL): the switch would write a variable no
// shell can take. nullopt when every text member fits. Errors name the
// member, never its bytes: "{member} 过长（超过 8192 字节），环境变量无法容纳，未切换；
// 请先编辑该配置", "{member} 含有空字符，环境变量无法容纳，未切换；请先编辑该配置".
template <class R>
std::optional<std::string> unfit_for_environment(const foundation::RecordMapping<R>& mapping,
                                                 const R& r) {
  for (const foundation::Field<R>& f : mapping.fields) {
    if (!f.text) continue;
    const std::string& value = r.*(f.text);
    const std::string name = f.json_name;
    if (value.size() > foundation::kMaxValueBytes)
      return name + " 过长（超过 " + std::to_string(foundation::kMaxValueBytes) +
             " 字节），环境变量无法容纳，未切换；请先编辑该配置";
    if (value.find('\0') != std::string::npos)
      return name + " 含有空字符，环境变量无法容纳，未切换；请先编辑该配置";
  }
  return std::nullopt;
}

template <class D, class R>
Result<SwitchRun> run_switch(const SwitchPlan<D, R>& plan, const std::string& id) {
  std::unique_lock<std::mutex> lock(*plan.lock, std::defer_lock);
  if (plan.busy_error) {
    if (!lock.try_lock()) return Err(*plan.busy_error);
  } else {
    lock.lock();
  }
  SwitchRun run;
  if (plan.cancel && plan.cancel->load()) {
    // Cancelled before it began: the files are as they were.
    run.errors = {kCancelledText};
    run.cancelled = true;
    run.rolled_back = true;
    return run;
  }
  // The journal, the backups and the last save all land in one folder.
  const foundation::DataDirUse in_data_dir(foundation::DataDirUse::Kind::kSwitch);

  std::optional<FileSetSnapshot> snapshot;
  std::unique_ptr<JournalFile> journal;
  std::vector<std::string> kept;
  auto take_snapshot = [&]() -> Status {
    auto taken = plan.take_snapshot();
    if (!taken) return std::move(taken).take_error();
    snapshot = std::move(taken).value();
    return Ok();
  };
  auto restore = [&]() -> Status {
    RestoreReport report =
        restore_own_writes(*snapshot, journal ? journal->written() : WrittenFiles{});
    if (plan.after_restore) plan.after_restore();
    if (journal) journal->finish();
    kept = std::move(report.kept);
    return report.status();
  };
  auto with_kept = [&](std::string text) {
    for (const auto& k : kept) text += "；" + k;
    return text;
  };
  if (plan.snapshot_first) {
    if (auto s = take_snapshot(); !s) return std::move(s).take_error();
  }

  auto steps = [&]() -> Status {
    const D loaded = plan.store->load();
    const R* found = find_by_id(loaded.*(plan.store->layout().mapping.list), id);
    std::optional<R> unstored;
    if (found == nullptr && plan.unstored) unstored = plan.unstored(id);
    if (found == nullptr && !unstored) return Err("配置未找到");
    const R profile = found ? *found : *unstored;
    if (plan.key_check) {
      if (auto refusal = plan.key_check(profile)) return Err(*refusal);
    }
    if (auto refusal = unfit_for_environment(plan.store->layout().mapping.record, profile))
      return Err(*refusal);
    if (plan.progress) plan.progress(SwitchStage::kPrepare);
    auto_backup_configs();
    if (!snapshot) {
      if (auto s = take_snapshot(); !s) return s;
    }
    std::vector<std::string> active_before;
    for (const R& r : loaded.*(plan.store->layout().mapping.list))
      if (r.is_active) active_before.push_back(r.id);
    auto opened = JournalFile::open(
        {plan.store->layout().file_name, std::move(active_before), *snapshot, {}, std::nullopt});
    if (!opened) return std::move(opened).take_error();
    journal = std::move(opened).value();

    {
      foundation::ScopedWriteWatcher noting(
          [&](const std::filesystem::path& path, const std::optional<std::string_view>& bytes) {
            return journal->note(path, bytes);
          });
      // An editor saving in place leaves its file cut short for a moment: a
      // read of it shorter than now is taken again before it is merged from.
      const foundation::ScopedSizesAtStart sizes(snapshot->sizes());
      if (auto s = plan.write(profile, run); !s) return s;
    }
    if (run.cancelled) return Ok();
    if (plan.cancel && plan.cancel->load()) {
      run.errors = {kCancelledText};
      run.cancelled = true;
      return Ok();
    }

    if (plan.progress) plan.progress(SwitchStage::kFinalize);
    foundation::crash_point("written");
    if (run.errors.empty()) {
      Status saved = plan.store->update([&](D& doc) -> Status {
        bool present = false;
        for (auto& r : doc.*(plan.store->layout().mapping.list)) {
          r.is_active = r.id == id;
          present = present || r.is_active;
        }
        if (!present && !unstored) return Err("配置未找到");
        return Ok();
      });
      if (!saved) return saved;
      foundation::crash_point("store");
      journal->finish();
    }
    if (plan.progress) plan.progress(SwitchStage::kDone);
    return Ok();
  };

  Status outcome = Ok();
  try {
    outcome = steps();
  } catch (const std::exception& e) {
    // Whatever escapes a step still must not leave half a switch behind.
    outcome = Err(plan.internal_error_prefix + e.what());
  }

  if (!outcome) {
    if (!snapshot) return std::move(outcome).take_error();
    if (auto restored = restore(); !restored)
      return Err(with_kept(outcome.error() + plan.restore_failed + restored.error()));
    return Err(with_kept(outcome.error() + plan.restored_suffix));
  }
  if (run.success()) {
    if (journal) journal->finish();
    return run;
  }
  if (auto restored = restore(); restored)
    run.rolled_back = true;
  else
    run.errors.push_back(plan.soft_restore_failed + restored.error());
  for (const auto& k : kept) run.errors.push_back(k);
  run.kept = std::move(kept);
  return run;
}

}  // namespace lumenhold::profiles
