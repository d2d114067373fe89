'use strict';
// The update notice, the signed install, the changelog and the usage guide
// against a copy of the program in its serve host, with a loopback download
// page and update feed: the start-up check shows the pill for a newer
// version and nothing on failure; the settings button installs with the bar
// following the events, after which both programs of the copy are replaced
// and it restarts into the signed payload; the changelog shows once and is marked seen only when closed; the
// guide's never-again button saves the setting.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const zlib = require('node:zlib');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { skipWithoutProgram, waitFor, waitForToast, waitRevealed, waitUntil } = require('./support/setup');
const { launchBrowser, openPage, saveScreenshot } = require('./support/browser');
const program = require('./support/program');

const FIXTURES = path.join(__dirname, '..', 'fixtures', 'updates');

// A minisign signature file over `message`, Base64 as the feed carries it.
function sign(message) {
  const key = fs.readFileSync(path.join(FIXTURES, 'test_update_signing_key.pem'));
  const pubFile = Buffer.from(fs.readFileSync(path.join(FIXTURES, 'test_update_key.pub'), 'utf8').trim(), 'base64').toString();
  const keyId = Buffer.from(pubFile.split('\n')[1], 'base64').subarray(2, 10);
  const sig = crypto.sign(null, message, key);
  const comment = 'timestamp:1700000000\tfile:lumenhold';
  const global = crypto.sign(null, Buffer.concat([sig, Buffer.from(comment)]), key);
  const file = 'untrusted comment: signature from minisign secret key\n' +
    Buffer.concat([Buffer.from('Ed'), keyId, sig]).toString('base64') + '\ntrusted comment: ' + comment + '\n' +
    global.toString('base64') + '\n';
  return Buffer.from(file).toString('base64');
}

// A Debian package of the program at `version`: an ar archive of
// debian-binary, a gzipped control member and `size` bytes of data.
function debOf(version, size) {
  const tarEntry = (name, data) => {
    const h = Buffer.alloc(512);
    const octal = (n, width) => n.toString(8).padStart(width - 1, '0') + '\0';
    h.write(name, 0);
    h.write(octal(0o644, 8), 100);
    h.write(octal(0, 8), 108);
    h.write(octal(0, 8), 116);
    h.write(octal(data.length, 12), 124);
    h.write(octal(1700000000, 12), 136);
    h.write(' '.repeat(8), 148);
    h.write('0', 156);
    h.write('ustar\u000000', 257, 'latin1');
    let sum = 0;
    for (const b of h) sum += b;
    h.write(sum.toString(8).padStart(6, '0') + '\0 ', 148, 'latin1');
    return Buffer.concat([h, data, Buffer.alloc((512 - (data.length % 512)) % 512)]);
  };
  const member = (name, data) => Buffer.concat([
    Buffer.from(name.padEnd(16) + '1700000000'.padEnd(12) + '0'.padEnd(6) + '0'.padEnd(6) + '100644'.padEnd(8) +
      String(data.length).padEnd(10) + '`\n'),
    data, Buffer.alloc(data.length % 2)]);
  const control = Buffer.from(`Package: lumenhold\nVersion: ${version}\nArchitecture: amd64\n`);
  const tar = Buffer.concat([tarEntry('./control', control), Buffer.alloc(1024)]);
  return Buffer.concat([Buffer.from('!<arch>\n'), member('debian-binary', Buffer.from('2.0\n')),
    member('control.tar.gz', zlib.gzipSync(tar)), member('data.tar.gz', crypto.randomBytes(size))]);
}

const PAYLOAD = Buffer.from('#!/bin/sh\nprintf "%s" "started" > "$HOME/update-marker"\n' + '#'.repeat(200000) + '\n');
const DEB = debOf('9.0.0', 30000);
const WINDOW_PAYLOAD = Buffer.from('#!/bin/sh\necho window 9.0.0\n' + '#'.repeat(100000) + '\n');

function startFakes() {
  const state = { pageFails: false, deb: DEB };
  const server = http.createServer((req, res) => {
    if (req.url === '/') {
      if (state.pageFails) { res.writeHead(500); res.end('down'); return; }
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end('<a href="/files/Lumenhold_9.0.0_amd64.deb">Lumenhold_9.0.0_amd64.deb</a>');
    } else if (req.url === '/latest.json') {
      const arch = { x64: 'x86_64', arm64: 'aarch64' }[os.arch()] || os.arch();
      const base = `http://127.0.0.1:${server.address().port}`;
      res.writeHead(200, { 'Content-Type': 'application/json' });
      const entry = {
        url: base + '/files/lumenhold-9.0.0', signature: sign(PAYLOAD),
        window: { url: base + '/files/lumenhold-window-9.0.0', signature: sign(WINDOW_PAYLOAD) },
      };
      res.end(JSON.stringify({ version: '9.0.0', platforms: { ['linux-' + arch]: entry } }));
    } else if (req.url === '/files/Lumenhold_9.0.0_amd64.deb') {
      res.writeHead(200, { 'Content-Length': state.deb.length });
      res.end(state.deb);
    } else if (req.url === '/files/lumenhold-window-9.0.0') {
      res.writeHead(200, { 'Content-Length': WINDOW_PAYLOAD.length });
      res.end(WINDOW_PAYLOAD);
    } else if (req.url === '/files/lumenhold-9.0.0') {
      // Sent in pieces so that the bar has steps to follow.
      res.writeHead(200, { 'Content-Length': PAYLOAD.length });
      let at = 0;
      const next = () => {
        if (at >= PAYLOAD.length) { res.end(); return; }
        res.write(PAYLOAD.subarray(at, at + 50000));
        at += 50000;
        setTimeout(next, 20);
      };
      next();
    } else {
      res.writeHead(404); res.end();
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, state, url: `http://127.0.0.1:${server.address().port}` })));
}

test('update notice, signed install, changelog once and the usage guide', { skip: skipWithoutProgram, timeout: 600000 }, async () => {
  const fakes = await startFakes();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lumenhold-update-bin-'));
  const copy = path.join(dir, 'lumenhold');
  fs.copyFileSync(program.findProgram(), copy);
  fs.chmodSync(copy, 0o755);
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'lumenhold-e2e-'));
  const env = {
    LUMENHOLD_DOWNLOAD_PAGE_URL: fakes.url,
    LUMENHOLD_UPDATE_FEED_URL: fakes.url + '/latest.json',
    LUMENHOLD_ACCEPT_DEVELOPMENT_UPDATE_KEY: '1',
  };
  const served = await program.startProgram(copy, { env, home });
  const browser = await launchBrowser();
  try {
    const { page, context } = await openPage(browser, { startupDialogs: true });
    await page.goto(served.url);

    // The changelog of the installed version first; the guide only after it closed.
    await waitFor(page, () => document.getElementById('changelogOverlay').classList.contains('open'));
    assert.match(await page.textContent('#changelogVersion'), /^Lumenhold v3\.2\.11/);
    assert.equal(await page.evaluate(() => localStorage.getItem('lumenhold_changelog_seen_version')), null);
    assert.equal(await page.evaluate(() => document.getElementById('usageGuideOverlay').classList.contains('open')), false);

    // The start-up check found the newer installer on the download page.
    await waitFor(page, () => !document.getElementById('updatePillBanner').hidden);
    assert.match(await page.textContent('#updatePillText'), /v9\.0\.0/);

    await page.click('#changelogConfirm');
    assert.equal(await page.evaluate(() => localStorage.getItem('lumenhold_changelog_seen_version')), '3.2.11');
    await waitFor(page, () => document.getElementById('usageGuideOverlay').classList.contains('open'));
    await page.click('#usageGuideNeverBtn');
    await waitFor(page, () => !document.getElementById('usageGuideOverlay').classList.contains('open'));
    const settingsFile = path.join(home, '.config', 'com.lumenhold.desktop', 'settings.json');
    await waitUntil(() => fs.existsSync(settingsFile) && JSON.parse(fs.readFileSync(settingsFile, 'utf8')).neverShowUsageGuide === true,
      'neverShowUsageGuide saved');

    // A failing check shows nothing; the changelog is not shown again.
    fakes.state.pageFails = true;
    await page.reload();
    await waitFor(page, () => typeof uiRevealed !== 'undefined' && uiRevealed);
    await waitFor(page, () => typeof updateBusy !== 'undefined' && !updateBusy && updateBusyAction === null);
    assert.equal(await page.evaluate(() => document.getElementById('updatePillBanner').hidden), true);
    assert.equal(await page.evaluate(() => document.getElementById('changelogOverlay').classList.contains('open')), false);

    // The settings button checks, then installs with the bar following the events.
    fakes.state.pageFails = false;
    await page.evaluate(() => {
      window.seenPercents = [];
      new MutationObserver(() => window.seenPercents.push(document.getElementById('updateDownloadProgressBar').style.width))
        .observe(document.getElementById('updateDownloadProgressBar'), { attributes: true });
    });
    await page.evaluate(() => switchConsolePage('settings'));
    await page.click('#settingsUpdateBtn');
    await waitUntil(() => fs.existsSync(path.join(home, 'update-marker')), 'the installed payload started');
    assert.equal(fs.readFileSync(path.join(home, 'update-marker'), 'utf8'), 'started');
    assert.deepEqual(fs.readFileSync(copy), PAYLOAD);
    // Both programs are of the new version.
    assert.deepEqual(fs.readFileSync(path.join(dir, 'lumenhold-window')), WINDOW_PAYLOAD);
    const percents = await page.evaluate(() => window.seenPercents).catch(() => []);
    assert.ok(percents.some((w) => w !== '0%' && w !== '100%'), 'the bar moved: ' + JSON.stringify(percents));
    await context.close();
  } finally {
    await browser.close();
    await served.stop();
    fakes.server.close();
    fs.rmSync(dir, { recursive: true, force: true });
    fs.rmSync(home, { recursive: true, force: true });
  }
});

// A copy the package manager installed (a stand-in dpkg-query says so, and
// which version it installed) is not replaced: the button saves the
// download page's .deb once it is a package of the program at that version,
// the pill and Settings keep its path and command after the toast, a reload
// and a dismissal, and ask for a restart once the package manager has
// installed it. Both programs stay as they were.
test('a package install keeps the saved .deb and its command until it is installed', { skip: skipWithoutProgram, timeout: 600000 }, async () => {
  const fakes = await startFakes();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'lumenhold-update-bin-'));
  const copy = path.join(dir, 'lumenhold');
  fs.copyFileSync(program.findProgram(), copy);
  fs.chmodSync(copy, 0o755);
  const tools = path.join(dir, 'tools');
  fs.mkdirSync(tools);
  const installed = path.join(dir, 'installed');
  fs.writeFileSync(path.join(tools, 'dpkg-query'), [
    '#!/bin/sh',
    'case "$1" in',
    `--listfiles) [ "$2" = lumenhold ] && echo '${copy}' && exit 0 ;;`,
    `--show) [ -e '${installed}' ] && printf 'installed %s\\n' "$(cat '${installed}')" && exit 0 ;;`,
    'esac',
    'exit 1',
  ].join('\n') + '\n', { mode: 0o755 });
  fs.writeFileSync(path.join(tools, 'xdg-open'), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'lumenhold-e2e-'));
  const env = {
    PATH: tools + ':' + process.env.PATH,
    LUMENHOLD_DOWNLOAD_PAGE_URL: fakes.url,
    LUMENHOLD_UPDATE_FEED_URL: fakes.url + '/latest.json',
    LUMENHOLD_ACCEPT_DEVELOPMENT_UPDATE_KEY: '1',
  };
  const served = await program.startProgram(copy, { env, home });
  const browser = await launchBrowser();
  const saved = path.join(home, '.config', 'com.lumenhold.desktop', 'updates', 'Lumenhold_9.0.0_amd64.deb');
  const command = 'sudo apt install ' + saved;
  const visible = (id) => document.getElementById(id) && !document.getElementById(id).hidden;
  const text = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);
  const idle = (page) => waitFor(page, () => typeof updateBusy !== 'undefined' && !updateBusy);
  // The pill and the Settings card in both languages and themes.
  const shots = async (page, name) => {
    for (const [lang, theme] of [['zh', 'light'], ['zh', 'dark'], ['en', 'light'], ['en', 'dark']]) {
      await page.evaluate(([l, th]) => { setLanguage(l); setTheme(th); }, [lang, theme]);
      await saveScreenshot(page, `${name}-${lang}-${theme}.png`);
    }
    await page.evaluate(() => { setLanguage('zh'); setTheme('light'); });
  };
  try {
    const { page } = await openPage(browser);
    await page.goto(served.url);
    await waitFor(page, () => !document.getElementById('updatePillBanner').hidden);
    await page.evaluate(() => switchConsolePage('settings'));

    // A file that is no package of the program is refused, said and removed.
    fakes.state.deb = Buffer.from('this is not a package\n\n');
    assert.equal(fakes.state.deb.length, 23);
    await page.click('#settingsUpdateBtn');
    await waitForToast(page, '下载的文件不是 Lumenhold 的 Debian 安装包（不是 ar 归档）');
    assert.equal(fs.existsSync(saved), false);
    assert.equal(await page.evaluate(visible, 'settingsSavedUpdate'), false);
    await idle(page);

    fakes.state.deb = DEB;
    await page.click('#settingsUpdateBtn');
    await waitForToast(page, `新版本的安装包已保存到 ${saved}，并已打开其所在文件夹。请在终端运行：${command}`);
    assert.deepEqual(fs.readFileSync(saved), DEB);
    assert.equal((fs.statSync(saved).mode & 0o111), 0, 'the package is not made executable');
    // The toast fades; the pill and Settings keep saying it.
    await waitFor(page, () => document.querySelectorAll('#toastContainer .toast').length === 0);
    await idle(page);
    const keptOnThePage = async () => {
      await waitFor(page, (want) => !document.getElementById('updatePillBanner').hidden &&
        document.getElementById('updatePillCommandText').textContent === want, command);
      assert.equal(await text(page, 'updatePillText'), 'v9.0.0 已下载，安装命令：');
      assert.equal(await page.evaluate(visible, 'updatePillCommand'), true);
      assert.equal(await text(page, 'updatePillAction'), '复制命令');
      assert.equal(await page.evaluate(visible, 'settingsSavedUpdate'), true);
      assert.equal(await text(page, 'settingsSavedUpdatePath'), saved);
      assert.equal(await text(page, 'settingsSavedUpdateCommand'), command);
      assert.equal(await text(page, 'settingsUpdateBtnDesc'), 'v9.0.0 已下载，等待安装');
    };
    await keptOnThePage();
    await shots(page, 'update-saved');

    // The program keeps it: a reload shows it again.
    await page.reload();
    await waitRevealed(page);
    await page.evaluate(() => switchConsolePage('settings'));
    await keptOnThePage();

    // Dismissed: the package goes, and nothing is said of it.
    await page.click('#settingsSavedUpdateDismiss');
    await waitForToast(page, '已移除下载的安装包');
    assert.equal(fs.existsSync(saved), false);
    assert.equal(await page.evaluate(visible, 'settingsSavedUpdate'), false);
    assert.equal(await page.evaluate(() => document.getElementById('updatePillBanner').hidden), true);

    // Saved again, then installed by the package manager: coming back to the
    // window, the page asks for the restart.
    await page.click('#settingsUpdateBtn');
    await waitFor(page, () => !document.getElementById('settingsSavedUpdate').hidden);
    fs.writeFileSync(installed, '9.0.0');
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await waitFor(page, () => document.getElementById('updatePillText').textContent.includes('已安装'));
    assert.equal(await text(page, 'updatePillText'), '新版本 v9.0.0 已安装，重启 Lumenhold 即可使用');
    assert.equal(await text(page, 'updatePillAction'), '立即重启');
    assert.equal(await page.evaluate(visible, 'updatePillCommand'), false);
    assert.equal(await text(page, 'settingsUpdateBtnDesc'), '重启以使用新版本 v9.0.0');
    assert.equal(await page.evaluate(visible, 'settingsSavedUpdateRestart'), true);
    assert.equal(await page.evaluate(visible, 'settingsSavedUpdateDismiss'), false);
    await shots(page, 'update-installed');

    const original = fs.readFileSync(program.findProgram());
    assert.ok(fs.readFileSync(copy).equals(original), 'the installed program is left alone');
    assert.equal(fs.existsSync(path.join(dir, 'lumenhold-window')), false);
  } finally {
    await browser.close();
    await served.stop();
    fakes.server.close();
    fs.rmSync(dir, { recursive: true, force: true });
    fs.rmSync(home, { recursive: true, force: true });
  }
});

// "下载网站" and "GitHub 仓库" hand their links to xdg-open: one that fails
// (no display, no handler) is said so, never "opened".
test('the download and repository buttons report an opener that fails', { skip: skipWithoutProgram, timeout: 600000 }, async () => {
  const tools = fs.mkdtempSync(path.join(os.tmpdir(), 'lumenhold-opener-'));
  const opener = path.join(tools, 'xdg-open');
  const opened = path.join(tools, 'opened');
  fs.writeFileSync(opener, "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n", { mode: 0o755 });
  const served = await program.startProgram(program.findProgram(), { env: { PATH: tools + ':' + process.env.PATH } });
  const browser = await launchBrowser();
  try {
    const { page, problems } = await openPage(browser);
    await page.goto(served.url);
    await waitFor(page, () => typeof uiRevealed !== 'undefined' && uiRevealed);
    await page.evaluate(() => switchConsolePage('settings'));
    await page.click('#settingsDownloadBtn');
    // The program's two-language text, shown in the page's language.
    await waitForToast(page, 'xdg-open 未能打开（退出码 3）');
    await page.click('#settingsGithubBtn');
    await waitFor(page, () => [...document.querySelectorAll('#toastContainer .toast.error')].length >= 2);
    const shown = await page.evaluate(() => [...document.querySelectorAll('#toastContainer .toast')].map((t) => t.textContent));
    assert.ok(!shown.some((text) => text.startsWith('已打开')), JSON.stringify(shown));

    // An opener that works: the usual toast.
    fs.writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
    await page.click('#settingsGithubBtn');
    await waitForToast(page, '已打开仓库地址');
    assert.equal(fs.readFileSync(opened, 'utf8').trim().startsWith('https://'), true);
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await served.stop();
    fs.rmSync(tools, { recursive: true, force: true });
  }
});
