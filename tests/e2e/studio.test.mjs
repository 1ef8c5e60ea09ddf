// The studio intake through the real binary against a real headless Chromium
// showing the fake studio page, all inside one network namespace of the
// test's own (ctest runs this file under private_network.sh).
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { hidingLibrary, started } from './harness.mjs';
import { devtoolsJson } from './cdp.mjs';
import { Browser, requirePrivateNetwork, startFakeStudioServer, sleep, until } from './studio_env.mjs';
import { ROOM, expectedEventLines, liveFrame, pageFrame } from './studio_frames.mjs';

requirePrivateNetwork();

const HEARTBEAT = /^\{"type":"heartbeat",/;
const LIVENESS = '{"type":"tiktok_liveness"}';
const STOPPED = '{"type":"log","level":"info","message":"tiktok connector stopped"}';
const ATLAS = '{"type":"atlas_report",';

// The next output line that is not a heartbeat.
async function nextReport(s, ms = 20000) {
  for (;;) {
    const line = await s.nextLine(ms);
    if (!HEARTBEAT.test(line)) return line;
  }
}

// Lines up to and including the first one that `done` accepts.
async function linesUntil(s, done, ms) {
  const seen = [];
  for (;;) {
    const line = await nextReport(s, ms);
    seen.push(line);
    if (done(line)) return seen;
  }
}

const withoutLiveness = (lines) => lines.filter((l) => l !== LIVENESS);

async function reports(s, n) {
  const out = [];
  while (out.length < n) out.push(await nextReport(s));
  return out;
}

// Nothing but heartbeats for a moment, then a ping answered at once.
async function quiet(s, id) {
  await sleep(300);
  s.sendJson({ type: 'ping', id });
  assert.deepEqual(await linesUntil(s, (l) => l.startsWith('{"type":"pong"')), [`{"type":"pong","id":${id}}`]);
}

// Ends the service through its input; a sanitizer report would fail the exit status.
async function finish(s) {
  s.close();
  assert.equal(await s.exit(), 0);
}

// The core's "connecting" line and the connector's own lines come from two
// tasks: their relative order is not fixed.
function apartFromConnecting(lines, user) {
  const connecting = log(`connecting to @${user}`);
  assert.equal(lines.filter((l) => l === connecting).length, 1, `no ${connecting} in ${lines}`);
  return lines.filter((l) => l !== connecting);
}

const state = (connected, user, room) =>
  `{"type":"tiktok_state","connected":${connected},"studio_version":"unknown","username":${JSON.stringify(user)},` +
  `"room_id":${room === null ? 'null' : JSON.stringify(room)}}`;
// The account the fake studio is signed in as (the room's owner).
const OWNER = '7000000000000000009';
const log = (message) => `{"type":"log","level":"info","message":${JSON.stringify(message)}}`;

describe('no studio running', () => {
  test('connect fails with the listing error; the one-off requests answer as unavailable', async () => {
    const s = await started();
    s.sendJson({ type: 'connect', username: 'nobody' });
    assert.deepEqual(apartFromConnecting(await reports(s, 2), 'nobody'), [
      '{"type":"error","message":"tiktok connect failed for @nobody: could not list the LIVE Studio pages on ' +
        '127.0.0.1:9222 (is LIVE Studio running?) (Connection refused)"}',
    ]);
    s.sendJson({ type: 'chat_send', id: 1, text: 'x' });
    s.sendJson({ type: 'probe_native', id: 2 });
    s.sendJson({ type: 'mod_action', id: 3, path: 'webcast/x/', fields: {}, method: 'GET' });
    s.sendJson({ type: 'webcast_fetch', id: 4, kind: 'rank', rank_type: null });
    assert.deepEqual((await reports(s, 4)).sort(), [
      '{"type":"chat_send_result","id":1,"ok":false,"broadcast":false,"reason":"unavailable"}',
      '{"type":"mod_result","id":3,"available":false,"status_code":null,"data":null}',
      '{"type":"native_probe","id":2,"available":false,"room_id":null}',
      '{"type":"webcast_data","id":4,"data":null}',
    ]);
    await finish(s);
  });
});

describe('with a studio', () => {
  let fake;
  let browser;
  let bridge;

  before(async () => {
    fake = await startFakeStudioServer();
    browser = await Browser.start(fake.origin);
    bridge = (await devtoolsJson('/json/version')).Browser;
  });
  after(async () => {
    await browser?.stop();
    fake?.close();
  });

  // Connects and takes the lines up to the page script's first liveness report.
  async function connect(s, user) {
    s.sendJson({ type: 'connect', username: user });
    assert.deepEqual(apartFromConnecting(await linesUntil(s, (l) => l === LIVENESS), user), [
      log(`connector started for @${user} (LIVE Studio unknown; bridge ${bridge})`),
      state(true, user, null),
      LIVENESS,
    ]);
  }

  // Opens pages for one test and closes them when it ends.
  async function pages(t, ...specs) {
    const opened = [];
    t.after(async () => { for (const p of opened) await p.close().catch(() => {}); });
    for (const [name, query] of specs) opened.push(await browser.open(name, query));
    return opened;
  }

  test('a studio without pages: connect reports that there is nothing to attach to', async () => {
    const s = await started();
    s.sendJson({ type: 'connect', username: 'host' });
    assert.deepEqual(apartFromConnecting(await reports(s, 2), 'host'), [
      '{"type":"error","message":"tiktok connect failed for @host: LIVE Studio shows no page to attach to (is it open?)"}',
    ]);
    await finish(s);
  });

  test('live messages become events; the feed survives a reload; a closed page ends it in order', async (t) => {
    const [page] = await pages(t, ['live', '']);
    const s = await started();
    await connect(s, '@@streamer');

    const common = (msgId) => ({ msgId, roomId: ROOM });
    const streak = (msgId, repeatCount, end) => ({
      method: 'WebcastGiftMessage',
      payload: {
        common: common(msgId), user: { id: '901', uniqueId: 'ned', nickname: 'Ned' },
        gift: { id: 5655, name: 'Rose', type: 1, diamondCount: 1 }, repeatCount, groupId: '300',
        ...(end ? { repeatEnd: 1 } : {}),
      },
    });
    const anchors = [
      { key: '111', value: { user: { id: '111', displayId: 'hostA', nickname: 'A' } } },
      { key: '222', value: { user: { id: '222', displayId: 'hostB', nickname: 'B' } } },
    ];
    const messages = [
      { method: 'WebcastChatMessage', payload: { common: common('1001'), user: { id: '101', uniqueId: 'alice', nickname: 'Alice' }, content: 'hello "there" \u00e9\u{1F600}' } },
      streak('1002', 1), streak('1003', 2), streak('1004', 3), streak('1005', 3, true),
      { method: 'WebcastLikeMessage', payload: { common: common('1006'), user: { id: '301', uniqueId: 'dan' }, count: 5, total: 1200 } },
      { method: 'WebcastLinkMicBattle', payload: { common: common('1007'), battleId: '7400000000000000001', action: 1, anchorsInfoList: anchors } },
      { method: 'WebcastLinkMicArmies', payload: { common: common('1008'), battleId: '7400000000000000001', battleStatus: 1, armiesMap: [['111', { hostScore: 25 }], ['222', { hostScore: 15 }]] } },
    ];
    await page.push(...messages);
    const frames = [liveFrame, ...messages.map(pageFrame)];
    const expected = expectedEventLines(frames, 'streamer');
    // What the normaliser makes of them, written out for a reader of this test.
    assert.deepEqual(expected.map((l) => JSON.parse(l).channel), [
      'chat', 'giftStreaming', 'gift', 'giftStreaming', 'gift', 'giftStreaming', 'gift', 'gift',
      'like', 'linkMicBattle', 'linkMicArmies',
    ]);
    assert.deepEqual(await reports(s, expected.length + 1), [state(true, '@@streamer', ROOM), ...expected]);

    // A reload wipes the page script; the connector installs it again, which
    // the new hook confirms with a liveness report (Chromium clears the
    // page's contexts twice on a reload, so a second install may follow).
    await page.reload();
    assert.deepEqual(await linesUntil(s, (l) => l === LIVENESS), [LIVENESS]);
    const afterReload = { method: 'WebcastLikeMessage', payload: { common: common('1009'), user: { id: '302', uniqueId: 'eve' }, count: 2, total: 1202 } };
    await page.push(afterReload);
    frames.push(liveFrame, pageFrame(afterReload));
    const likeLine = expectedEventLines(frames, 'streamer').slice(expected.length);
    assert.deepEqual(withoutLiveness(await linesUntil(s, (l) => l.includes('"channel":"like"'))), likeLine);

    // The page goes away: the connector says so and ends without an error,
    // with the atlas's last report of what it saw.
    await page.close();
    const ending = withoutLiveness(await linesUntil(s, (l) => l.startsWith(ATLAS)));
    assert.deepEqual(ending.slice(0, -1), [state(false, '@@streamer', ROOM)]);
    const counted = JSON.parse(ending.at(-1)).report.creators.streamer.frames;
    assert.deepEqual(Object.keys(counted).sort(), [
      '!conn/attach', '!conn/detach', '!studio/__live', 'WebcastChatMessage', 'WebcastGiftMessage',
      'WebcastLikeMessage', 'WebcastLinkMicArmies', 'WebcastLinkMicBattle',
    ]);
    assert.deepEqual(counted.WebcastGiftMessage, [4, 0]);
    await quiet(s, 1);
    // The core still holds the ended connector, so disconnect confirms the stop.
    s.sendJson({ type: 'disconnect' });
    assert.deepEqual(await reports(s, 1), [STOPPED]);
    // With no page left, a chat line has nowhere to go.
    s.sendJson({ type: 'chat_send', id: 2, text: 'anyone?' });
    assert.deepEqual(await reports(s, 1), ['{"type":"chat_send_result","id":2,"ok":false,"broadcast":false,"reason":"no_targets"}']);
    await finish(s);
  });

  test('without ICU, lower-casing folds ASCII letters only, after one line on stderr', async (t) => {
    const [page] = await pages(t, ['noicu', '']);
    const hidden = hidingLibrary('libicuuc.so.');
    const s = await started({ env: hidden });
    await connect(s, 'streamer');
    // The Kelvin sign lower-cases to an ASCII "k": with ICU this unpriced
    // gift is the catalog's "tiktok universe", without it the name matches
    // nothing and the gift is priced at the floor.
    const gift = {
      method: 'WebcastGiftMessage',
      payload: {
        common: { msgId: '2001', roomId: ROOM }, user: { id: '901', uniqueId: 'ned', nickname: 'Ned' },
        gift: { id: 1, name: 'TI\u212ATO\u212A UNIVERSE', type: 1 }, repeatCount: 1, repeatEnd: 1,
      },
    };
    await page.push(gift);
    const frames = [liveFrame, pageFrame(gift)];
    const price = (lines) => JSON.parse(lines.at(-1)).data.diamondCount;
    assert.equal(price(expectedEventLines(frames, 'streamer')), 44999);
    const expected = expectedEventLines(frames, 'streamer', hidden);
    assert.equal(price(expected), 1);
    assert.deepEqual(await reports(s, expected.length + 1), [state(true, 'streamer', ROOM), ...expected]);
    await finish(s);
    assert.match(s.stderr, /^\[normalize\] cannot load (libicuuc\.so\.\d+): \1: cannot open shared object file: No such file or directory\n$/);
  });

  test('disconnect stops the connector: later messages are not delivered', async (t) => {
    const [page] = await pages(t, ['stop', '']);
    const s = await started();
    await connect(s, 'streamer');
    s.sendJson({ type: 'disconnect' });
    assert.deepEqual(await reports(s, 1), [STOPPED]);
    await page.push({ method: 'WebcastChatMessage', payload: { content: 'too late' } });
    await quiet(s, 2);
    // A second disconnect has nothing to stop.
    s.sendJson({ type: 'disconnect' });
    await quiet(s, 3);
    await finish(s);
  });

  test('the atlas reports about once a minute and when the connector ends; no planted secret leaves', async (t) => {
    const [page] = await pages(t, ['atlas', '']);
    const s = await started();
    const connectedAt = Date.now();
    await connect(s, 'streamer');
    // The connector is running: its minute started between these two times.
    const runningAt = Date.now();

    const SECRET = 'Pl4nt3dS3cr3tV4lu3';
    const bytes = (text) => [...Buffer.from(text, 'latin1')];
    const common = (msgId) => ({ msgId, roomId: ROOM });
    await page.push(
      // Clean JSON, but a session cookie in the raw bytes.
      { method: 'WebcastChatMessage', payload: { common: common('2001'), user: { id: '1', uniqueId: 'u' }, content: 'hi' },
        payloadAsU8: bytes(`\x0a\x20Cookie: sessionid=${SECRET}; path=/`) },
      // A secret-like key in the JSON; the bytes carry the value bare.
      { method: 'WebcastLikeMessage', payload: { common: common('2002'), user: { id: '2', uniqueId: 'v' }, count: 1, total: 1, authToken: SECRET },
        payloadAsU8: bytes(`\x12\x12${SECRET}`) },
    );

    // Events first, then the first report, about a minute after the start.
    const atlasLines = [];
    const untilAtlas = async () => {
      const lines = await linesUntil(s, (l) => l.startsWith(ATLAS), 90000);
      atlasLines.push(lines.at(-1));
      return JSON.parse(lines.at(-1)).report;
    };
    const periodic = await untilAtlas();
    const sinceConnect = Date.now() - connectedAt;
    const sinceRunning = Date.now() - runningAt;
    // A minute, whatever the attach to the page took.
    assert.ok(sinceConnect >= 59000 && sinceRunning < 80000, `first report ${sinceConnect} ms after connect, ${sinceRunning} ms after the connector ran`);
    assert.ok(periodic.windowEnd - periodic.windowStart >= 59000, JSON.stringify([periodic.windowStart, periodic.windowEnd]));
    assert.deepEqual(periodic.creators.streamer.frames.WebcastChatMessage, [1, 0]);
    assert.deepEqual(periodic.creators.streamer.frames['!conn/attach'], [1, 0]);
    assert.equal(periodic.walk.walked, 3);
    const offered = Object.fromEntries(periodic.offers.map((o) => [o.type, o.id]));
    assert.ok(offered.WebcastChatMessage && offered.WebcastLikeMessage, JSON.stringify(periodic.offers));

    // Both planted samples are asked for; they leave with the closing report.
    s.sendJson({ type: 'atlas_want', upload: [offered.WebcastChatMessage, offered.WebcastLikeMessage] });
    // It has no answer; the page's periodic liveness report may come meanwhile.
    s.sendJson({ type: 'ping', id: 1 });
    assert.deepEqual(withoutLiveness(await linesUntil(s, (l) => l.startsWith('{"type":"pong"'))), ['{"type":"pong","id":1}']);
    await page.close();
    const closing = await untilAtlas();
    assert.deepEqual(closing.creators.streamer.frames['!conn/detach'], [1, 0]);
    assert.deepEqual(closing.samples.map((x) => x.type).sort(), ['WebcastChatMessage', 'WebcastLikeMessage']);
    const like = closing.samples.find((x) => x.type === 'WebcastLikeMessage');
    assert.equal(like.json.authToken, '<redacted>');
    for (const sample of closing.samples) assert.equal(sample.b64, undefined, sample.type);
    for (const line of atlasLines) {
      assert.ok(!line.includes(SECRET), line);
      for (const sample of JSON.parse(line).report.samples ?? []) {
        if (sample.b64) assert.ok(!Buffer.from(sample.b64, 'base64').toString('latin1').includes(SECRET));
      }
    }
    await quiet(s, 2);
    await finish(s);
  });

  const choices = [
    {
      name: 'the page with the live-feed service beats a fuller feed',
      pages: [['feedonly', 'svc=0&rows=50&age=1000'], ['service', 'svc=1&rows=3'], ['nofeed', 'svc=0&feed=0']],
      chosen: 'service',
    },
    {
      name: 'among feeds alone, a fresh one beats a stale fuller one',
      pages: [['fresh', 'svc=0&rows=2&age=1000'], ['stale', 'svc=0&rows=50&age=200000']],
      chosen: 'fresh',
    },
  ];
  for (const c of choices) {
    test(`attach picks the right page: ${c.name}`, async (t) => {
      const opened = await pages(t, ...c.pages);
      const s = await started();
      s.sendJson({ type: 'connect', username: 'host' });
      const hasService = c.chosen === 'service';
      // Once the connector has started, its page script is in place.
      const startedLine = log(`connector started for @host (LIVE Studio unknown; bridge ${bridge})`);
      const first = [];
      while (!first.includes(startedLine) || first.length < 2) first.push(await nextReport(s));
      assert.deepEqual(apartFromConnecting(first, 'host'), [startedLine]);
      // Every page hears a message; only the chosen one's reaches the host.
      const frames = hasService ? [liveFrame] : [];
      const expectedHead = hasService ? [state(true, 'host', null), LIVENESS] : [state(true, 'host', null)];
      for (const p of opened) {
        await p.push({ method: 'WebcastChatMessage', payload: { content: `from ${p.name}` } });
      }
      const chosen = opened.find((p) => p.name === c.chosen);
      frames.push(pageFrame({ method: 'WebcastChatMessage', payload: { content: `from ${chosen.name}` } }));
      const events = expectedEventLines(frames, 'host');
      assert.deepEqual(await reports(s, expectedHead.length + events.length), [...expectedHead, ...events]);
      await quiet(s, 1);
      await finish(s);
    });
  }

  const chats = [
    {
      name: 'accepted: the echo comes back marked as composed here',
      setup: '0',
      text: 'hi & "bye" __T__ </script>\u2028 \\',
      result: (id) => `{"type":"chat_send_result","id":${id},"ok":true,"broadcast":true,"status_code":0,` +
        `"answer":{"method":"m1","msg_id":true,"keys":"code,msgId","top":"sendChat","room_id":"${ROOM}"}}`,
      echo: true,
    },
    {
      name: 'rejected by the page',
      setup: 'fakeStudio.chatReply = {code: 20003, message: "muted"}; 0',
      text: 'nope',
      result: (id) => `{"type":"chat_send_result","id":${id},"ok":false,"broadcast":false,"reason":"muted",` +
        `"status_code":20003,"answer":{"method":"m1","msg_id":false,"keys":"code,message","top":"sendChat","room_id":"${ROOM}"}}`,
      echo: false,
    },
  ];
  test('chat_send answers with chat_send_result', async (t) => {
    const [page] = await pages(t, ['chat', '']);
    const s = await started();
    await connect(s, 'streamer');
    let id = 10;
    let msgId = 7400000000000000001n;
    const frames = [liveFrame];
    let roomKnown = false;
    for (const c of chats) {
      await page.eval(c.setup);
      s.sendJson({ type: 'chat_send', id: ++id, text: c.text });
      const want = [c.result(id)];
      if (c.echo) {
        const echo = pageFrame({
          method: 'WebcastChatMessage',
          payload: { common: { msgId: String(msgId++), roomId: ROOM }, content: c.text, user: { id: OWNER, uniqueId: 'streamer' } },
        });
        echo.selfEcho = 1;
        const before = expectedEventLines(frames, 'streamer').length;
        frames.push(echo);
        const line = expectedEventLines(frames, 'streamer').slice(before);
        assert.equal(line.length, 1);
        assert.equal(JSON.parse(line[0]).data._selfComposed, true);
        if (!roomKnown) want.push(state(true, 'streamer', ROOM));
        roomKnown = true;
        want.push(line[0]);
      }
      // The echo may overtake the answer, which waits for the version probe.
      assert.deepEqual((await reports(s, want.length)).sort(), want.sort(), c.name);
    }
    assert.equal(await page.eval('JSON.stringify(fakeStudio.chatLog.map((e) => e.text))'),
                 JSON.stringify(chats.map((c) => c.text)));
    await quiet(s, 1);
    await finish(s);
  });

  test('only the streamer\'s own echo is marked: a viewer typing the same line is not', async (t) => {
    const [page] = await pages(t, ['echo', '']);
    const s = await started();
    await connect(s, 'streamer');
    await page.eval('fakeStudio.chatEcho = false; 0');
    s.sendJson({ type: 'chat_send', id: 1, text: 'same words' });
    const answer = await linesUntil(s, (l) => l.startsWith('{"type":"chat_send_result"'));
    assert.equal(JSON.parse(answer.at(-1)).ok, true);
    const chat = (id, user) => ({
      method: 'WebcastChatMessage',
      payload: { common: { msgId: id, roomId: ROOM }, content: 'same words', user },
    });
    // Within the echo window a viewer posts the very same text: it is theirs.
    await page.push(chat('7400000000000000101', { id: '301', uniqueId: 'viewer' }));
    const viewer = await linesUntil(s, (l) => l.includes('"channel":"chat"'));
    const viewerEvent = JSON.parse(viewer.find((l) => l.includes('"channel":"chat"')));
    assert.equal(viewerEvent.data.uniqueId, 'viewer');
    assert.equal('_selfComposed' in viewerEvent.data, false);
    // The streamer's own echo is still recognised afterwards.
    await page.push(chat('7400000000000000102', { id: OWNER, uniqueId: 'streamer' }));
    const own = await linesUntil(s, (l) => l.includes('"channel":"chat"'));
    assert.equal(JSON.parse(own.find((l) => l.includes('"channel":"chat"'))).data._selfComposed, true);
    await quiet(s, 1);
    await finish(s);
  });

  const probes = [
    {
      name: 'a usable feed anywhere and the first valid room id of any page',
      pages: [['usable', 'rows=5&age=1000&room=0000000000'], ['other', 'rows=0&room=7300000000000000042']],
      answer: '"available":true,"room_id":"7300000000000000042"',
    },
    {
      name: 'a stale feed is not usable',
      pages: [['stale', 'rows=5&age=130000']],
      answer: `"available":false,"room_id":"${ROOM}"`,
    },
  ];
  for (const p of probes) {
    test(`probe_native: ${p.name}`, async (t) => {
      await pages(t, ...p.pages);
      const s = await started();
      s.sendJson({ type: 'probe_native', id: 5 });
      assert.deepEqual(await reports(s, 1), [`{"type":"native_probe","id":5,${p.answer}}`]);
      await finish(s);
    });
  }

  const API = 'https://webcast.tiktok.com';
  const BASE = `aid=8311&anchor_id=7000000000000000009&room_id=${ROOM}&language=fr&app_language=fr`;

  test('mod_action runs in the page: retry on the second address, bodies, refusals', async (t) => {
    const [page] = await pages(t, ['api', '']);
    await page.eval(`fakeStudio.fetchTable = [
      {match: "://webcast.tiktok.com/webcast/room/mod/", answer: {status_code: 10011}},
      {match: "://www.tiktok.com/webcast/room/mod/", answer: {status_code: 0, data: {done: 1}}},
      {match: "/webcast/room/mute/", answer: {status_code: 3, extra: "x"}},
      {match: "/webcast/room/kick/", answer: "not an object"}]; 0`);
    const rows = [
      {
        command: { path: '//webcast/room/mod/', fields: { user_id: '12 &x', n: 5, flag: true }, method: 'POST' },
        answer: '"available":true,"status_code":0,"data":{"status_code":0,"data":{"done":1}}',
        fetches: [
          { url: `${API}/webcast/room/mod/?${BASE}&user_id=12+%26x&n=5&flag=true`, method: 'POST',
            type: 'application/json', body: `{"room_id":"${ROOM}","user_id":"12 &x","n":5,"flag":true}` },
          { url: 'https://www.tiktok.com/webcast/room/mod/?aid=1988&app_name=tiktok_web&channel=tiktok_web' +
              '&cookie_enabled=true&device_platform=web_pc&focus_state=true&is_page_visible=true&is_fullscreen=true' +
              `&browser_language=en-US&room_id=${ROOM}&user_id=12+%26x&n=5&flag=true`, method: 'POST',
            type: 'application/json', body: `{"room_id":"${ROOM}","user_id":"12 &x","n":5,"flag":true}` },
        ],
      },
      {
        command: { path: 'webcast/room/mute/', fields: { a: 'b c' }, method: 'DELETE', form: true },
        answer: '"available":true,"status_code":3,"data":{"status_code":3,"extra":"x"}',
        fetches: [{ url: `${API}/webcast/room/mute/?${BASE}&a=b+c`, method: 'POST',
                    type: 'application/x-www-form-urlencoded', body: `room_id=${ROOM}&a=b+c` }],
      },
      {
        command: { path: '/webcast/room/mute/', fields: ['ignored'], method: 'get' },
        answer: '"available":true,"status_code":3,"data":{"status_code":3,"extra":"x"}',
        fetches: [{ url: `${API}/webcast/room/mute/?${BASE}`, method: 'GET' }],
      },
      { command: { path: 'webcast/room/kick/', fields: {}, method: 'POST' },
        answer: '"available":false,"status_code":null,"data":null',
        fetches: [{ url: `${API}/webcast/room/kick/?${BASE}`, method: 'POST', type: 'application/json', body: `{"room_id":"${ROOM}"}` }] },
      { command: { path: 'webcast/none/', fields: {}, method: 'POST' },
        answer: '"available":false,"status_code":null,"data":null',
        fetches: [{ url: `${API}/webcast/none/?${BASE}`, method: 'POST', type: 'application/json', body: `{"room_id":"${ROOM}"}` }] },
      { command: { path: 'https://elsewhere.example/x', fields: {}, method: 'POST' },
        answer: '"available":false,"status_code":null,"data":null', fetches: [] },
      { command: { path: '../../x', fields: {}, method: 'GET' },
        answer: '"available":false,"status_code":null,"data":null', fetches: [] },
    ];
    const s = await started();
    let id = 0;
    for (const row of rows) {
      await page.eval('fakeStudio.fetchLog = []; 0');
      s.sendJson({ type: 'mod_action', id: ++id, ...row.command });
      assert.deepEqual(await reports(s, 1), [`{"type":"mod_result","id":${id},${row.answer}}`], row.command.path);
      const fetched = await page.eval(`fakeStudio.fetchLog.map((e) => ({url: e.url, method: e.init && e.init.method,
          type: e.init && e.init.headers && e.init.headers["content-type"], body: e.init && e.init.body}))`);
      assert.deepEqual(fetched, row.fetches, row.command.path);
    }
    await finish(s);
  });

  test('webcast_fetch: every kind against the page table, and the gift-list reduction', async (t) => {
    const [page] = await pages(t, ['api', '']);
    const gift = (id, name, extra = {}) => ({ id, name, type: 1, diamond_count: 1, ...extra });
    const giftList = {
      pages: [
        { gifts: [
            gift(5655, ' Rose ', { diamond_count: 1, is_displayed_on_panel: true, icon: { url_list: ['https://img/rose.png'] } }),
            gift(6000, 'Boxed', { type: 3 }),
            gift(6001, 'Effect', { is_effect_befview: true }),
            gift(6002, 'Box', { is_box_gift: true }),
            gift(6003, '   '),
          ],
          backfill_gifts: [gift('6100', 'Backfill', { type: 4, diamond_count: 99, icon: { url_list: [] }, image: { url_list: ['https://img/b.png'] } })] },
        { gifts: [gift(5655, 'Rose again'), gift(6200, 'Plain', { type: 2, diamond_count: 1.5 })] },
      ],
      gifts: [{ id: '7934', name: 'Special', type: 9, is_box_gift: true, is_displayed_on_panel: true }, { name: 'no id', type: 1 }],
    };
    await page.eval(`fakeStudio.fetchTable = [
      {match: "/webcast/ranklist/list/v2/", answer: {status_code: 0, data: {ranks: [1]}}},
      {match: "/webcast/privilege/fans_rank_list/", answer: {status_code: 5, data: {x: 1}}},
      {match: "/webcast/wallet_api_tiktok/real_time_live_rewards", answer: {status_code: 0}},
      {match: "/webcast/wallet_api_tiktok/decoupling_info", answer: {status_code: 0, data: {on: true}}},
      {match: "/webcast/gift/list/", answer: {status_code: 0, data: ${JSON.stringify(giftList)}}},
      {match: "/webcast/gift/gallery/", answer: {status_code: 0, data: {gallery: 1}}}]; 0`);
    const rows = [
      { kind: 'rank', rank_type: null, url: `/webcast/ranklist/list/v2/?${BASE}&rank_type=8&region_type=1`, data: '{"ranks":[1]}' },
      { kind: 'rank', rank_type: -3, url: `/webcast/ranklist/list/v2/?${BASE}&rank_type=-3&region_type=1`, data: '{"ranks":[1]}' },
      { kind: 'fanclub', rank_type: null, url: `/webcast/privilege/fans_rank_list/?${BASE}&count=100&rank_type=1`, data: 'null' },
      { kind: 'rewards', rank_type: null, url: `/webcast/wallet_api_tiktok/real_time_live_rewards?${BASE}`, data: 'null' },
      { kind: 'rewards_status', rank_type: 4, url: `/webcast/wallet_api_tiktok/decoupling_info?${BASE}`, data: '{"on":true}' },
      {
        kind: 'giftlist', rank_type: null,
        url: `/webcast/gift/list/?aid=8311&anchor_id=7000000000000000009&room_id=${ROOM}` +
             '&fetch_giftlist_from=12&app_language=en&language=en&webcast_language=en',
        data: '{"gifts":[{"id":"5655","name":"Rose","coins":1,"imageUrl":"https://img/rose.png"},' +
              '{"id":"6100","name":"Backfill","coins":99,"imageUrl":"https://img/b.png"},' +
              '{"id":"6200","name":"Plain","coins":0,"imageUrl":""},' +
              '{"id":"7934","name":"Special","coins":0,"imageUrl":""}],"shown":2}',
      },
      // Kinds are compared exactly; anything else asks for the gallery.
      { kind: 'Rank', rank_type: null, url: `/webcast/gift/gallery/?${BASE}`, data: '{"gallery":1}' },
    ];
    const s = await started();
    let id = 0;
    for (const row of rows) {
      await page.eval('fakeStudio.fetchLog = []; 0');
      s.sendJson({ type: 'webcast_fetch', id: ++id, kind: row.kind, rank_type: row.rank_type });
      assert.deepEqual(await reports(s, 1), [`{"type":"webcast_data","id":${id},"data":${row.data}}`], row.kind);
      assert.deepEqual(await page.eval('fakeStudio.fetchLog.map((e) => e.url)'), [API + row.url], row.kind);
    }
    await finish(s);
  });
});
