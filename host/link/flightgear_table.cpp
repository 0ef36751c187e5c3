/*
 * Holds the two static tables that tie FlightGear's properties to host variables and key events to
 * property sets, with the small conversions they point at. A PropertyLink row's toHost takes the
 * property's value and a second one (NaN when the row has none) and gives the host's unit. An
 * EventLink's apply takes FlightGear's current values, the host's value and the event parameter
 * and returns the values to set, NaN leaving a property alone. findEventLink looks events up,
 * normalizedPath drops "[0]" so paths match FlightGear's echoes, and tableMarkdown prints both
 * tables.
 */
#include "flightgear_table.h"

#include "host_model.h"
#include "numbers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

namespace host::link {
namespace {

// Every conversion has the shape double(value, second) so it can sit in a table row as a plain
// function pointer; the one-property ones ignore second.
double same(double value, double) { return value; }
double truth(double value, double) { return value != 0.0 ? 1.0 : 0.0; }
// Strictly above zero gives 1: zero and any negative value give 0.
double positive(double value, double) { return value > 0.0 ? 1.0 : 0.0; }
double negated(double value, double) { return -value; }
double degrees(double value, double) { return wrapDegrees(value); }
double knobPicture(double value, double) { return wrapDegrees(value * KnobPictureStep); }
double feetPerMinute(double value, double) { return value / VsiFeetPerMinutePerUnit; }
// Feet per second times 60 is feet per minute, then the same divisor as feetPerMinute, so both VSI
// rows fill the variable in one unit.
double feetPerSecond(double value, double) { return value * 60.0 / VsiFeetPerMinutePerUnit; }
double lever(double value, double) { return value * LeverFullTravel; }
// Any positive value is the full 32767; zero or below is released.
double parkingBrake(double value, double) { return value > 0.0 ? 32767.0 : 0.0; }

// Kept as the host model keeps it, so that the altimeter's truncating readout
// shows the hundredth FlightGear has.
double altimeterSetting(double value, double)
{
    // Rounded to whole hundredths before the host keeps it: 29.921 becomes 2992.
    return keptAltimeterSetting(std::round(value * 100.0));
}

// TO wins when FlightGear raises both flags: to 1, from 1 gives 1.
double toFrom(double to, double from) { return to != 0.0 ? 1.0 : from != 0.0 ? 2.0 : 0.0; }

double startSwitch(double magnetos, double starter)
{
    // A running starter wins over the magnetos: magnetos 3, starter 1 gives 4. Otherwise the
    // magnetos are cut to a whole position in 0 to 3, so 2.7 gives 2 and 5 gives 3.
    return starter != 0.0 ? 4.0 : std::clamp(std::trunc(magnetos), 0.0, 3.0);
}

double fuelSelector(double left, double right)
{
    const bool l = left != 0.0, r = right != 0.0;
    // Each tank counts as selected when non-zero: left 1, right 0 gives 2.
    return l && r ? 1.0 : l ? 2.0 : r ? 3.0 : 0.0;
}

// The key events' effects, on FlightGear's units.

// Values for one property.
EventLink::Values one(double value) { return {value, NaN}; }

// The altimeter knob: one hundredth within the host's range.
EventLink::Values settingStep(double setting, double hostSetting, int step)
{
    // Until FlightGear gives a setting (NaN), the step starts from the host's value; the result
    // comes back in hundredths and is divided to inches.
    return one(steppedAltimeterHundredths(std::isnan(setting) ? hostSetting : setting, step) / 100.0);
}

// The HSI knobs: one degree, kept in 0 to 359; a setting FlightGear has not
// given yet starts from the host's.
EventLink::Values degreeStep(double value, double hostValue, int step)
{
    // The host's value stands in while FlightGear has given none; with neither, the step starts at
    // 0.
    double from = std::isnan(value) ? hostValue : value;
    if (std::isnan(from))
        from = 0.0;
    // Rounded before the step, so 359.6 and +1 give 361, which wrapDegrees brings back into range.
    return one(wrapDegrees(std::round(from) + step));
}

double leverFraction(int32_t parameter)
{
    // A negative parameter (a reversing lever) gives 0, and one at LeverFullTravel or beyond gives
    // 1.
    return std::clamp(parameter / LeverFullTravel, 0.0, 1.0);
}

// The start switch's position from FlightGear's magnetos and starter, and back.
EventLink::Values startPosition(double position)
{
    const double p = std::clamp(position, 0.0, 4.0);
    // Magnetos take the position up to 3 and the starter is on at 4 only: 4 gives {3, 1}, 2 gives
    // {2, 0}, and a position below 0 clamps to 0.
    return {std::min(p, 3.0), p == 4.0 ? 1.0 : 0.0};
}

EventLink::Values startStep(double magnetos, double starter, double hostValue, int step)
{
    // The present position is rebuilt from FlightGear's magnetos and starter (a missing starter
    // read as off), or taken from the host while the magnetos are missing. For example, magnetos 3
    // and starter 0 with step +1 give 4, that is {3, 1}.
    const double from = std::isnan(magnetos) ? hostValue : startSwitch(magnetos, std::isnan(starter) ? 0.0 : starter);
    return startPosition((std::isnan(from) ? 0.0 : from) + step);
}

} // namespace

// A function-local static, built once on the first call; the reference stays valid for the
// program's life.
const std::vector<PropertyLink> &flightGearTable()
{
    // Alternatives for one variable follow each other, the preferred first.
    static const std::vector<PropertyLink> table = {
        // Altimetro
        {0x4a, "/instrumentation/altimeter/indicated-altitude-ft", nullptr, same, "feet, as they are"},
        {0x4a, "/position/altitude-ft", nullptr, same, "feet, as they are (no altimeter: the true altitude)"},
        {0x4c, "/instrumentation/altimeter/setting-inhg", nullptr, altimeterSetting,
         "inches of mercury, to the hundredth (+ 0.000001, as the host keeps it)"},
        // Asi
        {0x3d, "/instrumentation/airspeed-indicator/indicated-speed-kt", nullptr, same, "knots, as they are"},
        {0x3d, "/velocities/airspeed-kt", nullptr, same, "knots, as they are (no airspeed indicator)"},
        // Vsi
        {0x41, "/instrumentation/vertical-speed-indicator/indicated-speed-fpm", nullptr, feetPerMinute,
         "feet per minute / 0.769"},
        {0x41, "/velocities/vertical-speed-fps", nullptr, feetPerSecond,
         "feet per second x 60 / 0.769 (no vertical speed indicator)"},
        // Rpm
        {0x186, "/engines/active-engine/rpm", nullptr, same, "rpm, as they are (the engine the c172p flies)"},
        {0x186, "/engines/engine[0]/rpm", nullptr, same, "rpm, as they are"},
        // TrimMove: the wheel counts steps of 1/2000 and wraps every 0.128, so
        // FlightGear's -1 to 1 is taken as it is: a trim that moves rolls the
        // wheel one way while it rises and the other while it falls.
        {0x30f, "/controls/flight/elevator-trim", nullptr, same, "-1 to 1, as it is"},
        // hsi
        {0x54, "/instrumentation/heading-indicator/indicated-heading-deg", nullptr, degrees,
         "degrees, within 0 to 360"},
        {0x54, "/orientation/heading-magnetic-deg", nullptr, degrees,
         "degrees, within 0 to 360 (no heading indicator: the magnetic heading)"},
        {0x357, "/autopilot/settings/heading-bug-deg", nullptr, degrees, "degrees, within 0 to 360", true},
        {0x6b, "/autopilot/settings/heading-bug-deg", nullptr, knobPicture,
         "bug x 15 degrees, within 0 to 360: the knob turns with the bug", true},
        {0x356, "/instrumentation/nav[0]/radials/selected-deg", nullptr, degrees, "degrees, within 0 to 360"},
        {0x2d, "/instrumentation/nav[0]/radials/selected-deg", nullptr, knobPicture,
         "course x 15 degrees, within 0 to 360: the knob turns with the course"},
        {0x351, "/instrumentation/nav[0]/heading-needle-deflection-norm", nullptr, same,
         "-1 to 1, as it is (positive: the course lies to the right)"},
        {0x352, "/instrumentation/nav[0]/gs-needle-deflection-norm", nullptr, negated,
         "-1 to 1, negated (FlightGear's positive is fly up; the HSI's pointers go down for positive)"},
        {0x2b, "/instrumentation/nav[0]/to-flag", "/instrumentation/nav[0]/from-flag", toFrom,
         "TO gives 1, FROM 2, neither 0"},
        {0x353, "/instrumentation/nav[0]/in-range", nullptr, truth, "true 1, false 0"},
        {0x354, "/instrumentation/nav[0]/gs-in-range", nullptr, truth, "true 1, false 0"},
        // vantrel: an aircraft with one engine drives both levers.
        {0x80, "/controls/engines/current-engine/throttle", nullptr, lever,
         "0 to 1 x 16384 (the engine the c172p flies)"},
        {0x80, "/controls/engines/engine[0]/throttle", nullptr, lever, "0 to 1 x 16384"},
        {0xa3, "/controls/engines/current-engine/throttle", nullptr, lever,
         "0 to 1 x 16384 (the c172p's one engine: both levers)"},
        {0xa3, "/controls/engines/engine[1]/throttle", "/engines/engine[1]/running", lever,
         "0 to 1 x 16384, when the second engine reports whether it runs (a twin)"},
        {0xa3, "/controls/engines/engine[0]/throttle", nullptr, lever, "0 to 1 x 16384 (one engine: both levers)"},
        {0x145, "/controls/flight/spoilers", nullptr, lever, "0 to 1 x 16384"},
        {FlapsHandleVariable, "/controls/flight/flaps", nullptr, lever,
         "0 to 1 x 16384 (the lever's 0 to 40 scale, 409.6 units a degree)"},
        {0x143, "/sim/model/c172p/brake-parking", nullptr, parkingBrake, "set 32767, released 0 (the c172p's handle)"},
        {0x143, "/controls/gear/brake-parking", nullptr, parkingBrake, "more than 0: 32767, else 0"},
        // Start
        {0x84, "/controls/switches/magnetos", "/controls/switches/starter", startSwitch,
         "starter on: 4 (START), else the magnetos 0 to 3 (the c172p's key)"},
        {0x84, "/controls/engines/engine[0]/magnetos", "/controls/engines/engine[0]/starter", startSwitch,
         "starter on: 4 (START), else the magnetos 0 to 3"},
        // Fuel_Selector
        {0x133, "/consumables/fuel/tank[0]/selected", "/consumables/fuel/tank[1]/selected", fuelSelector,
         "both tanks 1 (BOTH), the left alone 2, the right alone 3, neither 0"},
        // The lit gauges
        {PanelLightsVariable, "/controls/lighting/instruments-norm", nullptr, positive,
         "more than 0: 1, else 0 (the instrument lights' knob)"},
        {PanelPowerVariable, "/systems/electrical/outputs/instrument-lights", nullptr, positive,
         "more than 0 volts: 1, else 0"},
    };
    return table;
}

const std::vector<EventLink> &flightGearEvents()
{
    // Each captureless lambda becomes the row's apply pointer, called with (value, second,
    // hostValue, parameter) of the row in use. The fuel selector rows set both tank flags outright
    // and ignore what FlightGear had.
    static const std::vector<EventLink> events = {
        {AltimeterSettingUpEvent, AltimeterSettingVariable, "setting up one hundredth, to 31.00",
         [](double v, double, double h, int32_t) { return settingStep(v, h, +1); }},
        {AltimeterSettingDownEvent, AltimeterSettingVariable, "setting down one hundredth, to 28.00",
         [](double v, double, double h, int32_t) { return settingStep(v, h, -1); }},
        {CourseUpEvent, 0x356, "course up one degree", [](double v, double, double h, int32_t) { return degreeStep(v, h, +1); }},
        {CourseDownEvent, 0x356, "course down one degree",
         [](double v, double, double h, int32_t) { return degreeStep(v, h, -1); }},
        {HeadingBugUpEvent, 0x357, "bug up one degree", [](double v, double, double h, int32_t) { return degreeStep(v, h, +1); }},
        {HeadingBugDownEvent, 0x357, "bug down one degree", [](double v, double, double h, int32_t) { return degreeStep(v, h, -1); }},
        {FuelSelectorOffEvent, 0x133, "both tanks off", [](double, double, double, int32_t) { return EventLink::Values{0, 0}; }},
        {FuelSelectorLeftEvent, 0x133, "the left tank alone", [](double, double, double, int32_t) { return EventLink::Values{1, 0}; }},
        {FuelSelectorRightEvent, 0x133, "the right tank alone", [](double, double, double, int32_t) { return EventLink::Values{0, 1}; }},
        {StartSwitchBackEvent, 0x84, "one position back: magnetos = min(position, 3), starter on at 4 only",
         [](double m, double s, double h, int32_t) { return startStep(m, s, h, -1); }},
        {StartSwitchOnEvent, 0x84, "one position on, as above",
         [](double m, double s, double h, int32_t) { return startStep(m, s, h, +1); }},
        {StartEngageEvent, 0x84, "START: magnetos 3, starter on",
         [](double, double, double, int32_t) { return startPosition(4.0); }},
        {LeftThrottleSetEvent, 0x80, "throttle = lever / 16384, within 0 to 1 (no reverse)",
         [](double, double, double, int32_t p) { return one(leverFraction(p)); }},
        {RightThrottleSetEvent, 0xa3, "throttle = lever / 16384, within 0 to 1 (one engine: the same throttle)",
         [](double, double, double, int32_t p) { return one(leverFraction(p)); }},
        {SpoilerSetEvent, 0x145, "spoilers = lever / 16384, within 0 to 1",
         [](double, double, double, int32_t p) { return one(leverFraction(p)); }},
        {FlapsSetEvent, FlapsHandleVariable, "flaps = the degrees of the lever's detent / 40",
         [](double, double, double, int32_t p) { return one(flapsDetentDegrees(p) / FlapsScaleDegrees); }},
        {ParkingBrakeToggleEvent, 0x143, "set when released, released when set",
         [](double v, double, double h, int32_t) {
             // FlightGear's value decides while it has given one; the host's value only before
             // that. The result is the property's own 0 or 1, not the host's 32767.
             const bool set = std::isnan(v) ? h > 0.0 : v > 0.0;
             return one(set ? 0.0 : 1.0);
         }},
    };
    return events;
}

const EventLink *findEventLink(uint32_t event)
{
    const auto &events = flightGearEvents();
    // Linear search; the first row for an event wins.
    const auto found = std::find_if(events.begin(), events.end(), [event](const auto &e) { return e.event == event; });
    // Null tells the caller that the event has no FlightGear effect.
    return found == events.end() ? nullptr : &*found;
}

std::string normalizedPath(std::string_view path)
{
    std::string out;
    out.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        // substr near the end returns fewer than three characters, so the test is safe there.
        // "/engines/engine[0]/rpm" gives "/engines/engine/rpm", while "[1]" and "[10]" stay.
        if (path.substr(i, 3) == "[0]") {
            // Together with the loop's increment this skips all three characters of "[0]".
            i += 2;
            continue;
        }
        out += path[i];
    }
    return out;
}

std::string tableMarkdown()
{
    // An unknown variable shows as "?" and does not stop the table.
    auto name = [](int32_t variable) {
        const VariableInfo *info = variableInfo(variable);
        return std::string(info ? info->name : "?");
    };
    std::ostringstream out;
    out << "| Host variable | FlightGear property | Conversion |\n|---|---|---|\n";
    for (const PropertyLink &row : flightGearTable()) {
        out << "| `" << name(row.variable) << "` | `" << row.property << "`";
        // A row's second property and its evenEmpty flag are both shown in the property column.
        if (row.second)
            out << " and `" << row.second << "`";
        out << (row.evenEmpty ? " (even empty)" : "") << " | " << row.conversion << " |\n";
    }
    out << "\n| Key event | Host variable | On FlightGear |\n|---|---|---|\n";
    for (const EventLink &event : flightGearEvents()) {
        const KeyEventInfo *info = keyEventInfo(event.event);
        out << "| `" << (info ? info->name : "?") << "` | `" << name(event.variable) << "` | " << event.effect
            << " |\n";
    }
    return out.str();
}

} // namespace host::link
