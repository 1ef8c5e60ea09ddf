(() => {
  const STOP = __STOP__;
  const w = window;
  const hook = w[STOP];
  if (hook && typeof hook.unhook === "function") {
    try { hook.unhook(); } catch (e) {}
  }
  delete w[STOP];
  const svc = w.liveService;
  const hasFeed = (svc && typeof svc.dispatch === "function") || Array.isArray(w.liveFeed);
  return !hasFeed;
})()
