// Frames and drawing (draw_list.h): the draw lists, text pictures and, on
// joining or after a reload, the layout and bitmaps of one frame. The
// host's own drawing code, compiled to WebAssembly (gauge_drawing.js,
// loaded before this), applies each as it arrives; what the frames redrew
// goes on the canvas once a display frame, in requestAnimationFrame, the
// newest picture winning: frames arrive unevenly, two within one display
// frame and none in the next, and only what is on the canvas when a
// display frame is made is ever seen. The pixels are the host's as they
// are, no colour management.
import { DrawnMessage, current, whenSent } from './link.js';
import { $, gaugeName, host, panel, room, showStatus, view } from './page.js';

const panelContext = panel.getContext('2d', { alpha: false });

// The drawing, once its WebAssembly is compiled; every frame waits for it
// and for every frame before it.
const drawingLoaded = globalThis.createGaugeDrawing?.() ?? Promise.reject(new Error('no drawing module'));
let drawing = null;
let applying = drawingLoaded.then((module) => { drawing = module; });
let framesPainted = 0; // times the canvas was brought up to date
let framesApplied = 0;
let framesWaiting = 0; // received or due, not yet on the canvas

function countWaiting(change) {
  framesWaiting += change;
  panel.dataset.waiting = framesWaiting;
}

function queueApply(step) {
  applying = applying.then(step).catch((error) => showStatus(`frame: ${error.message}`, true));
}

function wholePanelCame(ws) {
  if (ws.wholePanelDue) {
    ws.wholePanelDue = false;
    countWaiting(-1);
  }
}

// What is applied and not yet on the canvas: the rectangles the frames
// redrew, where their picture is, and how many frames it holds. Beyond
// MaxRects (a page whose display frames stopped: a hidden tab) the
// rectangles become the one around them all.
const MaxRects = 64;
const unpainted = { rects: [], panel: 0, frames: 0, applyMs: 0 };
let paintRequested = false;
// The page acted on the panel (a press, a key, a control): the frame that
// answers it goes on the canvas as it comes, so that the next display
// frame shows it. Which frame answers is not said; the host makes it at
// once, so every frame within AnswerWindow goes on at once (a frame already
// on its way may come first).
const AnswerWindow = 100; // ms
let answerDueUntil = -Infinity;
whenSent(() => {
  answerDueUntil = performance.now() + AnswerWindow;
});

function keepRects(rects) {
  unpainted.rects.push(...rects);
  if (unpainted.rects.length <= MaxRects)
    return;
  const left = Math.min(...unpainted.rects.map((r) => r.x));
  const top = Math.min(...unpainted.rects.map((r) => r.y));
  const right = Math.max(...unpainted.rects.map((r) => r.x + r.width));
  const bottom = Math.max(...unpainted.rects.map((r) => r.y + r.height));
  unpainted.rects = [{ x: left, y: top, width: right - left, height: bottom - top }];
}

// What the frames applied since the last paint redrew, onto the canvas,
// from the picture as it is now.
function paint() {
  if (!unpainted.frames)
    return;
  const started = performance.now();
  const drawn = unpainted.panel;
  const width = drawing._gd_width(drawn);
  const height = drawing._gd_height(drawn);
  if (panel.width !== width || panel.height !== height) {
    panel.width = width;
    panel.height = height;
  }
  // Read now: applying a frame may have moved the module's memory.
  const rgba = drawing._gd_rgba(drawn);
  const image = new ImageData(new Uint8ClampedArray(drawing.HEAPU8.buffer, rgba, width * height * 4), width, height);
  const { rects, frames, applyMs } = unpainted;
  for (const rect of rects)
    panelContext.putImageData(image, 0, 0, rect.x, rect.y, rect.width, rect.height);
  Object.assign(unpainted, { rects: [], frames: 0, applyMs: 0 });
  countWaiting(-frames);
  // For those who watch the page: what went on the canvas, and when.
  const frame = drawing._gd_frame(drawn);
  panel.dataset.frame = frame;
  panel.dataset.painted = ++framesPainted;
  panel.dispatchEvent(new CustomEvent('painted', {
    detail: { frame, frames, rects, applyMs, paintMs: performance.now() - started },
  }));
}

function paintAtDisplayFrame() {
  paintRequested = false;
  paint();
}

// What a connection's frames go through.
export const frames = {
  // The whole panel that a connection gets first counts as waiting from
  // the start: a page between connections is not up to date.
  started(ws) {
    ws.wholePanelDue = true;
    countWaiting(1);
  },
  received(ws, buffer) {
    countWaiting(1);
    queueApply(() => {
      let applied = false;
      try {
        if (current(ws))
          applied = applyFrame(ws, new Uint8Array(buffer));
      } finally {
        wholePanelCame(ws);
        if (!applied)
          countWaiting(-1);
        // The host sends a page only a few frames more than it has drawn,
        // so that what it draws is never far behind the panel.
        if (ws.readyState === WebSocket.OPEN)
          ws.send(DrawnMessage);
      }
      if (applied && performance.now() < answerDueUntil) {
        paint();
      } else if (applied && !paintRequested) {
        paintRequested = true;
        requestAnimationFrame(paintAtDisplayFrame);
      }
    });
  },
  ended(ws) {
    wholePanelCame(ws);
    // Its panel goes once the frames queued before the close are done with.
    queueApply(() => {
      if (ws.drawingPanel) {
        // What it applied and did not paint goes with it.
        if (unpainted.panel === ws.drawingPanel) {
          countWaiting(-unpainted.frames);
          Object.assign(unpainted, { rects: [], panel: 0, frames: 0, applyMs: 0 });
        }
        drawing._gd_destroy(ws.drawingPanel);
      }
      ws.drawingPanel = 0;
    });
  },
};

// Applies one frame to the connection's picture; true when it is to be
// painted.
function applyFrame(ws, bytes) {
  const started = performance.now();
  const { hello } = host;
  if (hello && hello.drawing !== drawing._gd_version())
    throw new Error(`the host sends drawing version ${hello.drawing}, this page reads ${drawing._gd_version()}: ` +
      'load the page again');
  ws.drawingPanel ||= drawing._gd_create();
  const drawn = ws.drawingPanel;
  drawing.HEAPU8.set(bytes, drawing._gd_buffer(drawn, bytes.length));
  const error = drawing.UTF8ToString(drawing._gd_apply(drawn));
  if (error)
    throw new Error(error);
  const count = drawing._gd_changed_count(drawn);
  const at = drawing._gd_changed(drawn) / 4;
  const rects = Array.from({ length: count }, (_, i) => {
    const [x, y, w, h] = drawing.HEAP32.subarray(at + 4 * i, at + 4 * i + 4);
    return { x, y, width: w, height: h };
  });
  // The straight RGBA picture the canvas takes is brought up to date here,
  // frame by frame, where each frame redrew.
  drawing._gd_rgba(drawn);
  if (unpainted.panel !== drawn) {
    countWaiting(-unpainted.frames);
    Object.assign(unpainted, { rects: [], panel: drawn, frames: 0, applyMs: 0 });
  }
  keepRects(rects);
  unpainted.frames += 1;
  const applyMs = performance.now() - started;
  unpainted.applyMs += applyMs;
  const frame = drawing._gd_frame(drawn);
  panel.dataset.applied = ++framesApplied;
  panel.dispatchEvent(new CustomEvent('applied', { detail: { frame, rects, applyMs } }));
  return true;
}

// What the view shows of the panel: one gauge's box, or the whole panel.
function shownRegion() {
  const { width, height } = host.hello.panel;
  if (view === 'gauge') {
    const gauge = host.hello.gauges.find((g) => g.name === gaugeName);
    if (gauge)
      return { x: gauge.x, y: gauge.y, width: gauge.width, height: gauge.height };
  }
  return { x: 0, y: 0, width, height };
}

// What is shown keeps its shape and fills what the side panel leaves (all
// of the window in the panel and gauge views).
export function fit() {
  if (!host.hello)
    return;
  const { width, height } = host.hello.panel;
  const region = shownRegion();
  // The screen editor's bar, when open, keeps the top of the window.
  const bar = $('#editor');
  const reserved = bar.hidden ? 0 : bar.offsetHeight;
  const scale = Math.min(room.clientWidth / region.width, (room.clientHeight - reserved) / region.height);
  if (!(scale > 0))
    return;
  const clip = $('#clip');
  clip.style.marginTop = `${reserved}px`;
  const stack = $('#stack');
  clip.style.width = `${Math.floor(region.width * scale)}px`;
  clip.style.height = `${Math.floor(region.height * scale)}px`;
  stack.style.width = `${width * scale}px`;
  stack.style.height = `${height * scale}px`;
  stack.style.left = `${-region.x * scale}px`;
  stack.style.top = `${-region.y * scale}px`;
}

new ResizeObserver(fit).observe(room);
