// The panel under a hand: presses, wheel notches on knobs, the pointer's
// shape and tooltip over the click areas, and the areas drawn on the
// overlay, all from the areas the host's hello lists.
import { FromPage } from './messages.js';
import { send } from './link.js';
import { $, host, overlay, panel, room } from './page.js';

const tip = $('#tip');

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

// Client coordinates to the panel pixel under them; a lever held may be
// pulled beyond the panel's edge (the host keeps it in its slot).
export function panelPoint(event, { unclamped = false } = {}) {
  const box = panel.getBoundingClientRect();
  const { width, height } = host.hello.panel;
  const x = Math.floor((event.clientX - box.left) * width / box.width);
  const y = Math.floor((event.clientY - box.top) * height / box.height);
  if (unclamped)
    return { x, y };
  return { x: Math.min(Math.max(x, 0), width - 1), y: Math.min(Math.max(y, 0), height - 1) };
}

// The click area under panel pixel (x, y), else the innermost parent. The
// host maps a pixel's centre into its gauge, and so does this look-up.
function areaAt(x, y) {
  const cx = x + 0.5;
  const cy = y + 0.5;
  let parent = null;
  for (const area of host.hello.areas) {
    if (cx < area.x || cy < area.y || cx >= area.x + area.width || cy >= area.y + area.height)
      continue;
    if (area.kind === 'click')
      return area;
    if (!parent || area.width * area.height < parent.width * parent.height)
      parent = area;
  }
  return parent;
}

// The areas in the colours the host gives them (those of `gaugehost render
// --areas`): click areas tinted and outlined, parents dashed.
export function drawAreas() {
  const g = overlay.getContext('2d');
  g.clearRect(0, 0, overlay.width, overlay.height);
  const box = (area) => [Math.round(area.x) + 0.5, Math.round(area.y) + 0.5,
    Math.max(Math.round(area.width) - 1, 0), Math.max(Math.round(area.height) - 1, 0)];
  const rgb = (area, alpha = 1) => `rgba(${area.colour.join(', ')}, ${alpha})`;
  g.lineWidth = 1;
  for (const area of host.hello.areas) {
    if (area.kind !== 'click')
      continue;
    g.fillStyle = rgb(area, 0.3);
    g.fillRect(Math.round(area.x), Math.round(area.y), Math.round(area.width), Math.round(area.height));
    g.strokeStyle = rgb(area);
    g.setLineDash([]);
    g.strokeRect(...box(area));
  }
  g.setLineDash([4, 3]);
  for (const area of host.hello.areas)
    if (area.kind === 'parent') {
      g.strokeStyle = rgb(area);
      g.strokeRect(...box(area));
    }
}

// A press is held from pointer down to pointer up, so that a spring-loaded
// position (the start key's START) lasts as long as a finger or the mouse
// stays down; a tap or a click is a press let go at once.
let pressing = null;
// While a press holds a lever's area, the pointer's moves follow it: a move
// goes at once, and those that come within the same display frame wait for
// the next one, the latest winning, so a fast mouse or finger costs the
// host no more than one call a display frame and the lever is not a frame
// behind.
let dragging = false;
let dragPoint = null;      // the latest point not sent yet
let dragSentInFrame = false; // a move went in this display frame

panel.addEventListener('pointerdown', (event) => {
  if (!host.hello || !event.isPrimary || event.button !== 0)
    return;
  event.preventDefault();
  letGo();
  pressing = event.pointerId;
  panel.setPointerCapture(event.pointerId);
  const point = panelPoint(event);
  dragging = areaAt(point.x, point.y)?.drag === true;
  send({ type: FromPage.press, ...point });
});

panel.addEventListener('pointermove', (event) => {
  if (!dragging || event.pointerId !== pressing)
    return;
  dragPoint = panelPoint(event, { unclamped: true });
  if (!dragSentInFrame)
    sendDrag();
});

function sendDrag() {
  if (dragPoint === null || !dragging)
    return;
  send({ type: FromPage.drag, ...dragPoint });
  dragPoint = null;
  if (!dragSentInFrame) {
    dragSentInFrame = true;
    requestAnimationFrame(dragFrameEnded);
  }
}

// A point held back in the frame that ended goes now.
function dragFrameEnded() {
  dragSentInFrame = false;
  sendDrag();
}

function letGo() {
  if (pressing === null)
    return;
  // The last move first: a lever stops where the pointer let go of it.
  sendDrag();
  pressing = null;
  dragging = false;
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
  const nearest = (cursor) => host.hello.areas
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
  if (!host.hello)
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
  if (!host.hello || event.pointerType !== 'mouse')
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
