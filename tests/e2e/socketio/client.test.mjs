// The npm socket.io-client (v4) against the echo server, once per transport
// set-up: long polling only, WebSocket only, and polling upgraded to WebSocket.
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { io } from "socket.io-client";
import { startEchoServer, next } from "./echo_server.mjs";

const modes = [
  { name: "polling only", options: { transports: ["polling"] }, expect: "polling" },
  { name: "websocket only", options: { transports: ["websocket"] }, expect: "websocket" },
  { name: "polling upgraded to websocket", options: { transports: ["polling", "websocket"] }, expect: "websocket" },
];

for (const mode of modes) {
  describe(`socket.io-client, ${mode.name}`, () => {
    let server;
    const sockets = [];
    const connect = (nsp = "/", extra = {}) => {
      const s = io(`${server.url}${nsp}`, { ...mode.options, forceNew: true, reconnection: false, ...extra });
      sockets.push(s);
      return s;
    };
    const onTransport = async (socket) => {
      if (socket.io.engine.transport.name === mode.expect) return;
      await next(socket.io.engine, "upgrade");
    };

    before(async () => {
      // Generous heartbeat: a busy machine must not make these runs flaky.
      server = await startEchoServer(["--ping-interval", "1000", "--ping-timeout", "3000"]);
    });
    after(async () => {
      for (const s of sockets) s.disconnect();
      await server.stop();
    });

    it("connects, receives its auth back and settles on the expected transport", async () => {
      const socket = connect("/", { auth: { token: "abc", n: 1 } });
      const auth = await next(socket, "auth");
      assert.deepEqual(auth, { token: "abc", n: 1 });
      assert.ok(socket.connected);
      assert.ok(typeof socket.id === "string" && socket.id.length > 0);
      await onTransport(socket);
      assert.equal(socket.io.engine.transport.name, mode.expect);
    });

    it("echoes events with text, numbers, objects and binary", async () => {
      const socket = connect();
      await next(socket, "connect");
      await onTransport(socket);
      const bytes = Buffer.from([1, 2, 3, 4, 255]);
      socket.emit("message", 1, "2", { 3: [true], nested: { b: bytes } }, bytes);
      const [one, two, three, four] = await new Promise((r) => socket.once("message-back", (...a) => r(a)));
      assert.equal(one, 1);
      assert.equal(two, "2");
      assert.deepEqual(three[3], [true]);
      assert.deepEqual(Buffer.from(three.nested.b), bytes);
      assert.deepEqual(Buffer.from(four), bytes);
    });

    it("acknowledges with the same arguments, binary included", async () => {
      const socket = connect();
      await next(socket, "connect");
      await onTransport(socket);
      const bytes = Buffer.from("hello");
      const reply = await socket.timeout(5000).emitWithAck("message-with-ack", 1, "2", { 3: [false] }, bytes);
      assert.equal(reply, 1);
      const all = await new Promise((resolve) =>
        socket.emit("message-with-ack", "a", bytes, (...args) => resolve(args)),
      );
      assert.equal(all[0], "a");
      assert.deepEqual(Buffer.from(all[1]), bytes);
    });

    it("keeps many messages in order", async () => {
      const socket = connect();
      await next(socket, "connect");
      await onTransport(socket);
      const got = [];
      const done = new Promise((resolve) =>
        socket.on("message-back", (n) => {
          got.push(n);
          if (got.length === 50) resolve();
        }),
      );
      for (let i = 0; i < 50; i++) socket.emit("message", i);
      await done;
      assert.deepEqual(got, [...Array(50).keys()]);
    });

    it("broadcasts to a room reach each member once, as membership changes", async () => {
      const members = [];
      for (let i = 0; i < 20; i++) {
        const s = connect();
        await next(s, "connect");
        await onTransport(s);
        await s.timeout(5000).emitWithAck("join", "r");
        members.push(s);
      }
      const sender = members[0];
      const round = async (value, expected) => {
        const got = expected.map((s) => next(s, "room-message"));
        const took = await sender.timeout(5000).emitWithAck("to-room", "r", value);
        assert.equal(took, expected.length);
        assert.deepEqual(await Promise.all(got), expected.map(() => value));
      };
      await round("first", members);
      await round({ again: [1, 2] }, members);
      for (const s of members.slice(15)) s.disconnect();
      await members[14].timeout(5000).emitWithAck("leave", "r");
      await round("after some left", members.slice(0, 14));
      // Nothing more reached the ones that left the room but stayed connected.
      let stray = 0;
      members[14].on("room-message", () => stray++);
      await round("last", members.slice(0, 14));
      assert.equal(stray, 0);
    });

    it("connects to the custom namespace", async () => {
      const socket = connect("/custom", { auth: { who: "custom" } });
      assert.deepEqual(await next(socket, "auth"), { who: "custom" });
    });

    it("is refused on an unknown namespace", async () => {
      const socket = connect("/nowhere");
      const err = await next(socket, "connect_error");
      assert.equal(err.message, "Invalid namespace");
    });

    it("disconnects cleanly from the client side", async () => {
      const socket = connect();
      await next(socket, "connect");
      socket.disconnect();
      assert.equal(socket.connected, false);
    });
  });
}
