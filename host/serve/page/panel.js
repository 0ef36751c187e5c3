// The live panel's page (docs/serve.md): paints the frames the host sends on
// a canvas at panel resolution, sends clicks and control changes back, and
// builds its side panel from the host's own tables in each hello.

const $ = (selector) => document.querySelector(selector);
const view = $('#view');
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
const DrawnMessage = JSON.stringify({ type: 'drawn' });

let socket = null;
let retries = 0;
let hello = null; // the last hello: panel, areas, variables, failures
let state = null; // the last state
// Every change to the panel canvas, chained in arrival order: a frame is
// drawn only after every frame (and hello) that came before it.
let painting = Promise.resolve();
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

function receiveText(text) {
  let message;
  try {
    message = JSON.parse(text);
  } catch {
    return;
  }
  switch (message.type) {
  case 'hello':
    receiveHello(message);
    break;
  case 'state':
    receiveState(message);
    break;
  case 'events':
    logEvents(message);
    break;
  case 'reloaded':
    showStatus(`reloaded ${message.module}`);
    break;
  case 'reloadFailed':
    showStatus(`reload of ${message.module} failed: ${message.error}`, true);
    break;
  case 'error':
    showStatus(`error: ${message.message}`, true);
    break;
  }
}

// ---------------------------------------------------------------- frames

// A frame message: "F", version 1, rectangle count, frame number, then per
// rectangle x, y, width, height and a PNG; little-endian.
function parseFrame(buffer) {
  const data = new DataView(buffer);
  if (data.byteLength < 8 || data.getUint8(0) !== 0x46 || data.getUint8(1) !== 1)
    throw new Error('not a version 1 frame');
  const count = data.getUint16(2, true);
  const frame = data.getUint32(4, true);
  const rects = [];
  let at = 8;
  for (let i = 0; i < count; ++i) {
    if (at + 12 > data.byteLength)
      throw new Error('frame cut short');
    const length = data.getUint32(at + 8, true);
    if (at + 12 + length > data.byteLength)
      throw new Error('frame cut short');
    rects.push({
      x: data.getUint16(at, true),
      y: data.getUint16(at + 2, true),
      width: data.getUint16(at + 4, true),
      height: data.getUint16(at + 6, true),
      png: new Uint8Array(buffer, at + 12, length),
    });
    at += 12 + length;
  }
  return { frame, rects };
}

function receiveFrame(ws, buffer) {
  let parsed;
  try {
    parsed = parseFrame(buffer);
  } catch (error) {
    showStatus(`frame: ${error.message}`, true);
    return;
  }
  wholePanelCame(ws);
  const { frame, rects } = parsed;
  // Decoding starts at once; only the drawing waits its turn. The host's
  // pixels go on the canvas as they are: no colour management.
  const decoded = Promise.all(rects.map((rect) => createImageBitmap(
    new Blob([rect.png], { type: 'image/png' }),
    { colorSpaceConversion: 'none', premultiplyAlpha: 'none' })));
  decoded.catch(() => {}); // reported where it is awaited
  countWaiting(1);
  queuePaint(async () => {
    let bitmaps = [];
    try {
      bitmaps = await decoded;
      if (socket === ws)
        bitmaps.forEach((bitmap, i) => panelContext.drawImage(bitmap, rects[i].x, rects[i].y));
    } finally {
      bitmaps.forEach((bitmap) => bitmap.close());
      countWaiting(-1);
      // The host sends a page only a few frames more than it has drawn, so
      // that what it draws is never far behind the panel.
      if (ws.readyState === WebSocket.OPEN)
        ws.send(DrawnMessage);
    }
    if (socket !== ws)
      return;
    // For those who watch the page: what was drawn, and when.
    panel.dataset.frame = frame;
    panel.dataset.painted = ++framesPainted;
    panel.dispatchEvent(new CustomEvent('painted', {
      detail: { frame, rects: rects.map(({ x, y, width, height }) => ({ x, y, width, height })) },
    }));
  });
}

function queuePaint(step) {
  painting = painting.then(step).catch((error) => showStatus(`frame: ${error.message}`, true));
}

// The panel keeps its shape and fills what the side panel leaves.
function fit() {
  if (!hello)
    return;
  const { width, height } = hello.panel;
  const scale = Math.min(view.clientWidth / width, view.clientHeight / height);
  if (!(scale > 0))
    return;
  stack.style.width = `${Math.floor(width * scale)}px`;
  stack.style.height = `${Math.floor(height * scale)}px`;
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

panel.addEventListener('click', (event) => {
  if (!hello)
    return;
  send({ type: 'click', ...panelPoint(event) });
});

panel.addEventListener('pointermove', (event) => {
  if (!hello)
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
  const room = view.getBoundingClientRect();
  const left = Math.min(event.clientX - room.left + 14, room.width - tip.offsetWidth - 2);
  tip.style.left = `${Math.max(left, 0)}px`;
  tip.style.top = `${event.clientY - room.top + 18}px`;
});

panel.addEventListener('pointerleave', () => {
  tip.hidden = true;
});

new ResizeObserver(fit).observe(view);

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
    const set = (value) => send({ type: 'set', variable: variable.pilot?.name ?? variable.name, value });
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
      send({ type: 'fail', key: failure.key, on: box.checked });
    });
    failureBoxes.set(failure.key, box);
    const row = element('label', { className: 'failure' }, box, ` key ${failure.key} `,
      element('small', {}, `${failure.gauges.join(', ')}; action ${failure.actions.join(', ')}`));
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
  document.title = `${file}: gaugehost`;
  // Resizing clears a canvas, so it waits for the frames sent before it.
  queuePaint(() => {
    if (panel.width !== width || panel.height !== height) {
      panel.width = overlay.width = width;
      panel.height = overlay.height = height;
    }
    drawAreas();
  });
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

function showState(message) {
  state = message;
  stateShownAt = performance.now();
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

function logEvents(message) {
  const following = log.scrollTop + log.clientHeight >= log.scrollHeight - 4;
  for (const event of message.events) {
    const name = event.name || `0x${(event.id >>> 0).toString(16)}`;
    const line = element('li', {}, element('span', { className: 'source' }, message.source),
      `${name} ${event.parameter}`);
    line.dataset.source = message.source;
    line.dataset.event = name;
    log.append(line);
  }
  while (log.childElementCount > LogLines)
    log.firstElementChild.remove();
  if (following)
    log.scrollTop = log.scrollHeight;
}

window.addEventListener('pointerup', () => held.clear());
window.addEventListener('pointercancel', () => held.clear());

pauseButton.addEventListener('click', () => send({ type: 'pause', paused: !state?.paused }));
stepButton.addEventListener('click', () => send({ type: 'step' }));
lightsSwitch.addEventListener('change', () => {
  changed(lightsSwitch);
  send({ type: 'lights', on: lightsSwitch.checked });
});
areasToggle.addEventListener('change', () => {
  overlay.hidden = !areasToggle.checked;
});
ambientSlider.addEventListener('pointerdown', () => held.add(ambientSlider));
ambientSlider.addEventListener('input', () => {
  changed(ambientSlider);
  ambientValue.value = Number(ambientSlider.value).toFixed(2);
  send({ type: 'ambient', value: Number(ambientSlider.value) });
});

connect();
