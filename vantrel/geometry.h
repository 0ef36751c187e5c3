// Where things lie on the throttle quadrant's pictures, in plate pixels,
// which bitmap ids they are drawn under, where they are clicked and which host
// variables move them: the one copy that the gauge's records, the artwork
// recipe and the tests read, so that a handle's travel, the slot cut for it,
// the labels beside the slot and the areas clicked over it cannot drift
// apart. Constant data only.
#pragma once

// By its place in the tree: the artwork generator compiles this header too,
// and it has no framework include path.
#include "gauge_abi.h"

#include <iterator>

namespace vantrel {

constexpr Size PlateSize = {320, 329};

// ---- Bitmaps ---------------------------------------------------------------

constexpr int32_t PlateBitmap = 0x100;
constexpr int32_t ParkingBrakeBitmap = 0x1100; // released; set is the next id
constexpr int32_t ParkingBrakePictures = 2;
constexpr int32_t LeftThrottleBitmap = 0x1200;
constexpr int32_t RightThrottleBitmap = 0x1300;
constexpr int32_t SpoilerBitmap = 0x1400;
constexpr int32_t FlapsBitmap = 0x1500;

// ---- Host variables that move the handles ----------------------------------

constexpr int32_t ParkingBrakeId = 0x143;
constexpr int32_t SpoilerId = 0x145;
constexpr int32_t LeftThrottleId = 0x80;
constexpr int32_t RightThrottleId = 0xa3;

// ---- Click areas -----------------------------------------------------------

// The parking brake handle; the spoiler's slot; each throttle's slot, and the
// strip between them that moves both, one column apart from each; the flaps
// slot.
constexpr Box ParkingBrakeArea = {3, 262, 87, 66};
constexpr Box SpoilerArea = {3, 19, 51, 148};
constexpr int32_t ThrottleAreasTop = 20;
constexpr int32_t ThrottleAreasHeight = 261;
constexpr Box LeftThrottleArea = {68, ThrottleAreasTop, 67, ThrottleAreasHeight};
constexpr Box BothThrottlesArea = {LeftThrottleArea.x + LeftThrottleArea.width + 1, ThrottleAreasTop, 37,
                                   ThrottleAreasHeight};
constexpr Box RightThrottleArea = {BothThrottlesArea.x + BothThrottlesArea.width + 1, ThrottleAreasTop,
                                   LeftThrottleArea.width, ThrottleAreasHeight};
constexpr Box FlapsArea = {245, 154, 65, 158};

// What a click sends for the row it is in, counted from its area's top: a
// throttle's idle row and its lever units a row above it (forward) or below
// it (reverse); the spoiler's and the flaps' lever units a row down, from 0
// at the top row to the full travel.
constexpr int32_t ThrottleIdleRow = 131;
constexpr double ThrottleUnitsPerRow = 125.06;
constexpr int32_t SpoilerUnitsPerRow = 192;
constexpr int32_t FlapsUnitsPerRow = 178;

// Full travel of every lever, in lever units.
constexpr int32_t LeverFullTravel = 16384;

// Each handle's bitmap and where its top-left corner stands with its lever
// at 0: throttles at idle, the spoiler at RET, the flaps at 0.
constexpr Size ParkingBrakeSize = {91, 65};
constexpr Point ParkingBrakePosition = {3, 261};
constexpr Size ThrottleSize = {83, 97};
constexpr Point LeftThrottlePosition = {66, 156};
constexpr Point RightThrottlePosition = {160, 156};
constexpr Size SpoilerSize = {54, 61};
constexpr Point SpoilerPosition = {3, 16};
constexpr Size FlapsSize = {44, 26};
constexpr Point FlapsPosition = {246, 152};

// Pixels each handle moves over a lever's full travel: throttles rise at
// full forward thrust (and fall as far at full reverse), the spoiler falls
// from RET to EXT, the flaps from 0 to their last detent. Divided by the
// full travel they are the sliders' scales, in pixels per lever unit.
constexpr double ThrottleTravel = 104.8;
constexpr double SpoilerTravel = 106;
constexpr double FlapsTravel = 134;

constexpr double ThrottleScale = -ThrottleTravel / LeverFullTravel; // -0.006396484375
constexpr double SpoilerScale = SpoilerTravel / LeverFullTravel;    // 0.0064697265625
constexpr double FlapsScale = FlapsTravel / LeverFullTravel;        // 0.0081787109375

// The seven flaps detents, 0 to full travel in sixths (rounded), one per
// label on the plate.
constexpr int32_t FlapsDetents[] = {0, 2731, 5461, 8192, 10923, 13653, 16384};

// The flaps lever's scale reads 0 to 40 degrees over its full travel, 409.6
// lever units a degree; each detent's label, in those degrees.
constexpr double FlapsScaleDegrees = 40.0;
constexpr double FlapsUnitsPerDegree = LeverFullTravel / FlapsScaleDegrees;
constexpr int32_t FlapsDetentDegrees[] = {0, 5, 10, 15, 25, 30, 40};
// The handle rests at the detent whose band holds the commanded value's
// reading in whole degrees (value / FlapsUnitsPerDegree, truncated): each
// band runs from the one before's highest reading + 1 to its own. The bands
// are not equally wide.
constexpr int32_t FlapsBandHighestReading[] = {2, 7, 12, 20, 27, 35, 40};
static_assert(std::size(FlapsDetentDegrees) == std::size(FlapsDetents) &&
              std::size(FlapsBandHighestReading) == std::size(FlapsDetents));

} // namespace vantrel
