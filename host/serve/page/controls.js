// The side panel's controls, built from the host's own tables in each
// hello: a row for every variable (those no gauge reads in a group of their
// own), a box for every failure the gauges list, the panel's switches and
// the log of key events. The host's state moves them, except where a hand
// is.
import { FromPage } from './messages.js';
import { send } from './link.js';
import { $, element, host, overlay, panel } from './page.js';

const pauseButton = $('#pause');
const stepButton = $('#step');
const lightsSwitch = $('#lights');
const ambientSlider = $('#ambient');
const ambientValue = $('#ambient-value');
const log = $('#log');
const LogLines = 200;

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

function format(value, int32) {
  if (value === null || value === undefined)
    return '';
  return int32 ? String(Math.trunc(value)) : String(Number(value.toPrecision(7)));
}

// A variable whose unit is odd for a pilot (the vertical speed's feet per
// minute / 0.769) is offered in the pilot's unit: its pilot name takes the
// value, and the row shows value x scale.
function variableRow(variable) {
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
  const kept = variable.pilot ? `; the host keeps ${variable.unit}, ${variable.min} to ${variable.max}` : '';
  const label = element('span', { title: `${variable.meaning} (${unit}${kept}), 0x${variable.id.toString(16)}` },
    variable.name, ' ', element('span', { className: 'unit' }, unit));
  const row = element('div', { className: 'row' }, label, slider, number);
  row.dataset.variable = variable.name;
  row.dataset.unit = unit;
  row.dataset.scale = scale; // what the row shows: the host's value x scale
  row.dataset.read = variable.read !== false;
  variableRows.set(variable.name, { variable, row, slider, number, scale, min });
  return row;
}

function buildVariables(variables) {
  variableRows = new Map();
  const read = variables.filter((variable) => variable.read !== false).map(variableRow);
  const unread = variables.filter((variable) => variable.read === false).map(variableRow);
  $('#variables').replaceChildren(...read);
  $('#unread-variables').replaceChildren(...unread);
  $('#unread').hidden = unread.length === 0;
  $('#unread-count').textContent = unread.length;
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

// The controls for a hello's tables; the same tables again (a page
// connecting again, a module reloaded) leave them alone, and a slider under
// the pointer with them.
export function buildControls(message, before) {
  const same = (key) => before && JSON.stringify(before[key]) === JSON.stringify(message[key]);
  if (!same('variables'))
    buildVariables(message.variables);
  if (!same('failures'))
    buildFailures(message.failures);
  return same;
}

// The host sends its state with every frame; laying out the side panel
// as often costs the page a third of its frames, so the controls show the
// latest state at most ten times a second.
const StateInterval = 100;
let stateShownAt = -Infinity;
let stateTimer = null;

export function receiveState(message) {
  host.state = message;
  if (stateTimer !== null)
    return;
  const wait = stateShownAt + StateInterval - performance.now();
  if (wait <= 0) {
    showState(host.state);
    return;
  }
  stateTimer = setTimeout(() => {
    stateTimer = null;
    showState(host.state);
  }, wait);
}

// FlightGear's link, in words a pilot reads.
const LinkWords = {
  connecting: 'FlightGear: connecting',
  live: 'FlightGear: connected',
  lost: 'FlightGear: not connected, retrying',
};

function showFlightGear(message) {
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

// The link's own account (linkReport): its state and its WebSocket's, the
// generic records' rate and counts, and the variables no property feeds.
const LinkStates = { connecting: 'connecting', live: 'live', lost: 'lost, retrying' };

function showLinkReport(report) {
  const section = $('#link-report');
  section.hidden = !report;
  if (!report)
    return;
  const field = (name, text, state) => {
    const cell = section.querySelector(`[data-field="${name}"]`);
    cell.textContent = text;
    if (state)
      cell.dataset.state = state;
  };
  field('state', LinkStates[report.state] ?? report.state, report.state);
  field('websocket', LinkStates[report.websocket] ?? report.websocket, report.websocket);
  const { generic } = report;
  for (const cell of section.querySelectorAll('[data-generic]'))
    cell.hidden = !generic;
  if (generic) {
    field('records', `${LinkStates[generic.state] ?? generic.state}, ${generic.rate.toFixed(1)} a second ` +
      `(port ${generic.port}, ${generic.records} in all)`, generic.state);
    field('merged', `${generic.merged} (two within one host frame: the later kept)`);
    field('dropped', `${generic.broken + generic.outOfOrder} (${generic.broken} broken, ${generic.outOfOrder} out of order)`);
    field('lost', `${generic.lost} (times the records stopped)`);
  }
  field('unlinked', report.unlinked.length ? report.unlinked.join(', ') : 'none');
}

export function showState(message) {
  host.state = message;
  stateShownAt = performance.now();
  showFlightGear(message);
  showLinkReport(message.linkReport);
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

export function logEvents(message) {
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
export function logLines(message) {
  appendLog(message.lines.map((text) => {
    const line = element('li', {}, element('span', { className: 'source' }, message.source), text);
    line.dataset.source = message.source;
    return line;
  }));
}

window.addEventListener('pointerup', () => held.clear());
window.addEventListener('pointercancel', () => held.clear());

pauseButton.addEventListener('click', () => send({ type: FromPage.pause, paused: !host.state?.paused }));
stepButton.addEventListener('click', () => send({ type: FromPage.step }));
lightsSwitch.addEventListener('change', () => {
  changed(lightsSwitch);
  send({ type: FromPage.lights, on: lightsSwitch.checked });
});
$('#areas-toggle').addEventListener('change', (event) => {
  overlay.hidden = !event.target.checked;
});
ambientSlider.addEventListener('pointerdown', () => held.add(ambientSlider));
ambientSlider.addEventListener('input', () => {
  changed(ambientSlider);
  ambientValue.value = Number(ambientSlider.value).toFixed(2);
  send({ type: FromPage.ambient, value: Number(ambientSlider.value) });
});
