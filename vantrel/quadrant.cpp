// The throttle quadrant: two throttle levers, a spoiler lever, a seven-detent
// flaps lever and a parking brake handle on one plate, all worked with the
// mouse. Clicks send key events with a value computed from the pointer's
// height; the throttle and spoiler handles are drawn where the host's
// variables put them, the flaps handle from the value this gauge last sent.
#include "conversions.h"
#include "gauge_list.h"
#include "geometry.h"
#include "host_calls.h"
#include "module_var.h"
#include "sound_binding.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace {

// Host key events the click areas send.
constexpr uint32_t ParkingBrakeEvent = 0x100d8;
constexpr uint32_t SpoilerEvent = 0x100fa;
constexpr uint32_t LeftThrottleEvent = 0x1011c;
constexpr uint32_t RightThrottleEvent = 0x1011d;
constexpr uint32_t FlapsEvent = 0x100a2;

using vantrel::LeverFullTravel;

// Above this parking brake reading the handle is drawn set.
constexpr double ParkingBrakeSetAbove = 25000.0;

// Module-level state, shared by every instance of the gauge. The flaps
// handle follows commandedFlaps, the value the flaps area last sent.
int32_t commandedFlaps = 0;
int32_t flapsDetent = 0;
int32_t resetDone = 0;

ModuleVar ParkingBrakeVariable = {.id = vantrel::ParkingBrakeId};

// The flaps detents, each with the band of whole-degree readings that rests
// the handle there (vantrel::FlapsBandHighestReading).
struct FlapsBand {
    int32_t lowest;
    int32_t highest;
    int32_t detent;
};

constexpr FlapsBand flapsBand(size_t index)
{
    return {.lowest = index ? vantrel::FlapsBandHighestReading[index - 1] + 1 : 0,
            .highest = vantrel::FlapsBandHighestReading[index],
            .detent = vantrel::FlapsDetents[index]};
}

constexpr FlapsBand FlapsBands[] = {flapsBand(0), flapsBand(1), flapsBand(2), flapsBand(3),
                                    flapsBand(4), flapsBand(5), flapsBand(6)};
static_assert(std::size(FlapsBands) == std::size(vantrel::FlapsDetents));

// factor * y clamped to the lever's travel, without overflow for any y.
int32_t clampedLeverValue(int32_t y, int32_t factor)
{
    const int64_t product = static_cast<int64_t>(y) * factor;
    if (product < 0)
        return 0;
    if (product > LeverFullTravel)
        return LeverFullTravel;
    return static_cast<int32_t>(product);
}

// The throttle value for a click y rows below the top of a throttle area:
// the idle row gives 0, rows above it forward thrust, rows below it reverse.
// Not clamped: a pointer dragged beyond the slot gives values beyond full
// travel.
int32_t throttleValue(int32_t y)
{
    const int64_t rowsAboveIdle = vantrel::ThrottleIdleRow - static_cast<int64_t>(y);
    return gauge::truncateToInt32(static_cast<double>(rowsAboveIdle) * vantrel::ThrottleUnitsPerRow);
}

// Sends a lever value, negative ones in two's complement.
void sendLeverEvent(uint32_t eventId, int32_t value)
{
    gauge::sendKeyEvent(eventId, static_cast<uint32_t>(value));
}

// Moves the flaps detent to the band of the commanded value; a reading
// outside every band leaves it where it is.
void stepFlapsDetent()
{
    const int32_t reading =
        gauge::truncateToInt32(static_cast<double>(commandedFlaps) / vantrel::FlapsUnitsPerDegree);
    for (const FlapsBand &band : FlapsBands) {
        if (reading >= band.lowest && reading <= band.highest) {
            flapsDetent = band.detent;
            return;
        }
    }
}

// ---------------------------------------------------------------- value callbacks

double GAUGE_CALL LeverPassThroughX(ElementHeader *element)
{
    return gauge::variableNumber(gauge::recordOf<Slider>(element).sourceX);
}

double GAUGE_CALL LeverPassThroughY(ElementHeader *element)
{
    return gauge::variableNumber(gauge::recordOf<Slider>(element).sourceY);
}

// Keeps the spoiler handle inside its slot, RET to EXT. Not-a-number is
// handed back as it came, where gauge::clampToScale would turn it into the
// lower stop: the gauge reports the host's unreadable value rather than a
// RET reading of its own (the host draws a displacement that is not a number
// at the rest position, RET, all the same).
double GAUGE_CALL SpoilerClampCallback(ElementHeader *element)
{
    const double value = gauge::variableNumber(gauge::recordOf<Slider>(element).sourceY);
    if (value > LeverFullTravel)
        return LeverFullTravel;
    if (value < 0.0)
        return 0.0;
    return value;
}

double GAUGE_CALL FlapsDetentCallbackX(ElementHeader *element)
{
    stepFlapsDetent();
    return gauge::variableNumber(gauge::recordOf<Slider>(element).sourceX);
}

double GAUGE_CALL FlapsDetentCallbackY(ElementHeader *)
{
    stepFlapsDetent();
    return flapsDetent;
}

// Picture 1 (set) above the threshold; 0 (released) otherwise, not-a-number
// included.
double GAUGE_CALL ParkingBrakePictureCallback(ElementHeader *)
{
    return gauge::variableNumber(ParkingBrakeVariable) > ParkingBrakeSetAbove ? 1.0 : 0.0;
}

// ---------------------------------------------------------------- mouse functions
// Each answers 0: the host may ignore the answer, and the lever moves only
// when the host's variable (or, for the flaps, the commanded value) does.

int32_t GAUGE_CALL ParkingBrakeAreaFunction(MousePosition *, uint32_t)
{
    gauge::sendKeyEvent(ParkingBrakeEvent, 0);
    return 0;
}

int32_t GAUGE_CALL SpoilerAreaFunction(MousePosition *position, uint32_t)
{
    sendLeverEvent(SpoilerEvent, clampedLeverValue(position->y, vantrel::SpoilerUnitsPerRow));
    return 0;
}

int32_t GAUGE_CALL LeftThrottleAreaFunction(MousePosition *position, uint32_t)
{
    sendLeverEvent(LeftThrottleEvent, throttleValue(position->y));
    return 0;
}

int32_t GAUGE_CALL RightThrottleAreaFunction(MousePosition *position, uint32_t)
{
    sendLeverEvent(RightThrottleEvent, throttleValue(position->y));
    return 0;
}

int32_t GAUGE_CALL BothThrottlesAreaFunction(MousePosition *position, uint32_t)
{
    const int32_t value = throttleValue(position->y);
    sendLeverEvent(LeftThrottleEvent, value);
    sendLeverEvent(RightThrottleEvent, value);
    return 0;
}

int32_t GAUGE_CALL FlapsAreaFunction(MousePosition *position, uint32_t)
{
    commandedFlaps = clampedLeverValue(position->y, vantrel::FlapsUnitsPerRow);
    sendLeverEvent(FlapsEvent, commandedFlaps);
    return 0;
}

// ---------------------------------------------------------------- gauge callback

void GAUGE_CALL VantrelGaugeCallback(GaugeHeader *, int32_t service, uint32_t)
{
    switch (service) {
    case ServiceFirstUse:
        vantrel::bindSoundLibrary();
        break;
    case ServiceFrame:
        vantrel::rebindSoundLibrary();
        gauge::readVariable(ParkingBrakeVariable);
        break;
    case ServiceReset:
        // Once per module load, whichever instance asks first.
        if (!resetDone) {
            resetDone = 1;
            commandedFlaps = 0;
            flapsDetent = 0;
        }
        break;
    case ServiceTakeDown:
        vantrel::releaseSoundLibrary();
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------- records

constexpr uint32_t QuadrantImageFlags = ImageTransparent | ImageErase | ImageOwnSurface;

// Each element has a list of its own, holding only the end record.
FailureRecord PlateFailures[] = {{.key = 0}};
FailureRecord ParkingBrakeFailures[] = {{.key = 0}};
FailureRecord LeftThrottleFailures[] = {{.key = 0}};
FailureRecord RightThrottleFailures[] = {{.key = 0}};
FailureRecord SpoilerFailures[] = {{.key = 0}};
FailureRecord FlapsFailures[] = {{.key = 0}};

// The chain, root first: plate, parking brake, throttles, spoiler, flaps.
extern StaticImage Plate;
extern Icon ParkingBrakeHandle;
extern Slider LeftThrottleLever, RightThrottleLever, SpoilerLever, FlapsLever;
// The gauge's element list holds the root alone.
ElementHeader *VantrelElements[] = {&Plate.header};
ElementHeader *PlateNext[] = {&ParkingBrakeHandle.header, nullptr};
ElementHeader *ParkingBrakeNext[] = {&LeftThrottleLever.header, nullptr};
ElementHeader *LeftThrottleNext[] = {&RightThrottleLever.header, nullptr};
ElementHeader *RightThrottleNext[] = {&SpoilerLever.header, nullptr};
ElementHeader *SpoilerLeverNext[] = {&FlapsLever.header, nullptr};

using namespace vantrel;

StaticImage Plate = {
    .header = {.kind = KindStaticImage, .resourceId = PlateBitmap, .gauge = &VantrelGauge, .next = PlateNext,
               .failures = PlateFailures, .imageFlags = QuadrantImageFlags},
};
Icon ParkingBrakeHandle = {
    .header = {.kind = KindIcon, .resourceId = ParkingBrakeBitmap, .position = ParkingBrakePosition,
               .gauge = &VantrelGauge, .next = ParkingBrakeNext, .failures = ParkingBrakeFailures,
               .imageFlags = QuadrantImageFlags},
    .iconMode = 3,
    .iconCount = ParkingBrakePictures,
    .callback = ParkingBrakePictureCallback,
};
Slider LeftThrottleLever = {
    .header = {.kind = KindSlider, .resourceId = LeftThrottleBitmap, .position = LeftThrottlePosition,
               .gauge = &VantrelGauge, .next = LeftThrottleNext, .failures = LeftThrottleFailures,
               .imageFlags = QuadrantImageFlags},
    .scaleX = 0.0,
    .sourceY = {.id = LeftThrottleId},
    .scaleY = ThrottleScale,
    .callbackX = LeverPassThroughX,
    .callbackY = LeverPassThroughY,
};
Slider RightThrottleLever = {
    .header = {.kind = KindSlider, .resourceId = RightThrottleBitmap, .position = RightThrottlePosition,
               .gauge = &VantrelGauge, .next = RightThrottleNext, .failures = RightThrottleFailures,
               .imageFlags = QuadrantImageFlags},
    .scaleX = 0.0,
    .sourceY = {.id = RightThrottleId},
    .scaleY = ThrottleScale,
    .callbackX = LeverPassThroughX,
    .callbackY = LeverPassThroughY,
};
Slider SpoilerLever = {
    .header = {.kind = KindSlider, .resourceId = SpoilerBitmap, .position = SpoilerPosition,
               .gauge = &VantrelGauge, .next = SpoilerLeverNext, .failures = SpoilerFailures,
               .imageFlags = QuadrantImageFlags},
    .scaleX = 0.0,
    .sourceY = {.id = SpoilerId},
    .scaleY = SpoilerScale,
    .callbackX = LeverPassThroughX,
    .callbackY = SpoilerClampCallback,
};
Slider FlapsLever = {
    .header = {.kind = KindSlider, .resourceId = FlapsBitmap, .position = FlapsPosition, .gauge = &VantrelGauge,
               .next = nullptr, .failures = FlapsFailures, .imageFlags = QuadrantImageFlags},
    .scaleX = 0.0,
    .scaleY = FlapsScale,
    .callbackX = FlapsDetentCallbackX,
    .callbackY = FlapsDetentCallbackY,
};

// The tooltip text takes no arguments.
const uint32_t TooltipArguments[2] = {0, 0};

// The parking brake answers a click; the levers follow the pointer while the
// button is held.
constexpr uint32_t ClickFlags = MouseLeftClick;
constexpr uint32_t DragFlags = MouseLeftClick | MouseDrag;

MouseRect VantrelMouseRects[] = {
    {.kind = MouseParent, .cursor = CursorNone},
    {.kind = MouseTooltipText, .cursor = CursorNone, .tooltipText = "Vantrel", .data = TooltipArguments},
    {.kind = MouseClickArea, .box = ParkingBrakeArea, .cursor = CursorHand, .mouseFlags = ClickFlags,
     .function = ParkingBrakeAreaFunction},
    {.kind = MouseClickArea, .box = SpoilerArea, .cursor = CursorHand, .mouseFlags = DragFlags,
     .function = SpoilerAreaFunction},
    {.kind = MouseClickArea, .box = LeftThrottleArea, .cursor = CursorHand, .mouseFlags = DragFlags,
     .function = LeftThrottleAreaFunction},
    {.kind = MouseClickArea, .box = RightThrottleArea, .cursor = CursorHand, .mouseFlags = DragFlags,
     .function = RightThrottleAreaFunction},
    {.kind = MouseClickArea, .box = BothThrottlesArea, .cursor = CursorHand, .mouseFlags = DragFlags,
     .function = BothThrottlesAreaFunction},
    {.kind = MouseClickArea, .box = FlapsArea, .cursor = CursorHand, .mouseFlags = DragFlags,
     .function = FlapsAreaFunction},
    {.kind = MouseParentEnd, .cursor = CursorNone},
    {.kind = MouseEnd, .cursor = CursorNone},
};

} // namespace

GaugeHeader VantrelGauge = {
    .version = GaugeVersion800,
    .name = "vantrel",
    .elements = VantrelElements,
    .sizeMm = 100,
    .mouseRects = VantrelMouseRects,
    .callback = VantrelGaugeCallback,
};
