/*
 * Keeps prompt presets in one JSON store and writes the activated preset's text into the
 * instruction files of up to three tools. The preset functions hold the store's lock while they
 * load the repaired document, and the changing ones save it and answer a fresh view. Activation
 * alone writes the live files: it takes the Codex lock first, snapshots the files, saves hand
 * edits, then writes under a journal with the store last. The store's "lastWritten" holds the text
 * last activated for each app, and the next activation compares the live files with it to find
 * hand edits. The last two functions bypass store and lock.
 */
#include "prompts/prompts.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "codex/image_skill.h"
#include "codex/profile_commands.h"
#include "foundation/app_paths.h"
#include "foundation/clock.h"
#include "foundation/digest.h"
#include "foundation/files.h"
#include "foundation/ids.h"
#include "foundation/log.h"
#include "foundation/record.h"
#include "foundation/store_file.h"
#include "foundation/text.h"
#include "platform/known_folders.h"
#include "profiles/backups.h"
#include "profiles/file_set.h"
#include "profiles/store_notices.h"
#include "profiles/switch_journal.h"

namespace lumenhold::prompts {
namespace {

using foundation::Json;
using foundation::OrderedJson;

// The order matters: activation writes the files in it, and the first edited file in it is the one
// taken back into the previous preset.
constexpr std::array<const char*, 3> kApps = {"claude", "codex", "gemini"};
constexpr const char* kBackupFolder = "prompts";
// What the start-up recovery calls an interrupted activation.
constexpr const char* kJournalZh = "启用提示词预设";
constexpr const char* kJournalEn = "prompt preset activation";

// The store's own reading: an object whose managed keys have their types.
Status check_store(std::string_view text) {
  // Missing keys pass, since load_prompt_store fills them in; only a present key of the wrong type
  // is refused.
  auto parsed = foundation::parse_json(text);
  if (!parsed) return std::move(parsed).take_error();
  if (!parsed->is_object()) return Err("prompt_presets.json is not a JSON object");
  if (parsed->contains("presets") && !(*parsed)["presets"].is_array())
    return Err("presets is not an array");
  if (parsed->contains("lastWritten") && !(*parsed)["lastWritten"].is_object())
    return Err("lastWritten is not an object");
  return Ok();
}

const foundation::StoreFile& store_file() {
  // One object for the whole process, built on first use, so that every caller locks the same
  // store.
  static const foundation::StoreFile file("prompt_presets.json", check_store,
                                          foundation::Secrecy::kPlain);
  return file;
}

bool regular_file_at(const std::filesystem::path& path) {
  std::error_code ec;
  // Follows links; a failed look-up gives false, not an exception.
  return std::filesystem::is_regular_file(path, ec);
}

// The live text as activation compares it: for Codex without the image-skill
// block, which belongs to the Codex switch.
std::string comparable_text(std::string_view app, const std::string& text) {
  if (app == "codex") return codex::sync_agents_text(text, false);
  return text;
}

// A missing file and an unreadable one both give nothing, so the backfill takes no text from
// either.
std::optional<std::string> read_live(std::string_view app, const std::filesystem::path& path) {
  if (!regular_file_at(path)) return std::nullopt;
  auto text = foundation::read_text_file(path);
  if (!text) return std::nullopt;
  return comparable_text(app, *text);
}

// What goes into the live file: for Codex the image-skill block stays where
// the file had one.
std::string live_bytes(std::string_view app, const std::optional<std::string>& current,
                       const std::string& text) {
  // The block is detected by removing it: if the text without it differs from the file's text, the
  // file had one. A file that is missing or not valid UTF-8 gets the plain text.
  if (app == "codex" && current && foundation::is_valid_utf8(*current) &&
      codex::sync_agents_text(*current, false) != *current)
    return codex::sync_agents_text(text, true);
  return text;
}

// The pointer goes into the store's own array, so it is good only until that array is grown or
// replaced. With duplicate ids the first entry wins. Entries without a string id are passed over.
Json* find_preset(Json& store, const std::string& id) {
  for (Json& p : store["presets"]) {
    if (p.is_object() && p.contains("id") && p["id"].is_string() && p["id"] == id) return &p;
  }
  return nullptr;
}

// Checks every level's type before reading it, so an odd entry in the store file counts as "off"
// instead of throwing.
bool app_on(const Json& preset, const char* app) {
  return preset.contains("apps") && preset["apps"].is_object() && preset["apps"].contains(app) &&
         preset["apps"][app].is_boolean() && preset["apps"][app].get<bool>();
}

// Needs a store from load_prompt_store, which makes sure "lastWritten" is an object. Nothing is
// returned for an app no activation has written yet.
std::optional<std::string> last_written(const Json& store, const char* app) {
  const Json& lw = store["lastWritten"];
  if (lw.contains(app) && lw[app].is_string()) return lw[app].get<std::string>();
  return std::nullopt;
}

// The copies of all apps share one folder; the prefix tells them apart, for the pruning too.
std::string backup_prefix(std::string_view app) {
  if (app == "claude") return "CLAUDE";
  if (app == "codex") return "AGENTS";
  return "GEMINI";
}

// A copy of live text the program did not write, byte for byte, under a name
// no earlier copy holds.
Status keep_hand_written(std::string_view app, const std::filesystem::path& path,
                         const std::string& bytes) {
  const std::filesystem::path dir = profiles::runtime_backups_dir(kBackupFolder);
  const std::string prefix = backup_prefix(app);
  // The text promises that no file was written, which holds because activation makes these copies
  // before its first live write.
  auto failed = [&](const std::string& cause) {
    return Err("备份 " + foundation::path_text(path) + " 失败，未写入任何文件: " + cause);
  };
  if (Status made = foundation::create_private_dir(dir); !made) return failed(made.error());
  const std::string base = prefix + "-" + foundation::backup_stamp(foundation::now_millis());
  std::filesystem::path copy = dir / (base + ".md");
  std::error_code ec;
  // Two copies with the same stamp get "-2", "-3" and so on before ".md". Links are not followed,
  // so even a dangling link counts as a name in use.
  for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(copy, ec)); ++n)
    copy = dir / (base + "-" + std::to_string(n) + ".md");
  if (Status put = foundation::write_file_atomic(copy, bytes, foundation::Secrecy::kSecret); !put)
    return failed(put.error());
  foundation::log_info("[prompts] 已备份手工修改的 " + foundation::path_text(path) + " 到 " +
                       foundation::path_text(copy));
  profiles::prune_backups(dir, prefix, {copy.filename().string()});
  return Ok();
}

Status write_live(const std::filesystem::path& path, const std::string& bytes) {
  if (path.has_parent_path()) {
    // The tool's folder may not exist yet, and the atomic write needs one to put the file in.
    if (auto made = foundation::create_folders(path.parent_path()); !made)
      return Err("创建目录 " + foundation::path_text(path.parent_path()) +
                 " 失败: " + made.error());
  }
  if (auto written = foundation::write_file_atomic(path, bytes); !written)
    return Err("写入 " + foundation::path_text(path) + " 失败: " + written.error());
  return Ok();
}

std::string trim_space(const std::string& s) {
  // Unicode white space at the ends: ASCII blanks, NBSP, ideographic space
  // and the other spaces of U+2000-U+200A, U+2028/9, U+202F, U+205F, U+0085.
  static const std::array<std::string_view, 18> kSpaces = {
      " ",      "\t",     "\n",     "\r",     "\v",     "\f",     "\u00a0", "\u3000", "\u2000",
      "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009"};
  static const std::array<std::string_view, 7> kMore = {"\u200a", "\u2028", "\u2029", "\u202f",
                                                        "\u205f", "\u0085", "\u1680"};
  std::string_view v = s;
  auto strip = [&](bool front) {
    // Goes round until a whole pass strips nothing, because blanks can be mixed in any order. For
    // an ideographic space, a plain space and "A", the first pass removes the ideographic space,
    // the second the plain one, and the third finds nothing and ends the loop.
    for (bool again = true; again && !v.empty();) {
      again = false;
      auto try_one = [&](std::string_view sp) {
        // Compares an entry's whole byte sequence, since most of these spaces take several bytes
        // in UTF-8; the length test keeps substr within the text.
        if (v.size() >= sp.size() &&
            (front ? v.substr(0, sp.size()) == sp : v.substr(v.size() - sp.size()) == sp)) {
          v = front ? v.substr(sp.size()) : v.substr(0, v.size() - sp.size());
          again = true;
        }
      };
      for (auto sp : kSpaces) try_one(sp);
      for (auto sp : kMore) try_one(sp);
    }
  };
  // A text of blanks alone is already empty after the front pass, and the second call then does
  // nothing.
  strip(true);
  strip(false);
  return std::string(v);
}

// The live file of "claude", "codex" or "gemini"; nothing for any other key.
std::optional<std::filesystem::path> prompt_target_path(std::string_view app) {
  if (app == "claude") return foundation::claude_md_path();
  if (app == "codex") return foundation::codex_home_dir() / "AGENTS.md";
  if (app == "gemini")
    return platform::home_dir().value_or(std::filesystem::path()) / ".gemini" / "GEMINI.md";
  return std::nullopt;
}

// "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC.
std::string now_iso8601_utc() {
  // civil_time_utc8 gives the calendar of UTC+8, so eight hours (28,800,000 ms) come off first and
  // its own shift cancels them. 86,400,000 ms becomes 57,600,000, which is 16:00 on 1 January 1970
  // in UTC and 00:00 on 2 January in UTC+8, the right UTC reading of the input. Below eight hours
  // the value stays at 0, as the unsigned subtraction would wrap.
  constexpr std::uint64_t kUtc8 = 8ull * 3600 * 1000;
  const std::uint64_t now = foundation::now_millis();
  const auto t = foundation::civil_time_utc8(now >= kUtc8 ? now - kUtc8 : 0);
  char out[40];
  std::snprintf(out, sizeof out, "%04lld-%02u-%02uT%02u:%02u:%02u.%03uZ",
                static_cast<long long>(t.year), t.month, t.day, t.hour, t.minute, t.second,
                t.millisecond);
  return out;
}

// The store document, repaired; never fails and never writes.
Json load_prompt_store() {
  Json store = Json::object();
  foundation::StoreFile::Read read = store_file().read();
  // In any other state, or when the text is not an object, the caller gets an empty store.
  // Top-level keys unknown here stay in the document and go back out with the next save.
  if (read.state == foundation::LoadState::kParsed) {
    if (auto parsed = foundation::parse_json(read.text); parsed && parsed->is_object()) {
      store = std::move(*parsed);
    }
  }
  if (!store.contains("presets") || !store["presets"].is_array()) store["presets"] = Json::array();
  // Only its presence is ensured, not its type, so code that reads "activeId" as an id tests
  // is_string first.
  if (!store.contains("activeId")) store["activeId"] = nullptr;
  if (!store.contains("lastWritten") || !store["lastWritten"].is_object())
    store["lastWritten"] = Json::object();
  return store;
}

// Callers hold the store's lock from load to save; otherwise a change saved in between would be
// lost. A document that cannot be turned into text leaves the file as it was.
Status save_prompt_store(const Json& store) {
  auto text = foundation::to_pretty_json(store);
  if (!text) return std::move(text).take_error();
  return store_file().write(*text);
}

// {activeId, live: {claude, codex, gemini}, presets}.
OrderedJson prompt_presets_view(const Json& store) {
  OrderedJson view = OrderedJson::object();
  // Goes through text because the store and the reply are different JSON types; the reply's type
  // keeps its members in the order they are set.
  view["activeId"] = OrderedJson::parse(store["activeId"].dump());
  OrderedJson live = OrderedJson::object();
  for (const char* app : kApps) {
    // Dereferenced without a test: prompt_target_path has a path for every key in kApps. An app
    // added there needs a branch in that function as well.
    const std::filesystem::path path = *prompt_target_path(app);
    const bool exists = regular_file_at(path);
    std::string content;
    if (exists) {
      // A file that is there but cannot be read shows "exists" true with empty content.
      if (auto text = foundation::read_text_file(path)) content = std::move(*text);
    }
    live[app] = {{"content", content}, {"exists", exists}, {"path", foundation::path_text(path)}};
  }
  view["live"] = std::move(live);
  view["presets"] = OrderedJson::parse(store["presets"].dump());
  return view;
}

}  // namespace

Result<OrderedJson> get_prompt_presets() {
  auto lock = store_file().lock();
  // What start-up found (an activation undone after a kill) comes first.
  std::vector<profiles::StoreNotice> notices =
      profiles::take_store_notices(store_file().file_name());
  for (auto& n : profiles::file_notices(store_file(),
                                        {"预设列表暂按空列表显示", "the presets show as empty"}))
    notices.push_back(std::move(n));
  // The load gives an empty list for a store it cannot read, so the notices are what tells the
  // user why no presets show.
  return profiles::with_notices(prompt_presets_view(load_prompt_store()), notices);
}

Result<OrderedJson> prompt_apps_from_json(const OrderedJson& apps) {
  OrderedJson out = OrderedJson::object();
  // No value means every app is off. In an object, a missing app is off too, while the reader's
  // complaints are collected and answered after the loop.
  if (apps.is_null()) {
    for (const char* app : kApps) out[app] = false;
    return out;
  }
  foundation::RecordReader r(apps, "struct TargetApps");
  for (const char* app : kApps) out[app] = r.boolean_or(app, false);
  if (auto s = r.status(); !s) return std::move(s).take_error();
  return out;
}

Result<OrderedJson> save_prompt_preset(const std::optional<std::string>& id,
                                       const std::string& name, const std::string& content,
                                       const OrderedJson& apps) {
  // Checked before the lock is taken, so a blank name costs no store read.
  const std::string trimmed = trim_space(name);
  if (trimmed.empty()) return Err("预设名称不能为空");
  Json stored_apps = Json::object();
  for (const char* app : kApps) {
    // Whatever the caller sent, the store gets exactly three booleans: a missing or non-boolean
    // entry becomes false and other keys are dropped.
    stored_apps[app] =
        apps.is_object() && apps.contains(app) && apps[app].is_boolean() && apps[app].get<bool>();
  }
  auto lock = store_file().lock();
  Json store = load_prompt_store();
  const std::string now = now_iso8601_utc();
  // An empty id means a new preset, just as no id does; an id that is given but unknown is an
  // error and saves nothing. Saving the active preset changes the store only: the live files get
  // the new text at its next activation.
  if (id && !id->empty()) {
    Json* preset = find_preset(store, *id);
    if (!preset) return Err("预设不存在: " + *id);
    (*preset)["name"] = trimmed;
    (*preset)["content"] = content;
    (*preset)["apps"] = stored_apps;
    (*preset)["updatedAt"] = now;
  } else {
    store["presets"].push_back({{"apps", stored_apps},
                                {"content", content},
                                {"id", foundation::new_uuid_v4()},
                                {"name", trimmed},
                                {"updatedAt", now}});
  }
  if (auto saved = save_prompt_store(store); !saved) return std::move(saved).take_error();
  return prompt_presets_view(store);
}

Result<OrderedJson> delete_prompt_preset(const std::string& id) {
  auto lock = store_file().lock();
  Json store = load_prompt_store();
  Json kept = Json::array();
  for (Json& p : store["presets"]) {
    // Decided before the entry is moved from. Every entry with this id goes, malformed entries
    // stay, and an unknown id is no error.
    const bool match = p.is_object() && p.contains("id") && p["id"].is_string() && p["id"] == id;
    if (!match) kept.push_back(std::move(p));
  }
  store["presets"] = std::move(kept);
  // "lastWritten" and the live files stay as they are, so the next activation can still tell the
  // deleted preset's text from a hand edit.
  if (store["activeId"].is_string() && store["activeId"] == id) store["activeId"] = nullptr;
  if (auto saved = save_prompt_store(store); !saved) return std::move(saved).take_error();
  return prompt_presets_view(store);
}

Result<OrderedJson> activate_prompt_preset(const std::string& id) {
  // AGENTS.md is also the Codex switch's file: held for the whole activation,
  // its rollback included. Taken before the store, never while holding it, so
  // that reading the presets does not wait behind a Codex switch.
  std::unique_lock codex_lock(codex::codex_switch_lock());
  auto lock = store_file().lock();
  Json store = load_prompt_store();
  Json* found = find_preset(store, id);
  if (!found) return Err("预设不存在: " + id);
  // A copy made before the backfill, which may rewrite a preset inside the store: the text and
  // apps used below are the ones held on entry.
  const Json target = *found;

  // A preset with no app turned on writes no live file and only becomes the active one.
  std::vector<const char*> apps;
  for (const char* app : kApps)
    if (app_on(target, app)) apps.push_back(app);

  // Every live file as it is now, before anything is written: one that cannot
  // be read stops the activation here.
  profiles::FileSetSnapshot before;
  // Recorded in the order of apps: the loops below pair before.files[i] with apps[i], so the store
  // file may be recorded only after all of these.
  for (const char* app : apps) {
    const std::filesystem::path path = *prompt_target_path(app);
    Status read = before.record_file(path);
    if (!read)
      return Err("读取 " + foundation::path_text(path) + " 失败: " + read.error() +
                 "，未写入任何文件");
    if (path.has_parent_path()) before.record_folder(path.parent_path());
  }

  std::optional<std::string> backfilled_app;
  if (store["activeId"].is_string()) {
    if (Json* previous = find_preset(store, store["activeId"].get<std::string>())) {
      for (const char* app : kApps) {
        if (!app_on(*previous, app)) continue;
        auto live = read_live(app, *prompt_target_path(app));
        auto written = last_written(store, app);
        // An edit shows as live text that differs from what the last activation wrote. A preset
        // has one content, so only the first edited app is taken back. If both claude and codex
        // were edited, claude's text goes into the previous preset, and codex's is copied aside
        // below if the new preset is about to overwrite that file.
        if (live && written && *live != *written) {
          (*previous)["content"] = *live;
          (*previous)["updatedAt"] = now_iso8601_utc();
          backfilled_app = app;
          break;
        }
      }
    }
  }

  // Text the program did not write is copied aside, as bytes, before any
  // file changes; a copy that fails stops the activation.
  for (std::size_t i = 0; i < apps.size(); ++i) {
    const auto& bytes = before.files[i].bytes;
    // A missing file has nothing to keep, and the backfilled app's text is already in the previous
    // preset.
    if (!bytes || backfilled_app == apps[i]) continue;
    const std::string_view app = apps[i];
    // Bytes that are not valid UTF-8 count as foreign, and so does a file with no recorded text,
    // so the first activation over an existing file copies it aside.
    const bool ours = foundation::is_valid_utf8(*bytes) &&
                      comparable_text(app, *bytes) == last_written(store, apps[i]);
    if (ours) continue;
    if (Status kept = keep_hand_written(app, before.files[i].path, *bytes); !kept)
      return std::move(kept).take_error();
  }
  // Saved ahead of the snapshot of the store below, so a rollback returns to a store that already
  // holds the user's edit.
  if (backfilled_app) {
    if (auto saved = save_prompt_store(store); !saved) return std::move(saved).take_error();
  }

  const std::string text = target.contains("content") && target["content"].is_string()
                               ? target["content"].get<std::string>()
                               : std::string();
  // Journaled as a switch is, so that a kill midway is undone at the next
  // start: the live files and the store as they are now (the store's save is
  // the last write).
  if (Status read = before.record_file(store_file().path()); !read)
    return Err("读取 " + foundation::path_text(store_file().path()) + " 失败: " + read.error() +
               "，未写入任何文件");
  auto journal = profiles::JournalFile::open(
      {store_file().file_name(), {}, before, {}, profiles::JournalSubject{kJournalZh, kJournalEn}});
  if (!journal) return std::move(journal).take_error();
  Status outcome = Ok();
  {
    // Notes each write in the journal while this block runs. The block ends before the rollback,
    // so restoring writes are not taken for the activation's own.
    foundation::ScopedWriteWatcher noting(
        [&](const std::filesystem::path& path, const std::optional<std::string_view>& bytes) {
          return (*journal)->note(path, bytes);
        });
    for (std::size_t i = 0; outcome && i < apps.size(); ++i) {
      const std::filesystem::path path = before.files[i].path;
      outcome = write_live(path, live_bytes(apps[i], before.files[i].bytes, text));
      // Records the preset's text without the image-skill block, the form comparable_text gives
      // the live file at the next check. If a write fails, this change stays in memory, because
      // the store is then not saved.
      store["lastWritten"][apps[i]] = text;
    }
    store["activeId"] = id;
    if (outcome) outcome = save_prompt_store(store);
  }
  if (!outcome) {
    // All or nothing: a failed write or save puts back what this activation wrote.
    std::string error = outcome.error();
    // The journal is finished only after the restore, so a kill in between still leaves it for the
    // start-up recovery.
    const profiles::RestoreReport report =
        profiles::restore_own_writes(before, (*journal)->written());
    (*journal)->finish();
    if (Status restored = report.status(); !restored)
      error += "；恢复原文件失败: " + restored.error();
    return Err(std::move(error));
  }
  foundation::crash_point("store");
  (*journal)->finish();

  // "backfilledApp" is null when no edit was taken back; the view reads the live files again and
  // so shows the text just written.
  OrderedJson reply = OrderedJson::object();
  reply["backfilled"] = backfilled_app.has_value();
  reply["backfilledApp"] = backfilled_app ? OrderedJson(*backfilled_app) : OrderedJson();
  reply["data"] = prompt_presets_view(store);
  return reply;
}

Result<std::string> get_claude_md() {
  const std::filesystem::path path = foundation::claude_md_path();
  std::error_code ec;
  (void)std::filesystem::symlink_status(path, ec);
  // A missing file, a failed look-up and a link to nothing all read as empty text; only a failed
  // read of an existing file is an error.
  if (ec || !std::filesystem::exists(path, ec)) return std::string();
  return foundation::read_text_file(path);
}

// Leaves "lastWritten" alone, so text saved here that differs from the last activated one counts
// as a hand edit at the next activation and is backfilled or copied aside before being
// overwritten.
Status save_claude_md(const std::string& content) {
  const std::filesystem::path path = foundation::claude_md_path();
  if (path.has_parent_path()) {
    if (auto made = foundation::create_folders(path.parent_path()); !made) return made;
  }
  return foundation::write_file_atomic(path, content);
}

}  // namespace lumenhold::prompts
