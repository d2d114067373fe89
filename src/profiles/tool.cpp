/*
 * Narrows tool descriptors to tray rows, finds or orders them as pointers into the caller's array,
 * which must outlive the results, and builds the link import that refuses.
 */
#include "profiles/tool.h"

namespace lumenhold::profiles {

std::vector<ProfileEntry> entries_of(const ToolDescriptor& tool) {
  std::vector<ProfileEntry> out;
  for (const ProfileSummary& p : tool.summaries()) out.push_back({p.id, p.name, p.active});
  return out;
}

const ToolDescriptor* find_tool(std::span<const ToolDescriptor> tools, std::string_view key) {
  // If two tools share a key, the first in the list wins.
  for (const ToolDescriptor& t : tools)
    if (t.key == key) return &t;
  return nullptr;
}

std::vector<const ToolDescriptor*> in_store_order(std::span<const ToolDescriptor> tools) {
  std::vector<const ToolDescriptor*> out;
  for (const ToolDescriptor& t : tools) out.push_back(&t);
  // Stability keeps ties in list order: store orders 2, 1, 2 give the second tool, the first, then
  // the third.
  std::stable_sort(out.begin(), out.end(), [](const ToolDescriptor* a, const ToolDescriptor* b) {
    return a->store_order < b->store_order;
  });
  return out;
}

LinkImport no_link_import(const std::string& key) {
  LinkImport links;
  // Built once and copied into both lambdas, since they outlive the `key` reference.
  const std::string refused = "不支持的目标应用：" + key;
  links.add = [refused](const std::string&, const LinkPayload&) -> Result<std::string> {
    return Err(refused);
  };
  links.overwrite = [refused](const std::string&, const std::string&,
                              const LinkPayload&) -> Status { return Err(refused); };
  return links;
}

}  // namespace lumenhold::profiles
