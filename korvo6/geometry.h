// Where things lie on the navigation and engine-control pictures, in bitmap
// pixels, and which bitmap ids they are drawn under: the one copy that the
// gauges' records, the artwork recipe and the tests read, so that a part's
// pivot, the marks painted for it, the areas clicked over it and the ids
// that tie them together cannot drift apart. Constant data only.
#pragma once

// By its place in the tree: the artwork generator compiles this header too,
// and it has no framework include path.
#include "gauge_abi.h"

namespace korvo6 {

// ---- Bitmaps ---------------------------------------------------------------

// The HSI's day face and parts; their lit twins are HsiLitShift ids on.
constexpr int32_t HsiFaceBitmap = 0x110;
constexpr int32_t HsiNavFlagBitmap = 0x111;
constexpr int32_t HsiCourseKnobBitmap = 0x112;
constexpr int32_t HsiHeadingKnobBitmap = 0x113;
constexpr int32_t HsiToFromBitmap = 0x114;
constexpr int32_t HsiHeadingBugBitmap = 0x115;
constexpr int32_t HsiLeftGlideslopeBitmap = 0x116;
constexpr int32_t HsiRightGlideslopeBitmap = 0x117;
constexpr int32_t HsiCoursePointerBitmap = 0x118;
constexpr int32_t HsiCardBitmap = 0x119;
constexpr int32_t HsiDeviationBarBitmap = 0x120;
constexpr int32_t HsiLitShift = 0x20;

// The fuel selector's empty ground and its handle on OFF, LEFT and RIGHT.
constexpr int32_t FuelGroundBitmap = 0x151;
constexpr int32_t FuelHandleBitmap = 0x152;
constexpr int32_t FuelHandlePictures = 3;

// The start switch's empty ground and its key on OFF, R, L, BOTH and START.
constexpr int32_t StartGroundBitmap = 0x160;
constexpr int32_t StartKeyBitmap = 0x162;
constexpr int32_t StartKeyPictures = 5;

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
