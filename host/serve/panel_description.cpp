/*
 * Builds the JSON texts the live panel sends its pages. helloText describes the panel: each
 * gauge's rectangle, its click and parent areas scaled to panel pixels, every host variable,
 * failure keys grouped by effect, the screens and, when editing, the layout and the gauges that
 * may be placed; it also embeds a stateText snapshot. stateText gives the frame's variable values,
 * link status, lights and active failures. helloText walks the panel's gauges in order, so an
 * area's "gauge" index is that gauge's position in the "gauges" array. Every text passes through
 * jsonText.
 */
#include "panel_description.h"

#include "flightgear_link.h"
#include "host_model.h"
#include "messages.h"
#include "module_files.h"
#include "record_limits.h"
#include "render.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

namespace host::serve {
namespace {

using json = nlohmann::json;

// A gauge's click areas and parents, in panel pixels: the gauge's pixels
// scaled into its rectangle, each in the colour a picture of the mouse
// areas gives it.
void describeAreas(const render::Panel::Slot &slot, size_t index, json &areas)
{
    // sx and sy map gauge pixels to panel pixels. A gauge 100 wide drawn in a 200-wide rectangle
    // gives sx = 2, so an area at gauge x 10 lands at rect.x + 20. A gauge of zero width or height
    // keeps a scale of 1, which avoids dividing by zero.
    const render::IRect &rect = slot.entry.rect;
    const int gw = slot.renderer->width(), gh = slot.renderer->height();
    const double sx = gw > 0 ? double(rect.width) / gw : 1.0, sy = gh > 0 ? double(rect.height) / gh : 1.0;
    const std::vector<render::AreaMark> marks = render::areaMarks(slot.gauge->header().mouseRects, gw, gh);
    // The gauge's own tooltip text, the last it gives, speaks for every area.
    std::string tooltipText;
    // This runs as a first pass so the tooltip text is known before any area is written. Areas
    // that come before the tooltip mark get it too.
    for (const render::AreaMark &mark : marks)
        if (mark.kind == render::AreaMark::Kind::Tooltip && mark.rect->tooltipText)
            tooltipText = mark.rect->tooltipText;
    for (const render::AreaMark &mark : marks) {
        // Tooltip marks supply text only and produce no area of their own.
        if (mark.kind == render::AreaMark::Kind::Tooltip)
            continue;
        const bool click = mark.kind == render::AreaMark::Kind::Click;
        const MouseRect &r = *mark.rect;
        const render::AreaColour colour = render::areaColour(mark);
        const char *help = helpText(mark.helpId);
        // The "gauge" field is the index into the hello's "gauges" array. Parent areas send cursor
        // 0 and carry no event fields.
        json area = {{"gauge", index},
                     {"kind", click ? "click" : "parent"},
                     {"x", rect.x + mark.x * sx},
                     {"y", rect.y + mark.y * sy},
                     {"width", mark.width * sx},
                     {"height", mark.height * sy},
                     {"cursor", click ? r.cursor : 0},
                     {"colour", {colour.red, colour.green, colour.blue}},
                     {"help", mark.helpId},
                     // The host's words for the help id; a gauge's own tooltip text first.
                     {"tooltip", !tooltipText.empty() ? tooltipText : help ? std::string(help) : std::string()}};
        if (click) {
            // A zero eventId is not looked up. When no info is found, eventName is sent as an
            // empty string.
            const KeyEventInfo *info = r.eventId ? keyEventInfo(r.eventId) : nullptr;
            area["event"] = r.eventId;
            area["eventName"] = info ? info->name : "";
            // This only says whether a callback is set; the pointer itself is never sent.
            area["function"] = r.function != nullptr;
            // A lever's area: the pointer's moves while it is held reach its function.
            area["drag"] = (r.mouseFlags & MouseDrag) != 0 && r.function != nullptr;
        }
        areas.push_back(std::move(area));
    }
}

// Failure key to the gauges that list it, and what it does to each.
struct FailureSeen {
    // The gauge names, sorted and each listed once, that list this key.
    std::set<std::string> gauges;
    // Every action seen for the key, including those failureActionWords has no words for.
    std::set<int32_t> actions;
    // Gauge names per action, in the order the gauges were met.
    std::map<int32_t, std::vector<std::string>> gaugesByAction;
};

void noteFailures(const GaugeInstance &gauge, std::map<int32_t, FailureSeen> &failures)
{
    for (const ElementState &state : gauge.elements())
        for (size_t i = 0; state.element->failures && i < MaxFailureRecords && state.element->failures[i].key; ++i) {
            // operator[] creates the entry the first time a key is seen.
            FailureSeen &seen = failures[state.element->failures[i].key];
            const int32_t action = state.element->failures[i].action;
            seen.gauges.insert(gauge.name());
            seen.actions.insert(action);
            std::vector<std::string> &named = seen.gaugesByAction[action];
            // A linear search keeps each name once per action while keeping the order the gauges
            // were met in; a set would sort them.
            if (std::find(named.begin(), named.end(), gauge.name()) == named.end())
                named.push_back(gauge.name());
        }
}

json describeFailures(const std::map<int32_t, FailureSeen> &failures)
{
    json list = json::array();
    // The map is ordered, so the list comes out sorted by ascending key.
    for (const auto &[key, seen] : failures) {
        // "Vsi reads zero; Asi, Altimetro hold their last reading"
        std::string effect;
        for (const auto &[action, gauges] : seen.gaugesByAction) {
            const char *words = failureActionWords(action);
            // Actions without words are left out of the effect text but still appear in "actions".
            // If none has words, the effect reads "no effect on these gauges".
            if (!words)
                continue;
            std::string names;
            for (const std::string &gauge : gauges)
                names += (names.empty() ? "" : ", ") + gauge;
            effect += (effect.empty() ? "" : "; ") + names + " " + words;
        }
        // A key with no name is sent as, for example, "failure 12".
        const char *name = failureName(key);
        list.push_back({{"key", key},
                        {"name", name ? name : "failure " + std::to_string(key)},
                        {"effect", effect.empty() ? "no effect on these gauges" : effect},
                        {"gauges", seen.gauges},
                        {"actions", seen.actions}});
    }
    return list;
}

// Every variable the host knows, the host's own and the panel's: those no
// gauge reads yet are offered too, marked so.
json describeVariables(const Host &host, const link::FlightGearLink *link)
{
    json variables = json::array();
    for (const VariableInfo &info : host.variables().table().all()) {
        json variable = {{"id", info.id},
                         {"name", info.name},
                         {"unit", info.unit},
                         {"meaning", info.meaning},
                         {"min", info.minimum},
                         {"max", info.maximum},
                         {"int32", info.int32},
                         {"read", host.variables().readIds().count(info.id) > 0},
                         {"linked", link != nullptr && link->drives(info.id)}};
        // The pilot block is present only when the variable has a pilot's name.
        if (!info.pilotName.empty())
            variable["pilot"] = {{"name", info.pilotName}, {"unit", info.pilotUnit}, {"scale", info.pilotScale}};
        variables.push_back(std::move(variable));
    }
    return variables;
}

} // namespace

std::string jsonText(const json &message)
{
    // Output is compact, on one line, and not escaped to ASCII. Invalid UTF-8 is replaced with
    // U+FFFD instead of making dump throw.
    return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string helloText(const Host &host, const render::Panel &panel, const PanelFacts &facts)
{
    json gauges = json::array();
    json areas = json::array();
    // One map gathered over all gauges, so a key listed by several gauges becomes one entry.
    std::map<int32_t, FailureSeen> failures;
    for (size_t index = 0; index < panel.gauges().size(); ++index) {
        const render::Panel::Slot &slot = panel.gauges()[index];
        const render::IRect &rect = slot.entry.rect;
        // The gauge counts as lit when any entry of its lit set is true.
        const std::vector<bool> lit = litSet(*slot.gauge);
        gauges.push_back({{"name", slot.gauge->name()},
                          {"module", facts.modules.originalOf(slot.entry.module)},
                          {"x", rect.x},
                          {"y", rect.y},
                          {"width", rect.width},
                          {"height", rect.height},
                          {"gaugeWidth", slot.renderer->width()},
                          {"gaugeHeight", slot.renderer->height()},
                          {"lit", std::find(lit.begin(), lit.end(), true) != lit.end()}});
        describeAreas(slot, index, areas);
        noteFailures(*slot.gauge, failures);
    }
    // Numbers the gauges read that nothing declares: the page says so.
    json undeclared = json::array();
    for (const int32_t id : undeclaredReads(host))
        undeclared.push_back({{"id", id}, {"line", declarationHint(id)}});
    json hello = {{"type", messages::Hello},
                  {"panel", {{"width", panel.width()}, {"height", panel.height()}, {"file", facts.panelFile}}},
                  {"rate", facts.rate},
                  {"drawing", render::wire::FormatVersion},
                  {"ambient", panel.ambient()},
                  {"gauges", gauges},
                  {"areas", areas},
                  {"variables", describeVariables(host, facts.link)},
                  {"undeclared", undeclared},
                  {"failures", describeFailures(failures)},
                  {"state", json::parse(stateText(host, panel, facts))}};
    // The screens a page may show (the menu's), and which this one shows:
    // its "panel" and "gauges" are that screen's.
    json screens = json::array({{{"name", render::Screen::PanelName}}});
    for (const render::Screen &screen : facts.screens)
        screens.push_back({{"name", screen.name}, {"width", screen.width}, {"height", screen.height}});
    hello["screens"] = screens;
    // An empty screen name means the panel.
    hello["screen"] = facts.screen.empty() ? std::string(render::Screen::PanelName) : facts.screen;
    // What an editor of this screen needs: its lines, the panel's gauges it
    // may place (with their own sizes, for a screen the file lacks too) and
    // the file's version to save on.
    if (facts.layout && facts.edit) {
        json places = json::array();
        for (const render::ScreenPlace &place : facts.layout->places)
            places.push_back({{"gauge", place.gauge},
                              {"nth", place.nth},
                              {"x", place.rect.x},
                              {"y", place.rect.y},
                              {"width", place.rect.width},
                              {"height", place.rect.height}});
        // Eight bytes hold "#", six hex digits and the terminator. The mask keeps the low 24 bits,
        // so 0xff102030 prints as #102030.
        char background[8];
        std::snprintf(background, sizeof background, "#%06x", facts.layout->background & 0xffffffu);
        hello["layout"] = {{"name", facts.layout->name},
                           {"width", facts.layout->width},
                           {"height", facts.layout->height},
                           {"background", background},
                           {"places", places}};
    }
    if (facts.edit) {
        json placeable = json::array();
        std::map<std::string, int> seen;
        // nth counts occurrences of the same gauge name in panel order, starting at 1. A panel
        // with two Asi gauges gives them nth 1 and 2. The flown panel is used when one is given.
        for (const render::Panel::Slot &slot : (facts.flown ? *facts.flown : panel).gauges())
            placeable.push_back({{"gauge", slot.entry.gauge},
                                 {"nth", ++seen[slot.entry.gauge]},
                                 {"module", facts.modules.originalOf(slot.entry.module)},
                                 {"gaugeWidth", slot.renderer->width()},
                                 {"gaugeHeight", slot.renderer->height()}});
        hello["placeable"] = placeable;
    }
    hello["edit"] = facts.edit;
    hello["fileVersion"] = facts.fileVersion;
    return jsonText(hello);
}

std::string textVersion(const std::string &text)
{
    // FNV-1a, 64 bits: tells one text from the next, which is all a save asks.
    uint64_t hash = 0xcbf29ce484222325ull;
    // Each byte is XORed into the hash and then multiplied by the FNV prime, modulo 2^64.
    for (const unsigned char c : text)
        hash = (hash ^ c) * 0x100000001b3ull;
    char hex[17];
    // %016llx pads to 16 lowercase hex digits, so every version is 16 characters long. hex holds
    // those plus the terminator.
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return hex;
}

std::string stateText(const Host &host, const render::Panel &panel, const PanelFacts &facts)
{
    json values = json::object();
    json linked = json::array();
    for (const VariableInfo &info : host.variables().table().all()) {
        // Names of the variables the link drives, so the page can mark them read-only.
        if (facts.link && facts.link->drives(info.id))
            linked.push_back(info.name);
        const double value = host.variables().get(info.id);
        // JSON has no NaN or infinity, so such a value goes out as null.
        values[info.name] = std::isfinite(value) ? json(value) : json(nullptr);
    }
    json state = {{"type", messages::State},
                  {"frame", facts.frame},
                  {"paused", facts.paused},
                  {"lights", panelLit(host)},
                  {"night", panel.night()},
                  {"ambient", panel.ambient()},
                  {"failures", host.activeFailures()},
                  {"link", facts.link ? json(link::stateName(facts.link->state())) : json(nullptr)},
                  {"linked", linked},
                  {"linkReport", facts.link ? facts.link->report() : json(nullptr)},
                  {"variables", values}};
    return jsonText(state);
}

} // namespace host::serve
