/*
 * Reads a panel description and draws it. Gauge lines place each module's gauge in a rectangle,
 * and optional screen blocks after them place those same gauges again on other screens. parsePanel
 * and parseScreens each read the whole text, and each skips the other's lines. withScreenLaidOut
 * writes new placements back into the text and keeps every other line as written. A Panel creates
 * one GaugeInstance and GaugeRenderer per gauge line. A screen's Panel reuses those instances with
 * its own renderers. Both work out the uncovered margins once and then render with the night
 * lighting applied to every renderer and to the background.
 */
#include "panel.h"

#include "host_model.h"
#include "variable_table.h"
#include "paths.h"
#include "resources.h"
#include "suggest.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>

namespace host::render {
namespace {

// Limits every coordinate and size, and also how far a gauge may reach.
constexpr int MaxPanelSide = 16384;

// The whole word must parse as a decimal int, so "12px" or an empty word fails. The value must
// then lie between least and MaxPanelSide. For example, width "0" with least 1 is out of range.
int parseCoordinate(const std::string &word, const std::string &where, const char *what, int least)
{
    int value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size())
        throw HostError(where + ": " + what + " \"" + word + "\" is not a whole number");
    if (value < least || value > MaxPanelSide)
        throw HostError(where + ": " + what + " " + word + " is out of range (" + std::to_string(least) + " to " +
                        std::to_string(MaxPanelSide) + ")");
    return value;
}

// Variable and flightgear lines are the host's (variable_table.h), serial
// lines the link's (serial_commands.h): the panel's readers pass them by.
bool othersLine(const std::vector<std::string> &fields)
{
    // These lines belong to other readers and are skipped without being checked.
    return !fields.empty() && (fields[0] == "variable" || fields[0] == "flightgear" || fields[0] == "serial");
}

} // namespace

// Returns the gauge lines in file order, each with its file name and 1-based line number. Blank
// lines count toward the number.
std::vector<PanelEntry> parsePanel(std::istream &in, const std::string &name)
{
    std::vector<PanelEntry> entries;
    std::string text;
    bool inScreens = false;
    for (int line = 1; std::getline(in, text); ++line) {
        const std::vector<std::string> fields = lineWords(text);
        // Screens and what follows them are parseScreens'.
        if (fields.empty() || othersLine(fields))
            continue;
        // From the first screen line on, every line is parseScreens', including any later line
        // that looks like a gauge line.
        if (fields[0] == "screen")
            inScreens = true;
        if (inScreens)
            continue;
        const std::string where = name + ":" + std::to_string(line);
        // A slip in a keyword, named as one rather than read as a gauge's
        // module; module files are named with a dot or a folder.
        if (fields[0].find_first_of("./") == std::string::npos)
            if (const std::string hint = didYouMean(fields[0], {"variable", "flightgear", "screen"}); !hint.empty())
                throw HostError(where + ": unknown keyword \"" + fields[0] + "\"" + hint);
        if (fields.size() != 6)
            throw HostError(where + ": expected MODULE GAUGE X Y WIDTH HEIGHT");
        PanelEntry entry;
        entry.module = fields[0];
        entry.gauge = fields[1];
        // X and Y may be 0, but width and height must be at least 1.
        entry.rect = {parseCoordinate(fields[2], where, "x", 0), parseCoordinate(fields[3], where, "y", 0),
                      parseCoordinate(fields[4], where, "width", 1), parseCoordinate(fields[5], where, "height", 1)};
        entry.line = line;
        entry.file = name;
        // For example, x 16000 with width 500 reaches past the 16384 limit even though both
        // numbers are in range on their own.
        if (entry.rect.right() > MaxPanelSide || entry.rect.bottom() > MaxPanelSide)
            throw HostError(where + ": the gauge reaches beyond " + std::to_string(MaxPanelSide) + " pixels");
        // Each new gauge is checked against every earlier one, so the error names the earlier line
        // it overlaps.
        for (const PanelEntry &other : entries)
            if (!intersect(other.rect, entry.rect).empty())
                throw HostError(where + ": " + entry.gauge + " overlaps " + other.gauge + " of line " +
                                std::to_string(other.line));
        entries.push_back(std::move(entry));
    }
    if (entries.empty())
        throw HostError(name + ": the panel places no gauge");
    return entries;
}

namespace {

// A relative module path is looked for beside the panel file first.
void findModulesBeside(std::vector<PanelEntry> &entries, const std::string &path)
{
    for (PanelEntry &entry : entries)
        entry.module = besideFile(entry.module, folderOf(path));
}

} // namespace

// Reads only the gauge lines. Screens are read through readPanelLayout.
std::vector<PanelEntry> readPanelFile(const std::string &path)
{
    std::ifstream file(path);
    if (!file)
        throw HostError("cannot open the panel " + path);
    std::vector<PanelEntry> entries = parsePanel(file, path);
    findModulesBeside(entries, path);
    return entries;
}

namespace {

bool isNumber(const std::string &word)
{
    return !word.empty() && word.find_first_not_of("0123456789") == std::string::npos;
}

// RRGGBB in hexadecimal, opaque ('#' would start a comment).
uint32_t parseColour(const std::string &word, const std::string &where)
{
    // The word must be exactly six hexadecimal digits, and from_chars must consume all of them.
    // For example, "2e3338" passes and "2e333" fails. The result goes through opaque().
    uint32_t rgb = 0;
    const char *begin = word.data(), *end = word.data() + word.size();
    if (word.size() != 6 || !std::isxdigit(static_cast<unsigned char>(word[0])) ||
        std::from_chars(begin, end, rgb, 16).ptr != end)
        throw HostError(where + ": background \"" + word + "\" is not a colour RRGGBB (hexadecimal, as 2e3338)");
    return opaque(rgb);
}

// A screen's name goes into page addresses (?screen=NAME): letters, digits,
// '-' and '_'.
bool goodScreenName(const std::string &name)
{
    // A name may have at most 64 characters.
    return !name.empty() && name.size() <= 64 &&
           std::all_of(name.begin(), name.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
           });
}

} // namespace

// Lines before the first screen line are skipped. After that, each non-screen line places a gauge
// on the most recent screen. entries is used only to check gauge names and counts.
std::vector<Screen> parseScreens(std::istream &in, const std::string &name, const std::vector<PanelEntry> &entries)
{
    std::vector<Screen> screens;
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
        const std::vector<std::string> fields = lineWords(text);
        if (fields.empty() || othersLine(fields))
            continue;
        const std::string where = name + ":" + std::to_string(line);
        if (fields[0] == "screen") {
            // Either "screen NAME W H" with four words, or six words with "background" as the
            // fifth. Without a background the screen takes Panel::Background.
            if (fields.size() != 4 && !(fields.size() == 6 && fields[4] == "background"))
                throw HostError(where + ": expected screen NAME WIDTH HEIGHT [background RRGGBB]");
            Screen screen{.name = fields[1],
                          .width = parseCoordinate(fields[2], where, "width", 1),
                          .height = parseCoordinate(fields[3], where, "height", 1),
                          .background = fields.size() == 6 ? parseColour(fields[5], where) : Panel::Background,
                          .line = line};
            if (!goodScreenName(screen.name))
                throw HostError(where + ": a screen's name is letters, digits, '-' and '_', not \"" + screen.name +
                                "\"");
            // The name "panel" is reserved for panelScreen's own layout.
            if (screen.name == Screen::PanelName)
                throw HostError(where + ": \"panel\" is the panel's own screen, laid out by its gauge lines");
            for (const Screen &other : screens)
                if (other.name == screen.name)
                    throw HostError(where + ": screen " + screen.name + " is already laid out at line " +
                                    std::to_string(other.line));
            screens.push_back(std::move(screen));
            continue;
        }
        if (screens.empty())
            continue; // the panel's own lines, parsePanel's
        Screen &screen = screens.back();
        // GAUGE [N] X Y WIDTH HEIGHT
        const bool numbered = fields.size() == 6 && isNumber(fields[1]);
        if (fields.size() == 6 && !numbered)
            throw HostError(where + ": a gauge line of the panel after a screen; the panel's gauges come first, "
                                    "then each screen with lines GAUGE [N] X Y WIDTH HEIGHT");
        if (fields.size() != 5 && !numbered)
            throw HostError(where + ": expected GAUGE [N] X Y WIDTH HEIGHT on screen " + screen.name);
        // The coordinates start one word later in the numbered form.
        const size_t at = numbered ? 2 : 1;
        ScreenPlace place{.gauge = fields[0],
                          .nth = numbered ? parseCoordinate(fields[1], where, "N", 1) : 1,
                          .rect = {parseCoordinate(fields[at], where, "x", 0),
                                   parseCoordinate(fields[at + 1], where, "y", 0),
                                   parseCoordinate(fields[at + 2], where, "width", 1),
                                   parseCoordinate(fields[at + 3], where, "height", 1)},
                          .line = line};
        // Counts panel lines by gauge name alone, whichever module they come from.
        const auto named = std::count_if(entries.begin(), entries.end(),
                                         [&](const PanelEntry &entry) { return entry.gauge == place.gauge; });
        if (named == 0) {
            std::vector<std::string> gauges;
            for (const PanelEntry &entry : entries)
                gauges.push_back(entry.gauge);
            throw HostError(where + ": the panel has no gauge " + place.gauge + didYouMean(place.gauge, gauges));
        }
        // For example, with two altimeter lines, N 3 is rejected.
        if (place.nth > named)
            throw HostError(where + ": the panel has " + std::to_string(named) + " " + place.gauge + " gauge" +
                            (named == 1 ? "" : "s") + ", not " + std::to_string(place.nth));
        // Places are checked against the screen's size, not against MaxPanelSide alone.
        if (place.rect.right() > screen.width || place.rect.bottom() > screen.height)
            throw HostError(where + ": " + place.gauge + " reaches beyond screen " + screen.name + " (" +
                            std::to_string(screen.width) + " x " + std::to_string(screen.height) + ")");
        // Overlap is checked only among places on the same screen.
        for (const ScreenPlace &other : screen.places)
            if (!intersect(other.rect, place.rect).empty())
                throw HostError(where + ": " + place.gauge + " overlaps " + other.gauge + " of line " +
                                std::to_string(other.line) + " on screen " + screen.name);
        screen.places.push_back(std::move(place));
    }
    return screens;
}

// Uses two streams over the same text because each parser reads from the first line. Module paths
// are resolved beside the file only after the screens are checked, since that check uses gauge
// names only.
PanelLayout parsePanelLayout(const std::string &text, const std::string &path)
{
    std::istringstream gaugeLines(text), screenLines(text);
    PanelLayout layout{.entries = parsePanel(gaugeLines, path)};
    layout.screens = parseScreens(screenLines, path, layout.entries);
    findModulesBeside(layout.entries, path);
    return layout;
}

std::string readPanelText(const std::string &path)
{
    // Binary mode returns the file byte for byte, which is the text withScreenLaidOut rewrites.
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw HostError("cannot open the panel " + path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

PanelLayout readPanelLayout(const std::string &path)
{
    return parsePanelLayout(readPanelText(path), path);
}

namespace {

bool placementLine(const std::vector<std::string> &fields)
{
    return !fields.empty() && !othersLine(fields) && fields[0] != "screen";
}

// Writes the place in the form parseScreens reads. N is left out when it is 1, so "gauge X Y W H"
// stands for the first gauge of that name.
std::string placeText(const ScreenPlace &place)
{
    std::string line = place.gauge;
    if (place.nth > 1)
        line += " " + std::to_string(place.nth);
    for (const int value : {place.rect.x, place.rect.y, place.rect.width, place.rect.height})
        line += " " + std::to_string(value);
    return line;
}

} // namespace

// Returns the text with one screen's placements replaced, keeping all other lines. For "panel",
// places must correspond one for one to the existing gauge lines. For a named screen, its gauge
// lines are replaced. A missing screen is appended only when newWidth and newHeight are positive.
std::string withScreenLaidOut(const std::string &text, const std::string &screen,
                              const std::vector<ScreenPlace> &places, int newWidth, int newHeight)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(std::move(line));
    // getline drops the final newline, so whether there was one is remembered and restored at the
    // end. Empty text counts as ending with one.
    bool endsWithNewline = text.empty() || text.back() == '\n';
    std::vector<std::string> out;
    if (screen == Screen::PanelName) {
        // The gauge lines before the first screen: X Y WIDTH HEIGHT anew,
        // the module, the name and a trailing comment kept.
        std::map<std::string, int> seen;
        std::vector<bool> used(places.size(), false);
        bool inScreens = false;
        for (const std::string &line : lines) {
            const std::vector<std::string> fields = lineWords(line);
            // Once a screen line is seen, the rest of the file is copied unchanged.
            inScreens = inScreens || (!fields.empty() && fields[0] == "screen");
            if (inScreens || !placementLine(fields) || fields.size() != 6) {
                out.push_back(line);
                continue;
            }
            // N counts occurrences of the gauge name in file order, the same numbering panelScreen
            // uses. For example, the second "altimeter" line looks for the place with nth 2.
            const int nth = ++seen[fields[1]];
            const auto place = std::find_if(places.begin(), places.end(), [&](const ScreenPlace &p) {
                return p.gauge == fields[1] && p.nth == nth;
            });
            if (place == places.end() || used[place - places.begin()])
                throw HostError("the panel's own gauges are moved and scaled, each once: " + fields[1] + " " +
                                std::to_string(nth) + " is missing");
            used[place - places.begin()] = true;
            // Keeps everything from the first '#' as a trailing comment, set off by three spaces.
            const size_t hash = line.find('#');
            const std::string comment = hash == std::string::npos ? "" : "   " + line.substr(hash);
            const IRect &r = place->rect;
            out.push_back(fields[0] + " " + fields[1] + " " + std::to_string(r.x) + " " + std::to_string(r.y) + " " +
                          std::to_string(r.width) + " " + std::to_string(r.height) + comment);
        }
        // A place that no gauge line took, such as an added gauge, is rejected rather than
        // written.
        if (std::find(used.begin(), used.end(), false) != used.end())
            throw HostError("the panel's own gauges are moved and scaled here; to add one, add its line to the "
                            "panel file");
    } else {
        // found means the screen's block exists, inBlock means the current line is inside that
        // block, and placed means the new lines have been written.
        bool found = false, inBlock = false, placed = false;
        size_t blockEnd = 0; // in out: after the block's last line that is not blank
        // Used when the block has no gauge lines. Inserting at blockEnd keeps trailing blank lines
        // after the new lines instead of before them.
        const auto placeAtEnd = [&] {
            std::vector<std::string> added;
            for (const ScreenPlace &place : places)
                added.push_back(placeText(place));
            out.insert(out.begin() + static_cast<long>(blockEnd), added.begin(), added.end());
            placed = true;
        };
        for (const std::string &line : lines) {
            const std::vector<std::string> fields = lineWords(line);
            if (!fields.empty() && fields[0] == "screen") {
                // The next screen line ends the block. If the block had no gauge lines, the new
                // ones go in before that line is copied.
                if (inBlock && !placed)
                    placeAtEnd();
                inBlock = fields.size() > 1 && fields[1] == screen;
                found = found || inBlock;
                out.push_back(line);
                blockEnd = out.size();
                continue;
            }
            // Marks the slot just after this non-blank line. For example, in "screen cockpit 800
            // 600", "# left", "", new lines go after "# left".
            if (inBlock && line.find_first_not_of(" \t\r") != std::string::npos)
                blockEnd = out.size() + 1;
            // Comments and variable, flightgear and serial lines inside the block are kept. Old
            // placement lines reach the code below and are never copied.
            if (!inBlock || !placementLine(fields)) {
                out.push_back(line);
                continue;
            }
            // The screen's gauge lines give way to the new ones, where the
            // first of them stood.
            if (!placed) {
                for (const ScreenPlace &place : places)
                    out.push_back(placeText(place));
                placed = true;
            }
        }
        // A new screen is set off from the text before it by one blank line, and the result then
        // ends with a newline.
        if (!found && newWidth > 0 && newHeight > 0) {
            // A new screen, after everything else.
            if (!out.empty() && out.back().find_first_not_of(" \t\r") != std::string::npos)
                out.push_back("");
            out.push_back("screen " + screen + " " + std::to_string(newWidth) + " " + std::to_string(newHeight));
            for (const ScreenPlace &place : places)
                out.push_back(placeText(place));
            found = placed = endsWithNewline = true;
        }
        if (!found)
            throw HostError("the panel file has no screen " + screen);
        // Handles the case where the screen's block is the last in the file and has no gauge
        // lines.
        if (inBlock && !placed)
            placeAtEnd();
    }
    std::string result;
    // Joins the lines with '\n', adding a final one only if the input had one or a screen was
    // appended.
    for (size_t i = 0; i < out.size(); ++i) {
        result += out[i];
        if (i + 1 < out.size() || endsWithNewline)
            result += '\n';
    }
    return result;
}

// Builds the panel's own screen from its gauge lines. Width and height reach the farthest gauge
// edges plus a margin equal to the smaller of the least x and the least y. For example, gauges
// spanning from (10, 20) to (300, 200) give margin 10 and a 310 x 210 screen.
Screen panelScreen(const std::vector<PanelEntry> &entries)
{
    Screen screen{.name = Screen::PanelName, .background = Panel::Background};
    int left = MaxPanelSide, top = MaxPanelSide;
    std::map<std::string, int> seen;
    for (const PanelEntry &entry : entries) {
        screen.width = std::max(screen.width, entry.rect.right());
        screen.height = std::max(screen.height, entry.rect.bottom());
        left = std::min(left, entry.rect.x);
        top = std::min(top, entry.rect.y);
        screen.places.push_back(
            {.gauge = entry.gauge, .nth = ++seen[entry.gauge], .rect = entry.rect, .line = entry.line});
    }
    // An empty list gives no margin rather than MaxPanelSide.
    const int margin = entries.empty() ? 0 : std::min(left, top);
    screen.width += margin;
    screen.height += margin;
    return screen;
}

// Turns a module's bitmap resources into wire records. Each palette colour is packed as 0xRRGGBB
// and at most 256 are kept. Resource errors are rethrown as HostError naming the module path.
std::vector<wire::BitmapRecord> readBitmapRecords(const std::string &path)
{
    std::vector<wire::BitmapRecord> records;
    try {
        for (const BitmapResource &resource : readModuleBitmaps(path)) {
            wire::BitmapRecord &record = records.emplace_back();
            record.id = resource.id;
            record.width = resource.width;
            record.height = resource.height;
            // Indices are bytes: entries past 256 are never used, and an
            // empty palette draws nothing as a black one does.
            for (size_t k = 0; k < resource.palette.size() && k < 256; ++k) {
                const PaletteColour &c = resource.palette[k];
                record.palette.push_back((uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b);
            }
            if (record.palette.empty())
                record.palette.push_back(0);
            record.indices = resource.pixels;
            // The hash is taken after id, size, palette and indices are all set.
            record.hash = wire::bitmapHash(record);
        }
    } catch (const ResourceError &error) {
        throw HostError("cannot read the bitmaps of " + path + ": " + error.what());
    }
    return records;
}

BitmapSet loadModuleBitmaps(const std::string &path)
{
    BitmapSet set;
    for (const wire::BitmapRecord &record : readBitmapRecords(path))
        set.add(wire::toBitmap(record));
    return set;
}

// Loads a module's bitmaps the first time they are asked for and caches them by the Module's
// address. Later calls return the same set.
const BitmapSet &BitmapLibrary::of(const Module &module)
{
    auto found = sets_.find(&module);
    if (found == sets_.end())
        found = sets_.emplace(&module, loadModuleBitmaps(module.path())).first;
    return found->second;
}

// Replaces the cached set, or adds one for a module not yet loaded.
void BitmapLibrary::set(const Module &module, BitmapSet bitmaps)
{
    sets_.insert_or_assign(&module, std::move(bitmaps));
}

namespace {

// The gauge of a panel line, its module loaded unless module holds it
// already. A failure names the line: "FILE:LINE: message".
GaugeInstance &placeGauge(Host &host, const PanelEntry &entry, Module *&module)
{
    // Entries with no file name get no "FILE:LINE: " prefix.
    const std::string where = entry.file.empty() ? "" : entry.file + ":" + std::to_string(entry.line) + ": ";
    try {
        // The module pointer belongs to the caller's map, so gauges from the same module path look
        // up and load that module once.
        if (!module)
            module = host.findModule(entry.module);
        if (!module) {
            // readPanelFile left the name as written unless it found the file
            // beside the panel.
            if (const std::string missing = notFoundMessage(entry.module, folderOf(entry.file), "the panel");
                !missing.empty())
                throw HostError("cannot load module " + entry.module + ": " + missing);
            module = &host.loadModule(entry.module);
        }
        return host.createGauge(*module, entry.gauge);
    } catch (const HostError &error) {
        // Only HostError is caught, and it is rethrown with the panel line in front.
        throw HostError(where + error.what());
    }
}

} // namespace

// Each gauge line gets its own gauge, created by createGauge and placed at the line's rectangle.
// The panel's size comes from panelScreen.
Panel::Panel(Host &host, const std::vector<PanelEntry> &entries, BitmapLibrary &bitmaps) : host_(&host)
{
    std::map<std::string, Module *> modules;
    for (const PanelEntry &entry : entries) {
        Module *&module = modules[entry.module];
        GaugeInstance &gauge = placeGauge(host, entry, module);
        auto renderer = std::make_unique<GaugeRenderer>(gauge, bitmaps.of(*module));
        renderer->place(entry.rect);
        slots_.push_back({entry, &gauge, std::move(renderer)});
    }
    const Screen own = panelScreen(entries);
    width_ = own.width;
    height_ = own.height;
    layOut();
}

// A screen's panel shares the gauges of the given panel and gives each place its own renderer at
// the place's rectangle. The entry is copied so that rect and line are the screen's.
Panel::Panel(const Panel &panel, const Screen &screen, BitmapLibrary &bitmaps)
    : host_(panel.host_), width_(screen.width), height_(screen.height), paint_(screen.background)
{
    for (const ScreenPlace &place : screen.places) {
        int seen = 0;
        // Because of the && short-circuit, seen counts only slots with the wanted gauge name, so
        // nth picks the nth such slot in entry order.
        const auto flown = std::find_if(panel.slots_.begin(), panel.slots_.end(), [&](const Slot &slot) {
            return slot.entry.gauge == place.gauge && ++seen == place.nth;
        });
        if (flown == panel.slots_.end())
            throw HostError("screen " + screen.name + ": the panel has no gauge " + place.gauge + " " +
                            std::to_string(place.nth));
        PanelEntry entry = flown->entry;
        entry.rect = place.rect;
        entry.line = place.line;
        auto renderer = std::make_unique<GaugeRenderer>(*flown->gauge, bitmaps.of(flown->gauge->module()));
        renderer->place(place.rect);
        slots_.push_back({std::move(entry), flown->gauge, std::move(renderer)});
    }
    layOut();
}

// Fills the image with paint_ and appends the uncovered rectangles to margins_. It is called only
// from the constructors. Example: on a 300-wide panel, a gauge at x 50 to 150 over rows 20 to 80
// leaves margins (0, 20, 50, 60) and (150, 20, 150, 60), plus full-width bands above and below.
void Panel::layOut()
{
    image_ = Image(width_, height_, paint_);
    background_ = paint_;

    // The margins, band by band between the gauges' top and bottom edges:
    // gauges do not overlap, so each covers a band whole or not at all.
    std::vector<int> edges = {0, height_};
    for (const Slot &slot : slots_)
        edges.insert(edges.end(), {slot.entry.rect.y, slot.entry.rect.bottom()});
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    for (size_t k = 0; k + 1 < edges.size(); ++k) {
        const int y0 = edges[k], y1 = edges[k + 1];
        std::vector<IRect> covered;
        for (const Slot &slot : slots_)
            if (slot.entry.rect.y < y1 && slot.entry.rect.bottom() > y0)
                covered.push_back(slot.entry.rect);
        // Inside one band, the covering gauges taken left to right leave gaps between their edges,
        // and each gap becomes a margin.
        std::sort(covered.begin(), covered.end(), [](const IRect &a, const IRect &b) { return a.x < b.x; });
        int x = 0;
        for (const IRect &rect : covered) {
            if (rect.x > x)
                margins_.push_back({x, y0, rect.x - x, y1 - y0});
            x = std::max(x, rect.right());
        }
        if (x < width_)
            margins_.push_back({x, y0, width_ - x, y1 - y0});
    }
}

// At night every renderer gets the ambient level and the background is shaded to match. By day the
// level is 255. Returns the shaded background.
uint32_t Panel::applyLighting()
{
    night_ = panelLit(*host_);
    const uint8_t level = night_ ? ambientLevel(ambient_) : 255;
    for (Slot &slot : slots_)
        slot.renderer->setAmbient(level);
    return shade(paint_, level);
}

// Draws incrementally. Margins are refilled only when the background changes, and then the whole
// image is reported as changed. Each renderer adds the rectangles it redrew.
const Image &Panel::render(std::vector<IRect> *changed)
{
    const uint32_t background = applyLighting();
    if (changed)
        changed->clear();
    // The margins and gaps between gauges, where the background changed.
    if (background != background_) {
        for (const IRect &margin : margins_)
            fillRect(image_, margin, background);
        background_ = background;
        if (changed)
            changed->push_back(image_.bounds());
    }
    for (Slot &slot : slots_) {
        const std::vector<IRect> &redrawn = slot.renderer->update(image_, background);
        if (changed)
            changed->insert(changed->end(), redrawn.begin(), redrawn.end());
    }
    return image_;
}

// Applies lighting and lets each renderer prepare without drawing, leaving the state inspectGauge
// reads.
uint32_t Panel::prepare()
{
    const uint32_t background = applyLighting();
    for (Slot &slot : slots_)
        slot.renderer->prepare();
    return background;
}

// Refills every margin and redraws every gauge whether or not anything changed.
const Image &Panel::renderAll()
{
    const uint32_t background = applyLighting();
    for (const IRect &margin : margins_)
        fillRect(image_, margin, background);
    background_ = background;
    for (Slot &slot : slots_)
        slot.renderer->redraw(image_, background);
    return image_;
}

} // namespace host::render
