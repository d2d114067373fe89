'use strict';
// Runs every test file, several at once: each file starts its own program,
// HOME and browser, so files do not share state. A file also waits on its
// browser and program, so a small machine runs a few more files than it has
// cores (measured on 2 cores: 4 at once were quickest, 6 slower than 4).
// A file's output is printed whole when it ends, with its time. A file that
// fails is run once more alone, when nothing else runs beside it; only a file
// that fails alone too fails the run, and the files that needed the second
// run are named at the end. With LH_TEST_NOTES naming a file, the files
// that needed it and every test that skipped itself (with its reason) are
// written there for scripts/test's summary.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..');
const jobs = Number(process.env.LH_E2E_JOBS) || Math.max(os.availableParallelism(), 4);
// `npm test -- file.test.js` runs only the files named.
const named = process.argv.slice(2);
const files = named.length ? named : fs.readdirSync(root).filter((f) => f.endsWith('.test.js')).sort();

function runFile(file) {
  return new Promise((resolve) => {
    const started = Date.now();
    const child = spawn(process.execPath, ['--test', file],
      { cwd: root, stdio: ['ignore', 'pipe', 'pipe'] });
    const chunks = [];
    child.stdout.on('data', (d) => chunks.push(d));
    child.stderr.on('data', (d) => chunks.push(d));
    child.on('close', (code, signal) => {
      resolve({ file, ok: code === 0, code: code === null ? signal : code,
        seconds: (Date.now() - started) / 1000, output: Buffer.concat(chunks).toString() });
    });
  });
}

// "name: reason" of every test a file's TAP output marks as skipped.
function skipsIn(output) {
  const skips = [];
  for (const line of output.split('\n')) {
    const m = /^\s*ok \d+ - (.*?) # SKIP\s*(.*)$/.exec(line);
    if (m) skips.push(`${m[1]}: ${m[2] || 'no reason given'}`);
  }
  return skips;
}

function note(lines) {
  if (process.env.LH_TEST_NOTES && lines.length) fs.appendFileSync(process.env.LH_TEST_NOTES, lines.map((l) => l + '\n').join(''));
}

function report(result, label) {
  process.stdout.write(`\n=== ${result.file} (${label}): ${result.ok ? 'passed' : 'FAILED, exit ' + result.code}` +
    ` in ${result.seconds.toFixed(1)} s\n${result.output}`);
}

async function main() {
  const started = Date.now();
  const queue = [...files];
  const results = [];
  await Promise.all(Array.from({ length: Math.min(jobs, queue.length) }, async () => {
    for (let file = queue.shift(); file; file = queue.shift()) {
      const result = await runFile(file);
      report(result, `${jobs} at once`);
      results.push(result);
    }
  }));
  const retried = [];
  const failed = [];
  const skipped = results.filter((r) => r.ok).flatMap((r) => skipsIn(r.output).map((s) => `${r.file} ${s}`));
  for (const first of results.filter((r) => !r.ok)) {
    const again = await runFile(first.file);
    report(again, 'again, alone');
    (again.ok ? retried : failed).push(first.file);
    if (again.ok) skipped.push(...skipsIn(again.output).map((s) => `${first.file} ${s}`));
  }
  note([...retried.map((f) => `retried ${f}: failed beside other files, passed alone`),
    ...skipped.map((s) => `skipped ${s}`)]);
  const slowest = [...results].sort((a, b) => b.seconds - a.seconds).slice(0, 8);
  console.log(`\n== browser test files: ${files.length}, ${jobs} at once, ${((Date.now() - started) / 1000).toFixed(0)} s`);
  console.log('   slowest: ' + slowest.map((r) => `${r.file} ${r.seconds.toFixed(0)} s`).join(', '));
  if (retried.length) console.log('   failed beside others, passed alone: ' + retried.join(', '));
  if (failed.length) console.log('   FAILED: ' + failed.join(', '));
  process.exit(failed.length ? 1 : 0);
}

main();
