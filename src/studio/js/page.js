(() => {
  const BIND = __BIND__;
  const STOP = __STOP__;
  const PENDING = __P__;
  const w = window;

  const previous = w[STOP];
  if (previous && typeof previous.unhook === "function") {
    try { previous.unhook(); } catch (e) {}
  }

  const hook = { undo: [], timers: [], lastLive: undefined };
  hook.unhook = () => {
    for (const t of hook.timers.splice(0)) clearInterval(t);
    for (const u of hook.undo.splice(0)) { try { u(); } catch (e) {} }
  };
  hook.report = () => {};

  const send = (frame) => {
    const binding = w[BIND];
    if (typeof binding !== "function") return;
    try { binding(JSON.stringify(frame)); } catch (e) {}
  };

  // A chat line this service posted comes back as an ordinary chat message;
  // the chat script leaves it in the pending list so the echo can be marked.
  // Only the streamer's own account can author that echo: a viewer who types
  // the same words is a viewer, and their line must go on.
  const idText = (v) => (typeof v === "string" || typeof v === "number" || typeof v === "bigint" ? String(v) : "");
  const isOwnLine = (m) => {
    const svc = w.liveService;
    const owner = svc ? idText(svc.ownerId) : "";
    const user = m.payload && m.payload.user;
    if (owner === "" || !user || typeof user !== "object") return false;
    return idText(user.id ?? user.userId ?? user.id_str) === owner;
  };
  const isSelfEcho = (m) => {
    if (m.method !== "WebcastChatMessage") return false;
    const pending = w[PENDING];
    if (!Array.isArray(pending) || pending.length === 0) return false;
    const now = Date.now();
    for (let i = pending.length - 1; i >= 0; i--) {
      if (!pending[i] || now - pending[i].t > 60000) pending.splice(i, 1);
    }
    if (!isOwnLine(m)) return false;
    const content = m.payload && typeof m.payload.content === "string" ? m.payload.content : "";
    const i = pending.findIndex((p) => p.text === content);
    if (i < 0) return false;
    pending.splice(i, 1);
    return true;
  };

  const forward = (m) => {
    if (!m || typeof m !== "object" || typeof m.method !== "string") return;
    const common = m.payload && m.payload.common;
    let msgId = m.msgId ?? (common && common.msgId);
    msgId = msgId === undefined || msgId === null ? "" : String(msgId);
    const frame = {
      method: m.method,
      type: typeof m.type === "string" ? m.type : m.method,
      payload: m.payload === undefined ? null : m.payload,
    };
    if (msgId !== "") frame.msgId = msgId;
    if (m.payloadAsU8 && typeof m.payloadAsU8.length === "number") {
      frame.payloadAsU8 = Array.from(m.payloadAsU8);
    }
    if (isSelfEcho(m)) frame.selfEcho = 1;
    send(frame);
  };

  const install = () => {
    const svc = w.liveService;
    if (svc && typeof svc.dispatch === "function") {
      const original = svc.dispatch;
      let active = true;
      const wrapper = function (m) {
        if (active) forward(m);
        return original.apply(this, arguments);
      };
      svc.dispatch = wrapper;
      hook.undo.push(() => {
        active = false;
        if (svc.dispatch === wrapper) svc.dispatch = original;
      });
      const reportLive = (force) => {
        const live = svc.live === true;
        if (!force && live === hook.lastLive) return;
        hook.lastLive = live;
        send({ method: "__live", type: "__live", payload: { live, hooked: true } });
      };
      hook.report = () => reportLive(true);
      hook.timers.push(setInterval(() => reportLive(false), 1000));
      reportLive(true);
      return true;
    }
    const feed = w.liveFeed;
    if (Array.isArray(feed)) {
      let active = true;
      const wrapper = function (...items) {
        if (active) for (const item of items) forward(item);
        return Array.prototype.push.apply(this, items);
      };
      feed.push = wrapper;
      hook.undo.push(() => {
        active = false;
        if (feed.push === wrapper) delete feed.push;
      });
      return true;
    }
    return false;
  };

  w[STOP] = hook;
  if (install()) return true;
  // The studio page may still be loading: hook it as soon as it is ready.
  const started = Date.now();
  const retry = setInterval(() => {
    if (w[STOP] !== hook || Date.now() - started > 60000) {
      clearInterval(retry);
      return;
    }
    if (install()) clearInterval(retry);
  }, 200);
  hook.timers.push(retry);
  return false;
})()
