// The Gemini page (what the Gemini CLI runs with, its profiles, import,
// re-apply) and the Gemini profile dialog, whose texts are Chinese in both
// languages. The profile list and status live in the shell (geminiProfiles,
// lastGeminiStatus, loadGeminiProfiles, loadGeminiStatus).
// Loaded before app.js into the page's one global scope; defines only.
'use strict';

let editingGeminiId = null;
let geminiProfileSaving = false;

const GEMINI_DEFAULT_MODEL = 'gemini-2.5-pro';
const GEMINI_IMPORT_DEFAULT_NAME = '当前 Gemini 配置';

function activeGeminiProfile() {
  return asList(geminiProfiles).find((p) => p && p.isActive) || null;
}

function updateGeminiStatusTitle() {
  const active = activeGeminiProfile();
  let title = byLanguage('Gemini 状态', 'Gemini Status');
  if (active) title += byLanguage(' (当前: ', ' (Current: ') + (active.name || '') + ')';
  setText('geminiStatusSectionTitle', title);
}

// Profiles and status again; a failed load shows its error and keeps what is drawn.
function reloadGemini() {
  const guard = (load) => load().catch((error) => showToast(String(error), 'error'));
  return Promise.all([guard(loadGeminiProfiles), guard(loadGeminiStatus)]);
}

// The key arrives masked from the program, so it is shown as it comes and
// offers no copy button.
function geminiStatusHtml(status) {
  if (!status) {
    return '<div class="status-card empty-state"><span class="mgmt-item-desc">Gemini: --</span></div>';
  }
  const keyRow = '<div class="status-field"><span class="status-label">Gemini API Key</span>' +
    '<span class="status-value" title="' + esc(status.apiKey || '') + '">' + esc(status.apiKey || '--') + '</span></div>';
  const modelLabel = byLanguage('Gemini 模型', 'Gemini Model');
  const auth = '<div class="status-field"><span class="status-label">Auth</span>' +
    '<span class="status-value">' + esc(status.authType || '--') + '</span></div>';
  return '<div class="status-card"><div class="status-card-title">' + productIcon('gemini') + '<span>Gemini</span></div>' +
    keyRow +
    statusItemHtml('Gemini Base URL', status.baseUrl, status.baseUrl, status.baseUrl, status.baseUrl) +
    statusItemHtml(modelLabel, status.model, status.model, status.model, status.model) +
    auth + '</div>';
}

function renderGeminiStatus() {
  const grid = $('geminiStatusGrid');
  if (!grid) return;
  grid.innerHTML = geminiStatusHtml(lastGeminiStatus);
  bindDelegatedCopyButtons(grid, 'geminiStatusCopy');
}

function geminiProfileCardHtml(profile) {
  const badges = profile.isActive ? '<span class="active-badge">' + esc(t('inUse')) + '</span>' : '';
  let body = profileFieldHtml('Gemini API Key', maskKey(profile.apiKey || '')) +
    profileFieldHtml('Gemini Base URL', truncUrl(profile.baseUrl, 50), profile.baseUrl || '');
  if (profile.model) body += profileFieldHtml(byLanguage('Gemini 模型', 'Gemini Model'), profile.model);
  body += callPageHook('balance', 'rowHtml', 'gemini', profile) || '';
  return profileCardHtml(profile, badges, body, 'gemini-');
}

function renderGeminiProfiles() {
  const grid = $('geminiProfilesGrid');
  const list = asList(geminiProfiles);
  if (grid) {
    if (!list.length) {
      grid.innerHTML = '<div class="empty-state">' + emptyStateIconHtml() +
        '<div class="empty-state-title">' + esc(t('geminiNoConfigsTitle')) + '</div><p>' + esc(t('geminiNoConfigsDesc')) + '</p></div>';
    } else {
      grid.innerHTML = list.map(geminiProfileCardHtml).join('');
      bindProfileGridActions(grid, 'geminiGrid', 'gemini');
      bindProfileGridDragSort(grid, 'gemini');
      callPageHook('balance', 'queueStale', 'gemini');
    }
  }
  updateGeminiStatusTitle();
}

function handleGeminiSwitch(id) {
  return switchProviderProfile('gemini', id);
}

function handleGeminiDelete(id) {
  return deleteProviderProfile('gemini', id);
}

function handleGeminiSyncNow() {
  const active = activeGeminiProfile();
  if (!active) {
    showToast(byLanguage('暂无启用的 Gemini 配置', 'No active Gemini profile'), 'warning');
    return undefined;
  }
  return switchProviderProfile('gemini', active.id);
}

async function handleGeminiImport() {
  const answer = await appPrompt('从 Gemini CLI 当前环境变量与 settings.json 导入配置。', GEMINI_IMPORT_DEFAULT_NAME, {
    title: '导入 Gemini 配置', inputLabel: '配置名称', confirmText: '导入配置',
  });
  if (answer === null || answer === undefined || answer === false) return;
  const name = String(answer).trim() || GEMINI_IMPORT_DEFAULT_NAME;
  try {
    await invoke('import_gemini_current', { name });
  } catch (error) {
    showToast(String(error), 'error');
    return;
  }
  showToast(byLanguage('当前 Gemini 配置已导入', 'Current Gemini config imported'), 'success');
  await reloadGemini();
}

// ---- profile dialog ----

function geminiFieldValue(id) {
  const el = $(id);
  return el ? el.value.trim() : '';
}

function openGeminiModal(profile) {
  const p = profile || null;
  editingGeminiId = p ? p.id : null;
  setText('geminiModalTitle', p ? t('geminiEditConfig') : t('geminiPageAddBtnText'));
  setField('geminiProfileName', p && p.name);
  setField('geminiApiKey', p && p.apiKey);
  const key = $('geminiApiKey');
  if (key) key.type = 'password';
  renderApiKeyActions();
  setField('geminiBaseUrl', p && p.baseUrl);
  setField('geminiModel', (p && p.model) || GEMINI_DEFAULT_MODEL);
  const activate = $('geminiSaveAndActivate');
  if (activate) activate.checked = false;
  clearEndpointResults('gemini');
  clearProviderInlineStatus('gemini');
  clearModelResults('gemini');
  startProviderNameValidation('gemini');
  const overlay = $('geminiModalOverlay');
  if (overlay) overlay.classList.add('open');
  document.body.classList.add('modal-open');
  focusWhenOpen(overlay, $('geminiProfileName'));
}

function closeGeminiModal() {
  const overlay = $('geminiModalOverlay');
  if (overlay) overlay.classList.remove('open');
  document.body.classList.remove('modal-open');
  editingGeminiId = null;
}

async function handleGeminiSubmit(event) {
  if (event) event.preventDefault();
  if (geminiProfileSaving) return;
  const id = editingGeminiId;
  const adding = id === null || id === undefined;
  const values = {
    name: geminiFieldValue('geminiProfileName'), apiKey: geminiFieldValue('geminiApiKey'),
    baseUrl: geminiFieldValue('geminiBaseUrl'), model: geminiFieldValue('geminiModel') || null,
  };
  if (!updateProviderNameValidation('gemini')) return;
  if (!checkProfileValues('gemini')) return;
  if (!values.apiKey) {
    showToast(byLanguage('请填写 API Key', 'API Key is required'), 'warning');
    return;
  }
  const activateBox = $('geminiSaveAndActivate');
  const activate = Boolean(activateBox && activateBox.checked);
  geminiProfileSaving = true;
  const button = $('geminiSubmitBtn');
  setButtonBusy(button, true, t('toastSaving'));
  try {
    try {
      if (adding) {
        await invoke('add_gemini_profile', values);
        showToast('Gemini 配置已添加', 'success');
      } else {
        const inUse = !activate && wasActiveProfile('gemini', id);
        await invoke('update_gemini_profile', { id, ...values });
        if (inUse) showEditedInUseToast('gemini', () => switchProviderProfile('gemini', id));
        else showToast('Gemini 配置已更新', 'success');
      }
    } catch (error) {
      showToast(String(error), 'error');
      return;
    }
    closeGeminiModal();
    await reloadGemini();
    const saved = activate ? asList(geminiProfiles).find((p) => p && p.name === values.name) : null;
    if (saved) await switchProviderProfile('gemini', saved.id);
    else switchConsolePage('gemini');
  } catch (error) {
    showToast(String(error), 'error');
  } finally {
    geminiProfileSaving = false;
    setButtonBusy(button, false);
  }
}

function bindGeminiPage() {
  on('geminiPageAddBtn', 'click', () => openGeminiModal(null));
  on('geminiPageImportBtn', 'click', handleGeminiImport);
  on('geminiRefreshBtn', 'click', handleGeminiSyncNow);
  on('geminiProfileForm', 'submit', handleGeminiSubmit);
  on('geminiCancelBtn', 'click', closeGeminiModal);
  on('geminiModalClose', 'click', closeGeminiModal);
  bindOverlayDismiss('geminiModalOverlay', closeGeminiModal);
  on('geminiBaseUrl', 'focus', () => tryClipboardAutoFill('url', 'geminiBaseUrl'));
  on('geminiApiKey', 'focus', () => tryClipboardAutoFill('key', 'geminiApiKey'));
  ['geminiBaseUrl', 'geminiApiKey'].forEach((id) => on(id, 'input', () => clearProviderInlineStatus('gemini')));
  on('geminiModelFetchBtn', 'click', () => handleModelFetch('gemini'));
  on('geminiEndpointTestBtn', 'click', () => handleEndpointTest('gemini'));
}

LumenholdPages.define('gemini', {
  bind: bindGeminiPage,
  enter: reloadGemini,
  rerender: () => {
    renderGeminiProfiles();
    return loadGeminiStatus();
  },
  renderProfiles: renderGeminiProfiles,
  renderStatus: renderGeminiStatus,
  openEditor: openGeminiModal,
});
