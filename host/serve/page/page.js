// What every part of the page shares: its elements, which view it is, the
// host's last hello and state, and the status line.
export const $ = (selector) => document.querySelector(selector);

export const room = $('#view');
export const panel = $('#panel');
export const overlay = $('#overlay');

const query = new URLSearchParams(location.search);
// `/` is the bench (panel and controls), `/?view=panel` the panel alone,
// `/?screen=NAME` one of the panel file's screens alone (the host draws it
// and sends it in its pixels, so it is shown as the panel is) and
// `/?gauge=NAME` one gauge alone, each fitted to the window.
export const gaugeName = query.get('gauge');
export const screenName = gaugeName === null ? query.get('screen') : null;
export const view = gaugeName !== null ? 'gauge'
  : screenName !== null || query.get('view') === 'panel' ? 'panel' : 'bench';
document.body.dataset.view = view;

// The last hello (panel, gauges, areas, variables, failures) and state.
export const host = { hello: null, state: null };

export function element(tag, properties = {}, ...children) {
  const node = Object.assign(document.createElement(tag), properties);
  node.append(...children);
  return node;
}

export function showStatus(text, isError = false) {
  const status = $('#status');
  status.textContent = text;
  status.classList.toggle('error', isError);
}
