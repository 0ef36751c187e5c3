// The inspector (docs/serve.md): one gauge's chain as the host's last
// evaluation left it, root first, kept up to date while the panel flies;
// an element's bounds drawn over the panel; and, while it is open, where a
// press at the pointer would go. `/?inspect=NAME&n=N` opens it on the Nth
// gauge of that name; the side panel's Inspect list on any.
import { FromPage } from './messages.js';
import { send } from './link.js';
import { panelPoint } from './input.js';
import { $, element, host, panel } from './page.js';

const query = new URLSearchParams(location.search);
// The gauge asked for, by name and place among those of that name, so that
// a panel rebuilt around it (a module reloaded) keeps it.
let wanted = query.has('inspect') ? { name: query.get('inspect'), nth: Math.max(Number(query.get('n') ?? 1), 1) } : null;
let selected = null; // the element shown in full
let latest = null;   // the last inspection
const layer = $('#inspect-layer');

function slotOf(hello, choice) {
  if (!choice)
    return null;
  let seen = 0;
  for (let i = 0; i < hello.gauges.length; i += 1)
    if (hello.gauges[i].name === choice.name && (seen += 1) === choice.nth)
      return i;
  return null;
}

function choose(choice) {
  wanted = choice;
  latest = null;
  selected = null;
  const slot = host.hello ? slotOf(host.hello, wanted) : null;
  send({ type: FromPage.inspect, gauge: slot });
  $('#inspector').hidden = slot === null;
  $('#inspector-elements').replaceChildren();
  $('#inspector-detail').textContent = '';
  drawBounds();
}

// Each hello: the list of gauges to pick from, and the chosen one asked
// for again (a reload made new gauges, or the page joined anew).
export function inspectorHello(hello) {
  const pick = $('#inspect-pick');
  const counts = new Map();
  const options = [element('option', { value: '', textContent: 'none' })];
  for (const gauge of hello.gauges) {
    const nth = (counts.get(gauge.name) ?? 0) + 1;
    counts.set(gauge.name, nth);
    options.push(element('option', { value: `${gauge.name}\n${nth}`, textContent: nth > 1 ? `${gauge.name} (${nth})` : gauge.name }));
  }
  pick.replaceChildren(...options);
  pick.value = wanted ? `${wanted.name}\n${wanted.nth}` : '';
  if (wanted && slotOf(hello, wanted) === null)
    $('#inspector-point').textContent = `this panel has no gauge "${wanted.name}" number ${wanted.nth}`;
  if (wanted)
    $('#inspect-section').open = true;
  const keep = selected;
  choose(wanted);
  selected = keep;
}

$('#inspect-pick').addEventListener('change', (event) => {
  const [name, nth] = event.target.value.split('\n');
  choose(name ? { name, nth: Number(nth) } : null);
});

const number = (value) => (typeof value === 'number' ? String(+value.toFixed(4)) : String(value));

function mention(m) {
  return m ? `${m.name} ${number(m.value)}${m.unit ? ' ' + m.unit : ''}` : 'no source';
}

// One line for an element in the list: its kind and what it shows now.
function summary(e) {
  const shown = e.kind === 'Needle' ? `${number(e.angle)}°`
    : e.kind === 'StringElement' ? `"${e.text}"`
      : e.kind === 'Icon' ? `picture ${e.iconIndex}`
        : e.kind === 'Slider' || e.kind === 'Sprite' ? `${number(e.x)}, ${number(e.y)}` : '';
  const state = e.evaluation === 'evaluated' ? '' : ` (${e.evaluation}${e.failure ? ' by ' + e.failure.name : ''})`;
  return `${e.index} ${e.kind} ${shown}${state}${e.drawn ? '' : ' · not drawn'}`;
}

// Everything about one element, as lines.
function detail(e) {
  const lines = [`${e.index} ${e.kind}, resource ${e.resourceId}: ${e.evaluation}` +
    (e.failure ? ` by failure ${e.failure.name} (${e.failure.key})` : '')];
  for (const axis of e.axes) {
    let line = `${axis.axis}: ${mention(axis.source)} → `;
    line += axis.callback ? `callback(${number(axis.given)}) returned ${number(axis.returned)}` : `no callback, ${number(axis.returned)}`;
    if (axis.reads.length)
      line += `, reading ${axis.reads.map(mention).join(', ')}`;
    lines.push(line);
  }
  if (e.needle) {
    const n = e.needle;
    lines.push(`angle ${number(n.angle)}°` + (n.held ? `, held by its rate of ${n.maxRate}° a frame from ${number(n.target)}°` : '') +
      `; bitmap turned ${number(n.turn)}°`);
    if (n.table.length)
      lines.push('table: ' + n.table.map((row, i) => `${i === n.place + 1 || (n.place < 0 && i === 0) ? '▸ ' : ''}${number(row.value)}@${number(row.angle)}°`).join('  ') +
        (n.place === n.table.length - 1 ? '  ◂' : ''));
    if (n.outOfOrder !== undefined)
      lines.push(`the table is out of order at row ${n.outOfOrder}`);
  }
  if (e.displacement)
    lines.push(`moved ${number(e.displacement[0])}, ${number(e.displacement[1])} pixels`);
  if (e.iconIndex !== undefined)
    lines.push(`picture ${e.iconIndex} of ${e.iconCount}`);
  if (e.text !== undefined)
    lines.push(`text "${e.text}" (format ${e.format.flags}, at most ${e.format.maxLength}, ${e.format.font})`);
  lines.push(e.drawn ? `drawn at ${e.bounds.join(', ')}; ${e.artwork}` : `not drawn: ${e.notDrawn}`);
  if (e.bitmap)
    lines.push(`bitmap ${e.bitmap.id}, ${e.bitmap.width} x ${e.bitmap.height}`);
  return lines.join('\n');
}

function drawBounds() {
  if (!host.hello)
    return;
  const { width, height } = host.hello.panel;
  if (layer.width !== width || layer.height !== height) {
    layer.width = width;
    layer.height = height;
  }
  const g = layer.getContext('2d');
  g.clearRect(0, 0, layer.width, layer.height);
  const e = latest?.elements[selected];
  layer.hidden = !e?.drawn;
  if (!e?.drawn)
    return;
  g.strokeStyle = '#ff3df5';
  g.lineWidth = 2;
  g.strokeRect(e.bounds[0] + 0.5, e.bounds[1] + 0.5, e.bounds[2] - 1, e.bounds[3] - 1);
}

function showSelected() {
  const list = $('#inspector-elements');
  for (const item of list.children)
    item.classList.toggle('selected', Number(item.dataset.index) === selected);
  const e = latest?.elements[selected];
  $('#inspector-detail').textContent = e ? detail(e) : '';
  drawBounds();
}

export function receiveInspection(message) {
  latest = message;
  const list = $('#inspector-elements');
  $('#inspector-title').textContent = `${message.gauge}, frame ${message.frame}`;
  document.documentElement.dataset.inspectedFrame = message.frame;
  // The rows stay while the chain does, so that a selection and the list's
  // scroll survive the updates.
  if (list.children.length !== message.elements.length)
    list.replaceChildren(...message.elements.map((e) => {
      const item = element('li', { tabIndex: 0 });
      item.dataset.index = e.index;
      item.addEventListener('click', () => {
        selected = e.index;
        showSelected();
      });
      return item;
    }));
  message.elements.forEach((e, i) => {
    list.children[i].textContent = summary(e);
  });
  showSelected();
}

// The pointer over the panel while inspecting: at most one question a
// display frame, the latest point winning.
let pointAsked = null;
panel.addEventListener('pointermove', (event) => {
  if (!wanted || !host.hello)
    return;
  const waiting = pointAsked !== null;
  pointAsked = panelPoint(event);
  if (!waiting)
    requestAnimationFrame(() => {
      send({ type: FromPage.point, ...pointAsked });
      pointAsked = null;
    });
});

export function receivePointed(message) {
  const out = $('#inspector-point');
  const a = message.answer;
  if (message.gauge === null) {
    out.textContent = `${message.x}, ${message.y}: no gauge there`;
    return;
  }
  const where = `${message.name} at ${a.at.join(', ')}`;
  if (a.area === null) {
    out.textContent = `${where}: ${a.why}`;
    return;
  }
  const does = a.event ? `key event ${a.event.name || a.event.id}` : a.function ? 'the gauge\'s mouse function' : a.why;
  out.textContent = `${where}: click area ${a.area} (${a.box.join(', ')}), cursor ${a.cursor}, ${does}`;
}
