/*
 * Implements gaugehost explain: parseOptions turns the words into ExplainOptions, explain builds a
 * host holding one inspected gauge, applies each --set, runs one frame, prepares a renderer and
 * prints the inspection as text or JSON. With --at it also prints where that point falls and, when
 * it lands in a click area, clickAndSee clicks there, runs a frame and compares snapshots of every
 * variable taken before and after. In JSON mode the inspection object is left open so the --at
 * members are appended inside it, and explain closes it at the end.
 */
#include "explain_command.h"

#include "host_model.h"
#include "gauge_explanation.h"
#include "json.h"
#include "numbers.h"
#include "panel.h"

#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace host {
namespace {

constexpr const char *Usage =
    "usage: gaugehost explain MODULE GAUGE [--panel FILE] [--set NAME=VALUE ...] [--night LEVEL]\n"
    "                         [--at X,Y] [--json]\n";

// Filled by parseOptions; module and gauge are the two positional words, and panel stays empty
// without --panel.
struct ExplainOptions {
    std::string module, gauge, panel;
    std::vector<std::pair<std::string, std::string>> settings;
    std::optional<int> night;
    std::optional<std::pair<int32_t, int32_t>> at;
    bool json = false;
};

// Throws NumberError for words that are not what they must be.
ExplainOptions parseOptions(int argc, char **argv)
{
    ExplainOptions options;
    std::vector<std::string> positional;
    for (int i = 0; i < argc; ++i) {
        const std::string word = argv[i];
        // An option that needs a value but comes last fails this test and falls to the
        // unknown-option branch, so a trailing --panel is reported as unknown option "--panel".
        const bool hasValue = i + 1 < argc;
        if (word == "--json") {
            options.json = true;
        } else if (word == "--panel" && hasValue) {
            options.panel = argv[++i];
        } else if (word == "--set" && hasValue) {
            const std::string setting = argv[++i];
            const size_t equals = setting.find('=');
            // equals == 0 refuses an empty name such as "=5"; an empty value, as in "x=", passes
            // here and is left to parseValue in explain.
            if (equals == std::string::npos || equals == 0)
                throw NumberError("--set takes NAME=VALUE, not \"" + setting + "\"");
            options.settings.emplace_back(setting.substr(0, equals), setting.substr(equals + 1));
        } else if (word == "--night" && hasValue) {
            const int64_t level = parseInteger(argv[++i]);
            // Checked in 64 bits before narrowing, so 300 is refused rather than stored as some
            // other level.
            if (level < 0 || level > 255)
                throw NumberError("--night takes a light level from 0 to 255");
            options.night = static_cast<int>(level);
        } else if (word == "--at" && hasValue) {
            const std::string point = argv[++i];
            const size_t comma = point.find(',');
            if (comma == std::string::npos)
                throw NumberError("--at takes X,Y in gauge pixels, not \"" + point + "\"");
            // Only the first comma splits: "3,4,5" hands "4,5" to parseInteger as the y text.
            const int64_t x = parseInteger(point.substr(0, comma));
            const int64_t y = parseInteger(point.substr(comma + 1));
            // Checked before the casts below, so a value beyond int32 is refused instead of
            // wrapping.
            if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX)
                throw NumberError("--at " + point + " is beyond any gauge");
            options.at = {{static_cast<int32_t>(x), static_cast<int32_t>(y)}};
        } else if (!word.empty() && word[0] != '-') {
            positional.push_back(word);
        } else {
            throw NumberError("unknown option \"" + word + "\"");
        }
    }
    // Both one word and three words are refused here.
    if (positional.size() != 2)
        throw NumberError("give one module and one gauge");
    options.module = positional[0];
    options.gauge = positional[1];
    return options;
}

// Every variable's value, to tell what a click changed.
std::map<int32_t, double> snapshot(const Host &host)
{
    std::map<int32_t, double> values;
    // Takes declared variables and the ids the host saw read; the map keeps one entry per id, so a
    // variable read by a gauge but declared nowhere still shows.
    for (const VariableInfo &info : host.variables().table().all())
        values[info.id] = host.variables().get(info.id);
    for (int32_t id : host.variables().readIds())
        values[id] = host.variables().get(id);
    return values;
}

std::string variableName(const Host &host, int32_t id)
{
    const VariableInfo *info = host.variables().table().info(id);
    // An id missing from the table is shown by its hex number.
    return info ? info->name : hexNumber(id);
}

// A click at the point, as the host carries it out, and a frame after it:
// the key events it sent and the variables that changed.
struct ClickOutcome {
    std::vector<KeyEvent> events;
    std::vector<std::pair<int32_t, std::pair<double, double>>> changed;
};

ClickOutcome clickAndSee(Host &host, GaugeInstance &gauge, int32_t x, int32_t y)
{
    const std::map<int32_t, double> before = snapshot(host);
    ClickOutcome outcome{.events = host.click(gauge, x, y), .changed = {}};
    // Only this gauge takes part in the frame that follows the click.
    GaugeInstance *const gauges[] = {&gauge};
    host.frame(gauges);
    for (const auto &[id, value] : snapshot(host)) {
        const auto was = before.find(id);
        // An id absent before the click counts as 0, so one that first appears holding 0 is not
        // reported.
        const double old = was == before.end() ? 0.0 : was->second;
        // NaN never equals itself, so the second test treats NaN before and after as unchanged,
        // while 1.0 to NaN is reported.
        if (!(old == value || (old != old && value != value)))
            outcome.changed.push_back({id, {old, value}});
    }
    return outcome;
}

void printClickOutcome(const Host &host, const ClickOutcome &outcome, bool asJson)
{
    if (asJson) {
        // Opens with a comma because it adds a "click" member to the object explain left open; an
        // event with no known info gets an empty name.
        std::cout << ",\"click\":{\"events\":[";
        for (size_t i = 0; i < outcome.events.size(); ++i) {
            const KeyEventInfo *info = keyEventInfo(outcome.events[i].id);
            std::cout << (i ? "," : "") << "{\"id\":" << outcome.events[i].id
                      << ",\"param\":" << outcome.events[i].parameter
                      << ",\"name\":" << json::string(info ? info->name : "") << "}";
        }
        std::cout << "],\"changed\":[";
        for (size_t i = 0; i < outcome.changed.size(); ++i) {
            const auto &[id, values] = outcome.changed[i];
            std::cout << (i ? "," : "") << "{\"id\":" << id << ",\"name\":" << json::string(variableName(host, id))
                      << ",\"from\":" << json::number(values.first) << ",\"to\":" << json::number(values.second)
                      << "}";
        }
        std::cout << "]}";
        return;
    }
    if (outcome.events.empty() && outcome.changed.empty()) {
        std::cout << "  a click there sent no key event and changed no variable\n";
        return;
    }
    for (const KeyEvent &event : outcome.events) {
        const KeyEventInfo *info = keyEventInfo(event.id);
        // An unknown event's name is replaced by its hex id.
        std::cout << "  a click there sent " << (info ? info->name : hex(event.id)) << " (" << hex(event.id)
                  << "), parameter " << event.parameter << "\n";
    }
    for (const auto &[id, values] : outcome.changed)
        std::cout << "  " << variableName(host, id) << ": " << shortNumber(values.first) << " -> "
                  << shortNumber(values.second) << "\n";
}

int explain(const ExplainOptions &options)
{
    Host host{hostModel()};
    if (!options.panel.empty())
        host.variables().declareFromFile(options.panel, true);
    Module &module = host.loadModule(options.module);
    GaugeInstance &gauge = host.createGauge(module, options.gauge);
    gauge.setInspected(true);
    // Applied in the order given; a later --set of the same name overwrites an earlier one. The
    // value is passed through the name's toHost before it is stored.
    for (const auto &[name, value] : options.settings) {
        const std::optional<VariableName> variable = findVariableName(host, name);
        if (!variable)
            throw HostError(unknownVariableMessage(host, name));
        host.variables().set(variable->id, variable->toHost(parseValue(value)));
    }
    GaugeInstance *const gauges[] = {&gauge};
    // One frame so the gauge reflects the settings before the renderer prepares and the inspection
    // reads it.
    host.frame(gauges);

    const render::BitmapSet bitmaps = render::loadModuleBitmaps(options.module);
    render::GaugeRenderer renderer(gauge, bitmaps);
    // Placed at the origin at its own size.
    renderer.place({0, 0, renderer.width(), renderer.height()});
    if (options.night)
        renderer.setAmbient(static_cast<uint8_t>(*options.night));
    renderer.prepare();
    const render::GaugeInspection inspection = render::inspectGauge(host, gauge, renderer, bitmaps);

    if (options.json) {
        std::string text = render::inspectionJson(inspection);
        text.pop_back(); // the object stays open for what --at adds
        std::cout << text;
    } else {
        std::cout << render::inspectionText(inspection);
    }
    if (options.at) {
        const auto [x, y] = *options.at;
        const render::PointAnswer answer = render::answerAt(host, gauge, x, y);
        if (options.json)
            std::cout << ",\"at\":" << render::pointAnswerJson(answer);
        else
            std::cout << render::pointAnswerText(answer);
        // Only a point inside a click area is clicked; elsewhere the point answer alone is
        // printed.
        if (answer.area)
            printClickOutcome(host, clickAndSee(host, gauge, x, y), options.json);
    }
    if (options.json)
        std::cout << "}\n";
    // A failure here, after output has been printed, still reaches explainCommand and gives status
    // 1.
    host.takeDownAll();
    return 0;
}

} // namespace

// Returns 2 with the usage text when parseOptions throws a HostError, 1 when explaining fails,
// otherwise explain's 0.
int explainCommand(int argc, char **argv)
{
    ExplainOptions options;
    try {
        options = parseOptions(argc, argv);
    } catch (const HostError &error) {
        std::cerr << "gaugehost explain: " << error.what() << "\n" << Usage;
        return 2;
    }
    try {
        return explain(options);
    } catch (const std::exception &error) {
        std::cerr << "gaugehost explain: " << error.what() << "\n";
        return 1;
    }
}

} // namespace host
