// A stand-in for the LIVE Studio page, implementing the page contract of
// src/studio/README.md. Its shape comes from the query string:
//   svc=0|1   the live-feed service (liveService) exists        (default 1)
//   feed=0|1  the feed list (liveFeed) exists                   (default 1)
//   rows=N    entries already in the feed                       (default 0)
//   age=MS    age of the newest of them                         (default 0)
//   live=0|1  the room is live                                  (default 1)
//   room=ID   the room id                                       (default 7300000000000000001)
//   base=0|1  the page sends its own web-API requests            (default 1)
// Tests drive it through window.fakeStudio.
(() => {
  const q = new URLSearchParams(location.search);
  const flag = (name, dflt) => (q.has(name) ? q.get(name) === "1" : dflt);
  const realFetch = window.fetch.bind(window);
  const roomId = q.get("room") || "7300000000000000001";
  const ownerId = "7000000000000000009";

  const studio = {
    fetchTable: [],
    fetchLog: [],
    chatLog: [],
    chatReply: null,   // null: accept; an object: answer with it instead
    chatDelayMs: 0,
    chatEcho: true,    // an accepted line comes back as the streamer's chat message
    nextMsgId: 7400000000000000001n,
    baseQuery:
      "aid=8311&anchor_id=" + ownerId + "&room_id=" + roomId +
      "&rank_type=3&count=20&language=fr&app_language=fr",
  };
  window.fakeStudio = studio;

  if (flag("feed", true)) {
    const rows = Number(q.get("rows") || 0);
    const age = Number(q.get("age") || 0);
    window.liveFeed = [];
    for (let i = 0; i < rows; i++) {
      window.liveFeed.push({ method: "WebcastChatMessage", payload: {}, ts: Date.now() - age });
    }
  }

  if (flag("svc", true)) {
    window.liveService = {
      live: flag("live", true),
      roomId,
      ownerId,
      dispatch(message) {
        if (Array.isArray(window.liveFeed)) window.liveFeed.push(Object.assign({ ts: Date.now() }, message));
      },
      async sendChat(text) {
        const entry = { text, start: performance.now() };
        studio.chatLog.push(entry);
        if (studio.chatDelayMs) await new Promise((r) => setTimeout(r, studio.chatDelayMs));
        entry.end = performance.now();
        if (studio.chatReply) return studio.chatReply;
        const msgId = String(studio.nextMsgId++);
        if (studio.chatEcho) setTimeout(() => studio.push({
          method: "WebcastChatMessage",
          payload: { common: { msgId, roomId }, content: text, user: { id: ownerId, uniqueId: "streamer" } },
        }), 20);
        return { code: 0, msgId };
      },
    };
  }

  // Delivers one decoded live message the way the studio does.
  studio.push = (message) => {
    if (window.liveService) window.liveService.dispatch(message);
    else if (Array.isArray(window.liveFeed)) window.liveFeed.push(Object.assign({ ts: Date.now() }, message));
  };
  studio.setLive = (live) => { window.liveService.live = live; };

  // Web-API calls are answered from the table: the first entry whose `match`
  // occurs in the address answers with `answer` as JSON.
  window.fetch = async (url, init) => {
    const address = String(url);
    if (address.startsWith("/") || address.startsWith(location.origin)) return realFetch(url, init);
    studio.fetchLog.push({ url: address, init: init === undefined ? null : init });
    const hit = studio.fetchTable.find((e) => address.includes(e.match));
    if (!hit) return new Response("no such route", { status: 404 });
    return new Response(JSON.stringify(hit.answer), { status: 200, headers: { "content-type": "application/json" } });
  };

  // The studio's own periodic requests, which carry its base query.
  if (flag("base", true)) {
    setInterval(() => {
      realFetch("/webcast/ranklist/online_audience/?" + studio.baseQuery).catch(() => {});
    }, 250);
  }
})();
