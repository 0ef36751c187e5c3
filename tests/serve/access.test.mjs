// Who may reach `gaugehost serve` (docs/serve.md, "What the server
// refuses"): another site's page, a name rebound to this machine and, beyond
// loopback, anyone without the token get nothing of the panel. Raw requests
// and real Chromium, as an attacker and as a cockpit builder would try.
//
// Run through in_namespace.sh, the test has a network namespace of its
// own, with an address that is not loopback (GAUGEHOST_OUTSIDE_ADDRESS),
// and serves there on every address; without one it serves on loopback
// with a token instead.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { Chromium, Wire, fetchHello, httpRequest, panelFolder, startServer } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const gaugehost = path.resolve(process.env.GAUGEHOST || path.join(here, '../../build/default/bin/gaugehost'));
const binDir = process.env.GAUGE_BIN_DIR || path.dirname(gaugehost);
const outside = process.env.GAUGEHOST_OUTSIDE_ADDRESS || null;
const Token = 'cockpit-0123456789-abcdef';

let browser;
let folder;
before(async () => {
  // evil.example is this machine to this browser, as DNS rebinding makes
  // it; nothing else is looked up.
  browser = await chromium.launch({
    ...Chromium, args: [...Chromium.args, '--host-resolver-rules=MAP evil.example 127.0.0.1'],
  });
  folder = panelFolder(binDir);
});
after(async () => {
  await browser?.close();
  fs.rmSync(folder, { recursive: true, force: true });
});

async function serve(t, args = [], options = {}) {
  const server = await startServer(gaugehost, folder, args, options);
  t.after(() => server.stop());
  return server;
}

// A page of its own in a fresh browser context; console errors are kept.
async function newPage(t) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 720 } });
  t.after(() => context.close());
  const page = await context.newPage();
  return { context, page };
}

const refusals = (server) => server.stderr().split('\n').filter((line) => line.includes(': refused '));

describe('on loopback', () => {
  test('a request naming another host gets 403 and nothing of the panel', async (t) => {
    const server = await serve(t);
    const cases = [
      [{ Host: `evil.example:${server.port}` }, 403],
      [{ Host: `127.0.0.1:${server.port + 1}` }, 403],
      [{ Host: `localhost:${server.port}` }, 200],
      [{ Host: `[::1]:${server.port}` }, 200],
    ];
    for (const [headers, status] of cases) {
      const response = await httpRequest(server.port, { headers });
      assert.equal(response.status, status, headers.Host);
      if (status !== 200)
        assert.doesNotMatch(response.body, /panel\.js|<canvas/);
    }
    const upgrade = await Wire.handshake(server.port, { headers: { Host: `evil.example:${server.port}` } });
    assert.equal(upgrade.status, 403);
    // Each refusal is one line (which may reach us a moment after the answer).
    for (let wait = 0; refusals(server).length < 3 && wait < 50; ++wait)
      await new Promise((resolve) => setTimeout(resolve, 20));
    assert.equal(refusals(server).length, 3, server.stderr());
    assert.match(refusals(server)[0], /^gaugehost serve: refused 127\.0\.0\.1: Host "evil\.example:\d+" is not this server's/);
  });

  test('a WebSocket from another origin gets 403 before any upgrade; the page\'s own and a command-line client get in', async (t) => {
    const server = await serve(t);
    const own = `http://127.0.0.1:${server.port}`;
    const cases = [
      ['another site', 'http://evil.example', 403],
      ['another port of this machine', 'http://127.0.0.1:1', 403],
      ['a file', 'null', 403],
      ['the page itself', own, 101],
      ['no Origin, from this machine', null, 101],
    ];
    for (const [what, origin, status] of cases) {
      const answer = await Wire.handshake(server.port, { headers: { Origin: origin } });
      answer.socket.destroy();
      assert.equal(answer.status, status, what);
    }
    assert.ok(refusals(server).every((line) => /WebSocket from another site's page, Origin "/.test(line)), server.stderr());
  });

  test('in Chromium, another site\'s page cannot open the panel\'s WebSocket, and a rebound name is refused', async (t) => {
    const server = await serve(t);
    // Another site: a page served from another port of this machine.
    const other = http.createServer((request, response) => {
      response.writeHead(200, { 'content-type': 'text/html' });
      response.end('<!DOCTYPE html><title>elsewhere</title>');
    });
    other.listen(0, '127.0.0.1');
    await new Promise((resolve) => other.once('listening', resolve));
    t.after(() => new Promise((resolve) => other.close(resolve)));
    const { page } = await newPage(t);
    await page.goto(`http://127.0.0.1:${other.address().port}/`);
    const outcome = await page.evaluate((port) => new Promise((resolve) => {
      const ws = new WebSocket(`ws://127.0.0.1:${port}/ws`);
      const got = [];
      ws.onmessage = (event) => got.push(typeof event.data);
      ws.onopen = () => got.push('open');
      ws.onclose = () => resolve(got);
    }), server.port);
    assert.deepEqual(outcome, [], 'the other site\'s page got something');

    // Rebinding: evil.example resolves to this machine.
    const response = await page.goto(`http://evil.example:${server.port}/`);
    assert.equal(response.status(), 403);
    assert.doesNotMatch(await page.content(), /<canvas/);

    // The panel's own page is served and connects.
    const { page: own } = await newPage(t);
    await own.goto(server.url);
    await own.waitForSelector('#link[data-state="live"]');
  });

  test('--bind localhost listens on loopback and answers to localhost', async (t) => {
    const server = await serve(t, ['--bind', 'localhost']);
    assert.match(server.printed, /^http:\/\/localhost:\d+\/$/);
    const response = await httpRequest(server.port, { headers: { Host: `localhost:${server.port}` } });
    assert.equal(response.status, 200);
    await fetchHello(server.port);
  });

  test('GAUGEHOST_TOKEN makes loopback need the token too, and it is printed in the address only', async (t) => {
    const server = await serve(t, [], { env: { ...process.env, GAUGEHOST_TOKEN: Token } });
    assert.equal(server.token, Token);
    assert.equal((await httpRequest(server.port)).status, 401);
    assert.equal((await httpRequest(server.port, { headers: { Authorization: `Bearer ${Token}` } })).status, 200);
    await fetchHello(server.port, { token: Token });
    assert.ok(!server.stderr().includes(Token));
  });
});

// ---------------------------------------------------------------- beyond loopback

describe(outside ? `beyond loopback (bound to every address, reached at ${outside})` : 'with a token (on loopback: no namespace here)', () => {
  let server;
  let address;
  before(async () => {
    const args = outside ? ['--bind', '0.0.0.0'] : ['--token', Token];
    server = await startServer(gaugehost, folder, args);
    address = outside ?? '127.0.0.1';
  });
  after(() => server?.stop());

  test('the printed address carries a token; nothing is served without it', async () => {
    if (outside) {
      assert.match(server.printed, new RegExp(`^http://${outside.replaceAll('.', '\\.')}:\\d+/\\?token=[0-9a-f]{32}$`));
    } else {
      assert.equal(server.token, Token);
    }
    for (const target of ['/', '/panel.js', '/panel.css', '/?gauge=Altimetro']) {
      const response = await httpRequest(server.port, { address, target });
      assert.equal(response.status, 401, target);
      assert.doesNotMatch(response.body, /<canvas|WebSocket/);
    }
    const upgrade = await Wire.handshake(server.port, {
      address, headers: { Origin: `http://${address}:${server.port}` },
    });
    assert.equal(upgrade.status, 401);
    if (outside) {
      // Loopback is no way round it.
      assert.equal((await httpRequest(server.port)).status, 401);
      // Nor is a WebSocket without an Origin, token or not.
      const bare = await Wire.handshake(server.port, { address, token: server.token });
      assert.equal(bare.status, 403);
    }
  });

  test('in Chromium, the token in the address becomes a strict cookie, the address loses it and the panel flies', async (t) => {
    const { context, page } = await newPage(t);
    const response = await page.goto(`http://${address}:${server.port}/?view=panel&token=${server.token}`);
    assert.equal(response.status(), 200);
    assert.equal(page.url(), `http://${address}:${server.port}/?view=panel`);
    const [cookie] = await context.cookies();
    assert.equal(cookie.name, `gaugehost-token-${server.port}`);
    // The token's epoch, a dot, the token.
    assert.match(cookie.value, /^\d+\./);
    assert.equal(cookie.value.slice(cookie.value.indexOf('.') + 1), server.token);
    assert.equal(cookie.httpOnly, true);
    assert.equal(cookie.sameSite, 'Strict');
    assert.equal(cookie.path, '/');
    // The page and its WebSocket get in with the cookie alone (the panel
    // view hides the bench's link badge, which still says where it stands).
    const live = { state: 'attached' };
    await page.waitForSelector('#link[data-state="live"]', live);
    await page.waitForFunction(() => Number(document.querySelector('#panel').dataset.painted) > 0);
    await page.reload();
    await page.waitForSelector('#link[data-state="live"]', live);
  });

  test('wrong tokens get 403, and a client that keeps guessing gets 429 for a while, right token or not', async () => {
    const wrong = 'f'.repeat(32);
    let statuses = [];
    for (let i = 0; i < 6; ++i)
      statuses.push((await httpRequest(server.port, { address, target: `/?token=${wrong}` })).status);
    assert.deepEqual(statuses, [403, 403, 403, 403, 403, 429]);
    const right = await httpRequest(server.port, { address, headers: { Authorization: `Bearer ${server.token}` } });
    assert.equal(right.status, 429);
    assert.ok(Number(right.headers['retry-after']) > 0);
    statuses = refusals(server);
    assert.ok(statuses.some((line) => line.endsWith('wrong token')), server.stderr());
    assert.ok(statuses.some((line) => line.endsWith('too many wrong tokens from this address')), server.stderr());
    // Never a token in what it logs.
    assert.ok(!server.stderr().includes(server.token) && !server.stderr().includes(wrong), server.stderr());
  });
});

// ---------------------------------------------------------------- restarts

describe('a restart with another token', () => {
  test('a page holding the earlier token\'s cookie is told the token changed, as often as it reloads, and is not locked out', async (t) => {
    const first = await serve(t, ['--token', `${Token}-one`]);
    const { page } = await newPage(t);
    await page.goto(`http://127.0.0.1:${first.port}/?token=${first.token}`);
    await page.waitForSelector('#link[data-state="live"]');
    await first.stop();
    const second = await serve(t, ['--port', String(first.port), '--token', `${Token}-two`]);
    for (let i = 0; i < 8; ++i) {
      const response = await page.reload();
      assert.equal(response.status(), 401);
      const words = await page.textContent('body');
      for (const hint of ['token changed', 'GAUGEHOST_TOKEN', '--token'])
        assert.ok(words.includes(hint), words);
    }
    assert.ok(refusals(second).every((line) => line.endsWith('a cookie of an earlier token')), second.stderr());
    const response = await page.goto(`http://127.0.0.1:${second.port}/?token=${second.token}`);
    assert.equal(response.status(), 200);
    await page.waitForSelector('#link[data-state="live"]');
  });

  test('a restart keeps the token, and the page its cookie', async (t) => {
    const first = await serve(t, ['--token', `${Token}-kept`]);
    const { page } = await newPage(t);
    await page.goto(`http://127.0.0.1:${first.port}/?token=${first.token}`);
    await page.waitForSelector('#link[data-state="live"]');
    await first.stop();
    // The same token given again keeps its epoch: the cookie still gets in.
    const second = await serve(t, ['--port', String(first.port), '--token', `${Token}-kept`]);
    assert.equal(second.token, first.token);
    assert.equal((await page.reload()).status(), 200);
    await page.waitForSelector('#link[data-state="live"]');
    await second.stop();
    // Beyond loopback with none given: a token of its own, made once.
    if (outside) {
      const made = await serve(t, ['--port', String(first.port), '--bind', '0.0.0.0']);
      assert.notEqual(made.token, first.token);
      await made.stop();
      const again = await serve(t, ['--port', String(first.port), '--bind', '0.0.0.0']);
      assert.equal(again.token, made.token);
    }
  });
});
