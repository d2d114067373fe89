// Claude Desktop profiles: the record, its store document, the page's input,
// and their JSON forms.
//
// The JSON forms all live in profile_json.cpp. Reading is strict: exact keys,
// every key required except `availableModels` (and the input's optional
// ones), null never stands in for a value, a repeated key fails, unknown keys
// are skipped; a record may also be a JSON array of its values in declared
// order. Store texts fail with the reader's sentence and " at line L column C"
// of the place where reading stopped. Writers put every member in declared
// order and keep non-ASCII text as UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.h"
#include "foundation/record_mapping.h"
#include "platform/result.h"

namespace lumenhold::claude_desktop {

// How Claude Desktop reaches the upstream. Texts "gateway", "direct", "official".
enum class ConnectionMode { kGateway, kDirect, kOfficial };

// Members in declared order: the key order of every written record and the
// order in which absent keys are reported.
struct ClaudeDesktopProfile {
  std::string id;
  std::string name;
  std::string api_key;  // plain in memory; the store encrypts a copy on the way to disk
  std::string base_url;
  ConnectionMode connection_mode = ConnectionMode::kGateway;
  std::string api_format;  // "anthropic" or "openai_chat"
  std::string model_id;
  std::string sonnet_model;
  std::string opus_model;
  std::string haiku_model;
  std::vector<std::string> available_models;  // absent when read: empty
  bool proxy_failover = false;
  bool is_active = false;
  std::string created_at;  // Unix milliseconds as decimal text; "0" for the Official entry

  bool operator==(const ClaudeDesktopProfile&) const = default;
};

// The document of `claude_desktop_profiles.json` and of the list replies.
struct ClaudeDesktopProfilesData {
  std::vector<ClaudeDesktopProfile> profiles;

  bool operator==(const ClaudeDesktopProfilesData&) const = default;
};

// What the page's profile dialog sends (`input` of the add and update
// commands). The first five keys are required; the rest default to empty, an
// empty list and false. Other keys (the page's `modelMappings`) are skipped.
struct ClaudeDesktopProfileInput {
  std::string name;
  std::string api_key;
  std::string base_url;
  ConnectionMode connection_mode = ConnectionMode::kGateway;
  std::string api_format;
  std::string model_id;
  std::string sonnet_model;
  std::string opus_model;
  std::string haiku_model;
  std::vector<std::string> available_models;
  bool proxy_failover = false;

  bool operator==(const ClaudeDesktopProfileInput&) const = default;
};

inline constexpr const char* kClaudeDesktopProfilesFileName = "claude_desktop_profiles.json";

// "gateway", "direct" or "official".
const char* serialize_connection_mode(ConnectionMode mode);

// The store document's layout: the record's members in declared order, read
// with positions.
const foundation::DocumentMapping<ClaudeDesktopProfilesData, ClaudeDesktopProfile>&
claude_desktop_document_mapping();

// The store text. Errors: the reader's sentence with its position, e.g.
// "missing field `createdAt` at line 3 column 5", "unknown variant `Gateway`,
// expected one of `gateway`, `direct`, `official` at line 1 column 90",
// "trailing characters at line 1 column 20"; or the JSON syntax error.
Result<ClaudeDesktopProfilesData> parse_claude_desktop_profiles_data(std::string_view text);

// The input from the command's JSON value (object or array form). Errors: the
// reader's sentence without a position ("missing field `apiKey`").
Result<ClaudeDesktopProfileInput> claude_desktop_input_from_json(
    const foundation::OrderedJson& value);

// The record and the document as JSON values, members in declared order.
foundation::OrderedJson to_json(const ClaudeDesktopProfile& profile);
foundation::OrderedJson to_json(const ClaudeDesktopProfilesData& data);

// The store file: two-space indent, "[]" for an empty list, no final line
// feed. Error: the serialiser's (text that is not UTF-8).
Result<std::string> serialize_claude_desktop_profiles_pretty(const ClaudeDesktopProfilesData& data);

}  // namespace lumenhold::claude_desktop
