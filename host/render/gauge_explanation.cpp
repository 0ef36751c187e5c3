/*
 * Turns a gauge's live state into a report and serialises it: inspectGauge builds one
 * ElementInspection per element from the host's variables, the gauge's element states, the
 * renderer's draw items and the bitmap set. answerAt separately resolves a point to one of the
 * gauge's click areas. Each result has a JSON writer and an indented text writer that read only
 * the inspection structs. An ElementInspection keeps a pointer to its element header, which both
 * writers dereference, so the gauge must outlive the inspection until it is written out.
 */
#include "gauge_explanation.h"

#include "conversions.h"
#include "host_model.h"
#include "json.h"
#include "mouse_list.h"
#include "needle_geometry.h"
#include "numbers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace host::render {
namespace {

// Reads the value for any id; the name and unit come from the variable table when it knows the id,
// and otherwise the name is the id in hex and the unit stays empty.
VariableMention mention(const Host &host, int32_t id)
{
    VariableMention m{.id = id, .value = host.variables().get(id)};
    if (const VariableInfo *info = host.variables().table().info(id)) {
        m.name = info->name;
        m.unit = info->unit;
    } else {
        m.name = hex(static_cast<uint32_t>(id));
    }
    return m;
}

// NotYet breaks out of the switch, so it and any value outside the enum all fall to the same
// label.
const char *evaluationName(ElementTrace::Outcome outcome)
{
    switch (outcome) {
    case ElementTrace::Outcome::Evaluated: return "evaluated";
    case ElementTrace::Outcome::Hidden: return "hidden";
    case ElementTrace::Outcome::Frozen: return "frozen";
    case ElementTrace::Outcome::Zeroed: return "zeroed";
    case ElementTrace::Outcome::NotYet: break;
    }
    return "not evaluated yet";
}

// held is set only when the needle has a positive rate limit, a finite target, and a target more
// than 1e-9 from the shown angle.
NeedleInspection inspectNeedle(const Needle &needle, const ElementState &state)
{
    NeedleInspection n{.angle = state.angle,
                       .target = needleTargetAngle(needle, state.tableAngles, state.value),
                       .maxRate = needle.maxRate,
                       .turn = bitmapTurn(needle, state.angle)};
    n.held = needle.maxRate > 0 && std::isfinite(n.target) && std::abs(n.target - state.angle) > 1e-9;
    // The table is listed only when the stored angles match the row count, so a stale or partial
    // angle list produces no table.
    if (hasTable(needle) && state.tableAngles.size() == static_cast<size_t>(needle.nonlinearityCount)) {
        for (int32_t i = 0; i < needle.nonlinearityCount; ++i) {
            n.table.push_back({needle.nonlinearity[i].value, state.tableAngles[static_cast<size_t>(i)]});
            // Keeps the first row whose value drops below the previous row's; later drops are
            // ignored because outOfOrder is already set.
            if (i > 0 && !n.outOfOrder && needle.nonlinearity[i].value < needle.nonlinearity[i - 1].value)
                n.outOfOrder = static_cast<size_t>(i);
        }
        // place ends on the last row of the leading run whose values do not exceed the current
        // value. For rows 0, 10 and 20 with a value of 15, place becomes 1; with a value of -5 it
        // keeps its initial value, which the text writer treats as -1, before the first row.
        for (size_t i = 0; i < n.table.size() && state.value >= n.table[i].value; ++i)
            n.place = static_cast<int>(i);
    }
    return n;
}

// Which artwork an element is drawn in, and why.
std::string artworkOf(size_t index, const std::vector<bool> &lit, uint8_t ambient)
{
    // The lit set is recognised by lit[1]; lit element i is paired with day element i + half. With
    // six elements, half is 3: element 1 if lit pairs with 4, element 4 pairs back with 1, and
    // elements 0 and 3 count as background.
    const size_t half = lit.size() / 2;
    const bool hasLitSet = half > 0 && lit[1];
    // The shading note is empty at full ambient 255.
    const std::string shade =
        ambient == 255 ? "" : ", shaded to " + std::to_string(ambient) + " of 255 for the night";
    if (index < lit.size() && lit[index])
        return "lit artwork, the night twin of element " + std::to_string(index + half) + ", never shaded";
    if (hasLitSet && index > half)
        return "day artwork, the twin of lit element " + std::to_string(index - half) + shade;
    if (hasLitSet)
        return "the background, under both sets" + shade;
    return "day artwork (the gauge has no lit set)" + shade;
}

std::string cursorName(int32_t cursor)
{
    switch (cursor) {
    case CursorUp: return "up";
    case CursorDown: return "down";
    case CursorHand: return "hand";
    case CursorNone: return "none";
    // Cursor codes without a name are printed as their number.
    default: return std::to_string(cursor);
    }
}

std::string mentionJson(const VariableMention &m)
{
    return "{\"id\":" + std::to_string(m.id) + ",\"name\":" + json::string(m.name) + ",\"unit\":" +
           json::string(m.unit) + ",\"value\":" + json::number(m.value) + "}";
}

std::string rectJson(const IRect &r)
{
    return "[" + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
           std::to_string(r.height) + "]";
}

// The values eval prints for the element's kind, with eval's keys.
std::string evalValuesJson(const ElementInspection &e)
{
    // Each fragment starts with a comma so it can be appended after the fixed keys; kinds not
    // listed add nothing.
    switch (e.element->kind) {
    case KindNeedle:
        return ",\"value\":" + json::number(e.value) + ",\"angle\":" + json::number(printedAngle(e.needle->angle));
    case KindIcon: return ",\"value\":" + json::number(e.value);
    case KindString: return ",\"value\":" + json::number(e.value) + ",\"text\":" + json::string(e.text);
    case KindSlider: return ",\"x\":" + json::number(e.x) + ",\"y\":" + json::number(e.y);
    case KindSprite:
        return ",\"x\":" + json::number(e.x) + ",\"y\":" + json::number(e.y) +
               ",\"rotation\":" + json::number(e.rotation);
    default: return "";
    }
}

std::string mentionText(const VariableMention &m)
{
    // The unit and its space are left out when the unit is empty.
    return m.name + " " + shortNumber(m.value) + (m.unit.empty() ? "" : " " + m.unit);
}

} // namespace

GaugeInspection inspectGauge(const Host &host, const GaugeInstance &gauge, const GaugeRenderer &renderer,
                             const BitmapSet &bitmaps)
{
    GaugeInspection inspection{
        .gauge = gauge.name(), .width = renderer.width(), .height = renderer.height(), .ambient = renderer.ambient()};
    const std::vector<bool> lit = litSet(gauge);
    const std::vector<DrawItem> &items = renderer.items();
    const auto &elements = gauge.elements();
    for (size_t i = 0; i < elements.size(); ++i) {
        const ElementState &state = elements[i];
        const ElementHeader &e = *state.element;
        ElementInspection &out = inspection.elements.emplace_back();
        out.index = i;
        out.element = &e;
        out.kind = kindName(e.kind);
        out.evaluation = evaluationName(state.trace.outcome);
        // Without a trace pass, an evaluated element's label comes from its hidden flag instead of
        // the trace outcome.
        if (!gauge.inspected() && state.evaluated)
            out.evaluation = (e.imageFlags & HiddenFlag) ? "hidden" : "evaluated";
        out.failureKey = state.trace.failureKey;
        for (const AxisTrace &trace : state.trace.axes) {
            AxisInspection &axis = out.axes.emplace_back();
            axis.axis = trace.axis;
            // A source id of 0 means the axis has no source, and the mention is left unset.
            if (trace.source)
                axis.source = mention(host, trace.source);
            axis.given = trace.given;
            axis.callback = trace.called;
            axis.returned = trace.returned;
            for (int32_t id : trace.reads)
                axis.reads.push_back(mention(host, id));
        }
        out.value = state.value;
        out.x = state.x;
        out.y = state.y;
        out.rotation = state.rotation;
        out.bitmapId = e.resourceId;
        switch (e.kind) {
        // The cast depends on kind being KindNeedle; the other casts below rely on their kind
        // tests in the same way.
        case KindNeedle: out.needle = inspectNeedle(reinterpret_cast<const Needle &>(e), state); break;
        case KindIcon:
            out.iconIndex = gauge::truncateToInt32(state.value);
            // The sum is taken in 64 bits and then narrowed. For resource 100 and a value of 2.7,
            // the index truncates to 2 and the bitmap is 102.
            out.bitmapId = static_cast<int32_t>(int64_t{e.resourceId} + out.iconIndex);
            break;
        case KindString:
            out.text = state.text;
            // A string element draws no bitmap; -1 skips the bitmap lookup here and the bitmap
            // fields in both writers.
            out.bitmapId = -1;
            break;
        default: break;
        }
        // Draw items are matched to elements by position. Any element past the end of the items,
        // or whose item is Nothing, is reported as not drawn.
        if (i < items.size() && items[i].kind != DrawItem::Kind::Nothing) {
            out.drawn = true;
            out.bounds = items[i].bounds;
            if (e.kind == KindSlider) {
                // The map's e and f act as the drawn offset; subtracting the element's own
                // position gives how far the slider moved.
                out.displacementX = items[i].gaugeMap.e - e.position.x;
                out.displacementY = items[i].gaugeMap.f - e.position.y;
            }
        } else {
            out.notDrawn = whyNotDrawn(bitmaps, state);
            // whyNotDrawn returning nothing is taken to mean the element lies wholly outside the
            // gauge.
            if (out.notDrawn.empty())
                out.notDrawn = "nothing of it falls inside the gauge";
        }
        // If the bitmap id is not found in the set, the width and height keep their initial
        // values.
        if (out.bitmapId >= 0)
            if (const Bitmap *bitmap = bitmaps.find(out.bitmapId)) {
                out.bitmapWidth = bitmap->width();
                out.bitmapHeight = bitmap->height();
            }
        out.lit = i < lit.size() && lit[i];
        out.artwork = artworkOf(i, lit, inspection.ambient);
    }
    return inspection;
}

PointAnswer answerAt(const Host &host, const GaugeInstance &gauge, int32_t x, int32_t y)
{
    PointAnswer answer{.x = x, .y = y};
    answer.area = host.areaAt(gauge, x, y);
    if (!answer.area) {
        // The reason distinguishes a gauge with no mouse list from a point that misses every area
        // in the list.
        answer.why = gauge.header().mouseRects ? "no click area of the gauge's mouse list holds this point"
                                               : "the gauge has no mouse list";
        return answer;
    }
    // area indexes the list that clickAreas builds from the same mouse rects that areaAt searched.
    const ClickArea area = clickAreas(gauge.header().mouseRects)[*answer.area];
    answer.box = area.box;
    answer.cursor = area.rect->cursor;
    answer.cursorName = cursorName(area.rect->cursor);
    answer.eventId = area.rect->eventId;
    if (answer.eventId)
        if (const KeyEventInfo *info = keyEventInfo(answer.eventId))
            answer.eventName = info->name;
    // A key event takes precedence: the mouse function is reported only for areas that carry no
    // event id.
    answer.function = !answer.eventId && area.rect->function;
    answer.mouseFlags = area.rect->mouseFlags;
    if (!answer.eventId && !answer.function)
        answer.why = "the area names neither a key event nor a mouse function";
    return answer;
}

std::string inspectionJson(const GaugeInspection &inspection)
{
    std::string out = "{\"gauge\":" + json::string(inspection.gauge) + ",\"width\":" +
                      std::to_string(inspection.width) + ",\"height\":" + std::to_string(inspection.height) +
                      ",\"ambient\":" + std::to_string(inspection.ambient) + ",\"elements\":[";
    for (const ElementInspection &e : inspection.elements) {
        const ElementHeader &header = *e.element;
        // The separator depends on index 0 being the first element, which holds because
        // inspectGauge numbers elements in order.
        out += e.index ? ",{" : "{";
        out += "\"index\":" + std::to_string(e.index) + ",\"kind\":" + json::string(e.kind) +
               ",\"resourceId\":" + std::to_string(header.resourceId) +
               ",\"hidden\":" + ((header.imageFlags & HiddenFlag) ? "true" : "false");
        out += evalValuesJson(e);
        out += ",\"evaluation\":" + json::string(e.evaluation);
        if (e.failureKey) {
            // An unknown failure key is still written, with an empty name.
            const char *name = failureName(e.failureKey);
            out += ",\"failure\":{\"key\":" + std::to_string(e.failureKey) +
                   ",\"name\":" + json::string(name ? name : "") + "}";
        }
        out += ",\"axes\":[";
        for (size_t a = 0; a < e.axes.size(); ++a) {
            const AxisInspection &axis = e.axes[a];
            out += a ? ",{" : "{";
            out += "\"axis\":" + json::string(axis.axis) +
                   ",\"source\":" + (axis.source ? mentionJson(*axis.source) : "null") +
                   ",\"given\":" + json::number(axis.given) + ",\"callback\":" + (axis.callback ? "true" : "false") +
                   ",\"returned\":" + json::number(axis.returned) + ",\"reads\":[";
            for (size_t r = 0; r < axis.reads.size(); ++r)
                out += (r ? "," : "") + mentionJson(axis.reads[r]);
            out += "]}";
        }
        out += "]";
        if (e.needle) {
            const NeedleInspection &n = *e.needle;
            out += ",\"needle\":{\"angle\":" + json::number(printedAngle(n.angle)) +
                   ",\"target\":" + json::number(printedAngle(n.target)) + ",\"maxRate\":" + std::to_string(n.maxRate) +
                   ",\"held\":" + (n.held ? "true" : "false") + ",\"turn\":" + json::number(printedAngle(n.turn)) +
                   ",\"place\":" + std::to_string(n.place) + ",\"table\":[";
            for (size_t r = 0; r < n.table.size(); ++r)
                out += std::string(r ? "," : "") + "{\"value\":" + json::number(n.table[r].value) +
                       ",\"angle\":" + json::number(printedAngle(n.table[r].angle)) + "}";
            out += "]";
            if (n.outOfOrder)
                out += ",\"outOfOrder\":" + std::to_string(*n.outOfOrder);
            out += "}";
        }
        if (header.kind == KindSlider)
            out += ",\"displacement\":[" + json::number(e.displacementX) + "," + json::number(e.displacementY) + "]";
        if (header.kind == KindIcon)
            out += ",\"iconIndex\":" + std::to_string(e.iconIndex) + ",\"iconCount\":" +
                   std::to_string(reinterpret_cast<const Icon &>(header).iconCount);
        if (header.kind == KindString) {
            const auto &string = reinterpret_cast<const StringElement &>(header);
            // The font face is a fixed array that may lack a terminator, so its length is capped
            // at the array's size.
            out += ",\"format\":{\"flags\":" + std::to_string(string.textFormat) +
                   ",\"maxLength\":" + std::to_string(string.maxLength) +
                   ",\"font\":" + json::string(std::string(string.fontFace, strnlen(string.fontFace, sizeof string.fontFace))) +
                   ",\"weight\":" + std::to_string(string.fontWeight) + "}";
        }
        out += ",\"drawn\":" + std::string(e.drawn ? "true" : "false");
        // Exactly one of bounds and notDrawn is written, depending on drawn.
        if (e.drawn)
            out += ",\"bounds\":" + rectJson(e.bounds);
        else
            out += ",\"notDrawn\":" + json::string(e.notDrawn);
        out += ",\"lit\":" + std::string(e.lit ? "true" : "false") + ",\"artwork\":" + json::string(e.artwork);
        if (e.bitmapId >= 0)
            out += ",\"bitmap\":{\"id\":" + std::to_string(e.bitmapId) + ",\"width\":" +
                   std::to_string(e.bitmapWidth) + ",\"height\":" + std::to_string(e.bitmapHeight) + "}";
        out += "}";
    }
    return out + "]}";
}

std::string pointAnswerJson(const PointAnswer &answer)
{
    std::string out = "{\"at\":[" + std::to_string(answer.x) + "," + std::to_string(answer.y) + "]";
    // The box, cursor, event and function fields are written only when an area was hit; otherwise
    // area is null.
    if (answer.area) {
        out += ",\"area\":" + std::to_string(*answer.area) + ",\"box\":[" + std::to_string(answer.box.x) + "," +
               std::to_string(answer.box.y) + "," + std::to_string(answer.box.width) + "," +
               std::to_string(answer.box.height) + "],\"cursor\":" + json::string(answer.cursorName);
        if (answer.eventId)
            out += ",\"event\":{\"id\":" + std::to_string(answer.eventId) +
                   ",\"name\":" + json::string(answer.eventName) + "}";
        if (answer.function)
            out += ",\"function\":true,\"mouseFlags\":" + std::to_string(answer.mouseFlags);
    } else {
        out += ",\"area\":null";
    }
    // why appears in both cases: as the reason for a miss, or for an area that does nothing.
    if (!answer.why.empty())
        out += ",\"why\":" + json::string(answer.why);
    return out + "}";
}

std::string inspectionText(const GaugeInspection &inspection)
{
    // Any ambient below 255 is reported as night, with its light level.
    std::string out = "gauge \"" + inspection.gauge + "\": " + std::to_string(inspection.width) + " x " +
                      std::to_string(inspection.height) + " pixels, " + std::to_string(inspection.elements.size()) +
                      " elements, " +
                      (inspection.ambient == 255 ? "daylight" : "night, light " + std::to_string(inspection.ambient)) +
                      "\n";
    for (const ElementInspection &e : inspection.elements) {
        const ElementHeader &header = *e.element;
        // The chain nests: each element hangs from the one before it.
        const std::string indent(2 + std::min<size_t>(e.index, 12), ' ');
        out += indent + std::to_string(e.index) + " " + e.kind;
        if (e.bitmapId >= 0)
            out += " bitmap " + std::to_string(e.bitmapId) + " (" + std::to_string(e.bitmapWidth) + " x " +
                   std::to_string(e.bitmapHeight) + ")";
        out += ": " + e.evaluation;
        if (e.failureKey) {
            const char *name = failureName(e.failureKey);
            out += " by failure " + (name ? std::string(name) : std::to_string(e.failureKey));
        }
        out += "\n";
        const std::string more = indent + "  ";
        for (const AxisInspection &axis : e.axes) {
            out += more + axis.axis + ": " + (axis.source ? mentionText(*axis.source) : "no source") + " -> ";
            // A callback axis shows the value it was given and the value it returned; otherwise
            // only the final value is shown.
            if (axis.callback) {
                out += "callback(" + shortNumber(axis.given) + ") returned " + shortNumber(axis.returned);
                if (!axis.reads.empty()) {
                    out += ", reading";
                    for (size_t r = 0; r < axis.reads.size(); ++r)
                        out += (r ? ", " : " ") + mentionText(axis.reads[r]);
                }
            } else {
                out += "no callback, the value " + shortNumber(axis.returned);
            }
            out += "\n";
        }
        if (e.needle) {
            const NeedleInspection &n = *e.needle;
            out += more + "angle " + shortNumber(printedAngle(n.angle)) + " degrees";
            if (n.held)
                out += ", held back by its rate of " + std::to_string(n.maxRate) + " degrees a frame from " +
                       shortNumber(printedAngle(n.target));
            out += "; bitmap turned " + shortNumber(printedAngle(n.turn)) + "\n";
            if (!n.table.empty()) {
                out += more + "table:";
                for (size_t r = 0; r < n.table.size(); ++r) {
                    // The marker goes just before row place + 1, so it sits between the rows that
                    // bracket the value. With place 1 of three rows, it falls between rows 1 and
                    // 2; with place -1, it comes before row 0.
                    if (static_cast<int>(r) == n.place + 1 || (n.place == -1 && r == 0))
                        out += " [value here]";
                    out += " " + shortNumber(n.table[r].value) + "@" + shortNumber(printedAngle(n.table[r].angle));
                }
                // A value at or past the last row puts the marker after the whole table.
                if (n.place == static_cast<int>(n.table.size()) - 1)
                    out += " [value here]";
                out += "\n";
                if (n.outOfOrder)
                    out += more + "the table is out of order: row " + std::to_string(*n.outOfOrder) +
                           " is below the row before it\n";
            }
        }
        if (header.kind == KindSlider)
            out += more + "moved " + shortNumber(e.displacementX) + ", " + shortNumber(e.displacementY) + " pixels\n";
        if (header.kind == KindIcon)
            out += more + "picture " + std::to_string(e.iconIndex) + " of " +
                   std::to_string(reinterpret_cast<const Icon &>(header).iconCount) + "\n";
        if (header.kind == KindString)
            out += more + "text \"" + e.text + "\"\n";
        if (e.drawn)
            out += more + "drawn at " + std::to_string(e.bounds.x) + "," + std::to_string(e.bounds.y) + " " +
                   std::to_string(e.bounds.width) + " x " + std::to_string(e.bounds.height) + ", " + e.artwork + "\n";
        else
            out += more + "not drawn: " + e.notDrawn + "\n";
    }
    return out;
}

std::string pointAnswerText(const PointAnswer &answer)
{
    std::string out = "at " + std::to_string(answer.x) + "," + std::to_string(answer.y) + ": ";
    // A miss prints only its reason.
    if (!answer.area)
        return out + answer.why + "\n";
    out += "click area " + std::to_string(*answer.area) + " (" + std::to_string(answer.box.x) + "," +
           std::to_string(answer.box.y) + " " + std::to_string(answer.box.width) + " x " +
           std::to_string(answer.box.height) + "), cursor " + answer.cursorName;
    // As in answerAt, the event wins over the function, and a nameless event prints "?" before its
    // hex id.
    if (answer.eventId)
        out += ", key event " + (answer.eventName.empty() ? "?" : answer.eventName) + " (" + hex(answer.eventId) + ")";
    else if (answer.function)
        out += ", the gauge's mouse function (flags " + hex(answer.mouseFlags) + ")";
    if (!answer.why.empty())
        out += ": " + answer.why;
    return out + "\n";
}

} // namespace host::render
