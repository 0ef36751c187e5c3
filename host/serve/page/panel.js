// The live panel's page (docs/serve.md): draws the panel on a canvas at
// panel resolution from the draw lists the host sends (frames.js), sends
// presses (input.js) and control changes (controls.js) back over its link
// (link.js), and builds its side panel from the host's own tables in each
// hello. This module answers each message the host sends.
import { FromServer } from './messages.js';
import { answered, connect } from './link.js';
import { fit, frames } from './frames.js';
import { drawAreas } from './input.js';
import { inspectorHello, receiveInspection, receivePointed } from './explain.js';
import { editorAsked, editorHello, editorRefused, editorSaved } from './editor.js';
import { buildControls, logEvents, logLines, receiveState, showState } from './controls.js';
import './fullscreen.js';
import { $, element, gaugeName, host, overlay, screenName, showStatus, view } from './page.js';

function receiveHello(message) {
  const before = host.hello;
  host.hello = message;
  answered();
  const { width, height, file } = message.panel;
  $('#title').textContent = file;
  document.title = view === 'gauge' ? `${gaugeName}: gaugehost`
    : screenName !== null ? `${screenName}: ${file}: gaugehost` : `${file}: gaugehost`;
  const screens = message.screens ?? [];
  const noGauge = view === 'gauge' && !message.gauges.some((g) => g.name === gaugeName);
  // A screen the file lacks is one to make, in the editor.
  const noScreen = screenName !== null && !screens.some((s) => s.name === screenName) && !(editorAsked && message.edit);
  const notice = $('#notice');
  notice.hidden = !noGauge && !noScreen;
  notice.textContent = noGauge
    ? `This panel has no gauge "${gaugeName}"; it has ${message.gauges.map((g) => g.name).join(', ')}.`
    : noScreen ? `This panel has no screen "${screenName}"; it has ${screens.map((s) => s.name).join(', ')}.` : '';
  listScreens(screens);
  // The panel's canvas takes its size from the frames; the overlay's is
  // the hello's.
  if (overlay.width !== width || overlay.height !== height) {
    overlay.width = width;
    overlay.height = height;
  }
  drawAreas();
  editorHello(message);
  inspectorHello(message);
  fit();
  const same = buildControls(message, before);
  // Said once a hello: numbers the gauges read that no line declares.
  if (message.undeclared?.length && !same('undeclared'))
    showStatus(`the gauges read ${message.undeclared.map((u) => '0x' + u.id.toString(16)).join(', ')}, ` +
      `which the host does not know; declare in the panel file: ${message.undeclared[0].line}`, true);
  showState(message.state);
}

// The menu of the panel file's screens, each a page of its own.
function listScreens(screens) {
  const list = $('#screens');
  list.replaceChildren(...screens.map((screen) => {
    const address = screen.name === 'panel' ? '/?view=panel' : `/?screen=${encodeURIComponent(screen.name)}`;
    const size = screen.width ? ` (${screen.width} x ${screen.height})` : '';
    return element('li', {}, element('a', { href: address, textContent: screen.name }), size);
  }));
  $('#screens-section').hidden = screens.length < 2;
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
  [FromServer.saved]: () => editorSaved(),
  [FromServer.inspection]: (message) => receiveInspection(message),
  [FromServer.pointed]: (message) => receivePointed(message),
  [FromServer.error]: (message) => {
    showStatus(`error: ${message.message}`, true);
    editorRefused(message.message);
  },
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

connect(receiveText, frames);
