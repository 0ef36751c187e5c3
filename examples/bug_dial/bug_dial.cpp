// The bug dial: a heading bug repeater. A needle points at the host's heading
// bug (0x357) on a compass card, and the knob in the lower right corner turns
// the bug: its left half sends heading_bug_down, its right half
// heading_bug_up. The host carries the key event out on its variable, and
// the next frame's needle follows. The chain is declared first, root first,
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

// Keeps the value on the needle's table, 0 to 360, so the host never reads
// the table beyond its ends; a bug that is not a number rests at north.
double GAUGE_CALL BugNeedleCallback(ElementHeader *element)
{
    const double bug = gauge::variableNumber(gauge::recordOf<Needle>(element).source);
    return gauge::clampToScale(bug, 0.0, 360.0);
}

// A writable copy of the scale: the host owns the points' degrees fields.
constinit std::array BugNeedleTable = std::to_array(bug_dial::BugScale);

// The chain, root first: the face, then the needle over it.
extern StaticImage Face;
extern Needle BugNeedle;
ElementHeader *BugDialElements[] = {&Face.header, nullptr};
ElementHeader *FaceNext[] = {&BugNeedle.header, nullptr};

// Bitmaps: 0x100 the face, 0x101 the needle.
StaticImage Face = {
    .header = {.kind = KindStaticImage, .resourceId = 0x100, .gauge = &BugDialGauge, .next = FaceNext,
               .imageFlags = ImageTransparent},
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
