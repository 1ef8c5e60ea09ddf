// The service as a host sees it: start-up, lines, commands and the ways it ends.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { START_UP_MS, Sidecar, started } from './harness.mjs';

test('ready comes first, with the process id', async () => {
  const s = new Sidecar();
  const line = await s.nextLine(START_UP_MS);
  assert.equal(line, `{"type":"ready","version":1,"pid":${s.proc.pid},"build":"corvantis-sidecar 0.1.0"}`);
  s.close();
  assert.equal(await s.exit(), 0);
});

test('blank lines are ignored and CRLF reads like LF', async () => {
  const s = await started();
  s.sendRaw('\n   \n\t\r\n\u00a0\u3000\n{"type":"ping","id":1}\r\n  {"type":"ping","id":2}  \n');
  assert.equal(await s.nextLine(), '{"type":"pong","id":1}');
  assert.equal(await s.nextLine(), '{"type":"pong","id":2}');
  s.close();
  assert.equal(await s.exit(), 0);
  assert.deepEqual(await s.drain(50), []);
});

test('a last line without a line feed is still read', async () => {
  const s = await started();
  s.sendRaw('{"type":"ping","id":3}');
  s.close();
  assert.equal(await s.nextLine(), '{"type":"pong","id":3}');
  assert.equal(await s.exit(), 0);
});

test('invalid UTF-8 ends the service with one stderr line and nothing to the host', async () => {
  const s = await started();
  s.sendRaw(Buffer.from([0x7b, 0xff, 0xfe, 0x7d, 0x0a]));
  assert.equal(await s.exit(), 0);
  assert.deepEqual(await s.drain(20), []);
  assert.match(s.stderr, /\[sidecar\] stdin read error: stream did not contain valid UTF-8\n/);
});

test('end of input ends the service quietly', async () => {
  const s = await started();
  s.close();
  assert.equal(await s.exit(), 0);
  assert.deepEqual(await s.drain(20), []);
});

test('SIGINT ends the service quietly', async () => {
  const s = await started();
  s.sendJson({ type: 'ping', id: 1 });
  await s.next();
  s.proc.kill('SIGINT');
  assert.equal(await s.exit(), 0);
  assert.deepEqual(await s.drain(20), []);
});

test('shutdown logs and exits; later lines are not read', async () => {
  const s = await started();
  s.send('{"type":"shutdown"}\n{"type":"ping","id":9}');
  assert.equal(await s.nextLine(), '{"type":"log","level":"info","message":"shutdown requested; exiting"}');
  assert.equal(await s.exit(), 0);
  assert.deepEqual(await s.drain(20), []);
});

test('the first heartbeat comes 5 s after ready with uptime 5', async () => {
  const spawned = Date.now();
  const s = await started();
  // The heartbeat's clock starts with the last start-up step, which commands
  // wait for: the answer to a ping times that step, however long it took.
  s.sendJson({ type: 'ping', id: 1 });
  assert.deepEqual(await s.next(), { type: 'pong', id: 1 });
  const beat = await s.next(5000 + 3000);
  const sinceSpawn = Date.now() - spawned;
  assert.deepEqual(Object.keys(beat), ['type', 'uptime_secs']);
  assert.equal(beat.type, 'heartbeat');
  // 5 s of the service's uptime, and no more than the time since it was
  // spawned allows (just 5 unless this machine is busy).
  assert.ok(beat.uptime_secs >= 5 && beat.uptime_secs <= Math.floor(sinceSpawn / 1000), `${beat.uptime_secs} after ${sinceSpawn} ms`);
  // (less a millisecond for the two clocks' rounding)
  assert.ok(sinceSpawn >= 5000 - 1, `${sinceSpawn} ms`);
  s.close();
  await s.exit();
});

const table = [
  // [input line, expected output lines]
  ['{"type":"ping","id":7}', ['{"type":"pong","id":7}']],
  ['{"id":18446744073709551615,"type":"ping"}', ['{"type":"pong","id":18446744073709551615}']],
  ['{"type":"Ping","id":1}', [/^\{"type":"error","message":"unparseable host message: unknown variant `Ping`, expected one of `configure`.*`shutdown` at line 1 column 14"\}$/]],
  ['{"type":"ping"}', ['{"type":"error","message":"unparseable host message: missing field `id`"}']],
  ['[', ['{"type":"error","message":"unparseable host message: EOF while parsing a list at line 1 column 1"}']],
  ['{"type":"game_query","id":3,"engine":"spinRoyale","method":"x"}', ['{"type":"game_query_result","id":3,"data":null}']],
  ['{"type":"game_control","engine":"e","method":"m","token":"t"}', []],
  ['{"type":"forward_event","event_type":"x","data":{}}', ['{"type":"error","message":"forward_event before configure; dropped"}']],
  ['{"type":"apple_music","id":4,"op":"play","adam_id":"1"}', ['{"type":"apple_music_result","id":4,"ok":false,"availability":"not_installed","reason":"Apple Music control is Windows-only"}']],
  ['{"type":"disconnect"}', []],
  ['{"type":"set_live","is_live":true}', []],
  ['{"type":"set_sr_guard","enforce":true}', []],
  ['{"type":"atlas_want","upload":["a"],"pause":true}', []],
  ['{"type":"relay_fire","id":5,"game_id":"g","effect_id":"e"}', ['{"type":"relay_fire_result","id":5,"ok":false,"reason":"unreachable: not configured"}']],
  ['{"type":"configure","config":{}}', ['{"type":"log","level":"info","message":"configured (cloud_url=<none>, server_id=<none>, user=<none>, overlay_port=None)"}']],
  ['{"type":"configure","config":{"overlay_token":"t","overlays_dir":"/tmp","overlay_key_hex":"' + 'ab'.repeat(31) + '","overlay_port":4137}}',
   ['{"type":"log","level":"info","message":"configured (cloud_url=<none>, server_id=<none>, user=<none>, overlay_port=Some(4137))"}',
    '{"type":"error","message":"overlay assets init failed: overlay key must be 32 bytes (64 hex chars), got 31"}']],
];

test('command table', async () => {
  for (const [input, expected] of table) {
    const s = await started();
    s.send(input);
    for (const want of expected) {
      const got = await s.nextLine();
      if (want instanceof RegExp) assert.match(got, want, input);
      else assert.equal(got, want, input);
    }
    s.send('{"type":"ping","id":424242}');
    assert.equal(await s.nextLine(), '{"type":"pong","id":424242}', `nothing more after ${input}`);
    s.close();
    assert.equal(await s.exit(), 0);
  }
});

test('the configure line never shows the cloud token or the key', async () => {
  const s = await started();
  s.sendJson({ type: 'configure', config: { cloud_url: 'wss://c', cloud_token: 'TOKEN-123', server_id: 's', tiktok_username: 'me', overlay_key_hex: 'KEYHEX' } });
  const first = await s.nextLine();
  assert.equal(first, '{"type":"log","level":"info","message":"configured (cloud_url=wss://c, server_id=s, user=me, overlay_port=None)"}');
  assert.equal(await s.nextLine(), '{"type":"log","level":"info","message":"cloud forwarder started"}');
  s.close();
  await s.exit();
  assert.ok(!s.rawOut.toString().includes('TOKEN-123'));
  assert.ok(!s.stderr.includes('TOKEN-123'));
});
