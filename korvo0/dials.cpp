// The three single-needle dials: vertical speed, airspeed and engine rpm.
// Each is a day face under everything, then a lit face and needle, then a
// day face and needle; the lighting switch alternates the two sets. Each
// dial declares its chain root first, then its records: the day face and
// needle as constants, from which the day records and their lit twins are
// made.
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
    return clampToScale(needleSource(element) * korvo0::VsiFeetPerMinutePerUnit, -4000.0, 4000.0);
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

// ---- Vertical speed

// The chain, root first: the day face under everything, the lit face and
// needle, then the day face and needle.
extern StaticImage VsiRoot;
extern Icon VsiLitFace, VsiDayFace;
extern Needle VsiLitNeedle, VsiDayNeedle;
ElementHeader *VsiElements[] = {&VsiRoot.header, nullptr};
ElementHeader *VsiRootNext[] = {&VsiLitFace.header, nullptr};
ElementHeader *VsiLitFaceNext[] = {&VsiLitNeedle.header, nullptr};
ElementHeader *VsiLitNeedleNext[] = {&VsiDayFace.header, nullptr};
ElementHeader *VsiDayFaceNext[] = {&VsiDayNeedle.header, nullptr};

FailureRecord VsiRootFailures[] = {{.key = 19, .action = FailureStuck}, {.key = 3, .action = FailureZero}, {.key = 0}};

constinit StaticImage VsiRoot = {
    .header = {.kind = KindStaticImage, .resourceId = korvo0::VsiFaceBitmap, .gauge = &VsiGauge,
               .next = VsiRootNext, .failures = VsiRootFailures, .imageFlags = ImageTransparent},
};
constexpr Icon VsiFace = {
    .header = {.kind = KindIcon, .resourceId = korvo0::VsiFaceBitmap, .gauge = &VsiGauge, .next = VsiDayFaceNext,
               .imageFlags = ImageTransparent | ImageErase | ImageOwnSurface},
    .iconCount = 1,
};
constexpr Needle VsiNeedle = {
    .header = {.kind = KindNeedle, .resourceId = korvo0::VsiNeedleBitmap, .position = korvo0::VsiPivot,
               .offset = korvo0::VsiNeedlePivot, .gauge = &VsiGauge, .next = nullptr,
               .imageFlags = ImageTransparent | ImageErase},
    .source = {.id = korvo0::VerticalSpeedVariable},
    .nonlinearity = VsiNeedleTable.data(),
    .nonlinearityCount = pointCount(VsiNeedleTable),
    .maxRate = DialNeedleRate,
    .callback = VsiNeedleCallback,
};
constinit Icon VsiLitFace = gauge::litTwin(VsiFace, korvo0::VsiFaceBitmap + korvo0::DialLitShift, VsiLitFaceNext);
constinit Needle VsiLitNeedle =
    gauge::litTwin(VsiNeedle, korvo0::VsiNeedleBitmap + korvo0::DialLitShift, VsiLitNeedleNext);
constinit Icon VsiDayFace = VsiFace;
constinit Needle VsiDayNeedle = VsiNeedle;

MouseRect VsiMouseRects[] = {
    {.kind = MouseParent, .cursor = CursorNone, .helpId = 0xAB76},
    {.kind = MouseParentEnd, .cursor = CursorNone},
    {.kind = MouseEnd, .cursor = CursorNone},
};

// ---- Airspeed, as vertical speed

extern StaticImage AsiRoot;
extern Icon AsiLitFace, AsiDayFace;
extern Needle AsiLitNeedle, AsiDayNeedle;
ElementHeader *AsiElements[] = {&AsiRoot.header, nullptr};
ElementHeader *AsiRootNext[] = {&AsiLitFace.header, nullptr};
ElementHeader *AsiLitFaceNext[] = {&AsiLitNeedle.header, nullptr};
ElementHeader *AsiLitNeedleNext[] = {&AsiDayFace.header, nullptr};
ElementHeader *AsiDayFaceNext[] = {&AsiDayNeedle.header, nullptr};

// One list, shared by both airspeed needles.
FailureRecord AsiNeedleFailures[] = {
    {.key = 6, .action = FailureStuck}, {.key = 3, .action = FailureStuck}, {.key = 0}};

constinit StaticImage AsiRoot = {
    .header = {.kind = KindStaticImage, .resourceId = korvo0::AsiFaceBitmap, .gauge = &AsiGauge,
               .next = AsiRootNext, .imageFlags = ImageTransparent},
};
constexpr Icon AsiFace = {
    .header = {.kind = KindIcon, .resourceId = korvo0::AsiFaceBitmap, .gauge = &AsiGauge, .next = AsiDayFaceNext,
               .imageFlags = ImageTransparent | ImageErase | ImageOwnSurface},
    .iconCount = 1,
};
constexpr Needle AsiNeedle = {
    .header = {.kind = KindNeedle, .resourceId = korvo0::AsiNeedleBitmap, .position = korvo0::AsiPivot,
               .offset = korvo0::AsiNeedlePivot, .gauge = &AsiGauge, .next = nullptr,
               .failures = AsiNeedleFailures, .imageFlags = ImageTransparent | ImageErase},
    .source = {.id = korvo0::AirspeedVariable},
    .nonlinearity = AsiNeedleTable.data(),
    .nonlinearityCount = pointCount(AsiNeedleTable),
    .maxRate = DialNeedleRate,
    .callback = AsiNeedleCallback,
};
constinit Icon AsiLitFace = gauge::litTwin(AsiFace, korvo0::AsiFaceBitmap + korvo0::DialLitShift, AsiLitFaceNext);
constinit Needle AsiLitNeedle =
    gauge::litTwin(AsiNeedle, korvo0::AsiNeedleBitmap + korvo0::DialLitShift, AsiLitNeedleNext);
constinit Icon AsiDayFace = AsiFace;
constinit Needle AsiDayNeedle = AsiNeedle;

MouseRect AsiMouseRects[] = {
    {.kind = MouseParent, .cursor = CursorNone, .helpId = 0xAB02},
    {.kind = MouseParentEnd, .cursor = CursorNone},
    {.kind = MouseEnd, .cursor = CursorNone},
};

// ---- Engine rpm, as vertical speed

extern StaticImage RpmRoot;
extern Icon RpmLitFace, RpmDayFace;
extern Needle RpmLitNeedle, RpmDayNeedle;
ElementHeader *RpmElements[] = {&RpmRoot.header, nullptr};
ElementHeader *RpmRootNext[] = {&RpmLitFace.header, nullptr};
ElementHeader *RpmLitFaceNext[] = {&RpmLitNeedle.header, nullptr};
ElementHeader *RpmLitNeedleNext[] = {&RpmDayFace.header, nullptr};
ElementHeader *RpmDayFaceNext[] = {&RpmDayNeedle.header, nullptr};

constinit StaticImage RpmRoot = {
    .header = {.kind = KindStaticImage, .resourceId = korvo0::RpmFaceBitmap, .gauge = &RpmGauge,
               .next = RpmRootNext, .imageFlags = ImageTransparent},
};
constexpr Icon RpmFace = {
    .header = {.kind = KindIcon, .resourceId = korvo0::RpmFaceBitmap, .gauge = &RpmGauge, .next = RpmDayFaceNext,
               .imageFlags = ImageTransparent | ImageErase | ImageOwnSurface},
    .iconCount = 1,
};
constexpr Needle RpmNeedle = {
    .header = {.kind = KindNeedle, .resourceId = korvo0::RpmNeedleBitmap, .position = korvo0::RpmPivot,
               .offset = korvo0::RpmNeedlePivot, .gauge = &RpmGauge, .next = nullptr,
               .imageFlags = ImageTransparent | ImageErase},
    .source = {.id = korvo0::EngineRpmVariable},
    .nonlinearity = RpmNeedleTable.data(),
    .nonlinearityCount = pointCount(RpmNeedleTable),
    .maxRate = DialNeedleRate,
    .callback = RpmNeedleCallback,
};
constinit Icon RpmLitFace = gauge::litTwin(RpmFace, korvo0::RpmFaceBitmap + korvo0::DialLitShift, RpmLitFaceNext);
constinit Needle RpmLitNeedle =
    gauge::litTwin(RpmNeedle, korvo0::RpmNeedleBitmap + korvo0::DialLitShift, RpmLitNeedleNext);
constinit Icon RpmDayFace = RpmFace;
constinit Needle RpmDayNeedle = RpmNeedle;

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
