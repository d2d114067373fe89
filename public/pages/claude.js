// The Claude Code page: status, profile cards, proxy health panel, the
// Claude Code switch with its progress overlay, and the profile dialog.
// Loaded before app.js into the page's one global scope; defines only.
'use strict';

// ---- Claude Code page ----

// The list and status; other pages' code reads them too.
let profiles = [];
let lastClaudeStatus = null;
let detectedEditors = {};
let progressUnlisten = null;
// The running switch's cancel: pressed, and whether the switch request had
// gone out by then (before it, the switch is simply never asked for).
let switchCancelPressed = false;
let switchRequestSent = false;
let proxyHealthTimer = null;
let proxyHealthBusy = false;
const PROXY_HEALTH_INTERVAL_MS = 5000;
const CLAUDE_SWITCH_HOLD_MS = 350;

function activeClaudeProfile() {
  return activeProfileOf(profiles);
}

function updateClaudeStatusTitle() {
  setText('statusSectionTitle', statusTitleWithActive(t('statusTitle'), profiles));
}

// The sidebar entry. `envVars` is always an object: it counts only when it
// holds a value, as does the settings file's part.
function claudeNavState() {
  const reports = (source) => Boolean(source && (source.apiKey || source.baseUrl || source.model));
  const inUse = Boolean(lastClaudeStatus && (reports(lastClaudeStatus.envVars) || reports(lastClaudeStatus.claude))) ||
    hasActive(profiles);
  return { dot: 'claudeNavState', tone: navTone(lastClaudeStatus, profiles, inUse), available: hasAny(profiles) };
}

function renderClaudeStatus(status) {
  const data = status || lastClaudeStatus || {};
  const claude = data.claude && typeof data.claude === 'object' ? data.claude : {};
  const grid = $('statusGrid');
  if (!grid) return;
  const masked = maskKey(claude.apiKey || '');
  grid.innerHTML = '<div class="status-card"><div class="status-card-title">' + productIcon('claude') +
    '<span>Claude</span></div>' +
    statusItemHtml('Claude API Key', claude.apiKey, masked, masked, claude.apiKey) +
    statusItemHtml('Claude Base URL', claude.baseUrl, claude.baseUrl, claude.baseUrl, claude.baseUrl) +
    statusItemHtml(byLanguage('Claude 模型', 'Claude Model'), data.claudeModel, data.claudeModel, data.claudeModel, data.claudeModel) +
    '</div>';
  bindDelegatedCopyButtons(grid, 'claudeStatusCopy');
  updateClaudeStatusTitle();
}

async function loadStatus() {
  let status;
  let editors;
  try {
    [status, editors] = await Promise.all([invoke('get_status'), invoke('get_detected_editors')]);
  } catch (error) {
    showToast(t('loadStatusFailed', { error: String(error) }), 'error');
    return;
  }
  detectedEditors = editors && typeof editors === 'object' ? editors : {};
  lastClaudeStatus = status || null;
  renderClaudeStatus(lastClaudeStatus);
  renderNavigationStatus();
}

async function loadProfiles() {
  let list;
  try {
    list = await invoke('get_profiles');
  } catch (error) {
    showToast(t('loadProfilesFailed', { error: String(error) }), 'error');
    return;
  }
  showStoreNotice(list);
  profiles = asList(list);
  renderProfiles();
  if (lastClaudeStatus) renderClaudeStatus(lastClaudeStatus);
  renderNavigationStatus();
}

function roleModelBadgesHtml(profile) {
  const roles = [['S', 'sonnetModel', 'ANTHROPIC_DEFAULT_SONNET_MODEL'], ['O', 'opusModel', 'ANTHROPIC_DEFAULT_OPUS_MODEL'],
    ['H', 'haikuModel', 'ANTHROPIC_DEFAULT_HAIKU_MODEL']];
  const badges = roles.filter(([, field]) => profile[field]).map(([letter, field, env]) => {
    const value = String(profile[field]);
    const shown = value.length > 20 ? value.slice(0, 19) + '…' : value;
    return '<span class="role-model-badge" title="' + esc(env + '=' + value) + '"><b>' + letter + '</b> ' + esc(shown) + '</span>';
  });
  return badges.length ? '<div class="profile-field role-models">' + badges.join('') + '</div>' : '';
}

function claudeProfileCardHtml(profile) {
  const badges = [];
  if (profile.proxyTakeover) badges.push('<span class="takeover-badge" title="' + esc(t('proxyTakeoverHint')) + '">' + esc(t('proxyTakeoverBadge')) + '</span>');
  if (profile.proxyFailover) badges.push('<span class="failover-badge" title="' + esc(t('proxyFailoverHint')) + '">' + esc(t('proxyFailoverBadge')) + '</span>');
  if (profile.isActive) badges.push('<span class="active-badge">' + esc(t('inUse')) + '</span>');
  if (helpers.isForeignKey(profile.apiKey)) {
    badges.push('<span class="foreign-key-badge" title="' + esc(t('foreignKeyHint')) + '">' + esc(t('foreignKeyBadge')) + '</span>');
  }
  let body = profileFieldHtml('Claude API Key', maskKey(profile.apiKey || '')) +
    profileFieldHtml('Claude Base URL', truncUrl(profile.baseUrl, 50), profile.baseUrl || '');
  if (profile.apiFormat === 'openai_chat') {
    body += profileFieldHtml(byLanguage('API 格式', 'API Format'), byLanguage('OpenAI Chat（经本地代理）', 'OpenAI Chat (via local proxy)'));
  }
  if (profile.modelId) body += profileFieldHtml(byLanguage('Claude 模型', 'Claude Model'), profile.modelId);
  body += roleModelBadgesHtml(profile);
  body += callPageHook('balance', 'rowHtml', 'claude', profile) || '';
  return profileCardHtml(profile, badges.join(''), body, '');
}

function renderProfiles() {
  const grid = $('profilesGrid');
  if (!grid) return;
  renderProfileGrid(grid, profiles, { kind: 'claude', flag: 'claudeGrid', cardHtml: claudeProfileCardHtml,
    emptyTitle: t('noConfigsTitle'), emptyDesc: t('noConfigsDesc') });
  updateClaudeStatusTitle();
  updateProxyHealthPanel();
}

// ---- proxy health panel ----

function proxyInUse() {
  const active = activeClaudeProfile();
  return Boolean(active && (active.apiFormat === 'openai_chat' || active.proxyTakeover === true));
}

function updateProxyHealthPanel() {
  const section = $('claudeProxyHealthSection');
  const shown = proxyInUse();
  if (section) section.hidden = !shown;
  if (shown && activeConsolePage === 'claude') startProxyHealthRefresh();
  else stopProxyHealthRefresh();
}

function startProxyHealthRefresh() {
  stopProxyHealthRefresh();
  refreshProxyHealth();
  proxyHealthTimer = setInterval(() => {
    const section = $('claudeProxyHealthSection');
    if (activeConsolePage !== 'claude' || !section || section.hidden) {
      stopProxyHealthRefresh();
      return;
    }
    refreshProxyHealth();
  }, PROXY_HEALTH_INTERVAL_MS);
}

function stopProxyHealthRefresh() {
  if (proxyHealthTimer) clearInterval(proxyHealthTimer);
  proxyHealthTimer = null;
  proxyHealthBusy = false;
}

async function refreshProxyHealth() {
  if (proxyHealthBusy) return;
  proxyHealthBusy = true;
  try {
    renderProxyHealth(await invoke('claude_proxy_health'));
  } catch (error) {
    console.warn('claude_proxy_health failed:', sanitizeForLog(error));
  } finally {
    proxyHealthBusy = false;
  }
}

const BREAKER_STATES = {
  closed: ['proxyBreakerClosed', 'breaker-closed'],
  open: ['proxyBreakerOpen', 'breaker-open'],
  half_open: ['proxyBreakerHalfOpen', 'breaker-half-open'],
};

function proxyUpstreamRowHtml(row) {
  const primary = row.role === 'primary';
  const [labelKey, cls] = BREAKER_STATES[row.state] || BREAKER_STATES.closed;
  let hover = t('proxyHealthStatsTitle') + ': ' + (Number(row.totalFailures) || 0) + '/' + (Number(row.totalRequests) || 0);
  if (row.lastError) hover += '\n' + row.lastError;
  return '<div class="proxy-upstream-row' + (primary ? ' is-primary' : '') + '" title="' + esc(hover) + '">' +
    '<span class="proxy-role">' + esc(t(primary ? 'proxyHealthPrimaryLabel' : 'proxyHealthFailoverLabel')) + '</span>' +
    '<span class="proxy-url">' + esc(truncUrl(row.baseUrl, 42)) + '</span>' +
    (row.model ? '<span class="proxy-model">' + esc(row.model) + '</span>' : '') +
    '<span class="breaker-badge ' + cls + '">' + esc(t(labelKey)) + '</span></div>';
}

function renderProxyHealth(data) {
  if (!data) return;
  const grid = $('proxyHealthGrid');
  if (!grid) return;
  const rows = Array.isArray(data.health) ? data.health : [];
  const primary = rows.filter((r) => r && r.role === 'primary');
  const failover = rows.filter((r) => r && r.role !== 'primary');
  let last = null;
  rows.forEach((r) => {
    if (!r || !r.lastError) return;
    if (!last || (Number(r.lastErrorTs) || 0) > (Number(last.lastErrorTs) || 0)) last = r;
  });
  const lastText = last ? String(last.lastError) : '';
  const lastShown = lastText.length > 120 ? lastText.slice(0, 119) + '…' : lastText;
  const count = Number(data.failoverCount);
  grid.innerHTML = '<div class="status-card">' +
    '<div class="status-field"><span class="status-label">' + esc(t('proxyHealthStatusLabel')) + '</span><span class="status-value">' +
    '<span class="proxy-run-dot ' + (data.running ? 'is-running' : 'is-stopped') + '"></span> ' +
    esc(data.running ? t('proxyHealthRunning', { port: data.port }) : t('proxyHealthStopped')) + '</span></div>' +
    '<div class="proxy-upstreams">' + primary.map(proxyUpstreamRowHtml).join('') +
    (failover.length ? failover.map(proxyUpstreamRowHtml).join('') : '<div class="mgmt-item-desc">' + esc(t('proxyHealthPoolEmpty')) + '</div>') + '</div>' +
    '<div class="status-field"><span class="status-label">' + esc(t('proxyHealthFailoverCountLabel')) + '</span><span class="status-value">' +
    (Number.isFinite(count) ? count : 0) + '</span></div>' +
    '<div class="status-field"><span class="status-label">' + esc(t('proxyHealthLastErrorLabel')) + '</span><span class="status-value"' +
    (last ? ' title="' + esc(lastText) + '"' : '') + '>' + esc(last ? lastShown : t('proxyHealthNoError')) + '</span></div></div>';
}

async function handleProxyHealthReset() {
  const button = $('proxyHealthResetBtn');
  if (button) button.disabled = true;
  try {
    await invoke('claude_proxy_reset_breaker');
    renderProxyHealth(await invoke('claude_proxy_health'));
    showToast(t('proxyHealthResetDone'), 'success');
  } catch (error) {
    showToast(String(error), 'error');
  } finally {
    if (button) button.disabled = false;
  }
}

// ---- the Claude Code switch ----

function partialSuccessText(outcome) {
  const ok = outcome.okParts.map((part) => (part.key ? t(part.key) : part.text)).join(', ') || '--';
  return t('partialSuccess', { ok, errors: outcome.errors });
}

async function handleSwitch(id) {
  if (isSwitchingProfile) return;
  const profile = profiles.find((p) => p && String(p.id) === String(id));
  if (!profile) return;
  isSwitchingProfile = true;
  switchCancelPressed = false;
  switchRequestSent = false;
  try {
    showSwitchOverlay(profile.name, 'claude');
    await waitForNextPaint();
    progressUnlisten = await listen('switch-progress', (event) => updateSwitchProgress(event ? event.payload : null));
    let result;
    if (switchCancelPressed) {
      result = { success: false, cancelled: true, rolledBack: true, errors: [], results: {}, profileName: profile.name };
    } else {
      switchRequestSent = true;
      result = (await invoke('switch_profile', { id: profile.id })) || {};
    }
    if (result.success) {
      completeSwitchOverlay();
      setSwitchSteps(['done', 'done', 'done']);
      await delay(CLAUDE_SWITCH_HOLD_MS);
    }
    const outcome = helpers.switchOutcome(result, detectedEditors);
    const text = outcome.key === 'partialSuccess' ? partialSuccessText(outcome) : t(outcome.key, outcome.params);
    showToast(text, outcome.type);
    if (switchCancelPressed && !result.cancelled) showToast(t('cancelTooLate'), 'warning');
  } catch (error) {
    showToast(t('switchFailed', { error: String(error) }), 'error');
  } finally {
    if (progressUnlisten) {
      try {
        progressUnlisten();
      } catch (_) {
        // The subscription is gone already.
      }
    }
    progressUnlisten = null;
    hideSwitchOverlay();
    isSwitchingProfile = false;
  }
  await Promise.all([loadProfiles(), loadStatus()]);
}

async function handleCancelSwitch() {
  setText('switchStepLabel', t('progressCancelling'));
  const button = $('switchCancelBtn');
  if (button) button.disabled = true;
  switchCancelPressed = true;
  if (!switchRequestSent) return;
  try {
    await invoke('cancel_switch');
  } catch (error) {
    showToast(String(error), 'error');
  }
}

function handleSyncNow() {
  const active = activeClaudeProfile();
  if (!active) {
    showToast(byLanguage('没有活动配置，请先切换到一个配置', 'No active profile. Switch to one first.'), 'warning');
    return undefined;
  }
  return handleSwitch(active.id);
}

function handleImport() {
  return importCurrentProfile({
    ask: () => askImportName(
      byLanguage('系统将从当前 Claude 环境读取 API Key、Base URL 和模型，并保存为新配置。',
        'Reads the API Key, Base URL and model Claude Code uses now and saves them as a new profile.'),
      byLanguage('导入当前 Claude 配置', 'Import Current Claude Settings'), t('importDefaultName')),
    command: 'import_current',
    done: () => t('toastImported'),
    reload: async () => {
      await loadProfiles();
      await loadStatus();
    },
  });
}

// ---- Claude Code profile dialog ----

let editingId = null;
let profileSaving = false;

function renderClaudePresetOptions() {
  renderPresetOptions('profilePresetSelect', CLAUDE_PRESETS, t('providerPresetCustom'));
}

function getSelectedClaudePreset() {
  const select = $('profilePresetSelect');
  return (select && CLAUDE_PRESETS.find((row) => row.id === select.value)) || null;
}

function updateProxyFailoverGroupVisibility() {
  const format = $('profileApiFormat');
  const takeover = $('profileProxyTakeoverGroup');
  if (takeover) takeover.hidden = Boolean(format && format.value === 'openai_chat');
  const failover = $('profileProxyFailoverGroup');
  if (failover) failover.hidden = false;
}

function clearClaudeDialogResults() {
  clearEndpointResults('claude');
  clearProviderInlineStatus('claude');
  clearModelResults('claude');
}

function applyClaudePreset(preset) {
  if (!preset) return;
  const written = [];
  const name = $('profileName');
  if (name && !name.value.trim()) {
    name.value = presetName(preset);
    written.push('profileName');
  }
  $('profileBaseUrl').value = preset.baseUrl;
  $('profileModelId').value = preset.model || '';
  $('profileApiFormat').value = 'anthropic';
  written.push('profileBaseUrl', 'profileModelId', 'profileApiFormat');
  highlightPresetOverwrite(written);
  updateProxyFailoverGroupVisibility();
  updateProviderNameValidation('claude');
  clearClaudeDialogResults();
}

function openModal(profile) {
  const p = profile || null;
  editingId = p ? p.id : null;
  setText('modalTitle', t(p ? 'editConfig' : 'addConfig'));
  setField('profileId', p ? p.id : '');
  renderClaudePresetOptions();
  $('profilePresetSelect').value = '';
  setField('profileName', p && p.name);
  setField('profileApiKey', p && p.apiKey);
  setField('profileBaseUrl', p && p.baseUrl);
  setField('profileModelId', p && p.modelId);
  $('profileApiFormat').value = (p && p.apiFormat) || 'anthropic';
  $('profileProxyFailover').checked = Boolean(p && p.proxyFailover);
  $('profileProxyTakeover').checked = Boolean(p && p.proxyTakeover);
  $('profileSaveAndActivate').checked = false;
  updateProxyFailoverGroupVisibility();
  setField('profileSonnetModel', p && p.sonnetModel);
  setField('profileOpusModel', p && p.opusModel);
  setField('profileHaikuModel', p && p.haikuModel);
  $('profileModelMappingSection').open = Boolean(p && (p.sonnetModel || p.opusModel || p.haikuModel));
  clearClaudeDialogResults();
  startProviderNameValidation('claude');
  $('modalOverlay').classList.add('open');
  document.body.classList.add('modal-open');
  $('profileName').focus();
}

function closeModal() {
  const overlay = $('modalOverlay');
  if (overlay) overlay.classList.remove('open');
  document.body.classList.remove('modal-open');
  editingId = null;
}

function readClaudeDialog() {
  const value = (id) => ($(id) ? $(id).value.trim() : '');
  const baseUrl = value('profileBaseUrl');
  const apiFormat = value('profileApiFormat') || 'anthropic';
  const role = (id) => value(id) || null;
  return {
    name: value('profileName'), apiKey: value('profileApiKey'), baseUrl, modelId: value('profileModelId'), apiFormat,
    sonnetModel: role('profileSonnetModel'), opusModel: role('profileOpusModel'), haikuModel: role('profileHaikuModel'),
    proxyFailover: $('profileProxyFailover').checked && baseUrl !== '',
    proxyTakeover: apiFormat !== 'openai_chat' && $('profileProxyTakeover').checked && baseUrl !== '',
  };
}

async function handleSubmit(event) {
  if (event) event.preventDefault();
  const form = $('profileForm');
  if (form && typeof form.reportValidity === 'function' && !form.reportValidity()) return;
  if (profileSaving) return;
  const adding = editingId === null || editingId === undefined;
  const id = editingId;
  const previous = adding ? null : profiles.find((p) => String(p.id) === String(id)) || null;
  if (!updateProviderNameValidation('claude')) return;
  if (!checkProfileValues('claude')) return;
  const values = readClaudeDialog();
  const activate = $('profileSaveAndActivate').checked;
  if (values.apiFormat === 'openai_chat') {
    if (!values.baseUrl) {
      showToast(t('claudeApiFormatNeedsBaseUrl'), 'warning');
      return;
    }
    if (!values.modelId) {
      showToast(t('claudeApiFormatNeedsModel'), 'warning');
      return;
    }
  }
  profileSaving = true;
  const button = $('submitBtn');
  setButtonBusy(button, true, t('toastSaving'));
  try {
    if (adding) {
      await invoke('add_profile', { ...values, modelId: values.modelId || null });
      showToast(t('toastAdded'), 'success');
    } else {
      await invoke('update_profile', { id, ...values });
      showToast(t('toastUpdated'), 'success');
    }
    closeModal();
    await loadProfiles();
    await loadStatus();
    if (activate) {
      const saved = profiles.find((p) => p && p.name === values.name);
      if (saved) await handleSwitch(saved.id);
    } else if (adding) {
      switchConsolePage('claude');
    } else if (previous && previous.isActive && helpers.runtimeProfileFieldsChanged(previous, values)) {
      await handleSwitch(id);
    }
  } catch (error) {
    showToast(String(error), 'error');
  } finally {
    profileSaving = false;
    setButtonBusy(button, false);
  }
}

function bindClaudeDialog() {
  on('profileForm', 'submit', handleSubmit);
  on('modalClose', 'click', closeModal);
  on('cancelBtn', 'click', closeModal);
  bindOverlayDismiss('modalOverlay', closeModal);
  on('profilePresetSelect', 'change', () => applyClaudePreset(getSelectedClaudePreset()));
  on('profileApiFormat', 'change', updateProxyFailoverGroupVisibility);
  on('profileBaseUrl', 'focus', () => tryClipboardAutoFill('url', 'profileBaseUrl'));
  on('profileBaseUrl', 'input', () => clearProviderInlineStatus('claude'));
  on('profileApiKey', 'input', () => clearProviderInlineStatus('claude'));
  on('profileModelFetchBtn', 'click', () => handleModelFetch('claude'));
  on('profileEndpointTestBtn', 'click', () => handleEndpointTest('claude'));
}

function bindClaudeConsoleControls() {
  on('claudePageAddBtn', 'click', () => openModal(null));
  on('claudePageImportBtn', 'click', handleImport);
  on('claudeSyncBtn', 'click', handleSyncNow);
  on('proxyHealthResetBtn', 'click', handleProxyHealthReset);
  on('switchCancelBtn', 'click', handleCancelSwitch);
  bindClaudeDialog();
}

function applyClaudeLanguage() {
  updateClaudeStatusTitle();
  renderClaudePresetOptions();
  const overlay = $('modalOverlay');
  if (overlay && overlay.classList.contains('open')) setText('modalTitle', t(editingId ? 'editConfig' : 'addConfig'));
}

LumenholdPages.define('claude', {
  bind: bindClaudeConsoleControls,
  enter: () => Promise.all([loadStatus(), loadProfiles()]),
  leave: stopProxyHealthRefresh,
  language: applyClaudeLanguage,
  rerender: () => {
    renderProfiles();
    return loadStatus();
  },
  startupLoads: () => [['loadStatus', loadStatus], ['loadProfiles', loadProfiles]],
  navState: claudeNavState,
});
