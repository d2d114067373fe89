'use strict';
// Runs every test file, as many at once as this process may use cores: each
// file starts its own program, HOME and browser, so files do not share state.
const { spawnSync } = require('node:child_process');
const os = require('node:os');

const jobs = Number(process.env.LH_E2E_JOBS) || os.availableParallelism();
// `npm test -- file.test.js` runs only the files named.
const files = process.argv.slice(2);
const result = spawnSync(process.execPath, ['--test', `--test-concurrency=${jobs}`, ...(files.length ? files : ['.'])],
  { cwd: `${__dirname}/..`, stdio: 'inherit' });
process.exit(result.status === null ? 1 : result.status);
