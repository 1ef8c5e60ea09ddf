// What the service told the host it dropped, read from its `log` lines
// (flood_memory_bench.mjs, the floods where the host stops reading), by
// whoever dropped it: the page queues per socket, the overlay's host outbox
// and the host channel by kind.

// The drop lines of the page sockets, each kind with its own reason: "overlay:
// page socket <sid> <why>; <n> dropped", "overlay: <k> more page socket(s)
// <why>; <n> dropped", or for several at once "overlay: <k> page sockets
// <why>; <total> dropped (<sid>: <n>, ..., <m> more page socket(s): <n>)",
// at most 32 sids named.
function socketDrops(why) {
  const served = `${why}; (\\d+) dropped`;
  const oneSocket = new RegExp(`^overlay: page socket (\\S+) ${served}$`);
  const moreSockets = new RegExp(`^overlay: (\\d+) more page socket\\(s\\) ${served}$`);
  const listed = new RegExp(`^overlay: (\\d+) page sockets ${served} \\((.*)\\)$`);
  const any = new RegExp(served);
  // The total, each named socket's, and those told without a name (the
  // "more page socket(s)" parts).
  return (lines) => {
    const out = { total: 0, bySid: new Map(), unnamed: 0, lines: 0 };
    const add = (sid, n) => out.bySid.set(sid, (out.bySid.get(sid) ?? 0) + n);
    for (const m of lines) {
      if (m.type !== 'log' || typeof m.message !== 'string') continue;
      const total = m.message.match(any);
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
  };
}

// The page queues' drops.
export const pageQueueDrops = socketDrops('sent events faster than they were served');
// The events relayed from other pages that a page missed by not reading.
export const relayDrops = socketDrops('read too slowly for the events other pages relay');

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
