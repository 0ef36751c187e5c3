// The screen editor (`/?screen=NAME&edit`, offered when `serve --edit`):
// the screen's gauges moved by dragging, scaled by their corner handle
// (their shape kept unless Shift), moved a pixel by the arrow keys (ten with
// Shift), snapped to the screen's edges and to the other gauges' edges and
// centres with guides drawn; gauges added from the panel's and removed;
// undo and redo; "Fit", one scale for all packed in rows; and "Save", which
// has the host write the screen's lines into the panel file. While it is
// open the layer shows the new layout with each gauge's live pixels taken
// from where the host draws it now; a layout the host would refuse (gauges
// that overlap or leave the screen) is drawn red and cannot be saved.
import { FromPage } from './messages.js';
import { fit as fitPage } from './frames.js';
import { send } from './link.js';
import { $, element, host, panel, screenName, showStatus } from './page.js';

// Said in the bar, which the screen views show, and in the side panel.
function say(text, isError = false) {
  const message = $('#edit-message');
  message.textContent = text;
  message.classList.toggle('error', isError);
  showStatus(text, isError);
}

const asked = new URLSearchParams(location.search).has('edit');
// Whether the page was opened to edit (a screen it names may not exist yet).
export const editorAsked = asked;
const layer = $('#edit-layer');
const bar = $('#editor');
const SnapPixels = 8;   // CSS pixels within which an edge snaps
const HandlePixels = 18; // CSS pixels of the corner handle

let editing = false;
let layout = null; // the screen being laid out: the host's, or one made here
let saved = [];   // the places the host draws now
// The file's version the layout was begun on: a save names it, so that a
// file changed since (by hand, by another page) is not written over, even
// when this page has heard of the change meanwhile.
let baseVersion = null;
let places = [];  // the places being laid out
let undone = [];  // layouts undone, for redo
let history = []; // layouts before each change, for undo
let selected = -1;
let guides = [];  // lines snapped to, while dragging
let gesture = null;

const copy = (list) => list.map((p) => ({ ...p }));
const key = (p) => `${p.gauge}#${p.nth}`;
const size = () => ({ width: layout.width, height: layout.height });

// Where the layout may not go: indices of the places that overlap another
// or leave the screen.
function refused(list = places) {
  const { width, height } = size();
  const bad = new Set();
  list.forEach((a, i) => {
    if (a.x < 0 || a.y < 0 || a.width < 1 || a.height < 1 || a.x + a.width > width || a.y + a.height > height)
      bad.add(i);
    list.forEach((b, k) => {
      if (k > i && a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height) {
        bad.add(i);
        bad.add(k);
      }
    });
  });
  return bad;
}

function change(next) {
  history.push(copy(places));
  undone = [];
  places = next;
  showBar();
}

// Each gauge at the largest one scale at which all pack, in their order,
// into rows within the screen, the rows centred.
function packToFit() {
  if (!places.length)
    return;
  const { width, height } = size();
  const natural = places.map((p) => {
    const own = host.hello.placeable.find((g) => key(g) === key(p));
    return own ? { width: own.gaugeWidth, height: own.gaugeHeight } : { width: p.width, height: p.height };
  });
  const pack = (scale) => {
    const rows = [];
    let row = { items: [], width: 0, height: 0 };
    natural.forEach((n, i) => {
      const w = Math.max(1, Math.floor(n.width * scale));
      const h = Math.max(1, Math.floor(n.height * scale));
      if (row.items.length && row.width + w > width) {
        rows.push(row);
        row = { items: [], width: 0, height: 0 };
      }
      row.items.push({ i, w, h });
      row.width += w;
      row.height = Math.max(row.height, h);
    });
    rows.push(row);
    const total = rows.reduce((sum, r) => sum + r.height, 0);
    return rows.every((r) => r.width <= width) && total <= height ? { rows, total } : null;
  };
  let low = 0;
  let high = 64;
  for (let step = 0; step < 40; ++step) {
    const middle = (low + high) / 2;
    if (pack(middle))
      low = middle;
    else
      high = middle;
  }
  const packed = pack(low);
  if (!packed)
    return;
  const next = copy(places);
  let y = Math.floor((height - packed.total) / 2);
  for (const row of packed.rows) {
    let x = Math.floor((width - row.width) / 2);
    for (const { i, w, h } of row.items) {
      Object.assign(next[i], { x, y: y + Math.floor((row.height - h) / 2), width: w, height: h });
      x += w;
    }
    y += row.height;
  }
  change(next);
}

// The point under a pointer, in the screen's pixels; and how many screen
// pixels a CSS pixel is.
function screenPoint(event) {
  const box = layer.getBoundingClientRect();
  const { width, height } = size();
  return { x: (event.clientX - box.left) * width / box.width, y: (event.clientY - box.top) * height / box.height,
    unit: width / box.width };
}

// A moving edge snapped to the nearest target within reach: the screen's
// edges and middle, the other gauges' edges and centres.
function snap(value, edges, targets, reach) {
  let best = null;
  for (const offset of edges)
    for (const target of targets) {
      const distance = Math.abs(value + offset - target);
      if (distance <= reach && (!best || distance < best.distance))
        best = { distance, value: target - offset, line: target };
    }
  return best;
}

function targets(except) {
  const { width, height } = size();
  const xs = [0, width, Math.round(width / 2)];
  const ys = [0, height, Math.round(height / 2)];
  places.forEach((p, i) => {
    if (i === except)
      return;
    xs.push(p.x, p.x + p.width, Math.round(p.x + p.width / 2));
    ys.push(p.y, p.y + p.height, Math.round(p.y + p.height / 2));
  });
  return { xs, ys };
}

layer.addEventListener('pointerdown', (event) => {
  if (!editing || !event.isPrimary)
    return;
  event.preventDefault();
  layer.setPointerCapture(event.pointerId);
  const at = screenPoint(event);
  const handle = HandlePixels * at.unit;
  const within = (p) => at.x >= p.x && at.y >= p.y && at.x < p.x + p.width && at.y < p.y + p.height;
  const onHandle = (p) => at.x >= p.x + p.width - handle && at.y >= p.y + p.height - handle
    && at.x <= p.x + p.width + handle / 2 && at.y <= p.y + p.height + handle / 2;
  // The selected gauge's handle first, then the topmost gauge under it.
  let index = selected >= 0 && onHandle(places[selected]) ? selected : -1;
  const scaling = index >= 0;
  if (!scaling)
    index = places.findLastIndex(within);
  selected = index;
  gesture = index < 0 ? null
    : { pointer: event.pointerId, scaling, from: at, start: { ...places[index] }, before: copy(places), moved: false };
  showBar();
});

layer.addEventListener('pointermove', (event) => {
  if (!gesture || event.pointerId !== gesture.pointer)
    return;
  const at = screenPoint(event);
  const reach = SnapPixels * at.unit;
  const start = gesture.start;
  const place = places[selected];
  const { xs, ys } = targets(selected);
  guides = [];
  if (gesture.scaling) {
    let width = Math.max(8, Math.round(start.width + at.x - gesture.from.x));
    const right = snap(start.x + width, [0], xs, reach);
    if (right) {
      width = right.value - start.x;
      guides.push({ x: right.line });
    }
    let height = event.shiftKey ? Math.max(8, Math.round(start.height + at.y - gesture.from.y))
      : Math.max(1, Math.round(width * start.height / start.width));
    if (event.shiftKey) {
      const bottom = snap(start.y + height, [0], ys, reach);
      if (bottom) {
        height = bottom.value - start.y;
        guides.push({ y: bottom.line });
      }
    }
    Object.assign(place, { width, height });
  } else {
    let x = Math.round(start.x + at.x - gesture.from.x);
    let y = Math.round(start.y + at.y - gesture.from.y);
    const sx = snap(x, [0, start.width, Math.round(start.width / 2)], xs, reach);
    const sy = snap(y, [0, start.height, Math.round(start.height / 2)], ys, reach);
    if (sx) {
      x = sx.value;
      guides.push({ x: sx.line });
    }
    if (sy) {
      y = sy.value;
      guides.push({ y: sy.line });
    }
    Object.assign(place, { x, y });
  }
  gesture.moved = true;
});

function endGesture(event) {
  if (!gesture || event.pointerId !== gesture.pointer)
    return;
  if (gesture.moved) {
    history.push(gesture.before);
    undone = [];
  }
  gesture = null;
  guides = [];
  showBar();
}
layer.addEventListener('pointerup', endGesture);
layer.addEventListener('pointercancel', endGesture);

window.addEventListener('keydown', (event) => {
  if (!editing || event.target.closest?.('input, select, textarea'))
    return;
  const step = event.shiftKey ? 10 : 1;
  const moves = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step] };
  const mod = event.ctrlKey || event.metaKey;
  if (moves[event.key] && selected >= 0) {
    const next = copy(places);
    next[selected].x += moves[event.key][0];
    next[selected].y += moves[event.key][1];
    change(next);
  } else if ((event.key === 'Delete' || event.key === 'Backspace') && selected >= 0) {
    removeSelected();
  } else if (mod && (event.key === 'z' || event.key === 'Z')) {
    (event.shiftKey ? redo : undo)();
  } else if (mod && event.key === 'y') {
    redo();
  } else {
    return;
  }
  event.preventDefault();
});

function undo() {
  if (!history.length)
    return;
  undone.push(copy(places));
  places = history.pop();
  selected = Math.min(selected, places.length - 1);
  showBar();
}

function redo() {
  if (!undone.length)
    return;
  history.push(copy(places));
  places = undone.pop();
  showBar();
}

function removeSelected() {
  if (selected < 0 || panelScreen())
    return;
  const next = copy(places);
  next.splice(selected, 1);
  selected = -1;
  change(next);
}

// The panel's own screen is moved and scaled here; its gauges are added and
// removed by its lines.
const panelScreen = () => layout.name === 'panel';

function addGauge(value) {
  const gauge = host.hello.placeable.find((g) => key(g) === value);
  if (!gauge)
    return;
  const { width, height } = size();
  const scale = Math.min(1, width / gauge.gaugeWidth, height / gauge.gaugeHeight);
  const next = copy(places);
  next.push({ gauge: gauge.gauge, nth: gauge.nth, x: 0, y: 0,
    width: Math.max(1, Math.floor(gauge.gaugeWidth * scale)), height: Math.max(1, Math.floor(gauge.gaugeHeight * scale)) });
  selected = next.length - 1;
  change(next);
}

function save() {
  if (refused().size)
    return;
  say('saving…');
  // A screen made here goes into the file with its size.
  send({ type: FromPage.saveScreen, screen: layout.name, version: baseVersion,
    ...(layout.made ? { width: layout.width, height: layout.height } : {}),
    places: places.map(({ gauge, nth, x, y, width, height }) => ({ gauge, nth, x, y, width, height })) });
}

function showBar() {
  const bad = refused();
  $('#edit-save').disabled = bad.size > 0;
  $('#edit-undo').disabled = !history.length;
  $('#edit-redo').disabled = !undone.length;
  $('#edit-remove').disabled = selected < 0 || panelScreen();
  $('#edit-add').disabled = panelScreen();
  $('#edit-state').textContent = bad.size ? 'overlapping or off the screen: not saved'
    : JSON.stringify(places) === JSON.stringify(saved) ? 'saved' : 'not saved yet';
  bar.dataset.refused = bad.size > 0;
  layer.dataset.places = JSON.stringify(places);
}

// The new layout, each gauge showing what the host draws of it now.
function draw() {
  if (!editing)
    return;
  requestAnimationFrame(draw);
  const g = layer.getContext('2d');
  const { width, height } = size();
  g.fillStyle = layout.background ?? '#000';
  g.fillRect(0, 0, width, height);
  const bad = refused();
  // Screen pixels a CSS pixel, for outlines, labels and the handle.
  const unit = width / layer.getBoundingClientRect().width;
  places.forEach((p, i) => {
    const from = saved.find((s) => key(s) === key(p));
    if (from)
      g.drawImage(panel, from.x, from.y, from.width, from.height, p.x, p.y, p.width, p.height);
    else {
      g.fillStyle = '#333a';
      g.fillRect(p.x, p.y, p.width, p.height);
    }
    g.lineWidth = Math.max(1, unit) * 2;
    g.strokeStyle = bad.has(i) ? '#ff3b30' : i === selected ? '#4a8cff' : '#4a8cff88';
    if (bad.has(i)) {
      g.fillStyle = '#ff3b3055';
      g.fillRect(p.x, p.y, p.width, p.height);
    }
    g.strokeRect(p.x, p.y, p.width, p.height);
    g.fillStyle = '#fff';
    g.font = `${Math.round(14 * unit)}px system-ui, sans-serif`;
    g.fillText(p.nth > 1 ? `${p.gauge} ${p.nth}` : p.gauge, p.x + 4, p.y + 16 * unit);
    if (i === selected) {
      const handle = HandlePixels * unit;
      g.fillStyle = '#4a8cff';
      g.fillRect(p.x + p.width - handle, p.y + p.height - handle, handle, handle);
    }
  });
  g.strokeStyle = '#22d3ee';
  g.lineWidth = 1;
  for (const guide of guides) {
    g.beginPath();
    if (guide.x !== undefined) {
      g.moveTo(guide.x + 0.5, 0);
      g.lineTo(guide.x + 0.5, height);
    } else {
      g.moveTo(0, guide.y + 0.5);
      g.lineTo(width, guide.y + 0.5);
    }
    g.stroke();
  }
}

// Each hello: editing is offered when the host allows it; the layout the
// host now draws is the one laid out from. A screen the file lacks is made
// here first, at the size given (the window's by default).
export function editorHello(message) {
  if (!asked)
    return;
  if (!message.edit) {
    showStatus('editing is off: gaugehost serve --edit allows it', true);
    document.body.dataset.editing = 'off';
    bar.hidden = true;
    layer.hidden = true;
    editing = false;
    return;
  }
  if (!message.layout) {
    if (!layout?.made)
      offerNewScreen();
    else
      startEditing(message, layout);
    return;
  }
  startEditing(message, message.layout);
}

function offerNewScreen() {
  bar.hidden = false;
  bar.dataset.making = 'true';
  $('#edit-new-name').textContent = screenName;
  $('#edit-width').value = Math.max(1, Math.round(window.innerWidth));
  $('#edit-height').value = Math.max(1, Math.round(window.innerHeight));
}

$('#edit-make').addEventListener('click', () => {
  const width = Math.round(Number($('#edit-width').value));
  const height = Math.round(Number($('#edit-height').value));
  if (!(width >= 1 && width <= 16384 && height >= 1 && height <= 16384)) {
    say('a screen is 1 to 16384 pixels each way', true);
    return;
  }
  startEditing(host.hello, { name: screenName, width, height, places: [], made: true });
});

function startEditing(message, next) {
  const fresh = next.places.map((p) => ({ ...p }));
  const wasEditing = editing;
  const dirty = wasEditing && JSON.stringify(places) !== JSON.stringify(saved);
  layout = next;
  saved = fresh;
  if (!dirty) {
    places = copy(fresh);
    selected = Math.min(selected, places.length - 1);
    baseVersion = message.fileVersion;
  }
  bar.dataset.making = 'false';
  // A screen made here is not drawn by the host yet: the page is sized to it.
  if (layout.made)
    host.hello.panel = { ...host.hello.panel, width: layout.width, height: layout.height };
  layer.width = layout.width;
  layer.height = layout.height;
  const add = $('#edit-add');
  add.replaceChildren(element('option', { value: '', textContent: 'Add a gauge…' }),
    ...message.placeable.map((g) => element('option', { value: key(g),
      textContent: g.nth > 1 ? `${g.gauge} ${g.nth}` : g.gauge })));
  bar.hidden = false;
  layer.hidden = false;
  editing = true;
  document.body.dataset.editing = 'true';
  showBar();
  fitPage();
  if (!wasEditing)
    requestAnimationFrame(draw);
}

export function editorSaved() {
  say('saved');
  $('#edit-reload').hidden = true;
}

// A save refused because the file changed on disk: the page offers to read
// it again.
export function editorRefused(text) {
  if (!editing)
    return;
  say(text, true);
  if (/changed on disk/.test(text))
    $('#edit-reload').hidden = false;
}

$('#edit-undo').addEventListener('click', undo);
$('#edit-redo').addEventListener('click', redo);
$('#edit-fit').addEventListener('click', packToFit);
$('#edit-remove').addEventListener('click', removeSelected);
$('#edit-save').addEventListener('click', save);
$('#edit-reload').addEventListener('click', () => location.reload());
$('#edit-add').addEventListener('change', (event) => {
  addGauge(event.target.value);
  event.target.value = '';
});
if (asked)
  document.body.dataset.screen = screenName ?? 'panel';
