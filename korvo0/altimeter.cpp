// The altimeter: three hands for the altitude (one turn per 1,000, 10,000
// and 100,000 units), a two-decimal readout of the pressure setting and a
// setting knob. Face, hands and readout come twice, lit and day, and the
// lighting switch shows one set; the knob's two halves send the host's
// setting-down and setting-up events themselves.
#include "conversions.h"
#include "gauge_list.h"
#include "geometry.h"
#include "lighting.h"
#include "module_var.h"
#include "platform.h"
#include "routines.h"

#include <array>
#include <climits>
#include <iterator>

namespace {

// Lit face, pointer, readout and hands, then the day ones.
constexpr uint32_t AltimeterSetSize = 5;

constexpr uint32_t SettingDownEvent = 0x1015c;
constexpr uint32_t SettingUpEvent = 0x1015b;

constexpr int32_t ReadoutLength = 5;

// The altitude in whole units, as every hand counts it. Not-a-number,
// infinities and altitudes beyond int32 count as 0.
int32_t wholeAltitude(const ElementHeader *element)
{
    return gauge::truncateToInt32(gauge::variableNumber(gauge::recordOf<Needle>(element).source));
}

double GAUGE_CALL AltimeterHundredsCallback(ElementHeader *element)
{
    return wholeAltitude(element) % 1000;
}

double GAUGE_CALL AltimeterThousandsCallback(ElementHeader *element)
{
    return (wholeAltitude(element) % 10000) / 10;
}

// No modulo: from 100,000 on the pointer's value runs past its scale.
double GAUGE_CALL AltimeterTenThousandsCallback(ElementHeader *element)
{
    return wholeAltitude(element) / 100;
}

// Writes the setting into text, at most maxLength characters and the NUL.
void writeSetting(char *text, int32_t maxLength, double setting)
{
    if (!text || maxLength <= 0)
        return;
    const int capacity = maxLength < INT_MAX ? maxLength + 1 : INT_MAX;
    // Only settings in [0, 100) fit "dd.dd"; anything else, not-a-number
    // included, shows the out-of-range dashes rather than a cut-off number.
    if (!(setting >= 0.0 && setting < 100.0)) {
        platform::formatText(text, capacity, "--.--");
        return;
    }
    // Both parts truncate: a setting held just below a hundredth shows the
    // hundredth below it.
    const int32_t whole = gauge::truncateToInt32(setting);
    const int32_t hundredths = gauge::truncateToInt32((setting - whole) * 100.0);
    platform::formatText(text, capacity, "%2d.%02d", whole, hundredths);
}

double GAUGE_CALL PressureReadoutCallback(ElementHeader *element)
{
    StringElement *readout = &gauge::recordOf<StringElement>(element);
    const double setting = gauge::variableNumber(readout->source);
    writeSetting(readout->text, readout->maxLength, setting);
    return setting;
}

constexpr GaugeCallback AltimeterGaugeCallback = gauge::LitGaugeCallback<AltimeterSetSize>;

// One table for all six hands; a writable copy, since the host fills its
// degrees.
constinit std::array AltimeterHandTable = std::to_array(korvo0::AltimeterHandScale);
constexpr int32_t AltimeterHandTableSize = static_cast<int32_t>(std::size(korvo0::AltimeterHandScale));

// Shared by every hand and both readouts; the faces have none.
FailureRecord AltimeterFailures[] = {
    {.key = 7, .action = FailureStuck}, {.key = 3, .action = FailureStuck}, {.key = 0}};

// Readout colours, 0x00BBGGRR: warm text at night, white by day, on the
// same dark box.
constexpr uint32_t ReadoutLitText = 0x0087A9C4;
constexpr uint32_t ReadoutDayText = 0x00DED5D5;
constexpr uint32_t ReadoutBox = 0x00202020;
constexpr uint32_t ReadoutHighlight = 0x005C5C5C;
constexpr uint32_t ReadoutTextFormat = TextSingleLine | TextMiddle | TextCentre; // 0x25

// The chain, root first: the day face under everything, the lit set (face,
// ten-thousands pointer, readout, thousands hand, hundreds hand), then the
// day set in the same order.
extern StaticImage AltimeterRoot;
extern Icon AltimeterLitFace, AltimeterDayFace;
extern Needle AltimeterLitTenThousandsPointer, AltimeterDayTenThousandsPointer;
extern StringElement AltimeterLitReadout, AltimeterDayReadout;
extern Needle AltimeterLitThousandsHand, AltimeterDayThousandsHand;
extern Needle AltimeterLitHundredsHand, AltimeterDayHundredsHand;
ElementHeader *AltimeterElements[] = {&AltimeterRoot.header, nullptr};
ElementHeader *AltimeterRootNext[] = {&AltimeterLitFace.header, nullptr};
ElementHeader *AltimeterLitFaceNext[] = {&AltimeterLitTenThousandsPointer.header, nullptr};
ElementHeader *AltimeterLitTenThousandsPointerNext[] = {&AltimeterLitReadout.header, nullptr};
ElementHeader *AltimeterLitReadoutNext[] = {&AltimeterLitThousandsHand.header, nullptr};
ElementHeader *AltimeterLitThousandsHandNext[] = {&AltimeterLitHundredsHand.header, nullptr};
ElementHeader *AltimeterLitHundredsHandNext[] = {&AltimeterDayFace.header, nullptr};
ElementHeader *AltimeterDayFaceNext[] = {&AltimeterDayTenThousandsPointer.header, nullptr};
ElementHeader *AltimeterDayTenThousandsPointerNext[] = {&AltimeterDayReadout.header, nullptr};
ElementHeader *AltimeterDayReadoutNext[] = {&AltimeterDayThousandsHand.header, nullptr};
ElementHeader *AltimeterDayThousandsHandNext[] = {&AltimeterDayHundredsHand.header, nullptr};

constinit StaticImage AltimeterRoot = {
    .header = {.kind = KindStaticImage, .resourceId = korvo0::AltimeterFaceBitmap, .gauge = &AltimeterGauge,
               .next = AltimeterRootNext, .imageFlags = ImageTransparent},
};

// The day set as constants, from which the day records and their lit twins
// are made.
constexpr Icon AltimeterFace = {
    .header = {.kind = KindIcon, .resourceId = korvo0::AltimeterFaceBitmap, .gauge = &AltimeterGauge,
               .next = AltimeterDayFaceNext, .imageFlags = ImageTransparent | ImageErase | ImageOwnSurface},
    .iconCount = 1,
};
constexpr Needle AltimeterTenThousandsPointer = {
    .header = {.kind = KindNeedle, .resourceId = korvo0::TenThousandsPointerBitmap,
               .position = korvo0::AltimeterPivot, .offset = korvo0::TenThousandsPointerPivot,
               .gauge = &AltimeterGauge, .next = AltimeterDayTenThousandsPointerNext,
               .failures = AltimeterFailures, .imageFlags = ImageTransparent | ImageErase},
    .source = {.id = korvo0::AltitudeVariable},
    .nonlinearity = AltimeterHandTable.data(),
    .nonlinearityCount = AltimeterHandTableSize,
    .callback = AltimeterTenThousandsCallback,
};
constexpr StringElement AltimeterReadout = {
    .header = {.kind = KindString, .resourceId = -1, .position = korvo0::PressureReadoutPosition,
               .gauge = &AltimeterGauge, .next = AltimeterDayReadoutNext, .failures = AltimeterFailures,
               .imageFlags = ImageTransparent | ImageErase},
    .source = {.id = korvo0::PressureSettingVariable},
    .boxSize = korvo0::PressureReadoutSize,
    .foreground = ReadoutDayText,
    .background = ReadoutBox,
    .highlight = ReadoutHighlight,
    .fontFace = "Quartz",
    .fontWeight = 400,
    .charSet = CharSetDefault,
    .textFormat = ReadoutTextFormat,
    .maxLength = ReadoutLength,
    .callback = PressureReadoutCallback,
};
constexpr Needle AltimeterThousandsHand = {
    .header = {.kind = KindNeedle, .resourceId = korvo0::ThousandsHandBitmap, .position = korvo0::AltimeterPivot,
               .offset = korvo0::ThousandsHandPivot, .gauge = &AltimeterGauge,
               .next = AltimeterDayThousandsHandNext, .failures = AltimeterFailures,
               .imageFlags = ImageTransparent | ImageErase},
    .source = {.id = korvo0::AltitudeVariable},
    .nonlinearity = AltimeterHandTable.data(),
    .nonlinearityCount = AltimeterHandTableSize,
    .callback = AltimeterThousandsCallback,
};
constexpr Needle AltimeterHundredsHand = {
    .header = {.kind = KindNeedle, .resourceId = korvo0::HundredsHandBitmap, .position = korvo0::AltimeterPivot,
               .offset = korvo0::HundredsHandPivot, .gauge = &AltimeterGauge, .next = nullptr,
               .failures = AltimeterFailures, .imageFlags = ImageTransparent | ImageErase},
    .source = {.id = korvo0::AltitudeVariable},
    .nonlinearity = AltimeterHandTable.data(),
    .nonlinearityCount = AltimeterHandTableSize,
    .callback = AltimeterHundredsCallback,
};

// The lit set: each day element's lit twin, AltimeterLitShift bitmap ids on;
// the readout's twin is its warm text.
using gauge::litTwin;
using korvo0::AltimeterLitShift;
constinit Icon AltimeterLitFace =
    litTwin(AltimeterFace, korvo0::AltimeterFaceBitmap + AltimeterLitShift, AltimeterLitFaceNext);
constinit Needle AltimeterLitTenThousandsPointer =
    litTwin(AltimeterTenThousandsPointer, korvo0::TenThousandsPointerBitmap + AltimeterLitShift,
            AltimeterLitTenThousandsPointerNext);
constinit StringElement AltimeterLitReadout =
    gauge::litTextTwin(AltimeterReadout, ReadoutLitText, AltimeterLitReadoutNext);
constinit Needle AltimeterLitThousandsHand = litTwin(
    AltimeterThousandsHand, korvo0::ThousandsHandBitmap + AltimeterLitShift, AltimeterLitThousandsHandNext);
constinit Needle AltimeterLitHundredsHand = litTwin(
    AltimeterHundredsHand, korvo0::HundredsHandBitmap + AltimeterLitShift, AltimeterLitHundredsHandNext);

constinit Icon AltimeterDayFace = AltimeterFace;
constinit Needle AltimeterDayTenThousandsPointer = AltimeterTenThousandsPointer;
constinit StringElement AltimeterDayReadout = AltimeterReadout;
constinit Needle AltimeterDayThousandsHand = AltimeterThousandsHand;
constinit Needle AltimeterDayHundredsHand = AltimeterHundredsHand;

// The knob's two halves send the host's own events; no mouse function.
constexpr Box SettingKnob = korvo0::SettingKnobArea;
MouseRect AltimeterMouseRects[] = {
    {.kind = MouseParent, .cursor = CursorNone, .helpId = 0xab07},
    {.kind = MouseParent, .box = SettingKnob, .cursor = CursorNone, .helpId = 0xab08},
    {.kind = MouseClickArea, .box = {0, 0, SettingKnob.width / 2, SettingKnob.height}, .cursor = CursorDown,
     .mouseFlags = MouseLeftClick | MouseRepeat, .eventId = SettingDownEvent},
    {.kind = MouseClickArea, .box = {SettingKnob.width / 2, 0, SettingKnob.width / 2, SettingKnob.height},
     .cursor = CursorUp, .mouseFlags = MouseLeftClick | MouseRepeat, .eventId = SettingUpEvent},
    {.kind = MouseParentEnd, .cursor = CursorNone},
    {.kind = MouseParentEnd, .cursor = CursorNone},
    {.kind = MouseEnd, .cursor = CursorNone},
};

} // namespace

GaugeHeader AltimeterGauge = {
    .version = GaugeVersion700,
    .name = "Altimetro",
    .elements = AltimeterElements,
    GAUGE_FORWARDING_ROUTINES,
    .sizeMm = 115,
    .mouseRects = AltimeterMouseRects,
    .callback = AltimeterGaugeCallback,
};
