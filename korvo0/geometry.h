// Where things lie on the flight instruments' pictures, in bitmap pixels,
// which bitmap ids they are drawn under and which host variables feed them:
// the one copy that the gauges' records, the artwork recipe and the tests
// read, so that a needle's table, its pivot, the marks painted under it and
// the ids that tie them together cannot drift apart. Constant data only.
#pragma once

// By its place in the tree: the artwork generator compiles this header too,
// and it has no framework include path.
#include "gauge_abi.h"

namespace korvo0 {

// ---- Bitmaps ---------------------------------------------------------------

// Each dial's day face and needle; their lit twins are DialLitShift ids on.
constexpr int32_t VsiFaceBitmap = 0x100;
constexpr int32_t VsiNeedleBitmap = 0x101;
constexpr int32_t AsiFaceBitmap = 0x110;
constexpr int32_t AsiNeedleBitmap = 0x111;
constexpr int32_t RpmFaceBitmap = 0x120;
constexpr int32_t RpmNeedleBitmap = 0x121;
constexpr int32_t DialLitShift = 2;

// The altimeter's day face and hands; their lit twins are AltimeterLitShift
// ids on.
constexpr int32_t AltimeterFaceBitmap = 0x130;
constexpr int32_t TenThousandsPointerBitmap = 0x131;
constexpr int32_t ThousandsHandBitmap = 0x132;
constexpr int32_t HundredsHandBitmap = 0x133;
constexpr int32_t AltimeterLitShift = 4;

// The trim wheel's empty ground, and the first of its three roll phases.
constexpr int32_t TrimGroundBitmap = 0x140;
constexpr int32_t TrimWheelBitmap = 0x142;
constexpr int32_t TrimWheelPhases = 3;

// ---- Host variables the gauges read ----------------------------------------

constexpr int32_t VerticalSpeedVariable = 0x41;
// The VSI reads its variable x VsiFeetPerMinutePerUnit as feet per minute,
// the unit of its scale.
constexpr double VsiFeetPerMinutePerUnit = 0.769;
constexpr int32_t AirspeedVariable = 0x3d;
constexpr int32_t EngineRpmVariable = 0x186;
constexpr int32_t AltitudeVariable = 0x4a;
constexpr int32_t PressureSettingVariable = 0x4c;
constexpr int32_t TrimPositionVariable = 0x30f;

// ---- Single-needle dials --------------------------------------------------

// Every dial face; the needles' bitmaps point towards +x with their hub at
// the left end.
constexpr Size DialFaceSize = {302, 302};

// Scales: where on the face the needle points for each value, in ascending
// value; the first and last values bound what the needle callbacks return.
constexpr NonlinearityPoint VsiScale[] = {
    {271, 152, -4000}, {236, 238, -3000}, {148, 274, -2000}, {61, 238, -1000},
    {32, 198, -500},   {24, 152, 0},      {32, 107, 500},    {60, 62, 1000},
    {149, 26, 2000},   {237, 62, 3000},   {273, 150, 4000},
};
constexpr NonlinearityPoint AsiScale[] = {
    {152, 52, 0},    {188, 28, 40},  {245, 69, 60},  {274, 134, 80}, {257, 214, 100},
    {183, 271, 120}, {96, 263, 140}, {33, 195, 160}, {34, 102, 180}, {90, 40, 200},
};
constexpr NonlinearityPoint RpmScale[] = {
    {54, 230, 0},    {23, 150, 500},   {52, 68, 1000},   {126, 24, 1500},
    {211, 39, 2000}, {268, 104, 2500}, {268, 191, 3000}, {213, 259, 3500},
};

// Each needle turns about the face pixel Pivot, where its bitmap's pixel
// NeedlePivot is placed.
constexpr Point VsiPivot = {155, 151};
constexpr Point VsiNeedlePivot = {32, 9};
constexpr Size VsiNeedleSize = {138, 21};

constexpr Point AsiPivot = {150, 150};
constexpr Point AsiNeedlePivot = {14, 10};
constexpr Size AsiNeedleSize = {142, 21};

constexpr Point RpmPivot = {150, 150};
constexpr Point RpmNeedlePivot = {10, 10};
constexpr Size RpmNeedleSize = {138, 21};

// ---- Altimeter --------------------------------------------------------------

constexpr Size AltimeterFaceSize = {302, 302};

// All three hands turn about this face pixel.
constexpr Point AltimeterPivot = {156, 154};

// One scale for every hand: value 0 straight up, one pixel short of a full
// clockwise turn at 999.
constexpr NonlinearityPoint AltimeterHandScale[] = {
    {156, 41, 0.0},
    {155, 41, 999.0},
};

// Each hand's bitmap lies along +x; its pivot pixel goes on AltimeterPivot.
constexpr Point TenThousandsPointerPivot = {67, 60};
constexpr Size TenThousandsPointerSize = {187, 128};
constexpr Point ThousandsHandPivot = {15, 12};
constexpr Size ThousandsHandSize = {104, 27};
constexpr Point HundredsHandPivot = {50, 7};
constexpr Size HundredsHandSize = {174, 17};

// The pressure readout's text box, right of the centre.
constexpr Point PressureReadoutPosition = {170, 138};
constexpr Size PressureReadoutSize = {100, 40};

// The setting knob's click square over the knob picture, split into a left
// (down) and a right (up) half; it runs three pixels off the face's lower edge.
constexpr Box SettingKnobArea = {6, 241, 64, 64};

// ---- Trim wheel ------------------------------------------------------------

constexpr Size TrimWheelSize = {100, 719};

} // namespace korvo0
