#include "render_image.h"

#include "render_kernels.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <utility>

namespace host::render {
namespace {

using kernels::lerp;

// Premultiplied s over d, in place.
inline void over(uint32_t &d, uint32_t s)
{
    d = kernels::over(d, s);
}

bool finite(const Affine &m)
{
    return std::isfinite(m.a) && std::isfinite(m.b) && std::isfinite(m.c) && std::isfinite(m.d) &&
           std::isfinite(m.e) && std::isfinite(m.f);
}

Bitmap::Level paddedLevel(int width, int height, const uint32_t *pixels)
{
    Bitmap::Level level;
    level.width = width;
    level.height = height;
    level.padded.assign(static_cast<size_t>(width + 2) * static_cast<size_t>(height + 2), 0);
    for (int y = 0; y < height; ++y)
        std::copy(pixels + static_cast<size_t>(y) * width, pixels + static_cast<size_t>(y + 1) * width,
                  const_cast<uint32_t *>(level.pixel(0, y)));
    // The inked texels' box and octagon, from each row's first and last.
    int x0 = width, y0 = height, x1 = 0, y1 = 0;
    int sumLo = INT_MAX, sumHi = INT_MIN, differenceLo = INT_MAX, differenceHi = INT_MIN;
    for (int y = 0; y < height; ++y) {
        const uint32_t *row = pixels + static_cast<size_t>(y) * width;
        int first = 0, last = width;
        while (first < width && row[first] == 0)
            ++first;
        if (first == width)
            continue;
        while (row[last - 1] == 0)
            --last;
        x0 = std::min(x0, first);
        x1 = std::max(x1, last);
        y0 = std::min(y0, y);
        y1 = y + 1;
        sumLo = std::min(sumLo, first + y);
        sumHi = std::max(sumHi, last - 1 + y);
        differenceLo = std::min(differenceLo, first - y);
        differenceHi = std::max(differenceHi, last - 1 - y);
    }
    if (x1 > x0) {
        level.inked = {x0, y0, x1 - x0, y1 - y0};
        level.sumLo = sumLo;
        level.sumHi = sumHi;
        level.differenceLo = differenceLo;
        level.differenceHi = differenceHi;
    }
    const size_t stride = static_cast<size_t>(width + 1);
    level.inkedSums.assign(stride * static_cast<size_t>(height + 1), 0);
    for (int y = 0; y < height; ++y) {
        uint32_t across = 0;
        for (int x = 0; x < width; ++x) {
            across += pixels[static_cast<size_t>(y) * width + x] != 0;
            level.inkedSums[(y + 1) * stride + x + 1] = level.inkedSums[y * stride + x + 1] + across;
        }
    }
    return level;
}

// The next smaller copy: each pixel the mean of a 2 x 2 block, the block
// reaching past an odd edge taking transparency there.
Bitmap::Level halved(const Bitmap::Level &from)
{
    const int width = (from.width + 1) / 2;
    const int height = (from.height + 1) / 2;
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t *p = from.pixel(2 * x, 2 * y);
            const size_t stride = static_cast<size_t>(from.width + 2);
            const uint32_t block[4] = {p[0], p[1], p[stride], p[stride + 1]};
            uint32_t out = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                uint32_t sum = 2;
                for (uint32_t v : block)
                    sum += (v >> shift) & 0xff;
                out |= (sum / 4) << shift;
            }
            pixels[static_cast<size_t>(y) * width + x] = out;
        }
    }
    return paddedLevel(width, height, pixels.data());
}

// Weights of one output sample along one axis.
struct Taps {
    int first = 0;
    std::vector<float> weights;
};

// The filter of an axis of src pixels resampled to target pixels.
std::vector<Taps> axisTaps(int src, int target)
{
    std::vector<Taps> taps(static_cast<size_t>(target));
    const double scale = static_cast<double>(target) / src;
    for (int j = 0; j < target; ++j) {
        Taps &t = taps[static_cast<size_t>(j)];
        if (scale < 1.0) {
            // Box: the source interval this output pixel covers.
            const double from = j / scale;
            const double to = (j + 1) / scale;
            t.first = static_cast<int>(std::floor(from));
            const int last = std::min(src - 1, static_cast<int>(std::ceil(to)) - 1);
            for (int i = t.first; i <= last; ++i) {
                const double overlap = std::min<double>(to, i + 1) - std::max<double>(from, i);
                t.weights.push_back(static_cast<float>(std::max(0.0, overlap) * scale));
            }
        } else {
            // Tent between the two nearest centres; the edge colour carries on
            // to the border.
            const double centre = std::clamp((j + 0.5) / scale - 0.5, 0.0, static_cast<double>(src - 1));
            t.first = std::min(static_cast<int>(std::floor(centre)), std::max(0, src - 2));
            const double frac = centre - t.first;
            t.weights.push_back(static_cast<float>(1.0 - frac));
            if (src > 1)
                t.weights.push_back(static_cast<float>(frac));
        }
    }
    return taps;
}

} // namespace

IRect intersect(const IRect &a, const IRect &b)
{
    const int x0 = std::max(a.x, b.x);
    const int y0 = std::max(a.y, b.y);
    const int x1 = std::min(a.right(), b.right());
    const int y1 = std::min(a.bottom(), b.bottom());
    if (x1 <= x0 || y1 <= y0)
        return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

IRect unite(const IRect &a, const IRect &b)
{
    if (a.empty())
        return b;
    if (b.empty())
        return a;
    const int x0 = std::min(a.x, b.x);
    const int y0 = std::min(a.y, b.y);
    return {x0, y0, std::max(a.right(), b.right()) - x0, std::max(a.bottom(), b.bottom()) - y0};
}

uint32_t colourFromRecord(uint32_t bbggrr)
{
    const uint32_t r = bbggrr & 0xff;
    const uint32_t g = (bbggrr >> 8) & 0xff;
    const uint32_t b = (bbggrr >> 16) & 0xff;
    return 0xff000000u | (r << 16) | (g << 8) | b;
}

Image::Image(int width, int height, uint32_t fill)
    : width(std::max(width, 0)), height(std::max(height, 0)),
      pixels(static_cast<size_t>(this->width) * static_cast<size_t>(this->height), fill)
{
}

Affine Affine::rotation(double degrees)
{
    const double r = std::fmod(degrees, 360.0) * std::numbers::pi / 180.0;
    const double cs = std::cos(r);
    const double sn = std::sin(r);
    // On a y-down grid this matrix turns clockwise as seen.
    return {cs, sn, -sn, cs, 0, 0};
}

Affine Affine::operator*(const Affine &o) const
{
    return {a * o.a + c * o.b, b * o.a + d * o.b, a * o.c + c * o.d,
            b * o.c + d * o.d, a * o.e + c * o.f + e, b * o.e + d * o.f + f};
}

Affine Affine::inverse() const
{
    const double det = determinant();
    const double ia = d / det;
    const double ib = -b / det;
    const double ic = -c / det;
    const double id = a / det;
    return {ia, ib, ic, id, -(ia * e + ic * f), -(ib * e + id * f)};
}

Bitmap::Bitmap(int32_t id, int width, int height, std::vector<uint32_t> pixels) : id_(id)
{
    if (width <= 0 || height <= 0 || width > MaxBitmapSide || height > MaxBitmapSide ||
        pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height))
        throw std::invalid_argument("bitmap " + std::to_string(id) + " has an unusable size");
    levels_.push_back(paddedLevel(width, height, pixels.data()));
    while (levels_.back().width > 1 || levels_.back().height > 1)
        levels_.push_back(halved(levels_.back()));
}

Bitmap Bitmap::fromIndexed(int32_t id, int width, int height, const uint8_t *indices, const uint32_t *palette,
                           int paletteSize)
{
    std::vector<uint32_t> pixels(static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0)));
    for (size_t i = 0; i < pixels.size(); ++i) {
        const int index = indices[i];
        const uint32_t colour = index < paletteSize ? palette[index] & 0xffffffu : 0u;
        // Pure black is the colour the host leaves undrawn.
        pixels[i] = colour == 0 ? 0u : opaque(colour);
    }
    return Bitmap(id, width, height, std::move(pixels));
}

Image Bitmap::image() const
{
    Image out(width(), height());
    for (int y = 0; y < out.height; ++y)
        std::copy(levels_[0].pixel(0, y), levels_[0].pixel(0, y) + out.width, out.row(y));
    return out;
}

namespace {

// The pixels round the points m takes corners to, pad more on every side,
// within `within`. Far-off points are held to where whole-pixel arithmetic
// is safe first.
IRect pixelsAround(const Affine &m, const double (*corners)[2], int count, int pad, const IRect &within)
{
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (int k = 0; k < count; ++k) {
        double x, y;
        m.apply(corners[k][0], corners[k][1], x, y);
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
    }
    x0 = std::max(x0, -CoordinateLimit);
    y0 = std::max(y0, -CoordinateLimit);
    x1 = std::min(x1, CoordinateLimit);
    y1 = std::min(y1, CoordinateLimit);
    if (x1 < x0 || y1 < y0)
        return {};
    const int ix0 = static_cast<int>(std::floor(x0)) - pad;
    const int iy0 = static_cast<int>(std::floor(y0)) - pad;
    const int ix1 = static_cast<int>(std::ceil(x1)) + pad;
    const int iy1 = static_cast<int>(std::ceil(y1)) + pad;
    return intersect(within, {ix0, iy0, ix1 - ix0, iy1 - iy0});
}

} // namespace

IRect drawBounds(const IRect &clip, int width, int height, const Affine &m)
{
    if (!finite(m))
        return {};
    const double corners[4][2] = {{0, 0}, {double(width), 0}, {0, double(height)}, {double(width), double(height)}};
    // One pixel more on every side: filtering spreads an edge by up to one.
    return pixelsAround(m, corners, 4, 1, clip);
}

namespace {

// An integer translation: the bitmap is copied as it is.
bool wholePixelMove(const Affine &m)
{
    return m.a == 1 && m.b == 0 && m.c == 0 && m.d == 1 && std::fabs(m.e) < CoordinateLimit &&
           std::fabs(m.f) < CoordinateLimit && m.e == std::floor(m.e) && m.f == std::floor(m.f);
}

// What a filtered drawing samples: a level of the bitmap and the maps
// between its texels and the target.
struct Sampling {
    const Bitmap::Level *level = nullptr;
    Affine mk;  // level texels to target pixels
    Affine inv; // and back
};

bool samplingOf(const Bitmap &src, const Affine &m, Sampling &s)
{
    const double det = m.determinant();
    if (!(std::fabs(det) > 1e-12))
        return false;
    // A copy halved k times keeps the sampled step near one source pixel.
    const double scale = std::sqrt(std::fabs(det));
    size_t k = 0;
    while (k + 1 < src.levelCount() && scale * static_cast<double>(size_t(1) << (k + 1)) <= 1.0 + 1e-9)
        ++k;
    s.level = &src.level(k);
    const double unit = static_cast<double>(size_t(1) << k);
    s.mk = m * Affine::scaling(unit, unit);
    s.inv = s.mk.inverse();
    return finite(s.inv);
}

// Narrows the run [lo, hi) of a row's pixels to those whose coordinate
// start + step * i lies in (from, to).
inline void limitRun(double &lo, double &hi, double start, double step, double from, double to)
{
    if (step == 0.0) {
        if (!(start > from && start < to))
            hi = lo;
        return;
    }
    double a = (from - start) / step;
    double b = (to - start) / step;
    if (a > b)
        std::swap(a, b);
    lo = std::max(lo, a);
    hi = std::min(hi, b);
}

// The pixels of a row tested at once for landing on clear texels only: two
// vectors of the widest kernels.
constexpr int ClearStretch = 32;

// How far the 16.16 walk of a row of width pixels may stray from the exact
// texel coordinates: half a unit per step, and one more at the start.
double walkDrift(int width)
{
    return (width + 2) * 0.5 / 65536.0;
}

// The region of level texel coordinates where a pixel centre may have a
// filter tap on an inked texel: the octagon round the inked texels, grown
// by a texel and a half for the taps and a little more for rounding. Puts
// its corners, eight at most, in corners and returns how many.
int inkedOctagon(const Bitmap::Level &level, double (*corners)[2])
{
    const IRect &ink = level.inked;
    // The box, then cut by the diagonals: x + y >= lo, x + y <= hi, and the
    // same for x - y.
    double polygon[2][12][2] = {{{ink.x - 1.0, ink.y - 1.0},
                                 {ink.right() + 1.0, ink.y - 1.0},
                                 {ink.right() + 1.0, ink.bottom() + 1.0},
                                 {ink.x - 1.0, ink.bottom() + 1.0}}};
    int count = 4;
    const struct {
        double a, b, limit; // a x + b y <= limit
    } cuts[] = {{-1, -1, -(level.sumLo - 2.0)},
                {1, 1, level.sumHi + 4.0},
                {-1, 1, -(level.differenceLo - 3.0)},
                {1, -1, level.differenceHi + 3.0}};
    int from = 0;
    for (const auto &cut : cuts) {
        const double(*in)[2] = polygon[from];
        double(*out)[2] = polygon[1 - from];
        int kept = 0;
        for (int k = 0; k < count; ++k) {
            const double *p = in[k];
            const double *q = in[(k + 1) % count];
            const double fp = cut.a * p[0] + cut.b * p[1] - cut.limit;
            const double fq = cut.a * q[0] + cut.b * q[1] - cut.limit;
            if (fp <= 0) {
                out[kept][0] = p[0];
                out[kept][1] = p[1];
                ++kept;
            }
            if ((fp < 0 && fq > 0) || (fp > 0 && fq < 0)) {
                const double t = fp / (fp - fq);
                out[kept][0] = p[0] + t * (q[0] - p[0]);
                out[kept][1] = p[1] + t * (q[1] - p[1]);
                ++kept;
            }
        }
        count = kept;
        from = 1 - from;
    }
    for (int k = 0; k < count; ++k) {
        corners[k][0] = polygon[from][k][0];
        corners[k][1] = polygon[from][k][1];
    }
    return count;
}

// Where inked texels can reach in the target: the pixels whose filter taps
// may touch them, with a pixel to spare for rounding. Empty when nothing is
// inked.
IRect inkedReach(const IRect &frame, const Sampling &s, int walkWidth)
{
    if (s.level->inked.empty())
        return {};
    if (walkDrift(walkWidth) >= 0.5)
        return frame;
    double corners[12][2];
    const int count = inkedOctagon(*s.level, corners);
    return pixelsAround(s.mk, corners, count, 2, frame);
}

// std::floor and std::ceil to int, for values well within int's range
// (pixel positions in a row), without the slow generic sequence.
inline int floorToInt(double x)
{
    const int whole = static_cast<int>(x);
    return whole - (x < whole);
}

inline int ceilToInt(double x)
{
    const int whole = static_cast<int>(x);
    return whole + (x > whole);
}

// std::lround, without the call: truncate, then step away from zero on a
// half or more (exact while the value fits 52 bits, as texel coordinates
// in 16.16 do).
inline int64_t roundAway(double x)
{
    if (!(std::fabs(x) < 4.0e15))
        return std::lround(x);
    const int64_t whole = static_cast<int64_t>(x);
    const double rest = x - static_cast<double>(whole);
    return rest >= 0.5 ? whole + 1 : rest <= -0.5 ? whole - 1 : whole;
}

// limitRun with the step's reciprocal: for narrowing a run further where a
// pixel either way does not matter.
inline void narrowRun(double &lo, double &hi, double start, double step, double reciprocal, double from, double to)
{
    if (step == 0.0) {
        if (!(start > from && start < to))
            hi = lo;
        return;
    }
    double a = (from - start) * reciprocal;
    double b = (to - start) * reciprocal;
    if (a > b)
        std::swap(a, b);
    lo = std::max(lo, a);
    hi = std::min(hi, b);
}

// The spans of a drawing, gathered for the kernels a batch at a time.
class Spans {
public:
    explicit Spans(const kernels::BilinearMap &map) : map_(map) {}
    ~Spans() { flush(); }
    Spans(const Spans &) = delete;
    Spans &operator=(const Spans &) = delete;

    void add(uint32_t *dst, const uint32_t *under, int count, int32_t u, int32_t v)
    {
        spans_[size_++] = {dst, under, count, u, v};
        if (size_ == Capacity)
            flush();
    }
    void flush()
    {
        kernels::bilinearSpans(map_, spans_, size_);
        size_ = 0;
    }

private:
    static constexpr size_t Capacity = 128;
    const kernels::BilinearMap &map_;
    kernels::BilinearSpan spans_[Capacity];
    size_t size_ = 0;
};

// Adds the pixels from .. to - 1 of a row, whose walk reaches them at (u, v),
// leaving out the stretches whose taps all land on clear texels: the hole of
// a ring, the gaps of a pointer (copied from under, with under).
void addRun(Spans &spans, uint32_t *row, const uint32_t *under, int from, int to, int32_t u, int32_t v,
            const kernels::BilinearMap &map, const Bitmap::Level &level, bool inkedAll)
{
    // row (and under) point at pixel from.
    const auto add = [](int32_t a, int32_t b) {
        return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
    };
    const auto times = [](int32_t step, int n) {
        return static_cast<int32_t>(static_cast<uint32_t>(step) * static_cast<uint32_t>(n));
    };
    const auto sample = [&](int a, int b) {
        spans.add(row + (a - from), under ? under + (a - from) : nullptr, b - a, add(u, times(map.du, a - from)),
                  add(v, times(map.dv, a - from)));
    };
    // (Short runs, a needle's width, are not worth the looking.)
    if (inkedAll || to - from < 2 * ClearStretch) {
        sample(from, to);
        return;
    }
    // The taps of a stretch lie in the box of its ends' taps, since u and v
    // step evenly.
    const int32_t uMax = level.width * 65536 - 1, vMax = level.height * 65536 - 1;
    const auto texel = [](int32_t c, int32_t limit) { return (c < -65536 ? -65536 : c > limit ? limit : c) >> 16; };
    const int32_t uStretch = times(map.du, ClearStretch), vStretch = times(map.dv, ClearStretch);
    int32_t uAt = u, vAt = v;
    int start = from;
    for (int i = from; i < to; i += ClearStretch, uAt = add(uAt, uStretch), vAt = add(vAt, vStretch)) {
        const int end = std::min(i + ClearStretch, to) - 1;
        const int32_t uEnd = add(uAt, times(map.du, end - i)), vEnd = add(vAt, times(map.dv, end - i));
        const int tx0 = texel(uAt, uMax), tx1 = texel(uEnd, uMax);
        const int ty0 = texel(vAt, vMax), ty1 = texel(vEnd, vMax);
        if (!level.clearIn(std::min(tx0, tx1), std::min(ty0, ty1), std::max(tx0, tx1) + 1, std::max(ty0, ty1) + 1))
            continue;
        if (start < i)
            sample(start, i);
        if (under)
            std::copy(under + (i - from), under + (end + 1 - from), row + (i - from));
        start = end + 1;
    }
    if (start < to)
        sample(start, to);
}

// Copies [x0, x1) of row y from under, when there is an under.
inline void copyFrom(const PixelArea *under, const PixelArea &dst, int x0, int x1, int y)
{
    if (under && x1 > x0)
        std::copy(under->at(x0, y), under->at(x0, y) + (x1 - x0), dst.at(x0, y));
}

} // namespace

bool copiesPixels(const Affine &m)
{
    return wholePixelMove(m);
}

void drawBitmap(Image &dst, const IRect &clip, const Bitmap &src, const Affine &m)
{
    const IRect area = intersect(clip, dst.bounds());
    drawBitmap(PixelArea::of(dst), area, area, src, m);
}

IRect drawnArea(const IRect &frame, const Bitmap &src, const Affine &m)
{
    if (frame.empty() || !finite(m))
        return {};
    if (wholePixelMove(m)) {
        const IRect &ink = src.level(0).inked;
        return intersect(frame, {static_cast<int>(m.e) + ink.x, static_cast<int>(m.f) + ink.y, ink.width, ink.height});
    }
    Sampling s;
    if (!samplingOf(src, m, s))
        return {};
    const IRect box = drawBounds(frame, s.level->width, s.level->height, s.mk);
    return intersect(box, inkedReach(frame, s, box.width));
}

void drawBitmap(const PixelArea &dst, const IRect &frame, const IRect &clip, const Bitmap &src, const Affine &m,
                const PixelArea *under)
{
    const IRect reach = intersect(intersect(clip, frame), dst.area);
    if (reach.empty())
        return;
    // Rows left as they are: from under, if any.
    const auto copyRows = [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            copyFrom(under, dst, reach.x, reach.right(), y);
    };
    if (!finite(m)) {
        copyRows(reach.y, reach.bottom());
        return;
    }

    // Fast path: a whole-pixel move copies the bitmap as it is.
    if (wholePixelMove(m)) {
        const int ox = static_cast<int>(m.e);
        const int oy = static_cast<int>(m.f);
        const Bitmap::Level &level = src.level(0);
        const IRect box = intersect(reach, {ox + level.inked.x, oy + level.inked.y, level.inked.width,
                                            level.inked.height});
        if (box.empty()) {
            copyRows(reach.y, reach.bottom());
            return;
        }
        copyRows(reach.y, box.y);
        for (int y = box.y; y < box.bottom(); ++y) {
            copyFrom(under, dst, reach.x, box.x, y);
            kernels::overRow(dst.at(box.x, y), level.pixel(box.x - ox, y - oy), static_cast<size_t>(box.width),
                             under ? under->at(box.x, y) : nullptr);
            copyFrom(under, dst, box.right(), reach.right(), y);
        }
        copyRows(box.bottom(), reach.bottom());
        return;
    }

    Sampling s;
    if (!samplingOf(src, m, s)) {
        copyRows(reach.y, reach.bottom());
        return;
    }
    const Bitmap::Level &level = *s.level;
    const Affine &inv = s.inv;
    // The walk is laid out over frame, as a drawing of the whole would be,
    // whatever part of it clip lets through: the samples are the same.
    const IRect box = drawBounds(frame, level.width, level.height, s.mk);
    const IRect rows = intersect(intersect(box, reach), inkedReach(frame, s, box.width));
    if (rows.empty()) {
        copyRows(reach.y, reach.bottom());
        return;
    }
    copyRows(reach.y, rows.y);
    copyRows(rows.bottom(), reach.bottom());
    const int w = level.width;
    const int h = level.height;
    const IRect &ink = level.inked;
    // The inked texels' box and octagon narrow each row's run, unless they
    // are the whole level.
    const bool inkedAll = ink == IRect{0, 0, w, h} && level.sumLo == 0 && level.sumHi == w + h - 2 &&
                          level.differenceLo == 1 - h && level.differenceHi == w - 1;
    const double slack = walkDrift(box.width);
    const auto reciprocal = [](double step) { return step == 0.0 ? 0.0 : 1.0 / step; };
    const double byU = reciprocal(inv.a), byV = reciprocal(inv.b);
    const double bySum = reciprocal(inv.a + inv.b), byDifference = reciprocal(inv.a - inv.b);
    constexpr double One = 65536.0;
    const kernels::BilinearMap map{.texels = level.pixel(0, 0),
                                   .stride = w + 2,
                                   .du = static_cast<int32_t>(std::lround(inv.a * One)),
                                   .dv = static_cast<int32_t>(std::lround(inv.b * One)),
                                   .uLimit = w,
                                   .vLimit = h};
    Spans spans(map);

    // Rows are laid out a batch at a time, then sampled: the layout is a
    // long chain of arithmetic for each row, and rows apart overlap.
    struct Run {
        int y, from, to;
        int32_t u, v; // at from
    };
    constexpr int Batch = 64;
    Run runs[Batch];
    for (int top = rows.y; top < rows.bottom(); top += Batch) {
        int count = 0;
        for (int y = top; y < std::min(top + Batch, rows.bottom()); ++y) {
            // Texel coordinates of this row's pixel centres, less half a
            // texel: the filter's top-left tap.
            const double u0 = inv.a * (box.x + 0.5) + inv.c * (y + 0.5) + inv.e - 0.5;
            const double v0 = inv.b * (box.x + 0.5) + inv.d * (y + 0.5) + inv.f - 0.5;
            // The run of pixels whose taps touch the bitmap: -1 < u < w,
            // -1 < v < h.
            // Rows with nothing to draw come through empty, to be copied.
            runs[count] = {y, 0, 0, 0, 0};
            double lo = 0.0, hi = box.width;
            limitRun(lo, hi, u0, inv.a, -1.0, w);
            limitRun(lo, hi, v0, inv.b, -1.0, h);
            if (!(hi > lo)) {
                count += under != nullptr;
                continue;
            }
            // (lo and hi lie in [0, box.width].)
            const int first = floorToInt(lo);
            const int last = ceilToInt(hi);
            int from = std::max(first, reach.x - box.x);
            int to = std::min(last, reach.right() - box.x);
            if (!inkedAll) {
                // Of that, the pixels whose taps may touch inked texels:
                // within a texel of them across, down and along both
                // diagonals.
                double inkLo = 0.0, inkHi = box.width;
                narrowRun(inkLo, inkHi, u0, inv.a, byU, ink.x - 1.0 - slack, ink.right() + slack);
                narrowRun(inkLo, inkHi, v0, inv.b, byV, ink.y - 1.0 - slack, ink.bottom() + slack);
                narrowRun(inkLo, inkHi, u0 + v0, inv.a + inv.b, bySum, level.sumLo - 2.0 - 2 * slack,
                          level.sumHi + 2.0 + 2 * slack);
                narrowRun(inkLo, inkHi, u0 - v0, inv.a - inv.b, byDifference,
                          level.differenceLo - 2.0 - 2 * slack, level.differenceHi + 2.0 + 2 * slack);
                if (!(inkHi > inkLo)) {
                    count += under != nullptr;
                    continue;
                }
                from = std::max(from, floorToInt(inkLo) - 1);
                to = std::min(to, ceilToInt(inkHi) + 1);
            }
            if (from >= to) {
                count += under != nullptr;
                continue;
            }
            // The walk starts at first whatever is drawn of it; from is
            // where the plain walk's int32 steps have taken it by then.
            const int64_t u = roundAway((u0 + inv.a * first) * One);
            const int64_t v = roundAway((v0 + inv.b * first) * One);
            const auto at = [&](int64_t start, int32_t step) {
                return static_cast<int32_t>(static_cast<uint32_t>(start + int64_t{from - first} * step));
            };
            runs[count++] = {y, from, to, at(u, map.du), at(v, map.dv)};
        }
        for (int k = 0; k < count; ++k) {
            const Run &run = runs[k];
            if (run.from >= run.to) {
                copyFrom(under, dst, reach.x, reach.right(), run.y);
                continue;
            }
            copyFrom(under, dst, reach.x, box.x + run.from, run.y);
            addRun(spans, dst.at(box.x + run.from, run.y), under ? under->at(box.x + run.from, run.y) : nullptr,
                   run.from, run.to, run.u, run.v, map, level, inkedAll);
            copyFrom(under, dst, box.x + run.to, reach.right(), run.y);
        }
    }
}

void compositeOver(Image &dst, const IRect &clip, const Image &src, int x, int y)
{
    compositeOver(PixelArea::of(dst), clip, src, x, y);
}

void compositeOver(const PixelArea &dst, const IRect &clip, const Image &src, int x, int y, const PixelArea *under)
{
    const IRect reach = intersect(clip, dst.area);
    const IRect box = intersect(reach, {x, y, src.width, src.height});
    for (int row = reach.y; row < reach.bottom(); ++row) {
        if (row < box.y || row >= box.bottom() || box.empty()) {
            copyFrom(under, dst, reach.x, reach.right(), row);
            continue;
        }
        copyFrom(under, dst, reach.x, box.x, row);
        kernels::overRow(dst.at(box.x, row), src.row(row - y) + (box.x - x), static_cast<size_t>(box.width),
                         under ? under->at(box.x, row) : nullptr);
        copyFrom(under, dst, box.right(), reach.right(), row);
    }
}

void copyInto(Image &dst, const IRect &clip, const Image &src, int x, int y)
{
    const IRect box = intersect(intersect(clip, dst.bounds()), {x, y, src.width, src.height});
    for (int row = box.y; row < box.bottom(); ++row)
        std::copy(src.row(row - y) + (box.x - x), src.row(row - y) + (box.right() - x), dst.row(row) + box.x);
}

void fillRect(Image &dst, const IRect &rect, uint32_t pixel)
{
    const IRect box = intersect(rect, dst.bounds());
    for (int y = box.y; y < box.bottom(); ++y)
        std::fill(dst.row(y) + box.x, dst.row(y) + box.right(), pixel);
}

void blendRect(Image &dst, const IRect &rect, uint32_t pixel)
{
    const IRect box = intersect(rect, dst.bounds());
    for (int y = box.y; y < box.bottom(); ++y)
        for (int x = box.x; x < box.right(); ++x)
            over(dst.row(y)[x], pixel);
}

Image resample(const Image &src, int targetWidth, int targetHeight)
{
    Image out(targetWidth, targetHeight);
    if (src.width <= 0 || src.height <= 0 || out.width == 0 || out.height == 0)
        return out;
    if (src.width == out.width && src.height == out.height)
        return src;
    const std::vector<Taps> across = axisTaps(src.width, out.width);
    const std::vector<Taps> down = axisTaps(src.height, out.height);
    // Across first, into floats; then down.
    std::vector<float> mid(static_cast<size_t>(out.width) * src.height * 4, 0.0f);
    for (int y = 0; y < src.height; ++y) {
        const uint32_t *in = src.row(y);
        for (int x = 0; x < out.width; ++x) {
            const Taps &t = across[static_cast<size_t>(x)];
            float *acc = &mid[(static_cast<size_t>(y) * out.width + x) * 4];
            for (size_t i = 0; i < t.weights.size(); ++i) {
                const uint32_t p = in[t.first + static_cast<int>(i)];
                for (int c = 0; c < 4; ++c)
                    acc[c] += t.weights[i] * static_cast<float>((p >> (8 * c)) & 0xff);
            }
        }
    }
    for (int y = 0; y < out.height; ++y) {
        const Taps &t = down[static_cast<size_t>(y)];
        uint32_t *row = out.row(y);
        for (int x = 0; x < out.width; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (size_t i = 0; i < t.weights.size(); ++i) {
                const float *m = &mid[(static_cast<size_t>(t.first + static_cast<int>(i)) * out.width + x) * 4];
                for (int c = 0; c < 4; ++c)
                    acc[c] += t.weights[i] * m[c];
            }
            // Keep premultiplied colour within its alpha.
            const int alpha = std::clamp(static_cast<int>(std::lround(acc[3])), 0, 255);
            uint32_t p = static_cast<uint32_t>(alpha) << 24;
            for (int c = 0; c < 3; ++c)
                p |= static_cast<uint32_t>(std::clamp(static_cast<int>(std::lround(acc[c])), 0, alpha)) << (8 * c);
            row[x] = p;
        }
    }
    return out;
}

std::vector<uint8_t> straightRgba(const Image &image)
{
    std::vector<uint8_t> bytes(image.pixels.size() * 4);
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        const uint32_t p = image.pixels[i];
        const uint32_t a = p >> 24;
        const uint32_t channel[3] = {(p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff};
        for (int c = 0; c < 3; ++c)
            bytes[i * 4 + c] = a == 0 ? 0 : static_cast<uint8_t>(std::min<uint32_t>(255, (channel[c] * 255 + a / 2) / a));
        bytes[i * 4 + 3] = static_cast<uint8_t>(a);
    }
    return bytes;
}

} // namespace host::render
