(async () => {
  const PENDING = __P__;
  const text = __T__;
  const w = window;
  const svc = w.liveService;
  if (!svc || typeof svc.sendChat !== "function") return { ok: false, reason: "no_chat_service" };
  const rid = svc.roomId === undefined || svc.roomId === null ? "" : String(svc.roomId);
  const pending = Array.isArray(w[PENDING]) ? w[PENDING] : (w[PENDING] = []);
  const entry = { text, mid: "", t: Date.now() };
  pending.push(entry);
  const forget = () => {
    const i = pending.indexOf(entry);
    if (i >= 0) pending.splice(i, 1);
  };
  let res;
  try {
    res = await svc.sendChat(text);
  } catch (e) {
    forget();
    return { ok: false, reason: String((e && e.message) || e), rid };
  }
  if (!res || typeof res !== "object") {
    forget();
    return { ok: false, reason: "no_reply", rid };
  }
  const mid = res.msgId === undefined || res.msgId === null ? "" : String(res.msgId);
  entry.mid = mid;
  const out = { ok: res.code === 0, mid, t: "sendChat", f: Object.keys(res).join(","), rid };
  if (Number.isInteger(res.code)) out.code = res.code;
  if (!out.ok) {
    forget();
    if (typeof res.message === "string") out.reason = res.message;
  }
  return out;
})()
