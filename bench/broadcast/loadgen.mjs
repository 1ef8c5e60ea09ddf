// Broadcast fan-out load generator. Starts one benchmark server (this
// project's, the npm socket.io one, or the raw WebSocket limit server),
// connects N socket.io clients
// (`sio-bench-clients`, W threads) and measures: server RSS per connected
// client, delivery latency at a fixed pace, and deliveries per second while
// the server emits as fast as it can.
//   node loadgen.mjs --server cpp|node|limit --clients N [--seconds S] [--pace-ms P] [--workers W]
//
// The control client and the warm-up client use the `ws` package; the
// measured clients are the C++ program, so that the generator costs far
// less per message than either server and does not measure itself. A
// tick's latency ends at the kernel's receive timestamp of the read that
// completed it, so how soon a client thread got to run is not counted.
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";

const require = createRequire(new URL("../../tests/e2e/package.json", import.meta.url));
const WebSocket = require("ws");

function connectClient(url, auth) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url, { perMessageDeflate: false });
    ws.on("error", reject);
    ws.on("message", (data) => {
      const s = data.toString();
      if (s.charCodeAt(0) === 50 && s.length === 1) return ws.send("3");  // "2" ping
      if (s.startsWith("0{")) return ws.send(auth ? `40${JSON.stringify(auth)}` : "40");
      if (s.startsWith("40{")) resolve(ws);
    });
  });
}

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
const limitServer = `${here}../../build/release/bench/broadcast-limit-server`;

const child =
  kind === "node" ? spawn(process.execPath, [`${here}node_server.mjs`, "0"])
  : kind === "limit" ? spawn(limitServer, ["0"])
  : spawn(cppServer, ["0"]);
child.stderr.pipe(process.stderr);
process.on("exit", () => child.kill("SIGTERM"));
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
const warm = await connectClient(url, null);
warm.terminate();
await sleep(500);
const rssBefore = rssKb();

// The clients: one process of their own, driven by lines on its stdin.
const clientsBin = `${here}../../build/release/bench/sio-bench-clients`;
const gen = spawn(clientsBin, [String(port), String(clients), String(workersCount)], { stdio: ["pipe", "pipe", "inherit"] });
process.on("exit", () => gen.kill());
const genLines = [];
let genWaiting = null;
let genBuffer = "";
gen.stdout.on("data", (d) => {
  genBuffer += d;
  let nl;
  while ((nl = genBuffer.indexOf("\n")) >= 0) {
    genLines.push(genBuffer.slice(0, nl));
    genBuffer = genBuffer.slice(nl + 1);
  }
  if (genWaiting && genLines.length) genWaiting(genLines.shift());
});
const nextLine = () => new Promise((resolve) => {
  if (genLines.length) return resolve(genLines.shift());
  genWaiting = (line) => {
    genWaiting = null;
    resolve(line);
  };
});
const tell = (line) => gen.stdin.write(`${line}\n`);
const report = async () => {
  tell("report");
  return JSON.parse(await nextLine());
};
if ((await nextLine()) !== "ready") throw new Error("clients did not start");
await sleep(1000);
const rssAfter = rssKb();

let controlReplies = [];
const control = await connectClient(url, { control: true });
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

// Latency at a fixed pace.
tell("reset");
await command("bench:start", { mode: "pace", intervalMs: paceMs });
await sleep(500);
tell("latency-on");
await sleep(seconds * 1000);
tell("latency-off");
await command("bench:stop");
const paced = await report();
const samples = Float64Array.from(paced.samples).sort();
const pct = (p) => samples.length ? samples[Math.min(samples.length - 1, Math.floor(p * samples.length))] / 1000 : NaN;
await sleep(500);

// Deliveries per second while the server emits flat out.
await command("bench:start", { mode: "flood" });
await sleep(1000);
tell("reset");
const cpuStart = cpuTicks();
const t0 = performance.now();
await sleep(seconds * 1000);
const flooded = await report();
const elapsed = (performance.now() - t0) / 1000;
const cpu = (cpuTicks() - cpuStart) / 100 / elapsed;
await command("bench:stop");
const { deliveries, broadcasts, busy: loadgenBusy } = flooded;

tell("close");
await new Promise((resolve) => gen.on("exit", resolve));
control.terminate();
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

