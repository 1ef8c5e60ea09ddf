// The studio stand-in for the end-to-end tests and the benchmark: headless
// Chromium with its DevTools endpoint on 127.0.0.1:9222 and a local HTTP
// server for the fake studio page (tests/studio/fake_studio/). Port 9222 is
// fixed, so this only runs inside a network namespace of its own (see
// private_network.sh): a person's real studio on the host is never touched.
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync, mkdtempSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import http from 'node:http';
import { fileURLToPath } from 'node:url';
import { CdpSession, devtoolsJson } from './cdp.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const FAKE_STUDIO_DIR = path.resolve(here, '../studio/fake_studio');

// A namespace made for the tests holds loopback and nothing else.
export function inPrivateNetwork() {
  try {
    const names = readFileSync('/proc/net/dev', 'utf8').split('\n').slice(2)
      .map((l) => l.split(':')[0].trim()).filter(Boolean);
    return names.length === 1 && names[0] === 'lo';
  } catch {
    return false;
  }
}

// A bench run from the shell re-runs itself once inside a namespace of its
// own (private_network.sh) and exits with that run's status.
export function runInPrivateNetwork(scriptUrl) {
  if (inPrivateNetwork()) return;
  const r = spawnSync(path.resolve(here, 'private_network.sh'),
                      [process.execPath, fileURLToPath(scriptUrl), ...process.argv.slice(2)],
                      { stdio: 'inherit' });
  process.exit(r.status ?? 1);
}

export function requirePrivateNetwork() {
  if (!inPrivateNetwork()) {
    throw new Error('the studio stand-in needs a network namespace of its own: '
                    + 'run under tests/e2e/private_network.sh (ctest does)');
  }
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function until(cond, what, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await cond();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(25);
  }
}

// Serves /studio/<file> from the fake studio folder; the page's own
// periodic web-API requests (/webcast/...) get an empty JSON object.
export async function startFakeStudioServer() {
  const server = http.createServer((req, res) => {
    const p = req.url.split('?')[0];
    if (p.startsWith('/webcast/')) {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end('{}');
      return;
    }
    const name = p.startsWith('/studio/') ? p.slice('/studio/'.length) : '';
    const file = path.join(FAKE_STUDIO_DIR, name);
    if (!name || name.includes('/') || name.includes('..') || !existsSync(file)) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'content-type': name.endsWith('.js') ? 'text/javascript' : 'text/html; charset=utf-8' });
    res.end(readFileSync(file));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { server, origin: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

// One page of the fake studio, driven over a session of the test's own.
export class StudioPage {
  constructor(browser, targetId, name, session) {
    this.browser = browser;
    this.targetId = targetId;
    this.name = name;
    this.session = session;
  }

  eval(expression, ms) { return this.session.evaluate(expression, ms); }

  // Hands decoded messages to the page the way the studio does.
  push(...messages) { return this.eval(`(${JSON.stringify(messages)}).forEach((m) => fakeStudio.push(m)); 0`); }

  // True once the service's page script wraps the feed service.
  hooked() {
    return this.eval('!!(window.liveService && window.liveService.dispatch.toString().includes("forward"))');
  }

  async reload() {
    await this.session.call('Page.reload', {});
  }

  async close() {
    this.session.close();
    await this.browser.closeTarget(this.targetId);
  }
}

export class Browser {
  static async start(origin) {
    const b = new Browser(origin);
    try {
      await b.#launch();
    } catch (e) {
      await b.stop();
      throw e;
    }
    return b;
  }

  constructor(origin) {
    this.origin = origin;
    this.profile = mkdtempSync(path.join(tmpdir(), 'cv-e2e-chromium-'));
    this.pages = new Set();
  }

  async #launch() {
    this.proc = spawn('chromium', [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--disable-extensions', '--mute-audio', '--remote-debugging-port=9222',
      `--user-data-dir=${this.profile}`, 'about:blank',
    ], { stdio: 'ignore', detached: true });
    this.exited = new Promise((r) => this.proc.once('exit', r));
    const version = await until(async () => {
      try { return await devtoolsJson('/json/version'); } catch { return null; }
    }, 'Chromium to listen on 9222', 30000);
    this.control = await CdpSession.open(version.webSocketDebuggerUrl);
    // Tests open the pages they need; Chromium stays up without any.
    for (const t of await devtoolsJson('/json/list')) {
      if (t.type === 'page') await this.closeTarget(t.id);
    }
  }

  pageUrl(name, query = '') {
    return `${this.origin}/studio/live.html?n=${name}${query ? '&' + query : ''}`;
  }

  // Opens a fake studio page and waits until its script has run.
  async open(name, query = '') {
    const { targetId } = await this.control.call('Target.createTarget', { url: this.pageUrl(name, query) });
    const target = await until(async () => (await devtoolsJson('/json/list')).find((t) => t.id === targetId),
                               `page ${name} to be listed`);
    const session = await CdpSession.open(target.webSocketDebuggerUrl);
    await until(async () => {
      try { return await session.evaluate('typeof window.fakeStudio === "object"'); } catch { return false; }
    }, `page ${name} to load`);
    await session.call('Page.enable', {});
    const page = new StudioPage(this, targetId, name, session);
    this.pages.add(page);
    return page;
  }

  async closeTarget(targetId) {
    for (const p of this.pages) if (p.targetId === targetId) this.pages.delete(p);
    await this.control.call('Target.closeTarget', { targetId });
    await until(async () => !(await devtoolsJson('/json/list')).some((t) => t.id === targetId),
                'a closed page to leave the listing');
  }

  async closeAllPages() {
    for (const p of [...this.pages]) await p.close();
  }

  async stop() {
    this.control?.close();
    if (this.proc && this.proc.exitCode === null && this.proc.signalCode === null) {
      try { process.kill(-this.proc.pid, 'SIGKILL'); } catch {}
      await this.exited;
    }
    rmSync(this.profile, { recursive: true, force: true });
  }
}
