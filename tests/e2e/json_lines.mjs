// Calls `each` with every JSON line a stream carries. Flood tests read lines
// of megabytes, so the split works on the raw bytes and parses each line once.
export function onJsonLines(stream, each) {
  let parts = [];
  stream.on('data', (chunk) => {
    let start = 0;
    for (let nl; (nl = chunk.indexOf(10, start)) >= 0; start = nl + 1) {
      parts.push(chunk.subarray(start, nl));
      const msg = JSON.parse(Buffer.concat(parts).toString('utf8'));
      parts = [];
      each(msg);
    }
    if (start < chunk.length) parts.push(chunk.subarray(start));
  });
}
