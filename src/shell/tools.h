// The one list of the program's profile tools, in menu order: claude, codex,
// gemini, grok, opencode, then claude_desktop (no tray entries). The tray,
// the setup step, the backups, the start-up recovery and every command that
// acts on all tools read it; a new tool adds its descriptor here (and its
// area to this folder's CMakeLists.txt).
#pragma once

#include <vector>

#include "claude_proxy/proxy_server.h"
#include "profiles/tool.h"

namespace lumenhold::shell {

const std::vector<profiles::ToolDescriptor>& tool_descriptors();

// The program's one Claude proxy server, which the shell owns: the claude and
// claude_desktop descriptors start it, shell::run lends it to the commands
// and closes it at exit; its pool and primary follow the Claude store
// (claude::StoreFollower). Made with the list and never destroyed, since a
// detached worker may still switch while the process ends (a start then
// fails as closed).
claude_proxy::ProxyServer& proxy_server();

// Registers every tool's backups (profiles::install_tool). The shell calls it
// once at start-up, before any command can run.
void install_tools();

}  // namespace lumenhold::shell
