// The three single-needle dials: vertical speed, airspeed and engine rpm.
// Each is a day face under everything, then a lit face and needle, then a
// day face and needle; the lighting switch alternates the two sets. Each
// dial's records are written out in full, back to front along the chain.
#include "conversions.h"
#include "gauge_list.h"
#include "geometry.h"
#include "lighting.h"
#include "module_var.h"
#include "routines.h"

#include <array>

namespace {

using gauge::clampToScale;

// Lit face and needle, then day face and needle.
constexpr uint32_t DialSetSize = 2;

// The maxRate of every dial needle: its greatest turn per frame.
constexpr int32_t DialNeedleRate = 6;

double needleSource(const ElementHeader *element)
{
    return gauge::variableNumber(gauge::recordOf<Needle>(element).source);
}

// The callbacks keep each value within its needle table's first and last
// values, so the host never reads a table beyond its ends.
double GAUGE_CALL VsiNeedleCallback(ElementHeader *element)
{
    return clampToScale(needleSource(element) * 0.769, -4000.0, 4000.0);
}

double GAUGE_CALL AsiNeedleCallback(ElementHeader *element)
{
    return clampToScale(needleSource(element), 0.0, 200.0);
}

double GAUGE_CALL RpmNeedleCallback(ElementHeader *element)
{
    return clampToScale(needleSource(element), 0.0, 3500.0);
}

constexpr GaugeCallback DialGaugeCallback = gauge::LitGaugeCallback<DialSetSize>;

// Needle tables: writable copies, since the host fills their degrees. Both
// needles of a dial share one.
constinit std::array VsiNeedleTable = std::to_array(korvo0::VsiScale);
constinit std::array AsiNeedleTable = std::to_array(korvo0::AsiScale);
constinit std::array RpmNeedleTable = std::to_array(korvo0::RpmScale);

template <size_t N>
constexpr int32_t pointCount(const std::array<NonlinearityPoint, N> &)
{
    return static_cast<int32_t>(N);
}

// ---- Vertical speed: bitmaps 0x100 day face, 0x101 day needle, 0x102 lit
// face, 0x103 lit needle.

FailureRecord VsiRootFailures[] = {{.key = 19, .action = 1}, {.key = 3, .action = 2}, {.key = 0}};

Needle VsiDayNeedle = {
    .header = {.kind = KindNeedle, .resourceId = 0x101, .position = korvo0::VsiPivot,
               .offset = korvo0::VsiNeedlePivot, .gauge = &VsiGauge, .next = nullptr,
               .imageFlags = ImageTransparent | ImageErase},
    .source = {.id = 0x41},
    .nonlinearity = VsiNeedleTable.data(),
    .nonlinearityCount = pointCount(VsiNeedleTable),
    .maxRate = DialNeedleRate,
    .callback = VsiNeedleCallback,
};
ElementHeader *VsiDayFaceNext[] = {&VsiDayNeedle.header, nullptr};
Icon VsiDayFace = {
    .header = {.kind = KindIcon, .resourceId = 0x100, .gauge = &VsiGauge, .next = VsiDayFaceNext,
               .imageFlags = ImageTransparent | ImageErase | ImageOwnSurface},
    .iconCount = 1,
};
ElementHeader *VsiLitNeedleNext[] = {&VsiDayFace.header, nullptr};
Needle VsiLitNeedle = {
    .header = {.kind = KindNeedle, .resourceId = 0x103, .position = korvo0::VsiPivot,
               .offset = korvo0::VsiNeedlePivot, .gauge = &VsiGauge, .next = VsiLitNeedleNext,
               .imageFlags = ImageTransparent | ImageErase | ImageLit},
    .source = {.id = 0x41},
    .nonlinearity = VsiNeedleTable.data(),
    .nonlinearityCount = pointCount(VsiNeedleTable),
    .maxRate = DialNeedleRate,
    .callback = VsiNeedleCallback,
};
ElementHeader *VsiLitFaceNext[] = {&VsiLitNeedle.header, nullptr};
Icon VsiLitFace = {
    .header = {.kind = KindIcon, .resourceId = 0x102, .gauge = &VsiGauge, .next = VsiLitFaceNext,
               .imageFlags = ImageTransparent | ImageErase | ImageLit | ImageOwnSurface},
    .iconCount = 1,
};
ElementHeader *VsiRootNext[] = {&VsiLitFace.header, nullptr};
StaticImage VsiRoot = {
    .header = {.kind = KindStaticImage, .resourceId = 0x100, .gauge = &VsiGauge, .next = VsiRootNext,
               .failures = VsiRootFailures, .imageFlags = ImageTransparent},
};
ElementHeader *VsiElements[] = {&VsiRoot.header, nullptr};

MouseRect VsiMouseRects[] = {
    {.kind = MouseParent, .cursor = CursorNone, .helpId = 0xAB76},
    {.kind = MouseParentEnd, .cursor = CursorNone},
    {.kind = MouseEnd, .cursor = CursorNone},
};

// ---- Airspeed: bitmaps 0x110 to 0x113, as for vertical speed.

// One list, shared by both airspeed needles.
FailureRecord AsiNeedleFailures[] = {{.key = 6, .action = 1}, {.key = 3, .action = 1}, {.key = 0}};

Needle AsiDayNeedle = {
    .header = {.kind = KindNeedle, .resourceId = 0x111, .position = korvo0::AsiPivot,
               .offset = korvo0::AsiNeedlePivot, .gauge = &AsiGauge, .next = nullptr,
               .failures = AsiNeedleFailures, .imageFlags = ImageTransparent | ImageErase},
    .source = {.id = 0x3d},
    .nonlinearity = AsiNeedleTable.data(),
    .nonlinearityCount = pointCount(AsiNeedleTable),
    .maxRate = DialNeedleRate,
    .callback = AsiNeedleCallback,
};
ElementHeader *AsiDayFaceNext[] = {&AsiDayNeedle.header, nullptr};
Icon AsiDayFace = {
    .header = {.kind = KindIcon, .resourceId = 0x110, .gauge = &AsiGauge, .next = AsiDayFaceNext,
               .imageFlags = ImageTransparent | ImageErase | ImageOwnSurface},
    .iconCount = 1,
};
ElementHeader *AsiLitNeedleNext[] = {&AsiDayFace.header, nullptr};
Needle AsiLitNeedle = {
    .header = {.kind = KindNeedle, .resourceId = 0x113, .position = korvo0::AsiPivot,
               .offset = korvo0::AsiNeedlePivot, .gauge = &AsiGauge, .next = AsiLitNeedleNext,
               .failures = AsiNeedleFailures, .imageFlags = ImageTransparent | ImageErase | ImageLit},
    .source = {.id = 0x3d},
    .nonlinearity = AsiNeedleTable.data(),
    .nonlinearityCount = pointCount(AsiNeedleTable),
    .maxRate = DialNeedleRate,
    .callback = AsiNeedleCallback,
};
ElementHeader *AsiLitFaceNext[] = {&AsiLitNeedle.header, nullptr};
Icon AsiLitFace = {
    .header = {.kind = KindIcon, .resourceId = 0x112, .gauge = &AsiGauge, .next = AsiLitFaceNext,
               .imageFlags = ImageTransparent | ImageErase | ImageLit | ImageOwnSurface},
    .iconCount = 1,
};
ElementHeader *AsiRootNext[] = {&AsiLitFace.header, nullptr};
StaticImage AsiRoot = {
    .header = {.kind = KindStaticImage, .resourceId = 0x110, .gauge = &AsiGauge, .next = AsiRootNext,
               .imageFlags = ImageTransparent},
};
ElementHeader *AsiElements[] = {&AsiRoot.header, nullptr};

MouseRect AsiMouseRects[] = {
    {.kind = MouseParent, .cursor = CursorNone, .helpId = 0xAB02},
    {.kind = MouseParentEnd, .cursor = CursorNone},
    {.kind = MouseEnd, .cursor = CursorNone},
};

// ---- Engine rpm: bitmaps 0x120 to 0x123, as for vertical speed.

Needle RpmDayNeedle = {
    .header = {.kind = KindNeedle, .resourceId = 0x121, .position = korvo0::RpmPivot,
               .offset = korvo0::RpmNeedlePivot, .gauge = &RpmGauge, .next = nullptr,
               .imageFlags = ImageTransparent | ImageErase},
    .source = {.id = 0x186},
    .nonlinearity = RpmNeedleTable.data(),
    .nonlinearityCount = pointCount(RpmNeedleTable),
    .maxRate = DialNeedleRate,
    .callback = RpmNeedleCallback,
};
ElementHeader *RpmDayFaceNext[] = {&RpmDayNeedle.header, nullptr};
Icon RpmDayFace = {
    .header = {.kind = KindIcon, .resourceId = 0x120, .gauge = &RpmGauge, .next = RpmDayFaceNext,
               .imageFlags = ImageTransparent | ImageErase | ImageOwnSurface},
    .iconCount = 1,
};
ElementHeader *RpmLitNeedleNext[] = {&RpmDayFace.header, nullptr};
Needle RpmLitNeedle = {
    .header = {.kind = KindNeedle, .resourceId = 0x123, .position = korvo0::RpmPivot,
               .offset = korvo0::RpmNeedlePivot, .gauge = &RpmGauge, .next = RpmLitNeedleNext,
               .imageFlags = ImageTransparent | ImageErase | ImageLit},
    .source = {.id = 0x186},
    .nonlinearity = RpmNeedleTable.data(),
    .nonlinearityCount = pointCount(RpmNeedleTable),
    .maxRate = DialNeedleRate,
    .callback = RpmNeedleCallback,
};
ElementHeader *RpmLitFaceNext[] = {&RpmLitNeedle.header, nullptr};
Icon RpmLitFace = {
    .header = {.kind = KindIcon, .resourceId = 0x122, .gauge = &RpmGauge, .next = RpmLitFaceNext,
               .imageFlags = ImageTransparent | ImageErase | ImageLit | ImageOwnSurface},
    .iconCount = 1,
};
ElementHeader *RpmRootNext[] = {&RpmLitFace.header, nullptr};
StaticImage RpmRoot = {
    .header = {.kind = KindStaticImage, .resourceId = 0x120, .gauge = &RpmGauge, .next = RpmRootNext,
               .imageFlags = ImageTransparent},
};
ElementHeader *RpmElements[] = {&RpmRoot.header, nullptr};

MouseRect RpmMouseRects[] = {
    {.kind = MouseParent, .cursor = CursorNone, .helpId = 0xAB58},
    {.kind = MouseParentEnd, .cursor = CursorNone},
    {.kind = MouseEnd, .cursor = CursorNone},
};

} // namespace

GaugeHeader VsiGauge = {
    .version = GaugeVersion700,
    .name = "Vsi",
    .elements = VsiElements,
    GAUGE_FORWARDING_ROUTINES,
    .sizeMm = 115,
    .mouseRects = VsiMouseRects,
    .callback = DialGaugeCallback,
};

GaugeHeader AsiGauge = {
    .version = GaugeVersion700,
    .name = "Asi",
    .elements = AsiElements,
    GAUGE_FORWARDING_ROUTINES,
    .sizeMm = 115,
    .mouseRects = AsiMouseRects,
    .callback = DialGaugeCallback,
};

GaugeHeader RpmGauge = {
    .version = GaugeVersion700,
    .name = "Rpm",
    .elements = RpmElements,
    GAUGE_FORWARDING_ROUTINES,
    .sizeMm = 115,
    .mouseRects = RpmMouseRects,
    .callback = DialGaugeCallback,
};
