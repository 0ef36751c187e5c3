// The day/night switch of the gauges that carry lit artwork. A lit gauge's
// chain is the root, then the lit set (indexes 1..n), then the day set
// (n+1..2n) in the same order.
#pragma once

#include "gauge_abi.h"

#include <cstdint>

namespace gauge {

// Host variables whose values both have to be non-zero for the lights to be on.
constexpr int32_t LightingSwitchVariable = 0x0a;
constexpr int32_t LightingPowerVariable = 0x16c;

// The module's pair of lighting variables, shared by all its lit gauges.
extern ModuleVar LightingSwitch;
extern ModuleVar LightingPower;

// Refreshes both lighting variables and shows exactly one of the two sets.
void switchLighting(GaugeHeader *gauge, uint32_t setSize);

// The lit twin of a day element: the same record with the lit bitmap, the
// ImageLit bit and its own place in the chain (the next list it points at).
// Constant: the twin is static data like the day element, made from the day
// element's record as a constant.
template <typename Record>
constexpr Record litTwin(Record day, int32_t litBitmap, ElementHeader **next)
{
    day.header.resourceId = litBitmap;
    day.header.imageFlags |= ImageLit;
    day.header.next = next;
    return day;
}

// The lit twin of a day text: a string has no bitmap, so its twin differs in
// the text colour instead.
constexpr StringElement litTextTwin(StringElement day, uint32_t litForeground, ElementHeader **next)
{
    day.foreground = litForeground;
    day.header.imageFlags |= ImageLit;
    day.header.next = next;
    return day;
}

// The whole gauge callback of a lit gauge whose sets hold SetSize elements
// each: the switch on the frame service, nothing on any other. One template
// for every lit gauge, which differ only in their set size.
template <uint32_t SetSize>
void GAUGE_CALL LitGaugeCallback(GaugeHeader *gauge, int32_t service, uint32_t)
{
    if (service == ServiceFrame)
        switchLighting(gauge, SetSize);
}

} // namespace gauge
