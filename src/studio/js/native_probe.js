(() => {
  const w = window;
  const svc = w.liveService;
  const feed = w.liveFeed;
  const out = { feed: Array.isArray(feed) };
  if (out.feed) {
    out.rows = feed.length;
    const last = feed[feed.length - 1];
    if (last && typeof last.ts === "number" && isFinite(last.ts)) {
      out.age = Math.max(0, Math.floor(Date.now() - last.ts));
    }
  }
  let rid = svc && svc.roomId;
  if ((rid === undefined || rid === null || rid === "") && out.feed) {
    for (let i = feed.length - 1; i >= 0 && !rid; i--) {
      const common = feed[i] && feed[i].payload && feed[i].payload.common;
      if (common && common.roomId) rid = common.roomId;
    }
  }
  if (rid !== undefined && rid !== null && rid !== "") out.rid = String(rid);
  return out;
})()
