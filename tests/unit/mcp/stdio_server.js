// A stdio MCP server for the real CLIs: answers initialize and tools/list,
// but only once its arguments' wishes hold (--want-env=NAME=VALUE,
// --want-cwd=PATH); otherwise it quits and the CLI cannot connect.
'use strict';
for (const arg of process.argv.slice(2)) {
  let m = /^--want-env=([^=]+)=(.*)$/.exec(arg);
  if (m && process.env[m[1]] !== m[2]) process.exit(3);
  m = /^--want-cwd=(.*)$/.exec(arg);
  if (m && process.cwd() !== m[1]) process.exit(4);
}
const lines = require('readline').createInterface({ input: process.stdin });
lines.on('line', (line) => {
  let message;
  try {
    message = JSON.parse(line);
  } catch {
    return;
  }
  if (message.id === undefined) return;
  const result =
    message.method === 'initialize'
      ? {
          protocolVersion: message.params.protocolVersion,
          capabilities: { tools: {} },
          serverInfo: { name: 'lumenhold-test', version: '1' },
        }
      : message.method === 'tools/list'
        ? { tools: [] }
        : {};
  process.stdout.write(JSON.stringify({ jsonrpc: '2.0', id: message.id, result }) + '\n');
});
