// Every game_query gets its one answer, however many the host sends while
// the overlay server is still starting and taking nothing: those the service
// can keep wait for the server, the rest are answered at once with no data,
// and so are those still waiting when the server cannot start at all.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { started } from './harness.mjs';
import { KEY, TOKEN, hostLine, occupy, portFile } from './overlay_pages.mjs';

// Only keeps a service that lost answers from hanging the run: every answer
// is on its way long before on any machine.
const ANSWERS_MS = 120000;

// The ids of the game_query_result lines, each with how often it came.
function answerCounts(s) {
  const counts = new Map();
  for (const line of s.lines) {
    const msg = JSON.parse(line);
    if (msg.type === 'game_query_result') counts.set(msg.id, (counts.get(msg.id) ?? 0) + 1);
  }
  return counts;
}

function missing(counts, ids) {
  return ids.filter((id) => !counts.has(id));
}

// The server's start reads `file` before it takes any command: a named pipe
// there holds the start until the test writes to it. Before the port is
// bound: the remembered-port file; after it: a saved-games file.
function holdAt(appdata, where) {
  const file = where === 'bind'
    ? portFile(appdata, TOKEN)
    : path.join(appdata, 'Corvantis', 'sidecar-state', 'board-links.json');
  fs.mkdirSync(path.dirname(file), { recursive: true });
  execFileSync('mkfifo', [file]);
  return () => fs.promises.writeFile(file, '');
}

// Sends configure and `queries` game queries in one write while the server's
// start is held `where`; lets it go on once the core has handled them all.
// Resolves once every query is answered and the service has exited.
async function queriesWhileStarting(queries, where) {
  const appdata = fs.mkdtempSync(path.join(os.tmpdir(), 'cv-owed-'));
  const release = holdAt(appdata, where);
  const s = await started({ env: { LOCALAPPDATA: appdata, APPDATA: appdata, HOME: appdata } });
  const ids = Array.from({ length: queries }, (_, i) => i + 1);
  const lines = [JSON.stringify({ type: 'configure', config: { overlay_token: TOKEN, overlays_dir: appdata, overlay_key_hex: KEY } })];
  for (const id of ids) lines.push(JSON.stringify({ type: 'game_query', id, engine: 'battleScore', method: 'getState', token: 'host' }));
  lines.push(JSON.stringify({ type: 'ping', id: 1 }));
  s.send(lines.join('\n'));
  // The core has handled every query once it answers the ping after them.
  await hostLine(s, (m) => m.type === 'pong' && m.id === 1, { ms: ANSWERS_MS });
  await release();

  for (const until = Date.now() + ANSWERS_MS; missing(answerCounts(s), ids).length > 0;) {
    const left = until - Date.now();
    const lost = missing(answerCounts(s), ids);
    assert.ok(left > 0, `no answer for ids ${JSON.stringify(lost.slice(0, 20))} (${lost.length} of ${queries})`);
    await new Promise((resolve) => {
      const t = setTimeout(resolve, Math.min(left, 500));
      s.waiters.push(() => { clearTimeout(t); resolve(); });
    });
  }
  // Whatever else the service says comes before its end: a second answer
  // to any query would be among these lines.
  const from = s.lines.length;
  s.sendJson({ type: 'ping', id: 2 });
  await hostLine(s, (m) => m.type === 'pong' && m.id === 2, { from });
  s.sendJson({ type: 'shutdown' });
  assert.equal(await s.exit(), 0);
  fs.rmSync(appdata, { recursive: true, force: true });

  const counts = answerCounts(s);
  assert.deepEqual(ids.filter((id) => counts.get(id) !== 1), []);
  assert.equal(counts.size, queries);
  return s.lines.map((l) => JSON.parse(l)).filter((m) => m.type === 'game_query_result');
}

for (const queries of [520, 3000]) {
  test(`${queries} game queries sent with the configure are each answered exactly once`, async () => {
    const answers = await queriesWhileStarting(queries, 'restore');
    // As many as 520 all wait for the server, which answers each with data.
    if (queries === 520) assert.deepEqual(answers.filter((m) => m.data === null).map((m) => m.id), []);
  });
}

test('queries waiting for a server that cannot bind a port are each answered exactly once', async () => {
  const blockers = [];
  try {
    for (let p = 4137; p <= 4150; ++p) blockers.push(await occupy(p));
    const answers = await queriesWhileStarting(300, 'bind');
    assert.deepEqual(answers.filter((m) => m.data !== null), []);
  } finally {
    for (const b of blockers) b.close();
  }
});
