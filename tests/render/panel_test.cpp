// Panel files, the host frame, the bundled panel and PNG files.
#include "host_model.h"
#include "panel.h"
#include "png_file.h"
#include "synthetic.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace synthetic;
using host::render::Panel;

TEST(PanelFile, ReadsOneGaugePerLine)
{
    std::istringstream in("# a comment\n"
                          "\n"
                          "korvo0.gau  Vsi  10 20 300 301   # trailing comment\n"
                          "Korvo6.gau hsi 320 20 118 112\n");
    const auto entries = host::render::parsePanel(in, "test.panel");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].module, "korvo0.gau");
    EXPECT_EQ(entries[0].gauge, "Vsi");
    EXPECT_EQ(entries[0].rect, (host::render::IRect{10, 20, 300, 301}));
    EXPECT_EQ(entries[0].line, 3);
    EXPECT_EQ(entries[1].rect, (host::render::IRect{320, 20, 118, 112}));
}

TEST(PanelFile, RejectsMalformedLinesAndOverlaps)
{
    const struct {
        const char *text;
        const char *message;
    } cases[] = {
        {"korvo0.gau Vsi 10 20 300\n", "p:1: expected MODULE GAUGE X Y WIDTH HEIGHT"},
        {"korvo0.gau Vsi 10 20 300 300 7\n", "p:1: expected"},
        {"korvo0.gau Vsi ten 20 300 300\n", "p:1: x \"ten\" is not a whole number"},
        {"korvo0.gau Vsi 1.5 20 300 300\n", "is not a whole number"},
        {"korvo0.gau Vsi -1 20 300 300\n", "p:1: x -1 is out of range"},
        {"korvo0.gau Vsi 0 0 0 300\n", "p:1: width 0 is out of range"},
        {"korvo0.gau Vsi 0 0 300 99999999999\n", "is not a whole number"},
        {"korvo0.gau Vsi 16000 0 1000 10\n", "p:1: the gauge reaches beyond 16384 pixels"},
        {"\nkorvo0.gau Vsi 0 0 100 100\nkorvo0.gau Asi 99 99 10 10\n", "p:3: Asi overlaps Vsi of line 2"},
        {"# nothing\n", "p: the panel places no gauge"},
        // Keywords mistyped, however many words follow.
        {"varaible oil_temp 0x999 celsius 0 150 float64\n", "p:1: unknown keyword \"varaible\" (did you mean \"variable\"?)"},
        {"korvo0.gau Vsi 0 0 100 100\nVariabel oil_temp 0x999 celsius 0 150\n", "p:2: unknown keyword \"Variabel\" (did you mean \"variable\"?)"},
        {"flightgaer oil_temp /engines/engine/oil-temperature-degf\n", "p:1: unknown keyword \"flightgaer\" (did you mean \"flightgear\"?)"},
    };
    for (const auto &c : cases) {
        std::istringstream in(c.text);
        try {
            host::render::parsePanel(in, "p");
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const host::HostError &error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
    // Touching edges are not an overlap.
    std::istringstream in("a Vsi 0 0 100 100\na Asi 100 0 10 10\n");
    EXPECT_EQ(host::render::parsePanel(in, "p").size(), 2u);
}

// A gauge callback that notes when it runs, against the evaluations.
std::vector<std::string> *journal = nullptr;
void GAUGE_CALL noteService(GaugeHeader *gauge, int32_t service, uint32_t)
{
    if (journal) // the host's own take-down at the end of a test is not noted
        journal->push_back(std::string(gauge->name) + " service " + std::to_string(service));
}
double GAUGE_CALL noteValue(ElementHeader *element)
{
    journal->push_back(std::string(element->gauge->name) + " evaluated");
    return 0;
}

class Frame : public Fixture {};

// A gauge new to frames gets first use (4) and its one-time reset (10); every
// frame then services every gauge (6) before it evaluates any; take-down (12)
// reaches only gauges that frames brought into use, once.
TEST_F(Frame, ServicesEveryGaugeBeforeEvaluatingAny)
{
    std::vector<std::string> notes;
    journal = &notes;
    Gauge a, b;
    a.add(Icon{.header = header(KindIcon, 1, {0, 0}), .iconCount = 1, .callback = noteValue});
    b.add(Icon{.header = header(KindIcon, 1, {0, 0}), .iconCount = 1, .callback = noteValue});
    a.name = "A";
    b.name = "B";
    a.callback = b.callback = noteService;
    host::GaugeInstance &one = instance(a);
    host::GaugeInstance &two = instance(b);
    host::GaugeInstance *gauges[] = {&one, &two};
    host_.frame(gauges);
    const std::vector<std::string> first = {"A service 4", "A service 10", "B service 4", "B service 10",
                                            "A service 6", "B service 6",  "A evaluated", "B evaluated"};
    EXPECT_EQ(notes, first);

    notes.clear();
    host_.frame(gauges);
    const std::vector<std::string> later = {"A service 6", "B service 6", "A evaluated", "B evaluated"};
    EXPECT_EQ(notes, later);

    notes.clear();
    host::GaugeInstance &neverShown = instance(a);
    host_.takeDown(neverShown);
    host_.takeDown(two);
    host_.takeDown(two);
    EXPECT_EQ(notes, std::vector<std::string>{"B service 12"});
    journal = nullptr;
}

// Screens after the gauge lines: the panel's gauges placed again, the Nth
// of a name by number, the panel's own lines left to parsePanel.
TEST(PanelFile, ScreensPlaceThePanelsGaugesAgain)
{
    const std::string text = "korvo0.gau Asi 0 0 100 100\n"
                             "korvo0.gau Asi 100 0 100 100\n"
                             "Korvo6.gau hsi 200 0 100 100\n"
                             "screen strip 1024 600 background 102030\n"
                             "Asi 2 0 0 300 300   # the second Asi\n"
                             "variable oil_temp 0x999 celsius 0 150 float64\n"
                             "hsi 300 0 300 300\n"
                             "screen round 480 480\n";
    std::istringstream panelLines(text);
    const auto entries = host::render::parsePanel(panelLines, "p");
    ASSERT_EQ(entries.size(), 3u);
    std::istringstream screenLines(text);
    const auto screens = host::render::parseScreens(screenLines, "p", entries);
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_EQ(screens[0].name, "strip");
    EXPECT_EQ(screens[0].width, 1024);
    EXPECT_EQ(screens[0].background, host::render::opaque(0x102030));
    ASSERT_EQ(screens[0].places.size(), 2u);
    EXPECT_EQ(screens[0].places[0].gauge, "Asi");
    EXPECT_EQ(screens[0].places[0].nth, 2);
    EXPECT_EQ(screens[0].places[0].rect, (host::render::IRect{0, 0, 300, 300}));
    EXPECT_EQ(screens[0].places[1].nth, 1);
    EXPECT_EQ(screens[0].places[1].line, 7);
    EXPECT_EQ(screens[1].background, Panel::Background);
    EXPECT_TRUE(screens[1].places.empty());
    // The panel's own screen: as far as its gauges reach, no margin here.
    const host::render::Screen own = host::render::panelScreen(entries);
    EXPECT_EQ(own.name, "panel");
    EXPECT_EQ(own.width, 300);
    EXPECT_EQ(own.places.size(), 3u);
    EXPECT_EQ(own.places[1].nth, 2);
}

TEST(PanelFile, RefusesScreensThatCannotBeShown)
{
    const std::string gauges = "korvo0.gau Asi 0 0 100 100\nkorvo0.gau Vsi 100 0 100 100\n";
    std::istringstream panelLines(gauges);
    const auto entries = host::render::parsePanel(panelLines, "p");
    const struct {
        const char *text;
        const char *message;
    } cases[] = {
        {"screen strip 1024\n", "p:3: expected screen NAME WIDTH HEIGHT [background RRGGBB]"},
        {"screen strip 1024 600 background blue\n", "p:3: background \"blue\" is not a colour RRGGBB"},
        {"screen strip 1024 600 background 12345\n", "is not a colour"},
        {"screen strip 1024 600 background -12345\n", "is not a colour"},
        {"screen strip/2 1024 600\n", "p:3: a screen's name is letters, digits, '-' and '_'"},
        {"screen panel 1024 600\n", "p:3: \"panel\" is the panel's own screen"},
        {"screen a 100 100\nscreen a 200 200\n", "p:4: screen a is already laid out at line 3"},
        {"screen a 500 500\nAis 0 0 100 100\n", "p:4: the panel has no gauge Ais (did you mean \"Asi\"?)"},
        {"screen a 500 500\nAsi 2 0 0 100 100\n", "p:4: the panel has 1 Asi gauge, not 2"},
        {"screen a 500 500\nAsi 450 0 100 100\n", "p:4: Asi reaches beyond screen a (500 x 500)"},
        {"screen a 500 500\nAsi 0 0 100 100\nVsi 99 99 100 100\n", "p:5: Vsi overlaps Asi of line 4 on screen a"},
        {"screen a 500 500\nkorvo0.gau Rpm 0 0 100 100\n", "p:4: a gauge line of the panel after a screen"},
        {"screen a 500 500\nAsi 0 0 100\n", "p:4: expected GAUGE [N] X Y WIDTH HEIGHT on screen a"},
    };
    for (const auto &c : cases) {
        std::istringstream in(gauges + c.text);
        try {
            host::render::parseScreens(in, "p", entries);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const host::HostError &error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
    // The same gauge twice on a screen, apart, and on a second screen.
    std::istringstream in(gauges + "screen a 500 500\nAsi 0 0 100 100\nAsi 100 0 100 100\nscreen b 10 10\nAsi 0 0 10 10\n");
    EXPECT_EQ(host::render::parseScreens(in, "p", entries).size(), 2u);
}

// A screen laid out anew in the file's text: its gauge lines replaced where
// they stood, every other line kept; the panel's own lines keep their
// module, name and comment, with new rectangles.
TEST(PanelFile, AScreenIsLaidOutAnewInTheFilesText)
{
    using host::render::ScreenPlace;
    const std::string text = "# panel\n"
                             "korvo0.gau Asi 0 0 100 100   # left\n"
                             "korvo0.gau Asi 100 0 100 100\n"
                             "variable oil_temp 0x999 celsius 0 150 float64\n"
                             "screen a 500 500\n"
                             "# a's gauges\n"
                             "Asi 0 0 100 100\n"
                             "Asi 2 100 0 100 100\n"
                             "\n"
                             "screen b 300 300\n"
                             "Asi 0 0 300 300\n";
    const std::vector<ScreenPlace> two = {{.gauge = "Asi", .nth = 2, .rect = {0, 0, 250, 250}},
                                          {.gauge = "Asi", .nth = 1, .rect = {250, 0, 250, 250}}};
    EXPECT_EQ(host::render::withScreenLaidOut(text, "a", two),
              "# panel\n"
              "korvo0.gau Asi 0 0 100 100   # left\n"
              "korvo0.gau Asi 100 0 100 100\n"
              "variable oil_temp 0x999 celsius 0 150 float64\n"
              "screen a 500 500\n"
              "# a's gauges\n"
              "Asi 2 0 0 250 250\n"
              "Asi 250 0 250 250\n"
              "\n"
              "screen b 300 300\n"
              "Asi 0 0 300 300\n");
    // Emptied, and filled again after its comment.
    const std::string emptied = host::render::withScreenLaidOut(text, "a", {});
    EXPECT_EQ(emptied.find("Asi 2"), std::string::npos);
    EXPECT_NE(host::render::withScreenLaidOut(emptied, "a", two).find("# a's gauges\nAsi 2 0 0 250 250\nAsi 250 0 250 250\n\nscreen b"),
              std::string::npos);
    // A screen the file lacks, given a size: added after everything else.
    EXPECT_EQ(host::render::withScreenLaidOut(text, "c", two, 640, 480), text + "\nscreen c 640 480\nAsi 2 0 0 250 250\nAsi 250 0 250 250\n");
    // The panel's own: new rectangles, the rest of each line kept.
    const std::string moved = host::render::withScreenLaidOut(
        text, "panel", {{.gauge = "Asi", .nth = 1, .rect = {5, 6, 70, 80}}, {.gauge = "Asi", .nth = 2, .rect = {80, 6, 70, 80}}});
    EXPECT_EQ(moved.substr(0, moved.find("variable")),
              "# panel\nkorvo0.gau Asi 5 6 70 80   # left\nkorvo0.gau Asi 80 6 70 80\n");
    EXPECT_EQ(moved.substr(moved.find("variable")), text.substr(text.find("variable")));
    const struct {
        const char *screen;
        std::vector<ScreenPlace> places;
        const char *message;
    } refused[] = {
        {"c", {}, "the panel file has no screen c"},
        {"panel", {{.gauge = "Asi", .nth = 1, .rect = {0, 0, 10, 10}}}, "Asi 2 is missing"},
        {"panel", {{.gauge = "Asi", .nth = 1, .rect = {0, 0, 10, 10}}, {.gauge = "Asi", .nth = 2, .rect = {10, 0, 10, 10}},
                   {.gauge = "Vsi", .nth = 1, .rect = {20, 0, 10, 10}}}, "to add one, add its line"},
    };
    for (const auto &c : refused) {
        try {
            host::render::withScreenLaidOut(text, c.screen, c.places);
            ADD_FAILURE() << "accepted: " << c.screen;
        } catch (const host::HostError &error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

class DefaultPanel : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::current_path(GAUGE_BIN_DIR); }
};

TEST_F(DefaultPanel, PlacesAllNineGaugesAndEveryPictureTheyNameExists)
{
    host::Host host{host::hostModel()};
    host::render::BitmapLibrary library;
    Panel panel(host, host::render::readPanelFile("default.panel"), library);
    ASSERT_EQ(panel.gauges().size(), 9u);
    std::set<std::string> names;
    for (const Panel::Slot &slot : panel.gauges()) {
        names.insert(slot.gauge->name());
        const host::render::BitmapSet &bitmaps = library.of(slot.gauge->module());
        for (const host::ElementState &state : slot.gauge->elements()) {
            const ElementHeader &e = *state.element;
            if (e.kind == KindString)
                continue;
            const int32_t count = e.kind == KindIcon ? reinterpret_cast<const Icon &>(e).iconCount : 1;
            for (int32_t k = 0; k < count; ++k)
                EXPECT_NE(bitmaps.find(e.resourceId + k), nullptr) << slot.gauge->name() << " " << e.resourceId + k;
        }
        EXPECT_GT(slot.renderer->width(), 0) << slot.gauge->name();
    }
    EXPECT_EQ(names, (std::set<std::string>{"Vsi", "Asi", "Rpm", "Altimetro", "TrimMove", "hsi", "Fuel_Selector",
                                            "Start", "vantrel"}));

    host.frame();
    const host::render::Image &image = panel.render();
    EXPECT_EQ(image.width, panel.width());
    // The middle of every gauge is painted by the gauge, not the panel.
    for (const Panel::Slot &slot : panel.gauges()) {
        const auto &r = slot.entry.rect;
        EXPECT_NE(image.at(r.x + r.width / 2, r.y + r.height / 2), Panel::Background) << slot.gauge->name();
    }
    // Redrawn incrementally or afresh, the panel is the same.
    const std::vector<uint32_t> incremental = image.pixels;
    EXPECT_EQ(panel.renderAll().pixels, incremental);
}

// A screen draws the panel's own gauge instances where it places them, each
// as the gauge drawn alone at that size over the screen's paint, and that
// paint around them. By night too, in the panel's light.
TEST_F(DefaultPanel, AScreenDrawsThePanelsGaugesWhereItPlacesThem)
{
    host::Host host{host::hostModel()};
    host::render::BitmapLibrary library;
    const auto entries = host::render::readPanelFile("default.panel");
    Panel panel(host, entries, library);
    std::istringstream lines("screen strip 700 400 background 000010\n"
                             "Altimetro 0 10 290 290\n"
                             "Asi 300 0 400 400\n");
    const host::render::Screen screen = host::render::parseScreens(lines, "strip", entries).front();
    Panel shown(panel, screen, library);
    ASSERT_EQ(shown.gauges().size(), 2u);
    const Panel::Slot &altimeter = panel.gauges()[2];
    ASSERT_EQ(altimeter.gauge->name(), "Altimetro");
    EXPECT_EQ(shown.gauges()[0].gauge, altimeter.gauge) << "the panel's own instance";
    for (const bool night : {false, true}) {
        SCOPED_TRACE(night ? "night" : "day");
        host::setPanelLights(host, night);
        host.frame();
        const host::render::Image &picture = shown.renderAll();
        ASSERT_EQ(picture.width, 700);
        ASSERT_EQ(picture.height, 400);
        const uint8_t level = night ? host::render::ambientLevel(panel.ambient()) : 255;
        const uint32_t paint = host::render::shade(host::render::opaque(0x000010), level);
        host::render::Image expected(700, 400, paint);
        for (const Panel::Slot &slot : shown.gauges()) {
            host::render::GaugeRenderer alone(*slot.gauge, library.of(slot.gauge->module()));
            alone.place(slot.entry.rect);
            alone.setAmbient(level);
            alone.draw(expected);
        }
        EXPECT_EQ(picture.pixels, expected.pixels);
        EXPECT_EQ(picture.at(0, 0), paint);
        EXPECT_EQ(picture.at(150, 305), paint);
    }
}

// At night the panel stands in the ambient light: the lit gauges show their
// lit artwork at full, everything else (the panel between the gauges, the
// gauges without lit artwork) is shaded; by day the ambient changes nothing.
TEST_F(DefaultPanel, NightShadesAllButTheLitArtwork)
{
    host::Host host{host::hostModel()};
    host::render::BitmapLibrary library;
    Panel panel(host, host::render::readPanelFile("default.panel"), library);
    const uint8_t level = host::render::ambientLevel(0.25);
    // The same frame drawn in full light and in the ambient.
    auto drawBoth = [&](host::render::Image &full, host::render::Image &dark) {
        panel.setAmbient(1.0);
        full = panel.render();
        panel.setAmbient(0.25);
        dark = panel.render();
    };
    host::render::Image lit, shaded;

    host.frame();
    drawBoth(lit, shaded);
    EXPECT_EQ(shaded.pixels, lit.pixels) << "by day";
    EXPECT_FALSE(panel.night());

    host::setPanelLights(host, true);
    host.frame();
    drawBoth(lit, shaded);
    ASSERT_TRUE(panel.night());
    EXPECT_EQ(shaded.at(0, 0), host::render::shade(Panel::Background, level));
    EXPECT_EQ(panel.renderAll().pixels, shaded.pixels) << "redrawn afresh";
    // Shading and filtering commute within one step of rounding.
    auto nearlyShaded = [&](uint32_t got, uint32_t full) {
        const uint32_t want = host::render::shade(full, level);
        for (int shift = 0; shift < 32; shift += 8)
            if (std::abs(int((got >> shift) & 0xff) - int((want >> shift) & 0xff)) > 1)
                return false;
        return true;
    };
    std::set<std::string> litGauges;
    for (const Panel::Slot &slot : panel.gauges()) {
        const std::vector<bool> litSet = host::litSet(*slot.gauge);
        const bool hasLitArtwork = std::find(litSet.begin(), litSet.end(), true) != litSet.end();
        if (hasLitArtwork)
            litGauges.insert(slot.gauge->name());
        const auto &r = slot.entry.rect;
        size_t atFull = 0, wrong = 0;
        for (int y = r.y; y < r.bottom(); ++y)
            for (int x = r.x; x < r.right(); ++x) {
                const uint32_t got = shaded.at(x, y), full = lit.at(x, y);
                if (hasLitArtwork && got == full)
                    ++atFull;
                else if (!nearlyShaded(got, full))
                    ++wrong;
            }
        // The lit face covers most of a lit gauge; the day root shows, shaded,
        // only where the face leaves it bare, and the two blend along the
        // face's rim.
        if (hasLitArtwork) {
            EXPECT_GT(atFull, size_t(r.width) * r.height / 2) << slot.gauge->name();
            EXPECT_LT(wrong, size_t(4 * (r.width + r.height))) << slot.gauge->name();
        } else {
            EXPECT_EQ(wrong, 0u) << slot.gauge->name();
        }
    }
    EXPECT_EQ(litGauges, (std::set<std::string>{"Vsi", "Asi", "Rpm", "Altimetro", "hsi"}));
}

// A panel whose gauges cannot be had says so at the line that names them,
// with the nearest gauge names, or every place its module was looked for
// and a file there whose name differs only in case. The panels lie in a
// folder of their own; the modules are in the working folder.
TEST(PanelFile, AGaugeThatCannotBeHadIsNamedAtItsLine)
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(testing::TempDir()) / "panel-messages";
    fs::create_directories(folder);
    const struct {
        const char *line;
        std::vector<std::string> said; // in this order
    } cases[] = {
        {"korvo0.gau Altimeter 0 0 100 100",
         {":2: module korvo0.gau has no gauge \"Altimeter\" (did you mean \"Altimetro\"?)"}},
        {"korvo6.gau Start 0 0 77 50",
         {":2: cannot load module korvo6.gau: there is no korvo6.gau beside the panel (" +
              (folder / "korvo6.gau").string() + ") nor in the working folder (",
          "(did you mean \"Korvo6.gau\" in the working folder? file names differ in case here)"}},
        {"no-such.gau Start 0 0 77 50",
         {":2: cannot load module no-such.gau: there is no no-such.gau beside the panel"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        const std::string path = (folder / "messages.panel").string();
        {
            std::ofstream out(path);
            out << "# one gauge\n" << c.line << "\n";
        }
        host::Host host{host::hostModel()};
        host::render::BitmapLibrary library;
        try {
            Panel panel(host, host::render::readPanelFile(path), library);
            ADD_FAILURE() << "the panel loaded";
        } catch (const host::HostError &error) {
            const std::string said = error.what();
            EXPECT_EQ(said.rfind(path, 0), 0u) << said;
            size_t at = 0;
            for (const std::string &part : c.said) {
                at = said.find(part, at);
                EXPECT_NE(at, std::string::npos) << "no \"" << part << "\" in: " << said;
            }
        }
    }
}

TEST(Png, WritesAndReadsBackTransparency)
{
    host::render::Image image(3, 2);
    image.pixels = {0xffff0000, 0x00000000, 0x80400000, 0xff00ff00, 0xff0000ff, 0xffffffff};
    const std::string path = testing::TempDir() + "render_png_test.png";
    host::render::writePng(path, image);
    const host::render::Image back = host::render::readPng(path);
    ASSERT_EQ(back.width, 3);
    ASSERT_EQ(back.height, 2);
    for (size_t i = 0; i < image.pixels.size(); ++i)
        for (int shift = 0; shift < 32; shift += 8)
            EXPECT_NEAR((back.pixels[i] >> shift) & 0xff, (image.pixels[i] >> shift) & 0xff, 1) << i;
    EXPECT_THROW(host::render::writePng(testing::TempDir() + "no/such/folder/x.png", image), host::HostError);
    EXPECT_THROW(host::render::readPng(testing::TempDir() + "no-such-file.png"), host::HostError);
}

} // namespace
