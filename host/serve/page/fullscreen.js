// Full screen, by the corner control or the F key; the screen is kept awake
// where the browser allows it (a secure address: https or this machine).
import { $, view } from './page.js';

function toggleFullScreen() {
  if (document.fullscreenElement)
    document.exitFullscreen?.();
  else
    document.documentElement.requestFullscreen?.().catch(() => {});
}
$('#fullscreen').addEventListener('click', toggleFullScreen);
window.addEventListener('keydown', (event) => {
  if ((event.key === 'f' || event.key === 'F') && !event.target.closest?.('input, textarea'))
    toggleFullScreen();
});

let wakeLock = null;
async function keepAwake() {
  if (view === 'bench' || !navigator.wakeLock || document.visibilityState !== 'visible' || wakeLock)
    return;
  try {
    wakeLock = await navigator.wakeLock.request('screen');
    wakeLock.addEventListener('release', () => { wakeLock = null; });
  } catch {
    wakeLock = null; // not allowed here; the screen's own settings apply
  }
}
document.addEventListener('visibilitychange', keepAwake);
keepAwake();
