'use strict';
// Starts the real program in its serve host with a temporary HOME and waits
// for the line that names the page's address.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { EVENT_DEADLINE_MS } = require('./deadline');

const REPO = path.join(__dirname, '..', '..', '..');
const CANDIDATES = [
  process.env.LUMENHOLD_BIN,
  path.join(REPO, 'build', 'lumenhold'),
].filter(Boolean);

function findProgram() {
  return CANDIDATES.find((file) => fs.existsSync(file)) || null;
}

// Places files under HOME before the start: { 'relative/path': text }.
function placeFiles(home, files) {
  for (const [rel, text] of Object.entries(files)) {
    const file = path.resolve(home, rel);
    if (!file.startsWith(home + path.sep)) throw new Error('fixture outside HOME: ' + rel);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, text);
  }
}

// The environment of a program on `home`: every folder it uses lies inside.
function programEnv(home, extraEnv = {}) {
  return {
    PATH: process.env.PATH,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local', 'share'),
    XDG_RUNTIME_DIR: path.join(home, 'run'),
    TMPDIR: path.join(home, 'tmp'),
    LUMENHOLD_SERVE: '127.0.0.1:0',
    // The start-up update check never leaves the machine.
    LUMENHOLD_DOWNLOAD_PAGE_URL: 'http://127.0.0.1:9',
    LUMENHOLD_UPDATE_FEED_URL: 'http://127.0.0.1:9/latest.json',
    ...extraEnv,
  };
}

// options.home: a HOME the caller made and removes itself (to start the
// program again on the same files); else a fresh one removed at stop.
async function startProgram(binary, { args = [], env: extraEnv = {}, files = {}, home: givenHome, timeoutMs = EVENT_DEADLINE_MS } = {}) {
  const home = givenHome || fs.mkdtempSync(path.join(os.tmpdir(), 'lumenhold-e2e-'));
  const env = programEnv(home, extraEnv);
  fs.mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  fs.mkdirSync(env.TMPDIR, { recursive: true });
  placeFiles(home, files);
  const child = spawn(binary, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const url = await new Promise((resolve, reject) => {
    let stdout = '';
    const timer = setTimeout(() => reject(new Error('no address line from the program:\n' + stderr)), timeoutMs);
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
      const match = stdout.match(/Lumenhold UI: (http:\/\/127\.0\.0\.1:\d+\/#token=\S+)/);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`program exited with ${code}:\n${stderr}`));
    });
  });
  return {
    url,
    home,
    stderr: () => stderr,
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((resolve) => child.once('exit', resolve));
        child.kill('SIGTERM');
        await exited;
      }
      if (!givenHome) fs.rmSync(home, { recursive: true, force: true });
    },
  };
}

// A launch that is expected to end by itself (a second launch on the same
// HOME): its exit code and output.
function runProgram(binary, { args = [], env: extraEnv = {}, home, timeoutMs = EVENT_DEADLINE_MS }) {
  const child = spawn(binary, args, { env: programEnv(home, extraEnv), stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (chunk) => { stdout += chunk; });
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error('the launch did not end:\n' + stderr));
    }, timeoutMs);
    child.once('exit', (code) => {
      clearTimeout(timer);
      resolve({ code, stdout, stderr });
    });
  });
}

module.exports = { findProgram, startProgram, runProgram };
