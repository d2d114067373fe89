// The one list of the program's profile tools, in menu order: claude, codex,
// gemini, grok, opencode, then claude_desktop (no tray entries). The tray,
// the setup step, the backups, the start-up recovery and every command that
// acts on all tools read it; a new tool adds its descriptor here (and its
// area to this folder's CMakeLists.txt).
#pragma once

#include <functional>
#include <vector>

#include "profiles/tool.h"

namespace lumenhold::claude_proxy {
class ProxyServer;
}  // namespace lumenhold::claude_proxy

namespace lumenhold::smart_control {
class SmartControl;
}  // namespace lumenhold::smart_control

namespace lumenhold::shell {

const std::vector<profiles::ToolDescriptor>& tool_descriptors();

// The program's one Claude proxy server, which the shell owns: the claude and
// claude_desktop descriptors start it, shell::run lends it to the commands
// and closes it at exit; its pool and primary follow the Claude store
// (claude::StoreFollower). Made with the list and never destroyed, since a
// detached worker may still switch while the process ends (a start then
// fails as closed).
claude_proxy::ProxyServer& proxy_server();

// The program's one smart control, which the shell owns: the Codex
// descriptor's switch writes its service's URL, and shell::run lends it to the
// commands and the mobile remote. Never destroyed: a detached worker (the
// remote's start, a chat message on its way to Codex) may still use it while
// the process ends.
smart_control::SmartControl& program_smart_control();

// Registers every tool's backups and hands every store `saved`, what each of
// its saves ends with (profiles::install_tool). The shell calls it once at
// start-up, before any command can run.
void install_tools(std::function<void()> saved = {});

}  // namespace lumenhold::shell
