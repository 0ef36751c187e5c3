// Frames and drawing (draw_list.h): the draw lists, text pictures and, on
// joining or after a reload, the layout and bitmaps of one frame. The
// host's own drawing code, compiled to WebAssembly (gauge_drawing.js,
// loaded before this), applies each and draws it; what it redrew goes on
// the canvas as it is: the host's pixels, no colour management.
import { DrawnMessage, current } from './link.js';
import { $, gaugeName, host, panel, room, showStatus, view } from './page.js';

const panelContext = panel.getContext('2d', { alpha: false });

// The drawing, once its WebAssembly is compiled; every frame waits for it
// and for every frame before it.
const drawingLoaded = globalThis.createGaugeDrawing?.() ?? Promise.reject(new Error('no drawing module'));
let drawing = null;
let painting = drawingLoaded.then((module) => { drawing = module; });
let framesPainted = 0;
let framesWaiting = 0; // received or due, not yet drawn

function countWaiting(change) {
  framesWaiting += change;
  panel.dataset.waiting = framesWaiting;
}

function queuePaint(step) {
  painting = painting.then(step).catch((error) => showStatus(`frame: ${error.message}`, true));
}

function wholePanelCame(ws) {
  if (ws.wholePanelDue) {
    ws.wholePanelDue = false;
    countWaiting(-1);
  }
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
    queuePaint(() => {
      try {
        if (current(ws))
          paintFrame(ws, new Uint8Array(buffer));
      } finally {
        wholePanelCame(ws);
        countWaiting(-1);
        // The host sends a page only a few frames more than it has drawn,
        // so that what it draws is never far behind the panel.
        if (ws.readyState === WebSocket.OPEN)
          ws.send(DrawnMessage);
      }
    });
  },
  ended(ws) {
    wholePanelCame(ws);
    // Its panel goes once the frames queued before the close are done with.
    queuePaint(() => {
      if (ws.drawingPanel)
        drawing._gd_destroy(ws.drawingPanel);
      ws.drawingPanel = 0;
    });
  },
};

function paintFrame(ws, bytes) {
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
  const scale = Math.min(room.clientWidth / region.width, room.clientHeight / region.height);
  if (!(scale > 0))
    return;
  const clip = $('#clip');
  const stack = $('#stack');
  clip.style.width = `${Math.floor(region.width * scale)}px`;
  clip.style.height = `${Math.floor(region.height * scale)}px`;
  stack.style.width = `${width * scale}px`;
  stack.style.height = `${height * scale}px`;
  stack.style.left = `${-region.x * scale}px`;
  stack.style.top = `${-region.y * scale}px`;
}

new ResizeObserver(fit).observe(room);
