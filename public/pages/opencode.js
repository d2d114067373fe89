// The OpenCode page (how OpenCode is installed and configured, its profiles,
// import into the add dialog, re-apply) and the OpenCode profile dialog. The
// profile list and status live in the shell's opencodeProfiles /
// lastOpenCodeStatus (loaded by loadOpenCodeProfiles and loadOpenCodeStatus);
// this script renders them.
// Loaded before app.js into the page's one global scope; defines only.
'use strict';

let editingOpenCodeId = null;
let opencodeProfileSaving = false;

const OPENCODE_DEFAULT_PROVIDER = 'anthropic';

// ---- pure rules ----

// What the import puts into the add dialog, from a runtime status: the
// provider, the model name after the first "/", the base URL. Null when the
// status names neither a provider nor a model. The key is never taken: the
// status carries it masked.
function opencodeImportFields(status) {
  const text = (v) => (typeof v === 'string' ? v : '');
  if (!status || (!text(status.provider) && !text(status.model))) return null;
  const model = text(status.model);
  const slash = model.indexOf('/');
  return {
    providerId: text(status.provider) || OPENCODE_DEFAULT_PROVIDER,
    model: slash >= 0 ? model.slice(slash + 1) : model,
    baseUrl: text(status.baseUrl),
  };
}

// What a save sends: trimmed texts, null for an empty model or provider id.
function opencodeProfileRequest(form) {
  const text = (v) => String(v === undefined || v === null ? '' : v).trim();
  return {
    name: text(form.name),
    apiKey: text(form.apiKey),
    baseUrl: text(form.baseUrl),
    model: text(form.model) || null,
    providerId: text(form.providerId) || null,
  };
}

// ---- page ----

function activeOpenCodeProfile() {
  return asList(opencodeProfiles).find((p) => p && p.isActive) || null;
}

function updateOpenCodeStatusTitle() {
  const active = activeOpenCodeProfile();
  let title = t('opencodeStatusTitle');
  if (active) title += byLanguage(' (当前: ', ' (Current: ') + (active.name || '') + ')';
  setText('opencodeStatusSectionTitle', title);
}

function reloadOpenCode() {
  const guard = (load) => load().catch((error) => showToast(String(error), 'error'));
  return Promise.all([guard(loadOpenCodeProfiles), guard(loadOpenCodeStatusWithToast)]);
}

async function loadOpenCodeStatusWithToast() {
  try {
    await loadOpenCodeStatus();
  } catch (error) {
    console.error('Failed to load opencode status:', error);
    showToast(t('opencodeStatusLoadFailed') + ': ' + String(error), 'error');
  }
}

function opencodePlainRowHtml(label, value) {
  return '<div class="status-field"><span class="status-label">' + esc(label) + '</span>' +
    '<span class="status-value" title="' + esc(value) + '">' + esc(value) + '</span></div>';
}

// The key arrives masked from the program: shown as it comes, no copy button.
function opencodeStatusHtml(status) {
  if (!status) {
    return '<div class="status-card empty-state"><span class="mgmt-item-desc">OpenCode: --</span></div>';
  }
  const installed = t(status.installed ? 'opencodeInstalled' : 'opencodeNotInstalled');
  const baseUrl = status.baseUrl
    ? statusItemHtml(t('opencodeBaseUrlLabel'), status.baseUrl, status.baseUrl, status.baseUrl, status.baseUrl)
    : opencodePlainRowHtml(t('opencodeBaseUrlLabel'), t('opencodeOfficialBaseUrl'));
  let source = status.source || '--';
  if (status.configExists === false) source += ' · ' + t('opencodeConfigMissing');
  return '<div class="status-card"><div class="status-card-title">' + productIcon('opencode') + '<span>OpenCode</span></div>' +
    opencodePlainRowHtml(t('opencodeCliLabel'), installed) +
    opencodePlainRowHtml(t('opencodeProviderLabel'), status.provider || '--') +
    statusItemHtml(t('opencodeModelLabel'), status.model, status.model, status.model, status.model) +
    opencodePlainRowHtml(t('opencodeApiKeyLabel'), status.apiKey || '--') +
    baseUrl +
    statusItemHtml(t('opencodeConfigPathLabel'), status.configPath, status.configPath, status.configPath, status.configPath) +
    opencodePlainRowHtml(t('opencodeSourceLabel'), source) + '</div>';
}

function renderOpenCodeStatus() {
  const grid = $('opencodeStatusGrid');
  if (!grid) return;
  grid.innerHTML = opencodeStatusHtml(lastOpenCodeStatus);
  bindDelegatedCopyButtons(grid, 'opencodeStatusCopy');
}

function opencodeProfileCardHtml(profile) {
  const badges = profile.isActive ? '<span class="active-badge">' + esc(t('inUse')) + '</span>' : '';
  let body = profileFieldHtml(t('opencodeProviderLabel'), profile.providerId || '--') +
    profileFieldHtml(t('opencodeApiKeyLabel'), maskKey(profile.apiKey || '')) +
    profileFieldHtml(t('opencodeBaseUrlLabel'), profile.baseUrl ? truncUrl(profile.baseUrl, 50) : t('opencodeOfficialBaseUrl'),
      profile.baseUrl || '');
  if (profile.model) body += profileFieldHtml(t('opencodeModelLabel'), profile.model);
  body += callPageHook('balance', 'rowHtml', 'opencode', profile) || '';
  return profileCardHtml(profile, badges, body, 'opencode-');
}

function renderOpenCodeProfiles() {
  const grid = $('opencodeProfilesGrid');
  const list = asList(opencodeProfiles);
  if (grid) {
    if (!list.length) {
      grid.innerHTML = '<div class="empty-state">' + emptyStateIconHtml() +
        '<div class="empty-state-title">' + esc(t('opencodeNoConfigsTitle')) + '</div><p>' + esc(t('opencodeNoConfigsDesc')) + '</p></div>';
    } else {
      grid.innerHTML = list.map(opencodeProfileCardHtml).join('');
      bindProfileGridActions(grid, 'opencodeGrid', 'opencode');
      bindProfileGridDragSort(grid, 'opencode');
      callPageHook('balance', 'queueStale', 'opencode');
    }
  }
  updateOpenCodeStatusTitle();
}

function handleOpenCodeSwitch(id) {
  return switchProviderProfile('opencode', id);
}

function handleOpenCodeDelete(id) {
  return deleteProviderProfile('opencode', id);
}

function handleOpenCodeSyncNow() {
  const active = activeOpenCodeProfile();
  if (!active) {
    showToast(t('opencodeNoActiveProfile'), 'warning');
    return undefined;
  }
  return switchProviderProfile('opencode', active.id);
}

async function handleOpenCodeImport() {
  let status;
  try {
    status = await invoke('get_opencode_runtime_status');
  } catch (error) {
    showToast(String(error), 'error');
    return;
  }
  lastOpenCodeStatus = status;
  renderOpenCodeStatus();
  const fields = opencodeImportFields(status);
  if (!fields) {
    showToast(t('opencodeImportEmpty'), 'warning');
    return;
  }
  openOpenCodeModal(null);
  setField('opencodeProfileName', t('opencodeImportDefaultName'));
  setField('opencodeProviderId', fields.providerId);
  setField('opencodeBaseUrl', fields.baseUrl);
  setField('opencodeModel', fields.model);
  showToast(t('opencodeImportPrefilled'), 'success');
}

// ---- profile dialog ----

function renderOpenCodePresetOptions() {
  renderPresetOptions('opencodePresetSelect', OPENCODE_PRESETS, t('opencodePresetCustom'));
}

function getSelectedOpenCodePreset() {
  const select = $('opencodePresetSelect');
  return (select && OPENCODE_PRESETS.find((row) => row.id === select.value)) || null;
}

function updateOpenCodePresetHint() {
  setText('opencodePresetHint', t('opencodePresetHintDefault'));
}

function applyOpenCodePreset(preset) {
  if (preset) {
    const name = $('opencodeProfileName');
    if (name && !name.value.trim()) name.value = presetName(preset);
    setField('opencodeProviderId', preset.providerId || OPENCODE_DEFAULT_PROVIDER);
    setField('opencodeBaseUrl', preset.baseUrl || '');
    setField('opencodeModel', preset.model || '');
  }
  updateOpenCodePresetHint();
}

function openOpenCodeModal(profile) {
  const p = profile || null;
  editingOpenCodeId = p ? p.id : null;
  setText('opencodeModalTitle', t(p ? 'opencodeEditConfig' : 'opencodeAddConfig'));
  renderOpenCodePresetOptions();
  setField('opencodePresetSelect', '');
  setField('opencodeProfileName', p && p.name);
  setField('opencodeProviderId', (p && p.providerId) || OPENCODE_DEFAULT_PROVIDER);
  setField('opencodeApiKey', p && p.apiKey);
  const key = $('opencodeApiKey');
  if (key) key.type = 'password';
  renderApiKeyActions();
  setField('opencodeBaseUrl', p && p.baseUrl);
  setField('opencodeModel', p && p.model);
  const activate = $('opencodeSaveAndActivate');
  if (activate) activate.checked = false;
  updateOpenCodePresetHint();
  clearEndpointResults('opencode');
  clearProviderInlineStatus('opencode');
  clearModelResults('opencode');
  startProviderNameValidation('opencode');
  const overlay = $('opencodeModalOverlay');
  if (overlay) overlay.classList.add('open');
  document.body.classList.add('modal-open');
  focusWhenOpen(overlay, $('opencodeProfileName'));
}

function closeOpenCodeModal() {
  const overlay = $('opencodeModalOverlay');
  if (overlay) overlay.classList.remove('open');
  document.body.classList.remove('modal-open');
  editingOpenCodeId = null;
}

function opencodeFieldValue(id) {
  const el = $(id);
  return el ? el.value : '';
}

async function handleOpenCodeSubmit(event) {
  if (event) event.preventDefault();
  if (opencodeProfileSaving) return;
  const id = editingOpenCodeId;
  const adding = id === null || id === undefined;
  const values = opencodeProfileRequest({
    name: opencodeFieldValue('opencodeProfileName'), apiKey: opencodeFieldValue('opencodeApiKey'),
    baseUrl: opencodeFieldValue('opencodeBaseUrl'), model: opencodeFieldValue('opencodeModel'),
    providerId: opencodeFieldValue('opencodeProviderId'),
  });
  if (!updateProviderNameValidation('opencode')) return;
  if (!checkProfileValues('opencode')) return;
  const activateBox = $('opencodeSaveAndActivate');
  const activate = Boolean(activateBox && activateBox.checked);
  opencodeProfileSaving = true;
  const button = $('opencodeSubmitBtn');
  setButtonBusy(button, true, t('toastSaving'));
  try {
    try {
      if (adding) {
        await invoke('add_opencode_profile', values);
        showToast(t('opencodeToastAdded'), 'success');
      } else {
        const inUse = !activate && wasActiveProfile('opencode', id);
        await invoke('update_opencode_profile', { id, ...values });
        if (inUse) showEditedInUseToast('opencode', () => switchProviderProfile('opencode', id));
        else showToast(t('opencodeToastUpdated'), 'success');
      }
    } catch (error) {
      showToast(String(error), 'error');
      return;
    }
    closeOpenCodeModal();
    await reloadOpenCode();
    if (activate) {
      const named = asList(opencodeProfiles).find((p) => p && p.name === values.name);
      if (named) await switchProviderProfile('opencode', named.id);
    } else if (adding) {
      switchConsolePage('opencode');
    }
  } catch (error) {
    showToast(String(error), 'error');
  } finally {
    opencodeProfileSaving = false;
    setButtonBusy(button, false);
  }
}

function bindOpenCodePage() {
  on('opencodePageAddBtn', 'click', () => openOpenCodeModal(null));
  on('opencodePageImportBtn', 'click', handleOpenCodeImport);
  on('opencodeRefreshBtn', 'click', handleOpenCodeSyncNow);
  on('opencodeProfileForm', 'submit', handleOpenCodeSubmit);
  on('opencodeCancelBtn', 'click', closeOpenCodeModal);
  on('opencodeModalClose', 'click', closeOpenCodeModal);
  bindOverlayDismiss('opencodeModalOverlay', closeOpenCodeModal);
  on('opencodePresetSelect', 'change', () => applyOpenCodePreset(getSelectedOpenCodePreset()));
  on('opencodeBaseUrl', 'focus', () => tryClipboardAutoFill('url', 'opencodeBaseUrl'));
  on('opencodeApiKey', 'focus', () => tryClipboardAutoFill('key', 'opencodeApiKey'));
  ['opencodeBaseUrl', 'opencodeApiKey'].forEach((id) => on(id, 'input', () => clearProviderInlineStatus('opencode')));
  on('opencodeModelFetchBtn', 'click', () => handleModelFetch('opencode'));
  on('opencodeEndpointTestBtn', 'click', () => handleEndpointTest('opencode'));
}

function applyOpenCodeLanguage() {
  updateOpenCodeStatusTitle();
  renderOpenCodePresetOptions();
  updateOpenCodePresetHint();
  const overlay = $('opencodeModalOverlay');
  if (overlay && overlay.classList.contains('open')) {
    setText('opencodeModalTitle', t(editingOpenCodeId ? 'opencodeEditConfig' : 'opencodeAddConfig'));
  }
}

LumenholdPages.define('opencode', {
  bind: bindOpenCodePage,
  enter: reloadOpenCode,
  language: applyOpenCodeLanguage,
  rerender: () => {
    renderOpenCodeProfiles();
    return loadOpenCodeStatusWithToast();
  },
  renderProfiles: renderOpenCodeProfiles,
  renderStatus: renderOpenCodeStatus,
  renderPresets: renderOpenCodePresetOptions,
  openEditor: openOpenCodeModal,
});
