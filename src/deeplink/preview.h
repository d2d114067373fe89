// A link's import preview: the parse, the same-name check against the
// target tool's profiles (its descriptor's summaries: read-only loads;
// nothing is repaired or saved), the log line and the page events.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "deeplink/link.h"
#include "foundation/events.h"
#include "platform/result.h"
#include "profiles/tool.h"

namespace lumenhold::deeplink {

struct ExistingProfileRef {
  std::string id;
  std::string name;
};

// The tool of key `app` that some link form may target, or null.
const profiles::ToolDescriptor* link_target(std::span<const profiles::ToolDescriptor> tools,
                                            std::string_view app);

// The profiles of the link target `app`, in store order, read without repair.
// Error: "不支持的目标应用：{app}".
Result<std::vector<ExistingProfileRef>> existing_profiles_for_app(
    std::span<const profiles::ToolDescriptor> tools, std::string_view app);

// The conflict when some existing name equals the trimmed name exactly.
std::optional<DeepLinkConflict> build_deep_link_conflict(const std::vector<std::string>& existing,
                                                         std::string_view name,
                                                         const std::string& token);

// For a v1 profile link naming a stored profile: a confirmation and the conflict.
void detect_v1_conflict(DeepLinkImportPayload& payload,
                        std::span<const profiles::ToolDescriptor> tools);

// Parse, conflict check, one log line by the link's log form, then
// "deeplink-import" or "deeplink-import-error" through `events` (the pages).
void handle_deep_link(std::string_view link, std::span<const profiles::ToolDescriptor> tools,
                      const foundation::EventSink& events);

}  // namespace lumenhold::deeplink
