// The row kernels over vectors (render_kernels.h). Natively Highway compiles
// this file once per x86-64 instruction set (SSSE3, SSE4, AVX2, AVX-512 and a
// portable fallback) and dispatches to the best one the machine runs; built
// with HWY_COMPILE_ONLY_STATIC (WebAssembly with SIMD128) it compiles the one
// set the compiler targets and calls it directly.
//
// A pixel stays a 32-bit lane; its channels are split in pairs into 16-bit
// lanes (blue and red, green and alpha) exactly as the scalar code splits
// them in a 32-bit word, so every product and rounding step is the scalar
// one and the pixels come out identical.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "render_kernels.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep
#include <hwy/highway.h>

#include "render_kernels.h"

#include <cstring>

HWY_BEFORE_NAMESPACE();
namespace host::render::kernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR

// Vectors of one lane cannot hold a pixel's channel pairs: the plain loops.
void OverRow(uint32_t *dst, const uint32_t *src, size_t count, const uint32_t *under)
{
    const uint32_t *in = under ? under : dst;
    for (size_t i = 0; i < count; ++i)
        dst[i] = over(in[i], src[i]);
}

void BilinearSpans(const BilinearMap &map, const BilinearSpan *spans, size_t count)
{
    for (size_t k = 0; k < count; ++k)
        bilinearSpanPlain(map, spans[k]);
}

#else

using D32 = hn::ScalableTag<uint32_t>;
using DI32 = hn::RebindToSigned<D32>;
using D16 = hn::Repartition<uint16_t, D32>;
using V32 = hn::Vec<D32>;
using V16 = hn::Vec<D16>;

// A pixel's channels in pairs, each in the low byte of a 16-bit lane: blue
// and red (even), green and alpha (odd).
struct Split {
    V16 even, odd;
};

HWY_INLINE Split SplitOf(V32 p)
{
    const V32 low = hn::Set(D32(), 0x00ff00ffu);
    return {hn::BitCast(D16(), hn::And(p, low)), hn::BitCast(D16(), hn::And(hn::ShiftRight<8>(p), low))};
}

HWY_INLINE V32 Join(const Split &s)
{
    return hn::Or(hn::BitCast(D32(), s.even), hn::BitCast(D32(), hn::ShiftLeft<8>(s.odd)));
}

// A per-pixel factor in both 16-bit halves of its lane.
HWY_INLINE V16 Pairs(V32 k)
{
    return hn::BitCast(D16(), hn::Or(k, hn::ShiftLeft<16>(k)));
}

// lerp() on channel lanes: (256 a + (b - a) f + 128) / 256 rounded down is
// a + ((b - a) 128 f + 2^14) / 2^15 rounded down, the rounding multiply
// of 15-bit fixed point, with (b - a) 128 within 16 bits.
HWY_INLINE V16 LerpLanes(V16 a, V16 b, V16 f)
{
    const hn::RebindToSigned<D16> di16;
    const auto difference = hn::BitCast(di16, hn::ShiftLeft<7>(hn::Sub(b, a)));
    return hn::Add(a, hn::BitCast(D16(), hn::MulFixedPoint15(difference, hn::BitCast(di16, f))));
}

HWY_INLINE Split LerpSplit(const Split &a, const Split &b, V16 f)
{
    return {LerpLanes(a.even, b.even, f), LerpLanes(a.odd, b.odd, f)};
}

// scaleBy() on channel lanes, k paired: t = c k + 128, then
// (t + t / 256) / 256, which for t below 2^16 is t 257 / 2^16.
HWY_INLINE V16 ScaleLanes(V16 c, V16 k)
{
    const V16 t = hn::Add(hn::Mul(c, k), hn::Set(D16(), 0x80));
    return hn::MulHigh(t, hn::Set(D16(), 257));
}

// over() lane by lane.
HWY_INLINE V32 Over(V32 d, V32 s)
{
    const D32 d32;
    const V32 alpha = hn::ShiftRight<24>(s);
    const V16 k = Pairs(hn::Sub(hn::Set(d32, 255), alpha));
    const Split under = SplitOf(d);
    const V32 blended = hn::Add(s, Join({ScaleLanes(under.even, k), ScaleLanes(under.odd, k)}));
    return hn::IfThenElse(hn::Eq(alpha, hn::Zero(d32)), d, blended);
}

// Over() where whole vectors of opaque or clear source are common.
HWY_INLINE V32 OverMostlyOpaque(V32 d, V32 s)
{
    const D32 d32;
    const V32 opaque = hn::Set(d32, 0xff000000u);
    if (hn::AllTrue(d32, hn::Eq(hn::And(s, opaque), opaque)))
        return s;
    return Over(d, s);
}

void OverRow(uint32_t *dst, const uint32_t *src, size_t count, const uint32_t *under)
{
    const D32 d;
    const size_t n = hn::Lanes(d);
    const uint32_t *in = under ? under : dst;
    size_t i = 0;
    for (; i + n <= count; i += n) {
        const V32 s = hn::LoadU(d, src + i);
        // Clear source leaves the row as it is: the surroundings of a face.
        if (!under && hn::AllTrue(d, hn::Eq(hn::ShiftRight<24>(s), hn::Zero(d))))
            continue;
        hn::StoreU(OverMostlyOpaque(hn::LoadU(d, in + i), s), d, dst + i);
    }
    if (i < count) {
        // The tail through a vector on the stack, never past the row's end.
        HWY_ALIGN uint32_t source[hn::MaxLanes(d)] = {}, out[hn::MaxLanes(d)] = {};
        std::memcpy(source, src + i, (count - i) * sizeof(uint32_t));
        std::memcpy(out, in + i, (count - i) * sizeof(uint32_t));
        hn::Store(Over(hn::Load(d, out), hn::Load(d, source)), d, out);
        std::memcpy(dst + i, out, (count - i) * sizeof(uint32_t));
    }
}

// One vector of a span from lane coordinates (u, v) over the pixels d;
// touched tells whether anything was drawn.
HWY_INLINE V32 Sample(hn::Vec<DI32> u, hn::Vec<DI32> v, const BilinearMap &map, V32 d, bool &touched)
{
    const DI32 di;
    const D32 d32;
    const hn::Vec<DI32> cu = hn::Min(hn::Max(u, hn::Set(di, -65536)), hn::Set(di, map.uLimit * 65536 - 1));
    const hn::Vec<DI32> cv = hn::Min(hn::Max(v, hn::Set(di, -65536)), hn::Set(di, map.vLimit * 65536 - 1));
    const hn::Vec<DI32> index = hn::Add(hn::Mul(hn::ShiftRight<16>(cv), hn::Set(di, static_cast<int32_t>(map.stride))),
                                        hn::ShiftRight<16>(cu));
    const uint32_t *t = map.texels;
    const V32 p00 = hn::GatherIndex(d32, t, index);
    const V32 p10 = hn::GatherIndex(d32, t + 1, index);
    const V32 p01 = hn::GatherIndex(d32, t + map.stride, index);
    const V32 p11 = hn::GatherIndex(d32, t + map.stride + 1, index);
    // All four taps clear everywhere: nothing to draw (the clear edges and
    // holes of needles and cards).
    if (hn::AllTrue(d32, hn::Eq(hn::Or(hn::Or(p00, p10), hn::Or(p01, p11)), hn::Zero(d32)))) {
        touched = false;
        return d;
    }
    touched = true;
    // Inside even patches filtering changes nothing.
    if (hn::AllTrue(d32, hn::And(hn::And(hn::Eq(p00, p10), hn::Eq(p00, p01)), hn::Eq(p00, p11))))
        return OverMostlyOpaque(d, p00);
    const V32 byte = hn::Set(d32, 0xff);
    const V16 fx = Pairs(hn::And(hn::BitCast(d32, hn::ShiftRight<8>(cu)), byte));
    const V16 fy = Pairs(hn::And(hn::BitCast(d32, hn::ShiftRight<8>(cv)), byte));
    const Split top = LerpSplit(SplitOf(p00), SplitOf(p10), fx);
    const Split bottom = LerpSplit(SplitOf(p01), SplitOf(p11), fx);
    return OverMostlyOpaque(d, Join(LerpSplit(top, bottom, fy)));
}

void BilinearSpans(const BilinearMap &map, const BilinearSpan *spans, size_t count)
{
    const D32 d;
    const DI32 di;
    const size_t n = hn::Lanes(d);
    const hn::Vec<DI32> lane = hn::Iota(di, 0);
    const hn::Vec<DI32> laneU = hn::Mul(lane, hn::Set(di, map.du));
    const hn::Vec<DI32> laneV = hn::Mul(lane, hn::Set(di, map.dv));
    // Steps of whole vectors, wrapping as the scalar int32 steps would.
    const hn::Vec<DI32> stepU = hn::Set(di, static_cast<int32_t>(static_cast<uint32_t>(map.du) * n));
    const hn::Vec<DI32> stepV = hn::Set(di, static_cast<int32_t>(static_cast<uint32_t>(map.dv) * n));
    for (size_t k = 0; k < count; ++k) {
        uint32_t *dst = spans[k].dst;
        // Read from under, every pixel is written; from dst, only those
        // drawn on.
        const uint32_t *in = spans[k].under ? spans[k].under : dst;
        const bool always = spans[k].under != nullptr;
        const size_t pixels = static_cast<size_t>(spans[k].count);
        hn::Vec<DI32> u = hn::Add(hn::Set(di, spans[k].u), laneU);
        hn::Vec<DI32> v = hn::Add(hn::Set(di, spans[k].v), laneV);
        size_t i = 0;
        bool touched = false;
        for (; i + n <= pixels; i += n, u = hn::Add(u, stepU), v = hn::Add(v, stepV)) {
            const V32 out = Sample(u, v, map, hn::LoadU(d, in + i), touched);
            if (touched || always)
                hn::StoreU(out, d, dst + i);
        }
        if (i == pixels)
            continue;
#if HWY_TARGET <= HWY_AVX2
        // The tail through masked loads and stores, which touch nothing past
        // the span's end.
        const auto tail = hn::FirstN(d, pixels - i);
        const V32 out = Sample(u, v, map, hn::MaskedLoad(tail, d, in + i), touched);
        if (touched || always)
            hn::BlendedStore(out, tail, d, dst + i);
#else
        // The tail through a vector on the stack, never past the span's end.
        HWY_ALIGN uint32_t buffer[hn::MaxLanes(d)] = {};
        std::memcpy(buffer, in + i, (pixels - i) * sizeof(uint32_t));
        const V32 out = Sample(u, v, map, hn::Load(d, buffer), touched);
        if (touched || always) {
            hn::Store(out, d, buffer);
            std::memcpy(dst + i, buffer, (pixels - i) * sizeof(uint32_t));
        }
#endif
    }
}

#endif // HWY_TARGET == HWY_SCALAR

const char *TargetName()
{
    return hwy::TargetName(HWY_TARGET);
}

} // namespace HWY_NAMESPACE
} // namespace host::render::kernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace host::render::kernels {

HWY_EXPORT(OverRow);
HWY_EXPORT(BilinearSpans);
HWY_EXPORT(TargetName);

void overRow(uint32_t *dst, const uint32_t *src, size_t count, const uint32_t *under)
{
    HWY_DYNAMIC_DISPATCH(OverRow)(dst, src, count, under);
}

void bilinearSpans(const BilinearMap &map, const BilinearSpan *spans, size_t count)
{
    HWY_DYNAMIC_DISPATCH(BilinearSpans)(map, spans, count);
}

#ifdef HWY_COMPILE_ONLY_STATIC

std::vector<std::string> availableTargets()
{
    return {hwy::TargetName(HWY_STATIC_TARGET)};
}

std::string currentTarget()
{
    return hwy::TargetName(HWY_STATIC_TARGET);
}

void chooseTarget(const std::string &)
{
}

#else

std::vector<std::string> availableTargets()
{
    std::vector<std::string> names;
    for (const int64_t target : hwy::SupportedAndGeneratedTargets())
        names.emplace_back(hwy::TargetName(target));
    return names;
}

std::string currentTarget()
{
    return HWY_DYNAMIC_DISPATCH(TargetName)();
}

void chooseTarget(const std::string &name)
{
    hwy::SetSupportedTargetsForTest(0);
    int64_t chosen = 0;
    for (const int64_t target : hwy::SupportedAndGeneratedTargets())
        if (name == hwy::TargetName(target))
            chosen = target;
    hwy::SetSupportedTargetsForTest(chosen);
}

#endif // HWY_COMPILE_ONLY_STATIC

} // namespace host::render::kernels
#endif // HWY_ONCE
