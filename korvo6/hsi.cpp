// The horizontal situation indicator: compass card, heading bug, course
// pointer, TO/FROM triangle, deviation bar, NAV flag, glideslope pointers and
// two knobs. Face and moving parts exist twice, lit and day, and the
// lighting switch shows one set; the knobs' halves send the host's own
// events.
#include "conversions.h"
#include "gauge_list.h"
#include "geometry.h"
#include "host_calls.h"
#include "lighting.h"
#include "module_var.h"
#include "routines.h"

#include <array>

namespace {

// Face and ten moving parts, lit then day.
constexpr uint32_t HsiSetSize = 11;

// Host variables.
constexpr int32_t HeadingId = 0x54;
constexpr int32_t HeadingBugId = 0x357;
constexpr int32_t CourseId = 0x356;
constexpr int32_t LateralDeviationId = 0x351;
constexpr int32_t VerticalDeviationId = 0x352;
constexpr int32_t NavFlagId = 0x353;
constexpr int32_t GlideslopeValidId = 0x354;
constexpr int32_t ToFromId = 0x2b; // int32: 0 no station, 2 FROM, anything else TO
constexpr int32_t HeadingKnobId = 0x6b;
constexpr int32_t CourseKnobId = 0x2d;

// Module-level variables the callbacks refresh themselves.
ModuleVar HeadingVariable = {.id = HeadingId};
ModuleVar ToFromVariable = {.id = ToFromId};
ModuleVar GlideslopeValidVariable = {.id = GlideslopeValidId};

double needleValue(ElementHeader *element)
{
    return gauge::variableNumber(gauge::recordOf<Needle>(element).source);
}

// An angle on the card turned into one relative to the lubber line; never
// wrapped, so the host turns the needle the way the numbers go.
double relativeToHeading(double angle)
{
    gauge::readVariable(HeadingVariable);
    return angle - gauge::variableNumber(HeadingVariable);
}

// Turns the card so that the heading stands under the lubber line.
double GAUGE_CALL HsiCardCallback(ElementHeader *element)
{
    return 360.0 - needleValue(element);
}

// Heading bug and course pointer: their card angle relative to the heading.
double GAUGE_CALL HsiRelativeCallback(ElementHeader *element)
{
    return relativeToHeading(needleValue(element));
}

// Turns the deviation bar with the course pointer.
double GAUGE_CALL HsiBarRotationCallback(ElementHeader *element)
{
    return relativeToHeading(gauge::variableNumber(gauge::recordOf<Sprite>(element).sourceRotation));
}

// Points the triangle along the course (TO) or against it (FROM); hidden
// without a station.
double GAUGE_CALL HsiToFromCallback(ElementHeader *element)
{
    double angle = needleValue(element);
    gauge::readVariable(ToFromVariable);
    const int32_t toFrom = gauge::variableInt32(ToFromVariable);
    if (toFrom == 2)
        angle += 180.0;
    korvo6::setHidden(element, toFrom == 0);
    return relativeToHeading(angle);
}

// The lateral deviation as it stands; the sprite's scale makes it pixels.
double GAUGE_CALL HsiDeviationCallback(ElementHeader *element)
{
    return gauge::variableNumber(gauge::recordOf<Sprite>(element).sourceX);
}

// Shows the flag unless the navigation signal is good (a positive value).
double GAUGE_CALL HsiNavFlagCallback(ElementHeader *element)
{
    const bool signalGood = gauge::variableNumber(gauge::recordOf<Icon>(element).source) > 0.0;
    korvo6::setHidden(element, signalGood);
    return signalGood ? -1.0 : 0.0;
}

// Shows the pointer only with a valid glideslope, and keeps it on its scale.
double GAUGE_CALL HsiGlideslopeCallback(ElementHeader *element)
{
    gauge::readVariable(GlideslopeValidVariable);
    korvo6::setHidden(element, !(gauge::variableNumber(GlideslopeValidVariable) > 0.0));
    return gauge::clampToScale(gauge::variableNumber(gauge::recordOf<Slider>(element).sourceY), -1.0, 1.0);
}

constexpr GaugeCallback HsiGaugeCallback = gauge::LitGaugeCallback<HsiSetSize>;

// Failure lists. The twins of one element share a list; every element pair
// has a list of its own, even where the entries are the same.
constexpr std::array CompassFailures = {
    FailureRecord{.key = 11, .action = 1}, FailureRecord{.key = 20, .action = 1}, FailureRecord{}};
constexpr std::array CourseFailures = {
    FailureRecord{.key = 11, .action = 1}, FailureRecord{.key = 14, .action = 2},
    FailureRecord{.key = 20, .action = 1}, FailureRecord{.key = 21, .action = 2}, FailureRecord{}};
constexpr std::array GlideslopeFailures = {
    FailureRecord{.key = 14, .action = 2}, FailureRecord{.key = 20, .action = 1},
    FailureRecord{.key = 21, .action = 2}, FailureRecord{}};

std::array CardFailures = CompassFailures;
std::array HeadingBugFailures = CompassFailures;
std::array CoursePointerFailures = CourseFailures;
std::array ToFromFailures = CourseFailures;
std::array DeviationBarFailures = CourseFailures;
std::array RightGlideslopeFailures = GlideslopeFailures;
std::array LeftGlideslopeFailures = GlideslopeFailures;

// The chain, back to front: the day set (face, compass card, heading bug,
// course pointer, TO/FROM triangle, deviation bar, NAV flag, right and left
// glideslope pointers, heading and course knobs), before it the lit set in
// the same order, and the day face as root. The lit twin of each day bitmap
// is 0x20 ids on.

// The knobs turn by the plain value of their variables.
Needle HsiDayCourseKnob = {
    .header = {.kind = KindNeedle, .resourceId = 0x112, .position = korvo6::HsiCourseKnobPosition,
               .offset = korvo6::HsiKnobPivot, .gauge = &HsiGauge, .next = nullptr,
               .imageFlags = ImageTransparent | ImageErase | ImageOwnSurface},
    .source = {.id = CourseKnobId},
};
ElementHeader *HsiDayHeadingKnobNext[] = {&HsiDayCourseKnob.header, nullptr};
Needle HsiDayHeadingKnob = {
    .header = {.kind = KindNeedle, .resourceId = 0x113, .position = korvo6::HsiHeadingKnobPosition,
               .offset = korvo6::HsiKnobPivot, .gauge = &HsiGauge, .next = HsiDayHeadingKnobNext,
               .imageFlags = ImageTransparent | ImageErase | ImageOwnSurface},
    .source = {.id = HeadingKnobId},
};
ElementHeader *HsiDayLeftGlideslopeNext[] = {&HsiDayHeadingKnob.header, nullptr};
Slider HsiDayLeftGlideslope = {
    .header = {.kind = KindSlider, .resourceId = 0x116, .position = korvo6::HsiLeftGlideslopePosition,
               .gauge = &HsiGauge, .next = HsiDayLeftGlideslopeNext, .failures = LeftGlideslopeFailures.data(),
               .imageFlags = ImageTransparent | ImageErase | ImageOwnSurface},
    .scaleX = 1.0,
    .sourceY = {.id = VerticalDeviationId},
    .scaleY = korvo6::HsiGlideslopeFullScale,
    .callbackY = HsiGlideslopeCallback,
};
ElementHeader *HsiDayRightGlideslopeNext[] = {&HsiDayLeftGlideslope.header, nullptr};
Slider HsiDayRightGlideslope = {
    .header = {.kind = KindSlider, .resourceId = 0x117, .position = korvo6::HsiRightGlideslopePosition,
               .gauge = &HsiGauge, .next = HsiDayRightGlideslopeNext,
               .failures = RightGlideslopeFailures.data(),
               .imageFlags = ImageTransparent | ImageErase | ImageOwnSurface},
    .scaleX = 1.0,
    .sourceY = {.id = VerticalDeviationId},
    .scaleY = korvo6::HsiGlideslopeFullScale,
    .callbackY = HsiGlideslopeCallback,
};
ElementHeader *HsiDayNavFlagNext[] = {&HsiDayRightGlideslope.header, nullptr};
Icon HsiDayNavFlag = {
    .header = {.kind = KindIcon, .resourceId = 0x111, .position = korvo6::HsiNavFlagPosition,
               .gauge = &HsiGauge, .next = HsiDayNavFlagNext,
               .imageFlags = ImageTransparent | ImageErase | ImageOwnSurface},
    .source = {.id = NavFlagId},
    .iconCount = 1,
    .callback = HsiNavFlagCallback,
};
ElementHeader *HsiDayDeviationBarNext[] = {&HsiDayNavFlag.header, nullptr};
// The bar turns about the centre of the instrument, given as its offset.
Sprite HsiDayDeviationBar = {
    .header = {.kind = KindSprite, .resourceId = 0x120, .offset = korvo6::HsiCentre, .gauge = &HsiGauge,
               .next = HsiDayDeviationBarNext, .failures = DeviationBarFailures.data(),
               .imageFlags = ImageTransparent | ImageErase | ImageOwnSurface},
    .sourceX = {.id = LateralDeviationId},
    .scaleX = -korvo6::HsiDeviationFullScale,
    .scaleY = 0.0,
    .sourceRotation = {.id = CourseId},
    .scaleRotation = -1.0,
    .textureScaleX = 1.0f,
    .textureScaleY = 1.0f,
    .callbackX = HsiDeviationCallback,
    .callbackRotation = HsiBarRotationCallback,
};
ElementHeader *HsiDayToFromNext[] = {&HsiDayDeviationBar.header, nullptr};
Needle HsiDayToFrom = {
    .header = {.kind = KindNeedle, .resourceId = 0x114, .position = korvo6::HsiCentre,
               .offset = korvo6::HsiToFromPivot, .gauge = &HsiGauge, .next = HsiDayToFromNext,
               .failures = ToFromFailures.data(),
               .imageFlags = ImageTransparent | ImageErase | ImageOwnSurface},
    .source = {.id = CourseId},
    .callback = HsiToFromCallback,
};
ElementHeader *HsiDayCoursePointerNext[] = {&HsiDayToFrom.header, nullptr};
Needle HsiDayCoursePointer = {
    .header = {.kind = KindNeedle, .resourceId = 0x118, .position = korvo6::HsiCentre,
               .offset = korvo6::HsiCoursePointerPivot, .gauge = &HsiGauge, .next = HsiDayCoursePointerNext,
               .failures = CoursePointerFailures.data(),
               .imageFlags = ImageTransparent | ImageErase | ImageOwnSurface},
    .source = {.id = CourseId},
    .callback = HsiRelativeCallback,
};
ElementHeader *HsiDayHeadingBugNext[] = {&HsiDayCoursePointer.header, nullptr};
Needle HsiDayHeadingBug = {
    .header = {.kind = KindNeedle, .resourceId = 0x115, .position = korvo6::HsiCentre,
               .offset = korvo6::HsiHeadingBugPivot, .gauge = &HsiGauge, .next = HsiDayHeadingBugNext,
               .failures = HeadingBugFailures.data(),
               .imageFlags = ImageTransparent | ImageErase | ImageOwnSurface},
    .source = {.id = HeadingBugId},
    .callback = HsiRelativeCallback,
};
ElementHeader *HsiDayCardNext[] = {&HsiDayHeadingBug.header, nullptr};
Needle HsiDayCard = {
    .header = {.kind = KindNeedle, .resourceId = 0x119, .position = korvo6::HsiCentre,
               .offset = korvo6::HsiCardPivot, .gauge = &HsiGauge, .next = HsiDayCardNext,
               .failures = CardFailures.data(), .imageFlags = ImageTransparent | ImageErase | ImageOwnSurface},
    .source = {.id = HeadingId},
    .callback = HsiCardCallback,
};
ElementHeader *HsiDayFaceNext[] = {&HsiDayCard.header, nullptr};
Icon HsiDayFace = {
    .header = {.kind = KindIcon, .resourceId = 0x110, .gauge = &HsiGauge, .next = HsiDayFaceNext,
               .imageFlags = ImageTransparent | ImageErase | ImageOwnSurface},
    .iconCount = 1,
};

ElementHeader *HsiLitCourseKnobNext[] = {&HsiDayFace.header, nullptr};
Needle HsiLitCourseKnob = {
    .header = {.kind = KindNeedle, .resourceId = 0x132, .position = korvo6::HsiCourseKnobPosition,
               .offset = korvo6::HsiKnobPivot, .gauge = &HsiGauge, .next = HsiLitCourseKnobNext,
               .imageFlags = ImageTransparent | ImageErase | ImageLit | ImageOwnSurface},
    .source = {.id = CourseKnobId},
};
ElementHeader *HsiLitHeadingKnobNext[] = {&HsiLitCourseKnob.header, nullptr};
Needle HsiLitHeadingKnob = {
    .header = {.kind = KindNeedle, .resourceId = 0x133, .position = korvo6::HsiHeadingKnobPosition,
               .offset = korvo6::HsiKnobPivot, .gauge = &HsiGauge, .next = HsiLitHeadingKnobNext,
               .imageFlags = ImageTransparent | ImageErase | ImageLit | ImageOwnSurface},
    .source = {.id = HeadingKnobId},
};
ElementHeader *HsiLitLeftGlideslopeNext[] = {&HsiLitHeadingKnob.header, nullptr};
Slider HsiLitLeftGlideslope = {
    .header = {.kind = KindSlider, .resourceId = 0x136, .position = korvo6::HsiLeftGlideslopePosition,
               .gauge = &HsiGauge, .next = HsiLitLeftGlideslopeNext, .failures = LeftGlideslopeFailures.data(),
               .imageFlags = ImageTransparent | ImageErase | ImageLit | ImageOwnSurface},
    .scaleX = 1.0,
    .sourceY = {.id = VerticalDeviationId},
    .scaleY = korvo6::HsiGlideslopeFullScale,
    .callbackY = HsiGlideslopeCallback,
};
ElementHeader *HsiLitRightGlideslopeNext[] = {&HsiLitLeftGlideslope.header, nullptr};
Slider HsiLitRightGlideslope = {
    .header = {.kind = KindSlider, .resourceId = 0x137, .position = korvo6::HsiRightGlideslopePosition,
               .gauge = &HsiGauge, .next = HsiLitRightGlideslopeNext,
               .failures = RightGlideslopeFailures.data(),
               .imageFlags = ImageTransparent | ImageErase | ImageLit | ImageOwnSurface},
    .scaleX = 1.0,
    .sourceY = {.id = VerticalDeviationId},
    .scaleY = korvo6::HsiGlideslopeFullScale,
    .callbackY = HsiGlideslopeCallback,
};
ElementHeader *HsiLitNavFlagNext[] = {&HsiLitRightGlideslope.header, nullptr};
Icon HsiLitNavFlag = {
    .header = {.kind = KindIcon, .resourceId = 0x131, .position = korvo6::HsiNavFlagPosition,
               .gauge = &HsiGauge, .next = HsiLitNavFlagNext,
               .imageFlags = ImageTransparent | ImageErase | ImageLit | ImageOwnSurface},
    .source = {.id = NavFlagId},
    .iconCount = 1,
    .callback = HsiNavFlagCallback,
};
ElementHeader *HsiLitDeviationBarNext[] = {&HsiLitNavFlag.header, nullptr};
Sprite HsiLitDeviationBar = {
    .header = {.kind = KindSprite, .resourceId = 0x140, .offset = korvo6::HsiCentre, .gauge = &HsiGauge,
               .next = HsiLitDeviationBarNext, .failures = DeviationBarFailures.data(),
               .imageFlags = ImageTransparent | ImageErase | ImageLit | ImageOwnSurface},
    .sourceX = {.id = LateralDeviationId},
    .scaleX = -korvo6::HsiDeviationFullScale,
    .scaleY = 0.0,
    .sourceRotation = {.id = CourseId},
    .scaleRotation = -1.0,
    .textureScaleX = 1.0f,
    .textureScaleY = 1.0f,
    .callbackX = HsiDeviationCallback,
    .callbackRotation = HsiBarRotationCallback,
};
ElementHeader *HsiLitToFromNext[] = {&HsiLitDeviationBar.header, nullptr};
Needle HsiLitToFrom = {
    .header = {.kind = KindNeedle, .resourceId = 0x134, .position = korvo6::HsiCentre,
               .offset = korvo6::HsiToFromPivot, .gauge = &HsiGauge, .next = HsiLitToFromNext,
               .failures = ToFromFailures.data(),
               .imageFlags = ImageTransparent | ImageErase | ImageLit | ImageOwnSurface},
    .source = {.id = CourseId},
    .callback = HsiToFromCallback,
};
ElementHeader *HsiLitCoursePointerNext[] = {&HsiLitToFrom.header, nullptr};
Needle HsiLitCoursePointer = {
    .header = {.kind = KindNeedle, .resourceId = 0x138, .position = korvo6::HsiCentre,
               .offset = korvo6::HsiCoursePointerPivot, .gauge = &HsiGauge, .next = HsiLitCoursePointerNext,
               .failures = CoursePointerFailures.data(),
               .imageFlags = ImageTransparent | ImageErase | ImageLit | ImageOwnSurface},
    .source = {.id = CourseId},
    .callback = HsiRelativeCallback,
};
ElementHeader *HsiLitHeadingBugNext[] = {&HsiLitCoursePointer.header, nullptr};
Needle HsiLitHeadingBug = {
    .header = {.kind = KindNeedle, .resourceId = 0x135, .position = korvo6::HsiCentre,
               .offset = korvo6::HsiHeadingBugPivot, .gauge = &HsiGauge, .next = HsiLitHeadingBugNext,
               .failures = HeadingBugFailures.data(),
               .imageFlags = ImageTransparent | ImageErase | ImageLit | ImageOwnSurface},
    .source = {.id = HeadingBugId},
    .callback = HsiRelativeCallback,
};
ElementHeader *HsiLitCardNext[] = {&HsiLitHeadingBug.header, nullptr};
Needle HsiLitCard = {
    .header = {.kind = KindNeedle, .resourceId = 0x139, .position = korvo6::HsiCentre,
               .offset = korvo6::HsiCardPivot, .gauge = &HsiGauge, .next = HsiLitCardNext,
               .failures = CardFailures.data(),
               .imageFlags = ImageTransparent | ImageErase | ImageLit | ImageOwnSurface},
    .source = {.id = HeadingId},
    .callback = HsiCardCallback,
};
ElementHeader *HsiLitFaceNext[] = {&HsiLitCard.header, nullptr};
Icon HsiLitFace = {
    .header = {.kind = KindIcon, .resourceId = 0x130, .gauge = &HsiGauge, .next = HsiLitFaceNext,
               .imageFlags = ImageTransparent | ImageErase | ImageLit | ImageOwnSurface},
    .iconCount = 1,
};

ElementHeader *HsiRootNext[] = {&HsiLitFace.header, nullptr};
StaticImage HsiRoot = {
    .header = {.kind = KindStaticImage, .resourceId = 0x110, .gauge = &HsiGauge, .next = HsiRootNext,
               .imageFlags = ImageTransparent | ImageErase},
};
ElementHeader *HsiElements[] = {&HsiRoot.header, nullptr};

// Each knob's band is split into a left and a right half with a one-pixel
// gap between them.
constexpr Box CourseKnob = korvo6::HsiCourseKnobArea;
constexpr Box HeadingKnob = korvo6::HsiHeadingKnobArea;
constexpr uint32_t KnobFlags = MouseLeftClick | MouseRepeat;
MouseRect HsiMouseRects[] = {
    {.kind = MouseParent, .cursor = CursorNone, .helpId = 0xab36},
    {.kind = MouseParent, .box = CourseKnob, .cursor = CursorNone, .helpId = 0xab38},
    {.kind = MouseClickArea, .box = {0, 0, CourseKnob.width / 2, CourseKnob.height}, .cursor = CursorDown,
     .mouseFlags = KnobFlags, .eventId = 0x1007e},
    {.kind = MouseClickArea, .box = {CourseKnob.width / 2 + 1, 0, CourseKnob.width / 2, CourseKnob.height},
     .cursor = CursorUp, .mouseFlags = KnobFlags, .eventId = 0x1007f},
    {.kind = MouseParentEnd, .cursor = CursorNone},
    {.kind = MouseParent, .box = HeadingKnob, .cursor = CursorNone, .helpId = 0xab33},
    {.kind = MouseClickArea, .box = {0, 0, HeadingKnob.width / 2, HeadingKnob.height}, .cursor = CursorDown,
     .mouseFlags = KnobFlags, .eventId = 0x10158},
    {.kind = MouseClickArea, .box = {HeadingKnob.width / 2 + 1, 0, HeadingKnob.width / 2, HeadingKnob.height},
     .cursor = CursorUp, .mouseFlags = KnobFlags, .eventId = 0x10157},
    {.kind = MouseParentEnd, .cursor = CursorNone},
    {.kind = MouseParentEnd, .cursor = CursorNone},
    {.kind = MouseEnd, .cursor = CursorNone},
};

} // namespace

GaugeHeader HsiGauge = {
    .version = GaugeVersion800,
    .name = "hsi",
    .elements = HsiElements,
    GAUGE_FORWARDING_ROUTINES,
    .sizeMm = 120,
    .mouseRects = HsiMouseRects,
    .callback = HsiGaugeCallback,
};
