'use strict';
// The longest a browser test waits for what it expects: far past what a slow
// machine (2 cores, load 30) takes, so only a fault reaches it. A wait ends
// as soon as its event comes.
const EVENT_DEADLINE_MS = 120000;

module.exports = { EVENT_DEADLINE_MS };
