// The inner loops of drawing, on premultiplied 0xAARRGGBB pixels:
// compositing a row over another, and the bilinear blit over runs of a row.
//
// The pixel arithmetic is written once as scalar functions here (the plain
// drawing and the fallback use them) and once over whole rows of vectors in
// render_kernels.cpp, which Highway compiles for every x86-64 instruction set
// it knows and picks from at run time (for WebAssembly: SIMD128 alone). Both
// give the same pixels, bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host::render::kernels {

// p scaled by k / 255 on all four channels at once, rounded.
inline uint32_t scaleBy(uint32_t p, uint32_t k)
{
    uint32_t rb = (p & 0x00ff00ffu) * k + 0x00800080u;
    rb = ((rb + ((rb >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
    uint32_t ag = ((p >> 8) & 0x00ff00ffu) * k + 0x00800080u;
    ag = (ag + ((ag >> 8) & 0x00ff00ffu)) & 0xff00ff00u;
    return rb | ag;
}

// Premultiplied s over d.
inline uint32_t over(uint32_t d, uint32_t s)
{
    const uint32_t alpha = s >> 24;
    if (alpha == 0)
        return d;
    return alpha == 255 ? s : s + scaleBy(d, 255 - alpha);
}

// p towards q by f / 256 (f in 0..255), rounded; equal inputs come out
// unchanged.
inline uint32_t lerp(uint32_t p, uint32_t q, uint32_t f)
{
    const uint32_t g = 256 - f;
    const uint32_t rb = (((p & 0x00ff00ffu) * g + (q & 0x00ff00ffu) * f + 0x00800080u) >> 8) & 0x00ff00ffu;
    const uint32_t ag = (((p >> 8) & 0x00ff00ffu) * g + ((q >> 8) & 0x00ff00ffu) * f + 0x00800080u) & 0xff00ff00u;
    return rb | ag;
}

// A level of a bitmap as the bilinear blit reads it: padded with one clear
// texel all round, so that taps held to [-1, uLimit) x [-1, vLimit) texels
// stay in bounds. Texel coordinates are 16.16 fixed point, of the filter's
// top-left tap, and step by (du, dv) from one pixel to the next.
struct BilinearMap {
    const uint32_t *texels; // texel (0, 0)
    ptrdiff_t stride;       // texels from one row to the next
    int32_t du, dv;
    int32_t uLimit, vLimit; // the level's width and height in texels
};

// A run of pixels of one row and the texel coordinates of its first. With
// under, the samples go over under's pixels instead of dst's and every pixel
// of dst is written, under's as it is where nothing is drawn.
struct BilinearSpan {
    uint32_t *dst;
    const uint32_t *under;
    int32_t count;
    int32_t u, v;
};

// The plain per-pixel loop: the reference that the vector one matches.
inline void bilinearSpanPlain(const BilinearMap &map, const BilinearSpan &span)
{
    int32_t u = span.u, v = span.v;
    const int32_t uMax = map.uLimit * 65536 - 1, vMax = map.vLimit * 65536 - 1;
    // Steps wrap as machine integers do, as the vector lanes' do.
    const auto step = [](int32_t a, int32_t b) {
        return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
    };
    uint32_t *dst = span.dst;
    const uint32_t *in = span.under ? span.under : span.dst;
    for (int32_t i = 0; i < span.count; ++i, u = step(u, map.du), v = step(v, map.dv)) {
        // Rounding at the ends of the run may step just outside.
        const int32_t cu = u < -65536 ? -65536 : u > uMax ? uMax : u;
        const int32_t cv = v < -65536 ? -65536 : v > vMax ? vMax : v;
        const uint32_t *p = map.texels + (cv >> 16) * map.stride + (cu >> 16);
        const uint32_t p00 = p[0], p10 = p[1], p01 = p[map.stride], p11 = p[map.stride + 1];
        if ((p00 | p10 | p01 | p11) == 0) {
            dst[i] = in[i];
            continue;
        }
        // Inside an even patch filtering changes nothing.
        if (p00 == p10 && p00 == p01 && p00 == p11) {
            dst[i] = over(in[i], p00);
            continue;
        }
        const uint32_t fx = (static_cast<uint32_t>(cu) >> 8) & 0xff;
        const uint32_t fy = (static_cast<uint32_t>(cv) >> 8) & 0xff;
        dst[i] = over(in[i], lerp(lerp(p00, p10, fx), lerp(p01, p11, fx), fy));
    }
}

// dst[i] = src[i] over dst[i] for count pixels; with under, over under[i].
void overRow(uint32_t *dst, const uint32_t *src, size_t count, const uint32_t *under = nullptr);
// The bilinear samples of map over each span, composited onto its pixels.
void bilinearSpans(const BilinearMap &map, const BilinearSpan *spans, size_t count);

// For tests and the benchmark: the instruction sets the kernels were built
// for that this machine runs, best first, by Highway's names; which of them
// the kernels use now; and a choice of one ("" for the best again).
std::vector<std::string> availableTargets();
std::string currentTarget();
void chooseTarget(const std::string &name);

} // namespace host::render::kernels
