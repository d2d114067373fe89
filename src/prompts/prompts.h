// Prompt presets: named instruction texts kept in prompt_presets.json, and
// their activation into the global instruction files of Claude Code
// (~/.claude/CLAUDE.md), Codex (AGENTS.md in the Codex home) and the Gemini
// CLI (~/.gemini/GEMINI.md); plus the plain CLAUDE.md editor.
//
// The store is a generic JSON object written with sorted keys, so keys the
// program does not know survive. A damaged store is logged and moved aside
// before the next save. Activation never loses hand-written text: an edit of
// the previous preset's live file is copied back into it, and any other live
// bytes the program did not write (whatever their encoding) are copied into
// backups/prompts/ first. It is all or nothing: a live file that cannot be
// read stops it before anything is written, and a failed write or save puts
// back every live file it had written. It keeps a switch journal of the live
// files and the store, so a kill midway is undone at the next start.
// Codex's AGENTS.md also carries the image-skill block; it is left out when
// comparing and kept when writing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "foundation/json.h"
#include "platform/result.h"

namespace lumenhold::prompts {

// A save's `apps` as the page may send it: null (no tool), or an object
// whose `claude`, `codex` and `gemini` are booleans where present; as
// {claude, codex, gemini}. Anything else is refused rather than saved as "no
// tool": "invalid type: sequence, expected struct TargetApps", "invalid
// type: string \"yes\", expected a boolean" (the argument check's words).
Result<foundation::OrderedJson> prompt_apps_from_json(const foundation::OrderedJson& apps);

Result<foundation::OrderedJson> get_prompt_presets();
Result<foundation::OrderedJson> save_prompt_preset(const std::optional<std::string>& id,
                                                   const std::string& name,
                                                   const std::string& content,
                                                   const foundation::OrderedJson& apps);
Result<foundation::OrderedJson> delete_prompt_preset(const std::string& id);
// {backfilled, backfilledApp, data}.
Result<foundation::OrderedJson> activate_prompt_preset(const std::string& id);

Result<std::string> get_claude_md();
Status save_claude_md(const std::string& content);

}  // namespace lumenhold::prompts
