// The Prompts tool of the Claude Toolbox: named prompt presets activated into
// the live instruction files of Claude Code, Codex and the Gemini CLI, a plain
// editor of CLAUDE.md, and the built-in template gallery.
// Defines only: nothing runs at load but its registration.

import { LumenholdPages } from '../shell/registry.js';
import { appConfirm, showStoreNotice, showToast } from '../shell/dialogs.js';
import { catalogLabel } from './skills.js';
import { invoke } from '../shell/bridge.js';
import { $, bindDelegatedActions, esc, on, setButtonBusy, setField } from '../shell/dom.js';
import { currentLang, t } from '../shell/i18n.js';

// This page's texts, merged into the page's table when it registers.
export const texts = {
  en: {
    toastPromptSaved: 'Prompt saved',
    promptTabEditor: 'Editor',
    promptTabTemplates: 'Templates',
    insertSnippet: '-- Insert snippet --',
    appendToPrompt: 'Append',
    replacePrompt: 'Replace',
    promptTabPresets: 'Presets',
    presetActive: 'Active',
    presetActivate: 'Activate',
    presetEdit: 'Edit',
    presetDelete: 'Delete',
    presetEmpty: 'No presets yet. Create one to sync prompts across apps.',
    presetSaved: 'Preset saved',
    presetDeleted: 'Preset deleted',
    presetActivated: 'Preset activated',
    presetBackfilled: 'Manual edits detected in live file; backfilled into the previous preset',
    confirmDeletePreset: 'Delete preset "{name}"?',
    confirmActivatePreset: 'Activate preset "{name}"? Content will be written to:',
    presetNeedName: 'Preset name is required',
    presetNeedApp: 'Select at least one target app',
    templateSaveAsPreset: 'Save as preset',
    toastSnippetInserted: 'Snippet inserted',
    toastTemplateApplied: 'Template applied',
    promptsPathLabel: '~/.claude/CLAUDE.md',
    ariaSnippet: 'Snippet',
    promptContentPlaceholder: 'CLAUDE.md content...',
    presetNew: '+ New Preset',
    presetName: 'Preset Name',
    presetNamePlaceholder: 'e.g. Chinese Dev',
    presetApps: 'Sync to apps',
    presetContent: 'Content',
    presetContentPlaceholder: 'System prompt content...',
  },
  zh: {
    toastPromptSaved: '提示词已保存',
    promptTabEditor: '编辑器',
    promptTabTemplates: '模板库',
    insertSnippet: '-- 插入片段 --',
    appendToPrompt: '追加',
    replacePrompt: '替换',
    promptTabPresets: '预设',
    presetActive: '激活中',
    presetActivate: '激活',
    presetEdit: '编辑',
    presetDelete: '删除',
    presetEmpty: '暂无预设。创建预设可在多个应用间同步提示词。',
    presetSaved: '预设已保存',
    presetDeleted: '预设已删除',
    presetActivated: '预设已激活',
    presetBackfilled: '检测到 live 文件有手工修改，已回填到原预设',
    confirmDeletePreset: '确认删除预设 "{name}"？',
    confirmActivatePreset: '激活预设 "{name}"？内容将写入：',
    presetNeedName: '请填写预设名称',
    presetNeedApp: '请至少勾选一个目标应用',
    templateSaveAsPreset: '存为预设',
    toastSnippetInserted: '片段已插入',
    toastTemplateApplied: '模板已应用',
    promptsPathLabel: '~/.claude/CLAUDE.md',
    ariaSnippet: '片段',
    promptContentPlaceholder: 'CLAUDE.md 内容...',
    presetNew: '+ 新建预设',
    presetName: '预设名称',
    presetNamePlaceholder: '例如：中文开发',
    presetApps: '同步到应用',
    presetContent: '内容',
    presetContentPlaceholder: '系统提示词内容...',
  },
};

// Its elements whose texts follow the language: [id, key (default: the id), property].
export const elementTexts = [
  ['promptTabPresets'],
  ['promptTabEditor'],
  ['promptTabTemplates'],
  ['promptsPath', 'promptsPathLabel'],
  ['promptSaveBtn', 'save'],
  ['addPromptPresetBtn', 'presetNew'],
  ['promptPresetNameLabel', 'presetName'],
  ['promptPresetNameInput', 'presetNamePlaceholder', 'placeholder'],
  ['promptPresetAppsLabel', 'presetApps'],
  ['promptPresetContentLabel', 'presetContent'],
  ['promptPresetContentInput', 'presetContentPlaceholder', 'placeholder'],
  ['promptPresetSaveBtn', 'save'],
  { select: 'promptInsertSelect', min: 1, options: ['insertSnippet'] },
];

let promptPresetsData = { presets: [], activeId: null, live: {} };
let editingPromptPresetId = null;
let promptTemplates = [];
let activePromptTab = 'presets';
let promptPresetSaving = false;

// tab id, its button, its block. A new tab is a row.
const PROMPT_TABS = [
  { tab: 'presets', button: 'promptTabPresets', block: 'promptPresetsContent' },
  { tab: 'editor', button: 'promptTabEditor', block: 'promptEditorContent' },
  { tab: 'templates', button: 'promptTabTemplates', block: 'promptTemplatesContent' },
];

// In the program's back-fill order: claude, codex, gemini.
const PRESET_APPS = [
  {
    key: 'claude',
    label: 'Claude',
    badge: 'C',
    fallbackPath: '~/.claude/CLAUDE.md',
    box: 'presetAppClaude',
  },
  {
    key: 'codex',
    label: 'Codex',
    badge: 'X',
    fallbackPath: '~/.codex/AGENTS.md',
    box: 'presetAppCodex',
  },
  {
    key: 'gemini',
    label: 'Gemini',
    badge: 'G',
    fallbackPath: '~/.gemini/GEMINI.md',
    box: 'presetAppGemini',
  },
];

// ---- pure rules ----

export function promptTabRow(tab) {
  return PROMPT_TABS.find((row) => row.tab === tab) || PROMPT_TABS[0];
}

function promptLivePathIn(view, appKey) {
  const live = view && view.live && view.live[appKey];
  if (live && live.path) return String(live.path);
  const row = PRESET_APPS.find((app) => app.key === appKey);
  return row ? row.fallbackPath : '';
}

// "Label: path" per target app of the preset, in table order.
export function presetTargetLines(preset, view) {
  const apps = (preset && preset.apps) || {};
  return PRESET_APPS.filter((app) => apps[app.key] === true).map(
    (app) => app.label + ': ' + promptLivePathIn(view, app.key),
  );
}

export function appendPromptText(text, addition) {
  const current = String(text || '');
  return current ? current + '\n\n' + addition : String(addition);
}

export function templateCaption(template, lang) {
  if (lang === 'zh') return template.nameZh || template.name;
  return template.name;
}

export function templateDescription(template, lang) {
  if (lang === 'zh') return template.descZh || template.desc;
  return template.desc;
}

export function lastPresetOf(view) {
  const list = view && Array.isArray(view.presets) ? view.presets : [];
  return list.length ? list[list.length - 1] : null;
}

function asPresetsView(view) {
  return {
    presets: view && Array.isArray(view.presets) ? view.presets : [],
    activeId: view && view.activeId !== undefined ? view.activeId : null,
    live: (view && view.live) || {},
  };
}

// ---- tool entry and tabs ----

function enterPromptsTool() {
  switchPromptTab('presets');
  return Promise.all([loadPromptPresets(), loadClaudeMd(), loadPromptTemplates()]);
}

function switchPromptTab(tab) {
  const chosen = promptTabRow(tab);
  activePromptTab = chosen.tab;
  PROMPT_TABS.forEach((row) => {
    const button = $(row.button);
    if (button) button.classList.toggle('active', row === chosen);
    const block = $(row.block);
    if (block) block.hidden = row !== chosen;
  });
}

// ---- presets ----

async function loadPromptPresets() {
  try {
    const view = await invoke('get_prompt_presets');
    showStoreNotice(view);
    promptPresetsData = asPresetsView(view);
  } catch (error) {
    showToast(String(error), 'error');
    return;
  }
  renderPromptPresets();
}

function presetItemHtml(preset) {
  const active = preset.id === promptPresetsData.activeId;
  const apps = preset.apps || {};
  const badges = PRESET_APPS.filter((app) => apps[app.key] === true)
    .map(
      (app) =>
        '<span class="preset-app-badge preset-app-' +
        app.key +
        '" title="' +
        esc(app.label) +
        '">' +
        esc(app.badge) +
        '</span>',
    )
    .join('');
  const activeBadge = active
    ? '<span class="preset-active-badge">' + esc(t('presetActive')) + '</span>'
    : '';
  const id = ' data-id="' + esc(preset.id) + '"';
  return (
    '<div class="prompt-preset-item' +
    (active ? ' active' : '') +
    '"' +
    id +
    '>' +
    '<div class="prompt-preset-main"><span class="prompt-preset-name">' +
    esc(preset.name) +
    '</span>' +
    badges +
    activeBadge +
    '</div>' +
    '<div class="mgmt-item-actions">' +
    '<button type="button" class="btn btn-primary btn-sm" data-action="activate-preset"' +
    id +
    (active ? ' disabled' : '') +
    '>' +
    esc(t('presetActivate')) +
    '</button>' +
    '<button type="button" class="btn btn-secondary btn-sm" data-action="edit-preset"' +
    id +
    '>' +
    esc(t('presetEdit')) +
    '</button>' +
    '<button type="button" class="btn btn-danger btn-sm" data-action="delete-preset"' +
    id +
    '>' +
    esc(t('presetDelete')) +
    '</button>' +
    '</div></div>'
  );
}

function renderPromptPresets() {
  const list = $('promptPresetList');
  if (!list) return;
  const presets = promptPresetsData.presets;
  list.innerHTML = presets.length
    ? presets.map(presetItemHtml).join('')
    : '<div class="discover-empty">' + esc(t('presetEmpty')) + '</div>';
}

// Without a preset: the form of a new one, Claude only.
function showPromptPresetEditor(preset) {
  editingPromptPresetId = preset ? preset.id : null;
  setField('promptPresetNameInput', preset ? preset.name : '');
  setField('promptPresetContentInput', preset ? preset.content : '');
  const apps = preset ? preset.apps || {} : { claude: true };
  PRESET_APPS.forEach((app) => {
    const box = $(app.box);
    if (box) box.checked = apps[app.key] === true;
  });
  const input = $('promptPresetNameInput');
  if (input) input.focus();
}

function collectPromptPresetApps() {
  const apps = {};
  PRESET_APPS.forEach((app) => {
    apps[app.key] = Boolean($(app.box) && $(app.box).checked);
  });
  return apps;
}

// One save at a time: a second press while one runs would create the new
// preset twice.
export async function handleSavePromptPreset() {
  if (promptPresetSaving) return;
  const name = ($('promptPresetNameInput') ? $('promptPresetNameInput').value : '').trim();
  if (!name) {
    showToast(t('presetNeedName'), 'error');
    return;
  }
  const apps = collectPromptPresetApps();
  if (!PRESET_APPS.some((app) => apps[app.key])) {
    showToast(t('presetNeedApp'), 'error');
    return;
  }
  const content = $('promptPresetContentInput') ? $('promptPresetContentInput').value : '';
  const button = $('promptPresetSaveBtn');
  const id = editingPromptPresetId;
  promptPresetSaving = true;
  setButtonBusy(button, true, t('toastSaving'));
  try {
    promptPresetsData = asPresetsView(
      await invoke('save_prompt_preset', { id, name, content, apps }),
    );
    if (id === null) {
      const created = lastPresetOf(promptPresetsData);
      editingPromptPresetId = created ? created.id : null;
    }
    renderPromptPresets();
    showToast(t('presetSaved'), 'success');
  } catch (error) {
    showToast(String(error), 'error');
  } finally {
    promptPresetSaving = false;
    setButtonBusy(button, false);
  }
}

function findPromptPreset(id) {
  return promptPresetsData.presets.find((preset) => preset.id === id) || null;
}

async function handleDeletePromptPreset(id) {
  const preset = findPromptPreset(id);
  if (!preset) return;
  const ok = await appConfirm(t('confirmDeletePreset', { name: preset.name }), {
    title: t('presetDelete'),
    confirmText: t('presetDelete'),
    danger: true,
  });
  if (!ok) return;
  try {
    promptPresetsData = asPresetsView(await invoke('delete_prompt_preset', { id }));
  } catch (error) {
    showToast(String(error), 'error');
    return;
  }
  if (editingPromptPresetId === id) showPromptPresetEditor(null);
  renderPromptPresets();
  showToast(t('presetDeleted'), 'success');
}

async function handleActivatePromptPreset(id) {
  const preset = findPromptPreset(id);
  if (!preset) return;
  const targets = presetTargetLines(preset, promptPresetsData);
  if (!targets.length) {
    showToast(t('presetNeedApp'), 'error');
    return;
  }
  const ok = await appConfirm(
    t('confirmActivatePreset', { name: preset.name }) + '\n' + targets.join('\n'),
    {
      title: t('presetActivate'),
      confirmText: t('presetActivate'),
    },
  );
  if (!ok) return;
  let answer;
  try {
    answer = await invoke('activate_prompt_preset', { id });
  } catch (error) {
    showToast(String(error), 'error');
    return;
  }
  if (answer && answer.data) {
    promptPresetsData = asPresetsView(answer.data);
    renderPromptPresets();
  }
  if (answer && answer.backfilled === true) showToast(t('presetBackfilled'), 'success');
  showToast(t('presetActivated'), 'success');
  await loadClaudeMd();
}

// ---- CLAUDE.md editor ----

async function loadClaudeMd() {
  try {
    const text = await invoke('get_claude_md');
    setField('promptContentInput', typeof text === 'string' ? text : '');
  } catch (error) {
    showToast(String(error), 'error');
  }
}

async function handleSavePrompt() {
  const content = $('promptContentInput') ? $('promptContentInput').value : '';
  try {
    await invoke('save_claude_md', { content });
    showToast(t('toastPromptSaved'), 'success');
  } catch (error) {
    showToast(String(error), 'error');
  }
}

function appendToClaudeMdEditor(content) {
  const area = $('promptContentInput');
  if (area) area.value = appendPromptText(area.value, content);
}

// ---- templates and snippets ----

async function loadPromptTemplates() {
  try {
    const list = await invoke('get_prompt_templates');
    promptTemplates = Array.isArray(list) ? list : [];
  } catch (error) {
    showToast(String(error), 'error');
    return;
  }
  renderSnippetDropdown();
  renderPromptTemplates();
}

function renderSnippetDropdown() {
  const select = $('promptInsertSelect');
  if (!select) return;
  select.innerHTML =
    '<option value="">' +
    esc(t('insertSnippet')) +
    '</option>' +
    promptTemplates
      .map(
        (template) =>
          '<option value="' +
          esc(template.id) +
          '">' +
          esc(templateCaption(template, currentLang)) +
          '</option>',
      )
      .join('');
  select.value = '';
}

function onSnippetChosen() {
  const select = $('promptInsertSelect');
  if (!select) return;
  const template = promptTemplates.find((entry) => entry.id === select.value);
  if (template) {
    appendToClaudeMdEditor(template.content);
    showToast(t('toastSnippetInserted'), 'success');
  }
  select.value = '';
}

function templateCardHtml(template) {
  const description = templateDescription(template, currentLang);
  const id = ' data-id="' + esc(template.id) + '"';
  return (
    '<div class="prompt-template-card skill-card"' +
    id +
    '>' +
    '<div class="skill-card-head"><span class="skill-card-name">' +
    esc(templateCaption(template, currentLang)) +
    '</span>' +
    (template.category
      ? ' <span class="skill-card-badge">' + esc(catalogLabel(template.category)) + '</span>'
      : '') +
    '</div>' +
    (description ? '<div class="skill-card-desc">' + esc(description) + '</div>' : '') +
    '<div class="skill-card-actions">' +
    '<button type="button" class="btn btn-secondary btn-sm" data-action="append-template"' +
    id +
    '>' +
    esc(t('appendToPrompt')) +
    '</button>' +
    '<button type="button" class="btn btn-primary btn-sm" data-action="replace-template"' +
    id +
    '>' +
    esc(t('replacePrompt')) +
    '</button>' +
    '<button type="button" class="btn btn-secondary btn-sm" data-action="preset-template"' +
    id +
    '>' +
    esc(t('templateSaveAsPreset')) +
    '</button>' +
    '</div></div>'
  );
}

function renderPromptTemplates() {
  const grid = $('promptTemplatesGrid');
  if (!grid) return;
  grid.innerHTML = promptTemplates.length
    ? promptTemplates.map(templateCardHtml).join('')
    : '<div class="discover-empty">No templates available.</div>';
}

async function handleSaveTemplateAsPreset(template) {
  if (promptPresetSaving) return;
  promptPresetSaving = true;
  try {
    promptPresetsData = asPresetsView(
      await invoke('save_prompt_preset', {
        id: null,
        name: templateCaption(template, currentLang),
        content: template.content,
        apps: { claude: true, codex: false, gemini: false },
      }),
    );
  } catch (error) {
    showToast(String(error), 'error');
    return;
  } finally {
    promptPresetSaving = false;
  }
  renderPromptPresets();
  showPromptPresetEditor(lastPresetOf(promptPresetsData));
  switchPromptTab('presets');
  showToast(t('presetSaved'), 'success');
}

function onTemplateAction(action, target) {
  const template = promptTemplates.find((entry) => entry.id === target.getAttribute('data-id'));
  if (!template) return;
  if (action === 'append-template') {
    appendToClaudeMdEditor(template.content);
    switchPromptTab('editor');
    showToast(t('toastSnippetInserted'), 'success');
  } else if (action === 'replace-template') {
    setField('promptContentInput', template.content);
    switchPromptTab('editor');
    showToast(t('toastTemplateApplied'), 'success');
  } else if (action === 'preset-template') {
    handleSaveTemplateAsPreset(template);
  }
}

// ---- wiring ----

function bindPromptsControls() {
  PROMPT_TABS.forEach((row) => on(row.button, 'click', () => switchPromptTab(row.tab)));
  on('addPromptPresetBtn', 'click', () => showPromptPresetEditor(null));
  on('promptPresetSaveBtn', 'click', handleSavePromptPreset);
  bindDelegatedActions($('promptPresetList'), 'promptPresets', (action, target) => {
    const id = target.getAttribute('data-id');
    if (action === 'activate-preset') handleActivatePromptPreset(id);
    else if (action === 'edit-preset') showPromptPresetEditor(findPromptPreset(id));
    else if (action === 'delete-preset') handleDeletePromptPreset(id);
  });
  on('promptSaveBtn', 'click', handleSavePrompt);
  on('promptInsertSelect', 'change', onSnippetChosen);
  bindDelegatedActions($('promptTemplatesGrid'), 'promptTemplates', onTemplateAction);
}

LumenholdPages.define(
  'prompts',
  {
    bind: bindPromptsControls,
    enter: enterPromptsTool,
  },
  { texts, elementTexts },
);
