// The Grok page (what the Grok CLI runs with, its profiles, import, re-apply)
// and the Grok profile dialog. The profile list and status live in the
// shell's grokProfiles / lastGrokStatus (loaded by loadGrokProfiles and
// loadGrokStatus); this script renders them.
// Loaded before app.js into the page's one global scope; defines only.
'use strict';

let editingGrokId = null;
let grokProfileSaving = false;

const GROK_BACKENDS = ['chat_completions', 'responses', 'messages'];

// ---- pure rules ----

// What a save sends: trimmed texts, xAI's endpoint for an empty base URL,
// null for an empty model, a known backend or chat_completions.
function grokProfileRequest(form) {
  const text = (v) => String(v === undefined || v === null ? '' : v).trim();
  const backend = text(form.apiBackend);
  return {
    name: text(form.name),
    apiKey: text(form.apiKey),
    baseUrl: text(form.baseUrl) || OFFICIAL_BASE_URLS.grok,
    model: text(form.model) || null,
    apiBackend: GROK_BACKENDS.includes(backend) ? backend : 'chat_completions',
  };
}

// ---- page ----

function activeGrokProfile() {
  return grokProfiles.find((p) => p && p.isActive) || null;
}

function updateGrokActiveConfigBar() {
  const active = activeGrokProfile();
  let title = t('grokStatusTitle');
  if (active) title += byLanguage(' (当前: ', ' (Current: ') + (active.name || '') + ')';
  setText('grokStatusSectionTitle', title);
}

// The program sends the key already masked, so its row shows and hovers that
// form and offers no copy.
function grokKeyRowHtml(maskedKey) {
  const shown = maskedKey ? maskedKey : '--';
  return '<div class="status-field"><span class="status-label">' + esc(t('grokApiKeyLabel')) + '</span>' +
    '<span class="status-value" title="' + esc(maskedKey || '') + '">' + esc(shown) + '</span></div>';
}

function grokStatusHtml(status) {
  if (!status || (!status.apiKey && !status.configExists)) {
    return '<div class="status-card empty-state"><span class="mgmt-item-desc">Grok: --</span></div>';
  }
  let rows = grokKeyRowHtml(status.apiKey) +
    statusItemHtml(t('grokBaseUrlLabel'), status.baseUrl, status.baseUrl, status.baseUrl, status.baseUrl) +
    statusItemHtml(t('grokModelLabel'), status.model, status.model, status.model, status.model);
  if (status.defaultModelId) {
    rows += statusItemHtml(byLanguage('默认模型', 'Default Model'), status.defaultModelId, status.defaultModelId,
      status.defaultModelId, status.defaultModelId);
  }
  return '<div class="status-card"><div class="status-card-title">' + productIcon('grok') + '<span>Grok</span></div>' + rows + '</div>';
}

function renderGrokStatus() {
  const grid = $('grokStatusGrid');
  if (!grid) return;
  grid.innerHTML = grokStatusHtml(lastGrokStatus);
  bindDelegatedCopyButtons(grid, 'grokStatusCopy');
}

async function loadGrokStatusWithToast() {
  try {
    await loadGrokStatus();
  } catch (error) {
    console.warn('Failed to load grok status:', sanitizeForLog(error));
    showToast('Grok 状态加载失败: ' + String(error), 'error');
  }
}

async function loadGrokProfilesWithToast() {
  try {
    await loadGrokProfiles();
  } catch (error) {
    showToast(String(error), 'error');
  }
}

function reloadGrokPage() {
  return Promise.all([loadGrokProfilesWithToast(), loadGrokStatusWithToast()]);
}

function grokProfileCardHtml(profile) {
  const badges = profile.isActive ? '<span class="active-badge">' + esc(t('inUse')) + '</span>' : '';
  let body = profileFieldHtml(t('grokApiKeyLabel'), maskKey(profile.apiKey || '')) +
    profileFieldHtml(t('grokBaseUrlLabel'), truncUrl(profile.baseUrl, 50), profile.baseUrl || '');
  if (profile.model) body += profileFieldHtml(t('grokModelLabel'), profile.model);
  if (profile.apiBackend) body += profileFieldHtml(t('grokApiBackendLabel'), profile.apiBackend);
  body += callPageHook('balance', 'rowHtml', 'grok', profile) || '';
  return profileCardHtml(profile, badges, body, 'grok-');
}

function renderGrokProfiles() {
  const grid = $('grokProfilesGrid');
  if (grid) {
    if (!grokProfiles.length) {
      grid.innerHTML = '<div class="empty-state">' + emptyStateIconHtml() +
        '<div class="empty-state-title">' + esc(t('grokNoConfigsTitle')) + '</div><p>' + esc(t('grokNoConfigsDesc')) + '</p></div>';
    } else {
      grid.innerHTML = grokProfiles.map(grokProfileCardHtml).join('');
      bindProfileGridActions(grid, 'grokGrid', 'grok');
      bindProfileGridDragSort(grid, 'grok');
      callPageHook('balance', 'queueStale', 'grok');
    }
  }
  updateGrokActiveConfigBar();
}

async function handleGrokImport() {
  const name = await askImportName(
    byLanguage('系统将从 ~/.grok/config.toml 读取当前 Grok 配置并保存。', 'Import current Grok config.toml as a new profile.'),
    byLanguage('导入当前 Grok 配置', 'Import Grok Config'), t('grokImportDefaultName'));
  if (name === null) return;
  try {
    await invoke('import_grok_current', { name });
  } catch (error) {
    showToast(String(error), 'error');
    return;
  }
  showToast(t('grokToastImported'), 'success');
  await reloadGrokPage();
}

function handleGrokSyncNow() {
  const active = activeGrokProfile();
  if (!active) {
    showToast(byLanguage('暂无启用的 Grok 配置', 'No active Grok profile'), 'warning');
    return undefined;
  }
  return switchProviderProfile('grok', active.id);
}

// ---- profile dialog ----

function renderGrokPresetOptions() {
  renderPresetOptions('grokPresetSelect', GROK_PRESETS, t('grokPresetCustom'));
}

function getSelectedGrokPreset() {
  const select = $('grokPresetSelect');
  return (select && GROK_PRESETS.find((row) => row.id === select.value)) || null;
}

function updateGrokPresetHint() {
  setText('grokPresetHint', t('grokPresetHintDefault'));
}

function clearGrokDialogResults() {
  clearEndpointResults('grok');
  clearProviderInlineStatus('grok');
  clearModelResults('grok');
}

function applyGrokPreset(preset) {
  if (!preset) {
    updateGrokPresetHint();
    return;
  }
  const name = $('grokProfileName');
  if (name && !name.value.trim()) name.value = presetName(preset);
  setField('grokBaseUrl', preset.baseUrl);
  setField('grokModel', preset.model || '');
  setField('grokApiBackend', preset.apiBackend || 'chat_completions');
  highlightPresetOverwrite(['grokProfileName', 'grokBaseUrl', 'grokModel', 'grokApiBackend']);
  updateProviderNameValidation('grok');
  clearGrokDialogResults();
  updateGrokPresetHint();
}

function openGrokModal(profile) {
  const p = profile || null;
  editingGrokId = p ? p.id : null;
  setText('grokModalTitle', t(p ? 'grokEditConfig' : 'grokAddConfig'));
  renderGrokPresetOptions();
  setField('grokPresetSelect', '');
  setField('grokProfileName', p && p.name);
  setField('grokApiKey', p && p.apiKey);
  const key = $('grokApiKey');
  if (key) key.type = 'password';
  renderApiKeyActions();
  setField('grokBaseUrl', p && p.baseUrl);
  setField('grokModel', p && p.model);
  setField('grokApiBackend', (p && p.apiBackend) || 'chat_completions');
  const activate = $('grokSaveAndActivate');
  if (activate) activate.checked = false;
  updateGrokPresetHint();
  clearGrokDialogResults();
  startProviderNameValidation('grok');
  const overlay = $('grokModalOverlay');
  if (overlay) overlay.classList.add('open');
  document.body.classList.add('modal-open');
  const name = $('grokProfileName');
  if (name) name.focus();
}

function closeGrokModal() {
  const overlay = $('grokModalOverlay');
  if (overlay) overlay.classList.remove('open');
  document.body.classList.remove('modal-open');
  editingGrokId = null;
}

function grokFieldValue(id) {
  const el = $(id);
  return el ? el.value : '';
}

async function handleGrokSubmit(event) {
  if (event) event.preventDefault();
  if (grokProfileSaving) return;
  const id = editingGrokId;
  const adding = id === null || id === undefined;
  if (!updateProviderNameValidation('grok')) return;
  if (!checkProfileValues('grok')) return;
  const values = grokProfileRequest({
    name: grokFieldValue('grokProfileName'), apiKey: grokFieldValue('grokApiKey'),
    baseUrl: grokFieldValue('grokBaseUrl'), model: grokFieldValue('grokModel'),
    apiBackend: grokFieldValue('grokApiBackend'),
  });
  if (!values.apiKey) {
    showToast(byLanguage('请填写 API Key', 'API Key is required'), 'warning');
    return;
  }
  const activateBox = $('grokSaveAndActivate');
  const activate = Boolean(activateBox && activateBox.checked);
  grokProfileSaving = true;
  const button = $('grokSubmitBtn');
  setButtonBusy(button, true, t('toastSaving'));
  try {
    try {
      if (adding) {
        await invoke('add_grok_profile', values);
        showToast(t('grokToastAdded'), 'success');
      } else {
        const inUse = !activate && wasActiveProfile('grok', id);
        await invoke('update_grok_profile', { id, ...values });
        if (inUse) showEditedInUseToast('grok', () => switchProviderProfile('grok', id));
        else showToast(t('grokToastUpdated'), 'success');
      }
    } catch (error) {
      showToast(String(error), 'error');
      return;
    }
    closeGrokModal();
    await reloadGrokPage();
    if (activate) {
      const named = grokProfiles.find((p) => p && p.name === values.name);
      if (named) await switchProviderProfile('grok', named.id);
    } else if (adding) {
      switchConsolePage('grok');
    }
  } catch (error) {
    showToast(String(error), 'error');
  } finally {
    grokProfileSaving = false;
    setButtonBusy(button, false);
  }
}

function bindGrokControls() {
  on('grokPageAddBtn', 'click', () => openGrokModal(null));
  on('grokPageImportBtn', 'click', handleGrokImport);
  on('grokRefreshBtn', 'click', handleGrokSyncNow);
  on('grokProfileForm', 'submit', handleGrokSubmit);
  on('grokCancelBtn', 'click', closeGrokModal);
  on('grokModalClose', 'click', closeGrokModal);
  bindOverlayDismiss('grokModalOverlay', closeGrokModal);
  on('grokPresetSelect', 'change', () => applyGrokPreset(getSelectedGrokPreset()));
  on('grokBaseUrl', 'focus', () => tryClipboardAutoFill('url', 'grokBaseUrl'));
  on('grokApiKey', 'focus', () => tryClipboardAutoFill('key', 'grokApiKey'));
  ['grokBaseUrl', 'grokApiKey'].forEach((id) => on(id, 'input', () => clearProviderInlineStatus('grok')));
  on('grokModelFetchBtn', 'click', () => handleModelFetch('grok'));
  on('grokEndpointTestBtn', 'click', () => handleEndpointTest('grok'));
}

function applyGrokLanguage() {
  updateGrokActiveConfigBar();
  renderGrokPresetOptions();
  updateGrokPresetHint();
  const overlay = $('grokModalOverlay');
  if (overlay && overlay.classList.contains('open')) setText('grokModalTitle', t(editingGrokId ? 'grokEditConfig' : 'grokAddConfig'));
}

LumenholdPages.define('grok', {
  bind: bindGrokControls,
  enter: reloadGrokPage,
  language: applyGrokLanguage,
  rerender: () => {
    renderGrokProfiles();
    return loadGrokStatusWithToast();
  },
  renderProfiles: renderGrokProfiles,
  renderStatus: renderGrokStatus,
  renderPresets: renderGrokPresetOptions,
  openEditor: openGrokModal,
});
