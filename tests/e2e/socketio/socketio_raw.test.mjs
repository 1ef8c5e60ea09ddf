// Raw socket.io v5 packets over a plain WebSocket (and polling) against the
// echo server: what a conforming client library never sends is tried here.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { startEchoServer, rawSocket } from "./echo_server.mjs";

let server;

const openWs = () =>
  rawSocket(`${server.url.replace("http", "ws")}/socket.io/?EIO=4&transport=websocket`, { answerPings: true });

async function connected(nsp = "", auth = "") {
  const ws = openWs();
  const open = await ws.next();
  assert.equal(open[0], "0");
  ws.send(`40${nsp}${nsp ? "," : ""}${auth}`);
  const reply = await ws.next();
  assert.match(reply, new RegExp(`^40${nsp}${nsp ? "," : ""}\\{"sid":"[^"]+"\\}$`));
  return ws;
}

before(async () => {
  server = await startEchoServer(["--connect-timeout", "1000", "--ping-interval", "1000", "--ping-timeout", "3000"]);
});
after(async () => server.stop());

describe("connect", () => {
  it("connects to the main namespace and gets the auth back", async () => {
    const ws = await connected("", '{"token":"123"}');
    assert.equal(await ws.next(), '42["auth",{"token":"123"}]');
    ws.close();
  });

  it("reads a missing auth as an empty object", async () => {
    const ws = await connected();
    assert.equal(await ws.next(), '42["auth",{}]');
    ws.close();
  });

  it("connects to a custom namespace", async () => {
    const ws = await connected("/custom", '{"a":1}');
    assert.equal(await ws.next(), '42/custom,["auth",{"a":1}]');
    ws.close();
  });

  it("refuses an unknown namespace and keeps the connection", async () => {
    const ws = openWs();
    await ws.next();
    ws.send("40/random,");
    assert.equal(await ws.next(), '44/random,{"message":"Invalid namespace"}');
    ws.send("40");
    assert.match(await ws.next(), /^40\{"sid":/);
    ws.close();
  });

  it("closes a connection that joins no namespace in time", async () => {
    const ws = openWs();
    await ws.next();
    await ws.closed;
  });
});

describe("events and acknowledgements", () => {
  it("echoes an event", async () => {
    const ws = await connected();
    await ws.next();
    ws.send('42["message",1,"2",{"3":[true]}]');
    assert.equal(await ws.next(), '42["message-back",1,"2",{"3":[true]}]');
    ws.close();
  });

  it("echoes a binary event with its attachment", async () => {
    const ws = await connected();
    await ws.next();
    ws.send('451-["message",{"_placeholder":true,"num":0}]');
    ws.send(Buffer.from([1, 2, 3]));
    assert.equal(await ws.next(), '451-["message-back",{"_placeholder":true,"num":0}]');
    assert.deepEqual(await ws.next(), Buffer.from([1, 2, 3]));
    ws.close();
  });

  it("acknowledges, also in a custom namespace and with binary", async () => {
    const ws = await connected();
    await ws.next();
    ws.send('421["message-with-ack",1,"2",{"3":[false]}]');
    assert.equal(await ws.next(), '431[1,"2",{"3":[false]}]');
    ws.send('451-3["message-with-ack",{"_placeholder":true,"num":0}]');
    ws.send(Buffer.from([9]));
    assert.equal(await ws.next(), '461-3[{"_placeholder":true,"num":0}]');
    assert.deepEqual(await ws.next(), Buffer.from([9]));
    ws.close();
    const custom = await connected("/custom");
    await custom.next();
    custom.send('42/custom,7["message-with-ack","x"]');
    assert.equal(await custom.next(), '43/custom,7["x"]');
    custom.close();
  });

  it("leaves a namespace on DISCONNECT and may join again", async () => {
    const ws = await connected();
    await ws.next();
    ws.send("41");
    ws.send("40");
    assert.match(await ws.next(), /^40\{"sid":/);
    ws.close();
  });
});

describe("invalid packets close the connection", () => {
  const cases = [
    ["unknown packet type", "47"],
    ["not JSON", '42["message"'],
    ["event without a name", "42[]"],
    ["event that is not an array", '42{"a":1}'],
    ["reserved event name", '42["disconnect"]'],
    ["CONNECT with an array payload", '40/custom,["x"]'],
    ["DISCONNECT with a payload", '41{"a":1}'],
    ["CONNECT_ERROR from a client", '44{"message":"x"}'],
    ["bad attachment count", '45x-["message"]'],
    ["event for a namespace not joined", '42/custom,["message"]'],
    ["second CONNECT to the same namespace", "40"],
    ["binary frame when none is expected", Buffer.from([1])],
    ["placeholder naming a missing attachment", '451-["message",{"_placeholder":true,"num":3}]', Buffer.from([1])],
  ];
  for (const [name, ...frames] of cases) {
    it(name, async () => {
      const ws = await connected();
      await ws.next();
      for (const f of frames) ws.send(f);
      await ws.closed;
    });
  }
});

describe("socket.io over polling", () => {
  it("connects, echoes and acknowledges", async () => {
    const base = `${server.url}/socket.io/?EIO=4&transport=polling`;
    const open = await (await fetch(base)).text();
    const sid = JSON.parse(open.slice(1)).sid;
    const url = `${base}&sid=${sid}`;
    await fetch(url, { method: "POST", body: "40" });
    const first = await (await fetch(url)).text();
    assert.match(first, /^40\{"sid":"[^"]+"\}\x1e42\["auth",\{\}\]$/);
    await fetch(url, { method: "POST", body: '42["message","a"]\x1e425["message-with-ack","b"]' });
    assert.equal(await (await fetch(url)).text(), '42["message-back","a"]\x1e435["b"]');
    await fetch(url, { method: "POST", body: '451-["message",{"_placeholder":true,"num":0}]\x1ebAQID' });
    assert.equal(await (await fetch(url)).text(), '451-["message-back",{"_placeholder":true,"num":0}]\x1ebAQID');
  });
});
