// What the live panel costs and how quick it feels, measured by hand (not
// a test: the figures depend on the machine):
//
//   node tests/serve/bench.mjs [path/to/gaugehost]
//
// Serves the default panel at 60 frames a second with every needle moving,
// and watches it from headless Chromium: frames applied and canvas paints a
// second on a page, and, read back from the canvas at every display frame
// by a sampler from outside the page's code (harness.mjs displaySampler),
// how often the airspeed dial changes on screen; bytes a second and a
// frame, the page's own time a frame, the server's CPU with 0, 1, 4 and 20
// pages, and one page behind a throttled link (5 Mbit/s, 40 ms). Then the
// time from a click on the altimeter knob to the first display frame whose
// read-back of the altimeter shows it, and from a move of a held throttle to
// the first that shows the lever there (BENCH_DRAG_ONLY=1: that alone).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import {
  Chromium, MovingScript, Wire, clientPoint, cpuSeconds, displaySampler, fetchHello, panelFolder, startServer,
} from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const gaugehost = path.resolve(process.argv[2] ?? path.join(here, '../../build/default/bin/gaugehost'));
const Seconds = 10;
const Clicks = 40;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Counts the frames' bytes as they arrive beside the page's own listener,
// and the page's time applying and painting them.
function watchSocket() {
  const Native = window.WebSocket;
  window.frameBytes = { frames: 0, bytes: 0, pageMs: 0 };
  document.addEventListener('painted', (event) => {
    window.frameBytes.pageMs += event.detail.applyMs + event.detail.paintMs;
  }, true);
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', (event) => {
        if (typeof event.data !== 'string') {
          window.frameBytes.frames += 1;
          window.frameBytes.bytes += event.data.byteLength;
        }
      });
    }
  };
}

// A busy home Wi-Fi, as Chromium's network emulation makes it.
const Throttled = { offline: false, latency: 40, downloadThroughput: 5e6 / 8, uploadThroughput: 5e6 / 8 };

async function openPages(browser, url, count, throttle = null) {
  // One after another: twenty pages loading at once swamp two cores.
  const pages = [];
  for (let i = 0; i < count; ++i) {
    const page = await browser.newPage({ viewport: { width: 1600, height: 860 } });
    await page.addInitScript(displaySampler);
    await page.addInitScript(watchSocket);
    if (throttle) {
      const session = await page.context().newCDPSession(page);
      await session.send('Network.enable');
      await session.send('Network.emulateNetworkConditions', throttle);
    }
    await page.goto(url, { timeout: 120000 });
    try {
      await page.waitForFunction(() => Number(document.querySelector('#panel').dataset.painted) > 0, null,
        { timeout: 120000 });
    } catch (error) {
      const seen = await page.evaluate(() => [document.querySelector('#status').textContent,
        document.querySelector('#link').textContent, document.querySelector('#panel').dataset.waiting]);
      throw new Error(`a page did not draw: ${seen.join('; ')}`);
    }
    await page.evaluate((asi) => window.displaySampler.watch('Asi', asi), asiRect);
    pages.push(page);
  }
  return pages;
}

// What the server has sent on its connections so far (the kernel's count,
// after WebSocket compression), but for the one to the bare client.
function wireBytes(server, counter) {
  const out = execFileSync('ss', ['-tinH', 'state', 'established', `( sport = :${server.port} )`], { encoding: 'utf8' });
  let total = 0;
  let counted = false;
  for (const line of out.split('\n')) {
    if (/^\S/.test(line))
      counted = !line.trim().endsWith(`:${counter.socket.localPort}`);
    const sent = /bytes_sent:(\d+)/.exec(line);
    if (sent && counted)
      total += Number(sent[1]);
  }
  return total;
}

// The server's CPU, its frame rate (as the frame numbers that a bare client
// reading everything sees) and what the pages drew, over Seconds.
async function watch(server, counter, pages, clients = pages.length) {
  const sample = () => Promise.all(pages.map((page) => page.evaluate(() => {
    const panel = document.querySelector('#panel');
    return {
      applied: Number(panel.dataset.applied), painted: Number(panel.dataset.painted),
      turns: window.displaySampler.turns, shown: window.displaySampler.regions.Asi.changes, ...window.frameBytes,
    };
  })));
  await sleep(1000); // past the whole first frame and the start
  const snapshot = async () => ({ cpu: cpuSeconds(server.pid), at: performance.now(), frame: counter.counts.lastFrame,
    wire: wireBytes(server, counter), pages: await sample() });
  const before = await snapshot();
  await sleep(Seconds * 1000);
  const after = await snapshot();
  const elapsed = (after.at - before.at) / 1000;
  const sum = (key) => after.pages.reduce((total, p, i) => total + p[key] - before.pages[i][key], 0);
  const perPage = (key) => (pages.length ? sum(key) / pages.length / elapsed : 0);
  return {
    pages: pages.length,
    hostRate: (after.frame - before.frame) / elapsed,
    cpu: (after.cpu - before.cpu) / elapsed * 100,
    applied: perPage('applied'),
    painted: perPage('painted'),
    turns: perPage('turns'),
    shown: perPage('shown'),
    bytesPerSecond: perPage('bytes'),
    wirePerSecond: clients ? (after.wire - before.wire) / clients / elapsed : 0,
    bytesPerFrame: pages.length ? sum('bytes') / sum('frames') : 0,
    pageMs: pages.length ? sum('pageMs') / sum('applied') : 0,
  };
}

// Click to displayed pixels: from just before the page sends the press
// (the sampler's pointerdown listener, ahead of the page's) to the first
// display frame whose read-back of the altimeter differs. The altitude is
// held still, so only the setting's readout moves there; every other
// needle moves. The clicks alternate between the knob's halves, so each
// shows. Also: the same from the input event's own time, and in which
// display frame after the press it showed (the first one that begins after
// the answer came is the very next for it: the host's round trip takes a
// few milliseconds of the display frame's 16.7).
const ClickScript = MovingScript.replace(/ altitude \d+ \d+/g, '');

// A page of the panel with the display sampler, once it has drawn, watching
// one gauge's region under the gauge's name.
async function sampledPage(browser, url, gauge) {
  const page = await browser.newPage({ viewport: { width: 1600, height: 860 } });
  await page.addInitScript(displaySampler);
  await page.goto(url, { timeout: 120000 });
  await page.waitForFunction(() => Number(document.querySelector('#panel').dataset.painted) > 0, null,
    { timeout: 120000 });
  await page.evaluate(([name, rect]) => window.displaySampler.watch(name, rect),
    [gauge.name, { x: gauge.x, y: gauge.y, width: gauge.width, height: gauge.height }]);
  return page;
}

async function clickLatency(browser, url, hello) {
  const page = await sampledPage(browser, url, hello.gauges.find((g) => g.name === 'Altimetro'));
  const knob = ['altimeter_setting_up', 'altimeter_setting_down'].map((name) => {
    const a = hello.areas.find((area) => area.eventName === name);
    return { x: Math.floor(a.x + a.width / 2), y: Math.floor(a.y + a.height / 2) };
  });
  await sleep(1000);
  const fromPress = [];
  const fromInput = [];
  const displayFrames = [];
  for (let i = 0; i < Clicks; ++i) {
    const { x, y } = await clientPoint(page, knob[i % 2]);
    const before = await page.evaluate(() => window.displaySampler.regions.Altimetro.changes);
    await page.mouse.click(x, y);
    const shown = await page.waitForFunction((before) => {
      const { regions: { Altimetro: region }, pressedAt, pressedTurn, inputAt } = window.displaySampler;
      return region.changes > before && region.changedAt > pressedAt
        && { press: region.changedAt - pressedAt, input: region.changedAt - inputAt, frames: region.turnsAt - pressedTurn };
    }, before, { timeout: 5000 }).then((handle) => handle.jsonValue());
    fromPress.push(shown.press);
    fromInput.push(shown.input);
    displayFrames.push(shown.frames);
    await sleep(100 + Math.random() * 150); // off the frame clock
  }
  await page.close();
  const quantiles = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
    return { p50: at(0.5), p95: at(0.95) };
  };
  return {
    count: fromPress.length, press: quantiles(fromPress), input: quantiles(fromInput),
    // Display frames begun since the press, at the one that showed it.
    frames: [1, 2, 3].map((n) => displayFrames.filter((f) => (n < 3 ? f === n : f >= n)).length),
  };
}

// Pointer move to displayed pixels with a lever held (the left throttle, on
// a panel where nothing else moves): from the move (the sampler's
// pointermove listener, ahead of the page's) to the first display frame
// whose read-back of the quadrant differs. The page sends a held lever's
// latest point once a display frame, in its requestAnimationFrame.
const Moves = 40;

async function dragLatency(browser, url, hello) {
  const index = hello.gauges.findIndex((g) => g.name === 'vantrel');
  const page = await sampledPage(browser, url, hello.gauges[index]);
  const left = hello.areas.filter((a) => a.gauge === index && a.kind === 'click')[2];
  const at = (row) => clientPoint(page, { x: Math.floor(left.x + left.width / 2),
    y: Math.floor(left.y + (row + 0.5) * left.height / 261) });
  const idle = await at(131);
  await page.mouse.move(idle.x, idle.y);
  await page.mouse.down();
  await sleep(500);
  const fromMove = [];
  const displayFrames = [];
  for (let i = 0; i < Moves; ++i) {
    const { x, y } = await at(i % 2 ? 60 : 100);
    const before = await page.evaluate(() => window.displaySampler.regions.vantrel.changes);
    await page.mouse.move(x, y);
    const shown = await page.waitForFunction((before) => {
      const { regions: { vantrel: region }, movedAt, movedTurn } = window.displaySampler;
      return region.changes > before && region.changedAt > movedAt
        && { move: region.changedAt - movedAt, frames: region.turnsAt - movedTurn };
    }, before, { timeout: 5000 }).then((handle) => handle.jsonValue());
    fromMove.push(shown.move);
    displayFrames.push(shown.frames);
    await sleep(100 + Math.random() * 150); // off the frame clock
  }
  await page.mouse.up();
  await page.close();
  const sorted = [...fromMove].sort((a, b) => a - b);
  const quantile = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { count: fromMove.length, p50: quantile(0.5), p95: quantile(0.95),
    frames: [1, 2, 3].map((n) => displayFrames.filter((f) => (n < 3 ? f === n : f >= n)).length) };
}

const dragLine = (drag) => `lever move to displayed pixels (left throttle held, 1 page, ${drag.count} moves): `
  + `p50 ${drag.p50.toFixed(1)} ms, p95 ${drag.p95.toFixed(1)} ms; `
  + `shown in the 1st, 2nd, 3rd or later display frame after the move: ${drag.frames.join(', ')}`;

async function quietDrag(browser, hello) {
  const quiet = await startServer(gaugehost, folder, ['--rate', '60']);
  try {
    return await dragLatency(browser, quiet.url, hello);
  } finally {
    await quiet.stop();
  }
}

const loadAverage = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ')[0];

const folder = panelFolder(path.dirname(gaugehost));
fs.writeFileSync(path.join(folder, 'moving.gh'), MovingScript);
fs.writeFileSync(path.join(folder, 'clicks.gh'), ClickScript);
const server = await startServer(gaugehost, folder, ['--rate', '60', '--script', 'moving.gh', '--loop']);
const browser = await chromium.launch(Chromium);
let asiRect;
try {
  const hello = await fetchHello(server.port);
  const asi = hello.gauges.find((g) => g.name === 'Asi');
  asiRect = { x: asi.x, y: asi.y, width: asi.width, height: asi.height };
  const counter = await Wire.open(server.port, { keep: false });
  if (process.env.BENCH_DRAG_ONLY) {
    console.log(`load average ${loadAverage()}`);
    console.log(dragLine(await quietDrag(browser, hello)));
    process.exit(0);
  }
  if (process.env.BENCH_SLOW_ONLY) {
    const throttled = await openPages(browser, server.url, 1, Throttled);
    console.log(await watch(server, counter, throttled));
    process.exit(0);
  }
  const loads = [loadAverage()];
  const rows = [await watch(server, counter, [])];
  const one = await openPages(browser, server.url, 1);
  rows.push(await watch(server, counter, one));
  const three = await openPages(browser, server.url, 3);
  rows.push(await watch(server, counter, [...one, ...three]));
  // Twenty: the four pages and sixteen bare clients that take the
  // compressed frames as a browser does and say each is drawn at once
  // (sixteen more Chromium pages would starve this machine's two cores,
  // and the server's share of a core is what this row measures).
  const drawers = await Promise.all(Array.from({ length: 16 }, () => Wire.open(server.port, {
    keep: false, drawn: true, headers: { 'Sec-WebSocket-Extensions': 'permessage-deflate' },
  })));
  rows.push({ ...await watch(server, counter, [...one, ...three], 20), pages: 20 });
  drawers.forEach((drawer) => drawer.destroy());
  await Promise.all([...one, ...three].map((page) => page.close()));
  const throttled = await openPages(browser, server.url, 1, Throttled);
  const slow = await watch(server, counter, throttled);
  await throttled[0].close();
  counter.destroy();
  loads.push(loadAverage());
  await server.stop();

  const clickServer = await startServer(gaugehost, folder, ['--rate', '60', '--script', 'clicks.gh', '--loop']);
  let latency;
  try {
    latency = await clickLatency(browser, clickServer.url, hello);
  } finally {
    await clickServer.stop();
  }
  const drag = await quietDrag(browser, hello);
  loads.push(loadAverage());

  console.log(`gaugehost serve --rate 60, every needle moving; ${Seconds} s a row; load average ${loads[0]} at the `
    + `start, ${loads[1]} after the rows, ${loads[2]} after the clicks and drags; every row has one bare client too`);
  console.log('pages | host frames/s | frames applied/s a page | canvas paints/s | display frames/s | airspeed changes shown/s | KB/s a page (sent) | bytes/frame | page ms/frame | server CPU');
  console.log('----- | ------------- | ----------------------- | --------------- | ---------------- | ------------------------ | ------------------ | ----------- | ------------- | ----------');
  const line = (label, row) => console.log(`${label.padStart(5)} | ${row.hostRate.toFixed(1).padStart(13)} | `
      + `${row.applied.toFixed(1).padStart(23)} | ${row.painted.toFixed(1).padStart(15)} | `
      + `${row.turns.toFixed(1).padStart(16)} | ${row.shown.toFixed(1).padStart(24)} | `
      + `${(row.wirePerSecond / 1000).toFixed(1).padStart(18)} | ${Math.round(row.bytesPerFrame).toString().padStart(11)} | `
      + `${row.pageMs.toFixed(2).padStart(13)} | ${`${row.cpu.toFixed(1)} %`.padStart(10)}`);
  for (const row of rows)
    line(String(row.pages), row);
  line('1 slow', slow);
  console.log('(1 slow: one page behind Chromium\'s network emulation, 5 Mbit/s each way and 40 ms latency)');
  console.log(`click to displayed pixels (altimeter knob, 1 page, ${latency.count} clicks): `
    + `from the press p50 ${latency.press.p50.toFixed(1)} ms, p95 ${latency.press.p95.toFixed(1)} ms; `
    + `from the input event p50 ${latency.input.p50.toFixed(1)} ms, p95 ${latency.input.p95.toFixed(1)} ms; `
    + `shown in the 1st, 2nd, 3rd or later display frame after the press: ${latency.frames.join(', ')}`);
  console.log(dragLine(drag));
} finally {
  await browser.close();
  await server.stop();
  fs.rmSync(folder, { recursive: true, force: true });
}
