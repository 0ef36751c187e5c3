// Where things lie on the throttle quadrant's pictures, in plate pixels: the
// one copy that both the gauge's records and the artwork recipe read, so that
// a handle's travel, the slot cut for it and the labels beside the slot
// cannot drift apart. Constant data only.
#pragma once

// By its place in the tree: the artwork generator compiles this header too,
// and it has no framework include path.
#include "gauge_abi.h"

namespace vantrel {

constexpr Size PlateSize = {320, 329};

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

} // namespace vantrel
