// The fuel selector valve: a handle on OFF, LEFT or RIGHT following the
// host's selector position, and a click square on each position mark that
// asks the host to select it.
#include "gauge_list.h"
#include "geometry.h"
#include "module_var.h"
#include "routines.h"

namespace {

constexpr int32_t SelectorPositionId = 0x133; // int32: 0 OFF, 1 and 2 LEFT, 3 RIGHT

// Host key events that select a position.
constexpr uint32_t SelectOffEvent = 0x101a3;
constexpr uint32_t SelectLeftEvent = 0x101a5;
constexpr uint32_t SelectRightEvent = 0x101a6;

// Picture indexes of the handle.
constexpr double HandleOnOff = 0.0;
constexpr double HandleOnLeft = 1.0;
constexpr double HandleOnRight = 2.0;

// Chooses the handle picture; every position but OFF and RIGHT shows LEFT.
double GAUGE_CALL FuelSelectorCallback(ElementHeader *element)
{
    switch (gauge::variableInt32(gauge::recordOf<Icon>(element).source)) {
    case 0:
        return HandleOnOff;
    case 3:
        return HandleOnRight;
    default:
        return HandleOnLeft;
    }
}

// The chain, root first: the empty ground, then the handle.
extern StaticImage FuelSelectorRoot;
extern Icon FuelSelectorHandle;
ElementHeader *FuelSelectorElements[] = {&FuelSelectorRoot.header, nullptr};
ElementHeader *FuelSelectorRootNext[] = {&FuelSelectorHandle.header, nullptr};

StaticImage FuelSelectorRoot = {
    .header = {.kind = KindStaticImage, .resourceId = korvo6::FuelGroundBitmap, .gauge = &FuelSelectorGauge,
               .next = FuelSelectorRootNext, .imageFlags = ImageTransparent},
};
Icon FuelSelectorHandle = {
    .header = {.kind = KindIcon, .resourceId = korvo6::FuelHandleBitmap, .gauge = &FuelSelectorGauge,
               .imageFlags = ImageTransparent | ImageErase},
    .source = {.id = SelectorPositionId},
    .iconCount = korvo6::FuelHandlePictures,
    .callback = FuelSelectorCallback,
};

// One square over each position mark; the host sends the event itself.
MouseRect FuelSelectorMouseRects[] = {
    {.kind = MouseParent, .cursor = CursorNone, .helpId = 0xab2d},
    {.kind = MouseClickArea, .box = korvo6::FuelOffArea, .cursor = CursorHand, .mouseFlags = MouseLeftClick,
     .eventId = SelectOffEvent},
    {.kind = MouseClickArea, .box = korvo6::FuelLeftArea, .cursor = CursorHand, .mouseFlags = MouseLeftClick,
     .eventId = SelectLeftEvent},
    {.kind = MouseClickArea, .box = korvo6::FuelRightArea, .cursor = CursorHand, .mouseFlags = MouseLeftClick,
     .eventId = SelectRightEvent},
    {.kind = MouseParentEnd, .cursor = CursorNone},
    {.kind = MouseEnd, .cursor = CursorNone},
};

} // namespace

GaugeHeader FuelSelectorGauge = {
    .version = GaugeVersion800,
    .name = "Fuel_Selector",
    .elements = FuelSelectorElements,
    GAUGE_FORWARDING_ROUTINES,
    .sizeMm = 60,
    .mouseRects = FuelSelectorMouseRects,
};
