// What the host computes for each element of a gauge instance as it
// evaluates it: what the evaluation (host.h), the needle geometry
// (needle_geometry.h) and the drawing read.
#pragma once

#include "gauge_abi.h"

#include <string>
#include <vector>

namespace host {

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
};

} // namespace host
