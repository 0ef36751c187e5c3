// The live panel's page (docs/serve.md): draws the panel on a canvas at
// panel resolution from the draw lists the host sends, with the host's own
// drawing code compiled to WebAssembly (gauge_drawing.js, loaded before
// this), sends presses and control changes back, and builds its side panel
// from the host's own tables in each hello. `/` is the
// bench (panel and controls), `/?view=panel` the panel alone and
// `/?gauge=NAME` one gauge alone, each fitted to the window.
import { FromPage, FromServer } from './messages.js';

const $ = (selector) => document.querySelector(selector);
const room = $('#view');
const clip = $('#clip');
const stack = $('#stack');
const panel = $('#panel');
const overlay = $('#overlay');
const tip = $('#tip');
const status = $('#status');
const pauseButton = $('#pause');
const stepButton = $('#step');
const lightsSwitch = $('#lights');
const areasToggle = $('#areas-toggle');
const ambientSlider = $('#ambient');
const ambientValue = $('#ambient-value');
const log = $('#log');
const panelContext = panel.getContext('2d', { alpha: false });

// Pointer shapes by a click area's cursor number (MouseCursor in
// framework/gauge_abi.h): 1 is a knob's right half or a step on, 2 its left
// half or a step back, 5 a handle to drag or a position to pick. Any other
// number gets the hand as well; outside click areas the arrow stays.
const Cursors = new Map([
  [1, 'e-resize'],
  [2, 'w-resize'],
  [5, 'pointer'],
]);
const OtherCursor = 'pointer';

// The overlay's colours are those of `gaugehost render --areas`.
const AreaColours = new Map([
  [1, [38, 217, 64]],
  [2, [242, 64, 51]],
  [5, [64, 140, 255]],
]);
const OtherAreaColour = [230, 51, 230];
const ParentColour = [255, 217, 51];

const LogLines = 200;
const DrawnMessage = JSON.stringify({ type: FromPage.drawn });

const query = new URLSearchParams(location.search);
const gaugeName = query.get('gauge');
const view = gaugeName !== null ? 'gauge' : query.get('view') === 'panel' ? 'panel' : 'bench';
document.body.dataset.view = view;

let socket = null;
let retries = 0;
let hello = null; // the last hello: panel, areas, variables, failures
let state = null; // the last state
// The drawing, once its WebAssembly is compiled; every frame waits for it
// and for every frame before it.
const drawingLoaded = globalThis.createGaugeDrawing?.() ?? Promise.reject(new Error('no drawing module'));
let drawing = null;
let painting = drawingLoaded.then((module) => { drawing = module; });
let framesPainted = 0;
let framesWaiting = 0; // received or due, not yet drawn
let variableRows = new Map(); // name to its row and inputs
let failureBoxes = new Map(); // key to its checkbox
// The controls a hand is on, and when each was last changed here: the
// host's state must neither pull a control from under the pointer nor undo
// a change that it has not seen yet.
const held = new Set();
const changedAt = new WeakMap();
const SettleTime = 500; // ms; far longer than a message takes to go round

function changed(control) {
  changedAt.set(control, performance.now());
}

function free(control) {
  return !held.has(control) && !(performance.now() - (changedAt.get(control) ?? -Infinity) < SettleTime);
}

// Only an open connection takes messages, since a click made long before
// the host comes back means nothing then.
function send(message) {
  if (socket?.readyState === WebSocket.OPEN)
    socket.send(JSON.stringify(message));
}

function showStatus(text, isError = false) {
  status.textContent = text;
  status.classList.toggle('error', isError);
}

function setLink(linkState, text) {
  const link = $('#link');
  link.dataset.state = linkState;
  link.textContent = text;
}

// ---------------------------------------------------------------- link

function connect() {
  setLink('connecting', 'connecting');
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const ws = new WebSocket(`${scheme}//${location.host}/ws`);
  ws.binaryType = 'arraybuffer';
  // The whole panel that a connection gets first counts as waiting from the
  // start: a page between connections is not up to date.
  ws.wholePanelDue = true;
  countWaiting(1);
  socket = ws;
  ws.addEventListener('open', () => {
    // Said once before any frame: this page says what it draws, so the
    // host counts its frames from the first (the drawing may take a while
    // to compile, and frames must not pile up meanwhile).
    ws.send(DrawnMessage);
    setLink('live', 'live');
    panel.classList.remove('stale');
  });
  ws.addEventListener('message', (event) => {
    if (socket !== ws)
      return;
    if (typeof event.data === 'string')
      receiveText(event.data);
    else
      receiveFrame(ws, event.data);
  });
  ws.addEventListener('close', () => {
    wholePanelCame(ws);
    // Its panel goes once the frames queued before the close are done with.
    queuePaint(() => {
      if (ws.drawingPanel)
        drawing._gd_destroy(ws.drawingPanel);
      ws.drawingPanel = 0;
    });
    if (socket !== ws)
      return;
    socket = null;
    // Soon at first, so that a restarted host is found at once; then
    // doubling to 8 s, so that a host that is gone is not hammered.
    const delay = Math.min(250 * 2 ** retries, 8000);
    retries += 1;
    setLink('closed', `closed, retrying in ${(delay / 1000).toFixed(1)} s`);
    panel.classList.add('stale');
    setTimeout(connect, delay);
  });
}

function wholePanelCame(ws) {
  if (ws.wholePanelDue) {
    ws.wholePanelDue = false;
    countWaiting(-1);
  }
}

function countWaiting(change) {
  framesWaiting += change;
  panel.dataset.waiting = framesWaiting;
}

// What the page does with each message the server sends: one entry for
// every type (messages.json).
const Handlers = {
  [FromServer.hello]: (message) => receiveHello(message),
  [FromServer.state]: (message) => receiveState(message),
  [FromServer.events]: (message) => logEvents(message),
  [FromServer.log]: (message) => logLines(message),
  [FromServer.reloaded]: (message) => showStatus(`reloaded ${message.module}`),
  [FromServer.reloadFailed]: (message) => showStatus(`reload of ${message.module} failed: ${message.error}`, true),
  [FromServer.error]: (message) => showStatus(`error: ${message.message}`, true),
};
// For those who check that every type is handled.
document.documentElement.dataset.handled = Object.keys(Handlers).join(' ');

function receiveText(text) {
  let message;
  try {
    message = JSON.parse(text);
  } catch {
    return;
  }
  Handlers[message.type]?.(message);
}

// ---------------------------------------------------------------- frames

// A frame (draw_list.h): the draw lists, text pictures and, on joining or
// after a reload, the layout and bitmaps of one frame. The drawing applies
// it and draws the frame; what it redrew goes on the canvas as it is: the
// host's pixels, no colour management.
function receiveFrame(ws, buffer) {
  countWaiting(1);
  queuePaint(() => {
    try {
      if (socket === ws)
        paintFrame(ws, new Uint8Array(buffer));
    } finally {
      wholePanelCame(ws);
      countWaiting(-1);
      // The host sends a page only a few frames more than it has drawn, so
      // that what it draws is never far behind the panel.
      if (ws.readyState === WebSocket.OPEN)
        ws.send(DrawnMessage);
    }
  });
}

function paintFrame(ws, bytes) {
  const started = performance.now();
  if (hello && hello.drawing !== drawing._gd_version())
    throw new Error(`the host sends drawing version ${hello.drawing}, this page reads ${drawing._gd_version()}: ` +
      'load the page again');
  ws.drawingPanel ||= drawing._gd_create();
  const drawn = ws.drawingPanel;
  drawing.HEAPU8.set(bytes, drawing._gd_buffer(drawn, bytes.length));
  const error = drawing.UTF8ToString(drawing._gd_apply(drawn));
  if (error)
    throw new Error(error);
  const width = drawing._gd_width(drawn);
  const height = drawing._gd_height(drawn);
  if (panel.width !== width || panel.height !== height) {
    panel.width = width;
    panel.height = height;
  }
  const count = drawing._gd_changed_count(drawn);
  const at = drawing._gd_changed(drawn) / 4;
  const rects = Array.from({ length: count }, (_, i) => {
    const [x, y, w, h] = drawing.HEAP32.subarray(at + 4 * i, at + 4 * i + 4);
    return { x, y, width: w, height: h };
  });
  // Read after the rectangles: making the picture may move the module's memory.
  const rgba = drawing._gd_rgba(drawn);
  const image = new ImageData(new Uint8ClampedArray(drawing.HEAPU8.buffer, rgba, width * height * 4), width, height);
  for (const rect of rects)
    panelContext.putImageData(image, 0, 0, rect.x, rect.y, rect.width, rect.height);
  // For those who watch the page: what was drawn, and when.
  const frame = drawing._gd_frame(drawn);
  panel.dataset.frame = frame;
  panel.dataset.painted = ++framesPainted;
  panel.dispatchEvent(new CustomEvent('painted', { detail: { frame, rects, drawMs: performance.now() - started } }));
}

function queuePaint(step) {
  painting = painting.then(step).catch((error) => showStatus(`frame: ${error.message}`, true));
}

// What the view shows of the panel: one gauge's box, or the whole panel.
function shownRegion() {
  const { width, height } = hello.panel;
  if (view === 'gauge') {
    const gauge = hello.gauges.find((g) => g.name === gaugeName);
    if (gauge)
      return { x: gauge.x, y: gauge.y, width: gauge.width, height: gauge.height };
  }
  return { x: 0, y: 0, width, height };
}

// What is shown keeps its shape and fills what the side panel leaves (all
// of the window in the panel and gauge views).
function fit() {
  if (!hello)
    return;
  const { width, height } = hello.panel;
  const region = shownRegion();
  const scale = Math.min(room.clientWidth / region.width, room.clientHeight / region.height);
  if (!(scale > 0))
    return;
  clip.style.width = `${Math.floor(region.width * scale)}px`;
  clip.style.height = `${Math.floor(region.height * scale)}px`;
  stack.style.width = `${width * scale}px`;
  stack.style.height = `${height * scale}px`;
  stack.style.left = `${-region.x * scale}px`;
  stack.style.top = `${-region.y * scale}px`;
}

// Client coordinates to the panel pixel under them.
function panelPoint(event) {
  const box = panel.getBoundingClientRect();
  const { width, height } = hello.panel;
  const x = Math.floor((event.clientX - box.left) * width / box.width);
  const y = Math.floor((event.clientY - box.top) * height / box.height);
  return { x: Math.min(Math.max(x, 0), width - 1), y: Math.min(Math.max(y, 0), height - 1) };
}

// The click area under panel pixel (x, y), else the innermost parent. The
// host maps a pixel's centre into its gauge, and so does this look-up.
function areaAt(x, y) {
  const cx = x + 0.5;
  const cy = y + 0.5;
  let parent = null;
  for (const area of hello.areas) {
    if (cx < area.x || cy < area.y || cx >= area.x + area.width || cy >= area.y + area.height)
      continue;
    if (area.kind === 'click')
      return area;
    if (!parent || area.width * area.height < parent.width * parent.height)
      parent = area;
  }
  return parent;
}

function drawAreas() {
  const g = overlay.getContext('2d');
  g.clearRect(0, 0, overlay.width, overlay.height);
  const box = (area) => [Math.round(area.x) + 0.5, Math.round(area.y) + 0.5,
    Math.max(Math.round(area.width) - 1, 0), Math.max(Math.round(area.height) - 1, 0)];
  g.lineWidth = 1;
  for (const area of hello.areas) {
    if (area.kind !== 'click')
      continue;
    const [r, gr, b] = AreaColours.get(area.cursor) ?? OtherAreaColour;
    g.fillStyle = `rgba(${r}, ${gr}, ${b}, 0.3)`;
    g.fillRect(Math.round(area.x), Math.round(area.y), Math.round(area.width), Math.round(area.height));
    g.strokeStyle = `rgb(${r}, ${gr}, ${b})`;
    g.setLineDash([]);
    g.strokeRect(...box(area));
  }
  g.strokeStyle = `rgb(${ParentColour.join(', ')})`;
  g.setLineDash([4, 3]);
  for (const area of hello.areas)
    if (area.kind === 'parent')
      g.strokeRect(...box(area));
}

// A press is held from pointer down to pointer up, so that a spring-loaded
// position (the start key's START) lasts as long as a finger or the mouse
// stays down; a tap or a click is a press let go at once.
let pressing = null;

panel.addEventListener('pointerdown', (event) => {
  if (!hello || !event.isPrimary || event.button !== 0)
    return;
  event.preventDefault();
  letGo();
  pressing = event.pointerId;
  panel.setPointerCapture(event.pointerId);
  send({ type: FromPage.press, ...panelPoint(event) });
});

function letGo() {
  if (pressing === null)
    return;
  pressing = null;
  send({ type: FromPage.release });
}

for (const type of ['pointerup', 'pointercancel', 'lostpointercapture'])
  panel.addEventListener(type, (event) => {
    if (event.pointerId === pressing)
      letGo();
  });
window.addEventListener('blur', letGo);

// The two halves of the knob under (x, y): the area of cursor 1 (a step on,
// up or right) and of cursor 2 (a step back), nearest the point, in the
// gauge under it.
function knobAreas(x, y) {
  const under = areaAt(x, y);
  if (!under || (under.kind === 'click' && under.cursor !== 1 && under.cursor !== 2))
    return null;
  const distance = (area) => Math.hypot(area.x + area.width / 2 - x, area.y + area.height / 2 - y);
  const nearest = (cursor) => hello.areas
    .filter((area) => area.kind === 'click' && area.gauge === under.gauge && area.cursor === cursor)
    .reduce((best, area) => (!best || distance(area) < distance(best) ? area : best), null);
  const on = nearest(1);
  const back = nearest(2);
  return on && back ? { on, back } : null;
}

// A wheel notch over a knob turns it one step, as a click on the half that
// turns it that way would; a touchpad's small steps add up to notches. A
// mouse's notch is 100 pixels in Chromium, three lines in Firefox.
const NotchPixels = 100;
let wheelTravel = 0;
panel.addEventListener('wheel', (event) => {
  if (!hello)
    return;
  const { x, y } = panelPoint(event);
  const knob = knobAreas(x, y);
  if (!knob)
    return;
  event.preventDefault();
  const unit = event.deltaMode === WheelEvent.DOM_DELTA_LINE ? NotchPixels / 3
    : event.deltaMode === WheelEvent.DOM_DELTA_PAGE ? NotchPixels : 1;
  // Up and right turn on; down and left turn back.
  wheelTravel += (Math.abs(event.deltaY) >= Math.abs(event.deltaX) ? -event.deltaY : event.deltaX) * unit;
  while (Math.abs(wheelTravel) >= NotchPixels) {
    const area = wheelTravel > 0 ? knob.on : knob.back;
    wheelTravel -= Math.sign(wheelTravel) * NotchPixels;
    const centre = { x: Math.floor(area.x + area.width / 2), y: Math.floor(area.y + area.height / 2) };
    send({ type: FromPage.click, ...centre });
  }
}, { passive: false });

panel.addEventListener('pointermove', (event) => {
  if (!hello || event.pointerType !== 'mouse')
    return;
  const { x, y } = panelPoint(event);
  const area = areaAt(x, y);
  panel.style.cursor = area?.kind === 'click' ? (Cursors.get(area.cursor) ?? OtherCursor) : 'default';
  if (!area?.tooltip) {
    tip.hidden = true;
    return;
  }
  tip.textContent = area.tooltip;
  tip.hidden = false;
  const box = room.getBoundingClientRect();
  const left = Math.min(event.clientX - box.left + 14, box.width - tip.offsetWidth - 2);
  tip.style.left = `${Math.max(left, 0)}px`;
  tip.style.top = `${event.clientY - box.top + 18}px`;
});

panel.addEventListener('pointerleave', () => {
  tip.hidden = true;
});

new ResizeObserver(fit).observe(room);

// ---------------------------------------------------------------- side panel

function element(tag, properties = {}, ...children) {
  const node = Object.assign(document.createElement(tag), properties);
  node.append(...children);
  return node;
}

function format(value, int32) {
  if (value === null || value === undefined)
    return '';
  return int32 ? String(Math.trunc(value)) : String(Number(value.toPrecision(7)));
}

// A variable whose unit is odd for a pilot (the vertical speed's feet per
// minute / 0.769) is offered in the pilot's unit: its pilot name takes the
// value, and the row shows value x scale.
function buildVariables(variables) {
  variableRows = new Map();
  const rows = variables.map((variable) => {
    const scale = variable.pilot?.scale ?? 1;
    const unit = variable.pilot?.unit ?? variable.unit;
    const [min, max] = [variable.min * scale, variable.max * scale].sort((a, b) => a - b);
    const step = variable.int32 ? 1 : (max - min) / 1000;
    const slider = element('input', {
      type: 'range', min, max, step,
      title: `${variable.name}: ${min} to ${max} ${unit}`,
    });
    const number = element('input', { type: 'number', step: variable.int32 ? 1 : 'any' });
    const set = (value) => send({ type: FromPage.set, variable: variable.pilot?.name ?? variable.name, value });
    slider.addEventListener('pointerdown', () => held.add(slider));
    slider.addEventListener('input', () => {
      changed(slider);
      changed(number);
      number.value = format(Number(slider.value), variable.int32);
      set(Number(slider.value));
    });
    number.addEventListener('change', () => {
      const value = number.valueAsNumber;
      if (!Number.isFinite(value))
        return;
      changed(number);
      changed(slider);
      slider.value = value;
      set(value);
    });
    const host = variable.pilot ? `; the host keeps ${variable.unit}, ${variable.min} to ${variable.max}` : '';
    const label = element('span', { title: `${variable.meaning} (${unit}${host}), 0x${variable.id.toString(16)}` },
      variable.name, ' ', element('span', { className: 'unit' }, unit));
    const row = element('div', { className: 'row' }, label, slider, number);
    row.dataset.variable = variable.name;
    row.dataset.unit = unit;
    row.dataset.scale = scale; // what the row shows: the host's value x scale
    variableRows.set(variable.name, { variable, row, slider, number, scale, min });
    return row;
  });
  $('#variables').replaceChildren(...rows);
}

function buildFailures(failures) {
  failureBoxes = new Map();
  const rows = failures.map((failure) => {
    const box = element('input', { type: 'checkbox' });
    box.addEventListener('change', () => {
      changed(box);
      send({ type: FromPage.fail, key: failure.key, on: box.checked });
    });
    failureBoxes.set(failure.key, box);
    const row = element('label', { className: 'failure' }, box, ` ${failure.name ?? `failure ${failure.key}`} `,
      element('small', {}, failure.effect ?? `${failure.gauges.join(', ')}`));
    row.dataset.failure = failure.key;
    return row;
  });
  $('#failures').replaceChildren(...rows);
}

function receiveHello(message) {
  const before = hello;
  hello = message;
  retries = 0;
  const { width, height, file } = message.panel;
  $('#title').textContent = file;
  document.title = view === 'gauge' ? `${gaugeName}: gaugehost` : `${file}: gaugehost`;
  const missing = view === 'gauge' && !message.gauges.some((g) => g.name === gaugeName);
  const notice = $('#notice');
  notice.hidden = !missing;
  notice.textContent = missing
    ? `This panel has no gauge "${gaugeName}"; it has ${message.gauges.map((g) => g.name).join(', ')}.` : '';
  // The panel's canvas takes its size from the frames; the overlay's is
  // the hello's.
  if (overlay.width !== width || overlay.height !== height) {
    overlay.width = width;
    overlay.height = height;
  }
  drawAreas();
  fit();
  // The same tables again (a page connecting again, a module reloaded) leave
  // the controls alone, and a slider under the pointer with them.
  const same = (key) => before && JSON.stringify(before[key]) === JSON.stringify(message[key]);
  if (!same('variables'))
    buildVariables(message.variables);
  if (!same('failures'))
    buildFailures(message.failures);
  // Said once a hello: numbers the gauges read that no line declares.
  if (message.undeclared?.length && !same('undeclared'))
    showStatus(`the gauges read ${message.undeclared.map((u) => '0x' + u.id.toString(16)).join(', ')}, ` +
      `which the host does not know; declare in the panel file: ${message.undeclared[0].line}`, true);
  showState(message.state);
}

// The host sends its state with every frame; laying out the side panel
// as often costs the page a third of its frames, so the controls show the
// latest state at most ten times a second.
const StateInterval = 100;
let stateShownAt = -Infinity;
let stateTimer = null;

function receiveState(message) {
  state = message;
  if (stateTimer !== null)
    return;
  const wait = stateShownAt + StateInterval - performance.now();
  if (wait <= 0) {
    showState(state);
    return;
  }
  stateTimer = setTimeout(() => {
    stateTimer = null;
    showState(state);
  }, wait);
}

// FlightGear's link, in words a pilot reads.
const LinkWords = {
  connecting: 'FlightGear: connecting',
  live: 'FlightGear: connected',
  lost: 'FlightGear: not connected, retrying',
};

function showLink(message) {
  const badge = $('#flightgear');
  badge.hidden = !message.link;
  if (!message.link)
    return;
  badge.dataset.state = message.link;
  badge.textContent = LinkWords[message.link] ?? `FlightGear: ${message.link}`;
  // What FlightGear drives is shown, not set, here.
  const linked = new Set(message.linked ?? []);
  for (const [name, { row, slider, number }] of variableRows) {
    const driven = linked.has(name);
    if (row.dataset.linked === String(driven))
      continue;
    row.dataset.linked = driven;
    slider.disabled = driven;
    number.readOnly = driven;
    row.title = driven ? 'driven by FlightGear: read only here' : '';
  }
}

function showState(message) {
  state = message;
  stateShownAt = performance.now();
  showLink(message);
  $('#frame').textContent = `frame ${message.frame}`;
  pauseButton.textContent = message.paused ? 'Resume' : 'Pause';
  pauseButton.setAttribute('aria-pressed', String(message.paused));
  stepButton.disabled = !message.paused;
  if (free(lightsSwitch))
    lightsSwitch.checked = message.lights;
  panel.dataset.night = message.night; // the last picture sent was drawn as night
  if (typeof message.ambient === 'number' && free(ambientSlider)) {
    ambientSlider.value = message.ambient;
    ambientValue.value = message.ambient.toFixed(2);
  }
  for (const [name, { variable, row, slider, number, scale, min }] of variableRows) {
    const hostValue = message.variables[name];
    row.dataset.value = hostValue; // the host's own, unrounded
    const value = typeof hostValue === 'number' ? hostValue * scale : hostValue;
    if (free(slider))
      slider.value = value ?? min;
    if (free(number) && document.activeElement !== number)
      number.value = format(value, variable.int32);
  }
  for (const [key, box] of failureBoxes)
    if (free(box))
      box.checked = message.failures.includes(key);
}

function appendLog(lines) {
  const following = log.scrollTop + log.clientHeight >= log.scrollHeight - 4;
  log.append(...lines);
  while (log.childElementCount > LogLines)
    log.firstElementChild.remove();
  if (following)
    log.scrollTop = log.scrollHeight;
}

function logEvents(message) {
  appendLog(message.events.map((event) => {
    const name = event.name || `0x${(event.id >>> 0).toString(16)}`;
    const line = element('li', { title: event.effect ?? '' }, element('span', { className: 'source' }, message.source),
      `${name} ${event.parameter}`);
    line.dataset.source = message.source;
    line.dataset.event = name;
    return line;
  }));
}

// What the link to FlightGear says (lost, back, a property the aircraft lacks).
function logLines(message) {
  appendLog(message.lines.map((text) => {
    const line = element('li', {}, element('span', { className: 'source' }, message.source), text);
    line.dataset.source = message.source;
    return line;
  }));
}

// Full screen, by the corner control or the F key; the screen is kept awake
// where the browser allows it (a secure address: https or this machine).
function toggleFullScreen() {
  if (document.fullscreenElement)
    document.exitFullscreen?.();
  else
    document.documentElement.requestFullscreen?.().catch(() => {});
}
$('#fullscreen').addEventListener('click', toggleFullScreen);
window.addEventListener('keydown', (event) => {
  if ((event.key === 'f' || event.key === 'F') && !event.target.closest?.('input, textarea'))
    toggleFullScreen();
});

let wakeLock = null;
async function keepAwake() {
  if (view === 'bench' || !navigator.wakeLock || document.visibilityState !== 'visible' || wakeLock)
    return;
  try {
    wakeLock = await navigator.wakeLock.request('screen');
    wakeLock.addEventListener('release', () => { wakeLock = null; });
  } catch {
    wakeLock = null; // not allowed here; the screen's own settings apply
  }
}
document.addEventListener('visibilitychange', keepAwake);
keepAwake();

window.addEventListener('pointerup', () => held.clear());
window.addEventListener('pointercancel', () => held.clear());

pauseButton.addEventListener('click', () => send({ type: FromPage.pause, paused: !state?.paused }));
stepButton.addEventListener('click', () => send({ type: FromPage.step }));
lightsSwitch.addEventListener('change', () => {
  changed(lightsSwitch);
  send({ type: FromPage.lights, on: lightsSwitch.checked });
});
areasToggle.addEventListener('change', () => {
  overlay.hidden = !areasToggle.checked;
});
ambientSlider.addEventListener('pointerdown', () => held.add(ambientSlider));
ambientSlider.addEventListener('input', () => {
  changed(ambientSlider);
  ambientValue.value = Number(ambientSlider.value).toFixed(2);
  send({ type: FromPage.ambient, value: Number(ambientSlider.value) });
});

connect();
