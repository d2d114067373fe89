'use strict';
// The update state's rules: the progress payload, the version parameters,
// the quiet start-up check and the settings button that installs right
// after a check found a newer version.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, fakeBridge } = require('./support/page-context');

function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}

const page = loadPage({ bridge: fakeBridge({}) });
const fn = (name) => page.value(name);

test('updateProgressOf: percentage and busy action of a payload', () => {
  const table = [
    { payload: { step: 45, total: 90, label: 'download' }, want: { percent: 50, action: 'download' } },
    { payload: { step: 45 }, want: { percent: 45, action: 'download' } },
    { payload: { step: 92, total: 0, label: 'install' }, want: { percent: 92, action: 'install' } },
    { payload: { step: 100, total: 100, label: 'done' }, want: { percent: 100, action: 'install' } },
    { payload: { step: 90, label: 'open' }, want: { percent: 90, action: 'install' } },
    { payload: { step: 5, label: 'prepare' }, want: { percent: 5, action: 'download' } },
    { payload: { step: 500, total: 100 }, want: { percent: 100, action: 'download' } },
    { payload: null, want: { percent: 0, action: 'download' } },
  ];
  for (const c of table) assert.deepEqual({ ...fn('updateProgressOf')(c.payload) }, c.want, JSON.stringify(c.payload));
});

test('updateVersionParams: version tags with one leading v', () => {
  assert.deepEqual({ ...fn('updateVersionParams')({ currentVersion: '3.2.11', latestVersion: 'v3.2.12' }) },
    { currentVersion: 'v3.2.11', latestVersion: 'v3.2.12', version: 'v3.2.12' });
  assert.deepEqual({ ...fn('updateVersionParams')(null) }, { currentVersion: '', latestVersion: '', version: '' });
});

test('a failed start-up check shows nothing and keeps the earlier answer', async () => {
  const p = loadPage({ bridge: fakeBridge({ check_app_update: { error: 'offline' } }) });
  await settle();
  p.logs.length = 0;
  await p.value('checkForUpdatesOnStartup')();
  assert.equal(p.value('updateInfo'), null);
  assert.equal(p.value('updateBusy'), false);
  assert.ok(p.logs.some((l) => String(l.args[0]).startsWith('Startup update check failed:')));
});

test('the settings button installs right after a check that found a newer version', async () => {
  // The start-up check fails, so the button starts in its check mode.
  let checks = 0;
  const bridge = fakeBridge({
    check_app_update: () => (checks++ === 0 ? Promise.reject('offline')
      : { currentVersion: '3.2.11', latestVersion: 'v9.0.0', hasUpdate: true }),
    install_app_update: { latestVersion: '9.0.0', fileName: 'lumenhold', filePath: '', releaseUrl: 'x' },
    get_app_settings: {},
  });
  const p = loadPage({ bridge });
  await settle();
  bridge.calls.length = 0;
  await p.value('handleUpdateButton')();
  const sent = bridge.calls.map((c) => c.command);
  assert.deepEqual(sent.filter((c) => c.endsWith('_update')), ['check_app_update', 'install_app_update']);
  assert.ok(bridge.listened.includes('update-download-progress'));
});

test('a build that cannot install updates sends the button and the pill to the download page', async () => {
  const bridge = fakeBridge({
    check_app_update: { currentVersion: '3.2.11', latestVersion: 'v9.0.0', hasUpdate: true,
      installMode: 'page', canAutoUpdate: false },
    open_external_target: null,
    get_app_settings: {},
  });
  const p = loadPage({ bridge });
  await settle();
  await p.value('checkForUpdatesOnStartup')();
  const t = p.value('t');
  const hint = p.value('updateAvailableHint');
  const params = { currentVersion: 'v3.2.11', latestVersion: 'v9.0.0', version: 'v9.0.0' };
  const table = [
    { mode: 'page', want: 'supportHintUpdatePage' },
    { mode: 'package', want: 'supportHintUpdatePackage' },
    { mode: 'signed', want: 'supportHintUpdateAvailable' },
    { mode: undefined, want: 'supportHintUpdateAvailable' },
  ];
  for (const c of table) assert.equal(hint({ installMode: c.mode }, params), t(c.want, params), String(c.mode));
  for (const key of ['supportHintUpdatePage', 'updatePageBtn', 'updatePillPageAction'])
    assert.ok(!t(key, params).includes('自动安装') && !/automatically/.test(t(key, params)), key);
  bridge.calls.length = 0;
  await p.value('handleUpdateButton')();
  const sent = bridge.calls.map((c) => c.command);
  assert.ok(!sent.includes('install_app_update'), sent.join());
  assert.ok(sent.includes('open_external_target'), sent.join());
});

test('nothing newer: the button only checks', async () => {
  const bridge = fakeBridge({
    check_app_update: { currentVersion: '3.2.11', latestVersion: 'v3.2.11', hasUpdate: false },
    get_app_settings: {},
  });
  const p = loadPage({ bridge });
  await settle();
  bridge.calls.length = 0;
  await p.value('handleUpdateButton')();
  assert.deepEqual(bridge.calls.map((c) => c.command).filter((c) => c.endsWith('_update')), ['check_app_update']);
});

test('updateInstalledText: a saved package names the apt command, an in-place install the restart', () => {
  const text = fn('updateInstalledText');
  assert.equal(text({ filePath: '', fileName: 'lumenhold' }), page.value('t')('toastUpdateDownloaded'));
  assert.equal(text(null), page.value('t')('toastUpdateDownloaded'));
  const deb = text({ filePath: '/home/u/.config/x/updates/Lumenhold_9.1.0_amd64.deb', fileName: 'Lumenhold_9.1.0_amd64.deb' });
  assert.ok(deb.includes('/home/u/.config/x/updates/Lumenhold_9.1.0_amd64.deb'), deb);
  assert.ok(deb.includes('sudo apt install ./Lumenhold_9.1.0_amd64.deb'), deb);
  const other = text({ filePath: '/d/updates/Lumenhold_9.1.0.AppImage', fileName: 'Lumenhold_9.1.0.AppImage' });
  assert.ok(other.includes('/d/updates/Lumenhold_9.1.0.AppImage') && !other.includes('apt'), other);
});

test('a release note in the page language, else in the other one', () => {
  const itemText = fn('itemText');
  const both = { type: 'fix', text: '修复问题', textEn: 'Fixed a fault' };
  const table = [
    { item: both, lang: 'zh', want: '修复问题' },
    { item: both, lang: 'en', want: 'Fixed a fault' },
    // The older form: Chinese only.
    { item: { type: 'fix', text: '修复问题' }, lang: 'en', want: '修复问题' },
    { item: { type: 'fix', textEn: 'Fixed a fault' }, lang: 'zh', want: 'Fixed a fault' },
    { item: { type: 'fix', text: '修复问题', textEn: '  ' }, lang: 'en', want: '修复问题' },
    { item: { type: 'fix', text: 7, textEn: 'Fixed a fault' }, lang: 'zh', want: 'Fixed a fault' },
    { item: null, lang: 'en', want: '' },
  ];
  for (const c of table) assert.equal(itemText(c.item, c.lang), c.want, JSON.stringify(c));
});
