// The engine start key switch: five positions OFF, R, L, BOTH, START. The
// left part of the gauge steps the key back through a plain key event; the
// right part steps it on, and from BOTH engages START, which needs an event
// of its own.
#include "gauge_list.h"
#include "geometry.h"
#include "host_calls.h"
#include "module_var.h"
#include "routines.h"

namespace {

constexpr int32_t SwitchPositionId = 0x84; // int32: 0 OFF .. 4 START
constexpr int32_t PositionBoth = 3;
constexpr int32_t PositionStart = 4;

constexpr uint32_t KeyBackEvent = 0x10062;
constexpr uint32_t KeyOnEvent = 0x10063;
constexpr uint32_t EngageStartEvent = 0x102b0;

// Read by the mouse function at the moment of the click, apart from the
// icon's own source.
ModuleVar SwitchPosition = {.id = SwitchPositionId};

// The key picture for the position; a value outside the five shows OFF.
double GAUGE_CALL StartSwitchCallback(ElementHeader *element)
{
    const int32_t position = gauge::variableInt32(gauge::recordOf<Icon>(element).source);
    return position >= 0 && position <= PositionStart ? position : 0.0;
}

// Steps the key on; from BOTH the next step is START. Answers 1, which no
// host needs: the switch shows the step once the host's variable moves.
int32_t GAUGE_CALL StartSwitchMouse(MousePosition *, uint32_t)
{
    gauge::readVariable(SwitchPosition);
    const bool atBoth = gauge::variableInt32(SwitchPosition) == PositionBoth;
    gauge::sendKeyEvent(atBoth ? EngageStartEvent : KeyOnEvent, 0);
    return 1;
}

FailureRecord StartKeyFailures[] = {{.key = 2, .action = FailureFreeze}, {.key = 0}};

// The chain, root first: the empty ground, then the key.
extern StaticImage StartRoot;
extern Icon StartKey;
ElementHeader *StartElements[] = {&StartRoot.header, nullptr};
ElementHeader *StartRootNext[] = {&StartKey.header, nullptr};

StaticImage StartRoot = {
    .header = {.kind = KindStaticImage, .resourceId = korvo6::StartGroundBitmap, .gauge = &StartGauge,
               .next = StartRootNext, .imageFlags = ImageTransparent | ImageErase},
};
// The key picture carries ImageLit, though the switch has neither a day twin
// nor a lighting switch.
Icon StartKey = {
    .header = {.kind = KindIcon, .resourceId = korvo6::StartKeyBitmap, .gauge = &StartGauge,
               .failures = StartKeyFailures, .imageFlags = ImageTransparent | ImageErase | ImageLit},
    .source = {.id = SwitchPositionId},
    .iconCount = korvo6::StartKeyPictures,
    .callback = StartSwitchCallback,
};

// Two bands over the labels, a five-pixel gap between them.
MouseRect StartMouseRects[] = {
    {.kind = MouseParent, .cursor = CursorNone, .helpId = 0xab45},
    {.kind = MouseClickArea, .box = korvo6::StartBackArea, .cursor = CursorDown, .mouseFlags = MouseLeftClick,
     .eventId = KeyBackEvent},
    {.kind = MouseClickArea, .box = korvo6::StartOnArea, .cursor = CursorUp, .mouseFlags = MouseLeftClick,
     .function = StartSwitchMouse},
    {.kind = MouseParentEnd, .cursor = CursorNone},
    {.kind = MouseEnd, .cursor = CursorNone},
};

} // namespace

GaugeHeader StartGauge = {
    .version = GaugeVersion800,
    .name = "Start",
    .elements = StartElements,
    GAUGE_FORWARDING_ROUTINES,
    .sizeMm = 50,
    .mouseRects = StartMouseRects,
};
