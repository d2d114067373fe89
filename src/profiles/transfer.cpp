/*
 * Merges the profile stores of several tools into one JSON file on export, and feeds such a file
 * back into those stores on import. Export reads and checks each store that has a file before it
 * makes its single atomic write. Import has two phases: each tool's prepare turns its part of the
 * file into a deferred add, and the adds run only after every prepare has succeeded. Both walk the
 * caller's tool list, skip tools without a StoreTransfer and stop at the first error.
 */
#include "profiles/transfer.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "foundation/ascii.h"
#include "foundation/data_dir.h"
#include "foundation/files.h"
#include "foundation/input_checks.h"
#include "foundation/record.h"
#include "foundation/text.h"
#include "platform/known_folders.h"
#include "profiles/tool.h"

namespace lumenhold::profiles {

namespace fs = std::filesystem;
using foundation::OrderedJson;

namespace {

constexpr const char* kClaudeMember = "profiles";

// A path the user typed without a folder (the serve host's prompt) lands in
// the home folder, not in whatever folder the program was started from.
fs::path from_home(const std::string& text) {
  const fs::path p(text);
  if (p.is_absolute()) return p;
  const auto home = platform::home_dir();
  // With no home folder known, the path falls back to the current folder.
  return home ? *home / p : fs::absolute(p);
}

// Follows links, so a link to nothing counts as missing; so does a path whose status cannot be
// read, since an unknown status does not count as existing.
bool path_has_metadata(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec));
}

// A store's document as its file holds it; nullopt when there is no file.
Result<std::optional<OrderedJson>> stored_document(const ToolDescriptor& tool) {
  const fs::path path = foundation::data_dir() / tool.store_file;
  std::error_code ec;
  // The link itself is looked at, not its target: only a path with nothing at it means "no store".
  // A dangling link goes on to the read instead of being passed over as absent.
  if (fs::symlink_status(path, ec).type() == fs::file_type::not_found)
    return std::optional<OrderedJson>();
  auto text = foundation::read_file(path);
  if (!text) return Err("读取配置文件 " + tool.store_file + " 失败: " + text.error());
  const std::string refused = "配置文件 " + tool.store_file + " 无法解析，未导出: ";
  // The store's own reader judges the text first, so a store it refuses stops the export instead
  // of ending up in the file.
  if (Status checked = tool.transfer->check(*text); !checked) return Err(refused + checked.error());
  auto doc = foundation::parse_record_json(*text, /*allow_bom=*/true);
  if (!doc) return Err(refused + doc.error());
  if (!doc->is_object()) return Err(refused + foundation::invalid_type_error(*doc, "a map"));
  return std::optional<OrderedJson>(std::move(doc).value());
}

// The tool pointer points into the caller's span, so a Prepared must not outlive the import call.
struct Prepared {
  const ToolDescriptor* tool;
  PreparedImport import;
};

std::string counts_text(const ImportCounts& counts, std::span<const ToolDescriptor> tools) {
  std::string out;
  for (const ToolImportCount& c : counts.tools) {
    // A key that find_tool does not know is shown as it is in place of a title.
    const ToolDescriptor* tool = find_tool(tools, c.key);
    out += (out.empty() ? "" : "，") + (tool ? tool->title : c.key) + " " +
           std::to_string(c.added) + " 个";
  }
  return out;
}

}  // namespace

std::string record_refusal(std::size_t index, std::string_view error) {
  // Indexes count from 0 and the text from 1: index 0 reads "第 1 个配置".
  return "第 " + std::to_string(index + 1) + " 个配置: " + std::string(error);
}

std::string file_record_refusal(std::string_view title, std::size_t index, std::string_view error) {
  return "文件中 " + std::string(title) + " 的" + record_refusal(index, error);
}

std::string profile_name_key(std::string_view name) {
  // For example " My API " and "my api" both give "my api" and so count as one name.
  return foundation::ascii_lower(foundation::trim(name));
}

bool same_profile_name(std::string_view a, std::string_view b) {
  return profile_name_key(a) == profile_name_key(b);
}

// "unreadable" is a number at the top level but a list of profile names under each tool.
OrderedJson to_json(const ImportCounts& counts) {
  OrderedJson tools = OrderedJson::array();
  for (const ToolImportCount& c : counts.tools)
    tools.push_back(OrderedJson{
        {"key", c.key}, {"added", c.added}, {"skipped", c.skipped}, {"unreadable", c.unreadable}});
  OrderedJson j;
  j["added"] = counts.added;
  j["skipped"] = counts.skipped;
  j["unreadable"] = counts.unreadable;
  j["tools"] = std::move(tools);
  j["refused"] = counts.refused;
  return j;
}

Result<std::string> export_profile_stores(std::span<const ToolDescriptor> tools,
                                          const std::string& dest) {
  if (auto s = foundation::check_path_text("导出路径", dest); !s) return std::move(s).take_error();
  // Claude Code's document is the file itself, its "profiles" first.
  OrderedJson root = OrderedJson::object();
  // Stays as an empty list when Claude Code has no store file, so the exported file has its
  // "profiles" member either way.
  root[kClaudeMember] = OrderedJson::array();
  std::vector<std::pair<std::string, OrderedJson>> members;
  bool any = false;
  for (const ToolDescriptor& tool : tools) {
    if (!tool.transfer) continue;
    auto doc = stored_document(tool);
    if (!doc) return std::move(doc).take_error();
    if (!*doc) continue;
    any = true;
    if (tool.transfer->member.empty())
      root = std::move(**doc);
    else
      members.emplace_back(tool.transfer->member, std::move(**doc));
  }
  if (!any) return Err("配置文件不存在");
  // Set only after the loop: taking Claude Code's document replaces the whole root, which would
  // drop any member put in before it, whatever the order of the tools.
  for (auto& [member, doc] : members) root[member] = std::move(doc);

  const fs::path target = from_home(dest);
  auto text = foundation::to_pretty_json(root);
  if (!text) return Err("写入 " + foundation::path_text(target) + " 失败: " + text.error());
  // The keys are encrypted, but the file says which providers the user has.
  if (Status written = foundation::write_file_atomic(target, *text, foundation::Secrecy::kSecret);
      !written)
    return Err("写入 " + foundation::path_text(target) + " 失败: " + written.error());
  return foundation::path_text(target);
}

Result<ImportCounts> import_profile_stores(std::span<const ToolDescriptor> tools,
                                           const std::string& src) {
  if (auto s = foundation::check_path_text("导入路径", src); !s) return std::move(s).take_error();
  const fs::path path = from_home(src);
  if (!path_has_metadata(path)) return Err("文件不存在");
  auto text = foundation::read_text_file(path);
  if (!text) return std::move(text).take_error();
  auto root = foundation::parse_record_json(*text, /*allow_bom=*/true);
  if (!root || !root->is_object()) return Err("文件格式无效");

  // Every store of the file is read and checked before anything is written.
  std::vector<Prepared> prepared;
  std::size_t records = 0;
  for (const ToolDescriptor& tool : tools) {
    if (!tool.transfer) continue;
    const std::string& member = tool.transfer->member;
    const bool claude = member.empty();
    // A tool the file does not mention is left alone, which is how an older file with only
    // "profiles" gets through.
    if (!root->contains(claude ? kClaudeMember : member.c_str())) continue;
    // Claude Code's reader reads the file itself and passes the other members over.
    const std::string part = claude ? std::string() : root->at(member).dump();
    auto ready = tool.transfer->prepare(claude ? std::string_view(*text) : std::string_view(part));
    if (!ready) return std::move(ready).take_error();
    // Counts refused records too, so a file whose records were all refused still passes the check
    // for an empty file and answers with the refusals.
    records += ready->records;
    prepared.push_back({&tool, std::move(ready).value()});
  }
  if (prepared.empty()) return Err("文件格式无效");
  if (records == 0) return Err("文件中没有配置");

  // A record one tool's add refuses is named in the answer; it keeps no
  // other record, of its tool or another, out.
  ImportCounts counts;
  for (Prepared& p : prepared)
    counts.refused.insert(counts.refused.end(), p.import.refused.begin(), p.import.refused.end());
  for (Prepared& p : prepared) {
    // Each add saves its own store, and nothing here undoes an earlier one. When the third tool
    // fails, the first two keep their new profiles, and the error text lists them.
    auto added = p.import.add();
    if (!added) {
      std::string text = "导入 " + p.tool->title + " 配置失败: " + added.error();
      if (!counts.tools.empty()) text += "；已导入：" + counts_text(counts, tools);
      return Err(text);
    }
    counts.added += added->added;
    counts.skipped += added->skipped;
    counts.unreadable += static_cast<std::uint32_t>(added->unreadable.size());
    counts.tools.push_back({p.tool->key, added->added, added->skipped, added->unreadable});
  }
  return counts;
}

}  // namespace lumenhold::profiles
