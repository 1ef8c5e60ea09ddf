// Expected `tiktok_event` lines for decoded studio messages, taken from the
// service's own normaliser through the normalize-replay test tool, so the
// end-to-end tests check what the transport does to the frames, whole line
// by whole line.
import { spawnSync } from 'node:child_process';

export const ROOM = '7300000000000000001';

// The frame the page script hands over for a decoded message.
export function pageFrame(m) {
  const frame = { method: m.method, type: m.type ?? m.method, payload: m.payload ?? null };
  const msgId = m.msgId ?? m.payload?.common?.msgId;
  if (msgId !== undefined && msgId !== null && String(msgId) !== '') frame.msgId = String(msgId);
  return frame;
}

export const liveFrame = { method: '__live', type: '__live', payload: { live: true, hooked: true } };

const BATTLE_EVENTS = new Set(['linkMicBattle', 'linkMicArmies', 'linkMicBattlePunishFinish']);

// Runs `frames` (in order, one normaliser state) through normalize-replay and
// returns the lines the service should write for them. Battle events carry
// the connected streamer's name, which the connector adds. `env` is added to
// the tool's environment (to hide a library from it as from the service).
export function expectedEventLines(frames, hostUsername, env = {}) {
  const tool = process.env.NORMALIZE_REPLAY;
  if (!tool) throw new Error('NORMALIZE_REPLAY must name the normalize-replay tool');
  const input = frames.map((f, i) => `{"now_ms":${1000 + 10 * i},"frame":${JSON.stringify(f)}}\n`).join('');
  const run = spawnSync(tool, [], { input, encoding: 'utf8', env: { ...process.env, ...env } });
  if (run.status !== 0) throw new Error(`normalize-replay failed: ${run.stderr}`);
  return run.stdout.split('\n').filter(Boolean).map((line) => {
    const m = /^\{"event":("(?:[^"\\]|\\.)*"),"data":(.*)\}$/s.exec(line);
    if (!m) throw new Error(`unexpected replay line: ${line}`);
    let data = m[2];
    if (BATTLE_EVENTS.has(JSON.parse(m[1])) && data.startsWith('{')) {
      const host = `"_hostUsername":${JSON.stringify(hostUsername)}}`;
      data = data === '{}' ? `{${host}` : `${data.slice(0, -1)},${host}`;
    }
    return `{"type":"tiktok_event","channel":${m[1]},"data":${data}}`;
  });
}
