// Codex threads as the toolbox lists them: the two records and the reader of
// Codex's thread index (`session_index.jsonl`) with the rollout files under
// `sessions`. Everything here only reads Codex's files; no Codex file is ever
// written, moved or deleted. Pure functions, any thread, nothing cached.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.h"
#include "platform/result.h"

namespace lumenhold::codex_toolbox {

struct CodexThreadRecord {
  std::string id;
  std::string thread_name;
  std::string updated_at;
  std::string session_file;  // relative to the Codex home, "/"-separated
  std::string cwd;
  std::string last_user_message;
  std::string last_assistant_message;

  bool operator==(const CodexThreadRecord&) const = default;
};

struct TrashedCodexThreadRecord {
  std::string id;
  std::string thread_name;
  std::string updated_at;
  std::string session_file;
  std::string cwd;
  std::string last_user_message;
  std::string last_assistant_message;
  std::string deleted_at;  // Unix milliseconds as text

  bool operator==(const TrashedCodexThreadRecord&) const = default;
};

// Every key, in file order (internal/record_tables.h: each read required and a
// string, or the array form of the values in that order).
foundation::OrderedJson to_json(const CodexThreadRecord& record);
foundation::OrderedJson to_json(const TrashedCodexThreadRecord& record);

TrashedCodexThreadRecord to_trashed(const CodexThreadRecord& record, std::string deleted_at);
// `deletedAt` dropped.
CodexThreadRecord trashed_to_thread_record(const TrashedCodexThreadRecord& record);

// The threads of Codex's index, the newest line of each id deciding and first,
// at most `limit` of them. A thread whose rollout file is not found below
// `sessions` is left out. Never fails: what cannot be read is not listed.
std::vector<CodexThreadRecord> read_codex_threads(std::size_t limit);

// White-space runs joined to one space; past `max_chars` characters, the first
// `max_chars` and "...".
std::string compact_preview_text(std::string_view text, std::size_t max_chars);

// The non-blank lines of a UTF-8 text file, trimmed; empty when unreadable.
std::vector<std::string> read_text_lines(const std::filesystem::path& path);

}  // namespace lumenhold::codex_toolbox
