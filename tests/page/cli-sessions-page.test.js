'use strict';
// The CLI sessions page's resume: what a failed resume says.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, fakeBridge } = require('./support/page-context');

const cases = [
  { desc: 'a terminal that did not start is shown as the program says it',
    error: '启动终端恢复 Claude 会话失败: 未找到终端程序 (x-terminal-emulator, gnome-terminal, konsole, xterm)',
    want: '启动终端恢复 Claude 会话失败: 未找到终端程序 (x-terminal-emulator, gnome-terminal, konsole, xterm)' },
  { desc: 'any other refusal gets the page\'s prefix', error: '会话 ID 含非法字符，已拒绝执行',
    want: '恢复会话失败：会话 ID 含非法字符，已拒绝执行' },
];

for (const c of cases) {
  test(`resumeCliSession: ${c.desc}`, async () => {
    const bridge = fakeBridge({ resume_cli_session: { error: c.error } });
    const p = loadPage({ bridge });
    const shown = [];
    p.exports.showToast = (message, type) => shown.push([String(message), type]);
    p.exports.setButtonBusy = () => {};
    p.value("cliSessionsData = [{ app: 'claude', id: 'abc', cwd: '/work' }]");
    await p.exports.resumeCliSession(0, null);
    // The start-up loads, which this bridge does not answer, toast too.
    assert.deepEqual(shown.filter(([text]) => text.includes('会话')), [[c.want, 'error']]);
    const sent = bridge.calls.filter((x) => x.command === 'resume_cli_session').map((x) => x.args);
    assert.deepEqual(JSON.parse(JSON.stringify(sent)), [{ app: 'claude', id: 'abc', cwd: '/work' }]);
  });
}
