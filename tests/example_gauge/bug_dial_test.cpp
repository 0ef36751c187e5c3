// The example gauge of docs/writing-a-gauge.md, bug_dial.gau, as a panel uses
// it through the host: its needle follows the heading bug within its scale,
// its knob's halves turn the bug, its click areas lie on its face, and the
// renderer draws the needle where the host says it points. And the guide: the
// code it quotes is the example's, and its commands print what it shows.
#include "host.h"
#include "host_model.h"
#include "mouse_list.h"
#include "panel.h"
#include "render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const std::string ModulePath = std::string(GAUGE_BIN_DIR) + "/bug_dial.gau";

constexpr int32_t HeadingBug = 0x357;

uint32_t keyEventId(const char *name)
{
    for (const host::KeyEventInfo &info : host::knownKeyEvents())
        if (std::string(info.name) == name)
            return info.id;
    ADD_FAILURE() << "the host knows no key event " << name;
    return 0;
}

// One BugDial on a host of its own.
class BugDial : public ::testing::Test {
protected:
    BugDial() : gauge_(host_.createGauge(host_.loadModule(ModulePath), "BugDial")) {}

    void setBug(double degrees) { host_.variables().set(HeadingBug, degrees); }

    const host::ElementState &needle() const
    {
        for (const host::ElementState &state : gauge_.elements())
            if (state.element->kind == KindNeedle)
                return state;
        throw std::runtime_error("BugDial has no needle");
    }

    // The click area that sends the key event, in gauge pixels.
    Box areaSending(const char *event) const
    {
        for (const host::ClickArea &area : host::clickAreas(gauge_.header().mouseRects))
            if (area.rect->eventId == keyEventId(event))
                return area.box;
        ADD_FAILURE() << "no click area sends " << event;
        return {};
    }

    std::vector<host::KeyEvent> clickMiddleOf(const Box &box)
    {
        return host_.click(gauge_, box.x + box.width / 2, box.y + box.height / 2);
    }

    host::Host host_{host::hostModel()};
    host::GaugeInstance &gauge_;
};

TEST_F(BugDial, NeedleFollowsTheBugWithinItsScale)
{
    const double inf = std::numeric_limits<double>::infinity();
    // The table runs once round the card, so within 0 to 360 the needle's
    // angle is the bug itself; beyond, the callback holds it at a stop.
    const struct {
        double bug;
        double shown;
    } cases[] = {
        {0, 0},      {45, 45},  {90, 90},     {179.5, 179.5}, {270, 270},
        {359, 359},  {-1, 0},   {400, 360},   {inf, 360},     {-inf, 0},
        {std::nan(""), 0},
    };
    for (const auto &c : cases) {
        setBug(c.bug);
        host_.frame();
        EXPECT_EQ(needle().value, c.shown) << "bug " << c.bug;
        EXPECT_NEAR(needle().angle, c.shown, 1e-9) << "bug " << c.bug;
    }
}

TEST_F(BugDial, KnobHalvesTurnTheBugDownAndUp)
{
    const Box down = areaSending("heading_bug_down");
    const Box up = areaSending("heading_bug_up");
    // Down on the left half, up on the right, side by side.
    EXPECT_EQ(down.x + down.width, up.x);
    EXPECT_EQ(down.y, up.y);

    setBug(10);
    host_.frame();
    ASSERT_EQ(clickMiddleOf(up).size(), 1u);
    ASSERT_EQ(clickMiddleOf(up).size(), 1u);
    host_.frame();
    EXPECT_NEAR(needle().angle, 12, 1e-9);
    const std::vector<host::KeyEvent> sent = clickMiddleOf(down);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, keyEventId("heading_bug_down"));
    host_.frame();
    EXPECT_NEAR(needle().angle, 11, 1e-9);

    // The host keeps the bug within 0 to 359: up from 359 is north again.
    setBug(359);
    clickMiddleOf(up);
    host_.frame();
    EXPECT_NEAR(needle().angle, 0, 1e-9);
}

TEST_F(BugDial, ClickAreasLieOnItsFace)
{
    const host::render::BitmapSet bitmaps = host::render::loadModuleBitmaps(ModulePath);
    const host::render::Bitmap *face = bitmaps.find(gauge_.elements()[0].element->resourceId);
    ASSERT_NE(face, nullptr);
    const auto areas = host::clickAreas(gauge_.header().mouseRects);
    ASSERT_FALSE(areas.empty());
    for (const host::ClickArea &area : areas) {
        const Box &box = area.box;
        EXPECT_TRUE(box.width > 0 && box.height > 0 && box.x >= 0 && box.y >= 0 &&
                    box.x + box.width <= face->width() && box.y + box.height <= face->height())
            << "(" << box.x << ", " << box.y << ") " << box.width << " x " << box.height << " on a face of "
            << face->width() << " x " << face->height();
    }
}

// At each quarter of the card, the needle's blade shows where the bug
// points, and the face shows opposite, where it does not.
TEST_F(BugDial, RendersTheNeedleWhereTheBugPoints)
{
    const host::render::BitmapSet bitmaps = host::render::loadModuleBitmaps(ModulePath);
    const host::render::Bitmap *face = bitmaps.find(gauge_.elements()[0].element->resourceId);
    const Needle &record = gauge::recordOf<Needle>(needle().element);
    const host::render::Bitmap *blade = bitmaps.find(record.header.resourceId);
    ASSERT_TRUE(face && blade);
    // Three quarters of the way from the pivot to the needle bitmap's tip,
    // well beyond its tail.
    const int reach = (blade->width() - record.header.offset.x) * 3 / 4;
    const uint32_t bladeColour = blade->at(record.header.offset.x + reach, record.header.offset.y);
    auto near = [](uint32_t a, uint32_t b) {
        for (int shift = 0; shift < 32; shift += 8)
            if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > 2)
                return false;
        return true;
    };

    for (const int bug : {0, 90, 180, 270}) {
        setBug(bug);
        host_.frame();
        const host::render::Image picture = host::render::renderGauge(gauge_, bitmaps);
        const int dx = int(std::lround(std::sin(bug * std::numbers::pi / 180) * reach));
        const int dy = int(-std::lround(std::cos(bug * std::numbers::pi / 180) * reach));
        const Point pivot = record.header.position;
        EXPECT_TRUE(near(picture.at(pivot.x + dx, pivot.y + dy), bladeColour)) << "bug " << bug;
        EXPECT_EQ(picture.at(pivot.x - dx, pivot.y - dy), face->at(pivot.x - dx, pivot.y - dy)) << "bug " << bug;
    }
}

// The readout's variable is none of the host's own: undeclared, a script may
// still set it by number; the dial's panel file names it and starts it at 59.
TEST_F(BugDial, ReadoutShowsTheVariableItsPanelDeclares)
{
    auto readout = [&] {
        for (const host::ElementState &state : gauge_.elements())
            if (state.element->kind == KindString)
                return state.text;
        return std::string("(no readout)");
    };
    EXPECT_EQ(host::undeclaredReads(host_), std::set<int32_t>{0x1001});
    ASSERT_TRUE(host::findVariableName(host_, "0x1001"));
    EXPECT_FALSE(host::findVariableName(host_, "0x1002"));
    EXPECT_FALSE(host::findVariableName(host_, "outside_air_temp"));
    host_.frame();
    EXPECT_EQ(readout(), "0");

    host_.variables().declareFromFile(std::string(GAUGE_SOURCE_DIR) + "/examples/bug_dial/bug_dial.panel", true);
    EXPECT_TRUE(host::undeclaredReads(host_).empty());
    host_.frame();
    EXPECT_EQ(readout(), "59");
    const auto name = host::findVariableName(host_, "outside_air_temp");
    ASSERT_TRUE(name);
    for (const auto &[value, shown] : {std::pair{-12.5, "-12"}, {120.0, "120"}, {1e6, "999"}, {-1e6, "-99"}}) {
        host_.variables().set(name->id, value);
        host_.frame();
        EXPECT_EQ(readout(), shown) << value;
    }
    ASSERT_EQ(host_.variables().table().links().size(), 1u);
    EXPECT_EQ(host_.variables().table().links()[0].scale, 1.8);
}

// ---- The guide -------------------------------------------------------------

// The guide's code blocks (runs of lines indented four spaces), de-indented.
std::vector<std::vector<std::string>> codeBlocks(const std::string &path)
{
    std::ifstream in(path);
    std::vector<std::vector<std::string>> blocks;
    bool inBlock = false;
    for (std::string line; std::getline(in, line);) {
        const bool indented = line.rfind("    ", 0) == 0;
        if (indented && !inBlock)
            blocks.emplace_back();
        if (indented)
            blocks.back().push_back(line.substr(4));
        inBlock = indented;
    }
    return blocks;
}

std::string textOf(const std::string &path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string replaceAll(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Runs a shell command in bin/ (the working folder of these tests); its
// standard output.
std::string outputOf(const std::string &command)
{
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return "(cannot run the command)";
    std::string output;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    pclose(pipe);
    return output;
}

// A block is either a shell session, every command on a "$ " line, or an
// excerpt of the example's files. In a session, "./gaugehost info" and
// "./gaugehost run" (with the here-document after it, if any) are run from
// bin/, and the lines up to the next command are what they must print; the
// others (copying, building, validating, serving) are left to the reader.
// An excerpt must be found word for word in one of the example's files.
TEST(WritingAGaugeGuide, ShowsTheExampleAndWhatItsCommandsPrint)
{
    const std::string source = GAUGE_SOURCE_DIR;
    const std::string example = source + "/examples/bug_dial/";
    std::vector<std::string> files;
    for (const char *name :
         {"CMakeLists.txt", "module.cpp", "bug_dial.cpp", "geometry.h", "artwork.cpp", "bench.gh", "bug_dial.panel"})
        files.push_back(textOf(example + name));

    // The commands run as from bin/, in a folder of links to everything
    // there, so that what they write (bug_dial.png) stays out of bin/.
    namespace fs = std::filesystem;
    const fs::path bin = fs::current_path();
    const fs::path scratch = fs::path(testing::TempDir()) / "writing-a-gauge";
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    for (const fs::directory_entry &entry : fs::directory_iterator(bin))
        fs::create_symlink(entry.path(), scratch / entry.path().filename());

    size_t commandsRun = 0;
    size_t excerpts = 0;
    for (const std::vector<std::string> &block : codeBlocks(source + "/docs/writing-a-gauge.md")) {
        if (block[0].rfind("$ ", 0) != 0) {
            std::string excerpt;
            for (const std::string &line : block)
                excerpt += line + "\n";
            bool found = false;
            for (const std::string &file : files)
                found = found || file.find(excerpt) != std::string::npos;
            EXPECT_TRUE(found) << "not in examples/bug_dial:\n" << excerpt;
            ++excerpts;
            continue;
        }
        for (size_t i = 0; i < block.size();) {
            const std::string &line = block[i++];
            const bool compared = line.rfind("$ ./gaugehost info ", 0) == 0 || line.rfind("$ ./gaugehost run ", 0) == 0;
            std::string command = line.substr(2);
            if (compared && line.ends_with("<<'EOF'")) {
                for (; i < block.size() && block[i] != "EOF"; ++i)
                    command += "\n" + block[i];
                command += "\nEOF";
                ++i;
            }
            std::string shown;
            for (; i < block.size() && block[i].rfind("$ ", 0) != 0; ++i)
                shown += block[i] + "\n";
            if (!compared)
                continue;
            // The guide works in build/<preset>/bin, three folders below the
            // sources; the tests' bin/ may lie anywhere.
            EXPECT_EQ(outputOf("cd '" + scratch.string() + "' && " + replaceAll(command, "../../../", source + "/")),
                      shown)
                << command;
            ++commandsRun;
        }
    }
    // info, the bench script, the knob, info with the panel and the panel's
    // own variable; the build line, the callback, the registration, the
    // bench script and the panel's lines.
    EXPECT_GE(commandsRun, 5u);
    EXPECT_GE(excerpts, 5u);
}

} // namespace
