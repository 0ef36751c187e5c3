// The bug dial: a heading bug repeater. A needle points at the host's heading
// bug (0x357) on a compass card, and the knob in the lower right corner turns
// the bug: its left half sends heading_bug_down, its right half
// heading_bug_up. The host carries the key event out on its variable, and
// the next frame's needle follows. A readout above the hub shows the
// outside air temperature, a host variable of the dial's own that its panel
// file declares (bug_dial.panel). The chain is declared first, root first,
// so that each record can point at the one after it; the records follow in
// chain order.
#include "conversions.h"
#include "geometry.h"
#include "module_var.h"

#include <array>

extern GaugeHeader BugDialGauge;

namespace {

constexpr int32_t HeadingBugVariable = 0x357;
constexpr uint32_t HeadingBugUpEvent = 0x10157;
constexpr uint32_t HeadingBugDownEvent = 0x10158;
// Not one of the host's own: bug_dial.panel declares it.
constexpr int32_t OutsideAirVariable = 0x1001;
constexpr int32_t ReadoutLength = 4;

// Keeps the value on the needle's table, 0 to 360, so the host never reads
// the table beyond its ends; a bug that is not a number rests at north.
double GAUGE_CALL BugNeedleCallback(ElementHeader *element)
{
    const double bug = gauge::variableNumber(gauge::recordOf<Needle>(element).source);
    return gauge::clampToScale(bug, 0.0, 360.0);
}

// The temperature in whole degrees (toward zero), -99 to 999, as the
// readout's text.
double GAUGE_CALL OutsideAirReadoutCallback(ElementHeader *element)
{
    StringElement &readout = gauge::recordOf<StringElement>(element);
    const int32_t degrees = gauge::truncateToInt32(gauge::clampToScale(gauge::variableNumber(readout.source), -99.0, 999.0));
    char digits[ReadoutLength + 1] = {};
    int32_t length = 0;
    for (int32_t rest = degrees < 0 ? -degrees : degrees; length == 0 || rest > 0; rest /= 10)
        digits[length++] = static_cast<char>('0' + rest % 10);
    if (degrees < 0)
        digits[length++] = '-';
    for (int32_t i = 0; i < length && i < readout.maxLength; ++i)
        readout.text[i] = digits[length - 1 - i];
    readout.text[length < readout.maxLength ? length : readout.maxLength] = '\0';
    return degrees;
}

// A writable copy of the scale: the host owns the points' degrees fields.
constinit std::array BugNeedleTable = std::to_array(bug_dial::BugScale);

// The chain, root first: the face, the readout, then the needle over both.
extern StaticImage Face;
extern StringElement OutsideAirReadout;
extern Needle BugNeedle;
ElementHeader *BugDialElements[] = {&Face.header, nullptr};
ElementHeader *FaceNext[] = {&OutsideAirReadout.header, nullptr};
ElementHeader *ReadoutNext[] = {&BugNeedle.header, nullptr};

// Bitmaps: 0x100 the face, 0x101 the needle.
StaticImage Face = {
    .header = {.kind = KindStaticImage, .resourceId = 0x100, .gauge = &BugDialGauge, .next = FaceNext,
               .imageFlags = ImageTransparent},
};
StringElement OutsideAirReadout = {
    .header = {.kind = KindString, .resourceId = -1, .position = bug_dial::ReadoutPosition, .gauge = &BugDialGauge,
               .next = ReadoutNext, .imageFlags = ImageTransparent | ImageErase},
    .source = {.id = OutsideAirVariable},
    .boxSize = bug_dial::ReadoutSize,
    .foreground = 0x0040e0ff, // amber, 0x00BBGGRR
    .background = 0x00181818,
    .fontFace = "Quartz",
    .fontWeight = 400,
    .textFormat = 0x25, // centred both ways
    .maxLength = ReadoutLength,
    .callback = OutsideAirReadoutCallback,
};
Needle BugNeedle = {
    .header = {.kind = KindNeedle, .resourceId = 0x101, .position = bug_dial::Pivot,
               .offset = bug_dial::NeedlePivot, .gauge = &BugDialGauge, .next = nullptr,
               .imageFlags = ImageTransparent | ImageErase},
    .source = {.id = HeadingBugVariable},
    .nonlinearity = BugNeedleTable.data(),
    .nonlinearityCount = static_cast<int32_t>(BugNeedleTable.size()),
    // A setting, not a measurement: the needle stands where the knob put the
    // bug at once. A damped instrument limits its turn per frame here.
    .maxRate = 0,
    .callback = BugNeedleCallback,
};

// The tooltip text takes no arguments.
const uint32_t TooltipArguments[2] = {0, 0};

// The whole gauge, and within it the knob's square split into two halves;
// the bug keeps turning while the button is held.
constexpr Box Knob = bug_dial::KnobArea;
MouseRect BugDialMouseRects[] = {
    {.kind = MouseParent, .cursor = CursorNone},
    {.kind = MouseTooltipText, .cursor = CursorNone, .tooltipText = "Heading bug", .data = TooltipArguments},
    {.kind = MouseParent, .box = Knob, .cursor = CursorNone},
    {.kind = MouseClickArea, .box = {0, 0, Knob.width / 2, Knob.height}, .cursor = CursorDown,
     .mouseFlags = MouseLeftClick | MouseRepeat, .eventId = HeadingBugDownEvent},
    {.kind = MouseClickArea, .box = {Knob.width / 2, 0, Knob.width / 2, Knob.height}, .cursor = CursorUp,
     .mouseFlags = MouseLeftClick | MouseRepeat, .eventId = HeadingBugUpEvent},
    {.kind = MouseParentEnd, .cursor = CursorNone},
    {.kind = MouseParentEnd, .cursor = CursorNone},
    {.kind = MouseEnd, .cursor = CursorNone},
};

} // namespace

// No gauge routines and no gauge callback: the host draws the chain itself,
// and the gauge keeps no state between frames.
GaugeHeader BugDialGauge = {
    .version = GaugeVersion800,
    .name = "BugDial",
    .elements = BugDialElements,
    .sizeMm = 60,
    .mouseRects = BugDialMouseRects,
};
