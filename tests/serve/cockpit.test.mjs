// The live panel on a home cockpit's screens, in headless Chromium: one
// gauge alone on a small touch screen, the panel alone, knobs turned by tap
// and by wheel, START held and let go, levers dragged by mouse and finger,
// the panel file's screens and their editor, and the link to a stand-in
// FlightGear as the page shows it. UPDATE_SCREENSHOT=1 also writes
// docs/renders/serve-editor.png.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import dgram from 'node:dgram';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { chromium } from 'playwright-core';
import {
  Chromium, Wire, assertSamePixels, clientPoint, httpRequest, panelFolder, readCanvas, readPng, runScript,
  startFakeFlightGear, startServer,
} from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const gaugehost = path.resolve(process.env.GAUGEHOST || path.join(here, '../../build/default/bin/gaugehost'));
const binDir = process.env.GAUGE_BIN_DIR || path.dirname(gaugehost);

let browser;
let folder;
before(async () => {
  browser = await chromium.launch(Chromium);
  folder = panelFolder(binDir);
});
after(async () => {
  await browser?.close();
  fs.rmSync(folder, { recursive: true, force: true });
});

async function serve(t, args = []) {
  const server = await startServer(gaugehost, folder, ['--rate', '60', ...args]);
  t.after(() => server.stop());
  const watcher = await Wire.open(server.port);
  t.after(() => watcher.destroy());
  const hello = await watcher.nextText('hello');
  return { server, watcher, hello };
}

// A page of its own; once it has painted, unless it shows what the host
// does not draw (a screen still to be made).
async function open(t, url, options, { painted = true } = {}) {
  const context = await browser.newContext(options);
  t.after(() => context.close());
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  t.after(() => assert.deepEqual(problems, []));
  await page.goto(url);
  if (painted)
    await page.waitForFunction(() => Number(document.querySelector('#panel').dataset.painted) > 0);
  return page;
}

const area = (hello, test) => {
  const found = hello.areas.find(test);
  assert.ok(found, 'no such area');
  return found;
};
const centre = (a) => ({ x: Math.floor(a.x + a.width / 2), y: Math.floor(a.y + a.height / 2) });
const gaugeOf = (hello, name) => hello.gauges.find((g) => g.name === name);

// The next state from the host in which test(variables) holds.
const stateWhere = (watcher, test) => watcher.next((m) => m.json?.type === 'state' && test(m.json.variables));

// The box the page shows its panel region in, in CSS pixels.
const shownBox = (page) => page.$eval('#clip', (clip) => {
  const box = clip.getBoundingClientRect();
  return { x: box.x, y: box.y, width: box.width, height: box.height };
});

describe('one gauge alone', () => {
  test('a 480 x 480 touch screen showing ?gauge=Altimetro fills it and turns the knob by tap and by wheel', async (t) => {
    const { server, watcher, hello } = await serve(t);
    const page = await open(t, `${server.url}?gauge=Altimetro`,
      { viewport: { width: 480, height: 480 }, hasTouch: true });
    const gauge = gaugeOf(hello, 'Altimetro');
    // Nothing but the gauge, as large as the screen lets it be, its shape kept.
    assert.equal(await page.isVisible('#side'), false);
    const box = await shownBox(page);
    const scale = Math.min(480 / gauge.width, 480 / gauge.height);
    assert.ok(Math.abs(box.width - gauge.width * scale) <= 1 && Math.abs(box.height - gauge.height * scale) <= 1,
      JSON.stringify(box));
    assert.equal(await page.$eval('#panel', (c) => getComputedStyle(c).touchAction), 'none');

    watcher.send({ type: 'set', variable: 'altimeter_setting', value: 29.92 });
    await stateWhere(watcher, (v) => Math.abs(v.altimeter_setting - 29.92) < 1e-4);
    const up = area(hello, (a) => a.eventName === 'altimeter_setting_up');
    const down = area(hello, (a) => a.eventName === 'altimeter_setting_down');
    // A tap on the knob's right half: one step up.
    const upPoint = await clientPoint(page, centre(up));
    await page.touchscreen.tap(upPoint.x, upPoint.y);
    await stateWhere(watcher, (v) => Math.abs(v.altimeter_setting - 29.93) < 1e-4);
    // The wheel over either half: up raises, down lowers, a step a notch.
    const downPoint = await clientPoint(page, centre(down));
    await page.mouse.move(downPoint.x, downPoint.y);
    await page.mouse.wheel(0, -100);
    await page.mouse.wheel(0, -100);
    await stateWhere(watcher, (v) => Math.abs(v.altimeter_setting - 29.95) < 1e-4);
    await page.mouse.wheel(0, 100);
    await stateWhere(watcher, (v) => Math.abs(v.altimeter_setting - 29.94) < 1e-4);
    // The page neither zoomed nor scrolled.
    assert.deepEqual(await shownBox(page), box);
  });

  test('?gauge= fills 800 x 480 and 1920 x 1080 keeping its shape; ?view=panel shows the whole panel alone', async (t) => {
    const { server, hello } = await serve(t);
    const cases = [
      ['?gauge=hsi', gaugeOf(hello, 'hsi'), { width: 800, height: 480 }],
      ['?gauge=Asi', gaugeOf(hello, 'Asi'), { width: 1920, height: 1080 }],
      ['?view=panel', hello.panel, { width: 1280, height: 720 }],
    ];
    for (const [query, region, viewport] of cases) {
      const page = await open(t, `${server.url}${query}`, { viewport });
      assert.equal(await page.isVisible('#side'), false, query);
      const box = await shownBox(page);
      const scale = Math.min(viewport.width / region.width, viewport.height / region.height);
      assert.ok(Math.abs(box.width - region.width * scale) <= 1 && Math.abs(box.height - region.height * scale) <= 1,
        `${query} at ${viewport.width} x ${viewport.height}: ${JSON.stringify(box)}`);
      // Full screen is a key or a corner control away.
      assert.equal(await page.isVisible('#fullscreen'), true, query);
    }
    const unknown = await open(t, `${server.url}?gauge=Altimeter`, { viewport: { width: 480, height: 480 } });
    assert.match(await unknown.textContent('#notice'), /no gauge "Altimeter".*Altimetro/);
  });

  test('the wheel turns the HSI\'s course and heading knobs', async (t) => {
    const { server, watcher, hello } = await serve(t);
    const page = await open(t, `${server.url}?gauge=hsi`, { viewport: { width: 800, height: 480 } });
    watcher.send({ type: 'set', variable: 'course', value: 100 });
    watcher.send({ type: 'set', variable: 'heading_bug', value: 200 });
    await stateWhere(watcher, (v) => v.course === 100 && v.heading_bug === 200);
    const cases = [
      ['course_up', -100, (v) => v.course === 101],
      ['course_down', 100, (v) => v.course === 100],
      ['heading_bug_down', 100, (v) => v.heading_bug === 199],
      ['heading_bug_up', -100, (v) => v.heading_bug === 200],
    ];
    for (const [event, deltaY, holds] of cases) {
      const point = await clientPoint(page, centre(area(hello, (a) => a.eventName === event)));
      await page.mouse.move(point.x, point.y);
      await page.mouse.wheel(0, deltaY);
      await stateWhere(watcher, holds);
    }
  });
});

describe('levers follow the pointer', () => {
  // The quadrant's click areas in the order of its mouse list: parking
  // brake, spoiler, left throttle, right throttle, both throttles, flaps.
  const quadrant = (hello) => {
    const index = hello.gauges.findIndex((g) => g.name === 'vantrel');
    const [brake, spoiler, left, right, both, flaps] = hello.areas.filter((a) => a.gauge === index && a.kind === 'click');
    return { gauge: hello.gauges[index], brake, spoiler, left, right, both, flaps };
  };
  // The panel pixel at about row `row` of a lever's area (its own pixels, 0
  // at its top, beyond its edges allowed), and the row the host reads
  // there: the panel pixel mapped into the gauge's pixels as the host maps
  // it, less the area's top.
  const atRow = (gauge, area, row) => {
    const scale = gauge.height / gauge.gaugeHeight;
    const top = Math.round((area.y - gauge.y) / scale);
    const y = Math.round(gauge.y + (top + row + 0.5) * scale);
    return { x: Math.floor(area.x + area.width / 2), y, row: Math.floor((y - gauge.y + 0.5) / scale) - top };
  };
  // What the quadrant sends for a row, the row kept in its slot of 261 and
  // 158 rows.
  const slotRow = (row, rows) => Math.min(Math.max(row, 0), rows - 1);
  const throttleValue = (row) => Math.trunc((131 - slotRow(row, 261)) * 125.06);
  const flapsValue = (row) => Math.min(178 * slotRow(row, 158), 16384);

  // The page's pixels of a gauge, hashed.
  const gaugePixels = (page, gauge) => page.$eval('#panel', (canvas, g) => {
    const data = new Uint32Array(canvas.getContext('2d').getImageData(g.x, g.y, g.width, g.height).data.buffer);
    let hash = 0x811c9dc5;
    for (const pixel of data)
      hash = Math.imul(hash ^ pixel, 0x01000193);
    return hash;
  }, gauge);

  test('the left throttle follows the mouse from idle to full and reverse, held in its slot beyond it; the flaps stop at their detents', async (t) => {
    const { server, watcher, hello } = await serve(t);
    const page = await open(t, `${server.url}?gauge=vantrel`, { viewport: { width: 1024, height: 768 } });
    const { gauge, left, flaps } = quadrant(hello);
    assert.ok(left.drag && flaps.drag && !quadrant(hello).brake.drag, 'the levers\' areas drag, the brake\'s does not');

    // The mouse to a row of an area, a few pixels at a time: the row the
    // host reads there.
    const moveTo = async (area, row, steps) => {
      const point = atRow(gauge, area, row);
      const client = await clientPoint(page, point);
      await page.mouse.move(client.x, client.y, { steps });
      return point.row;
    };

    // Pressed at idle, then moved: every stop is where the pointer is;
    // above the slot's top the lever stays at full, below its bottom at full
    // reverse; and back to idle.
    await moveTo(left, 131, 1);
    await page.mouse.down();
    for (const row of [131, 100, 40, 0, -15, 200, 300, 131]) {
      const wanted = throttleValue(await moveTo(left, row, 6));
      await stateWhere(watcher, (v) => v.left_throttle === wanted);
    }
    await page.mouse.up();

    // The flaps: the handle drawn stops at a detent while the pointer moves
    // within its band and jumps to the next band's.
    const bands = [[35, 45], [55, 62], [32, 40]]; // rows of g 6230..8010 (15), 9790..11036 (25), 5696..7120 (15)
    await moveTo(flaps, 0, 1);
    await page.mouse.down();
    const shown = [];
    for (const band of bands) {
      const hashes = [];
      for (const row of band) {
        const wanted = flapsValue(await moveTo(flaps, row, 4));
        await stateWhere(watcher, (v) => v.flaps_handle === wanted);
        // A band's first row shows a handle other than the band before's.
        const before = shown.at(-1);
        if (hashes.length === 0 && before !== undefined) {
          const deadline = Date.now() + 5000;
          while (await gaugePixels(page, gauge) === before)
            assert.ok(Date.now() < deadline, `rows ${band}: the handle stayed where it was`);
        }
        await new Promise((resolve) => setTimeout(resolve, 150));
        hashes.push(await gaugePixels(page, gauge));
      }
      assert.equal(hashes[1], hashes[0], `rows ${band}: the handle moved within one detent's band`);
      shown.push(hashes[0]);
    }
    assert.notEqual(shown[1], shown[0]);
    assert.equal(shown[2], shown[0], 'back in the first band, the first detent');
    await page.mouse.up();
  });

  test('a finger drags the left throttle and both together on a 480 x 480 touch screen', async (t) => {
    const { server, watcher, hello } = await serve(t);
    const page = await open(t, `${server.url}?gauge=vantrel`, { viewport: { width: 480, height: 480 }, hasTouch: true });
    const { gauge, left, both } = quadrant(hello);
    // Playwright's touchscreen only taps: the finger's moves through the
    // DevTools protocol, as a touch screen sends them.
    const devtools = await page.context().newCDPSession(page);
    const touch = (type, points) => devtools.send('Input.dispatchTouchEvent',
      { type, touchPoints: points.map(({ x, y }) => ({ x, y })) });
    const drag = async (area, rows, check) => {
      let client = await clientPoint(page, atRow(gauge, area, rows[0]));
      await touch('touchStart', [client]);
      for (const row of rows) {
        const point = atRow(gauge, area, row);
        const from = client;
        client = await clientPoint(page, point);
        for (let step = 1; step <= 4; ++step)
          await touch('touchMove', [{ x: from.x + (client.x - from.x) * step / 4, y: from.y + (client.y - from.y) * step / 4 }]);
        await stateWhere(watcher, (v) => check(v, throttleValue(point.row)));
      }
      await touch('touchEnd', []);
    };
    await drag(left, [131, 60, 0, 131], (v, wanted) => v.left_throttle === wanted);
    await drag(both, [131, 20, 90], (v, wanted) => v.left_throttle === wanted && v.right_throttle === wanted);
    // The page neither scrolled nor zoomed under the finger.
    assert.equal(await page.evaluate(() => window.scrollY), 0);
  });
});

describe('a cockpit\'s screens', () => {
  // The default panel, and after it a strip of three instruments for a
  // 1024 x 600 display and a round display for the HSI.
  const ScreenLines = `
screen strip 1024 600 background 101010
Asi        0 150 300 300
Altimetro 362 100 300 300
Vsi      724 150 300 300
screen round 480 480 background 000000
hsi 0 10 480 455
`;
  let screensFolder;
  before(() => {
    screensFolder = panelFolder(binDir);
    const panelFile = path.join(screensFolder, 'default.panel');
    fs.appendFileSync(panelFile, ScreenLines);
  });
  after(() => fs.rmSync(screensFolder, { recursive: true, force: true }));

  test('?screen=strip fills a 1024 x 600 display with exactly what renderpanel --screen draws, and takes its presses', async (t) => {
    const server = await startServer(gaugehost, screensFolder, ['--rate', '60']);
    t.after(() => server.stop());
    const watcher = await Wire.open(server.port);
    t.after(() => watcher.destroy());
    const hello = await watcher.nextText('hello');
    assert.deepEqual(hello.screens.map((s) => s.name), ['panel', 'strip', 'round']);
    assert.equal(hello.screen, 'panel');

    const page = await open(t, `${server.url}?screen=strip`, { viewport: { width: 1024, height: 600 }, deviceScaleFactor: 1 });
    // The screen whole, one canvas pixel a CSS pixel.
    assert.deepEqual(await page.$eval('#panel', (c) => [c.width, c.height]), [1024, 600]);
    assert.deepEqual(await shownBox(page), { x: 0, y: 0, width: 1024, height: 600 });
    assert.equal(await page.isVisible('#side'), false);

    const flight = { airspeed: 118, altitude: 4580, altimeter_setting: 29.92, vertical_speed: 400 };
    for (const [name, value] of Object.entries(flight))
      watcher.send({ type: 'set', variable: name, value });
    await stateWhere(watcher, (v) => Object.entries(flight).every(([name, value]) => Math.abs(v[name] - value) < 1e-6));
    // The needles turn at a limited rate: settled well within 3 s.
    await new Promise((resolve) => setTimeout(resolve, 3000));
    const shown = await readCanvas(page);
    const sets = Object.entries(flight).map(([name, value]) => `set ${name} ${value}`).join('\n');
    await runScript(gaugehost, screensFolder, `panel default.panel\nframe\n${sets}\nwait 5\nrenderpanel --screen strip expected.png\n`);
    const expected = readPng(fs.readFileSync(path.join(screensFolder, 'expected.png')));
    assert.deepEqual([expected.width, expected.height], [1024, 600]);
    assertSamePixels(shown, expected, 'the screen');

    // A press on the strip's altimeter knob, in the strip's pixels, turns
    // the panel's one altimeter.
    const onStrip = await Wire.open(server.port, { target: '/ws?screen=strip' });
    t.after(() => onStrip.destroy());
    const stripHello = await onStrip.nextText('hello');
    assert.equal(stripHello.screen, 'strip');
    assert.deepEqual(stripHello.panel.width, 1024);
    const up = stripHello.areas.find((a) => a.eventName === 'altimeter_setting_up');
    assert.ok(up.x >= 362 && up.y >= 100, `the knob's area in the strip's pixels: ${JSON.stringify(up)}`);
    const point = await clientPoint(page, { x: Math.floor(up.x + up.width / 2), y: Math.floor(up.y + up.height / 2) });
    await page.mouse.click(point.x, point.y);
    await stateWhere(watcher, (v) => Math.abs(v.altimeter_setting - 29.93) < 1e-4);
  });

  test('the bench lists the screens; a screen the panel lacks is said, with those it has', async (t) => {
    const server = await startServer(gaugehost, screensFolder, ['--rate', '60']);
    t.after(() => server.stop());
    const bench = await open(t, server.url, { viewport: { width: 1280, height: 720 } });
    await bench.waitForSelector('#screens-section:not([hidden])');
    assert.deepEqual(await bench.$$eval('#screens a', (links) => links.map((a) => a.getAttribute('href'))),
      ['/?view=panel', '/?screen=strip', '/?screen=round']);
    const context = await browser.newContext({ viewport: { width: 480, height: 480 } });
    t.after(() => context.close());
    const page = await context.newPage();
    await page.goto(`${server.url}?screen=glareshield`);
    await page.waitForSelector('#notice:not([hidden])');
    assert.match(await page.textContent('#notice'), /no screen "glareshield".*panel, strip, round/);
  });
});

describe('the screen editor', () => {
  // The default panel with an empty strip to lay out, between other lines
  // the editor must leave as they are.
  const Lines = `
# The strip under the glare shield, laid out in the page.
screen strip 1024 600 background 101010
# (its gauges)

screen spare 200 200
Asi 0 0 200 200
`;
  // The default panel and its spare screen; with the strip, empty, unless
  // the page is to make it.
  const editorFolder = ({ strip = true } = {}) => {
    const folder = panelFolder(binDir);
    fs.appendFileSync(path.join(folder, 'default.panel'), strip ? Lines : Lines.slice(Lines.indexOf('screen spare')));
    return folder;
  };
  const places = (page) => page.$eval('#edit-layer', (layer) => JSON.parse(layer.dataset.places));
  // Client coordinates of a pixel of the screen the editor lays out.
  const onLayer = (page, { x, y }) => page.$eval('#edit-layer', (layer, [x, y]) => {
    const box = layer.getBoundingClientRect();
    return { x: box.left + (x + 0.5) * box.width / layer.width, y: box.top + (y + 0.5) * box.height / layer.height };
  }, [x, y]);
  const drag = async (page, from, to) => {
    const a = await onLayer(page, from);
    const b = await onLayer(page, to);
    await page.mouse.move(a.x, a.y);
    await page.mouse.down();
    await page.mouse.move(b.x, b.y, { steps: 8 });
    await page.mouse.up();
  };

  test('a 1024 x 600 screen made in the page, six gauges laid out on it by drags and one fit; saved, the file gains the screen\'s lines only, and after a restart the screen is what renderpanel --screen draws', async (t) => {
    const folder = editorFolder({ strip: false });
    t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
    const panelFile = path.join(folder, 'default.panel');
    const before = fs.readFileSync(panelFile, 'utf8');
    let server = await startServer(gaugehost, folder, ['--rate', '60', '--edit']);
    t.after(() => server.stop());
    const page = await open(t, `${server.url}?screen=strip&edit`, { viewport: { width: 1280, height: 800 } },
      { painted: false });
    // The file has no strip: the page makes one, at the size given.
    await page.waitForSelector('#editor[data-making="true"]');
    assert.equal(await page.isVisible('#notice'), false);
    await page.fill('#edit-width', '1024');
    await page.fill('#edit-height', '600');
    await page.click('#edit-make');
    await page.waitForSelector('#editor[data-making="false"]');
    assert.deepEqual(await page.$eval('#edit-layer', (layer) => [layer.width, layer.height]), [1024, 600]);
    assert.deepEqual(await places(page), []);

    // Each gauge added at the corner, where the one before it lies, scaled
    // by its corner handle to about 240 pixels wide, then dragged to a
    // place of its own.
    const gauges = ['Asi#1', 'Altimetro#1', 'Vsi#1', 'hsi#1', 'Rpm#1', 'Start#1'];
    for (const [i, gauge] of gauges.entries()) {
      await page.selectOption('#edit-add', gauge);
      const added = (await places(page)).at(-1);
      assert.equal(`${added.gauge}#${added.nth}`, gauge);
      if (i > 0)
        assert.equal(await page.isDisabled('#edit-save'), true, 'two gauges at the corner overlap');
      await drag(page, { x: added.width - 3, y: added.height - 3 }, { x: 237, y: Math.round(237 * added.height / added.width) });
      const scaled = (await places(page)).at(-1);
      assert.ok(Math.abs(scaled.width - 240) <= 10, `scaled by the handle: ${JSON.stringify(scaled)}`);
      assert.ok(Math.abs(scaled.height / scaled.width - added.height / added.width) < 0.02, 'its shape kept');
      const to = { x: 20 + (i % 3) * 340 + scaled.width / 2, y: 20 + Math.floor(i / 3) * 290 + scaled.height / 2 };
      await drag(page, { x: scaled.width / 2, y: scaled.height / 2 }, to);
      await page.waitForFunction((n) => !JSON.parse(document.querySelector('#edit-layer').dataset.places)
        .slice(0, n).some((p) => p.x === 0 && p.y === 0), i + 1);
    }
    assert.equal(await page.isDisabled('#edit-save'), false, JSON.stringify(await places(page)));
    // Undo takes the last drag back; redo does it again.
    const laidOut = await places(page);
    await page.click('#edit-undo');
    assert.deepEqual((await places(page)).at(-1).x, 0);
    await page.click('#edit-redo');
    assert.deepEqual(await places(page), laidOut);

    // Fit: one scale for all, packed in rows, centred, none overlapping.
    await page.click('#edit-fit');
    const fitted = await places(page);
    assert.equal(fitted.length, 6);
    const scales = fitted.map((p) => p.width);
    assert.ok(fitted.every((p) => p.x >= 0 && p.y >= 0 && p.x + p.width <= 1024 && p.y + p.height <= 600), JSON.stringify(fitted));
    assert.ok(Math.max(...fitted.map((p) => p.x + p.width)) > 900 || Math.max(...fitted.map((p) => p.y + p.height)) > 540,
      `fit fills the screen one way: ${JSON.stringify(fitted)}`);
    assert.ok(scales.every((w) => w > 0));
    assert.equal(await page.isDisabled('#edit-save'), false);
    await page.click('#edit-save');
    await page.waitForFunction(() => document.querySelector('#edit-message').textContent === 'saved');
    if (process.env.UPDATE_SCREENSHOT === '1') {
      // docs/serve.md's picture: the saved strip, a gauge being dragged.
      await new Promise((resolve) => setTimeout(resolve, 1000));
      const asi = (await places(page))[0];
      const a = await onLayer(page, { x: asi.x + 40, y: asi.y + 40 });
      await page.mouse.move(a.x, a.y);
      await page.mouse.down();
      await page.mouse.move(a.x, a.y + 48, { steps: 4 });
      await page.screenshot({ path: path.join(here, '../../docs/renders/serve-editor.png') });
      await page.mouse.up();
      await page.click('#edit-undo');
    }

    // The file: every line as it was, and the strip's after them; the old
    // file kept beside it.
    const after = fs.readFileSync(panelFile, 'utf8');
    assert.equal(fs.readFileSync(`${panelFile}~`, 'utf8'), before);
    assert.equal(after, `${before}\nscreen strip 1024 600\n`
      + fitted.map((p) => `${p.gauge} ${p.x} ${p.y} ${p.width} ${p.height}\n`).join(''));

    // Restarted from the file, the strip is what renderpanel --screen draws.
    await server.stop();
    server = await startServer(gaugehost, folder, ['--rate', '60']);
    const shownPage = await open(t, `${server.url}?screen=strip`, { viewport: { width: 1024, height: 600 }, deviceScaleFactor: 1 });
    await new Promise((resolve) => setTimeout(resolve, 1500));
    const shown = await readCanvas(shownPage);
    await runScript(gaugehost, folder, 'panel default.panel\nframe\nwait 2\nrenderpanel --screen strip expected.png\n');
    const expected = readPng(fs.readFileSync(path.join(folder, 'expected.png')));
    assert.deepEqual([shown.width, shown.height], [1024, 600]);
    assertSamePixels(shown, expected, 'the saved screen');
  });

  test('refused: gauges that overlap, a file changed on disk since, a server without --edit, a client without the token', async (t) => {
    const folder = editorFolder();
    t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
    const panelFile = path.join(folder, 'default.panel');
    const server = await startServer(gaugehost, folder, ['--rate', '60', '--edit']);
    t.after(() => server.stop());
    const wire = await Wire.open(server.port, { target: '/ws?screen=strip' });
    t.after(() => wire.destroy());
    const hello = await wire.nextText('hello');
    assert.equal(hello.edit, true);
    const save = (places, version = hello.fileVersion) =>
      wire.send({ type: 'saveScreen', screen: 'strip', version, places });
    save([{ gauge: 'Asi', nth: 1, x: 0, y: 0, width: 300, height: 300 },
      { gauge: 'Vsi', nth: 1, x: 299, y: 0, width: 300, height: 300 }]);
    assert.match((await wire.nextText('error')).message, /^not saved: .*default\.panel:\d+: Vsi overlaps Asi/);
    save([{ gauge: 'Asi', nth: 1, x: 900, y: 0, width: 300, height: 300 }]);
    assert.match((await wire.nextText('error')).message, /Asi reaches beyond screen strip/);

    // The page: a layout that overlaps is red and cannot be saved; the file
    // changed by another hand since the page read it is not overwritten.
    const page = await open(t, `${server.url}?screen=strip&edit`, { viewport: { width: 1280, height: 800 } });
    await page.waitForSelector('#editor:not([hidden])');
    await page.selectOption('#edit-add', 'Asi#1');
    await page.selectOption('#edit-add', 'Vsi#1');
    assert.equal(await page.getAttribute('#editor', 'data-refused'), 'true');
    assert.equal(await page.isDisabled('#edit-save'), true);
    await page.click('#edit-undo');
    assert.equal(await page.isDisabled('#edit-save'), false);
    // The host reads the edited file again within half a second and tells
    // the page; the layout begun before it is still not saved over it.
    fs.appendFileSync(panelFile, '# a line added by hand\n');
    await new Promise((resolve) => setTimeout(resolve, 1500));
    await page.click('#edit-save');
    await page.waitForSelector('#edit-reload:not([hidden])');
    assert.match(await page.textContent('#edit-message'), /changed on disk/);
    assert.ok(fs.readFileSync(panelFile, 'utf8').endsWith('# a line added by hand\n'));

    // Without --edit: no editor, and no save.
    const plain = await startServer(gaugehost, folder, ['--rate', '60']);
    t.after(() => plain.stop());
    const viewer = await open(t, `${plain.url}?screen=strip&edit`, { viewport: { width: 800, height: 600 } });
    await viewer.waitForFunction(() => document.body.dataset.editing === 'off');
    assert.equal(await viewer.isVisible('#editor'), false);
    const plainWire = await Wire.open(plain.port);
    t.after(() => plainWire.destroy());
    const plainHello = await plainWire.nextText('hello');
    plainWire.send({ type: 'saveScreen', screen: 'strip', version: plainHello.fileVersion, places: [] });
    assert.match((await plainWire.nextText('error')).message, /not to be edited here/);

    // With a token, a client without it does not get in at all.
    const guarded = await startServer(gaugehost, folder, ['--rate', '60', '--edit', '--token', 'editor-token-0123456789']);
    t.after(() => guarded.stop());
    const { status } = await Wire.handshake(guarded.port, { target: '/ws?screen=strip' });
    assert.notEqual(status, 101);
    const holder = await Wire.open(guarded.port, { target: '/ws?screen=strip', token: 'editor-token-0123456789' });
    t.after(() => holder.destroy());
    assert.equal((await holder.nextText('hello')).edit, true);
  });

  test('a finger drags a gauge on a tablet-sized page', async (t) => {
    const folder = editorFolder();
    t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
    const server = await startServer(gaugehost, folder, ['--rate', '60', '--edit']);
    t.after(() => server.stop());
    const page = await open(t, `${server.url}?screen=spare&edit`, { viewport: { width: 1024, height: 768 }, hasTouch: true });
    await page.waitForSelector('#editor:not([hidden])');
    const devtools = await page.context().newCDPSession(page);
    const touch = (type, points) => devtools.send('Input.dispatchTouchEvent',
      { type, touchPoints: points.map(({ x, y }) => ({ x, y })) });
    // The spare screen's Asi fills it: scaled by its corner to a quarter,
    // then moved to the middle.
    const corner = await onLayer(page, { x: 195, y: 195 });
    const half = await onLayer(page, { x: 100, y: 100 });
    await touch('touchStart', [corner]);
    await touch('touchEnd', []);
    await touch('touchStart', [corner]);
    for (let step = 1; step <= 5; ++step)
      await touch('touchMove', [{ x: corner.x + (half.x - corner.x) * step / 5, y: corner.y + (half.y - corner.y) * step / 5 }]);
    await touch('touchEnd', []);
    const scaled = (await places(page))[0];
    assert.ok(scaled.width >= 95 && scaled.width <= 105 && scaled.height === scaled.width, JSON.stringify(scaled));
    const grip = await onLayer(page, { x: 30, y: 30 });
    const middle = await onLayer(page, { x: 80, y: 80 });
    await touch('touchStart', [grip]);
    for (let step = 1; step <= 5; ++step)
      await touch('touchMove', [{ x: grip.x + (middle.x - grip.x) * step / 5, y: grip.y + (middle.y - grip.y) * step / 5 }]);
    await touch('touchEnd', []);
    const moved = (await places(page))[0];
    assert.ok(Math.abs(moved.x - 50) <= 3 && Math.abs(moved.y - 50) <= 3, JSON.stringify(moved));
    await page.click('#edit-save');
    await page.waitForFunction(() => document.querySelector('#edit-message').textContent === 'saved');
  });
});

describe('the page and the server agree', () => {
  test('every message type the server sends is handled by the page', async (t) => {
    const { server } = await serve(t);
    const page = await open(t, server.url, { viewport: { width: 1280, height: 720 } });
    const table = (await httpRequest(server.port, { target: '/messages.js' })).body;
    const fromServer = [...table.split('FromPage')[0].matchAll(/^\s+(\w+): '(\w+)',$/gm)].map((m) => m[2]);
    assert.ok(fromServer.includes('hello') && fromServer.includes('log'), table);
    const handled = (await page.getAttribute('html', 'data-handled')).split(' ');
    assert.deepEqual([...handled].sort(), [...fromServer].sort());
  });
});

describe('flying with FlightGear', () => {
  test('START held from the page engages the starter until let go; the link and its read-only controls show', async (t) => {
    const flightgear = await startFakeFlightGear({
      '/controls/switches/magnetos': 3,
      '/controls/switches/starter': false,
      '/instrumentation/altimeter/indicated-altitude-ft': 4500,
    });
    t.after(() => flightgear.stop());
    const { server, hello } = await serve(t, ['--flightgear', `127.0.0.1:${flightgear.port}`]);
    const page = await open(t, server.url, { viewport: { width: 1600, height: 860 } });
    await page.waitForSelector('#flightgear[data-state="live"]');
    // The link's own account, labelled: its state, its WebSocket's, and the
    // variables this stand-in has no property for; no records without
    // --generic.
    await page.waitForSelector('#link-report [data-field="state"][data-state="live"]');
    const report = await linkReport(page);
    assert.equal(report['FlightGear link'], 'live');
    assert.equal(report.WebSocket, 'live');
    assert.equal(report['Records (UDP)'], undefined);
    const unlinked = report.Unlinked.split(', ');
    assert.ok(unlinked.includes('airspeed') && !unlinked.includes('altitude'), report.Unlinked);
    // What FlightGear drives is read only, and says so; the rest is not.
    await page.waitForSelector('[data-variable="altitude"][data-linked="true"]');
    assert.equal(await page.isDisabled('[data-variable="altitude"] input[type=range]'), true);
    assert.equal(await page.getAttribute('[data-variable="altitude"] input[type=number]', 'readonly'), '');
    assert.equal(await page.isDisabled('[data-variable="airspeed"] input[type=range]'), false);

    // The key at BOTH; held on its right half, START: the starter engages,
    // and stays engaged while held.
    await page.waitForFunction(() => document.querySelector('[data-variable="start_switch"]')?.dataset.value === '3');
    const on = area(hello, (a) => a.kind === 'click' && hello.gauges[a.gauge].name === 'Start' && a.cursor === 1);
    const point = await clientPoint(page, centre(on));
    await page.mouse.move(point.x, point.y);
    await page.mouse.down();
    await waitFor(() => flightgear.value('/controls/switches/starter') === true, 'the starter engaged');
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.equal(flightgear.value('/controls/switches/starter'), true, 'the starter held');
    await page.mouse.up();
    await waitFor(() => flightgear.value('/controls/switches/starter') === false, 'the starter let go');
    assert.equal(flightgear.value('/controls/switches/magnetos'), 3);
    await page.waitForFunction(() => document.querySelector('[data-variable="start_switch"]').dataset.value === '3');
    await page.waitForSelector('#log li[data-source="click"][data-event="start_switch_back"]');

    // FlightGear gone: the page says so, and the link's own words reach it.
    await flightgear.stop();
    await page.waitForSelector('#flightgear[data-state="lost"]');
    assert.match(await page.textContent('#flightgear'), /not connected/);
    await page.waitForSelector('#log li[data-source="flightgear"]');
  });

  test('over --generic the page shows the records\' state, rate and counts', async (t) => {
    const flightgear = await startFakeFlightGear({ '/instrumentation/altimeter/indicated-altitude-ft': 4500 });
    t.after(() => flightgear.stop());
    const recordPort = await freeUdpPort();
    const { server } = await serve(t, ['--flightgear', `127.0.0.1:${flightgear.port}`, '--generic', String(recordPort)]);
    const page = await open(t, server.url, { viewport: { width: 1600, height: 860 } });
    await page.waitForSelector('#link-report [data-field="websocket"][data-state="live"]');
    // A datagram that is no record is dropped and counted; none came whole.
    await sendDatagram(recordPort, 'not a record\n');
    await page.waitForFunction(() => /^1 /.test(document.querySelector('#link-report [data-field="dropped"]').textContent));
    const report = await linkReport(page);
    assert.equal(report['FlightGear link'], 'connecting');
    assert.equal(report.WebSocket, 'live');
    assert.equal(report['Records (UDP)'], `connecting, 0.0 a second (port ${recordPort}, 0 in all)`);
    assert.match(report.Merged, /^0 \(/);
    assert.equal(report.Dropped, '1 (1 broken, 0 out of order)');
    assert.match(report.Lost, /^0 \(/);
    assert.ok(report.Unlinked.split(', ').includes('airspeed'), report.Unlinked);
    assert.match(await page.textContent('#flightgear'), /^FlightGear: connecting/);
  });
});

// The link report as the page shows it: each label to its text.
const linkReport = (page) => page.$$eval('#link-report dt:not([hidden])', (terms) =>
  Object.fromEntries(terms.map((term) => [term.textContent, term.nextElementSibling.textContent])));

// A UDP port free on the loopback just now.
async function freeUdpPort() {
  const socket = dgram.createSocket('udp4');
  await new Promise((resolve) => socket.bind(0, '127.0.0.1', resolve));
  const { port } = socket.address();
  await new Promise((resolve) => socket.close(resolve));
  return port;
}

async function sendDatagram(port, text) {
  const socket = dgram.createSocket('udp4');
  await new Promise((resolve, reject) => socket.send(text, port, '127.0.0.1', (error) => (error ? reject(error) : resolve())));
  socket.close();
}

async function waitFor(test, what, timeout = 10000) {
  const deadline = Date.now() + timeout;
  while (!test()) {
    if (Date.now() > deadline)
      assert.fail(`${what}: not in time`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

describe('the inspector', () => {
  // What the page's inspector says of one element: its detail, chosen in the list.
  const detailOf = async (page, index) => {
    await page.click(`#inspector-elements li[data-index="${index}"]`);
    return page.$eval('#inspector-detail', (d) => d.textContent);
  };
  const angleIn = (text) => Number(/angle (-?[0-9.]+)°/.exec(text)?.[1]);

  test('?inspect=Altimetro shows explain\'s values and angle, follows a change within a few frames, and names the knob\'s key event', async (t) => {
    const { server, watcher, hello } = await serve(t);
    watcher.send({ type: 'set', variable: 'altitude', value: 1234 });
    await stateWhere(watcher, (v) => v.altitude === 1234);
    const page = await open(t, `${server.url}?inspect=Altimetro`, { viewport: { width: 1600, height: 900 } });
    await page.waitForFunction(() => document.querySelectorAll('#inspector-elements li').length === 11);

    // The same state on the command line: each drawn needle's angle and
    // its callback's values agree.
    const { stdout } = await promisify(execFile)(gaugehost,
      ['explain', 'korvo0.gau', 'Altimetro', '--set', 'altitude=1234', '--json'], { cwd: folder });
    const explained = JSON.parse(stdout);
    for (const e of explained.elements.filter((x) => x.kind === 'Needle' && x.evaluation === 'evaluated')) {
      const text = await detailOf(page, e.index);
      assert.ok(Math.abs(angleIn(text) - e.angle) < 1e-3, `element ${e.index}: ${text} against ${e.angle}`);
      const axis = e.axes[0];
      assert.match(text, new RegExp(`callback\\(${axis.given}\\) returned ${axis.returned}`), text);
    }
    // The chosen element's bounds are drawn over the panel.
    assert.equal(await page.isVisible('#inspect-layer'), true);

    // A change shows within a few host frames of the one that made it.
    const hand = explained.elements.findLast((x) => x.kind === 'Needle' && x.evaluation === 'evaluated').index;
    await detailOf(page, hand);
    const state = stateWhere(watcher, (v) => v.altitude === 5000);
    watcher.send({ type: 'set', variable: 'altitude', value: 5000 });
    const changedAt = (await state).json.frame;
    await page.waitForFunction(() => /callback\(5000\)/.test(document.querySelector('#inspector-detail').textContent));
    const shownAt = Number(await page.evaluate(() => document.documentElement.dataset.inspectedFrame));
    assert.ok(shownAt - changedAt <= 8, `changed at frame ${changedAt}, inspected at ${shownAt}`);

    // Pointing at the knob's right half names its key event; a point of the
    // face with no area says so.
    const up = area(hello, (a) => a.eventName === 'altimeter_setting_up');
    const upPoint = await clientPoint(page, centre(up));
    await page.mouse.move(upPoint.x, upPoint.y);
    await page.waitForFunction(() => /key event altimeter_setting_up/.test(document.querySelector('#inspector-point').textContent));
    const gauge = gaugeOf(hello, 'Altimetro');
    const face = await clientPoint(page, { x: gauge.x + Math.floor(gauge.width * 0.8), y: gauge.y + Math.floor(gauge.height * 0.9) });
    await page.mouse.move(face.x, face.y);
    await page.waitForFunction(() => /no click area/.test(document.querySelector('#inspector-point').textContent));
  });
});
