// The page's entry. Each page module registers itself with the shell as it is
// read; once all are read, the shell starts.
import './pages/providers.js';
import './pages/tool-page.js';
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
