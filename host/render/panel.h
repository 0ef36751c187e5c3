// Panels: a text file that places gauges of module files on one picture, the
// host frame that drives every gauge, and the panel's renderer.
//
// A panel file has one line per gauge, fields separated by blanks:
//
//     MODULE-FILE  GAUGE-NAME  X  Y  WIDTH  HEIGHT
//
// X and Y place the gauge's top-left corner on the panel, WIDTH and HEIGHT
// the size its pixels are scaled to (whole panel pixels, decimal). # starts a
// comment. A relative module path is looked for beside the panel file first,
// then in the working folder. Lines that begin with "variable" or
// "flightgear" declare host variables (variable_table.h), and the reader
// leaves them to Variables::declareFromFile; "serial" lines name boards
// (serial_commands.h), left to the link. Gauges may not
// overlap. The panel reaches as far right and down as its gauges, plus the
// smaller of the left and top margins.
//
// After the gauge lines, screens: the same gauges placed again, on a
// display of another size (a strip under the glare shield, a round display
// for one instrument), each gauge the one instance the panel flies:
//
//     screen NAME WIDTH HEIGHT [background RRGGBB]
//     GAUGE-NAME [N] X Y WIDTH HEIGHT
//
// RRGGBB is the paint around the gauges in hexadecimal (the panel's
// 2e3338 by default). The lines after a screen line place the panel's Nth gauge of that name
// (the first by default) on that screen, until the next screen line. A
// gauge may be on any number of screens; a screen's gauges may not overlap
// and lie within it. The panel's own layout is the screen named "panel".
#pragma once

#include "draw_list.h"
#include "host.h"
#include "render.h"

#include <istream>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace host::render {

struct PanelEntry {
    std::string module;
    std::string gauge;
    IRect rect;
    int line = 0;
    std::string file; // the panel file's name, as messages give it
};

// Reads a panel file's lines; name is used in messages. Throws HostError
// "name:line: message" on a malformed line or overlapping gauges.
std::vector<PanelEntry> parsePanel(std::istream &in, const std::string &name);
std::vector<PanelEntry> readPanelFile(const std::string &path);

// A gauge of the panel placed on a screen: the nth (1 the first) of the
// panel's lines that name the gauge.
struct ScreenPlace {
    std::string gauge;
    int nth = 1;
    IRect rect;
    int line = 0;
};

struct Screen {
    static constexpr const char *PanelName = "panel";
    std::string name;
    int width = 0, height = 0;
    uint32_t background = 0; // opaque 0xAARRGGBB
    std::vector<ScreenPlace> places;
    int line = 0; // of its screen line; 0 for the panel's own
};

// The screens a panel file lays out after its gauge lines, in file order,
// their gauges found among entries (the file's gauge lines). Throws
// HostError "name:line: message" on a malformed screen, a gauge the panel
// lacks, gauges that overlap or leave their screen, or a name used twice.
std::vector<Screen> parseScreens(std::istream &in, const std::string &name, const std::vector<PanelEntry> &entries);

// A panel file's gauge lines (module paths as readPanelFile gives them) and
// its screens, read from one text of the file at path; errors as above.
struct PanelLayout {
    std::vector<PanelEntry> entries;
    std::vector<Screen> screens;
};
PanelLayout parsePanelLayout(const std::string &text, const std::string &path);
// The file's text; throws HostError when it cannot be opened.
std::string readPanelText(const std::string &path);
PanelLayout readPanelLayout(const std::string &path);
// A panel file's text with one screen laid out anew, every other line as
// it was (comments, blank lines, the other screens, the variable lines): a
// screen's gauge lines are replaced where they stood; the panel's own
// ("panel") keeps its lines, each gauge's X Y WIDTH HEIGHT rewritten, and
// places must name each of its gauges once. A screen the file lacks is
// added at its end when a size (newWidth x newHeight) is given. Throws
// HostError when the file has no such screen and no size is given, or the
// places do not fit the panel's own; the result is for parsePanel and
// parseScreens to check.
std::string withScreenLaidOut(const std::string &text, const std::string &screen,
                              const std::vector<ScreenPlace> &places, int newWidth = 0, int newHeight = 0);

// The panel's own screen, "panel", that its gauge lines make: as far right
// and down as its gauges reach, plus the smaller of the left and top
// margins, in the panel's paint.
Screen panelScreen(const std::vector<PanelEntry> &entries);

// The bitmaps of every module file the host has loaded, read once each from
// the file.
class BitmapLibrary {
public:
    // Throws HostError when the module file's bitmaps cannot be read.
    const BitmapSet &of(const Module &module);
    // Adds or replaces the bitmaps used for a module (tests use this for
    // synthetic pictures).
    void set(const Module &module, BitmapSet bitmaps);
    // Drops the bitmaps of a module about to be unloaded.
    void forget(const Module &module) { sets_.erase(&module); }

private:
    std::map<const Module *, BitmapSet> sets_;
};

// Reads a module file's bitmaps into drawable form.
BitmapSet loadModuleBitmaps(const std::string &path);
// The same bitmaps as the module file holds them (palette and indices), to
// be sent in a draw list's bitmaps message. Throws HostError as above.
std::vector<wire::BitmapRecord> readBitmapRecords(const std::string &path);

class Panel {
public:
    // The paint of the panel behind and between the gauges.
    static constexpr uint32_t Background = opaque(0x2e3338);

    // Loads every module file the entries name that the host has not loaded
    // from that path already, and creates one gauge instance per entry.
    Panel(Host &host, const std::vector<PanelEntry> &entries, BitmapLibrary &bitmaps);
    // A screen of a panel: the panel's own gauge instances, drawn again
    // where the screen places them, on a picture of the screen's size and
    // paint. The panel must outlive it. Throws HostError when the screen
    // names a gauge the panel lacks.
    Panel(const Panel &panel, const Screen &screen, BitmapLibrary &bitmaps);

    int width() const { return width_; }
    int height() const { return height_; }

    struct Slot {
        PanelEntry entry;
        GaugeInstance *gauge;
        std::unique_ptr<GaugeRenderer> renderer;
    };
    const std::vector<Slot> &gauges() const { return slots_; }

    // Brings the panel picture up to date with the gauges' last evaluation,
    // redrawing only what changed since the previous call; the rectangles
    // redrawn go to changed when given.
    const Image &render(std::vector<IRect> *changed = nullptr);
    // Draws the whole panel afresh.
    const Image &renderAll();
    // Works out every gauge's draw items from its last evaluation, in this
    // frame's light, without drawing them (what a DrawStream sends);
    // returns the colour of the panel outside its gauges.
    uint32_t prepare();
    // The light the panel stands in while the panel lights are on (0 to 1;
    // 1 draws night as day), DefaultAmbient unless set.
    void setAmbient(double ambient) { ambient_ = ambient; }
    double ambient() const { return ambient_; }
    // True when the last picture was drawn as night.
    bool night() const { return night_; }

private:
    // Tells every gauge the light of this frame; returns the background.
    uint32_t applyLighting();
    // The picture, filled with the paint, and the bands of it outside every
    // gauge, once the slots and size are known.
    void layOut();

    std::vector<Slot> slots_;
    std::vector<IRect> margins_; // the panel outside every gauge
    const Host *host_;
    int width_ = 0;
    int height_ = 0;
    uint32_t paint_ = Background; // outside the gauges, by day
    Image image_;
    uint32_t background_ = 0; // what the margins hold now
    double ambient_ = DefaultAmbient;
    bool night_ = false;
};

} // namespace host::render
