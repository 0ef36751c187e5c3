// The page's link to the host: one WebSocket at a time, found again after
// the host restarts, and only an open one takes messages, since a click
// made long before the host comes back means nothing then.
import { FromPage } from './messages.js';
import { $, panel, screenName } from './page.js';

export const DrawnMessage = JSON.stringify({ type: FromPage.drawn });

let socket = null;
let retries = 0;

// Told of each message sent: every one acts on the panel (a press, a key,
// a control), and the frame that answers it is due.
let sent = () => {};

export function whenSent(callback) {
  sent = callback;
}

export function send(message) {
  if (socket?.readyState !== WebSocket.OPEN)
    return;
  socket.send(JSON.stringify(message));
  sent();
}

// Whether ws is still the page's connection.
export function current(ws) {
  return socket === ws;
}

// The host has answered in full: the next loss starts retrying soon again.
export function answered() {
  retries = 0;
}

function showLink(linkState, text) {
  const link = $('#link');
  link.dataset.state = linkState;
  link.textContent = `Server: ${text}`;
  link.title = 'this page\'s connection to gaugehost serve';
}

// Connects, and connects again whenever the connection ends. What arrives
// goes to receiveText (a message) and frames (a frame: started, received,
// ended).
export function connect(receiveText, frames) {
  showLink('connecting', 'connecting');
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  // The frames of the screen the page shows, in that screen's pixels.
  const screen = screenName !== null ? `?screen=${encodeURIComponent(screenName)}` : '';
  const ws = new WebSocket(`${scheme}//${location.host}/ws${screen}`);
  ws.binaryType = 'arraybuffer';
  socket = ws;
  frames.started(ws);
  ws.addEventListener('open', () => {
    // Said once before any frame: this page says what it draws, so the
    // host counts its frames from the first (the drawing may take a while
    // to compile, and frames must not pile up meanwhile).
    ws.send(DrawnMessage);
    showLink('live', 'live');
    panel.classList.remove('stale');
  });
  ws.addEventListener('message', (event) => {
    if (socket !== ws)
      return;
    if (typeof event.data === 'string')
      receiveText(event.data);
    else
      frames.received(ws, event.data);
  });
  ws.addEventListener('close', () => {
    frames.ended(ws);
    if (socket !== ws)
      return;
    socket = null;
    // Soon at first, so that a restarted host is found at once; then
    // doubling to 8 s, so that a host that is gone is not hammered.
    const delay = Math.min(250 * 2 ** retries, 8000);
    retries += 1;
    showLink('closed', `closed, retrying in ${(delay / 1000).toFixed(1)} s`);
    panel.classList.add('stale');
    setTimeout(() => connect(receiveText, frames), delay);
  });
}
