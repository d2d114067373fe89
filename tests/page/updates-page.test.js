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
  assert.ok(deb.includes('sudo apt install /home/u/.config/x/updates/Lumenhold_9.1.0_amd64.deb'), deb);
  // The command the program wrote for it (quoted where a shell would split it) wins.
  const quoted = text({ filePath: '/home/u/My Data/x.deb', fileName: 'x.deb' },
    { state: 'saved', filePath: '/home/u/My Data/x.deb', installCommand: "sudo apt install '/home/u/My Data/x.deb'" });
  assert.ok(quoted.endsWith("sudo apt install '/home/u/My Data/x.deb'"), quoted);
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

test('savedUpdateState: what the program kept, shown over what the page offers', () => {
  const state = fn('savedUpdateState');
  const table = [
    { saved: { state: 'saved', installCommand: 'sudo apt install /d/x.deb' }, want: 'saved' },
    { saved: { state: 'saved', installCommand: '' }, want: '' },
    { saved: { state: 'installed', installCommand: '' }, want: 'installed' },
    { saved: { state: 'none' }, want: '' },
    { saved: null, want: '' },
  ];
  for (const c of table) assert.equal(state(c.saved), c.want, JSON.stringify(c.saved));
});

// The start-up asks the program what it kept; the button then copies the
// command of a saved package (nothing is downloaded again), and restarts
// once the package manager has installed it.
test('a saved package: the button copies its command, installed it restarts', async () => {
  let saved = { state: 'saved', latestVersion: 'v9.9.9', fileName: 'x.deb', filePath: '/d/updates/x.deb',
    installCommand: 'sudo apt install /d/updates/x.deb' };
  const bridge = fakeBridge({
    check_app_update: { currentVersion: '3.2.11', latestVersion: 'v9.9.9', hasUpdate: true, installMode: 'package' },
    get_saved_update: () => saved,
    restart_for_update: null,
    get_app_settings: {},
  });
  const p = loadPage({ bridge });
  await settle();
  await p.value('checkForUpdatesOnStartup')();
  assert.equal(p.value('savedUpdateState(savedUpdate)'), 'saved');
  p.value("navigator.clipboard = { writeText: (text) => { globalThis.copied = text; return Promise.resolve(); } }");
  bridge.calls.length = 0;
  await p.value('handleUpdateButton')();
  assert.deepEqual(bridge.calls.map((c) => c.command).filter((c) => c.includes('update')), []);
  assert.equal(p.value('globalThis.copied'), 'sudo apt install /d/updates/x.deb');

  saved = { ...saved, state: 'installed' };
  await p.value('loadSavedUpdate')();
  await p.value('handleUpdateButton')();
  assert.deepEqual(bridge.calls.map((c) => c.command).filter((c) => c.includes('update')),
    ['get_saved_update', 'restart_for_update']);

  // A failed read keeps the last answer.
  const failing = loadPage({ bridge: fakeBridge({ get_saved_update: { error: 'gone' }, check_app_update: { error: 'offline' } }) });
  await settle();
  await failing.value('checkForUpdatesOnStartup')();
  assert.equal(failing.value('savedUpdate'), null);
  assert.ok(failing.logs.some((l) => String(l.args[0]).startsWith('Saved update state failed:')));
});

test('the check of a saved package and its texts in both languages', () => {
  const p = loadPage({ bridge: fakeBridge({}) });
  const say = (lang, text) => { p.value(`currentLang = '${lang}'`); return p.value('localizeProgramText')(text); };
  const cases = [
    { lang: 'en', text: '下载的文件不是 Lumenhold 的 Debian 安装包（不是 ar 归档）',
      want: 'The downloaded file is not a Debian package of Lumenhold (it is not an ar archive)' },
    { lang: 'en', text: '下载的文件不是 Lumenhold 的 Debian 安装包（版本为 9.9.8，不是 v9.9.9）',
      want: 'The downloaded file is not a Debian package of Lumenhold (its version is 9.9.8, not v9.9.9)' },
    { lang: 'en', text: '下载的文件不是 Lumenhold 的 Debian 安装包（control.tar 的压缩方式不受支持: control.tar.xz）',
      want: 'The downloaded file is not a Debian package of Lumenhold (its control member is packed in a way not read here: control.tar.xz)' },
    { lang: 'zh', text: '下载的文件不是 Lumenhold 的 Debian 安装包（文件不完整）',
      want: '下载的文件不是 Lumenhold 的 Debian 安装包（文件不完整）' },
    { lang: 'en', text: '没有已安装、等待重启的新版本', want: 'No newer version is installed and waiting for a restart' },
  ];
  for (const c of cases) assert.equal(say(c.lang, c.text), c.want, c.text);
  const t = p.value('t');
  for (const lang of ['zh', 'en']) {
    p.value(`currentLang = '${lang}'`);
    assert.ok(t('updatePillSavedText', { version: 'v9.9.9' }).startsWith('v9.9.9'));
    const hint = t('supportHintUpdateSaved', { version: 'v9.9.9', command: 'sudo apt install /d/x.deb' });
    assert.ok(hint.includes('v9.9.9') && hint.endsWith('sudo apt install /d/x.deb'), hint);
    assert.ok(t('updatePillInstalledText', { version: 'v9.9.9' }).includes('v9.9.9'));
  }
});
