/*
 * Installs a skill from a ZIP archive into the Claude and Codex skill folders, and clears up what
 * an interrupted install leaves behind. An install opens the archive, lists and checks its
 * entries, picks the folder holding SKILL.md, unpacks it into a private staging folder, then
 * copies that to a hidden sibling of each target and renames it into place. Sizes are tested
 * twice, first as the archive declares them and then as bytes stream out, because the declared
 * numbers may be absent or untrue. Staging, new and old folders carry a marker and a uuid in their
 * names, and the clean-up finds them by that pattern alone, so the naming on both sides must
 * change together.
 */
#include "skills/zip_install.h"

#include <zip.h>

#include <cerrno>
#include <optional>
#include <set>

#include "foundation/app_paths.h"
#include "foundation/archive_paths.h"
#include "foundation/files.h"
#include "foundation/ids.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "platform/file_handle.h"
#include "platform/known_folders.h"
#include "skills/internal/entries.h"
#include "skills/skills.h"

namespace lumenhold::skills {

namespace fs = std::filesystem;
using foundation::OrderedJson;
using internal::entry_exists;

namespace {

// One file entry that passed the path checks; `path` is the resolved form, while `index` is what
// reopens the entry in the archive.
struct ListedFile {
  zip_uint64_t index = 0;
  std::string path;
  std::uint64_t size = 0;       // as the archive declares it
  std::uint64_t comp_size = 0;  // compressed bytes in the archive
};

std::string archive_error(zip_t* za) { return zip_strerror(za); }

bool is_symlink_entry(zip_t* za, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0) return false;
  // The upper 16 bits hold the Unix mode. A link such as 0xA1FF keeps 0xA000 under the mask, while
  // a plain file such as 0x81A4 leaves 0x8000 and passes. A failed attribute lookup counts as no
  // link.
  const zip_uint32_t mode = attributes >> 16;
  return mode != 0 && (mode & 0xA000) == 0xA000;
}

// Drops macOS leftovers. They must be gone before the root is chosen, or a "__MACOSX" folder
// beside the skill's own would count as a second top-level name in find_zip_skill_root.
bool skipped_path(const std::string& rel) {
  if (rel.empty() || rel == "__MACOSX" || rel.rfind("__MACOSX/", 0) == 0) return true;
  const std::size_t slash = rel.rfind('/');
  return (slash == std::string::npos ? rel : rel.substr(slash + 1)) == ".DS_Store";
}

// Counts the bytes an entry gives as they stream out against the limits.
class Bounds {
 public:
  // Both arguments are kept by reference and must outlive the object. The caller's `total` carries
  // over from entry to entry, so one Bounds serves a whole extraction.
  Bounds(const ZipLimits& limits, std::uint64_t& total) : limits_(limits), total_(total) {}

  // False once the entry, the archive or the ratio goes past its bound.
  bool add(const ListedFile& file, std::uint64_t entry_bytes, std::uint64_t n,
           std::uint64_t entry_cap) {
    total_ += n;
    // `entry_bytes` already includes this chunk of `n`. Reaching a limit exactly is allowed; only
    // going past it fails.
    if (entry_bytes > entry_cap || total_ > limits_.max_total_bytes) return false;
    // The ratio counts only above the floor, so small, highly compressible files pass. With a
    // max_ratio of 100, an entry of 1,000 compressed bytes may give 100,000 bytes. An undeclared
    // compressed size is 0, so such an entry fails as soon as it passes the floor.
    return !(entry_bytes > limits_.ratio_floor_bytes &&
             entry_bytes > limits_.max_ratio * file.comp_size);
  }

 private:
  const ZipLimits& limits_;
  std::uint64_t& total_;
};

// Streams one entry to `out`. `write` returns false on a failure of its own.
enum class StreamEnd { kDone, kTooLarge, kReadError, kWriteError };

template <class Write>
StreamEnd stream_entry(zip_file_t* zf, const ListedFile& file, Bounds& bounds,
                       std::uint64_t entry_cap, std::string& error, Write&& write) {
  char buf[64 * 1024];
  std::uint64_t entry_bytes = 0;
  for (;;) {
    const zip_int64_t n = zip_fread(zf, buf, sizeof buf);
    if (n < 0) {
      error = zip_file_strerror(zf);
      return StreamEnd::kReadError;
    }
    if (n == 0) return StreamEnd::kDone;
    entry_bytes += static_cast<std::uint64_t>(n);
    // Tested before the write, so the chunk that crosses a limit never reaches `write`, and an
    // oversized entry is abandoned at most one buffer past its bound.
    if (!bounds.add(file, entry_bytes, static_cast<std::uint64_t>(n), entry_cap))
      return StreamEnd::kTooLarge;
    if (!write(buf, static_cast<std::size_t>(n))) return StreamEnd::kWriteError;
  }
}

// Refuses on the declared sizes before anything is unpacked. A size the archive leaves out is 0
// here and passes; Bounds then catches it while streaming.
bool declared_too_large(const std::vector<const ListedFile*>& files, const ListedFile& skill_md,
                        const ZipLimits& limits) {
  if (skill_md.size > limits.max_skill_md_bytes) return true;
  std::uint64_t total = 0;
  for (const ListedFile* f : files) {
    if (f->size > limits.max_entry_bytes) return true;
    if (f->size > limits.ratio_floor_bytes && f->size > limits.max_ratio * f->comp_size)
      return true;
    total += f->size;
    if (total > limits.max_total_bytes) return true;
  }
  return false;
}

// Unpacks one entry to `target`, whose parent folder must exist. `rel` serves only the error
// texts. A failure leaves a partial file, which goes when the caller removes the staging folder.
Status write_entry(zip_t* za, const ListedFile& file, const fs::path& target,
                   const std::string& rel, Bounds& bounds, const ZipLimits& limits) {
  zip_file_t* zf = zip_fopen_index(za, file.index, 0);
  if (zf == nullptr) return Err("读取 ZIP 条目失败: " + archive_error(za));
  // Files get mode 0644 whatever the archive records, so execute bits are not carried over.
  auto out = platform::open_regular_file_to_write(target, {.truncate = true, .mode = 0644});
  if (!out) {
    zip_fclose(zf);
    return Err("写入 " + rel + " 失败: " + out.error());
  }
  std::string error;
  std::string write_error;
  const StreamEnd end =
      stream_entry(zf, file, bounds, limits.max_entry_bytes, error, [&](const char* p, size_t n) {
        Status written = out->write_all(std::string_view(p, n));
        if (!written) write_error = written.error();
        return written.ok();
      });
  zip_fclose(zf);
  // A failed close can mean that written data was lost, so it fails the entry. After an earlier
  // failure it is ignored, so that the first cause is the one reported.
  if (Status closed = out->close(); !closed && end == StreamEnd::kDone)
    return Err("写入 " + rel + " 失败: " + closed.error());
  switch (end) {
    case StreamEnd::kDone:
      return Ok();
    case StreamEnd::kTooLarge:
      return Err(kZipTooLarge);
    case StreamEnd::kReadError:
      return Err("写入 " + rel + " 失败: " + error);
    case StreamEnd::kWriteError:
      return Err("写入 " + rel + " 失败: " + write_error);
  }
  return Ok();
}

// Reads SKILL.md into memory under its own, separate cap, because its name is needed before any
// folder is created.
Result<std::string> read_skill_md(zip_t* za, const ListedFile& file, Bounds& bounds,
                                  const ZipLimits& limits) {
  zip_file_t* zf = zip_fopen_index(za, file.index, 0);
  if (zf == nullptr) return Err("读取 SKILL.md 失败: " + archive_error(za));
  std::string text;
  std::string error;
  const StreamEnd end = stream_entry(zf, file, bounds, limits.max_skill_md_bytes, error,
                                     [&](const char* p, size_t n) {
                                       text.append(p, n);
                                       return true;
                                     });
  zip_fclose(zf);
  if (end == StreamEnd::kTooLarge) return Err(kZipTooLarge);
  if (end != StreamEnd::kDone) return Err("读取 SKILL.md 失败: " + error);
  if (!foundation::is_valid_utf8(text))
    return Err("读取 SKILL.md 失败: stream did not contain valid UTF-8");
  return text;
}

// Copies a folder tree. Errors: "创建目录失败: ", "读取目录失败: ", "复制文件失败: ".
Status copy_dir_recursive(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return Err("创建目录失败: " + foundation::os_error_text(ec));
  fs::directory_iterator it(from, ec);
  if (ec) return Err("读取目录失败: " + foundation::os_error_text(ec));
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return Err("读取目录失败: " + foundation::os_error_text(ec));
    // Copies into whichever folder the path leads to, links included; extraction skips link
    // entries, so a staged tree holds none from the archive.
    const fs::path target = to / it->path().filename();
    if (fs::is_directory(it->path(), ec)) {
      if (auto s = copy_dir_recursive(it->path(), target); !s) return s;
      continue;
    }
    fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
    if (ec) return Err("复制文件失败: " + foundation::os_error_text(ec));
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops and the error
  // shows up only here. Without this test a half-read folder would pass as a full copy.
  if (ec) return Err("读取目录失败: " + foundation::os_error_text(ec));
  return Ok();
}

// Copies the staged skill beside `dest`, then swaps it in by renames.
Status install_into(const fs::path& staging, const fs::path& dest, const std::string& name) {
  const fs::path parent = dest.parent_path();
  if (auto made = foundation::create_folders(parent); !made)
    return Err("创建目录失败: " + made.error());
  std::error_code ec;
  const std::string tag = foundation::new_uuid_v4();
  // Placed in the same parent as `dest`, so the rename stays within one folder instead of crossing
  // from the temporary folder, which may be on another file system. The leading dot and the tag
  // are what clean_skill_parent looks for.
  const fs::path fresh = parent / ("." + name + ".lumenhold-new-" + tag);
  if (auto s = copy_dir_recursive(staging, fresh); !s) {
    fs::remove_all(fresh, ec);
    return s;
  }
  // With nothing to replace, a single rename is enough: `dest` appears with its full content or
  // not at all.
  if (!entry_exists(dest)) {
    std::error_code moved;
    fs::rename(fresh, dest, moved);
    if (moved) {
      fs::remove_all(fresh, ec);
      return Err("复制文件失败: " + foundation::os_error_text(moved));
    }
    return Ok();
  }
  const fs::path old = parent / ("." + name + ".lumenhold-old-" + tag);
  std::error_code moved;
  // The old skill is moved aside, not deleted, so it can be put back if the next rename fails.
  fs::rename(dest, old, moved);
  if (moved) {
    fs::remove_all(fresh, ec);
    return Err("清空已有技能目录失败: " + foundation::os_error_text(moved));
  }
  fs::rename(fresh, dest, moved);
  if (moved) {
    std::error_code back;
    fs::rename(old, dest, back);
    // If putting it back fails too, the old copy stays under its tagged name, and a later
    // clean_interrupted_skill_installs renames it to `dest` if that is still free.
    if (back) foundation::log_error("[skills] 恢复原技能目录失败: " + foundation::path_text(old));
    fs::remove_all(fresh, ec);
    return Err("清空已有技能目录失败: " + foundation::os_error_text(moved));
  }
  // remove_all never follows links: a linked skill loses its link only.
  fs::remove_all(old, ec);
  // The new skill is already in place, so a leftover old folder is only logged; the next clean-up
  // tries again to remove it.
  if (ec)
    foundation::log_warn("[skills] 旧技能目录未能删除: " + foundation::path_text(old) + ": " +
                         foundation::os_error_text(ec));
  return Ok();
}

// Names the skill after the archive file: "/tmp/pdf-tools.zip" gives "pdf-tools". Used only when
// SKILL.md sits at the archive's top and its front matter has no name.
std::string fallback_name_of(const std::string& path) {
  const fs::path file = fs::path(path).filename();
  if (file.empty()) return "skill";
  const std::string stem = file.stem().native();
  if (stem.empty() || !foundation::is_valid_utf8(stem)) return "skill";
  return stem;
}

// Only a JSON true selects an app; a missing key, a string or a number counts as not selected.
bool selected(const OrderedJson& apps, const char* key) {
  if (!apps.is_object()) return false;
  const auto it = apps.find(key);
  return it != apps.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

OrderedJson to_json(const ZipInstallResult& r) {
  OrderedJson j;
  j["name"] = r.name;
  j["installedTo"] = r.installed_to;
  return j;
}

std::string sanitize_skill_name(std::string_view name) {
  std::string kept = foundation::keep_name_chars(foundation::trim(name));
  // An empty name or one of dots alone, such as "..", would point at the skills folder itself or
  // its parent, so it becomes empty and the caller refuses it.
  if (kept.find_first_not_of('.') == std::string::npos) return {};
  return kept;
}

// Returns the prefix to strip, either empty or ending in "/". SKILL.md at the top wins, then one
// inside the sole top-level folder, then the first one found in archive order.
Result<std::string> find_zip_skill_root(const std::vector<std::string>& paths) {
  std::set<std::string> firsts;
  for (const auto& p : paths) {
    if (p == "SKILL.md") return std::string();
    firsts.insert(p.substr(0, p.find('/')));
  }
  if (firsts.size() == 1) {
    const std::string top = *firsts.begin();
    for (const auto& p : paths)
      if (p == top + "/SKILL.md") return top + "/";
  }
  for (const auto& p : paths) {
    constexpr std::string_view kTail = "/SKILL.md";
    // Cuts the 8 characters of "SKILL.md" and keeps the slash: "a/b/SKILL.md" gives "a/b/".
    if (p.size() >= kTail.size() && p.compare(p.size() - kTail.size(), kTail.size(), kTail) == 0)
      return p.substr(0, p.size() - 8);
  }
  return Err("ZIP 内未找到 SKILL.md");
}

// Unpacks the skill into `staging` and returns its folder name. Listing, root choice, declared
// sizes and name are all settled before `staging` is created. On a later failure the partly filled
// folder stays, and removing it is the caller's job.
Result<std::string> extract_skill_zip(zip_t* za, const std::string& fallback_name,
                                      const fs::path& staging, const ZipLimits& limits) {
  const zip_int64_t count = zip_get_num_entries(za, 0);
  if (count < 0) return Err("读取 ZIP 条目失败: " + archive_error(za));
  if (static_cast<std::uint64_t>(count) > limits.max_entries) return Err(kZipTooLarge);

  std::vector<ListedFile> listed;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, i, 0, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0)
      return Err("读取 ZIP 条目失败: " + archive_error(za));
    const std::string stored = st.name;
    // Resolved before any entry is skipped, so one unsafe path refuses the whole archive, even if
    // it belongs to a folder or a link.
    const auto rel = foundation::resolve_archive_entry_path(stored);
    if (!rel) return Err("ZIP 内含不安全路径，已拒绝安装: " + stored);
    if (!stored.empty() && (stored.back() == '/' || stored.back() == '\\')) continue;
    if (is_symlink_entry(za, i)) continue;
    if (skipped_path(*rel)) continue;
    listed.push_back({i, *rel, (st.valid & ZIP_STAT_SIZE) ? st.size : 0,
                      (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0});
  }

  std::vector<std::string> paths;
  for (const auto& f : listed) paths.push_back(f.path);
  auto root = find_zip_skill_root(paths);
  if (!root) return std::move(root).take_error();

  // The pointers below refer to elements of `listed`, which must not grow from here on.
  const ListedFile* skill_md = nullptr;
  std::vector<const ListedFile*> to_write;
  for (const auto& f : listed) {
    if (skill_md == nullptr && f.path == *root + "SKILL.md") skill_md = &f;
    // Only files below the root are installed. With root "pdf/", "pdf/a.txt" is kept and
    // "other/b.txt" is left out.
    if (f.path.size() > root->size() && f.path.compare(0, root->size(), *root) == 0)
      to_write.push_back(&f);
  }
  if (skill_md == nullptr) return Err("ZIP 内未找到 SKILL.md");
  if (declared_too_large(to_write, *skill_md, limits)) return Err(kZipTooLarge);

  // A count of its own, because SKILL.md is read again when the files are written and would
  // otherwise use up the total limit twice.
  std::uint64_t read_total = 0;
  Bounds read_bounds(limits, read_total);
  auto text = read_skill_md(za, *skill_md, read_bounds, limits);
  if (!text) return std::move(text).take_error();

  // The front matter's name comes first, then the root's last folder ("tools/pdf/" gives "pdf"),
  // then the fallback when the root is the archive's top.
  std::string before = foundation::frontmatter_value(*text, "name").value_or("");
  if (before.empty()) {
    if (root->empty()) {
      before = fallback_name;
    } else {
      std::string trimmed = *root;
      while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
      const std::size_t slash = trimmed.rfind('/');
      before = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    }
  }
  const std::string name = sanitize_skill_name(before);
  if (name.empty()) return Err("技能名称无效: " + before);

  // Exclusive and private: the temporary folder is shared with other users.
  if (Status made = platform::create_private_folder(staging); !made)
    return Err("创建临时目录失败: " + made.error());

  std::uint64_t written_total = 0;
  Bounds bounds(limits, written_total);
  // Declared folder entries were skipped, so each file creates the folders it needs.
  for (const ListedFile* f : to_write) {
    const std::string rel = f->path.substr(root->size());
    const fs::path target = staging / rel;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return Err("创建目录失败: " + foundation::os_error_text(ec));
    if (auto s = write_entry(za, *f, target, rel, bounds, limits); !s)
      return std::move(s).take_error();
  }
  return name;
}

namespace {

// "<prefix><36-character uuid>" at the end of `name`, after `prefix`.
std::optional<std::string> before_uuid_tag(const std::string& name, std::string_view marker) {
  // With the old marker, ".pdf.lumenhold-old-<uuid>" gives ".pdf". Only the length of the tag is
  // tested, not that it is a uuid.
  const std::size_t at = name.rfind(marker);
  if (at == std::string::npos || name.size() - at - marker.size() != 36) return std::nullopt;
  return name.substr(0, at);
}

// Undoes or finishes what install_into left in one skills folder, and adds each path it removed or
// restored to `done`. A folder that can't be listed is passed over.
void clean_skill_parent(const fs::path& parent, std::vector<fs::path>& done) {
  auto entries = foundation::list_dir(parent);
  if (!entries) return;
  std::error_code ec;
  for (const auto& entry : *entries) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name[0] != '.') continue;
    // A "new" folder may be a half-made copy, so it is dropped, never moved into place.
    if (before_uuid_tag(name, ".lumenhold-new-")) {
      fs::remove_all(entry.path(), ec);
      if (!ec) done.push_back(entry.path());
    } else if (auto skill = before_uuid_tag(name, ".lumenhold-old-")) {
      // The marker's prefix still has the leading dot, so ".pdf" becomes "pdf". If that name is
      // free, the install stopped between its two renames and the old skill goes back; if it is
      // taken, the old copy is no longer needed.
      const fs::path dest = parent / skill->substr(1);
      if (!entry_exists(dest)) {
        std::error_code moved;
        fs::rename(entry.path(), dest, moved);
        if (!moved) done.push_back(dest);
      } else {
        fs::remove_all(entry.path(), ec);
        if (!ec) done.push_back(entry.path());
      }
    }
  }
}

}  // namespace

// Call this only while no install is running: it knows leftovers by name and would also remove the
// folders of an install in progress.
std::vector<fs::path> clean_interrupted_skill_installs() {
  std::vector<fs::path> done;
  std::error_code ec;
  if (auto entries = foundation::list_dir(platform::temp_dir())) {
    for (const auto& entry : *entries) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("lumenhold-skill-", 0) != 0 || !before_uuid_tag(name, "lumenhold-skill-"))
        continue;
      // Tests the entry itself without following it, so a link or file with a matching name in the
      // shared temporary folder is left alone.
      if (fs::symlink_status(entry.path(), ec).type() != fs::file_type::directory) continue;
      fs::remove_all(entry.path(), ec);
      if (!ec) done.push_back(entry.path());
    }
  }
  clean_skill_parent(skills_dir_path(), done);
  clean_skill_parent(foundation::codex_home_dir() / "skills", done);
  return done;
}

Result<ZipInstallResult> install_skill_from_zip(const std::string& path, const OrderedJson& apps,
                                                bool overwrite, const ZipLimits& limits) {
  const bool claude = selected(apps, "claude");
  const bool codex = selected(apps, "codex");
  if (!claude && !codex) return Err("请至少选择一个目标应用");

  const std::string fallback = fallback_name_of(path);
  auto opened = platform::open_regular_file(path);
  if (!opened) return Err("打开 ZIP 失败: " + opened.error());
  int code = 0;
  // On success libzip takes over the descriptor, so the handle must let go of it or it would be
  // closed twice. On failure the handle keeps it.
  zip_t* za = zip_fdopen(opened->native(), ZIP_RDONLY, &code);
  if (za != nullptr) (void)opened->release();  // the archive owns it now
  if (za == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return Err("读取 ZIP 失败: " + text);
  }

  const fs::path staging = platform::temp_dir() / ("lumenhold-skill-" + foundation::new_uuid_v4());
  // Covers each return from here on, success included. Removing a staging folder that was never
  // created does no harm, and zip_discard closes the archive without writing to it.
  struct Cleanup {
    zip_t* za;
    fs::path staging;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(staging, ec);
      zip_discard(za);
    }
  } cleanup{za, staging};

  auto name = extract_skill_zip(za, fallback, staging, limits);
  if (!name) return std::move(name).take_error();

  std::vector<std::pair<std::string, fs::path>> targets;
  if (claude) targets.emplace_back("claude", skills_dir_path() / *name);
  if (codex) targets.emplace_back("codex", foundation::codex_home_dir() / "skills" / *name);
  // All targets are tested before the first is written, so a skill already present for Codex stops
  // the install before Claude's folder changes.
  if (!overwrite) {
    for (const auto& [app, dest] : targets)
      if (entry_exists(dest)) return Err("EXISTS:" + *name);
  }
  ZipInstallResult result{*name, {}};
  std::vector<std::string> written;
  for (const auto& [app, dest] : targets) {
    // Staging is copied, not moved, so it can serve both targets. If the second fails, the first
    // stays installed, and its path goes into the error through `written`.
    if (auto s = install_into(staging, dest, *name); !s)
      return Err(foundation::partial_write_error(foundation::path_text(dest), s.error(), written));
    result.installed_to.push_back(app);
    written.push_back(foundation::path_text(dest));
  }
  return result;
}

}  // namespace lumenhold::skills
