/*
 * Builds the toolbox picture for the page and turns it into JSON. The builder loads the saved
 * state once, lets the probe fill the smart-control fields, reads config.toml, and copies the
 * parts into a ToolboxSnapshot with the channel secrets masked. Marketplace tables are read by a
 * small line scanner rather than a full TOML parse, which the check for a configured source also
 * uses. The record tables below then fix the key names and their order, and to_json adds the one
 * member that is worked out from a card rather than stored in it.
 */
#include "codex_toolbox/snapshot.h"

#include "codex_toolbox/internal/record_tables.h"
#include "codex_toolbox/state_store.h"
#include "foundation/app_paths.h"
#include "foundation/files.h"
#include "foundation/text.h"
#include "foundation/toml_lines.h"

namespace lumenhold::codex_toolbox {

using foundation::OrderedJson;
using internal::Table;

namespace {

// Removes the piece as often as it is repeated at the front. `piece` must not be empty: every text
// starts with an empty one, and erasing nothing would never end the loop.
std::string strip_leading(std::string text, std::string_view piece) {
  while (text.starts_with(piece)) text.erase(0, piece.size());
  return text;
}

// Takes off all copies of `c` at both ends, paired or not; a text made of `c` alone becomes empty.
std::string strip_around(std::string text, char c) {
  while (!text.empty() && text.front() == c) text.erase(0, 1);
  while (!text.empty() && text.back() == c) text.pop_back();
  return text;
}

// A value as TOML reads it: quotes, escapes and a comment after it.
std::string source_value(std::string_view rest) {
  return foundation::toml_value_as_text(foundation::parse_toml_value_text(rest));
}

// Expects a trimmed line. The prefix is 14 characters long, and a header with nothing between the
// dot and the bracket still counts, with an empty name.
bool is_marketplace_header(std::string_view t) {
  return t.size() >= 14 && t.starts_with("[marketplaces.") && t.ends_with("]");
}

}  // namespace

std::vector<PluginMarketplaceInfo> read_marketplace_tables(std::string_view config_text,
                                                           std::string_view current_source) {
  std::vector<PluginMarketplaceInfo> out;
  const std::string current = foundation::trim(current_source);
  // Points at the table being read, the last element of `out`. A push_back may move the elements,
  // so the pointer is set again right after each one.
  PluginMarketplaceInfo* open = nullptr;
  for (const std::string& raw : foundation::split_lines_owned(config_text)) {
    const std::string line = foundation::trim(raw);
    if (is_marketplace_header(line)) {
      // For `[marketplaces."openai-bundled"]` the prefix goes first, then the bracket, leaving the
      // quoted name; the quotes come off last, because the bracket stands outside them.
      std::string name = strip_leading(line, "[marketplaces.");
      while (!name.empty() && name.back() == ']') name.pop_back();
      name = strip_around(strip_around(std::move(name), '"'), '\'');
      out.push_back({std::move(name), "", "", false, false});
      open = &out.back();
      continue;
    }
    // Any other table header ends the open marketplace, so a `source` line in a later table isn't
    // taken for its own.
    if (line.starts_with("[") && line.ends_with("]")) {
      open = nullptr;
      continue;
    }
    // Eight characters is the length of "source =", the shorter of the two prefixes, so nothing
    // shorter can match.
    if (!open || line.size() < 8) continue;
    if (line.starts_with("source =")) {
      // The offsets 8 and 13 are the prefix lengths; the value text starts right after the "=".
      // When a key is repeated in a table, the last line wins.
      open->source = source_value(std::string_view(line).substr(8));
    } else if (line.starts_with("source_type =")) {
      open->source_type = source_value(std::string_view(line).substr(13));
    }
  }
  // The flags are set after the scan, since a table's source is known only once its lines have
  // been read.
  for (PluginMarketplaceInfo& info : out) {
    info.is_official = info.name == "openai-primary-runtime" || info.name == "openai-bundled";
    // An empty current source matches nothing; otherwise each table without a source would count
    // as the current one.
    info.is_current = !current.empty() && current == foundation::trim(info.source);
  }
  return out;
}

bool marketplace_configured_with_source(std::string_view config_text, std::string_view source) {
  const std::string wanted = foundation::trim(source);
  for (const PluginMarketplaceInfo& info : read_marketplace_tables(config_text, source)) {
    // Both sides are trimmed, so spaces around the source don't matter; letter case and every
    // other character do.
    if (foundation::trim(info.source) == wanted) return true;
  }
  return false;
}

void probe_smart_control_status(RemoteDeviceState& remote, const RemoteProbe& probe) {
  // A given probe does the whole job, and none of the fixed values below are set after it.
  if (probe) return probe(remote);
  remote.remote_control_connected = false;
  remote.remote_control_status = "未连接高级控制通道";
  remote.remote_control_detail = "未检测到本机 Codex 控制服务；将自动使用兼容模式。";
  remote.remote_control_preferred = true;
}

ToolboxSnapshot build_codex_toolbox_snapshot(const RemoteProbe& probe) {
  ToolboxState state = load_toolbox_state();
  // Changes the loaded copy alone and has to run before that copy goes into the snapshot; nothing
  // here saves it.
  probe_smart_control_status(state.mobile_remote, probe);
  const std::filesystem::path home = foundation::codex_home_dir();
  const std::filesystem::path config_path = home / "config.toml";
  auto config_read = foundation::read_text_file(config_path);
  // An unreadable or missing config.toml counts as empty text, so the snapshot then has no
  // marketplaces but is still built.
  const std::string config = config_read ? foundation::BomText(*config_read).text : "";

  ToolboxSnapshot s;
  s.plugin_marketplace_input = state.plugin_marketplace_input;
  s.plugin_marketplaces = read_marketplace_tables(config, state.plugin_marketplace_input);
  s.builtin_plugins = discover_codex_plugins(config);
  s.session_bindings = state.session_bindings;
  s.synced_codex_threads = visible_synced_threads(state);
  s.trashed_codex_threads = state.trashed_codex_threads;
  // The total is the number of threads shown, without the trashed ones, not the total kept in the
  // state. It needs the list filled two lines above.
  s.session_sync = {state.session_sync.last_synced_at, s.synced_codex_threads.size()};
  // Masked here, so that the snapshot and the JSON made from it hold no plain channel secrets.
  s.mobile_channels = mask_channel_secrets(state.mobile_channels);
  s.selected_mobile_thread_id = state.selected_mobile_thread_id;
  s.mobile_remote = state.mobile_remote;
  s.codex_home = foundation::path_text(home);
  s.codex_config_path = foundation::path_text(config_path);
  return s;
}

namespace internal {

namespace {

using foundation::list_of;
using foundation::required_flag;
using foundation::required_record;
using foundation::required_text;

const Table<PluginMarketplaceInfo>& marketplace_table() {
  using M = PluginMarketplaceInfo;
  // Built at the first call and kept for the program's life, so the reference handed out stays
  // valid.
  static const Table<M> table{"struct PluginMarketplaceInfo",
                              {
                                  required_text("name", &M::name),
                                  required_text("source", &M::source),
                                  required_text("sourceType", &M::source_type),
                                  required_flag("isOfficial", &M::is_official),
                                  required_flag("isCurrent", &M::is_current),
                              }};
  return table;
}

// Only written; the cards' table follows the kept channel rules.
Table<ToolboxSnapshot> snapshot_table() {
  using S = ToolboxSnapshot;
  return {"struct ToolboxSnapshot",
          {
              required_text("pluginMarketplaceInput", &S::plugin_marketplace_input),
              list_of("pluginMarketplaces", &S::plugin_marketplaces, marketplace_table()),
              required_record("builtinPlugins", &S::builtin_plugins, plugin_status_table()),
              list_of("sessionBindings", &S::session_bindings, binding_table()),
              list_of("codexThreads", &S::codex_threads, thread_record_table()),
              list_of("syncedCodexThreads", &S::synced_codex_threads, thread_record_table()),
              list_of("trashedCodexThreads", &S::trashed_codex_threads, trashed_record_table()),
              required_record("sessionSync", &S::session_sync, sync_table()),
              list_of("mobileChannels", &S::mobile_channels, card_table()),
              required_text("selectedMobileThreadId", &S::selected_mobile_thread_id),
              required_record("mobileRemote", &S::mobile_remote, remote_table()),
              required_text("codexHome", &S::codex_home),
              required_text("codexConfigPath", &S::codex_config_path),
          }};
}

}  // namespace

}  // namespace internal

OrderedJson to_json(const PluginMarketplaceInfo& info) {
  return foundation::record_to_json(internal::marketplace_table(), info);
}

OrderedJson to_json(const ToolboxSnapshot& s) {
  OrderedJson j = foundation::record_to_json(internal::snapshot_table(), s);
  // Each card says whether the page draws its QR code, by its channel's rules.
  OrderedJson& cards = j["mobileChannels"];
  // Cards and their JSON come from the same list in the same order, so one index fits both. The
  // flag is worked out from the masked card, where a set secret reads as "*" and an unset one as
  // empty.
  for (std::size_t i = 0; i < s.mobile_channels.size() && i < cards.size(); ++i)
    cards[i]["qrShown"] = qr_code_shown(s.mobile_channels[i]);
  return j;
}

}  // namespace lumenhold::codex_toolbox
