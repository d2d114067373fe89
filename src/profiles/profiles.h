// The profiles layer: what every profile tool (Claude Code, Codex, …) shares,
// between foundation and the tool areas.
//
//   profiles/profile_store.h   the store on one file, list helpers by id
//   profiles/file_set.h        snapshot and restore of files and variables
//   profiles/input_rules.h     the row of add and update rules a tool keeps
//   profiles/switch_runner.h   the one shape of a switch
//   profiles/backups.h         dated backups of every registered tool
//   profiles/tool.h            ToolDescriptor, the tool's face to every other area
//   profiles/link_import.h     a deep link's payload as a tool's import reads it
//   profiles/key_migration.h   the start-up re-save of stores holding plain keys
//   profiles/transfer.h        the export and import of every tool's store
#pragma once

#include "profiles/backups.h"
#include "profiles/file_set.h"
#include "profiles/input_rules.h"
#include "profiles/key_migration.h"
#include "profiles/link_import.h"
#include "profiles/profile_store.h"
#include "profiles/switch_runner.h"
#include "profiles/tool.h"
#include "profiles/transfer.h"
