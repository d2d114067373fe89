'use strict';
// A HOME with something on every page: profiles for every tool, a Claude Code
// transcript spread over the last week and the last hours, a Codex rollout and
// session index, an MCP server and a skill. Browser walks place it with
// startProgram({ files: FILLED_HOME }).

const DATA = '.config/com.lumenhold.desktop/';
const NOW = Math.floor(Date.now() / 1000);
const DAY = 86400;
const iso = (ts) => new Date(ts * 1000).toISOString();
const DEAD_URL = 'http://127.0.0.1:9';

function claudeLine(id, model, ts, usage, cwd = '/work/alpha', session = 'sess-alpha') {
  return JSON.stringify({
    type: 'assistant', cwd, sessionId: session, timestamp: iso(ts),
    message: { id, model, role: 'assistant', stop_reason: 'end_turn', usage },
  });
}

const CODEX_ID = '0198a5c4-1111-2222-3333-444455556666';
function codexRollout(ts) {
  const usage = (input, cached, output) => ({ input_tokens: input, cached_input_tokens: cached, output_tokens: output });
  return [
    { timestamp: iso(ts), type: 'session_meta', payload: { id: CODEX_ID, timestamp: iso(ts), cwd: '/work/codex-project' } },
    { timestamp: iso(ts + 1), type: 'turn_context', payload: { cwd: '/work/codex-project', model: 'gpt-5' } },
    { timestamp: iso(ts + 2), type: 'response_item', payload: { type: 'message', role: 'user', content: [{ type: 'input_text', text: 'Refactor the parser' }] } },
    { timestamp: iso(ts + 30), type: 'event_msg', payload: { type: 'token_count', info: { total_token_usage: usage(42000, 30000, 1800), last_token_usage: usage(42000, 30000, 1800) } } },
    { timestamp: iso(ts + 90), type: 'event_msg', payload: { type: 'token_count', info: { total_token_usage: usage(90000, 70000, 4000), last_token_usage: usage(48000, 40000, 2200) } } },
  ].map((line) => JSON.stringify(line)).join('\n') + '\n';
}

// Requests spread over the last week (several per day, two models) and two
// in the last hours, so the daily and the hourly trends both have bars.
function claudeTranscript() {
  const lines = [JSON.stringify({ type: 'user', cwd: '/work/alpha', message: { role: 'user', content: 'Fix the build' } })];
  let n = 0;
  for (let day = 0; day < 7; day += 1) {
    for (let k = 0; k <= day % 3; k += 1) {
      n += 1;
      lines.push(claudeLine('msg_' + n, k % 2 ? 'claude-opus-4-5' : 'claude-sonnet-4-5', NOW - day * DAY - 3600 * (k + 1),
        { input_tokens: 1200 * (k + 1) + day * 300, output_tokens: 400 + day * 120, cache_read_input_tokens: 9000 * (day + 1), cache_creation_input_tokens: 1500 }));
    }
  }
  lines.push(claudeLine('msg_recent', 'claude-opus-4-5', NOW - 600, { input_tokens: 3000, output_tokens: 900, cache_read_input_tokens: 20000 }));
  return lines.join('\n') + '\n';
}

const PROFILE_NAMES = [];
const profile = (id, name, extra = {}) => PROFILE_NAMES.push(name) && ({
  id, name, apiKey: 'sk-look-' + id + '-0000000000', baseUrl: DEAD_URL + '/v1', isActive: false, createdAt: '1767225600000', ...extra,
});

const THREADS = [
  ['thread-alpha-0001-aaaa-bbbb-cccc-dddddddddddd', 'Alpha: make the parser stream its input', '/work/alpha'],
  ['thread-beta-0002', 'Beta docs', '/work/beta'],
  ['thread-alpha-0003', '', '/work/alpha'],
];

const FILES = {
  [DATA + 'profiles.json']: JSON.stringify({ profiles: [
    profile('c1', 'Anthropic official', { isActive: true, modelId: 'claude-sonnet-4-5', baseUrl: 'https://api.anthropic.com',
      apiKey: 'sk-ant-look-0000000000000000000c1' }),
    profile('c2', 'Relay with a rather long profile name for the card', { modelId: 'gpt-5', apiFormat: 'openai' }),
  ] }),
  [DATA + 'codex_profiles.json']: JSON.stringify({ profiles: [profile('x1', 'Codex relay', { model: 'gpt-5' })] }),
  // The second one came from another machine: its key cannot be read here.
  [DATA + 'gemini_profiles.json']: JSON.stringify({ profiles: [profile('g1', 'Gemini relay', { model: 'gemini-2.5-pro' }),
    profile('g2', 'Imported from the laptop', { apiKey: 'enc:v1:bm9ub25jZTEyMzQ1Njc4OWFiY2RlZmdoaWprbG1u330y', model: 'gemini-2.5-flash' })] }),
  [DATA + 'grok_profiles.json']: JSON.stringify({ profiles: [profile('k1', 'Grok relay', { model: 'grok-4' })] }),
  [DATA + 'opencode_profiles.json']: JSON.stringify({ profiles: [profile('o1', 'OpenCode relay', { model: 'gpt-5' })] }),
  [DATA + 'claude_desktop_profiles.json']: JSON.stringify({ profiles: [profile('d1', 'Desktop gateway', {
    apiKey: 'sk-claude-desktop', connectionMode: 'gateway', apiFormat: 'anthropic', modelId: 'claude-sonnet-4-5',
    sonnetModel: '', opusModel: '', haikuModel: '', availableModels: [], proxyFailover: false })] }),
  '.claude/projects/-work-alpha/alpha-session.jsonl': claudeTranscript(),
  '.claude.json': JSON.stringify({ mcpServers: { filesystem: { command: 'npx', args: ['-y', '@modelcontextprotocol/server-filesystem', '/work'] } } }),
  '.claude/skills/release-notes/SKILL.md': '---\nname: release-notes\ndescription: Writes release notes from the git log of the last tag\n---\nBody\n',
  [`.codex/sessions/2026/12/01/rollout-2026-12-01T10-00-00-${CODEX_ID}.jsonl`]: codexRollout(NOW - 2 * DAY),
  '.codex/session_index.jsonl': THREADS.map(([id, name], i) =>
    JSON.stringify({ id, thread_name: name, updated_at: iso(NOW - (i + 1) * 5000) })).join('\n') + '\n',
};
for (const [id, , cwd] of THREADS) {
  FILES[`.codex/sessions/2026/12/02/rollout-${id}.jsonl`] = [
    JSON.stringify({ payload: { cwd } }),
    JSON.stringify({ payload: { role: 'user', content: `What does ${id.slice(0, 12)} change in the streaming parser and its tests?` } }),
  ].join('\n') + '\n';
}

// The user's own texts the pages show (names, titles, previews, prompts),
// whole and as the cards cut them: they are in no language of the page's.
const USER_TEXTS = [...PROFILE_NAMES, ...THREADS.map(([, name]) => name).filter(Boolean),
  ...THREADS.map(([id]) => `What does ${id.slice(0, 12)} change in the streaming parser and its tests?`),
  'Writes release notes from the git log of the last tag', 'Refactor the parser', 'Fix the build',
  'filesystem', 'npx -y @modelcontextprotocol/server-filesystem /work',
  // The projects the usage page names after the sessions' folders.
  'alpha', 'beta']
  .flatMap((text) => (text.length > 48 ? [text, text.slice(0, 47) + '…'] : [text]))
  .sort((a, b) => b.length - a.length);

module.exports = { FILLED_HOME: FILES, THREADS, DEAD_URL, USER_TEXTS };
