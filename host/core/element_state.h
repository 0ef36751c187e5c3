// What the host computes for each element of a gauge instance as it
// evaluates it: what the evaluation (host.h), the needle geometry
// (needle_geometry.h) and the drawing read.
#pragma once

#include "gauge_abi.h"

#include <string>
#include <vector>

namespace host {

// One value an element takes from the host, as its last evaluation went:
// the source variable, what the callback was given and returned, and the
// host variables it read on the way.
struct AxisTrace {
    const char *axis = "";          // "value", "x", "y" or "rotation"
    int32_t source = 0;             // the source variable's id; 0: none
    double given = 0.0;             // the source's value as the callback got it
    double returned = 0.0;          // the callback's value, or the source's without one
    bool called = false;            // the element has a callback
    std::vector<int32_t> reads;     // what the callback read, in the order read
};

// What the last evaluation did with an element. Kept only while the
// gauge is inspected (GaugeInstance::setInspected): a gauge nobody looks
// into is evaluated without it.
struct ElementTrace {
    enum class Outcome { NotYet, Evaluated, Hidden, Frozen, Zeroed };
    Outcome outcome = Outcome::NotYet;
    int32_t failureKey = 0;         // the active failure that froze or zeroed it
    std::vector<AxisTrace> axes;
};

// What the host last computed for one element of a gauge instance.
struct ElementState {
    ElementHeader *element = nullptr;
    bool evaluated = false; // hidden elements are not evaluated
    double value = 0.0;     // Needle, Icon, StringElement
    double x = 0.0;         // Slider, Sprite
    double y = 0.0;
    double rotation = 0.0;  // Sprite
    std::string text;       // StringElement
    // Needle: the drawn angle, degrees clockwise from straight up, unwrapped
    // (needle_geometry.h); it follows value at most maxRate per evaluation.
    double angle = 0.0;
    bool angleShown = false;         // false until the first evaluation
    std::vector<double> tableAngles; // the angle of each table point
    ElementTrace trace;              // while the gauge is inspected
};

} // namespace host
