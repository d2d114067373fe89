'use strict';
// The Prompts tool against the real program in its serve host, temporary
// HOME: a new preset saved once however fast Save is pressed, activated into
// CLAUDE.md, and the CLAUDE.md editor's save.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { skipWithoutProgram, withServedPage, waitFor, waitForToast } = require('./support/setup');

const presetNames = (page) => page.evaluate(() => [...document.querySelectorAll('#promptPresetList .prompt-preset-item .prompt-preset-name')]
  .map((el) => el.textContent));

test('the Prompts tool in the serve host', { skip: skipWithoutProgram }, async () => {
  await withServedPage({}, async ({ program, page, problems }) => {
    const claudeMd = path.join(program.home, '.claude', 'CLAUDE.md');
    await page.click('#developerToolsNav');
    await page.click('#developerToolsPromptsTab');
    await waitFor(page, () => document.querySelectorAll('#promptTemplatesGrid .prompt-template-card').length === 17);
    await waitFor(page, () => document.querySelector('#promptPresetList .discover-empty') !== null);

    // Count what is sent; two presses while the first save runs send one.
    await page.evaluate(() => {
      window.sentSaves = 0;
      const real = window.__sendCommand;
      window.__sendCommand = (command, args, send) => {
        if (command === 'save_prompt_preset') window.sentSaves += 1;
        return real(command, args, send);
      };
    });
    await page.fill('#promptPresetNameInput', '  Alpha ');
    await page.fill('#promptPresetContentInput', 'Be brief.\n');
    await page.evaluate(() => {
      handleSavePromptPreset();
      handleSavePromptPreset();
      document.getElementById('promptPresetSaveBtn').click();
    });
    await waitForToast(page, '预设已保存');
    await waitFor(page, () => !document.getElementById('promptPresetSaveBtn').disabled);
    assert.equal(await page.evaluate(() => window.sentSaves), 1);
    assert.deepEqual(await presetNames(page), ['Alpha']);

    // The form now edits the preset just made: Save again updates it.
    await page.dblclick('#promptPresetSaveBtn');
    await waitFor(page, () => !document.getElementById('promptPresetSaveBtn').disabled);
    assert.deepEqual(await presetNames(page), ['Alpha']);

    // Activate: asked first with the target file, then written.
    await page.click('#promptPresetList [data-action="activate-preset"]');
    await waitFor(page, () => document.getElementById('appDialogOverlay').classList.contains('open'));
    assert.equal(await page.textContent('#appDialogMessage'), '激活预设 "Alpha"？内容将写入：\nClaude: ' + claudeMd);
    await page.click('#appDialogConfirm');
    await waitForToast(page, '预设已激活');
    assert.equal(fs.readFileSync(claudeMd, 'utf8'), 'Be brief.\n');
    await waitFor(page, () => document.querySelector('#promptPresetList .prompt-preset-item.active .preset-active-badge') !== null);
    assert.equal(await page.evaluate(() => document.querySelector('#promptPresetList [data-action="activate-preset"]').disabled), true);
    await waitFor(page, () => document.getElementById('promptContentInput').value === 'Be brief.\n');

    // The CLAUDE.md editor saves its text unchanged.
    await page.click('#promptTabEditor');
    assert.equal(await page.evaluate(() => document.getElementById('promptEditorContent').hidden), false);
    await page.fill('#promptContentInput', 'Hand text\n\nsecond line');
    await page.click('#promptSaveBtn');
    await waitForToast(page, '提示词已保存');
    assert.equal(fs.readFileSync(claudeMd, 'utf8'), 'Hand text\n\nsecond line');
    assert.deepEqual(problems, []);
  });
});
