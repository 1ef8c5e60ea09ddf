// Broadcast fan-out load generator. Starts one benchmark server (this
// project's or the npm socket.io one), connects N raw WebSocket socket.io
// clients from worker threads, and measures: server RSS per connected
// client, delivery latency at a fixed pace, and deliveries per second while
// the server emits as fast as it can.
//   node loadgen.mjs --server cpp|node --clients N [--seconds S] [--pace-ms P] [--workers W]
//
// The worker clients speak WebSocket over plain TCP sockets with a minimal
// frame reader: the generator must cost far less per message than either
// server, or it measures itself. A tick's latency is taken when the chunk
// that completes it is read from the socket.
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { connect as tcpConnect } from "node:net";
import { randomBytes } from "node:crypto";
import { createRequire } from "node:module";
import { Worker, isMainThread, parentPort, workerData } from "node:worker_threads";
import { fileURLToPath } from "node:url";

const require = createRequire(new URL("../../tests/e2e/package.json", import.meta.url));
const WebSocket = require("ws");
const nowMicros = () => (performance.timeOrigin + performance.now()) * 1000;

function connectClient(url, auth, onTick) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url, { perMessageDeflate: false });
    ws.on("error", reject);
    ws.on("message", (data) => {
      const s = data.toString();
      if (s.charCodeAt(0) === 50 && s.length === 1) return ws.send("3");  // "2" ping
      if (s.startsWith("0{")) return ws.send(auth ? `40${JSON.stringify(auth)}` : "40");
      if (s.startsWith("40{")) return resolve(ws);
      if (s.startsWith('42["tick"')) onTick(s);
    });
  });
}

// A client frame (clients mask theirs), text.
function maskedText(text) {
  const payload = Buffer.from(text);
  const key = randomBytes(4);
  const head = payload.length < 126 ? Buffer.from([0x81, 0x80 | payload.length])
    : Buffer.from([0x81, 0x80 | 126, payload.length >> 8, payload.length & 0xff]);
  for (let i = 0; i < payload.length; i++) payload[i] ^= key[i & 3];
  return Buffer.concat([head, key, payload]);
}

// The number after `key` in a tick's JSON, read straight from the frame bytes.
function numberAfter(buf, from, to, key) {
  const i = buf.indexOf(key, from);
  if (i < 0 || i >= to) return NaN;
  let end = i + key.length;
  while (end < to && buf[end] !== 0x2c && buf[end] !== 0x7d) end++;  // ',' or '}'
  return Number(buf.toString("latin1", i + key.length, end));
}

// One socket.io client on a bare TCP socket: the upgrade, the socket.io
// CONNECT, pongs for Engine.IO pings, and every "tick" to `onTick(buf,
// start, end, receivedAtMicros)`.
function connectRawClient(url, onTick) {
  const { hostname, port, pathname, search } = new URL(url);
  return new Promise((resolve, reject) => {
    const socket = tcpConnect({ host: hostname, port: Number(port), noDelay: true });
    let pending = null;  // bytes of an unfinished frame
    let upgraded = false;
    socket.on("error", reject);
    socket.on("connect", () => {
      socket.write(`GET ${pathname}${search} HTTP/1.1\r\nHost: ${hostname}:${port}\r\nUpgrade: websocket\r\n` +
        `Connection: Upgrade\r\nSec-WebSocket-Key: ${randomBytes(16).toString("base64")}\r\n` +
        "Sec-WebSocket-Version: 13\r\n\r\n");
    });
    const onText = (buf, start, end, at) => {
      const first = buf[start];
      if (first === 0x32 && end - start === 1) return socket.write(maskedText("3"));  // "2": ping
      if (first === 0x34 && buf[start + 1] === 0x32) return onTick(buf, start, end, at);  // "42": event
      if (first === 0x30) return socket.write(maskedText("40"));  // "0{...}": open
      if (first === 0x34 && buf[start + 1] === 0x30) resolve(socket);  // "40{...}": connected
    };
    socket.on("data", (chunk) => {
      const at = nowMicros();
      let buf = pending ? Buffer.concat([pending, chunk]) : chunk;
      pending = null;
      let pos = 0;
      if (!upgraded) {
        const end = buf.indexOf("\r\n\r\n");
        if (end < 0) return void (pending = buf);
        if (!buf.toString("latin1", 0, 12).startsWith("HTTP/1.1 101")) return reject(new Error("upgrade refused"));
        upgraded = true;
        pos = end + 4;
      }
      while (buf.length - pos >= 2) {
        let len = buf[pos + 1] & 0x7f;
        let head = 2;
        if (len === 126) {
          if (buf.length - pos < 4) break;
          len = buf.readUInt16BE(pos + 2);
          head = 4;
        } else if (len === 127) {
          if (buf.length - pos < 10) break;
          len = Number(buf.readBigUInt64BE(pos + 2));
          head = 10;
        }
        if (buf.length - pos < head + len) break;
        if ((buf[pos] & 0x0f) === 1) onText(buf, pos + head, pos + head + len, at);
        pos += head + len;
      }
      if (pos < buf.length) pending = buf.subarray(pos);
    });
  });
}

if (!isMainThread) {
  const { url, count } = workerData;
  let deliveries = 0;
  let measuring = false;
  let samples = [];
  let elu = performance.eventLoopUtilization();
  let firstSeq = -1;
  let lastSeq = -1;
  const onTick = (buf, start, end, at) => {
    deliveries++;
    const seq = numberAfter(buf, start, end, '"seq":');
    if (firstSeq < 0) firstSeq = seq;
    if (seq > lastSeq) lastSeq = seq;
    if (measuring) samples.push(at - numberAfter(buf, start, end, '"t":'));
  };
  const sockets = [];
  for (let i = 0; i < count; i++) sockets.push(await connectRawClient(url, onTick));
  parentPort.postMessage({ type: "ready" });
  parentPort.on("message", (m) => {
    if (m === "reset") {
      deliveries = 0;
      samples = [];
      firstSeq = lastSeq = -1;
      elu = performance.eventLoopUtilization();
    } else if (m === "latency-on") {
      measuring = true;
    } else if (m === "latency-off") {
      measuring = false;
    } else if (m === "report") {
      const busy = performance.eventLoopUtilization(elu).utilization;
      parentPort.postMessage({ type: "report", deliveries, samples, busy, broadcasts: lastSeq - firstSeq + 1 });
    } else if (m === "close") {
      for (const socket of sockets) socket.destroy();
      parentPort.postMessage({ type: "closed" });
    }
  });
} else {
  const args = Object.fromEntries(
    process.argv.slice(2).reduce((acc, a, i, all) => (a.startsWith("--") ? [...acc, [a.slice(2), all[i + 1]]] : acc), []),
  );
  const kind = args.server ?? "cpp";
  const clients = Number(args.clients ?? 100);
  const seconds = Number(args.seconds ?? 5);
  const paceMs = Number(args["pace-ms"] ?? 50);
  const workersCount = Math.min(Number(args.workers ?? 4), clients);
  const here = fileURLToPath(new URL(".", import.meta.url));
  const cppServer = args.binary ?? `${here}../../build/release/bench/sio-bench-server`;

  const child = kind === "node" ? spawn(process.execPath, [`${here}node_server.mjs`, "0"]) : spawn(cppServer, ["0"]);
  child.stderr.pipe(process.stderr);
  const port = await new Promise((resolve) => {
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      const m = /listening (\d+)/.exec(out);
      if (m) resolve(Number(m[1]));
    });
  });
  const url = `ws://127.0.0.1:${port}/socket.io/?EIO=4&transport=websocket`;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const rssKb = () => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${child.pid}/status`, "utf8"))[1]);
  const cpuTicks = () => {
    const f = readFileSync(`/proc/${child.pid}/stat`, "utf8").split(") ")[1].split(" ");
    return Number(f[11]) + Number(f[12]);
  };

  // A warm-up client so both servers have loaded their code paths.
  const warm = await connectClient(url, null, () => {});
  warm.terminate();
  await sleep(500);
  const rssBefore = rssKb();

  const workers = [];
  const waitAll = (type) =>
    Promise.all(workers.map((w) => new Promise((r) => w.on("message", function h(m) {
      if (m.type === type) {
        w.off("message", h);
        r(m);
      }
    }))));
  for (let i = 0; i < workersCount; i++) {
    const count = Math.floor(clients / workersCount) + (i < clients % workersCount ? 1 : 0);
    workers.push(new Worker(fileURLToPath(import.meta.url), { workerData: { url, count } }));
  }
  await waitAll("ready");
  await sleep(1000);
  const rssAfter = rssKb();

  let controlReplies = [];
  const control = await connectClient(url, { control: true }, () => {});
  control.on("message", (d) => {
    const s = d.toString();
    if (s.startsWith("43")) controlReplies.shift()?.();
  });
  let ackId = 0;
  const command = (name, body) =>
    new Promise((resolve) => {
      controlReplies.push(resolve);
      control.send(`42${ackId++}${JSON.stringify(body === undefined ? [name] : [name, body])}`);
    });
  const broadcastAll = (m) => workers.forEach((w) => w.postMessage(m));
  const collect = async () => {
    broadcastAll("report");
    return waitAll("report");
  };

  // Latency at a fixed pace.
  broadcastAll("reset");
  await command("bench:start", { mode: "pace", intervalMs: paceMs });
  await sleep(500);
  broadcastAll("latency-on");
  await sleep(seconds * 1000);
  broadcastAll("latency-off");
  await command("bench:stop");
  const paced = await collect();
  const samples = paced.flatMap((r) => r.samples).sort((a, b) => a - b);
  const pct = (p) => samples.length ? samples[Math.min(samples.length - 1, Math.floor(p * samples.length))] / 1000 : NaN;
  await sleep(500);

  // Deliveries per second while the server emits flat out.
  await command("bench:start", { mode: "flood" });
  await sleep(1000);
  broadcastAll("reset");
  const cpuStart = cpuTicks();
  const t0 = performance.now();
  await sleep(seconds * 1000);
  const flooded = await collect();
  const elapsed = (performance.now() - t0) / 1000;
  const cpu = (cpuTicks() - cpuStart) / 100 / elapsed;
  await command("bench:stop");
  const deliveries = flooded.reduce((n, r) => n + r.deliveries, 0);
  const broadcasts = Math.max(...flooded.map((r) => r.broadcasts));
  const loadgenBusy = Math.max(...flooded.map((r) => r.busy));

  broadcastAll("close");
  await waitAll("closed");
  control.terminate();
  await Promise.all(workers.map((w) => w.terminate()));
  child.kill("SIGTERM");

  const result = {
    server: kind,
    clients,
    deliveriesPerSec: Math.round(deliveries / elapsed),
    serverCpu: Number(cpu.toFixed(2)),
    // share of the emitted broadcasts' deliveries that arrived, and how busy
    // the busiest load-generator thread was (near 1: the generator limits)
    delivered: Number((deliveries / Math.max(1, broadcasts * clients)).toFixed(3)),
    loadgenBusy: Number(loadgenBusy.toFixed(2)),
    p50ms: Number(pct(0.5).toFixed(2)),
    p99ms: Number(pct(0.99).toFixed(2)),
    latencySamples: samples.length,
    rssPerClientKb: Number(((rssAfter - rssBefore) / clients).toFixed(1)),
  };
  console.log(JSON.stringify(result));
  process.exit(0);
}
