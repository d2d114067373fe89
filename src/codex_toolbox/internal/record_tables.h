// The toolbox's records as tables of fields (foundation/record_mapping.h):
// one table gives a record's reader and its writer, members in file order.
#pragma once

#include "foundation/record_mapping.h"

// The records are only named here, so that a table's file reaches no more
// headers than its record's.
namespace lumenhold::codex_toolbox {
struct CodexThreadRecord;
struct TrashedCodexThreadRecord;
struct RemoteDeviceState;
struct CodexSessionBinding;
struct CodexSessionSyncState;
struct MobileChannelBinding;
struct ToolboxState;
struct CodexPluginStatus;
}  // namespace lumenhold::codex_toolbox

namespace lumenhold::codex_toolbox::internal {

template <class R>
using Table = foundation::RecordMapping<R>;

const Table<CodexThreadRecord>& thread_record_table();
const Table<TrashedCodexThreadRecord>& trashed_record_table();

const Table<RemoteDeviceState>& remote_table();
const Table<CodexSessionBinding>& binding_table();
const Table<CodexSessionSyncState>& sync_table();
// The card's credential fields follow the kept channel rules, so the card's
// table, and the state's that holds it, are made when asked for.
Table<MobileChannelBinding> card_table();
Table<ToolboxState> state_table();

const Table<CodexPluginStatus>& plugin_status_table();

}  // namespace lumenhold::codex_toolbox::internal
