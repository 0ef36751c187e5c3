// Where things lie on the navigation and engine-control pictures, in bitmap
// pixels: the one copy that both the gauges' records and the artwork recipe
// read, so that a part's pivot, the marks painted for it and the areas
// clicked over it cannot drift apart. Constant data only.
#pragma once

// By its place in the tree: the artwork generator compiles this header too,
// and it has no framework include path.
#include "gauge_abi.h"

namespace korvo6 {

// ---- HSI -------------------------------------------------------------------

constexpr Size HsiFaceSize = {118, 112};

// The centre of the compass ring on the face: the card, the heading bug, the
// course pointer and the TO/FROM triangle turn about it, and so does the
// deviation bar, whose sprite offset it is.
constexpr Point HsiCentre = {59, 58};

// Each turning part's bitmap, upright, and the pixel of it that goes on its
// pivot.
constexpr Size HsiCardSize = {90, 90};
constexpr Point HsiCardPivot = {45, 45};
constexpr Size HsiHeadingBugSize = {12, 9};
constexpr Point HsiHeadingBugPivot = {6, 43}; // below the bitmap: it rides 34 to 43 pixels out
constexpr Size HsiCoursePointerSize = {62, 70};
constexpr Point HsiCoursePointerPivot = {31, 36};
constexpr Size HsiToFromSize = {15, 8};
constexpr Point HsiToFromPivot = {7, 14}; // below the bitmap: 6 to 14 pixels out
constexpr Size HsiDeviationBarSize = {63, 72};

// Pixels the deviation bar slides at full-scale deviation; the course
// pointer's five dots each side mark fifths of it.
constexpr double HsiDeviationFullScale = 22.0;

constexpr Size HsiNavFlagSize = {24, 13};
constexpr Point HsiNavFlagPosition = {27, 18};

// The glideslope pointers stand level with the centre at rest and travel
// GlideslopeFullScale pixels either way; the face's scales mark half and
// full travel.
constexpr Size HsiGlideslopePointerSize = {4, 7};
constexpr Point HsiRightGlideslopePosition = {104, 55};
constexpr Point HsiLeftGlideslopePosition = {11, 55};
constexpr double HsiGlideslopeFullScale = 22.0;

// The knobs in the lower corners turn about their middle; the click band of
// each runs across the middle of its picture.
constexpr Size HsiKnobSize = {21, 21};
constexpr Point HsiKnobPivot = {11, 11};
constexpr Point HsiHeadingKnobPosition = {102, 90};
constexpr Point HsiCourseKnobPosition = {14, 90};
constexpr Box HsiHeadingKnobArea = {92, 85, 21, 10};
constexpr Box HsiCourseKnobArea = {3, 85, 21, 10};

// ---- Fuel selector ---------------------------------------------------------

constexpr Size FuelSelectorSize = {171, 171};

// One click square over each position mark; the marks stand at their
// squares' centres.
constexpr Box FuelOffArea = {4, 4, 60, 60};
constexpr Box FuelLeftArea = {4, 90, 60, 60};
constexpr Box FuelRightArea = {105, 105, 60, 60};

// ---- Start switch ----------------------------------------------------------

constexpr Size StartSwitchSize = {77, 50};

// The two click bands along the top: back over OFF, R and L, on over BOTH
// and START.
constexpr Box StartBackArea = {0, 0, 35, 20};
constexpr Box StartOnArea = {40, 0, 35, 20};

// The middle of each position's label, OFF to START.
constexpr double StartLabelX[] = {8, 20.5, 30, 47.5, 66.5};

} // namespace korvo6
