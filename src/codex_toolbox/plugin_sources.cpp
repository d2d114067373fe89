/*
 * Finds the folders that hold plug-ins and writes them into the config text. find_plugin_sources
 * answers from a process-wide cache guarded by a mutex, or else has compute_plugin_sources gather,
 * sort and deduplicate the list. register_plugin_sources takes that list and passes the text
 * through one edit after another.
 */
#include "codex_toolbox/plugin_sources.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <system_error>

#include "codex_toolbox/plugin_config.h"
#include "codex_toolbox/shared_ops.h"
#include "foundation/clock.h"
#include "foundation/files.h"
#include "platform/packaged_apps.h"

namespace lumenhold::codex_toolbox {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kCacheMillis = 60'000;

struct SourceCache {
  std::mutex mutex;
  // Empty until a scan has been stored; a stored list without entries is a valid answer and is
  // cached too.
  std::optional<std::vector<PluginSource>> list;
  std::uint64_t started_at = 0;
};

SourceCache& cache() {
  static SourceCache c;
  return c;
}

// The app's own marketplace from the newest install folder that has one.
std::optional<PluginSource> app_bundled_source() {
  // compare_paths orders version numbers as numbers, so the reversed sort tries the newest install
  // first.
  std::vector<fs::path> candidates = platform::packaged_app_folders("OpenAI.Codex_");
  std::sort(candidates.begin(), candidates.end(), [](const fs::path& a, const fs::path& b) {
    return compare_paths(a.native(), b.native()) > 0;
  });
  for (const fs::path& app : candidates) {
    const fs::path market = app / "app" / "resources" / "plugins" / "openai-bundled";
    std::error_code ec;
    if (fs::is_regular_file(market / ".agents" / "plugins" / "marketplace.json", ec))
      return PluginSource{"openai-bundled", market};
  }
  return std::nullopt;
}

std::vector<PluginSource> compute_plugin_sources() {
  std::vector<PluginSource> sources;
  const fs::path cache_dir = plugin_cache_dir();
  if (auto app = app_bundled_source()) {
    sources.push_back(std::move(*app));
  } else if (folder_has_plugins(cache_dir / "openai-bundled")) {
    sources.push_back({"openai-bundled", cache_dir / "openai-bundled"});
  }
  if (auto entries = foundation::list_dir(cache_dir)) {
    for (const auto& entry : *entries) {
      if (auto source = cached_marketplace_entry(entry)) sources.push_back(std::move(*source));
    }
  }
  sort_plugin_sources(sources);
  // Needed because the cached "openai-bundled" folder, when used as the fallback, turns up again
  // in the listing. The first of equal folders in sorted order stays.
  std::vector<PluginSource> unique;
  for (PluginSource& s : sources) {
    const bool seen = std::any_of(unique.begin(), unique.end(), [&](const PluginSource& u) {
      return compare_paths(u.folder.native(), s.folder.native()) == 0;
    });
    if (!seen) unique.push_back(std::move(s));
  }
  return unique;
}

}  // namespace

std::vector<PluginSource> find_plugin_sources() {
  // Taken before the scan, so the list's age includes the scan itself. A list started at 1,000
  // still answers at 60,999 and is recomputed at 61,000.
  const std::uint64_t now = foundation::now_millis();
  {
    std::lock_guard lock(cache().mutex);
    // A clock that went back counts as no time elapsed.
    if (cache().list && (now < cache().started_at || now - cache().started_at < kCacheMillis))
      return *cache().list;
  }
  // Scanned without the lock, so other callers don't wait for the disk; two threads may scan at
  // once, and the later store stays.
  std::vector<PluginSource> list = compute_plugin_sources();
  std::lock_guard lock(cache().mutex);
  cache().list = list;
  cache().started_at = now;
  return list;
}

void clear_plugin_source_cache() {
  std::lock_guard lock(cache().mutex);
  // Resetting the list is enough, as started_at is read only when a list is present.
  cache().list.reset();
}

std::string register_plugin_sources(std::string_view config_text) {
  const std::vector<PluginSource> sources = find_plugin_sources();
  // Pruning comes first, and each write then works on the text the previous step returned.
  std::string text = prune_stale_local_marketplaces(config_text);
  for (const PluginSource& s : sources) {
    if (has_marketplace_index(s.folder))
      text = write_marketplace_table(text, s.name, foundation::path_text(s.folder), "local");
  }
  return text;
}

}  // namespace lumenhold::codex_toolbox
