// The soak's four pages on a live panel, in Debian's Chromium: the whole
// panel; one gauge on a small touch screen; a slow page (a quarter of the
// CPU, a poor link) that falls behind and is caught up; and one that loads
// again every minute. Each page checks that the frame numbers it paints
// never go back. Every ten seconds a line of JSON says where each page is;
// at the end, one line sums up what the pages saw.
//
//   node pages.mjs URL MINUTES
import { createRequire } from 'node:module';
import { Chromium } from '../serve/harness.mjs';

const require = createRequire(new URL('../serve/package.json', import.meta.url));
const { chromium } = require('playwright-core');

const [url, minutesText] = process.argv.slice(2);
const runMs = Number(minutesText) * 60000;
const SampleMs = 10000;
const ReconnectMs = 60000;
const KeptMessages = 20; // of each kind of trouble, the first few in full

// A page's own account, kept in the page: the frames it painted in order
// or not, from its first to its last.
function watchFrames() {
  window.soak = { painted: 0, first: null, last: null, backwards: [] };
  document.addEventListener('painted', (event) => {
    const frame = event.detail.frame;
    if (window.soak.last !== null && frame < window.soak.last && window.soak.backwards.length < 20)
      window.soak.backwards.push([window.soak.last, frame]);
    window.soak.first ??= frame;
    window.soak.last = frame;
    ++window.soak.painted;
  }, true);
}

const Slow = {
  cpu: 4,
  network: { offline: false, latency: 150, downloadThroughput: 2e6 / 8, uploadThroughput: 2e6 / 8 },
};

const views = [
  { name: 'panel', path: '', viewport: { width: 1600, height: 860 }, listens: true },
  { name: 'gauge', path: '?gauge=Altimetro', viewport: { width: 480, height: 480 }, touch: true },
  { name: 'slow', path: '', viewport: { width: 1600, height: 860 }, slow: Slow },
  { name: 'reconnecting', path: '', viewport: { width: 1280, height: 720 }, reconnects: true },
];

const troubles = [];
function trouble(page, what) {
  if (troubles.length < 200)
    troubles.push({ page, what });
  console.log(JSON.stringify({ kind: 'trouble', page, what }));
}

// What the server said in text, as the whole panel's page received it.
const said = { counts: {}, log: [], errors: [], reloaded: [] };
function heard(text) {
  let message;
  try {
    message = JSON.parse(text);
  } catch {
    trouble('panel', `a text message that is not JSON: ${text.slice(0, 200)}`);
    return;
  }
  said.counts[message.type] = (said.counts[message.type] ?? 0) + 1;
  if (message.type === 'log' && said.log.length < 100)
    said.log.push(...message.lines);
  if (message.type === 'reloaded')
    said.reloaded.push(message.module);
  if (message.type === 'reloadFailed' || message.type === 'error') {
    if (said.errors.length < KeptMessages)
      said.errors.push(message);
    trouble('panel', `the server said ${text.slice(0, 300)}`);
  }
}

async function open(browser, view) {
  const context = await browser.newContext({ viewport: view.viewport, hasTouch: !!view.touch });
  const page = await context.newPage();
  await page.addInitScript(watchFrames);
  page.on('pageerror', (error) => trouble(view.name, `page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error')
      trouble(view.name, `console: ${message.text()}`);
  });
  if (view.listens) {
    page.on('websocket', (socket) => socket.on('framereceived', ({ payload }) => {
      if (typeof payload === 'string')
        heard(payload);
    }));
  }
  if (view.slow) {
    const session = await context.newCDPSession(page);
    await session.send('Emulation.setCPUThrottlingRate', { rate: view.slow.cpu });
    await session.send('Network.enable');
    await session.send('Network.emulateNetworkConditions', view.slow.network);
  }
  const watched = { view, page, loads: 0, painted: 0, frames: 0, backwards: [], lastFrame: null, stalls: 0 };
  await load(watched);
  return watched;
}

// Loads the page afresh and waits for its first painted frame; what the
// document before saw is added to the page's totals first.
async function load(watched) {
  if (watched.loads > 0)
    await collect(watched);
  ++watched.loads;
  watched.lastFrame = null;
  await watched.page.goto(url + watched.view.path, { timeout: 120000 });
  await watched.page.waitForFunction(() => window.soak.painted > 0, null, { timeout: 120000 });
}

// Adds a document's account to the page's totals (before it is left).
async function collect(watched) {
  const seen = await watched.page.evaluate(() => window.soak);
  watched.painted += seen.painted;
  if (seen.first !== null && seen.last !== null)
    watched.frames += seen.last - seen.first;
  for (const pair of seen.backwards) {
    watched.backwards.push(pair);
    trouble(watched.view.name, `frame ${pair[1]} painted after frame ${pair[0]}`);
  }
}

// Where a page is now; a page whose frame number did not move in a whole
// sample stalled.
async function sample(watched) {
  const now = await watched.page.evaluate(() => ({
    frame: window.soak.last,
    painted: window.soak.painted,
    backwards: window.soak.backwards.length,
    status: document.querySelector('#status').classList.contains('error') ? document.querySelector('#status').textContent : '',
    link: document.querySelector('#flightgear')?.dataset.state ?? null,
  }));
  if (watched.lastFrame !== null && now.frame === watched.lastFrame) {
    ++watched.stalls;
    trouble(watched.view.name, `no frame painted in ${SampleMs / 1000} s (still ${now.frame})`);
  }
  if (now.status)
    trouble(watched.view.name, `the page shows an error: ${now.status}`);
  watched.lastFrame = now.frame;
  return { name: watched.view.name, ...now };
}

const browser = await chromium.launch(Chromium);
try {
  const started = Date.now();
  const pages = [];
  for (const view of views)
    pages.push(await open(browser, view));
  let nextSample = Date.now() + SampleMs;
  let nextReconnect = Date.now() + ReconnectMs;
  const reconnecting = pages.find((watched) => watched.view.reconnects);
  while (Date.now() - started < runMs) {
    await new Promise((resolve) => setTimeout(resolve, Math.max(0, Math.min(nextSample, nextReconnect) - Date.now())));
    if (Date.now() >= nextReconnect) {
      await load(reconnecting);
      nextReconnect += ReconnectMs;
    }
    if (Date.now() >= nextSample) {
      const states = [];
      for (const watched of pages)
        states.push(await sample(watched));
      console.log(JSON.stringify({ kind: 'sample', seconds: Math.round((Date.now() - started) / 1000), pages: states }));
      nextSample += SampleMs;
    }
  }
  for (const watched of pages)
    await collect(watched);
  console.log(JSON.stringify({
    kind: 'summary',
    pages: pages.map(({ view, loads, painted, frames, backwards, stalls }) =>
      ({ name: view.name, loads, painted, frames, backwards: backwards.length, stalls })),
    said,
    troubles,
  }));
} finally {
  await browser.close();
}
