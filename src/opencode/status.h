// What OpenCode's configuration file says right now and whether OpenCode is
// installed: the OpenCode page's status card and the source of its import.
// Reads only.
#pragma once

#include <string>

#include "foundation/json.h"
#include "platform/result.h"

namespace lumenhold::opencode {

struct OpenCodeRuntimeStatus {
  bool installed = false;
  std::string provider;
  std::string model;
  std::string base_url;
  std::string api_key;  // masked
  bool config_exists = false;
  std::string config_path;
  std::string source;  // "env:OPENCODE_CONFIG" or "global"
};

// Members in ascending name order: apiKey, baseUrl, configExists, configPath,
// installed, model, provider, source.
foundation::OrderedJson to_json(const OpenCodeRuntimeStatus& s);

// An executable regular file "opencode" in a folder of PATH, else
// ~/.opencode/bin/opencode or ~/.local/share/opencode/bin/opencode.
bool opencode_installed();

// Errors: the texts of read_opencode_config.
Result<OpenCodeRuntimeStatus> get_opencode_runtime_status();

// The key in the clear of the provider the configuration names now, for the
// page's "Import current" (the status carries it masked); empty when there is
// none. Errors: the texts of read_opencode_config.
Result<std::string> opencode_current_api_key();

}  // namespace lumenhold::opencode
