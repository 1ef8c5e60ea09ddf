// Studio intake throughput of the real binary: decoded messages pushed in a
// (fake) studio page per second that come out as `tiktok_event` lines on the
// service's stdout, beside the rate at which Chromium delivers the same
// binding calls (the service's own page script, installed a second time
// under a binding of ours) to a trivial consumer: a minimal WebSocket reader
// that only counts them. Both watch the same pushes in the same run; the
// ratio service/consumer should stay >= 0.9, with no message lost.
//
// Run (root, needs `chromium`; re-runs itself in a private network namespace):
//   node bench/studio_bench.mjs [path to corvantis-sidecar] [messages per round] [rounds]
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { CdpSession, devtoolsJson } from '../tests/e2e/cdp.mjs';
import { Browser, runInPrivateNetwork, startFakeStudioServer, until } from '../tests/e2e/studio_env.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
runInPrivateNetwork(import.meta.url);

const bin = path.resolve(process.argv[2] ?? path.join(root, 'build/release/corvantis-sidecar'));
const perRound = Number(process.argv[3] ?? 20000);
const rounds = Number(process.argv[4] ?? 3);
const CHUNK = 200;  // messages the page dispatches per task, as a busy room delivers them

// The service, reading its stdout without parsing more than it must.
function startService() {
  const proc = spawn(bin, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const svc = { proc, seen: [], waiters: [], round: null, lines: [] };
  let pending = '';
  proc.stdout.setEncoding('utf8');
  proc.stdout.on('data', (chunk) => {
    pending += chunk;
    let nl;
    let start = 0;
    while ((nl = pending.indexOf('\n', start)) >= 0) {
      const line = pending.slice(start, nl);
      start = nl + 1;
      if (svc.round && line.startsWith('{"type":"tiktok_event","channel":"chat"')) {
        const key = `"comment":"${svc.round.tag}-`;
        const at = line.indexOf(key);
        if (at >= 0) {
          svc.round.seq.push(parseInt(line.slice(at + key.length), 10));
          if (svc.round.seq.length === svc.round.n) svc.round.done = process.hrtime.bigint();
        }
      } else {
        svc.lines.push(line);
      }
    }
    pending = pending.slice(start);
  });
  return svc;
}

// CPU seconds the service has used so far (user + system).
function cpuSeconds(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;  // clock ticks of 10 ms
}

// Our own binding on the same page, fed by the service's page script.
async function startConsumer(wsUrl) {
  const session = await CdpSession.open(wsUrl);
  const consumer = { session, round: null };
  session.ws.on('text', (text) => {
    const r = consumer.round;
    if (!r || !text.includes('"Runtime.bindingCalled"') || !text.includes(`${r.tag}-`)) return;
    if (++r.count === r.n) r.done = process.hrtime.bigint();
  });
  await session.call('Runtime.enable', {});
  await session.call('Runtime.addBinding', { name: 'cvBench' });
  const script = readFileSync(path.join(root, 'src/studio/js/page.js'), 'utf8')
    .replace('__BIND__', '"cvBench"').replace('__STOP__', '"cvBenchStop"').replace('__P__', '"cvBenchPending"');
  await session.evaluate(script);
  return consumer;
}

const fake = await startFakeStudioServer();
const browser = await Browser.start(fake.origin);
let svc;
try {
  const page = await browser.open('bench', 'base=0');
  svc = startService();
  svc.proc.stdin.write('{"type":"connect","username":"bench"}\n');
  await until(() => svc.lines.includes('{"type":"tiktok_liveness"}'), 'the service to hook the page', 30000);
  const target = (await devtoolsJson('/json/list')).find((t) => t.id === page.targetId);
  const consumer = await startConsumer(target.webSocketDebuggerUrl);

  const results = [];
  for (let round = 0; round < rounds; ++round) {
    const tag = `r${round}`;
    const n = perRound;
    svc.round = { tag, n, seq: [], done: null };
    consumer.round = { tag, n, count: 0, done: null };
    const cpu0 = cpuSeconds(svc.proc.pid);
    const t0 = process.hrtime.bigint();
    await page.eval(`new Promise((resolve) => {
      let i = 0;
      const user = {id: "7000000000000000123", uniqueId: "viewer_one", nickname: "Viewer One",
                    avatarThumb: {urlList: ["https://p16.example/avatar/100x100.webp"]},
                    followInfo: {followStatus: 1}, badgeList: [{sceneType: 8, privilegeLogExtra: {level: "12"}}]};
      const step = () => {
        const end = Math.min(${n}, i + ${CHUNK});
        for (; i < end; ++i) {
          fakeStudio.push({method: "WebcastChatMessage", payload: {
            common: {msgId: String(7500000000000000000n + BigInt(i)), roomId: "7300000000000000001", createTime: String(Date.now())},
            user, content: "${tag}-" + i}});
        }
        if (i < ${n}) setTimeout(step, 0); else resolve(0);
      };
      step();
    })`);
    const pushed = process.hrtime.bigint();
    await until(() => svc.round.done && consumer.round.done, `round ${round} to arrive`, 120000);
    const cpu = cpuSeconds(svc.proc.pid) - cpu0;
    const secs = (t) => Number(t - t0) / 1e9;
    const seq = svc.round.seq;
    const inOrder = seq.length === n && seq.every((v, i) => v === i);
    results.push({
      push: n / secs(pushed),
      consumer: n / secs(consumer.round.done),
      service: n / secs(svc.round.done),
      lost: n - new Set(seq).size,
      cpuUsPerMessage: (cpu * 1e6) / n,
      inOrder,
    });
    svc.round = null;
    consumer.round = null;
  }
  consumer.session.close();

  const f = (x) => x.toFixed(0).padStart(8);
  console.log(`messages per round: ${perRound} (chat, ${CHUNK} per page task), rounds: ${rounds}`);
  console.log('round   pushed/s  consumer/s  service/s   ratio  lost  in order  service CPU/message');
  results.forEach((r, i) => {
    console.log(`${String(i).padStart(5)} ${f(r.push)}   ${f(r.consumer)}   ${f(r.service)}   ${(r.service / r.consumer).toFixed(3)}` +
                `  ${String(r.lost).padStart(4)}  ${String(r.inOrder).padEnd(8)}  ${r.cpuUsPerMessage.toFixed(1)} µs`);
  });
  const ratios = results.map((r) => r.service / r.consumer).sort((a, b) => a - b);
  const median = ratios[Math.floor(ratios.length / 2)];
  const lost = results.reduce((a, r) => a + r.lost, 0);
  console.log(`median ratio service/consumer: ${median.toFixed(3)} (goal >= 0.9); messages lost: ${lost}`);
  svc.proc.stdin.end();
  await new Promise((r) => svc.proc.once('exit', r));
  svc = null;
} finally {
  svc?.proc.kill('SIGKILL');
  await browser.stop();
  fake.close();
}
