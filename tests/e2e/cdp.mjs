// A minimal DevTools protocol client for the tests and the benchmark: HTTP
// GETs on the endpoint and a small WebSocket client (text frames, masking,
// fragments, ping) under request/reply sessions. Loopback only.
import net from 'node:net';
import http from 'node:http';
import crypto from 'node:crypto';
import { EventEmitter } from 'node:events';

export const DEVTOOLS_PORT = 9222;

export function httpGet(port, path, ms = 5000) {
  return new Promise((resolve, reject) => {
    const req = http.get({ host: '127.0.0.1', port, path, timeout: ms }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { body += d; });
      res.on('end', () => resolve({ status: res.statusCode, body }));
    });
    req.on('timeout', () => req.destroy(new Error(`GET ${path} timed out`)));
    req.on('error', reject);
  });
}

export async function devtoolsJson(path) {
  const { body } = await httpGet(DEVTOOLS_PORT, path);
  return JSON.parse(body);
}

// One WebSocket connection as a client; emits 'text' (string) and 'close'.
export class WebSocketClient extends EventEmitter {
  static connect(url, ms = 5000) {
    const u = new URL(url);
    if (u.protocol !== 'ws:' || u.hostname !== '127.0.0.1') throw new Error(`refusing ${url}`);
    return new Promise((resolve, reject) => {
      const sock = net.connect(Number(u.port), u.hostname);
      const timer = setTimeout(() => { sock.destroy(); reject(new Error(`handshake with ${url} timed out`)); }, ms);
      const key = crypto.randomBytes(16).toString('base64');
      let head = Buffer.alloc(0);
      const onData = (chunk) => {
        head = Buffer.concat([head, chunk]);
        const end = head.indexOf('\r\n\r\n');
        if (end < 0) return;
        clearTimeout(timer);
        sock.off('data', onData);
        const status = head.subarray(0, head.indexOf('\r\n')).toString();
        if (!/^HTTP\/1\.1 101/.test(status)) {
          sock.destroy();
          reject(new Error(`handshake refused: ${status}`));
          return;
        }
        resolve(new WebSocketClient(sock, head.subarray(end + 4)));
      };
      sock.on('data', onData);
      sock.once('error', (e) => { clearTimeout(timer); reject(e); });
      sock.once('connect', () => {
        sock.setNoDelay(true);
        sock.write(`GET ${u.pathname}${u.search} HTTP/1.1\r\nHost: ${u.host}\r\nUpgrade: websocket\r\n` +
                   `Connection: Upgrade\r\nSec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n\r\n`);
      });
    });
  }

  constructor(sock, rest) {
    super();
    this.sock = sock;
    // Bytes that came with the handshake (a DevTools server sends none before
    // the first request) are parsed with the next chunk.
    this.buf = rest;
    this.parts = [];
    this.closed = false;
    sock.on('data', (chunk) => this.#feed(chunk));
    sock.on('close', () => { this.closed = true; this.emit('close'); });
    sock.on('error', () => {});
  }

  #feed(chunk) {
    this.buf = this.buf.length ? Buffer.concat([this.buf, chunk]) : chunk;
    let off = 0;
    const b = this.buf;
    for (;;) {
      if (b.length - off < 2) break;
      const fin = (b[off] & 0x80) !== 0;
      const opcode = b[off] & 0x0f;
      let len = b[off + 1] & 0x7f;
      let at = off + 2;
      if (len === 126) {
        if (b.length - at < 2) break;
        len = b.readUInt16BE(at);
        at += 2;
      } else if (len === 127) {
        if (b.length - at < 8) break;
        len = Number(b.readBigUInt64BE(at));
        at += 8;
      }
      if (b[off + 1] & 0x80) at += 4;  // servers do not mask; skip a key if one came anyway
      if (b.length - at < len) break;
      const payload = b.subarray(at, at + len);
      off = at + len;
      if (opcode === 0x9) this.#send(0xa, payload);
      else if (opcode === 0x8) this.sock.end();
      else if (opcode === 0x1 || opcode === 0x2 || opcode === 0x0) {
        this.parts.push(Buffer.from(payload));
        if (fin) {
          const text = this.parts.length === 1 ? this.parts[0].toString('utf8') : Buffer.concat(this.parts).toString('utf8');
          this.parts = [];
          this.emit('text', text);
        }
      }
    }
    this.buf = off === b.length ? Buffer.alloc(0) : b.subarray(off);
  }

  #send(opcode, payload) {
    if (this.closed) return;
    const len = payload.length;
    const head = len < 126 ? Buffer.alloc(6) : len < 65536 ? Buffer.alloc(8) : Buffer.alloc(14);
    head[0] = 0x80 | opcode;
    let at = 2;
    if (len < 126) head[1] = 0x80 | len;
    else if (len < 65536) { head[1] = 0x80 | 126; head.writeUInt16BE(len, 2); at = 4; }
    else { head[1] = 0x80 | 127; head.writeBigUInt64BE(BigInt(len), 2); at = 10; }
    const mask = crypto.randomBytes(4);
    mask.copy(head, at);
    const body = Buffer.alloc(len);
    for (let i = 0; i < len; ++i) body[i] = payload[i] ^ mask[i & 3];
    this.sock.write(Buffer.concat([head, body]));
  }

  sendText(text) { this.#send(0x1, Buffer.from(text, 'utf8')); }
  close() { this.closed = true; this.sock.destroy(); }
}

// Request/reply over one target's WebSocket; protocol events are emitted as
// 'event' with the parsed message.
export class CdpSession extends EventEmitter {
  static async open(wsUrl) { return new CdpSession(await WebSocketClient.connect(wsUrl)); }

  constructor(ws) {
    super();
    this.ws = ws;
    this.nextId = 0;
    this.pending = new Map();
    ws.on('text', (text) => {
      const msg = JSON.parse(text);
      if (msg.id !== undefined && this.pending.has(msg.id)) {
        const { resolve, reject } = this.pending.get(msg.id);
        this.pending.delete(msg.id);
        if (msg.error) reject(new Error(`${JSON.stringify(msg.error)}`));
        else resolve(msg.result);
      } else if (msg.method) {
        this.emit('event', msg);
      }
    });
    ws.on('close', () => {
      for (const { reject } of this.pending.values()) reject(new Error('session closed'));
      this.pending.clear();
      this.emit('close');
    });
  }

  call(method, params = {}, ms = 15000) {
    const id = ++this.nextId;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => { this.pending.delete(id); reject(new Error(`${method} timed out`)); }, ms);
      this.pending.set(id, {
        resolve: (v) => { clearTimeout(timer); resolve(v); },
        reject: (e) => { clearTimeout(timer); reject(e); },
      });
      this.ws.sendText(JSON.stringify({ id, method, params }));
    });
  }

  // The value of an expression in the page (promises awaited); throws when
  // it throws, or when it takes longer than `ms`.
  async evaluate(expression, ms = 15000) {
    const r = await this.call('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true }, ms);
    if (r.exceptionDetails) throw new Error(`page threw: ${JSON.stringify(r.exceptionDetails)}`);
    return r.result.value;
  }

  close() { this.ws.close(); }
}
