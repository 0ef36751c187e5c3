// Where things lie on the bug dial's pictures, in face pixels: the one copy
// that both the gauge's records and the artwork recipe read, so that the
// needle's table, its pivot, the card painted under it and the knob under
// the click areas cannot drift apart. Constant data only.
#pragma once

// The records' own types: the artwork generator compiles this header too.
#include "gauge_abi.h"

namespace bug_dial {

// The face: the root bitmap, and so the gauge's size in pixels.
constexpr Size FaceSize = {180, 180};

// The needle turns about this face pixel, the card's centre.
constexpr Point Pivot = {90, 90};

// The needle's scale: the face pixel it points at for each heading bug value,
// in ascending value. One point a quarter turn, clockwise from the top; 360
// is the top again, so the needle never has to turn back across north. The
// first and last values bound what the needle callback returns.
constexpr NonlinearityPoint BugScale[] = {
    {90, 20, 0}, {160, 90, 90}, {90, 160, 180}, {20, 90, 270}, {90, 20, 360},
};

// The needle's bitmap points towards +x; its pixel NeedlePivot goes on Pivot.
constexpr Size NeedleSize = {80, 17};
constexpr Point NeedlePivot = {12, 8};

// The outside air temperature readout, between north and the hub: the host
// fills the box and draws the digits; the needle passes over it.
constexpr Point ReadoutPosition = {68, 56};
constexpr Size ReadoutSize = {44, 16};

// The knob in the lower right corner, and the square the two click areas
// share: the left half turns the bug down, the right half up.
constexpr Box KnobArea = {140, 140, 36, 36};

} // namespace bug_dial
