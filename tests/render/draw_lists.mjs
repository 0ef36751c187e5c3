// Draws a sweep's draw lists (written by sweep_test.cpp) with the drawing's
// WebAssembly build and checks each frame's picture against the digest the
// host's renderer gave it. Exits 1 at the first frame that differs.
//
//   node draw_lists.mjs gauge_drawing.js STREAM
import { createRequire } from 'node:module';
import { readFileSync, statSync } from 'node:fs';
import { performance } from 'node:perf_hooks';

const [loaderPath, streamPath] = process.argv.slice(2);
const require = createRequire(import.meta.url);
const createGaugeDrawing = require(loaderPath);
// The module's bytes given, not fetched: node's fetch takes no file paths.
const wasmPath = loaderPath.replace(/\.js$/, '.wasm');
const drawing = await createGaugeDrawing({ wasmBinary: readFileSync(wasmPath) });
const panel = drawing._gd_create();
const stream = readFileSync(streamPath);
const view = new DataView(stream.buffer, stream.byteOffset, stream.byteLength);

let frames = 0;
let drawingTime = 0;
let frameBytes = 0;
const bytesOfKind = [0, 0, 0, 0, 0]; // by message kind within the frames (draw_list.h)
for (let at = 0; at < stream.length;) {
  const tag = String.fromCharCode(stream[at]);
  const length = view.getUint32(at + 1, true);
  const body = stream.subarray(at + 5, at + 5 + length);
  at += 5 + length;
  if (tag === 'M') {
    // A frame: u32 count at 11, then u32 length and a message each.
    const frame = new DataView(body.buffer, body.byteOffset, body.byteLength);
    for (let k = 0, inner = 15; k < frame.getUint32(11, true); ++k) {
      const size = frame.getUint32(inner, true);
      bytesOfKind[body[inner + 4]] += size;
      inner += 4 + size;
    }
    if (frames > 0)
      frameBytes += length;
    const start = performance.now();
    const buffer = drawing._gd_buffer(panel, length);
    drawing.HEAPU8.set(body, buffer);
    const error = drawing.UTF8ToString(drawing._gd_apply(panel));
    drawingTime += performance.now() - start;
    if (error) {
      console.error(`a frame is refused: ${error}`);
      process.exit(1);
    }
    continue;
  }
  const digest = (BigInt(drawing._gd_digest(panel, 1) >>> 0) << 32n) | BigInt(drawing._gd_digest(panel, 0) >>> 0);
  const want = new DataView(body.buffer, body.byteOffset, body.byteLength).getBigUint64(0, true);
  ++frames;
  if (digest !== want) {
    console.error(`frame ${frames} (${new TextDecoder().decode(body.subarray(8))}): ` +
                  `the WebAssembly drawing differs from the renderer's`);
    process.exit(1);
  }
}
const wasmBytes = statSync(wasmPath).size;
console.log(`WebAssembly: ${frames} frames alike, ${(drawingTime / frames).toFixed(2)} ms a frame; ` +
            `${wasmBytes} bytes of .wasm; a frame ${(frameBytes / frames).toFixed(0)} bytes (its draw lists ` +
            `${(bytesOfKind[3] / frames).toFixed(0)}, text pictures ${(bytesOfKind[4] / frames).toFixed(0)}), ` +
            `the bitmaps once ${bytesOfKind[2]}`);
drawing._gd_destroy(panel);
