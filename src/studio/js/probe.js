(() => {
  const w = window;
  const svc = w.liveService;
  const feed = w.liveFeed;
  const out = {
    svc: !!(svc && typeof svc.dispatch === "function"),
    feed: Array.isArray(feed),
  };
  if (out.feed) {
    out.rows = feed.length;
    const last = feed[feed.length - 1];
    if (last && typeof last.ts === "number" && isFinite(last.ts)) {
      out.age = Math.max(0, Math.floor(Date.now() - last.ts));
    }
  }
  return out;
})()
