// Peers and host lines that the end-to-end tests and the benches share: a
// free loopback port, a game integration's TCP client on the relay, the
// lines of a host that asks everything at once, and a Disc Drop save read
// back. Nothing here registers test hooks, so a bench may import it.
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';

export async function freePort() {
  const srv = net.createServer();
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  const { port } = srv.address();
  await new Promise((r) => srv.close(r));
  return port;
}

// Configures the relay with one TCP game "g" and connects its client once
// the relay listens; resolves once the service has taken the client (its
// probe says so). `s` sends host lines (`send`) and keeps the ones it read
// (`lines`, with `type`, `id` and `listening`).
export async function relayGameClient(s, ms = 30000) {
  const port = await freePort();
  s.send({ type: 'relay_configure', games: { g: { target: { protocol: 'tcp', port }, bindings: [] } } });
  const until = Date.now() + ms;
  const late = (what) => { if (Date.now() > until) throw new Error(`${what} within ${ms} ms`); };
  let sock = null;
  while (!sock) {
    sock = await new Promise((resolve) => {
      const c = net.connect(port, '127.0.0.1', () => resolve(c));
      c.once('error', () => resolve(null));
    });
    if (!sock) {
      late('the relay never listened for the game');
      await delay(50);
    }
  }
  sock.on('error', () => {});
  sock.resume();
  for (let id = 900_000; ; ++id) {
    s.send({ type: 'relay_probe', id, game_id: 'g' });
    let probe;
    while (!(probe = s.lines.find((m) => m.type === 'relay_probe_result' && m.id === id))) {
      late(`no answer to relay probe ${id}`);
      await delay(20);
    }
    if (probe.listening) return sock;
    late('the relay never took the game client');
    await delay(50);
  }
}

// One line of each command a host may be owed an answer for, and one of an
// unknown type, each with an id of its own from `id` on (ten ids).
export function askEverything(s, id) {
  s.send({ type: 'ping', id: id + 0 });
  s.send({ type: 'game_query', id: id + 1, engine: 'battle', method: 'state' });
  s.send({ type: 'relay_probe', id: id + 2, game_id: 'g' });
  s.send({ type: 'relay_fire', id: id + 3, game_id: 'g', effect_id: 'shake' });
  s.send({ type: 'chat_send', id: id + 4, text: 'hello' });
  s.send({ type: 'probe_native', id: id + 5 });
  s.send({ type: 'mod_action', id: id + 6, path: 'webcast/x/', fields: {}, method: 'GET' });
  s.send({ type: 'webcast_fetch', id: id + 7, kind: 'rank', rank_type: null });
  s.send({ type: 'apple_music', id: id + 8, op: 'play', adam_id: '1' });
  s.send({ type: 'no_such_command', id: id + 9 });
}

// The saved Disc Drop match of `token`: its theme and whether it is paused.
export function discDropSave(appdata, token) {
  const file = path.join(appdata, 'Corvantis', 'sidecar-state', 'disc-drop.json');
  const payload = JSON.parse(JSON.parse(fs.readFileSync(file, 'utf8')).payload);
  const match = payload.matches.find((m) => m.token === token);
  return { theme: match?.settings?.theme, paused: match?.is_paused };
}
