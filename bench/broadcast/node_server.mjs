// The same benchmark server on the npm socket.io package, default settings.
import { createRequire } from "node:module";
import { createServer } from "node:http";

const require = createRequire(new URL("../../tests/e2e/package.json", import.meta.url));
const { Server } = require("socket.io");

const http = createServer();
const io = new Server(http);
const pad = "x".repeat(220);
let seq = 0;
let generation = 0;

const wallMicros = () => (performance.timeOrigin + performance.now()) * 1000;
const emit = () => io.to("bench").emit("tick", { t: wallMicros(), seq: seq++, pad });

function start(args = {}) {
  const mine = ++generation;
  if (args.mode === "flood") {
    const loop = () => {
      if (mine !== generation) return;
      emit();
      setImmediate(loop);
    };
    loop();
  } else {
    const timer = setInterval(() => (mine === generation ? emit() : clearInterval(timer)), args.intervalMs ?? 10);
  }
}

io.on("connection", (socket) => {
  if (!socket.handshake.auth?.control) {
    socket.join("bench");
    return;
  }
  socket.on("bench:start", (args, ack) => {
    start(args);
    ack?.();
  });
  socket.on("bench:stop", (ack) => {
    generation++;
    ack?.();
  });
});

http.listen(Number(process.argv[2] ?? 0), "127.0.0.1", () => {
  console.log(`listening ${http.address().port}`);
});
process.on("SIGTERM", () => process.exit(0));
