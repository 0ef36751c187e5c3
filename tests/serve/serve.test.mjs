// `gaugehost serve` and its page in headless Chromium, driven as a person
// drives them: clicks on the panel, sliders dragged, pixels read back from
// the page's canvas. Each server runs in a copy of the panel's folder and
// is stopped whatever happens; each test of the page flies one of its own.
//
//   GAUGEHOST=<path to gaugehost> node --test serve.test.mjs
//
// UPDATE_SCREENSHOT=1 also writes docs/renders/serve-page.png.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import {
  Chromium, MovingScript, Wire, assertSamePixels, changedBox, clientPoint, displaySampler, fetchHello, httpRequest, panelFolder, readCanvas,
  readPng, residentBytes, runScript, startServer,
} from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const gaugehost = path.resolve(process.env.GAUGEHOST || path.join(here, '../../build/default/bin/gaugehost'));
const binDir = process.env.GAUGE_BIN_DIR || path.dirname(gaugehost);
const screenshot = path.join(here, '../../docs/renders/serve-page.png');

// Frames come faster than the default, so that needles turned at their
// greatest rate settle within a second.
const Rate = '100';
const Viewport = { width: 1600, height: 860 };
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

let browser;
before(async () => {
  browser = await chromium.launch(Chromium);
});
after(async () => {
  await browser?.close();
});

// ---------------------------------------------------------------- helpers

// A server of its own in a copy of the panel's folder, and a page on it,
// both gone after the test. Console errors and CSP refusals are failures,
// but for those that tolerate matches.
async function flyPanel(t, { tolerate = null, script = null, beforeLoad = null } = {}) {
  const folder = panelFolder(binDir);
  if (script)
    fs.writeFileSync(path.join(folder, 'flight.gh'), script);
  const server = await startServer(gaugehost, folder,
    script ? ['--rate', Rate, '--script', 'flight.gh', '--loop'] : ['--rate', Rate]);
  const contexts = [];
  const problems = [];
  // The pages go first: a page whose server has gone tries to reconnect.
  t.after(async () => {
    await Promise.all(contexts.map((context) => context.close()));
    await server.stop();
    fs.rmSync(folder, { recursive: true, force: true });
    assert.deepEqual(problems, [], 'the page reported errors');
  });
  const hello = await fetchHello(server.port);
  const open = async () => {
    const context = await browser.newContext({ viewport: Viewport });
    contexts.push(context);
    const page = await context.newPage();
    page.on('console', (message) => {
      if (message.type() === 'error' && !tolerate?.test(message.text()))
        problems.push(message.text());
    });
    page.on('pageerror', (error) => problems.push(error.message));
    if (beforeLoad)
      await page.addInitScript(beforeLoad);
    await page.goto(server.url);
    await waitPainted(page);
    return page;
  };
  return { folder, server, hello, page: await open(), open };
}

function gaugeRect(hello, name) {
  const gauge = hello.gauges.find((g) => g.name === name);
  assert.ok(gauge, `the panel has no gauge ${name}`);
  return { x: gauge.x, y: gauge.y, width: gauge.width, height: gauge.height };
}

function area(hello, test) {
  const found = hello.areas.find(test);
  assert.ok(found, 'no such mouse area');
  return found;
}

const centre = (a) => ({ x: Math.floor(a.x + a.width / 2), y: Math.floor(a.y + a.height / 2) });

// At least one frame drawn, and nothing received left to draw.
function waitPainted(page, after = 0) {
  return page.waitForFunction((after) => {
    const canvas = document.querySelector('#panel');
    return Number(canvas.dataset.painted) > after && canvas.dataset.waiting === '0';
  }, after);
}

const paintedCount = (page) => page.$eval('#panel', (c) => Number(c.dataset.painted));
const hostFrame = (page) => page.$eval('#frame', (f) => Number(f.textContent.replace(/\D/g, '')));

// Lets the host run n more frames.
async function runFrames(page, n) {
  const from = await hostFrame(page);
  await page.waitForFunction(([from, n]) =>
    Number(document.querySelector('#frame').textContent.replace(/\D/g, '')) >= from + n, [from, n]);
}

// Pauses through the button and waits until every frame sent is drawn.
async function pause(page) {
  await page.click('#pause');
  await page.waitForFunction(() => document.querySelector('#pause').textContent === 'Resume');
  await waitPainted(page);
}

// One host frame through the Step button, while paused.
async function step(page) {
  const from = await hostFrame(page);
  await page.click('#step');
  await page.waitForFunction((from) =>
    Number(document.querySelector('#frame').textContent.replace(/\D/g, '')) > from, from);
}

async function clickPanel(page, point) {
  const { x, y } = await clientPoint(page, point);
  await page.mouse.click(x, y);
}

function inside(box, rect) {
  return box.left >= rect.x && box.top >= rect.y && box.right <= rect.x + rect.width && box.bottom <= rect.y + rect.height;
}

const meanBrightness = ({ data }) => {
  let sum = 0;
  for (let i = 0; i < data.length; i += 4)
    sum += data[i] + data[i + 1] + data[i + 2];
  return sum / (data.length / 4) / 3;
};

const variableField = (name) => `[data-variable="${name}"] input[type=number]`;

// Types each value into its variable's field, as a person does, and waits
// until the host's state has them all.
async function setVariables(page, values) {
  for (const [name, value] of Object.entries(values)) {
    await page.fill(variableField(name), String(value));
    await page.press(variableField(name), 'Enter');
  }
  await page.evaluate(() => document.activeElement.blur());
  const shown = () => page.$$eval('[data-variable]', (rows) =>
    Object.fromEntries(rows.map((row) => [row.dataset.variable, Number(row.dataset.value)])));
  // A row in a pilot's unit shows the host's value x its scale.
  await page.waitForFunction((values) => Object.entries(values).every(([name, value]) => {
    const row = document.querySelector(`[data-variable="${name}"]`);
    return Math.abs(Number(row.dataset.value) * Number(row.dataset.scale) - value) <= 1e-9 * Math.max(1, Math.abs(value));
  }), values)
    .catch(async () => {
      const host = await shown();
      const missed = Object.keys(values).filter((name) => Math.abs(host[name] - values[name]) > 1e-9);
      assert.fail(`the host's state does not show ${missed.map((name) => `${name} ${values[name]} (${host[name]})`).join(', ')}`);
    });
}

// A variable as the host's last state gave it.
const hostValue = (page, name) => page.$eval(`[data-variable="${name}"]`, (row) => Number(row.dataset.value));

// ---------------------------------------------------------------- the panel

describe('the page', () => {
  // The bundled panel at a moment of a flight: every needle away from its
  // stop. The page offers the vertical speed in feet per minute and the
  // throttles in percent (54.93 % is 9000 of the host's 16384).
  const Flight = {
    airspeed: 118, engine_rpm: 2350, altitude: 4580, altimeter_setting: 29.92, vertical_speed: 400,
    heading: 40, course: 60, heading_bug: 45, nav_to_from: 1, nav_deviation: 0.3, glideslope_deviation: -0.2,
    nav_flag: 1, glideslope_valid: 1, fuel_selector: 1, left_throttle: 54.931640625, right_throttle: 54.931640625,
    elevator_trim: 0.05,
  };

  test('the canvas shows exactly what renderpanel draws for the same state', async (t) => {
    const { folder, page } = await flyPanel(t);
    // One value a frame, stepped by hand, so that every run draws the same
    // frames on the way, each redrawing only what moved.
    await pause(page);
    for (const [name, value] of Object.entries(Flight)) {
      await setVariables(page, { [name]: value });
      await step(page);
    }
    await page.click('#pause');
    await runFrames(page, 150);
    if (process.env.UPDATE_SCREENSHOT === '1') {
      await waitPainted(page);
      await page.screenshot({ path: screenshot });
    }
    await pause(page);
    const shown = await readCanvas(page);

    const inPilotUnits = { vertical_speed: 'vertical_speed_fpm', left_throttle: 'left_throttle_percent', right_throttle: 'right_throttle_percent' };
    const scripted = (name) => inPilotUnits[name] ?? name;
    const sets = Object.entries(Flight).map(([name, value]) => `set ${scripted(name)} ${value}`).join('\n');
    // The served panel ran frames before the page set anything; the trim
    // wheel, which rolls when the trim changes, tells the difference.
    await runScript(gaugehost, folder, `panel default.panel\nframe\n${sets}\nwait 5\nrenderpanel expected.png\n`);
    const expected = readPng(fs.readFileSync(path.join(folder, 'expected.png')));
    assert.deepEqual([shown.width, shown.height], [expected.width, expected.height]);
    assertSamePixels(shown, expected, 'the page');
  });

  test('every declared variable has a control; those no gauge reads are in a group of their own', async (t) => {
    const { page, hello } = await flyPanel(t);
    const unread = hello.variables.filter((v) => !v.read).map((v) => v.name);
    assert.ok(unread.includes('flaps_handle'), unread.join(' '));
    const rows = (where) => page.$$eval(`${where} [data-variable]`, (found) => found.map((row) => row.dataset.variable));
    assert.deepEqual(await rows('#unread-variables'), unread);
    assert.deepEqual(await rows('#variables'), hello.variables.filter((v) => v.read).map((v) => v.name));
    assert.equal(await page.textContent('#unread-count'), String(unread.length));
    await page.click('#unread > summary');
    await setVariables(page, { flaps_handle: 8192 });
  });

  test('the badges say what each stands for, and the full-screen glyph is drawn, not a font\'s', async (t) => {
    const { page } = await flyPanel(t);
    assert.equal(await page.textContent('#link'), 'Server: live');
    const button = page.locator('#fullscreen');
    assert.equal((await button.textContent()).trim(), '');
    assert.equal(await page.locator('#fullscreen svg path').count(), 1);
    // Hovered, the glyph stands out of the button: light pixels in its middle.
    await button.hover();
    const { width, height, data } = readPng(await button.screenshot());
    let light = 0;
    for (let y = Math.floor(height / 4); y < (3 * height) / 4; ++y)
      for (let x = Math.floor(width / 4); x < (3 * width) / 4; ++x)
        light += data[(y * width + x) * 4] > 160 ? 1 : 0;
    assert.ok(light >= 8, `${light} light pixels in the button`);
  });

  test('a click on the altimeter knob raises the setting, and only its readout changes', async (t) => {
    const { page, hello } = await flyPanel(t);
    const knobUp = area(hello, (a) => a.kind === 'click' && a.eventName === 'altimeter_setting_up');
    await setVariables(page, { altimeter_setting: 29.92 });
    await runFrames(page, 100);
    await pause(page);
    const before = await readCanvas(page);

    await clickPanel(page, centre(knobUp));
    await page.waitForSelector('#log li[data-source="click"][data-event="altimeter_setting_up"]');
    await page.waitForFunction(() =>
      Math.abs(document.querySelector('[data-variable="altimeter_setting"]').dataset.value - 29.93) < 1e-5);
    assert.equal(await page.inputValue(variableField('altimeter_setting')), '29.93');
    // Paused, the gauges see the new setting only at the next frame.
    const painted = await paintedCount(page);
    await page.click('#step');
    await waitPainted(page, painted);
    const box = changedBox(before, await readCanvas(page));
    assert.ok(box, 'the panel did not change');
    assert.ok(inside(box, gaugeRect(hello, 'Altimetro')), `pixels changed outside the altimeter: ${JSON.stringify(box)}`);
  });

  test('dragging the airspeed slider turns the airspeed needle and nothing else', async (t) => {
    const { page, hello } = await flyPanel(t);
    await runFrames(page, 100);
    await waitPainted(page);
    const before = await readCanvas(page);

    const slider = await page.locator('[data-variable="airspeed"] input[type=range]').boundingBox();
    const y = slider.y + slider.height / 2;
    await page.mouse.move(slider.x + 1, y);
    await page.mouse.down();
    await page.mouse.move(slider.x + slider.width * 0.6, y, { steps: 8 });
    await page.mouse.up();
    await page.waitForFunction(() => document.querySelector('[data-variable="airspeed"]').dataset.value > 100);
    const airspeed = await hostValue(page, 'airspeed');
    assert.ok(airspeed > 100 && airspeed < 160, `airspeed ${airspeed} for a slider at 60 % of 0 to 220`);

    await runFrames(page, 100);
    await waitPainted(page);
    const box = changedBox(before, await readCanvas(page));
    assert.ok(box, 'the panel did not change');
    assert.ok(inside(box, gaugeRect(hello, 'Asi')), `pixels changed outside the airspeed dial: ${JSON.stringify(box)}`);
  });

  test('the lights switch darkens the unlit throttle quadrant, and day comes back', async (t) => {
    const { page, hello } = await flyPanel(t);
    const quadrant = gaugeRect(hello, 'vantrel');
    await runFrames(page, 20);
    await waitPainted(page);
    const day = await readCanvas(page, '#panel', quadrant);

    // The state that says night comes after the frame drawn so.
    const nightShown = (night) => page.waitForFunction((night) =>
      document.querySelector('#panel').dataset.night === String(night), night);
    await page.click('#lights');
    await nightShown(true);
    await waitPainted(page);
    const night = await readCanvas(page, '#panel', quadrant);
    assert.ok(meanBrightness(night) < 0.7 * meanBrightness(day),
      `quadrant brightness ${meanBrightness(night).toFixed(1)} at night, ${meanBrightness(day).toFixed(1)} by day`);

    await page.click('#lights');
    await nightShown(false);
    await waitPainted(page);
    assert.equal(changedBox(day, await readCanvas(page, '#panel', quadrant)), null, 'day did not come back');
  });

  test('the overlay shows the click areas in their cursor colours, and hides again', async (t) => {
    const { page, hello } = await flyPanel(t);
    const overlayShown = () => page.isVisible('#overlay');
    assert.equal(await overlayShown(), false);

    await page.click('#areas-toggle');
    assert.equal(await overlayShown(), true);
    // A click area's middle is tinted in its cursor's colour at 30 %.
    const cases = [
      ['altimeter_setting_up', [38, 217, 64]],
      ['altimeter_setting_down', [242, 64, 51]],
      ['fuel_selector_left', [64, 140, 255]],
    ];
    for (const [event, colour] of cases) {
      const { x, y } = centre(area(hello, (a) => a.eventName === event));
      const { data } = await readCanvas(page, '#overlay', { x, y, width: 1, height: 1 });
      assert.ok(Math.abs(data[3] - 0.3 * 255) <= 2, `${event}: alpha ${data[3]}`);
      colour.forEach((c, i) => assert.ok(Math.abs(data[i] - c) <= 3, `${event}: ${[...data]} for ${colour}`));
    }

    await page.click('#areas-toggle');
    assert.equal(await overlayShown(), false);
  });

  test('the pointer over an area takes its cursor and shows its tooltip', async (t) => {
    const { page, hello } = await flyPanel(t);
    const lever = area(hello, (a) => a.kind === 'click' && hello.gauges[a.gauge].name === 'vantrel');
    const cases = [
      [area(hello, (a) => a.eventName === 'altimeter_setting_up'), 'e-resize', 'Altimeter setting knob: right half up, left half down'],
      [area(hello, (a) => a.eventName === 'altimeter_setting_down'), 'w-resize', 'Altimeter setting knob: right half up, left half down'],
      [area(hello, (a) => a.eventName === 'fuel_selector_off'), 'pointer', 'Fuel selector: OFF, LEFT or RIGHT tank'],
      [lever, 'pointer', 'Vantrel'],
      [area(hello, (a) => a.kind === 'parent' && hello.gauges[a.gauge].name === 'Asi'), 'default', 'Airspeed indicator'],
      [{ x: 5, y: 5, width: 1, height: 1 }, 'default', null], // the panel's margin
    ];
    for (const [where, cursor, tooltip] of cases) {
      const { x, y } = await clientPoint(page, centre(where));
      await page.mouse.move(x, y);
      assert.equal(await page.$eval('#panel', (c) => c.style.cursor), cursor, JSON.stringify(where));
      if (tooltip)
        assert.equal(await page.textContent('#tip'), tooltip);
      assert.equal(await page.isVisible('#tip'), tooltip !== null);
    }
  });

  test('a failure switch and the ambient slider reach the host', async (t) => {
    const { page, server } = await flyPanel(t);
    const watcher = await Wire.open(server.port);
    t.after(() => watcher.destroy());
    await page.click('summary:text("Failures")');
    await page.check('[data-failure="7"] input');
    await watcher.next((m) => m.json?.type === 'state' && m.json.failures.includes(7));
    await page.focus('#ambient');
    await page.keyboard.press('ArrowRight');
    const state = await watcher.next((m) => m.json?.type === 'state' && Math.abs(m.json.ambient - 0.31) < 1e-9);
    assert.deepEqual(state.json.failures, [7]);
    await page.uncheck('[data-failure="7"] input');
    await watcher.next((m) => m.json?.type === 'state' && m.json.failures.length === 0);
  });

  test('a module rewritten on disk is reloaded and the variables keep their values', async (t) => {
    const { folder, page } = await flyPanel(t);
    await setVariables(page, { altitude: 4580 });
    const module = path.join(folder, 'korvo0.gau');
    const painted = await paintedCount(page);
    const bytes = fs.readFileSync(module);
    // Written beside it and renamed over it, as a linker does: the running
    // module's mapped pages stay as they were.
    const rewrite = (content) => {
      fs.writeFileSync(`${module}.new`, content);
      fs.renameSync(`${module}.new`, module);
    };

    rewrite(bytes);
    await page.waitForFunction(() => document.querySelector('#status').textContent === 'reloaded korvo0.gau');
    assert.equal(await hostValue(page, 'altitude'), 4580);
    // The new module's gauges are drawn whole.
    await waitPainted(page, painted);

    rewrite(Buffer.from('not a module'));
    await page.waitForFunction(() => document.querySelector('#status').textContent.startsWith('reload of korvo0.gau failed: '));
    assert.equal(await hostValue(page, 'altitude'), 4580);
    // The running module flies on.
    await runFrames(page, 10);
  });

  test('the page finds the server again when it comes back', async (t) => {
    const { page, server, folder } = await flyPanel(t, { tolerate: /WebSocket connection/ });
    await server.stop();
    await page.waitForSelector('#link[data-state="closed"]');
    assert.ok(await page.$eval('#panel', (canvas) => canvas.classList.contains('stale')));
    const painted = await paintedCount(page);
    const again = await startServer(gaugehost, folder, ['--rate', Rate, '--port', String(server.port)]);
    t.after(() => again.stop());
    await page.waitForSelector('#link[data-state="live"]');
    await waitPainted(page, painted);
    assert.ok(!await page.$eval('#panel', (canvas) => canvas.classList.contains('stale')));
  });

  test('every needle moving, the display frames show the frames; a click\'s answer reaches the screen', async (t) => {
    // Watched from outside the page's code: what its canvas holds at each
    // display frame. The script moves every needle but not the fuel
    // selector, which only the clicks turn.
    const { page, hello } = await flyPanel(t, { script: MovingScript, beforeLoad: displaySampler });
    const watch = (name) => page.evaluate(([name, rect]) => window.displaySampler.watch(name, rect),
      [name, gaugeRect(hello, name)]);
    await watch('Asi');
    await watch('Fuel_Selector');
    const seen = () => page.evaluate(() => ({
      turns: window.displaySampler.turns, at: performance.now(), asi: window.displaySampler.regions.Asi.changes,
    }));
    const before = await seen();
    await sleep(2000);
    const after = await seen();
    const seconds = (after.at - before.at) / 1000;
    const turns = (after.turns - before.turns) / seconds;
    const changes = (after.asi - before.asi) / seconds;
    // Relative, since a machine busy with other tests drops display frames
    // and host frames alike: most display frames show a new frame. The
    // bench measures the rates themselves.
    assert.ok(turns > 5, `${turns.toFixed(1)} display frames a second`);
    assert.ok(changes >= turns / 2 && changes <= turns + 1, `the airspeed dial changed in ${changes.toFixed(1)} of ` +
      `${turns.toFixed(1)} display frames a second`);

    // The selector starts at 1, which it shows as LEFT, as it shows 2.
    for (const mark of ['fuel_selector_right', 'fuel_selector_left']) {
      const { changes } = await page.evaluate(() => window.displaySampler.regions.Fuel_Selector);
      await clickPanel(page, centre(area(hello, (a) => a.eventName === mark)));
      await page.waitForFunction((changes) => window.displaySampler.regions.Fuel_Selector.changes > changes, changes);
      const shown = await page.evaluate(() => ({
        changedAt: window.displaySampler.regions.Fuel_Selector.changedAt, pressedAt: window.displaySampler.pressedAt,
      }));
      assert.ok(shown.changedAt > shown.pressedAt, `${mark}: shown before it was pressed`);
    }
    await page.waitForFunction(() => document.querySelector('[data-variable="fuel_selector"]').dataset.value === '2');
  });

  test('two pages both watch the panel, and a click in one shows in the other', async (t) => {
    const { page: first, open, hello } = await flyPanel(t);
    const second = await open();
    const pages = [first, second];
    const painted = await Promise.all(pages.map(paintedCount));
    await first.click('#lights');
    // Both pages get the frames that the change brings.
    await Promise.all(pages.map(async (page, i) => {
      await page.waitForFunction(() => document.querySelector('#panel').dataset.night === 'true');
      await waitPainted(page, painted[i]);
    }));
    await clickPanel(second, centre(area(hello, (a) => a.eventName === 'fuel_selector_left')));
    await first.waitForSelector('#log li[data-source="click"][data-event="fuel_selector_left"]');
    await first.waitForFunction(() => document.querySelector('[data-variable="fuel_selector"]').dataset.value === '2');
  });
});

// ---------------------------------------------------------------- bad input

describe('bad input', () => {
  let server;
  let folder;
  before(async () => {
    folder = panelFolder(binDir);
    server = await startServer(gaugehost, folder);
  });
  after(async () => {
    await server?.stop();
    fs.rmSync(folder, { recursive: true, force: true });
  });

  test('HTTP: only the page is served, and odd requests are refused', async () => {
    const cases = [
      ['GET', '/', {}, 200],
      ['HEAD', '/', {}, 200],
      ['GET', '/panel.js', {}, 200],
      ['GET', '/panel.css?v=2', {}, 200],
      ['GET', '/etc/passwd', {}, 404],
      ['GET', '/../etc/passwd', {}, 400],
      ['GET', '/%2e%2e/x', {}, 400],
      ['GET', '/panel%2ejs', {}, 400],
      ['GET', '//etc/passwd', {}, 400],
      ['GET', '/panel\\.js', {}, 400],
      ['GET', `/${'a'.repeat(2047)}`, {}, 404], // 2 KiB: not yet too long
      ['GET', `/${'a'.repeat(2999)}`, {}, 400],
      ['GET', '/', { 'X-Filler': 'a'.repeat(10 * 1024) }, 431],
      ['POST', '/', { 'Content-Length': '0' }, 405],
      ['PUT', '/panel.js', { 'Content-Length': '0' }, 405],
      ['DELETE', '/', {}, 405],
    ];
    for (const [method, target, headers, status] of cases) {
      const response = await httpRequest(server.port, { method, target, headers });
      assert.equal(response.status, status, `${method} ${target.slice(0, 40)}`);
    }
    const page = await httpRequest(server.port);
    assert.match(page.headers['content-type'], /^text\/html/);
    assert.match(page.headers['content-security-policy'], /default-src 'self'/);
  });

  test('WebSocket: refused messages get an error and change nothing', async (t) => {
    const wire = await Wire.open(server.port);
    t.after(() => wire.destroy());
    const hello = await wire.nextText('hello');
    const quiet = ({ frame, ...rest }) => rest; // every frame has a new number
    const baseline = quiet(hello.state);
    const cases = [
      ['not JSON', 'hello, panel'],
      ['a JSON array', '[{"type":"step"}]'],
      ['no type', '{"x":1}'],
      ['an unknown type', '{"type":"warp"}'],
      ['an unknown variable', { type: 'set', variable: 'warp_factor', value: 1 }],
      ['a value beyond 1e9', { type: 'set', variable: 'airspeed', value: 1e308 }],
      ['a value as text', { type: 'set', variable: 'airspeed', value: '120' }],
      ['no value', { type: 'set', variable: 'airspeed' }],
      ['a click far outside', { type: 'click', x: 100000, y: 20 }],
      ['a click left of the panel', { type: 'click', x: -1, y: 20 }],
      ['a click without y', { type: 'click', x: 700 }],
      ['lights on as a number', { type: 'lights', on: 1 }],
      ['ambient beyond 1', { type: 'ambient', value: 1.5 }],
      ['a failure key not whole', { type: 'fail', key: 2.5, on: true }],
      ['pause without a flag', { type: 'pause' }],
    ];
    for (const [name, message] of cases) {
      wire.send(message);
      const reply = await wire.next((m) => !m.binary && ['error', 'state'].includes(m.json?.type) &&
        (m.json.type === 'error' || JSON.stringify(quiet(m.json)) !== JSON.stringify(baseline)));
      assert.equal(reply.json.type, 'error', `${name}: ${reply.text}`);
      const state = await wire.nextText('state');
      assert.deepEqual(quiet(state), baseline, name);
    }
    wire.sendBinary([1, 2, 3]);
    assert.equal((await wire.nextText('error')).type, 'error', 'a binary message');

    // The same connection still works: a good message changes the state
    // (a variable may be named by its number too: 0x3d is the airspeed).
    wire.send({ type: 'set', variable: 0x3d, value: 120 });
    const state = await wire.next((m) => m.json?.type === 'state' && m.json.variables.airspeed === 120);
    assert.ok(state);
  });

  test('WebSocket: a message over 4 KiB closes that connection only', async (t) => {
    const [talker, bystander] = await Promise.all([Wire.open(server.port), Wire.open(server.port)]);
    t.after(() => {
      talker.destroy();
      bystander.destroy();
    });
    await Promise.all([talker.nextText('hello'), bystander.nextText('hello')]);
    talker.send({ type: 'set', variable: 'airspeed', value: 1, padding: 'x'.repeat(4200) });
    await talker.closed;
    // The close frame is a courtesy that the server does not always manage.
    assert.ok([null, 1009].includes(talker.closeCode), `closed with ${talker.closeCode}`);
    bystander.send({ type: 'set', variable: 'airspeed', value: 77 });
    await bystander.next((m) => m.json?.type === 'state' && m.json.variables.airspeed === 77);
    const newcomer = await Wire.open(server.port);
    await newcomer.nextText('hello');
    newcomer.destroy();
  });
});

// ---------------------------------------------------------------- pacing

test('a page eight frames behind what it drew gets no more, then every gauge in full', { timeout: 30000 }, async (t) => {
  const folder = panelFolder(binDir);
  fs.writeFileSync(path.join(folder, 'moving.gh'), MovingScript);
  const server = await startServer(gaugehost, folder, ['--script', 'moving.gh', '--loop']);
  const wire = await Wire.open(server.port);
  t.after(async () => {
    wire.destroy();
    await server.stop();
    fs.rmSync(folder, { recursive: true, force: true });
  });
  const frames = () => wire.inbox.filter((m) => m.binary);
  // The kinds of the messages a frame carries (host/render/drawing/draw_list.h).
  const Kinds = { 1: 'layout', 2: 'bitmaps', 3: 'drawList', 4: 'text' };
  const kinds = (data) => {
    assert.equal(data[0], 5, 'a frame');
    const count = data.readUInt32LE(11);
    const found = [];
    for (let at = 15, i = 0; i < count; ++i) {
      found.push(Kinds[data[at + 4]]);
      at += 4 + data.readUInt32LE(at);
    }
    return found;
  };
  const hello = await wire.nextText('hello');
  const first = await wire.next((m) => m.binary);
  assert.deepEqual(kinds(first.data).slice(0, 2), ['layout', 'bitmaps']);
  // The whole panel drawn, then as many frames as the window lets through:
  // the page draws nothing more.
  wire.send({ type: 'drawn' });
  await sleep(600);
  const held = frames().length;
  assert.ok(held >= 8, `${held} frames undrawn`);
  await sleep(600);
  assert.equal(frames().length, held, 'no frame beyond the window while nothing is drawn');
  // Drawn at last: it missed frames, so every gauge's draw list comes in
  // full, without the layout and bitmaps it holds, and the frames flow again.
  wire.inbox.length = 0;
  for (let i = 0; i < held; ++i)
    wire.send({ type: 'drawn' });
  const missed = await wire.next((m) => m.binary);
  const lists = kinds(missed.data);
  assert.equal(lists.filter((kind) => kind === 'drawList').length, hello.gauges.length, lists.join(' '));
  assert.ok(!lists.includes('layout') && !lists.includes('bitmaps'), lists.join(' '));
  assert.ok(missed.data.length < first.data.length / 10, `${missed.data.length} bytes`);
  for (let i = 0; i < 4; ++i) {
    wire.send({ type: 'drawn' });
    await wire.next((m) => m.binary);
  }
});

// ---------------------------------------------------------------- soak

test('soak: stalled, slow and vanishing clients leave the memory flat', { timeout: 60000 }, async (t) => {
  const folder = panelFolder(binDir);
  // Every needle and lever in motion, so that every frame is news.
  fs.writeFileSync(path.join(folder, 'moving.gh'), MovingScript);
  const server = await startServer(gaugehost, folder, ['--script', 'moving.gh', '--loop']);
  const clients = new Set();
  t.after(async () => {
    for (const client of clients)
      client.destroy();
    await server.stop();
    fs.rmSync(folder, { recursive: true, force: true });
  });
  const open = async () => {
    const wire = await Wire.open(server.port, { keep: false });
    clients.add(wire);
    return wire;
  };

  const Seconds = 10;
  const end = Date.now() + Seconds * 1000;
  const stalled = await Promise.all(Array.from({ length: 8 }, open));
  stalled.forEach((wire) => wire.pause());
  const slow = await Promise.all(Array.from({ length: 6 }, open));
  let vanished = 0;
  // Six clients that leave in the middle of a frame, and come again.
  const vanishing = Array.from({ length: 6 }, async () => {
    while (Date.now() < end) {
      const wire = await open();
      await new Promise((resolve) => {
        const look = setInterval(() => {
          if (wire.midFrame || wire.isClosed || Date.now() > end) {
            clearInterval(look);
            resolve();
          }
        }, 1);
      });
      wire.destroy();
      clients.delete(wire);
      vanished += 1;
    }
  });
  // The slow ones read a tenth of the time.
  const reading = (async () => {
    while (Date.now() < end) {
      slow.forEach((wire) => wire.pause());
      await new Promise((resolve) => setTimeout(resolve, 450));
      slow.forEach((wire) => wire.resume());
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  })();

  await new Promise((resolve) => setTimeout(resolve, 2000));
  const warm = residentBytes(server.pid);
  let peak = warm;
  while (Date.now() < end) {
    await new Promise((resolve) => setTimeout(resolve, 250));
    peak = Math.max(peak, residentBytes(server.pid));
  }
  await Promise.all([...vanishing, reading]);
  const final = residentBytes(server.pid);
  const megabytes = (bytes) => (bytes / 2 ** 20).toFixed(1);
  t.diagnostic(`RSS ${megabytes(warm)} MB after warm-up, ${megabytes(peak)} MB at most, ${megabytes(final)} MB at the end; `
    + `${vanished} connections left mid-frame; slow readers got ${slow.map((w) => w.counts.frames).join(', ')} frames`);
  // AddressSanitizer holds freed memory back on purpose; there the run
  // looks for memory errors instead.
  if (!fs.readFileSync(`/proc/${server.pid}/maps`, 'utf8').includes('libasan'))
    assert.ok(final <= warm + 20 * 2 ** 20, `RSS grew from ${megabytes(warm)} to ${megabytes(final)} MB`);
  assert.ok(vanished >= 6);
  assert.ok(slow.every((wire) => wire.counts.frames > 0), 'a slow reader got no frame');

  // Afterwards, a new page is served and painted.
  for (const client of clients)
    client.destroy();
  const context = await browser.newContext({ viewport: Viewport });
  t.after(() => context.close());
  const page = await context.newPage();
  await page.goto(server.url);
  await waitPainted(page, 2);
  assert.deepEqual(await server.stop(), { code: 0, signal: null }, `stopped by SIGTERM with status 0; it printed: ${server.stderr()}`);
});
