#include "panel.h"

#include "host_model.h"
#include "variable_table.h"
#include "paths.h"
#include "resources.h"
#include "suggest.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

namespace host::render {
namespace {

constexpr int MaxPanelSide = 16384;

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

} // namespace

std::vector<PanelEntry> parsePanel(std::istream &in, const std::string &name)
{
    std::vector<PanelEntry> entries;
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
        const std::vector<std::string> fields = lineWords(text);
        // Variable and flightgear lines are the host's (variable_table.h),
        // serial lines the link's (serial_commands.h).
        if (fields.empty() || fields[0] == "variable" || fields[0] == "flightgear" || fields[0] == "serial")
            continue;
        const std::string where = name + ":" + std::to_string(line);
        // A slip in a keyword, named as one rather than read as a gauge's
        // module; module files are named with a dot or a folder.
        if (fields[0].find_first_of("./") == std::string::npos)
            if (const std::string hint = didYouMean(fields[0], {"variable", "flightgear"}); !hint.empty())
                throw HostError(where + ": unknown keyword \"" + fields[0] + "\"" + hint);
        if (fields.size() != 6)
            throw HostError(where + ": expected MODULE GAUGE X Y WIDTH HEIGHT");
        PanelEntry entry;
        entry.module = fields[0];
        entry.gauge = fields[1];
        entry.rect = {parseCoordinate(fields[2], where, "x", 0), parseCoordinate(fields[3], where, "y", 0),
                      parseCoordinate(fields[4], where, "width", 1), parseCoordinate(fields[5], where, "height", 1)};
        entry.line = line;
        entry.file = name;
        if (entry.rect.right() > MaxPanelSide || entry.rect.bottom() > MaxPanelSide)
            throw HostError(where + ": the gauge reaches beyond " + std::to_string(MaxPanelSide) + " pixels");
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

std::vector<PanelEntry> readPanelFile(const std::string &path)
{
    std::ifstream file(path);
    if (!file)
        throw HostError("cannot open the panel " + path);
    std::vector<PanelEntry> entries = parsePanel(file, path);
    for (PanelEntry &entry : entries)
        entry.module = besideFile(entry.module, folderOf(path));
    return entries;
}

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

const BitmapSet &BitmapLibrary::of(const Module &module)
{
    auto found = sets_.find(&module);
    if (found == sets_.end())
        found = sets_.emplace(&module, loadModuleBitmaps(module.path())).first;
    return found->second;
}

void BitmapLibrary::set(const Module &module, BitmapSet bitmaps)
{
    sets_.insert_or_assign(&module, std::move(bitmaps));
}

namespace {

// The gauge of a panel line, its module loaded unless module holds it
// already. A failure names the line: "FILE:LINE: message".
GaugeInstance &placeGauge(Host &host, const PanelEntry &entry, Module *&module)
{
    const std::string where = entry.file.empty() ? "" : entry.file + ":" + std::to_string(entry.line) + ": ";
    try {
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
        throw HostError(where + error.what());
    }
}

} // namespace

Panel::Panel(Host &host, const std::vector<PanelEntry> &entries, BitmapLibrary &bitmaps) : host_(&host)
{
    std::map<std::string, Module *> modules;
    int left = MaxPanelSide, top = MaxPanelSide;
    for (const PanelEntry &entry : entries) {
        Module *&module = modules[entry.module];
        GaugeInstance &gauge = placeGauge(host, entry, module);
        auto renderer = std::make_unique<GaugeRenderer>(gauge, bitmaps.of(*module));
        renderer->place(entry.rect);
        slots_.push_back({entry, &gauge, std::move(renderer)});
        width_ = std::max(width_, entry.rect.right());
        height_ = std::max(height_, entry.rect.bottom());
        left = std::min(left, entry.rect.x);
        top = std::min(top, entry.rect.y);
    }
    const int margin = std::min(left, top);
    width_ += margin;
    height_ += margin;
    image_ = Image(width_, height_, Background);
    background_ = Background;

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

uint32_t Panel::applyLighting()
{
    night_ = panelLit(*host_);
    const uint8_t level = night_ ? ambientLevel(ambient_) : 255;
    for (Slot &slot : slots_)
        slot.renderer->setAmbient(level);
    return shade(Background, level);
}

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

uint32_t Panel::prepare()
{
    const uint32_t background = applyLighting();
    for (Slot &slot : slots_)
        slot.renderer->prepare();
    return background;
}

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
