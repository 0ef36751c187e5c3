// Why a gauge draws what it draws: each element of its chain as the last
// evaluation left it (what each callback was given, returned and read),
// what the host made of that (a needle's table and angle, a slider's
// displacement, an icon's picture, a readout's text), whether and how it
// is drawn; and where a click at a point goes. One description for the
// explain command and the live page's inspector, built from what the
// evaluation and the renderer already computed.
#pragma once

#include "host.h"
#include "render.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host::render {

// What the inspection names a host variable by.
struct VariableMention {
    int32_t id = 0;
    std::string name; // the table's name, or the number in hexadecimal
    std::string unit;
    double value = 0.0; // now
};

struct AxisInspection {
    std::string axis;
    std::optional<VariableMention> source; // none for source id 0
    double given = 0.0;
    bool callback = false;
    double returned = 0.0;
    std::vector<VariableMention> reads;
};

struct TableRow {
    double value = 0.0;
    double angle = 0.0; // degrees clockwise from upright
};

struct NeedleInspection {
    double angle = 0.0;  // drawn
    double target = 0.0; // where the value puts it
    int32_t maxRate = 0;
    bool held = false;   // the rate limit kept it from its target this frame
    double turn = 0.0;   // the bitmap's turn
    std::vector<TableRow> table;
    // The value's place: between rows place and place + 1; -1 before the
    // first row, table.size() - 1 beyond the last.
    int place = -1;
    // The first row whose value is below the one before it (a table must
    // ascend), or none.
    std::optional<size_t> outOfOrder;
};

struct ElementInspection {
    size_t index = 0;
    const ElementHeader *element = nullptr;
    std::string kind;
    std::string evaluation; // "evaluated", "hidden", "frozen", "zeroed", "not evaluated yet"
    int32_t failureKey = 0; // the failure that froze or zeroed it
    std::vector<AxisInspection> axes;
    // The values the evaluation left (those eval prints).
    double value = 0.0, x = 0.0, y = 0.0, rotation = 0.0;
    std::optional<NeedleInspection> needle;
    double displacementX = 0.0, displacementY = 0.0; // a slider's, in gauge pixels
    int32_t iconIndex = 0;
    std::string text;
    bool drawn = false;
    std::string notDrawn; // why not, when not
    IRect bounds;         // where it is drawn, in the renderer's target
    bool lit = false;     // lit artwork, kept bright at night
    std::string artwork;  // which artwork and why
    int32_t bitmapId = -1;
    int bitmapWidth = 0, bitmapHeight = 0;
};

struct GaugeInspection {
    std::string gauge;
    int width = 0, height = 0;
    uint8_t ambient = 255;
    std::vector<ElementInspection> elements;
};

// The gauge as its last evaluation and the renderer's last prepare() left
// it (the renderer must have prepared this gauge's items). Build it with
// the gauge inspected (GaugeInstance::setInspected) for the callbacks'
// traces; without, the values and drawing are there and the traces empty.
GaugeInspection inspectGauge(const Host &host, const GaugeInstance &gauge, const GaugeRenderer &renderer,
                             const BitmapSet &bitmaps);

// Where a press at gauge pixel (x, y) goes: the click area that takes it
// (the first in list order holding the point) and what it does, or why
// nothing takes it.
struct PointAnswer {
    int32_t x = 0, y = 0;
    std::optional<size_t> area; // in clickAreas() order
    Box box{};
    int32_t cursor = 0;
    std::string cursorName;
    uint32_t eventId = 0;
    std::string eventName; // the key event's, or empty
    bool function = false; // the area calls the module's mouse function
    uint32_t mouseFlags = 0;
    std::string why; // when no area takes it
};
PointAnswer answerAt(const Host &host, const GaugeInstance &gauge, int32_t x, int32_t y);

// As JSON: one object, the chain under "elements"; the keys eval prints
// (index, kind, resourceId, hidden, value, angle, text, x, y, rotation)
// have the same values here.
std::string inspectionJson(const GaugeInspection &inspection);
std::string pointAnswerJson(const PointAnswer &answer);
// As people read it, a line or a few for each element.
std::string inspectionText(const GaugeInspection &inspection);
std::string pointAnswerText(const PointAnswer &answer);

} // namespace host::render
