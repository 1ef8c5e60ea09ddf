// Raw Engine.IO v4 against the echo server in --engine-only mode: plain HTTP
// requests and WebSocket frames, no client library in between.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { startEchoServer, sleep, rawSocket } from "./echo_server.mjs";

const PING_INTERVAL = 500;
const PING_TIMEOUT = 300;
const RS = "\x1e";

let server;
let base;
let wsBase;

async function handshake() {
  const res = await fetch(`${base}/?EIO=4&transport=polling`);
  assert.equal(res.status, 200);
  const text = await res.text();
  assert.equal(text[0], "0");
  return JSON.parse(text.slice(1)).sid;
}
const poll = (sid, extra = "") => fetch(`${base}/?EIO=4&transport=polling&sid=${sid}${extra}`);
const post = (sid, body) => fetch(`${base}/?EIO=4&transport=polling&sid=${sid}`, { method: "POST", body });

const openWs = (query) => rawSocket(`${wsBase}/?${query}`);

before(async () => {
  server = await startEchoServer([
    "--engine-only", "--path", "/engine.io",
    "--ping-interval", String(PING_INTERVAL), "--ping-timeout", String(PING_TIMEOUT),
    "--max-payload", "1000",
  ]);
  base = `${server.url}/engine.io`;
  wsBase = base.replace("http", "ws");
});
after(async () => server.stop());

describe("handshake", () => {
  it("opens a polling session with the advertised settings", async () => {
    const res = await fetch(`${base}/?EIO=4&transport=polling`);
    assert.equal(res.status, 200);
    assert.match(res.headers.get("content-type"), /^text\/plain/);
    const text = await res.text();
    const open = JSON.parse(text.slice(1));
    assert.deepEqual(Object.keys(open), ["sid", "upgrades", "pingInterval", "pingTimeout", "maxPayload"]);
    assert.deepEqual(open.upgrades, ["websocket"]);
    assert.equal(open.pingInterval, PING_INTERVAL);
    assert.equal(open.pingTimeout, PING_TIMEOUT);
    assert.equal(open.maxPayload, 1000);
  });

  it("serves the path without its trailing slash too", async () => {
    const res = await fetch(`${server.url}/engine.io?EIO=4&transport=polling`);
    assert.equal(res.status, 200);
    assert.equal((await res.text())[0], "0");
  });

  it("opens a WebSocket session without upgrades", async () => {
    const ws = openWs("EIO=4&transport=websocket");
    const first = await ws.next();
    const open = JSON.parse(first.slice(1));
    assert.equal(first[0], "0");
    assert.deepEqual(open.upgrades, []);
    ws.close();
  });

  const bad = [
    ["no EIO", "transport=polling", 5],
    ["EIO=3", "EIO=3&transport=polling", 5],
    ["EIO=abc", "EIO=abc&transport=polling", 5],
    ["no transport", "EIO=4", 0],
    ["unknown transport", "EIO=4&transport=abc", 0],
    ["unknown sid", "EIO=4&transport=polling&sid=nope", 1],
    ["websocket without upgrade", "EIO=4&transport=websocket", 3],
  ];
  for (const [name, query, code] of bad) {
    it(`answers 400 for ${name}`, async () => {
      const res = await fetch(`${base}/?${query}`);
      assert.equal(res.status, 400);
      assert.equal((await res.json()).code, code);
    });
  }

  it("answers 400 for a handshake by POST or PUT", async () => {
    for (const method of ["POST", "PUT"]) {
      const res = await fetch(`${base}/?EIO=4&transport=polling`, { method, body: "x" });
      assert.equal(res.status, 400);
      assert.equal((await res.json()).code, 2);
    }
  });

  it("refuses WebSocket upgrades with a bad EIO, transport or sid", async () => {
    for (const q of ["transport=websocket", "EIO=abc&transport=websocket", "EIO=4", "EIO=4&transport=websocket&sid=nope"]) {
      await assert.rejects(openWs(q).opened, /status 400/);
    }
  });

  it("answers CORS requests from any origin", async () => {
    const res = await fetch(`${base}/?EIO=4&transport=polling`, { headers: { Origin: "http://127.0.0.1:9" } });
    assert.equal(res.headers.get("access-control-allow-origin"), "http://127.0.0.1:9");
    const pre = await fetch(`${base}/?EIO=4&transport=polling`, { method: "OPTIONS" });
    assert.equal(pre.status, 204);
    assert.equal(pre.headers.get("access-control-allow-origin"), "*");
  });
});

describe("messages over polling", () => {
  it("echoes text and base64 binary packets in one payload", async () => {
    const sid = await handshake();
    const res = await post(sid, `4hello${RS}4wörld${RS}bAQIDBA==`);
    assert.equal(res.status, 200);
    assert.equal(await res.text(), "ok");
    const got = await (await poll(sid)).text();
    assert.equal(got, `4hello${RS}4wörld${RS}bAQIDBA==`);
  });

  it("hands a waiting poll what arrives later", async () => {
    const sid = await handshake();
    const pending = poll(sid);
    await sleep(20);
    await post(sid, "4later");
    assert.equal(await (await pending).text(), "4later");
  });

  for (const body of ["abc", "4ok\x1e", "b!!!", "7x", ""]) {
    it(`closes the session on the malformed payload ${JSON.stringify(body)}`, async () => {
      const sid = await handshake();
      const res = await post(sid, body);
      assert.equal(res.status, 400);
      assert.equal((await poll(sid)).status, 400);
    });
  }

  it("closes the session when a second poll arrives while one waits", async () => {
    const sid = await handshake();
    const first = poll(sid);
    await sleep(20);
    const second = await poll(sid, "&t=burst");
    assert.equal(second.status, 400);
    const firstRes = await first;
    assert.equal(firstRes.status, 200);
    assert.equal(await firstRes.text(), "1");
    assert.equal((await poll(sid)).status, 400);
  });

  it("refuses a body larger than maxPayload and closes the session", async () => {
    const sid = await handshake();
    const res = await post(sid, "4" + "x".repeat(1200));
    assert.equal(res.status, 413);
    assert.equal((await poll(sid)).status, 400);
  });

  it("answers a client close with noop on the waiting poll", async () => {
    const sid = await handshake();
    const pending = poll(sid);
    await sleep(20);
    await post(sid, "1");
    assert.equal(await (await pending).text(), "6");
    assert.equal((await poll(sid)).status, 400);
  });
});

describe("heartbeat", () => {
  it("pings polling clients, who answer with pong", async () => {
    const sid = await handshake();
    for (let i = 0; i < 3; i++) {
      assert.equal(await (await poll(sid)).text(), "2");
      assert.equal((await post(sid, "3")).status, 200);
    }
  });

  it("closes a polling session whose pong does not come", async () => {
    const sid = await handshake();
    await sleep(PING_INTERVAL + PING_TIMEOUT + 500);
    assert.equal((await poll(sid)).status, 400);
  });

  it("pings WebSocket clients and closes the ones that stop answering", async () => {
    const ws = openWs("EIO=4&transport=websocket");
    await ws.next();
    for (let i = 0; i < 2; i++) {
      assert.equal(await ws.next(), "2");
      ws.send("3");
    }
    await ws.closed;
  });

  it("closes a session whose client pings the server", async () => {
    const ws = openWs("EIO=4&transport=websocket");
    await ws.next();
    ws.send("2");
    await ws.closed;
  });
});

describe("messages over WebSocket", () => {
  it("echoes text and binary frames", async () => {
    const ws = openWs("EIO=4&transport=websocket");
    await ws.next();
    ws.send("4hello");
    assert.equal(await ws.next(), "4hello");
    ws.send(Buffer.from([1, 2, 3, 4]));
    assert.deepEqual(await ws.next(), Buffer.from([1, 2, 3, 4]));
    ws.close();
  });

  it("closes on an invalid frame", async () => {
    const ws = openWs("EIO=4&transport=websocket");
    await ws.next();
    ws.send("abc");
    await ws.closed;
  });

  it("closes with 1009 on a message larger than maxPayload", async () => {
    const ws = openWs("EIO=4&transport=websocket");
    await ws.next();
    ws.send("4" + "x".repeat(2000));
    assert.equal(await ws.closed, 1009);
  });

  it("closes on a close packet", async () => {
    const ws = openWs("EIO=4&transport=websocket");
    await ws.next();
    ws.send("1");
    await ws.closed;
  });
});

describe("upgrade", () => {
  it("moves a polling session to WebSocket with probe, noop and upgrade", async () => {
    const sid = await handshake();
    const pending = poll(sid);
    await sleep(20);
    const ws = openWs(`EIO=4&transport=websocket&sid=${sid}`);
    await ws.opened;
    ws.send("2probe");
    assert.equal(await ws.next(), "3probe");
    assert.equal(await (await pending).text(), "6");
    ws.send("5");
    ws.send("4hello");
    assert.equal(await ws.next(), "4hello");
    // the old transport is gone for this session, the session is not
    assert.equal((await poll(sid)).status, 400);
    assert.equal((await post(sid, "4x")).status, 400);
    ws.send("4still");
    assert.equal(await ws.next(), "4still");
    // A second WebSocket for the upgraded session is let in and closed at
    // once; the first keeps working.
    const second = openWs(`EIO=4&transport=websocket&sid=${sid}`);
    await second.opened;
    await second.closed;
    ws.send("4after");
    assert.equal(await ws.next(), "4after");
    ws.close();
  });

  it("delivers over WebSocket what was queued during the upgrade", async () => {
    const sid = await handshake();
    const ws = openWs(`EIO=4&transport=websocket&sid=${sid}`);
    await ws.opened;
    ws.send("2probe");
    assert.equal(await ws.next(), "3probe");
    await post(sid, "4queued");
    ws.send("5");
    assert.equal(await ws.next(), "4queued");
    ws.close();
  });

  it("keeps the session on polling when the probe is wrong", async () => {
    const sid = await handshake();
    const ws = openWs(`EIO=4&transport=websocket&sid=${sid}`);
    await ws.opened;
    ws.send("5");
    await ws.closed;
    await post(sid, "4after");
    assert.equal(await (await poll(sid)).text(), "4after");
  });
});
