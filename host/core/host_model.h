// What the substitute host knows of the aircraft: the host variables the
// gauges read, by number and name, and what each key event the gauges send
// does to them. One table each, in host_model.cpp.
#pragma once

#include "host.h"
#include "variable_table.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace host {

// The key events the aircraft's gauges send, by the names the host gives
// them (knownKeyEvents() says what each does).
constexpr uint32_t AltimeterSettingUpEvent = 0x1015b;
constexpr uint32_t AltimeterSettingDownEvent = 0x1015c;
constexpr uint32_t CourseDownEvent = 0x1007e;
constexpr uint32_t CourseUpEvent = 0x1007f;
constexpr uint32_t HeadingBugUpEvent = 0x10157;
constexpr uint32_t HeadingBugDownEvent = 0x10158;
constexpr uint32_t FuelSelectorOffEvent = 0x101a3;
constexpr uint32_t FuelSelectorLeftEvent = 0x101a5;
constexpr uint32_t FuelSelectorRightEvent = 0x101a6;
constexpr uint32_t StartSwitchBackEvent = 0x10062;
constexpr uint32_t StartSwitchOnEvent = 0x10063;
constexpr uint32_t StartEngageEvent = 0x102b0;
constexpr uint32_t LeftThrottleSetEvent = 0x1011c;
constexpr uint32_t RightThrottleSetEvent = 0x1011d;
constexpr uint32_t SpoilerSetEvent = 0x100fa;
constexpr uint32_t FlapsSetEvent = 0x100a2;
constexpr uint32_t ParkingBrakeToggleEvent = 0x100d8;

struct KeyEventInfo {
    uint32_t id;
    const char *name;
    const char *effect;
    void (*apply)(Variables &variables, double parameter);
};

// The host as the aircraft's gauges need it: its variables declared by
// hostVariableLines() and its key events applied by applyKeyEvent. Every
// program and test that builds a Host for these gauges builds it with this.
const HostModel &hostModel();

// The host's own variables, as hostVariableLines() declares them.
const std::vector<VariableInfo> &knownVariables();
// The lines that declare the host's own variables, in the form a panel
// file declares its own (variable_table.h).
const char *hostVariableLines();
const std::vector<KeyEventInfo> &knownKeyEvents();
// The key event of that number, or null.
const KeyEventInfo *keyEventInfo(uint32_t id);
// The host's own variable of that number, or null.
const VariableInfo *variableInfo(int32_t id);

// A variable of the host by name, pilot's name or number (decimal or 0x
// hex): a number the host does not know counts while a loaded gauge reads
// it. nullopt when there is no such variable.
std::optional<VariableName> findVariableName(const Host &host, const std::string &word);
// "unknown host variable "word"", with the nearest names the host knows,
// or for a number how to declare it.
std::string unknownVariableMessage(const Host &host, const std::string &word);
// The numbers the loaded gauges read (their chains' sources, and what they
// read for themselves so far) that the host has no declaration of.
std::set<int32_t> undeclaredReads(const Host &host);

// Applies a key event to the host variables; unknown events change nothing.
void applyKeyEvent(Host &host, const KeyEvent &event);

// The panel lights: lit artwork is shown while both variables are non-zero.
constexpr int32_t PanelLightsVariable = 0x0a;
constexpr int32_t PanelPowerVariable = 0x16c;
// Both on or both off.
void setPanelLights(Host &host, bool on);
// True while both are non-zero (not-a-number counts as zero), as the lit
// gauges decide.
bool panelLit(const Host &host);

// Host variables the key events drive that no gauge reads.
constexpr int32_t FlapsHandleVariable = 0x9c;

// ---- The aircraft in the host's units ---------------------------------------

// The vertical speed (0x41) is kept in units that the VSI reads x 0.769 as
// feet per minute: a pilot's feet per minute are the host's units x 0.769.
constexpr int32_t VerticalSpeedVariable = 0x41;
constexpr double VsiFeetPerMinutePerUnit = 0.769;

// The altimeter setting (0x4c), inches of mercury: the host's range, and the
// standard setting a parked aircraft starts at and a setting that is not a
// number steps from.
constexpr int32_t AltimeterSettingVariable = 0x4c;
constexpr double LowestAltimeterSetting = 28.0;
constexpr double HighestAltimeterSetting = 31.0;
constexpr double StandardAltimeterSetting = 29.92;
// One knob step (+1 or -1 hundredth) from setting, in whole hundredths
// within the host's range.
double steppedAltimeterHundredths(double setting, int step);
// The setting as the host keeps it: whole hundredths published a millionth
// above, so that a readout which truncates (as the altimeter's does) shows
// the hundredth set rather than the one below it, which the float64 nearest
// to many hundredths would give.
double keptAltimeterSetting(double hundredths);

// The HSI's course and heading knob pictures (0x2d, 0x6b) turn this many
// degrees for every degree their knob sets.
constexpr double KnobPictureStep = 15.0;

// The levers' full travel in lever units: throttles, spoiler, flaps handle.
constexpr double LeverFullTravel = 16384.0;
// The flaps handle's scale reads 0 to 40 degrees over the full travel:
// 409.6 lever units a degree.
constexpr double FlapsScaleDegrees = 40.0;
constexpr double FlapsUnitsPerDegree = LeverFullTravel / FlapsScaleDegrees;
// The handle's detents, each with the band of readings that rests it there:
// a reading is the lever value in whole degrees of the scale (value /
// FlapsUnitsPerDegree, truncated), and a band runs from the one before's
// highest reading + 1 to its own. The bands are not equally wide.
struct FlapsDetent {
    int degrees;
    int highestReading;
};
constexpr FlapsDetent FlapsDetents[] = {{0, 2}, {5, 7}, {10, 12}, {15, 20}, {25, 27}, {30, 35}, {40, 40}};
// The detent the handle rests at for a lever value, in degrees.
int flapsDetentDegrees(double leverValue);

// The words a pilot sees for the host's numbers: tooltip help ids and
// failure keys. Null for a number the host has no words for.
const char *helpText(int32_t helpId);
const char *failureName(int32_t key);
// What a failure action does to an element, in words ("holds its last
// reading", "reads zero"); null for an action with no effect.
const char *failureActionWords(int32_t action);

// A switch position held only while pressed, as the start key's START: a
// spring returns it when the press that put it there is let go. The
// gauges know nothing of it; the host, like the switch itself, does it.
struct SpringInfo {
    int32_t variable;
    double held;                          // the position the spring returns from
    std::vector<uint32_t> holdingEvents;  // key events that may put it there
    uint32_t returnEvent;                 // carried out on release, from the held position only
    const char *effect;                   // in words
};

const std::vector<SpringInfo> &knownSprings();
// The springs that the key events of one press hold.
std::vector<const SpringInfo *> springsHeldBy(const std::vector<KeyEvent> &events);
// Lets go: each spring whose variable is at its held position gets its
// return event carried out (through the host's key event effect, so that a
// link carries it too). Returns the events carried out.
std::vector<KeyEvent> releaseSprings(Host &host, const std::vector<const SpringInfo *> &springs);

} // namespace host
