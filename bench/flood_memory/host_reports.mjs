// What the service told the host it dropped, read from its `log` lines
// (flood_memory_bench.mjs, the floods where the host stops reading), by
// whoever dropped it: the page queues per socket, the overlay's host outbox
// and the host channel by kind.

const served = 'sent events faster than they were served; (\\d+) dropped';
// One socket: "overlay: page socket <sid> sent events ...; <n> dropped".
const oneSocket = new RegExp(`^overlay: page socket (\\S+) ${served}$`);
// The rest of a turn: "overlay: <k> more page socket(s) sent ...; <n> dropped".
const moreSockets = new RegExp(`^overlay: (\\d+) more page socket\\(s\\) ${served}$`);
// Several at once: "overlay: <k> page sockets sent ...; <total> dropped
// (<sid>: <n>, ..., <m> more page socket(s): <n>)", at most 32 sids named.
const listed = new RegExp(`^overlay: (\\d+) page sockets ${served} \\((.*)\\)$`);
const anyPageQueue = new RegExp(served);

// The page queues' drops: the total, each named socket's, and those told
// without a name (the "more page socket(s)" parts).
export function pageQueueDrops(lines) {
  const out = { total: 0, bySid: new Map(), unnamed: 0, lines: 0 };
  const add = (sid, n) => out.bySid.set(sid, (out.bySid.get(sid) ?? 0) + n);
  for (const m of lines) {
    if (m.type !== 'log' || typeof m.message !== 'string') continue;
    const total = m.message.match(anyPageQueue);
    if (!total) continue;
    ++out.lines;
    out.total += Number(total[1]);
    let hit;
    if ((hit = m.message.match(oneSocket))) add(hit[1], Number(hit[2]));
    else if ((hit = m.message.match(moreSockets))) out.unnamed += Number(hit[2]);
    else if ((hit = m.message.match(listed))) {
      for (const part of hit[3].split(', ')) {
        let each;
        if ((each = part.match(/^\d+ more page socket\(s\): (\d+)$/))) out.unnamed += Number(each[1]);
        else if ((each = part.match(/^(\S+): (\d+)$/))) add(each[1], Number(each[2]));
      }
    }
  }
  return out;
}

// The host outbox's drops: "overlay: <why>; dropped N message(s) meant for
// it (S superseded by newer state, O oldest)".
export function outboxDrops(lines) {
  const out = { superseded: 0, oldest: 0 };
  for (const m of lines) {
    if (m.type !== 'log' || typeof m.message !== 'string') continue;
    const hit = m.message.match(/dropped \d+ message\(s\) meant for it \((\d+) superseded by newer state, (\d+) oldest\)/);
    if (!hit) continue;
    out.superseded += Number(hit[1]);
    out.oldest += Number(hit[2]);
  }
  return out;
}

// The host channel's drops by kind: "dropped the oldest N message(s) for
// the host (event: x, log: y): <why>".
export function channelDrops(lines) {
  const out = { total: 0 };
  for (const m of lines) {
    if (m.type !== 'log' || typeof m.message !== 'string') continue;
    const hit = m.message.match(/^dropped the oldest (\d+) message\(s\) for the host(?: \(([^)]*)\))?/);
    if (!hit) continue;
    out.total += Number(hit[1]);
    for (const part of (hit[2] ?? '').split(', ').filter(Boolean)) {
      const [kind, n] = part.split(': ');
      out[kind] = (out[kind] ?? 0) + Number(n);
    }
  }
  return out;
}

// Every drop report at once, as plain figures for a bench row.
export function dropFigures(lines) {
  const pages = pageQueueDrops(lines);
  return { pageQueues: pages.total, pageQueuesUnnamed: pages.unnamed, outbox: outboxDrops(lines), channel: channelDrops(lines) };
}
