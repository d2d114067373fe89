// The transcript readers: which files of each tool the usage scan looks at,
// and what one file yields. A reader fails only when the file cannot be
// opened or read as a whole (the reason text is shown with the path); damaged
// lines inside a readable file are skipped silently.
//
// Tool folders come from the environment at call time: ~/.claude/projects,
// ~/.gemini/tmp, ~/.grok/{sessions,archived_sessions} and
// {$CODEX_HOME, else ~/.codex}/{sessions,archived_sessions}. Any thread may
// call these.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_handle.h"
#include "platform/result.h"
#include "usage_stats/records.h"
#include "usage_stats/walks.h"

namespace lumenhold::usage_stats {

// Grok CLI session-protocol notification that carries turn usage.
inline constexpr const char* kGrokSessionUpdateMethod = "_x.ai/session/update";
// Gemini chats and Grok logs are read whole; bigger files yield no records.
inline constexpr std::uint64_t kWholeFileLimit = 52'428'800;

PathList list_claude_transcripts();
// The same in two steps: the project folders (in listing order, a folder
// reached twice through links once), then the transcripts of each.
struct ClaudeProject {
  std::filesystem::path path;
  platform::FileStatus st;
};
std::vector<ClaudeProject> list_claude_projects();
void list_claude_project(const ClaudeProject& project, PathList& out);
Result<std::vector<UsageRecord>> parse_claude_transcript(const std::filesystem::path& path);

PathList list_gemini_chats();
Result<std::vector<UsageRecord>> parse_gemini_chat(const std::filesystem::path& path);

PathList list_grok_update_logs();
Result<std::vector<UsageRecord>> parse_grok_update_log(const std::filesystem::path& path);

// Sorted by path, component by component.
PathList list_codex_rollouts();
Result<ParsedCodexFile> parse_codex_rollout(const std::filesystem::path& path);

// One rollout as the resolution sees it.
struct CodexRollout {
  std::filesystem::path path;
  const ParsedCodexFile* parsed = nullptr;
  std::int64_t modified_nanos = 0;  // 0 when unknown
};

struct CodexResolution {
  std::vector<UsageRecord, FilledInPlace<UsageRecord>> records;
  std::uint32_t deferred = 0;
};
// Records of every rollout, leaving out a fork's replay of its parent's
// history. `threads`: at most this many (0: as many as suit).
CodexResolution resolve_codex_rollouts(const std::vector<CodexRollout>& rollouts,
                                       std::size_t threads = 0);

}  // namespace lumenhold::usage_stats
