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

using namespace korvo6;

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

// Host key events the knobs' halves send.
constexpr uint32_t CourseDownEvent = 0x1007e;
constexpr uint32_t CourseUpEvent = 0x1007f;
constexpr uint32_t HeadingBugUpEvent = 0x10157;
constexpr uint32_t HeadingBugDownEvent = 0x10158;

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
    setHidden(element, toFrom == 0);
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
    setHidden(element, signalGood);
    return signalGood ? -1.0 : 0.0;
}

// Shows the pointer only with a valid glideslope, and keeps it on its scale.
double GAUGE_CALL HsiGlideslopeCallback(ElementHeader *element)
{
    gauge::readVariable(GlideslopeValidVariable);
    setHidden(element, !(gauge::variableNumber(GlideslopeValidVariable) > 0.0));
    return gauge::clampToScale(gauge::variableNumber(gauge::recordOf<Slider>(element).sourceY), -1.0, 1.0);
}

constexpr GaugeCallback HsiGaugeCallback = gauge::LitGaugeCallback<HsiSetSize>;

// Failure lists. The twins of one element share a list; every element pair
// has a list of its own, even where the entries are the same.
constexpr std::array CompassFailures = {
    FailureRecord{.key = 11, .action = FailureStuck}, FailureRecord{.key = 20, .action = FailureStuck},
    FailureRecord{}};
constexpr std::array CourseFailures = {
    FailureRecord{.key = 11, .action = FailureStuck}, FailureRecord{.key = 14, .action = FailureZero},
    FailureRecord{.key = 20, .action = FailureStuck}, FailureRecord{.key = 21, .action = FailureZero}, FailureRecord{}};
constexpr std::array GlideslopeFailures = {
    FailureRecord{.key = 14, .action = FailureZero}, FailureRecord{.key = 20, .action = FailureStuck},
    FailureRecord{.key = 21, .action = FailureZero}, FailureRecord{}};

std::array CardFailures = CompassFailures;
std::array HeadingBugFailures = CompassFailures;
std::array CoursePointerFailures = CourseFailures;
std::array ToFromFailures = CourseFailures;
std::array DeviationBarFailures = CourseFailures;
std::array RightGlideslopeFailures = GlideslopeFailures;
std::array LeftGlideslopeFailures = GlideslopeFailures;

// The chain, root first: the day face under everything, the lit set (face,
// compass card, heading bug, course pointer, TO/FROM triangle, deviation bar,
// NAV flag, right and left glideslope pointers, heading and course knobs),
// then the day set in the same order.
extern StaticImage HsiRoot;
extern Icon HsiLitFace, HsiDayFace;
extern Needle HsiLitCard, HsiDayCard;
extern Needle HsiLitHeadingBug, HsiDayHeadingBug;
extern Needle HsiLitCoursePointer, HsiDayCoursePointer;
extern Needle HsiLitToFrom, HsiDayToFrom;
extern Sprite HsiLitDeviationBar, HsiDayDeviationBar;
extern Icon HsiLitNavFlag, HsiDayNavFlag;
extern Slider HsiLitRightGlideslope, HsiDayRightGlideslope;
extern Slider HsiLitLeftGlideslope, HsiDayLeftGlideslope;
extern Needle HsiLitHeadingKnob, HsiDayHeadingKnob;
extern Needle HsiLitCourseKnob, HsiDayCourseKnob;
ElementHeader *HsiElements[] = {&HsiRoot.header, nullptr};
ElementHeader *HsiRootNext[] = {&HsiLitFace.header, nullptr};
ElementHeader *HsiLitFaceNext[] = {&HsiLitCard.header, nullptr};
ElementHeader *HsiLitCardNext[] = {&HsiLitHeadingBug.header, nullptr};
ElementHeader *HsiLitHeadingBugNext[] = {&HsiLitCoursePointer.header, nullptr};
ElementHeader *HsiLitCoursePointerNext[] = {&HsiLitToFrom.header, nullptr};
ElementHeader *HsiLitToFromNext[] = {&HsiLitDeviationBar.header, nullptr};
ElementHeader *HsiLitDeviationBarNext[] = {&HsiLitNavFlag.header, nullptr};
ElementHeader *HsiLitNavFlagNext[] = {&HsiLitRightGlideslope.header, nullptr};
ElementHeader *HsiLitRightGlideslopeNext[] = {&HsiLitLeftGlideslope.header, nullptr};
ElementHeader *HsiLitLeftGlideslopeNext[] = {&HsiLitHeadingKnob.header, nullptr};
ElementHeader *HsiLitHeadingKnobNext[] = {&HsiLitCourseKnob.header, nullptr};
ElementHeader *HsiLitCourseKnobNext[] = {&HsiDayFace.header, nullptr};
ElementHeader *HsiDayFaceNext[] = {&HsiDayCard.header, nullptr};
ElementHeader *HsiDayCardNext[] = {&HsiDayHeadingBug.header, nullptr};
ElementHeader *HsiDayHeadingBugNext[] = {&HsiDayCoursePointer.header, nullptr};
ElementHeader *HsiDayCoursePointerNext[] = {&HsiDayToFrom.header, nullptr};
ElementHeader *HsiDayToFromNext[] = {&HsiDayDeviationBar.header, nullptr};
ElementHeader *HsiDayDeviationBarNext[] = {&HsiDayNavFlag.header, nullptr};
ElementHeader *HsiDayNavFlagNext[] = {&HsiDayRightGlideslope.header, nullptr};
ElementHeader *HsiDayRightGlideslopeNext[] = {&HsiDayLeftGlideslope.header, nullptr};
ElementHeader *HsiDayLeftGlideslopeNext[] = {&HsiDayHeadingKnob.header, nullptr};
ElementHeader *HsiDayHeadingKnobNext[] = {&HsiDayCourseKnob.header, nullptr};

constinit StaticImage HsiRoot = {
    .header = {.kind = KindStaticImage, .resourceId = HsiFaceBitmap, .gauge = &HsiGauge,
               .next = HsiRootNext, .imageFlags = ImageTransparent | ImageErase},
};

// The day set as constants, from which the day records and their lit twins
// are made.
constexpr Icon HsiFace = {
    .header = {.kind = KindIcon, .resourceId = HsiFaceBitmap, .gauge = &HsiGauge, .next = HsiDayFaceNext,
               .imageFlags = ImageTransparent | ImageErase | ImageOwnSurface},
    .iconCount = 1,
};
constexpr Needle HsiCard = {
    .header = {.kind = KindNeedle, .resourceId = HsiCardBitmap, .position = HsiCentre,
               .offset = HsiCardPivot, .gauge = &HsiGauge, .next = HsiDayCardNext,
               .failures = CardFailures.data(), .imageFlags = ImageTransparent | ImageErase | ImageOwnSurface},
    .source = {.id = HeadingId},
    .callback = HsiCardCallback,
};
constexpr Needle HsiHeadingBug = {
    .header = {.kind = KindNeedle, .resourceId = HsiHeadingBugBitmap, .position = HsiCentre,
               .offset = HsiHeadingBugPivot, .gauge = &HsiGauge, .next = HsiDayHeadingBugNext,
               .failures = HeadingBugFailures.data(),
               .imageFlags = ImageTransparent | ImageErase | ImageOwnSurface},
    .source = {.id = HeadingBugId},
    .callback = HsiRelativeCallback,
};
constexpr Needle HsiCoursePointer = {
    .header = {.kind = KindNeedle, .resourceId = HsiCoursePointerBitmap, .position = HsiCentre,
               .offset = HsiCoursePointerPivot, .gauge = &HsiGauge, .next = HsiDayCoursePointerNext,
               .failures = CoursePointerFailures.data(),
               .imageFlags = ImageTransparent | ImageErase | ImageOwnSurface},
    .source = {.id = CourseId},
    .callback = HsiRelativeCallback,
};
constexpr Needle HsiToFrom = {
    .header = {.kind = KindNeedle, .resourceId = HsiToFromBitmap, .position = HsiCentre,
               .offset = HsiToFromPivot, .gauge = &HsiGauge, .next = HsiDayToFromNext,
               .failures = ToFromFailures.data(),
               .imageFlags = ImageTransparent | ImageErase | ImageOwnSurface},
    .source = {.id = CourseId},
    .callback = HsiToFromCallback,
};
// The bar turns about the centre of the instrument, given as its offset.
constexpr Sprite HsiDeviationBar = {
    .header = {.kind = KindSprite, .resourceId = HsiDeviationBarBitmap, .offset = HsiCentre, .gauge = &HsiGauge,
               .next = HsiDayDeviationBarNext, .failures = DeviationBarFailures.data(),
               .imageFlags = ImageTransparent | ImageErase | ImageOwnSurface},
    .sourceX = {.id = LateralDeviationId},
    .scaleX = -HsiDeviationFullScale,
    .scaleY = 0.0,
    .sourceRotation = {.id = CourseId},
    .scaleRotation = -1.0,
    .textureScaleX = 1.0f,
    .textureScaleY = 1.0f,
    .callbackX = HsiDeviationCallback,
    .callbackRotation = HsiBarRotationCallback,
};
constexpr Icon HsiNavFlag = {
    .header = {.kind = KindIcon, .resourceId = HsiNavFlagBitmap, .position = HsiNavFlagPosition,
               .gauge = &HsiGauge, .next = HsiDayNavFlagNext,
               .imageFlags = ImageTransparent | ImageErase | ImageOwnSurface},
    .source = {.id = NavFlagId},
    .iconCount = 1,
    .callback = HsiNavFlagCallback,
};
constexpr Slider HsiRightGlideslope = {
    .header = {.kind = KindSlider, .resourceId = HsiRightGlideslopeBitmap, .position = HsiRightGlideslopePosition,
               .gauge = &HsiGauge, .next = HsiDayRightGlideslopeNext,
               .failures = RightGlideslopeFailures.data(),
               .imageFlags = ImageTransparent | ImageErase | ImageOwnSurface},
    .scaleX = 1.0,
    .sourceY = {.id = VerticalDeviationId},
    .scaleY = HsiGlideslopeFullScale,
    .callbackY = HsiGlideslopeCallback,
};
constexpr Slider HsiLeftGlideslope = {
    .header = {.kind = KindSlider, .resourceId = HsiLeftGlideslopeBitmap, .position = HsiLeftGlideslopePosition,
               .gauge = &HsiGauge, .next = HsiDayLeftGlideslopeNext, .failures = LeftGlideslopeFailures.data(),
               .imageFlags = ImageTransparent | ImageErase | ImageOwnSurface},
    .scaleX = 1.0,
    .sourceY = {.id = VerticalDeviationId},
    .scaleY = HsiGlideslopeFullScale,
    .callbackY = HsiGlideslopeCallback,
};
constexpr Needle HsiHeadingKnob = {
    .header = {.kind = KindNeedle, .resourceId = HsiHeadingKnobBitmap, .position = HsiHeadingKnobPosition,
               .offset = HsiKnobPivot, .gauge = &HsiGauge, .next = HsiDayHeadingKnobNext,
               .imageFlags = ImageTransparent | ImageErase | ImageOwnSurface},
    .source = {.id = HeadingKnobId},
};
// The knobs turn by the plain value of their variables.
constexpr Needle HsiCourseKnob = {
    .header = {.kind = KindNeedle, .resourceId = HsiCourseKnobBitmap, .position = HsiCourseKnobPosition,
               .offset = HsiKnobPivot, .gauge = &HsiGauge, .next = nullptr,
               .imageFlags = ImageTransparent | ImageErase | ImageOwnSurface},
    .source = {.id = CourseKnobId},
};

// The lit set: each day element's lit twin, HsiLitShift bitmap ids on.
constinit Icon HsiLitFace = gauge::litTwin(HsiFace, HsiFaceBitmap + HsiLitShift, HsiLitFaceNext);
constinit Needle HsiLitCard = gauge::litTwin(HsiCard, HsiCardBitmap + HsiLitShift, HsiLitCardNext);
constinit Needle HsiLitHeadingBug =
    gauge::litTwin(HsiHeadingBug, HsiHeadingBugBitmap + HsiLitShift, HsiLitHeadingBugNext);
constinit Needle HsiLitCoursePointer =
    gauge::litTwin(HsiCoursePointer, HsiCoursePointerBitmap + HsiLitShift, HsiLitCoursePointerNext);
constinit Needle HsiLitToFrom =
    gauge::litTwin(HsiToFrom, HsiToFromBitmap + HsiLitShift, HsiLitToFromNext);
constinit Sprite HsiLitDeviationBar =
    gauge::litTwin(HsiDeviationBar, HsiDeviationBarBitmap + HsiLitShift, HsiLitDeviationBarNext);
constinit Icon HsiLitNavFlag =
    gauge::litTwin(HsiNavFlag, HsiNavFlagBitmap + HsiLitShift, HsiLitNavFlagNext);
constinit Slider HsiLitRightGlideslope =
    gauge::litTwin(HsiRightGlideslope, HsiRightGlideslopeBitmap + HsiLitShift, HsiLitRightGlideslopeNext);
constinit Slider HsiLitLeftGlideslope =
    gauge::litTwin(HsiLeftGlideslope, HsiLeftGlideslopeBitmap + HsiLitShift, HsiLitLeftGlideslopeNext);
constinit Needle HsiLitHeadingKnob =
    gauge::litTwin(HsiHeadingKnob, HsiHeadingKnobBitmap + HsiLitShift, HsiLitHeadingKnobNext);
constinit Needle HsiLitCourseKnob =
    gauge::litTwin(HsiCourseKnob, HsiCourseKnobBitmap + HsiLitShift, HsiLitCourseKnobNext);

constinit Icon HsiDayFace = HsiFace;
constinit Needle HsiDayCard = HsiCard;
constinit Needle HsiDayHeadingBug = HsiHeadingBug;
constinit Needle HsiDayCoursePointer = HsiCoursePointer;
constinit Needle HsiDayToFrom = HsiToFrom;
constinit Sprite HsiDayDeviationBar = HsiDeviationBar;
constinit Icon HsiDayNavFlag = HsiNavFlag;
constinit Slider HsiDayRightGlideslope = HsiRightGlideslope;
constinit Slider HsiDayLeftGlideslope = HsiLeftGlideslope;
constinit Needle HsiDayHeadingKnob = HsiHeadingKnob;
constinit Needle HsiDayCourseKnob = HsiCourseKnob;

// Each knob's band is split into a left and a right half with a one-pixel
// gap between them.
constexpr Box CourseKnob = HsiCourseKnobArea;
constexpr Box HeadingKnob = HsiHeadingKnobArea;
constexpr uint32_t KnobFlags = MouseLeftClick | MouseRepeat;
MouseRect HsiMouseRects[] = {
    {.kind = MouseParent, .cursor = CursorNone, .helpId = 0xab36},
    {.kind = MouseParent, .box = CourseKnob, .cursor = CursorNone, .helpId = 0xab38},
    {.kind = MouseClickArea, .box = {0, 0, CourseKnob.width / 2, CourseKnob.height}, .cursor = CursorDown,
     .mouseFlags = KnobFlags, .eventId = CourseDownEvent},
    {.kind = MouseClickArea, .box = {CourseKnob.width / 2 + 1, 0, CourseKnob.width / 2, CourseKnob.height},
     .cursor = CursorUp, .mouseFlags = KnobFlags, .eventId = CourseUpEvent},
    {.kind = MouseParentEnd, .cursor = CursorNone},
    {.kind = MouseParent, .box = HeadingKnob, .cursor = CursorNone, .helpId = 0xab33},
    {.kind = MouseClickArea, .box = {0, 0, HeadingKnob.width / 2, HeadingKnob.height}, .cursor = CursorDown,
     .mouseFlags = KnobFlags, .eventId = HeadingBugDownEvent},
    {.kind = MouseClickArea, .box = {HeadingKnob.width / 2 + 1, 0, HeadingKnob.width / 2, HeadingKnob.height},
     .cursor = CursorUp, .mouseFlags = KnobFlags, .eventId = HeadingBugUpEvent},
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
