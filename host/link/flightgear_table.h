// What FlightGear's properties mean to the host: one table from FlightGear's
// property names to the host variables, with the unit conversion beside each
// row, and one from the key events the gauges send to the properties they
// set. Nothing here talks to FlightGear; flightgear_link.h does.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace host::link {

// No value: FlightGear has given none, or a row has no second property.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// One way to fill a host variable from FlightGear. A variable may have
// several rows: they are alternatives, and the first one whose properties
// the aircraft has is used (for reading and for the key events alike).
struct PropertyLink {
    int32_t variable;
    const char *property; // FlightGear's property path
    // A second property the conversion reads, or null.
    const char *second;
    // FlightGear's value(s) in the host's unit; second is NaN for one-property
    // rows. Null for a panel's flightgear line: value x scale + offset.
    double (*toHost)(double value, double second);
    const char *conversion; // the same, in words (docs/flightgear.md)
    // Used as soon as the property exists, before it has a value: a setting
    // an aircraft creates empty and fills only when someone sets it (the
    // c172p's heading bug). Other rows need every property with a value.
    bool evenEmpty = false;
    double scale = 1.0;
    double offset = 0.0;

    double convert(double value, double second) const
    {
        return toHost ? toHost(value, second) : value * scale + offset;
    }
};

const std::vector<PropertyLink> &flightGearTable();

// What a key event does on FlightGear: it sets the properties of the row in
// use for its variable.
struct EventLink {
    uint32_t event;
    int32_t variable;
    const char *effect; // in words
    // The new values of the row's property and second property from their
    // current values (NaN when FlightGear has given none), the host's
    // current value of the variable and the event's parameter. NaN leaves a
    // property alone.
    struct Values {
        double value;
        double second;
    };
    Values (*apply)(double value, double second, double hostValue, int32_t parameter);
};

const std::vector<EventLink> &flightGearEvents();
// The event's row, or null when the event has no FlightGear effect.
const EventLink *findEventLink(uint32_t event);

// A property path as FlightGear writes it back: index [0] left out.
std::string normalizedPath(std::string_view path);

// Both tables as Markdown, for docs/flightgear.md.
std::string tableMarkdown();

} // namespace host::link
