// The Claude Toolbox page: one tab row over its tools (Skills, Prompts, MCP
// Servers). Each tool is a page script of its own registering an `enter`
// hook; the frame shows the tool's surface and enters it on every visit.
// Defines only: nothing runs at load but its registration.

import { LumenholdPages } from '../shell/registry.js';
import { callPageHook } from '../shell/hooks.js';
import { $, esc } from '../shell/dom.js';
import { t } from '../shell/i18n.js';
import { runPageWork, switchConsolePage } from '../shell/navigation.js';

// This page's texts, merged into the page's table when it registers.
export const texts = {
  en: {
    pageNotBuiltTitle: 'Not available in this version yet',
    pageNotBuiltDesc:
      'Lumenhold cannot manage this tool yet: its part of the program is still being built.',
    developerToolsSubtitle: 'Manage Claude Code skills, prompts, and MCP servers.',
    developerToolSkills: 'Skills',
    developerToolPrompts: 'Prompts',
    developerToolMcp: 'MCP Servers',
  },
  zh: {
    pageNotBuiltTitle: '此版本尚未提供该功能',
    pageNotBuiltDesc: 'Lumenhold 暂时还不能管理这个工具：程序中对应的部分仍在开发中。',
    developerToolsSubtitle: '管理 Claude Code 的技能、提示词与 MCP 服务器。',
    developerToolSkills: '技能',
    developerToolPrompts: '提示词',
    developerToolMcp: 'MCP 服务器',
  },
};

let activeDeveloperTool = 'skills';

// tool key, the page script that runs it, its surface. A new tool is a row.
const DEVELOPER_TOOLS = [
  { tool: 'skills', page: 'skills', surface: 'developerToolSkillsContent' },
  { tool: 'prompts', page: 'prompts', surface: 'developerToolPromptsContent' },
  { tool: 'mcp', page: 'mcp', surface: 'developerToolMcpContent' },
];

function developerToolRow(tool) {
  return DEVELOPER_TOOLS.find((row) => row.tool === tool) || DEVELOPER_TOOLS[0];
}

// A tool whose script (and the program's part behind it) is not there yet
// says so on its surface.
function renderUnbuiltDeveloperTool(row) {
  const surface = $(row.surface);
  if (!surface || LumenholdPages.has(row.page)) return;
  surface.innerHTML =
    '<div class="empty-state" data-unbuilt-page><div class="empty-state-title">' +
    esc(t('pageNotBuiltTitle')) +
    '</div><p>' +
    esc(t('pageNotBuiltDesc')) +
    '</p></div>';
}

function switchDeveloperTool(tool) {
  const row = developerToolRow(tool);
  activeDeveloperTool = row.tool;
  document.querySelectorAll('[data-developer-tool]').forEach((button) => {
    const chosen = button.getAttribute('data-developer-tool') === row.tool;
    button.classList.toggle('active', chosen);
    button.setAttribute('aria-selected', chosen ? 'true' : 'false');
  });
  DEVELOPER_TOOLS.forEach((other) => {
    const surface = $(other.surface);
    if (surface) surface.hidden = other !== row;
  });
  if (LumenholdPages.has(row.page))
    runPageWork(row.page + ' tool', () => callPageHook(row.page, 'enter'));
  else renderUnbuiltDeveloperTool(row);
}

export function openDeveloperTools(tool) {
  switchConsolePage('developer-tools');
  switchDeveloperTool(tool || 'skills');
}

LumenholdPages.define(
  'developer-tools',
  {
    open: openDeveloperTools,
    language: () => DEVELOPER_TOOLS.forEach(renderUnbuiltDeveloperTool),
  },
  { texts },
);
