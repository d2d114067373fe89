// The page's entry and its one composition root. Each page module registers
// itself with the shell as it is read, so the pages register, bind at start
// and are called for a new language in the order listed here: the shared
// provider controls first (the tool pages wire what they draw), then the
// pages. A page imports only pages listed before it, so this order holds
// (tests/page/module-graph.test.js). Once all are read, the shell starts.
import './pages/providers.js';
import './pages/claude.js';
import './pages/settings.js';
import './pages/codex.js';
import './pages/add-provider.js';
import './pages/gemini.js';
import './pages/grok.js';
import './pages/opencode.js';
import './pages/claude-desktop.js';
import './pages/toolbox.js';
import './pages/toolbox-remote.js';
import './pages/developer-tools.js';
import './pages/skills.js';
import './pages/prompts.js';
import './pages/mcp.js';
import './pages/usage.js';
import './pages/cli-sessions.js';
import './pages/updates.js';
import './pages/balance.js';
import './pages/deeplink.js';
import { init } from './shell/startup.js';

init();
