/*
 * Reference drawing for the tests: drawBitmap lays a bitmap over an image through an affine map,
 * and compositeOver lays one image over another at an offset. Both clip to the clip rectangle and
 * the destination, then blend premultiplied over one pixel at a time. drawBitmap copies
 * whole-pixel moves directly. Otherwise it picks a halved level, inverts the map, and walks each
 * destination row in 16.16 fixed point with a four-tap bilinear filter.
 */
#include "plain_drawing.h"

#include "render_kernels.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace host::render::plain {
namespace {

using kernels::lerp;

// Premultiplied s over d, in place.
void over(uint32_t &d, uint32_t s)
{
    d = kernels::over(d, s);
}

bool finite(const Affine &m)
{
    return std::isfinite(m.a) && std::isfinite(m.b) && std::isfinite(m.c) && std::isfinite(m.d) &&
           std::isfinite(m.e) && std::isfinite(m.f);
}

} // namespace

void drawBitmap(Image &dst, const IRect &clip, const Bitmap &src, const Affine &m)
{
    const IRect area = intersect(clip, dst.bounds());
    // A map with a NaN or infinite entry draws nothing.
    if (area.empty() || !finite(m))
        return;

    // Fast path: a whole-pixel move copies the bitmap as it is.
    if (m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1 && std::fabs(m.e) < CoordinateLimit &&
        std::fabs(m.f) < CoordinateLimit && m.e == std::floor(m.e) && m.f == std::floor(m.f)) {
        // The CoordinateLimit test above keeps these casts in int range, and level-0 rows are then
        // indexed at x - ox.
        const int ox = static_cast<int>(m.e);
        const int oy = static_cast<int>(m.f);
        const IRect box = intersect(area, {ox, oy, src.width(), src.height()});
        for (int y = box.y; y < box.bottom(); ++y) {
            uint32_t *out = dst.row(y);
            const uint32_t *in = src.level(0).pixel(0, y - oy);
            for (int x = box.x; x < box.right(); ++x)
                over(out[x], in[x - ox]);
        }
        return;
    }

    const double det = m.determinant();
    if (!(std::fabs(det) > 1e-12))
        return;
    // A copy halved k times keeps the sampled step near one source pixel.
    const double scale = std::sqrt(std::fabs(det));
    size_t k = 0;
    // Takes the largest k whose next halving would not shrink a texel below one pixel. With det
    // 1/16, scale is 0.25: 0.5 and 1.0 pass and 2.0 fails, so k = 2 and a quarter-size level is
    // drawn at unit scale.
    while (k + 1 < src.levelCount() && scale * static_cast<double>(size_t(1) << (k + 1)) <= 1.0 + 1e-9)
        ++k;
    const Bitmap::Level &level = src.level(k);
    const double unit = static_cast<double>(size_t(1) << k);
    // mk maps level-k texels to the destination, and its inverse takes pixel centres back to
    // texels.
    const Affine mk = m * Affine::scaling(unit, unit);
    const Affine inv = mk.inverse();
    if (!finite(inv))
        return;

    const IRect box = drawBounds(area, level.width, level.height, mk);
    const int w = level.width;
    const int h = level.height;
    // The row pitch is two texels wider than the level, and p[stride] must land on the texel
    // below, so this has to agree with how level.pixel lays out rows.
    const size_t stride = static_cast<size_t>(w + 2);
    constexpr double One = 65536.0;
    // One pixel to the right adds inv.a to u and inv.b to v, here as 16.16 steps.
    const int32_t du = static_cast<int32_t>(std::lround(inv.a * One));
    const int32_t dv = static_cast<int32_t>(std::lround(inv.b * One));

    for (int y = box.y; y < box.bottom(); ++y) {
        // Texel coordinates of this row's pixel centres, less half a texel:
        // the filter's top-left tap.
        const double u0 = inv.a * (box.x + 0.5) + inv.c * (y + 0.5) + inv.e - 0.5;
        const double v0 = inv.b * (box.x + 0.5) + inv.d * (y + 0.5) + inv.f - 0.5;
        // The run of pixels whose taps touch the bitmap: -1 < u < w, -1 < v < h.
        double lo = 0.0, hi = box.width;
        auto limit = [&](double start, double step, double size) {
            if (step == 0.0) {
                // A zero step leaves the coordinate fixed, so the row is either wholly in or
                // wholly out.
                if (!(start > -1.0 && start < size))
                    hi = lo;
                return;
            }
            // Solves -1 < start + step * i < size for i. Start -3, step 1 and size 10 give 2 < i <
            // 13, narrowing [lo, hi].
            double a = (-1.0 - start) / step;
            double b = (size - start) / step;
            if (a > b)
                std::swap(a, b);
            lo = std::max(lo, a);
            hi = std::min(hi, b);
        };
        limit(u0, inv.a, w);
        limit(v0, inv.b, h);
        if (!(hi > lo))
            continue;
        const int first = static_cast<int>(std::max(0.0, std::floor(lo)));
        const int last = static_cast<int>(std::min<double>(box.width, std::ceil(hi)));
        // Each row starts from doubles, so stepping error builds up only along one run.
        int32_t u = static_cast<int32_t>(std::lround((u0 + inv.a * first) * One));
        int32_t v = static_cast<int32_t>(std::lround((v0 + inv.b * first) * One));
        uint32_t *out = dst.row(y) + box.x;
        for (int i = first; i < last; ++i, u += du, v += dv) {
            // Rounding at the ends of the run may step just outside.
            const int32_t cu = std::clamp<int32_t>(u, -65536, w * 65536 - 1);
            const int32_t cv = std::clamp<int32_t>(v, -65536, h * 65536 - 1);
            const uint32_t *p = level.pixel(cu >> 16, cv >> 16);
            const uint32_t p00 = p[0], p10 = p[1], p01 = p[stride], p11 = p[stride + 1];
            // Four zero taps would add nothing to the destination.
            if ((p00 | p10 | p01 | p11) == 0)
                continue;
            // Inside an even patch filtering changes nothing.
            if (p00 == p10 && p00 == p01 && p00 == p11) {
                over(out[i], p00);
                continue;
            }
            // The top eight fraction bits become the weight. At -0.25 texel (-16384) they are
            // 0xc0, three quarters of the way from texel -1 to texel 0.
            const uint32_t fx = (static_cast<uint32_t>(cu) >> 8) & 0xff;
            const uint32_t fy = (static_cast<uint32_t>(cv) >> 8) & 0xff;
            over(out[i], lerp(lerp(p00, p10, fx), lerp(p01, p11, fx), fy));
        }
    }
}

void compositeOver(Image &dst, const IRect &clip, const Image &src, int x, int y)
{
    const IRect box = intersect(intersect(clip, dst.bounds()), {x, y, src.width, src.height});
    for (int row = box.y; row < box.bottom(); ++row) {
        uint32_t *out = dst.row(row);
        // The row pointer is shifted back by x, so in[col] reads source column col - x.
        const uint32_t *in = src.row(row - y) - x;
        for (int col = box.x; col < box.right(); ++col)
            over(out[col], in[col]);
    }
}

} // namespace host::render::plain
