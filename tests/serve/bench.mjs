// What the live panel costs and how quick it feels, measured by hand (not
// a test: the figures depend on the machine):
//
//   node tests/serve/bench.mjs [path/to/gaugehost]
//
// Serves the default panel at 60 frames a second with every needle moving,
// and watches it from headless Chromium: frames drawn a second on a page,
// how often the airspeed needle visibly changes, bytes a second and a
// frame, the page's own time to draw a frame, the server's CPU with 0, 1, 4
// and 20 pages, one page behind a throttled link (5 Mbit/s, 40 ms), and the
// time from a click on the fuel selector to the first frame drawn that
// shows it.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import {
  Chromium, MovingScript, Wire, clientPoint, cpuSeconds, fetchHello, panelFolder, startServer,
} from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const gaugehost = path.resolve(process.argv[2] ?? path.join(here, '../../build/default/bin/gaugehost'));
const Seconds = 10;
const Clicks = 40;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Counts the frames' bytes as they arrive, and notes the host frame at
// which the fuel selector last changed, beside the page's own listener.
function watchSocket() {
  const Native = window.WebSocket;
  window.frameBytes = { frames: 0, bytes: 0, needle: 0, drawMs: 0 };
  window.asi = null;
  // Frames drawn that change the airspeed dial, whose needle moves every
  // host frame, and the page's time drawing each frame.
  document.addEventListener('painted', (event) => {
    window.frameBytes.drawMs += event.detail.drawMs;
    const g = window.asi;
    if (g && event.detail.rects.some((r) => r.x < g.x + g.width && g.x < r.x + r.width
        && r.y < g.y + g.height && g.y < r.y + r.height))
      window.frameBytes.needle += 1;
  }, true);
  window.fuelChange = { value: undefined, frame: Infinity };
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', (event) => {
        if (typeof event.data !== 'string') {
          window.frameBytes.frames += 1;
          window.frameBytes.bytes += event.data.byteLength;
          return;
        }
        const message = JSON.parse(event.data);
        if (message.type === 'hello')
          window.asi = message.gauges.find((g) => g.name === 'Asi');
        const state = message.type === 'hello' ? message.state : message;
        if (state.type === 'state' && state.variables.fuel_selector !== window.fuelChange.value)
          window.fuelChange = { value: state.variables.fuel_selector, frame: state.frame };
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
  const sample = () => Promise.all(pages.map((page) => page.evaluate(() =>
    ({ painted: Number(document.querySelector('#panel').dataset.painted), ...window.frameBytes }))));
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
    painted: perPage('painted'),
    needle: perPage('needle'),
    bytesPerSecond: perPage('bytes'),
    wirePerSecond: clients ? (after.wire - before.wire) / clients / elapsed : 0,
    bytesPerFrame: pages.length ? sum('bytes') / sum('frames') : 0,
    drawMs: pages.length ? sum('drawMs') / sum('painted') : 0,
  };
}

// Click to pixels: from the pointer going down on the page (a press is sent
// then) to the end of drawing
// the first frame that shows it: a frame whose rectangles touch the fuel
// selector, from the host frame on whose state says the selector moved
// (a whole panel sent to a page that fell behind touches it too). The
// clicks alternate between its LEFT and RIGHT marks so that each shows.
async function clickLatency(page, hello) {
  const gauge = hello.gauges.find((g) => g.name === 'Fuel_Selector');
  const marks = ['fuel_selector_right', 'fuel_selector_left'].map((name) => {
    const a = hello.areas.find((area) => area.eventName === name);
    return { x: Math.floor(a.x + a.width / 2), y: Math.floor(a.y + a.height / 2) };
  });
  await page.evaluate((gauge) => {
    window.latencies = [];
    window.touching = []; // [frame, time] of drawn frames over the fuel selector since the click
    window.addEventListener('pointerdown', () => {
      window.clickedAt = performance.now();
      window.before = window.fuelChange.value;
      window.touching = [];
    }, true);
    document.querySelector('#panel').addEventListener('painted', (event) => {
      const touches = (r) => r.x < gauge.x + gauge.width && gauge.x < r.x + r.width &&
        r.y < gauge.y + gauge.height && gauge.y < r.y + r.height;
      if (window.clickedAt !== undefined && event.detail.rects.some(touches))
        window.touching.push([event.detail.frame, performance.now()]);
    });
  }, gauge);
  const shown = () => page.evaluate(() => {
    if (window.fuelChange.value === window.before)
      return false;
    const drawn = window.touching.find(([frame]) => frame >= window.fuelChange.frame);
    if (!drawn)
      return false;
    window.latencies.push(drawn[1] - window.clickedAt);
    window.clickedAt = undefined;
    return true;
  });
  for (let i = 0; i < Clicks; ++i) {
    const { x, y } = await clientPoint(page, marks[i % 2]);
    await page.mouse.click(x, y);
    const deadline = Date.now() + 5000;
    while (!await shown()) {
      if (Date.now() > deadline)
        throw new Error(`click ${i} did not show: ${JSON.stringify(await page.evaluate(() => [document.querySelector("#status").textContent, document.querySelector("#panel").dataset.painted, document.querySelector("#panel").dataset.waiting, window.fuelChange, window.before, window.touching.slice(-3)]))}`);
      await sleep(20);
    }
    await sleep(100 + Math.random() * 150); // off the frame clock
  }
  const sorted = (await page.evaluate(() => window.latencies)).sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { p50: at(0.5), p95: at(0.95), count: sorted.length };
}

const folder = panelFolder(path.dirname(gaugehost));
fs.writeFileSync(path.join(folder, 'moving.gh'), MovingScript);
const server = await startServer(gaugehost, folder, ['--rate', '60', '--script', 'moving.gh', '--loop']);
const browser = await chromium.launch(Chromium);
try {
  const hello = await fetchHello(server.port);
  const counter = await Wire.open(server.port, { keep: false });
  if (process.env.BENCH_SLOW_ONLY) {
    const throttled = await openPages(browser, server.url, 1, Throttled);
    console.log(await watch(server, counter, throttled));
    process.exit(0);
  }
  const rows = [await watch(server, counter, [])];
  const one = await openPages(browser, server.url, 1);
  rows.push(await watch(server, counter, one));
  const latency = await clickLatency(one[0], hello);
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

  const [load] = fs.readFileSync('/proc/loadavg', 'utf8').split(' ');
  console.log(`gaugehost serve --rate 60, every needle moving; ${Seconds} s a row; load average ${load}; `
    + 'every row has one bare client too');
  console.log('pages | host frames/s | frames drawn/s a page | needle changes/s | KB/s a page (sent) | bytes/frame (drawn) | page ms/frame | server CPU');
  console.log('----- | ------------- | --------------------- | ---------------- | ------------------ | ------------------- | ------------- | ----------');
  const line = (label, row) => console.log(`${label.padStart(5)} | ${row.hostRate.toFixed(1).padStart(13)} | `
      + `${row.painted.toFixed(1).padStart(21)} | ${row.needle.toFixed(1).padStart(16)} | `
      + `${(row.wirePerSecond / 1000).toFixed(1).padStart(18)} | ${Math.round(row.bytesPerFrame).toString().padStart(19)} | `
      + `${row.drawMs.toFixed(2).padStart(13)} | ${`${row.cpu.toFixed(1)} %`.padStart(10)}`);
  for (const row of rows)
    line(String(row.pages), row);
  line('1 slow', slow);
  console.log('(1 slow: one page behind Chromium\'s network emulation, 5 Mbit/s each way and 40 ms latency)');
  console.log(`click to pixels (fuel selector, 1 page, ${latency.count} clicks): `
    + `p50 ${latency.p50.toFixed(1)} ms, p95 ${latency.p95.toFixed(1)} ms`);
} finally {
  await browser.close();
  await server.stop();
  fs.rmSync(folder, { recursive: true, force: true });
}
