/*
 * Implements gaugehost variables, info and screens, and gaugeReaders. The shared tool is
 * variablesRead: a host holding a single gauge flies one frame with panel lights off and one with
 * them on, and the ids its variable store recorded as read become that gauge's reads. gaugeReaders
 * repeats this for each gauge line of a panel file, a fresh host each time, to build the
 * id-to-gauge-names map that variables prints as its "read by" column; info describes each gauge
 * of a module with the same reads plus its click areas and tooltips; screens prints a panel's
 * screens and where its gauges sit.
 */
#include "info_commands.h"

#include "host.h"
#include "host_model.h"
#include "json.h"
#include "mouse_list.h"
#include "numbers.h"
#include "panel.h"
#include "record_limits.h"
#include "render.h"
#include "resources.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

namespace host {
namespace {

namespace fs = std::filesystem;

// Default stream formatting with six significant digits, so 0.1 prints as "0.1" and 10000000 as
// "1e+07".
std::string number(double value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

// The variables one gauge reads, found by flying it, lights off and on, in
// a host that holds that gauge alone, so that only its reads count.
std::set<int32_t> variablesRead(Host &host, const GaugeInstance &instance)
{
    // Flying with lights off and on lets reads that sit in either branch of a lighting test be
    // recorded.
    for (const bool lights : {false, true}) {
        setPanelLights(host, lights);
        host.frame();
    }
    std::set<int32_t> read = host.variables().readIds();
    // Whatever the frames recorded of the lighting pair is dropped; the pair comes back only under
    // the rule below.
    read.erase(PanelLightsVariable);
    read.erase(PanelPowerVariable);
    // The lighting pair counts where the gauge switches its artwork by it.
    const std::vector<bool> lit = litSet(instance);
    if (std::find(lit.begin(), lit.end(), true) != lit.end()) {
        read.insert(PanelLightsVariable);
        read.insert(PanelPowerVariable);
    }
    return read;
}

std::set<int32_t> variablesRead(const std::string &path, const std::string &gauge)
{
    // A fresh host per call, so reads of other gauges never mix into this one's.
    Host host{hostModel()};
    return variablesRead(host, host.createGauge(host.loadModule(path), gauge));
}

// Which gauges of a panel read each variable; empty when its modules are
// not there.
std::map<int32_t, std::vector<std::string>> readersOfPanel(const fs::path &panelFile)
{
    // Any exception, not only a missing module, yields an empty map.
    try {
        return gaugeReaders(panelFile.string());
    } catch (const std::exception &) {
        return {}; // a module missing: the table goes without the column
    }
}

// The same for the panel beside gaugehost, if it is there.
std::map<int32_t, std::vector<std::string>> readersOfDefaultPanel()
{
    std::error_code error;
    // The error-code forms do not throw: if the executable cannot be resolved or the file is not
    // there, the column is just left empty.
    const fs::path home = fs::canonical("/proc/self/exe", error).parent_path();
    if (error || !fs::exists(home / "default.panel", error))
        return {};
    return readersOfPanel(home / "default.panel");
}

int variablesUsage()
{
    std::cerr << "usage: gaugehost variables [--panel FILE] [--json | --markdown | --panel-lines]\n";
    return 2;
}

int variablesCommandImpl(int argc, char **argv)
{
    enum class Form { Text, Json, Markdown, Lines } form = Form::Text;
    std::string panelFile;
    // Words may come in any order and the last form option wins; any other word, or --panel with
    // no value after it, prints the usage with status 2.
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0)
            form = Form::Json;
        else if (std::strcmp(argv[i], "--markdown") == 0)
            form = Form::Markdown;
        else if (std::strcmp(argv[i], "--panel-lines") == 0)
            form = Form::Lines;
        else if (std::strcmp(argv[i], "--panel") == 0 && i + 1 < argc)
            panelFile = argv[++i];
        else
            return variablesUsage();
    }
    Host host{hostModel()};
    std::map<int32_t, std::vector<std::string>> readers;
    try {
        if (!panelFile.empty()) {
            render::readPanelFile(panelFile); // its gauge lines' faults, by line
            host.variables().declareFromFile(panelFile, true);
            // readersOfPanel swallows its own failures, so a panel whose modules are missing still
            // lists its declarations without a read-by column.
            readers = readersOfPanel(panelFile);
        } else {
            // Without --panel the table holds only the host model's own declarations, and the
            // panel beside gaugehost, if present, supplies the readers.
            readers = readersOfDefaultPanel();
        }
    } catch (const std::exception &error) {
        std::cerr << "gaugehost variables: " << error.what() << "\n";
        return 1;
    }
    const VariableTable &table = host.variables().table();
    // Joins the reading gauges' names with ", "; empty for an id no gauge reads.
    auto readBy = [&](int32_t id) {
        std::string names;
        if (const auto found = readers.find(id); found != readers.end())
            for (const std::string &name : found->second)
                names += (names.empty() ? "" : ", ") + name;
        return names;
    };
    // Ids some gauge reads that the table lacks; the map's order makes them ascending.
    std::vector<int32_t> undeclared;
    for (const auto &[id, names] : readers)
        if (!table.info(id))
            undeclared.push_back(id);
    if (form == Form::Lines) {
        for (const VariableInfo &v : table.all())
            std::cout << variableLine(v) << "\n";
        for (const PropertyDeclaration &line : table.links())
            std::cout << flightGearLine(line) << "\n";
        for (const int32_t id : undeclared)
            std::cout << "# read by " << readBy(id) << ", declared nowhere: " << declarationHint(id) << "\n";
        return 0;
    }
    if (form == Form::Json) {
        std::cout << "{\"variables\":[";
        bool first = true;
        for (const VariableInfo &v : table.all()) {
            std::cout << (first ? "" : ",") << "{\"name\":" << json::string(v.name) << ",\"id\":" << v.id
                      << ",\"int32\":" << (v.int32 ? "true" : "false") << ",\"unit\":" << json::string(v.unit)
                      << ",\"min\":" << json::number(v.minimum) << ",\"max\":" << json::number(v.maximum)
                      << ",\"initial\":" << json::number(v.initial) << ",\"meaning\":" << json::string(v.meaning)
                      << ",\"declaredAt\":" << json::string(v.declaredAt);
            // The pilot fields appear only for a variable with a pilot name; undeclared ids come
            // out as bare numbers.
            if (!v.pilotName.empty())
                std::cout << ",\"pilotName\":" << json::string(v.pilotName) << ",\"pilotUnit\":"
                          << json::string(v.pilotUnit) << ",\"pilotScale\":" << json::number(v.pilotScale);
            std::cout << ",\"readBy\":[";
            if (const auto found = readers.find(v.id); found != readers.end())
                for (size_t i = 0; i < found->second.size(); ++i)
                    std::cout << (i ? "," : "") << json::string(found->second[i]);
            std::cout << "]}";
            first = false;
        }
        std::cout << "],\"undeclared\":[";
        for (size_t i = 0; i < undeclared.size(); ++i)
            std::cout << (i ? "," : "") << undeclared[i];
        std::cout << "]}\n";
        return 0;
    }
    if (form == Form::Markdown) {
        std::cout << "| Name | Number | Unit | Range | Initial | Pilot's name | Read by | Meaning |\n"
                  << "|---|---|---|---|---|---|---|---|\n";
        for (const VariableInfo &v : table.all()) {
            // The pilot column is empty for a variable with no pilot name.
            std::string pilot = v.pilotName.empty() ? "" : "`" + v.pilotName + "` (" + v.pilotUnit + ")";
            // The id is shown in hex taken as unsigned, so a negative id appears in its 32-bit
            // two's-complement form, followed by its signed decimal.
            std::cout << "| `" << v.name << "` | " << hex(static_cast<uint32_t>(v.id)) << " (" << v.id << ")"
                      << (v.int32 ? ", int32" : "") << " | " << v.unit << " | " << number(v.minimum) << " to "
                      << number(v.maximum) << " | " << number(v.initial) << " | " << pilot << " | " << readBy(v.id)
                      << " | " << v.meaning << " |\n";
        }
        return 0;
    }
    // The widths pad short values; %-22s and the rest never cut, so a longer value pushes the
    // later columns to the right.
    std::printf("%-22s %-13s %-12s %-18s %-9s %s\n", "NAME", "NUMBER", "UNIT", "RANGE", "INITIAL", "READ BY");
    for (const VariableInfo &v : table.all()) {
        const std::string id = hex(static_cast<uint32_t>(v.id)) + " (" + std::to_string(v.id) + ")";
        const std::string range = number(v.minimum) + " to " + number(v.maximum);
        std::string by = readBy(v.id);
        // The declaration place is added to the read-by column, after a "; " when gauges are
        // already named.
        if (!v.declaredAt.empty())
            by += (by.empty() ? "" : "; ") + ("declared at " + v.declaredAt);
        std::printf("%-22s %-13s %-12s %-18s %-9s %s\n", v.name.c_str(), id.c_str(), v.unit.c_str(), range.c_str(),
                    number(v.initial).c_str(), by.c_str());
        // A pilot name gets a row of its own under the variable, with its unit and scale.
        if (!v.pilotName.empty())
            std::printf("%-22s %-13s %-12s %-18s %-9s %s\n", v.pilotName.c_str(), "", v.pilotUnit.c_str(), "", "",
                        ("(the same, x " + number(v.pilotScale) + ")").c_str());
    }
    // Undeclared reads are listed after the table, each with the line that would declare it.
    for (const int32_t id : undeclared)
        std::printf("%s is read by %s but declared nowhere; a panel declares it with: %s\n",
                    hex(static_cast<uint32_t>(id)).c_str(), readBy(id).c_str(), declarationHint(id).c_str());
    return 0;
}

// One gauge as a panel author places and scripts it; host holds that gauge
// alone.
void describeGauge(Host &host, GaugeInstance &instance, const render::BitmapSet &bitmaps,
                   const VariableTable &known)
{
    const GaugeHeader &header = instance.header();
    // The first element is taken as the root; with no elements, or no bitmap for its resource, the
    // size is left out.
    const ElementHeader *root = instance.elements().empty() ? nullptr : instance.elements()[0].element;
    const render::Bitmap *background = root ? bitmaps.find(root->resourceId) : nullptr;
    const std::vector<bool> lit = litSet(instance);
    std::cout << "gauge \"" << header.name << "\"";
    if (background)
        std::cout << ": " << background->width() << " x " << background->height() << " pixels";
    std::cout << ", " << instance.elements().size() << " elements, "
              << (std::find(lit.begin(), lit.end(), true) != lit.end() ? "a lit set for the night"
                                                                       : "no lit artwork")
              << "\n  reads:";
    std::vector<int32_t> unknown;
    // variablesRead flies this host, so it must hold this gauge alone for the list to be this
    // gauge's reads.
    for (int32_t id : variablesRead(host, instance)) {
        const VariableInfo *info = known.info(id);
        std::cout << " " << (info ? info->name : hex(static_cast<uint32_t>(id))) << " ("
                  << hex(static_cast<uint32_t>(id)) << ")";
        if (!info)
            unknown.push_back(id);
    }
    for (const int32_t id : unknown)
        std::cout << "\n  the host does not know " << hexNumber(id) << "; a panel file declares it with: "
                  << declarationHint(id);
    std::cout << "\n  click areas (gauge pixels):\n";
    size_t areas = 0;
    // A null list means no areas; otherwise the walk stops once the list ends or after
    // MaxMouseRecords records, whichever comes first.
    MouseListWalk walk(header.mouseRects);
    while (header.mouseRects && walk.index() < MaxMouseRecords && !walk.ended()) {
        const MouseListEntry entry = walk.step();
        const MouseRect &r = *entry.rect;
        // Tooltip records are printed but do not count as areas; only click areas are counted and
        // described.
        if (r.kind == MouseTooltipText && r.tooltipText)
            std::cout << "    tooltip \"" << r.tooltipText << "\"\n";
        if (r.kind != MouseClickArea)
            continue;
        ++areas;
        // Position comes from the walk's entry, size from the record's box.
        std::cout << "    (" << entry.area.x << ", " << entry.area.y << ") " << r.box.width << " x " << r.box.height
                  << ", cursor " << r.cursor << ": ";
        // An event id of 0 means the area is handled by the gauge's own mouse function.
        if (r.eventId) {
            const KeyEventInfo *info = keyEventInfo(r.eventId);
            std::cout << "key event " << (info ? info->name : "?") << " (" << hex(r.eventId) << ")";
            if (info)
                std::cout << ", " << info->effect;
        } else {
            std::cout << "a mouse function of the gauge";
        }
        std::cout << "\n";
    }
    if (!areas)
        std::cout << "    none\n";
}

// --panel is recognised only as the first two words; the declarations host exists only to supply
// the table of known variables.
int infoCommandImpl(int argc, char **argv)
{
    // --panel FILE: the variables that panel declares count as known.
    Host declarations{hostModel()};
    std::string panelFile;
    if (argc >= 2 && std::strcmp(argv[0], "--panel") == 0) {
        panelFile = argv[1];
        argc -= 2;
        argv += 2;
    }
    // After --panel and its file are stripped, the module and an optional gauge must remain.
    if (argc < 1 || argc > 2) {
        std::cerr << "usage: gaugehost info [--panel FILE] MODULE [GAUGE]\n";
        return 2;
    }
    try {
        if (!panelFile.empty())
            declarations.variables().declareFromFile(panelFile, true);
        // The module is loaded once for the listing; each gauge described
        // after the first needs a host of its own for its reads to count
        // alone, and the first, or the one asked for, takes this one.
        auto host = std::make_unique<Host>(hostModel());
        Module *module = &host->loadModule(argv[0]);
        std::vector<std::string> names;
        for (const GaugeHeader *header : module->gauges())
            names.push_back(header->name ? header->name : "");
        // Throws for a gauge the module lacks, naming the nearest ones.
        GaugeInstance *first = argc == 2        ? &host->createGauge(*module, argv[1])
                               : !names.empty() ? &host->createGauge(*module, names[0])
                                                : nullptr;
        // Loaded once and shared by every gauge described.
        const render::BitmapSet bitmaps = render::loadModuleBitmaps(argv[0]);
        std::cout << argv[0] << ": " << names.size() << " gauges, " << bitmaps.size() << " bitmaps\n";
        for (const std::string &name : names) {
            if (argc == 2 && name != argv[1])
                continue;
            // first is cleared after each description, so each later gauge gets a new host with
            // the module loaded again; with a gauge asked for, only names equal to it are
            // described.
            if (!first) {
                host = std::make_unique<Host>(hostModel());
                module = &host->loadModule(argv[0]);
                first = &host->createGauge(*module, name);
            }
            describeGauge(*host, *first, bitmaps, declarations.variables().table());
            first = nullptr;
        }
        return 0;
    } catch (const std::exception &error) {
        std::cerr << "gaugehost info: " << error.what() << "\n";
        return 1;
    }
}

} // namespace

// Follows the panel's gauge lines in order; a gauge placed twice lists its name twice under each
// id it reads. Exceptions from reading the panel or flying a gauge propagate.
std::map<int32_t, std::vector<std::string>> gaugeReaders(const std::string &panelFile)
{
    std::map<int32_t, std::vector<std::string>> readers;
    for (const render::PanelEntry &entry : render::readPanelFile(panelFile))
        for (int32_t id : variablesRead(entry.module, entry.gauge))
            readers[id].push_back(entry.gauge);
    return readers;
}

int screensCommand(int argc, char **argv)
{
    const auto usage = [] {
        std::cerr << "usage: gaugehost screens PANEL [--json]\n";
        return 2;
    };
    bool asJson = false;
    std::string panelFile;
    // The first word not starting with '-' names the panel; a second such word prints the usage.
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0)
            asJson = true;
        else if (panelFile.empty() && argv[i][0] != '-')
            panelFile = argv[i];
        else
            return usage();
    }
    if (panelFile.empty())
        return usage();
    std::vector<render::Screen> screens;
    try {
        render::PanelLayout layout = render::readPanelLayout(panelFile);
        screens = std::move(layout.screens);
        // The screen built from the panel's gauge lines goes first, ahead of the screens the
        // layout declares.
        screens.insert(screens.begin(), render::panelScreen(layout.entries));
    } catch (const std::exception &error) {
        std::cerr << "gaugehost screens: " << error.what() << "\n";
        return 1;
    }
    // Drops the alpha byte and prints six hex digits, so 0xff1d2024 gives "1d2024".
    auto colour = [](uint32_t argb) {
        char text[8];
        std::snprintf(text, sizeof text, "%06x", argb & 0xffffffu);
        return std::string(text);
    };
    if (asJson) {
        std::cout << "{\"screens\":[";
        for (size_t i = 0; i < screens.size(); ++i) {
            const render::Screen &screen = screens[i];
            std::cout << (i ? "," : "") << "{\"name\":" << json::string(screen.name) << ",\"width\":" << screen.width
                      << ",\"height\":" << screen.height << ",\"background\":" << json::string(colour(screen.background))
                      << ",\"line\":" << screen.line << ",\"gauges\":[";
            for (size_t k = 0; k < screen.places.size(); ++k) {
                const render::ScreenPlace &place = screen.places[k];
                std::cout << (k ? "," : "") << "{\"gauge\":" << json::string(place.gauge) << ",\"n\":" << place.nth
                          << ",\"x\":" << place.rect.x << ",\"y\":" << place.rect.y << ",\"width\":" << place.rect.width
                          << ",\"height\":" << place.rect.height << ",\"line\":" << place.line << "}";
            }
            std::cout << "]}";
        }
        std::cout << "]}\n";
        return 0;
    }
    for (const render::Screen &screen : screens) {
        std::cout << screen.name << ": " << screen.width << " x " << screen.height << ", background "
                  << colour(screen.background)
                  << (screen.line ? " (line " + std::to_string(screen.line) + ")" : " (the panel's gauge lines)") << "\n";
        if (screen.places.empty())
            std::cout << "  no gauges yet\n";
        for (const render::ScreenPlace &place : screen.places) {
            char row[160];
            // %-16s pads the gauge name but does not cut it, so a longer name shifts the rest of
            // the row.
            std::snprintf(row, sizeof row, "  %-16s %2d  x %5d  y %5d  %5d x %-5d  line %d\n", place.gauge.c_str(),
                          place.nth, place.rect.x, place.rect.y, place.rect.width, place.rect.height, place.line);
            std::cout << row;
        }
    }
    return 0;
}

int variablesCommand(int argc, char **argv)
{
    // Forwards the arguments unchanged.
    return variablesCommandImpl(argc, argv);
}

int infoCommand(int argc, char **argv)
{
    // Forwards the arguments unchanged.
    return infoCommandImpl(argc, argv);
}

} // namespace host
