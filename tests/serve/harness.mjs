// What the browser tests and the benchmark share: `gaugehost serve` as a
// child process that is always stopped, a panel folder of its own to serve
// from, a bare WebSocket client that can read slowly or not at all, a raw
// HTTP request, and a reader for the PNG files the host writes.
import { execFile, spawn } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { once } from 'node:events';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import zlib from 'node:zlib';

export const Chromium = {
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox'],
};

// ---------------------------------------------------------------- the server

const running = new Set();
// Whatever ends this process, no server outlives it.
process.on('exit', () => {
  for (const child of running)
    child.kill('SIGTERM');
});

// A copy of the bin folder's panel and modules in a folder of its own, so
// that a test may rewrite a module; module paths in a panel file are
// relative to the working folder, so the server runs there.
export function panelFolder(binDir) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'gaugehost-serve-'));
  for (const name of fs.readdirSync(binDir))
    if (name === 'default.panel' || name.endsWith('.gau') || name.endsWith('.so'))
      fs.copyFileSync(path.join(binDir, name), path.join(folder, name));
  return folder;
}

// Starts `gaugehost serve --port 0` in folder and waits for the address it
// prints (with its token, if it needs one). stop() sends SIGTERM and
// resolves with the exit status.
export async function startServer(gaugehost, folder, args = [], { env = process.env } = {}) {
  // The token it keeps goes to the test's folder, not the user's.
  const child = spawn(gaugehost, ['serve', '--port', '0', '--panel', 'default.panel', ...args],
    { cwd: folder, stdio: ['ignore', 'pipe', 'pipe'], env: { ...env, XDG_STATE_HOME: path.join(folder, 'state') } });
  running.add(child);
  // 'close': the exit status once everything it printed has been read.
  const exited = once(child, 'close').then(([code, signal]) => {
    running.delete(child);
    return { code, signal };
  });
  let output = '';
  let errors = '';
  child.stderr.setEncoding('utf8').on('data', (text) => { errors += text; });
  const printed = await new Promise((resolve, reject) => {
    child.stdout.setEncoding('utf8').on('data', (text) => {
      output += text;
      const found = /serving \S+ at (http:\/\/\S+)\n/.exec(output);
      if (found)
        resolve(found[1]);
    });
    child.once('error', reject);
    exited.then(({ code, signal }) =>
      reject(new Error(`gaugehost serve ended (${code ?? signal}) before it listened: ${errors}`)));
  });
  const address = new URL(printed);
  const token = address.searchParams.get('token');
  // The address without the token: where the page lives once it has it.
  const url = `${address.origin}/`;
  return {
    url,
    printed,
    token,
    address: address.hostname.replace(/^\[|\]$/g, ''),
    port: Number(address.port),
    pid: child.pid,
    stdout: () => output,
    stderr: () => errors,
    async stop() {
      if (child.exitCode === null && child.signalCode === null)
        child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
      const status = await exited;
      clearTimeout(timer);
      return status;
    },
  };
}

// A script for `serve --script FILE --loop` that keeps every needle, card
// and lever of the default panel moving at 60 frames a second, there and back.
export const MovingScript = `panel default.panel
rate 60
ramp airspeed 0 200 altitude 0 9000 engine_rpm 500 3000 vertical_speed -2000 2000 heading 0 359 course 0 180 heading_bug 0 270 nav_deviation -1 1 glideslope_deviation -1 1 left_throttle 0 16383 right_throttle 16383 0 spoiler 0 16383 elevator_trim 0 0.1 2
ramp airspeed 200 0 altitude 9000 0 engine_rpm 3000 500 vertical_speed 2000 -2000 heading 359 0 course 180 0 heading_bug 270 0 nav_deviation 1 -1 glideslope_deviation 1 -1 left_throttle 16383 0 right_throttle 0 16383 spoiler 16383 0 elevator_trim 0.1 0 2
`;

// The resident memory of a process, in bytes.
export function residentBytes(pid) {
  const found = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return Number(found[1]) * 1024;
}

// User and system CPU time of a process so far, in seconds.
export function cpuSeconds(pid) {
  // The name in parentheses may hold spaces; the fields after it do not.
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100; // utime, stime in clock ticks (USER_HZ 100)
}

// Runs a `gaugehost run` script in folder; resolves with its standard output.
export async function runScript(gaugehost, folder, script) {
  const file = path.join(folder, `script-${process.pid}-${Date.now()}.gh`);
  fs.writeFileSync(file, script);
  try {
    const { stdout } = await promisify(execFile)(gaugehost, ['run', file], { cwd: folder });
    return stdout;
  } finally {
    fs.rmSync(file, { force: true });
  }
}

// Client coordinates of the centre of panel pixel (x, y) on a page.
export function clientPoint(page, { x, y }) {
  return page.$eval('#panel', (canvas, [x, y]) => {
    const box = canvas.getBoundingClientRect();
    return { x: box.left + (x + 0.5) * box.width / canvas.width, y: box.top + (y + 0.5) * box.height / canvas.height };
  }, [x, y]);
}

// The RGBA pixels of a canvas of the page, all or a rectangle.
export async function readCanvas(page, selector = '#panel', rect = null) {
  const { width, height, base64 } = await page.$eval(selector, (canvas, rect) => {
    const { x, y, width, height } = rect ?? { x: 0, y: 0, width: canvas.width, height: canvas.height };
    const pixels = canvas.getContext('2d').getImageData(x, y, width, height).data;
    let text = '';
    for (let i = 0; i < pixels.length; i += 0x8000)
      text += String.fromCharCode.apply(null, pixels.subarray(i, i + 0x8000));
    return { width, height, base64: btoa(text) };
  }, rect);
  return { width, height, data: Buffer.from(base64, 'base64') };
}

// The bounding box of the pixels that differ between two pictures of one size.
export function changedBox(a, b) {
  let box = null;
  for (let p = 0; p < a.width * a.height; ++p) {
    if (a.data.readUInt32LE(p * 4) === b.data.readUInt32LE(p * 4))
      continue;
    const x = p % a.width;
    const y = Math.floor(p / a.width);
    box = box ? { left: Math.min(box.left, x), top: Math.min(box.top, y), right: Math.max(box.right, x + 1),
      bottom: Math.max(box.bottom, y + 1) } : { left: x, top: y, right: x + 1, bottom: y + 1 };
  }
  return box;
}

// Fails unless the page's pixels are renderpanel's, exactly; both pictures
// are kept in a folder the message names, to be looked at.
export function assertSamePixels(shown, expected, what) {
  const box = changedBox(shown, expected);
  if (!box)
    return;
  const kept = fs.mkdtempSync(path.join(os.tmpdir(), 'gaugehost-differs-'));
  writePng(path.join(kept, 'page.png'), shown);
  writePng(path.join(kept, 'renderpanel.png'), expected);
  throw new Error(`${what} differs from renderpanel within ${JSON.stringify(box)}: see ${kept}`);
}

// ---------------------------------------------------------------- what is displayed

// What the eye gets, watched from outside the page's code: given to
// Playwright's addInitScript, it runs before the page's own scripts, so its
// requestAnimationFrame callback is the first of every display frame (it
// asks for the next one before the page can). Each callback reads back the
// regions it was told to watch from the panel's canvas; what it reads is
// what the canvas held when the display frame began, which is what that
// frame shows, short of what the frame's own later callbacks put there.
// A page that draws in its callbacks is so seen one display frame late.
//
// In the page: displaySampler.watch(name, rect) to watch a region;
// displaySampler.turns (display frames so far); displaySampler.regions[name]
// = { changes, changedAt, turnsAt } (changes so far, the time of the last,
// and turns at it); pressedAt and inputAt, the time of the last pointerdown
// as the page's first listener saw it and as the input event was made, and
// pressedTurn, the turns by then; movedAt and movedTurn, the same of the
// last pointermove.
export function displaySampler() {
  const regions = {};
  const sampler = {
    turns: 0,
    turnAt: 0,
    regions,
    pressedAt: null,
    pressedTurn: 0,
    inputAt: null,
    movedAt: null,
    movedTurn: 0,
    watch(name, rect) {
      regions[name] = { rect, digest: null, changes: 0, changedAt: null, turnsAt: 0 };
    },
  };
  window.displaySampler = sampler;
  // Before the page's listeners: the moment the press leaves for the host
  // is just after this.
  window.addEventListener('pointerdown', (event) => {
    sampler.pressedAt = performance.now();
    sampler.pressedTurn = sampler.turns;
    sampler.inputAt = event.timeStamp;
  }, true);
  window.addEventListener('pointermove', () => {
    sampler.movedAt = performance.now();
    sampler.movedTurn = sampler.turns;
  }, true);
  let context = null;
  const digest = ({ x, y, width, height }) => {
    const pixels = new Uint32Array(context.getImageData(x, y, width, height).data.buffer);
    let hash = 0x811c9dc5;
    for (let i = 0; i < pixels.length; ++i)
      hash = Math.imul(hash ^ pixels[i], 0x01000193);
    return hash;
  };
  const turn = () => {
    requestAnimationFrame(turn);
    const now = performance.now();
    sampler.turns += 1;
    sampler.turnAt = now;
    // Only once the page has drawn: its context is made with its own
    // options, which a context asked for first here would override.
    const canvas = document.querySelector('#panel');
    if (!canvas?.dataset.painted)
      return;
    context ??= canvas.getContext('2d');
    for (const region of Object.values(regions)) {
      const value = digest(region.rect);
      if (region.digest !== null && value !== region.digest) {
        region.changes += 1;
        region.changedAt = now;
        region.turnsAt = sampler.turns;
      }
      region.digest = value;
    }
  };
  requestAnimationFrame(turn);
}

// ---------------------------------------------------------------- HTTP

// One request with the target sent exactly as given (node does not tidy a
// path), on a connection of its own.
export function httpRequest(port, { method = 'GET', target = '/', headers = {}, address = '127.0.0.1' } = {}) {
  return new Promise((resolve, reject) => {
    const request = http.request({ host: address, port, method, path: target, headers, agent: false },
      (response) => {
        const chunks = [];
        response.on('data', (chunk) => chunks.push(chunk));
        response.on('end', () => resolve({
          status: response.statusCode, headers: response.headers, body: Buffer.concat(chunks).toString(),
        }));
      });
    request.on('error', reject);
    request.end();
  });
}

// ---------------------------------------------------------------- WebSocket

const Guid = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';

// A client frame: always masked, as RFC 6455 requires of clients.
function clientFrame(opcode, payload) {
  const length = payload.length;
  const header = length < 126 ? Buffer.from([0x80 | opcode, 0x80 | length])
    : length < 65536 ? Buffer.from([0x80 | opcode, 0x80 | 126, length >> 8, length & 0xff])
      : Buffer.concat([Buffer.from([0x80 | opcode, 0x80 | 127]), bigEndian64(length)]);
  const mask = randomBytes(4);
  const masked = Buffer.alloc(length);
  for (let i = 0; i < length; ++i)
    masked[i] = payload[i] ^ mask[i & 3];
  return Buffer.concat([header, mask, masked]);
}

function bigEndian64(value) {
  const bytes = Buffer.alloc(8);
  bytes.writeBigUInt64BE(BigInt(value));
  return bytes;
}

// The first server frame in buffer, or null while it is incomplete.
function serverFrame(buffer) {
  if (buffer.length < 2)
    return null;
  let length = buffer[1] & 0x7f;
  let at = 2;
  if (length === 126) {
    if (buffer.length < 4)
      return null;
    length = buffer.readUInt16BE(2);
    at = 4;
  } else if (length === 127) {
    if (buffer.length < 10)
      return null;
    length = Number(buffer.readBigUInt64BE(2));
    at = 10;
  }
  if (buffer.length < at + length)
    return null;
  return { fin: (buffer[0] & 0x80) !== 0, opcode: buffer[0] & 0x0f, payload: buffer.subarray(at, at + length), size: at + length };
}

// A WebSocket client over a bare TCP socket, so that a test decides when it
// reads. Messages are kept (up to a bound) for next(); keep: false counts
// them only; drawn: true says each frame is drawn as it comes, as a page
// that keeps up does.
export class Wire {
  // headers: more header lines, or a Host of its own; a token is sent as a
  // bearer, as a command-line client would.
  static async open(port, { keep = true, drawn = false, address = '127.0.0.1', headers = {}, token = null, target = '/ws' } = {}) {
    const { status, head, socket, rest } = await Wire.handshake(port, { address, headers, token, target });
    if (status !== 101)
      throw new Error(`no WebSocket upgrade: ${head.split('\r\n')[0]}`);
    const wire = new Wire(socket, rest, keep);
    if (drawn) {
      wire.drawn = true;
      wire.send({ type: 'drawn' });
    }
    return wire;
  }

  // Asks for an upgrade; resolves with the status, the head of the answer
  // and, for 101, the socket.
  static async handshake(port, { address = '127.0.0.1', headers = {}, token = null, target = '/ws' } = {}) {
    const socket = net.connect(port, address);
    await once(socket, 'connect');
    const key = randomBytes(16).toString('base64');
    const lines = { Host: `${address.includes(':') ? `[${address}]` : address}:${port}`, ...headers };
    if (token)
      lines.Authorization = `Bearer ${token}`;
    socket.write(`GET ${target} HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n`
      + `Sec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n`
      + Object.entries(lines).filter(([, value]) => value !== null).map(([name, value]) => `${name}: ${value}\r\n`).join('')
      + '\r\n');
    let head = Buffer.alloc(0);
    for (;;) {
      const chunk = await Promise.race([once(socket, 'data').then(([c]) => c), once(socket, 'close').then(() => null)]);
      if (chunk === null)
        throw new Error(`the connection closed before an answer: ${head.toString()}`);
      head = Buffer.concat([head, chunk]);
      const end = head.indexOf('\r\n\r\n');
      if (end < 0)
        continue;
      const text = head.subarray(0, end).toString();
      const status = Number(/^HTTP\/1\.1 (\d+) /.exec(text)?.[1]);
      const accept = createHash('sha1').update(key + Guid).digest('base64');
      if (status === 101 && !text.includes(`Sec-WebSocket-Accept: ${accept}`))
        throw new Error(`a bad WebSocket accept: ${text}`);
      if (status !== 101)
        socket.destroy();
      return { status, head: text, socket, rest: head.subarray(end + 4) };
    }
  }

  constructor(socket, rest, keep) {
    this.socket = socket;
    this.keep = keep;
    this.pending = Buffer.alloc(0);
    this.parts = [];
    this.opcode = 0;
    this.inbox = [];
    this.wake = null;
    this.closeCode = null;
    this.counts = { frames: 0, frameBytes: 0, texts: 0, lastFrame: 0 };
    this.closed = new Promise((resolve) => socket.once('close', resolve));
    this.isClosed = false;
    this.closed.then(() => {
      this.isClosed = true;
      this.wake?.();
    });
    socket.on('error', () => {});
    socket.on('data', (chunk) => this.take(chunk));
    this.take(rest);
  }

  take(chunk) {
    this.pending = this.pending.length ? Buffer.concat([this.pending, chunk]) : chunk;
    for (let frame; (frame = serverFrame(this.pending));) {
      this.pending = this.pending.subarray(frame.size);
      this.frame(frame);
    }
    this.wake?.();
  }

  // True while part of a binary message has come and the rest has not.
  get midFrame() {
    return this.pending.length > 0 && ((this.pending[0] & 0x0f) === 2 || this.opcode === 2);
  }

  frame({ fin, opcode, payload }) {
    if (opcode === 8) {
      this.closeCode = payload.length >= 2 ? payload.readUInt16BE(0) : 1005;
      this.socket.end(clientFrame(8, payload.subarray(0, 2)));
      return;
    }
    if (opcode === 9) {
      this.socket.write(clientFrame(10, payload));
      return;
    }
    if (opcode === 10)
      return;
    if (opcode !== 0) {
      this.opcode = opcode;
      this.parts = [];
    }
    this.parts.push(Buffer.from(payload));
    if (!fin)
      return;
    const data = Buffer.concat(this.parts);
    const binary = this.opcode === 2;
    this.opcode = 0;
    this.parts = [];
    if (binary) {
      if (this.drawn)
        this.send({ type: 'drawn' });
      this.counts.frames += 1;
      this.counts.frameBytes += data.length;
      // A frame (host/render/drawing/draw_list.h): kind 5, its number at 2.
      this.counts.lastFrame = data.length >= 15 && data[0] === 5 ? data.readUInt32LE(2) : this.counts.lastFrame;
    } else {
      this.counts.texts += 1;
    }
    if (!this.keep)
      return;
    const message = binary ? { binary: true, data } : { binary: false, text: data.toString(), json: parse(data) };
    this.inbox.push(message);
    if (this.inbox.length > 2000)
      this.inbox.shift();
  }

  // The next message that satisfies test; those before it are dropped.
  async next(test, timeout = 10000) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const index = this.inbox.findIndex(test);
      if (index >= 0)
        return this.inbox.splice(0, index + 1).pop();
      this.inbox.length = 0;
      if (this.isClosed)
        throw new Error('the connection closed');
      const left = deadline - Date.now();
      if (left <= 0)
        throw new Error('no such message in time');
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, left);
        this.wake = () => {
          clearTimeout(timer);
          resolve();
        };
      });
      this.wake = null;
    }
  }

  nextText(type, timeout) {
    return this.next((m) => !m.binary && m.json?.type === type, timeout).then((m) => m.json);
  }

  send(message) {
    const text = typeof message === 'string' ? message : JSON.stringify(message);
    this.socket.write(clientFrame(1, Buffer.from(text)));
  }

  sendBinary(bytes) {
    this.socket.write(clientFrame(2, Buffer.from(bytes)));
  }

  pause() {
    this.socket.pause();
  }

  resume() {
    this.socket.resume();
  }

  destroy() {
    this.socket.destroy();
  }
}

function parse(data) {
  try {
    return JSON.parse(data.toString());
  } catch {
    return undefined;
  }
}

// The hello a new connection gets.
export async function fetchHello(port, options = {}) {
  const wire = await Wire.open(port, options);
  try {
    return await wire.nextText('hello');
  } finally {
    wire.destroy();
  }
}

// ---------------------------------------------------------------- PNG

// Reads an 8-bit RGB or RGBA PNG, not interlaced, into RGBA pixels.
export function readPng(bytes) {
  if (bytes.readUInt32BE(0) !== 0x89504e47)
    throw new Error('not a PNG');
  let width = 0;
  let height = 0;
  let channels = 0;
  const data = [];
  for (let at = 8; at < bytes.length;) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      const [depth, colour, , , interlace] = body.subarray(8, 13);
      channels = { 2: 3, 6: 4 }[colour];
      if (depth !== 8 || !channels || interlace !== 0)
        throw new Error(`PNG kind not read here: depth ${depth}, colour type ${colour}, interlace ${interlace}`);
    } else if (type === 'IDAT') {
      data.push(body);
    } else if (type === 'IEND') {
      break;
    }
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const rows = Buffer.alloc(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = rows.subarray(y * stride, (y + 1) * stride);
    const up = y > 0 ? rows.subarray((y - 1) * stride, y * stride) : Buffer.alloc(stride);
    for (let i = 0; i < stride; ++i) {
      const a = i >= channels ? out[i - channels] : 0;
      const b = up[i];
      const c = i >= channels ? up[i - channels] : 0;
      let predicted = 0;
      if (filter === 1)
        predicted = a;
      else if (filter === 2)
        predicted = b;
      else if (filter === 3)
        predicted = (a + b) >> 1;
      else if (filter === 4)
        predicted = paeth(a, b, c);
      else if (filter !== 0)
        throw new Error(`PNG filter ${filter}`);
      out[i] = (line[i] + predicted) & 0xff;
    }
  }
  const rgba = Buffer.alloc(width * height * 4);
  for (let p = 0; p < width * height; ++p) {
    rows.copy(rgba, p * 4, p * channels, p * channels + 3);
    rgba[p * 4 + 3] = channels === 4 ? rows[p * channels + 3] : 255;
  }
  return { width, height, data: rgba };
}

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Writes RGBA pixels as a PNG, for a person to look at when a test fails.
export function writePng(file, { width, height, data }) {
  const chunk = (type, body) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(body.length);
    head.write(type, 4, 'latin1');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(Buffer.concat([head.subarray(4), body])));
    return Buffer.concat([head, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width);
  header.writeUInt32BE(height, 4);
  header.set([8, 6, 0, 0, 0], 8);
  const rows = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; ++y)
    data.copy(rows, y * (width * 4 + 1) + 1, y * width * 4, (y + 1) * width * 4);
  fs.writeFileSync(file, Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header), chunk('IDAT', zlib.deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]));
}

// ---------------------------------------------------------------- FlightGear

// A server frame: never masked.
function serverTextFrame(text) {
  const payload = Buffer.from(text);
  const length = payload.length;
  const header = length < 126 ? Buffer.from([0x81, length])
    : length < 65536 ? Buffer.from([0x81, 126, length >> 8, length & 0xff])
      : Buffer.concat([Buffer.from([0x81, 127]), bigEndian64(length)]);
  return Buffer.concat([header, payload]);
}

// The frames a client sent: masked, text only here.
function readClientFrames(buffer, onText) {
  for (;;) {
    if (buffer.length < 2)
      return buffer;
    let length = buffer[1] & 0x7f;
    let at = 2;
    if (length === 126) {
      if (buffer.length < 4)
        return buffer;
      length = buffer.readUInt16BE(2);
      at = 4;
    } else if (length === 127) {
      if (buffer.length < 10)
        return buffer;
      length = Number(buffer.readBigUInt64BE(2));
      at = 10;
    }
    if (buffer.length < at + 4 + length)
      return buffer;
    const mask = buffer.subarray(at, at + 4);
    const payload = Buffer.from(buffer.subarray(at + 4, at + 4 + length));
    for (let i = 0; i < payload.length; ++i)
      payload[i] ^= mask[i & 3];
    if ((buffer[0] & 0x0f) === 1)
      onText(payload.toString());
    buffer = buffer.subarray(at + 4 + length);
  }
}

// A stand-in for FlightGear's property WebSocket on 127.0.0.1, as its 2020.3
// server behaves: a property it has is answered, one it lacks is not; a set
// changes the value and is pushed back. properties: path to value. The
// sets it was sent are kept, in order.
export async function startFakeFlightGear(properties) {
  // FlightGear always has its clock, and the link reads it last to close
  // its look at what the aircraft has.
  const values = new Map(Object.entries({ '/sim/time/elapsed-sec': 1, ...properties }));
  const sets = [];
  const sockets = new Set();
  const server = http.createServer((request, response) => {
    response.writeHead(404);
    response.end();
  });
  server.on('upgrade', (request, socket) => {
    const accept = createHash('sha1').update(request.headers['sec-websocket-key'] + Guid).digest('base64');
    socket.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n'
      + `Sec-WebSocket-Accept: ${accept}\r\n\r\n`);
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => {});
    let pending = Buffer.alloc(0);
    socket.on('data', (chunk) => {
      pending = readClientFrames(Buffer.concat([pending, chunk]), (text) => {
        const command = JSON.parse(text);
        const nodes = command.node ? [command.node] : command.nodes ?? [];
        for (const node of nodes) {
          if (!values.has(node))
            continue;
          if (command.command === 'set') {
            values.set(node, command.value);
            sets.push({ node, value: command.value });
          }
          const value = values.get(node);
          socket.write(serverTextFrame(JSON.stringify({
            path: node, name: node.split('/').pop(), value, type: typeof value === 'boolean' ? 'bool' : 'double',
            index: 0, ts: 1,
          })));
        }
      });
    });
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return {
    port: server.address().port,
    sets,
    value: (path) => values.get(path),
    async stop() {
      for (const socket of sockets)
        socket.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
