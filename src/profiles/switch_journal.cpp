/*
 * Records what files and variables held before a switch, and after a crash uses that record to put
 * them back. JournalFile::open stores the earlier contents as a header line, note appends a synced
 * digest line for a file about to be written, and finish deletes the journal. A journal found at
 * start-up therefore marks a switch that did not end. recover_interrupted_switches saves the files
 * as found, restores the earlier ones, and then marks the earlier profiles active. If any of the
 * restoring fails the journal stays, which blocks the next open for that store and lets the next
 * start try again.
 */
#include "profiles/switch_journal.h"

#include <cerrno>
#include <system_error>

#include "foundation/base64.h"
#include "foundation/clock.h"
#include "foundation/data_dir.h"
#include "foundation/digest.h"
#include "foundation/files.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "platform/file_handle.h"
#include "profiles/backups.h"
#include "profiles/store_notices.h"

namespace lumenhold::profiles {

namespace fs = std::filesystem;
using foundation::Json;

namespace {

// journal_path builds names from these two, recover_in finds journals by them, and tell_unreadable
// cuts them off again, so the three must agree.
constexpr const char* kPrefix = "switch-journal-";
constexpr const char* kSuffix = ".jsonl";

// null keeps an absent value apart from an empty text; text_or_null reads it back as nullopt.
Json optional_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// One record per line: the dump has no indentation and escapes newlines inside texts, which lets
// read_journal split at '\n'. Invalid UTF-8 is replaced, because the default handler would throw.
std::string line_of(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string header_line(const SwitchJournal& j) {
  Json files = Json::array();
  for (const auto& f : j.before.files) {
    // Base64 carries the contents unchanged even when they are not UTF-8, where the dump's
    // replacement would alter them. Null bytes mean there were no contents to record, unlike an
    // empty file, which gives "".
    files.push_back({{"path", f.path},
                     {"bytes", f.bytes ? Json(foundation::base64_encode(*f.bytes)) : Json(nullptr)},
                     {"mode", f.mode ? Json(*f.mode) : Json(nullptr)}});
  }
  Json variables = Json::array();
  for (const auto& v : j.before.variables)
    variables.push_back({{"name", v.name}, {"value", optional_text(v.value)}});
  Json line = {{"store", j.store_file},
               {"activeBefore", j.active_before},
               {"files", std::move(files)},
               {"variables", std::move(variables)},
               {"absentFolders", j.before.absent_folders}};
  if (j.subject) line["subject"] = {{"zh", j.subject->zh}, {"en", j.subject->en}};
  return line_of(line);
}

// An absent member, a null and a value of another kind all give nullopt, so a caller that requires
// the member has to refuse nullopt itself.
std::optional<std::string> text_or_null(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The first line's fields; nullopt for anything that is not one.
std::optional<SwitchJournal> parse_header(std::string_view line) {
  auto parsed = foundation::parse_json_quietly(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& j = *parsed;
  SwitchJournal out;
  auto store = text_or_null(j, "store");
  if (!store) return std::nullopt;
  out.store_file = *store;
  // at() throws on a missing member and get() on a wrong kind; the catch below turns both into
  // nullopt. The header is taken whole or refused, so no rollback starts from part of one.
  try {
    out.active_before = j.at("activeBefore").get<std::vector<std::string>>();
    for (const auto& f : j.at("files")) {
      SnapshotFile file{f.at("path").get<std::string>(), std::nullopt, std::nullopt};
      if (const Json& b = f.at("bytes"); !b.is_null()) {
        auto bytes = foundation::base64_decode(b.get<std::string>());
        if (!bytes) return std::nullopt;
        file.bytes = std::string(bytes->begin(), bytes->end());
      }
      if (const Json& m = f.at("mode"); !m.is_null()) file.mode = m.get<std::uint32_t>();
      out.before.files.push_back(std::move(file));
    }
    for (const auto& v : j.at("variables"))
      out.before.variables.push_back({v.at("name").get<std::string>(), text_or_null(v, "value")});
    out.before.absent_folders = j.at("absentFolders").get<std::vector<std::string>>();
    if (auto subject = j.find("subject"); subject != j.end())
      out.subject = JournalSubject{subject->at("zh").get<std::string>(),
                                   subject->at("en").get<std::string>()};
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  return out;
}

// The sync makes the line durable before the caller goes on to change the file it describes. A
// failed write returns without syncing.
Status append_synced(platform::FileHandle& file, std::string_view bytes) {
  if (Status written = file.write_all(bytes); !written) return written;
  return file.sync();
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "；") + p;
  return out;
}

// A journal nothing can be rolled back from: kept for a look by hand, and
// the page of its store told that the interrupted work was not undone.
// Returns the notice's Chinese text.
std::string tell_unreadable(const std::vector<ToolDescriptor>& tools, const fs::path& path,
                            const std::string& error, const std::string& stamp) {
  const std::string name = path.filename().string();
  // It may hold the only copy of the tool's files from before the switch:
  // moved whole or left where it is, never deleted.
  auto aside = foundation::keep_aside(path, backups_dir(), name + ".unreadable-" + stamp);
  std::string kept_zh, kept_en;
  if (aside) {
    kept_zh = "已移到 " + foundation::path_text(*aside);
    kept_en = "it was moved to " + foundation::path_text(*aside);
  } else {
    kept_zh = "未能移走（" + aside.error() + "），仍在 " + foundation::path_text(path);
    kept_en = "it could not be moved (" + aside.error() + ") and is still at " +
              foundation::path_text(path);
  }
  foundation::log_error("[switch] 上次中断的切换日志 " + name + " 无法读取（" + error +
                        "），未回滚，" + kept_zh);

  // "switch-journal-<stem>.jsonl" names the store "<stem>.json".
  const std::string stem =
      name.substr(std::string(kPrefix).size(),
                  name.size() - std::string(kPrefix).size() - std::string(kSuffix).size());
  // For example, "switch-journal-codex.jsonl" has 26 characters; less 15 and 6 that leaves the 5
  // of "codex", giving "codex.json". recover_in has checked both ends, and they cannot overlap
  // since the prefix holds no dot, so the length cannot wrap.
  const std::string store_file = stem + ".json";
  const ToolDescriptor* tool = nullptr;
  for (const auto& t : tools)
    if (t.store_file == store_file) tool = &t;
  std::string text, en;
  if (tool) {
    text = "上次切换 " + tool->title + " 配置时程序意外中断，但切换日志 " + name + " 无法读取（" +
           error + "），未能撤销那次切换：" + tool->title +
           " 的配置可能只改了一部分，请重新切换一次（该日志" + kept_zh + "）";
    en = "The program stopped during the last " + tool->title + " switch, but its journal " + name +
         " cannot be read (" + error + "), so that switch could not be undone: " + tool->title +
         "'s files may be changed only in part; switch again (" + kept_en + ")";
  } else {
    text = "上次程序意外中断时留下的日志 " + name + " 无法读取（" + error +
           "），未能撤销那次中断的操作：相关文件可能只改了一部分，请检查后重做一次（该日志" +
           kept_zh + "）";
    en = "The program stopped in the middle of a change, but its journal " + name +
         " cannot be read (" + error +
         "), so the change could not be undone: its files may be changed only in part; check "
         "them and make it again (" +
         kept_en + ")";
  }
  post_store_notice(store_file, {text, en});
  return text;
}

}  // namespace

// "codex.json" gives "switch-journal-codex.jsonl". The extension is dropped, so stores must differ
// in more than their extension to have separate journals.
fs::path journal_path(const std::string& store_file) {
  return foundation::data_dir() / (kPrefix + fs::path(store_file).stem().string() + kSuffix);
}

JournalFile::JournalFile(fs::path path, platform::FileHandle file, SwitchJournal journal)
    : path_(std::move(path)), file_(std::move(file)), journal_(std::move(journal)) {}

// Leaves the journal on disk: a switch that goes away without finish() is still rolled back at the
// next start.
JournalFile::~JournalFile() = default;

// Call with `before` filled and before the first change to any of its files. Once this succeeds,
// the earlier contents are in the journal and the switch may begin.
Result<std::unique_ptr<JournalFile>> JournalFile::open(SwitchJournal journal) {
  const fs::path path = journal_path(journal.store_file);
  if (auto s = foundation::create_private_dir(path.parent_path()); !s)
    return Err("记录切换日志失败: " + s.error());
  // One the start could not move aside holds what an interrupted switch
  // found: written over, it would be gone.
  if (std::error_code ec; fs::symlink_status(path, ec).type() != fs::file_type::not_found)
    return Err("记录切换日志失败: 上次中断时留下的日志 " + foundation::path_text(path) +
               " 未能移走，请先将它移到别处");
  // Written atomically, so a crash here does not leave a header cut in the middle, which would be
  // reported as unreadable.
  if (auto s =
          foundation::write_file_atomic(path, header_line(journal), foundation::Secrecy::kSecret);
      !s)
    return Err("记录切换日志失败: " + s.error());
  // note() adds its lines after the header, hence append. With create off, a file that vanished in
  // between is an error and not a new journal lacking its header.
  auto file = platform::open_regular_file_to_write(path, {.create = false, .append = true});
  if (!file) {
    std::error_code ec;
    // No file of the tool has changed yet, and a journal left here would make later opens for this
    // store refuse.
    fs::remove(path, ec);
    return Err("记录切换日志失败: " + file.error());
  }
  foundation::crash_point("journal");
  return std::unique_ptr<JournalFile>(new JournalFile(path, std::move(*file), std::move(journal)));
}

// Call before the write itself: if the program stops between the two, recovery already knows the
// digest of what the switch meant to write. Absent `bytes` are recorded as a null digest.
Status JournalFile::note(const fs::path& path, const std::optional<std::string_view>& bytes) {
  const std::string key = written_key(path);
  bool known = false;
  for (const auto& f : journal_.before.files) known = known || written_key(f.path) == key;
  // The header holds no earlier contents for such a path, so there would be nothing to restore.
  if (!known) return Ok();
  std::optional<std::string> digest;
  if (bytes) digest = foundation::sha256_hex(*bytes);
  if (auto s = append_synced(file_, line_of({{"path", key}, {"sha256", optional_text(digest)}}));
      !s)
    return Err("记录切换日志失败: " + s.error());
  // Set after the synced append has succeeded, so the map does not claim a line the file lacks. A
  // second note for the same path replaces the first, as it does in read_journal.
  journal_.written[key] = std::move(digest);
  // The first recorded note reaches "write-1", the second "write-2"; paths passed over above do
  // not count.
  foundation::crash_point("write-" + std::to_string(++notes_));
  return Ok();
}

// Call once the files are in their final state, since this gives up the means to undo the switch.
// The handle is closed first because some systems refuse to delete an open file. A failed delete
// is logged and not returned.
void JournalFile::finish() {
  (void)file_.close();
  std::error_code ec;
  fs::remove(path_, ec);
  if (ec)
    foundation::log_error("[switch] 删除切换日志 " + foundation::path_text(path_) +
                          " 失败: " + foundation::os_error_text(ec));
}

namespace {

// Error: the file's read error, or "切换日志无法解析" when the first line is not one.
Result<SwitchJournal> read_journal(const fs::path& path) {
  auto text = foundation::read_file(path);
  if (!text) return std::move(text).take_error();
  std::string_view rest = *text;
  const auto first_end = rest.find('\n');
  // Without a newline the header is not whole, so nothing in it is used.
  if (first_end == std::string_view::npos) return Err("切换日志无法解析");
  auto journal = parse_header(rest.substr(0, first_end));
  if (!journal) return Err("切换日志无法解析");
  rest.remove_prefix(first_end + 1);
  // Only whole lines count: a cut one is a write that never began.
  for (auto end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
    auto line = foundation::parse_json_quietly(rest.substr(0, end));
    rest.remove_prefix(end + 1);
    if (!line || !line->is_object()) continue;
    auto p = text_or_null(*line, "path");
    if (!p) continue;
    // The last line for a path wins: digest A followed by digest B leaves B. A null digest still
    // creates an entry, which keeps it apart from a path that was not noted at all.
    journal->written[*p] = text_or_null(*line, "sha256");
  }
  return std::move(journal).value();
}

void recover_in(const fs::path& dir, const std::vector<ToolDescriptor>& tools,
                std::vector<std::string>& posted) {
  auto entries = foundation::list_dir(dir);
  // A folder that cannot be listed is passed over without a notice.
  if (!entries) return;
  for (const auto& entry : *entries) {
    const std::string name = entry.path().filename().string();
    // rfind at position 0 matches the start of the name alone. The length is tested before the
    // compare, because subtracting the suffix's 6 from a shorter name would wrap around.
    if (name.rfind(kPrefix, 0) != 0 || name.size() <= std::string(kSuffix).size() ||
        name.compare(name.size() - std::string(kSuffix).size(), std::string::npos, kSuffix) != 0)
      continue;
    const std::string stamp = foundation::backup_stamp(foundation::now_millis());
    auto journal = read_journal(entry.path());
    if (!journal) {
      posted.push_back(tell_unreadable(tools, entry.path(), journal.error(), stamp));
      continue;
    }

    const ToolDescriptor* tool = nullptr;
    for (const auto& t : tools) {
      if (t.store_file == journal->store_file) tool = &t;
    }
    // A store that no tool claims is still rolled back under its file name; it just has no profile
    // to mark active.
    const std::string title = tool ? tool->title : journal->store_file;

    // What was found, before the rollback changes it.
    SwitchJournal found{journal->store_file, {}, {}, {}, journal->subject};
    // A file that cannot be recorded is left out of the copy and does not stop the rollback.
    for (const auto& f : journal->before.files) (void)found.before.record_file(f.path);
    for (const auto& v : journal->before.variables) found.before.record_variable(v.name);
    // The name begins with the store's stem and not with kPrefix, so the copy is not named like a
    // journal although its content has the same header form.
    const fs::path kept_copy = backups_dir() / (fs::path(journal->store_file).stem().string() +
                                                "-interrupted-" + stamp + kSuffix);
    Status copied =
        foundation::write_file_atomic(kept_copy, header_line(found), foundation::Secrecy::kSecret);

    // The recorded digests let the switch's own writes be told from later changes by another
    // program. Those changes are listed in `kept` and do not count as errors.
    RestoreReport report = restore_own_writes(journal->before, journal->written);
    // Taken before mark_active can add an error. If just the marking fails, the notice says the
    // files are back and lists the error, while `again` still keeps the journal.
    const bool files_back = report.errors.empty();
    // Marked as before only once the files are: a page marking A while the
    // tool still uses B's key would be a lie.
    if (files_back && tool && tool->mark_active) {
      if (Status s = tool->mark_active(journal->active_before); !s)
        report.errors.push_back(s.error());
    }
    // Whatever failed keeps the journal, which holds what the files held
    // before the switch: the next start tries again.
    const bool again = !report.errors.empty();

    std::string text, en;
    if (files_back) {
      text = "上次切换 " + title + " 配置时程序意外中断，已恢复到切换前的配置";
      en = "The program stopped during the last " + title +
           " switch; the configuration from before it is back";
      // A journal with a subject records some other change than a profile switch, so the notice
      // names that subject in place of the tool.
      if (journal->subject) {
        text = "上次" + journal->subject->zh + "时程序意外中断，已恢复到之前的文件";
        en = "The program stopped during the last " + journal->subject->en +
             "; the files from before it are back";
      }
    } else {
      text = "上次切换 " + title + " 配置时程序意外中断，切换前的配置未能恢复";
      en = "The program stopped during the last " + title +
           " switch, and the configuration from before it could not be put back";
      if (journal->subject) {
        text = "上次" + journal->subject->zh + "时程序意外中断，之前的文件未能恢复";
        en = "The program stopped during the last " + journal->subject->en +
             ", and the files from before it could not be put back";
      }
    }
    if (copied) {
      text += "（中断时的文件已保存到 " + foundation::path_text(kept_copy) + "）";
      en += " (the files as found are kept in " + foundation::path_text(kept_copy) + ")";
    }
    if (!report.kept.empty()) {
      text += "；" + join(report.kept);
      en += "; kept as another program left them: " + join(report.kept);
    }
    if (!report.errors.empty()) {
      text += "；恢复时出错: " + join(report.errors);
      en += "; errors while restoring: " + join(report.errors);
    }
    if (!copied) {
      text += "；保存中断时的文件失败: " + copied.error();
      en += "; the files as found could not be kept: " + copied.error();
    }
    if (again) {
      // Its journal in place refuses the next one (JournalFile::open).
      const std::string where = foundation::path_text(entry.path());
      const std::string blocked_zh =
          journal->subject ? "不能再" + journal->subject->zh : "不能切换 " + title;
      const std::string blocked_en = journal->subject ? "no " + journal->subject->en + " can run"
                                                      : title + " cannot be switched";
      text += "；之前的文件保存在日志 " + where + " 中，程序下次启动时会再次恢复（在此之前" +
              blocked_zh + "）";
      en += "; the files from before it are kept in the journal " + where +
            ", and the next start puts them back (until then " + blocked_en + ")";
    }
    if (again)
      foundation::log_error("[switch] " + text);
    else
      foundation::log_warn("[switch] " + text);
    post_store_notice(journal->store_file, {text, en});
    posted.push_back(text);
    if (again) continue;

    // Deleted as the last step: if the program stops anywhere earlier in the recovery, the journal
    // is still there and the next start repeats it.
    std::error_code ec;
    fs::remove(entry.path(), ec);
    if (ec)
      foundation::log_error("[switch] 删除切换日志 " + name +
                            " 失败: " + foundation::os_error_text(ec));
  }
}

}  // namespace

// Run at start-up before any switch begins, because the journal of a running switch looks just
// like an interrupted one. Returns the Chinese texts of the notices posted, those for unreadable
// journals included.
std::vector<std::string> recover_interrupted_switches(const std::vector<ToolDescriptor>& tools) {
  std::vector<std::string> posted;
  recover_in(foundation::data_dir(), tools, posted);
  // A journal can have stayed behind in a folder the data directory has left
  // since (a move beside a running switch, as older builds allowed).
  for (const foundation::LeftDataDir& left : foundation::lock_left_data_dirs())
    recover_in(left.dir, tools, posted);
  foundation::forget_previous_data_dir();
  return posted;
}

}  // namespace lumenhold::profiles
