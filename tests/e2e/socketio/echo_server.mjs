// Starts the sio-echo-server named by $SIO_ECHO_SERVER on a free loopback
// port and stops it again, checking that it exits cleanly (sanitizers report
// through the exit status).
import { spawn } from "node:child_process";
import { once } from "node:events";
import assert from "node:assert/strict";
import { createRequire } from "node:module";

const WebSocket = createRequire(import.meta.url)("ws");

export async function startEchoServer(args = []) {
  const program = process.env.SIO_ECHO_SERVER;
  assert.ok(program, "SIO_ECHO_SERVER must name the sio-echo-server program");
  const child = spawn(program, ["--port", "0", ...args], { stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const port = await new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      const m = /listening (\d+)/.exec(out);
      if (m) resolve(Number(m[1]));
    });
    child.on("exit", (code) => reject(new Error(`server exited early (${code}): ${stderr}`)));
  });
  const exited = once(child, "exit");
  return {
    port,
    url: `http://127.0.0.1:${port}`,
    async stop() {
      child.kill("SIGTERM");
      const [code, signal] = await exited;
      assert.equal(signal, null, `server killed by ${signal}: ${stderr}`);
      assert.equal(code, 0, `server exit status ${code}: ${stderr}`);
    },
  };
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Resolves with the next event `name` of an EventEmitter-like object.
export function next(emitter, name) {
  return new Promise((resolve) => emitter.once(name, (...args) => resolve(args.length > 1 ? args : args[0])));
}

// A raw WebSocket whose frames are read one at a time with next() (text as
// strings, binary as Buffers); `closed` resolves with the close code and
// `opened` rejects with the status of a refused upgrade. With `answerPings`
// Engine.IO pings are answered and never surface.
export function rawSocket(url, { answerPings = false } = {}) {
  const ws = new WebSocket(url);
  ws.on("error", () => {});
  const messages = [];
  const waiters = [];
  ws.on("message", (data, isBinary) => {
    const m = isBinary ? Buffer.from(data) : data.toString();
    if (answerPings && m === "2") return ws.send("3");
    const w = waiters.shift();
    if (w) w(m);
    else messages.push(m);
  });
  ws.closed = new Promise((resolve) => ws.on("close", (code) => resolve(code)));
  ws.next = () => (messages.length ? Promise.resolve(messages.shift()) : new Promise((r) => waiters.push(r)));
  ws.opened = new Promise((resolve, reject) => {
    ws.on("open", resolve);
    ws.on("unexpected-response", (req, res) => reject(new Error(`status ${res.statusCode}`)));
  });
  return ws;
}
