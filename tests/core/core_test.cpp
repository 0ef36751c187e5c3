// The host's core rules: reading mouse lists, typed variables, numbers.
#include "host.h"
#include "host_model.h"
#include "module_var.h"
#include "numbers.h"
#include "paths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

TEST(ClickAreas, BoxesAreRelativeToTheInnermostOpenParent)
{
    // The first parent is at the origin with help 100 and the second at (10, 20) with help 200, so
    // area 1 lands at (11, 22). The third parent adds (5, 5) to make (15, 25) and gives no help
    // number, so area 2 at (16, 26) keeps 200. After that parent ends, area 3 is back under (10,
    // 20) at (40, 20). Area 4 comes after the second parent ends and sits at (3, 3) with 100.
    MouseRect rects[] = {
        {.kind = MouseParent, .cursor = -1, .helpId = 100},
        {.kind = MouseParent, .box = {10, 20, 50, 50}, .cursor = -1, .helpId = 200},
        {.kind = MouseClickArea, .box = {1, 2, 5, 5}, .cursor = 2, .eventId = 1},
        {.kind = MouseParent, .box = {5, 5, 10, 10}, .cursor = -1},
        {.kind = MouseClickArea, .box = {1, 1, 2, 2}, .cursor = 1, .eventId = 2},
        {.kind = MouseParentEnd, .cursor = -1},
        {.kind = MouseClickArea, .box = {30, 0, 5, 5}, .cursor = 1, .eventId = 3},
        {.kind = MouseParentEnd, .cursor = -1},
        {.kind = MouseClickArea, .box = {3, 3, 4, 4}, .cursor = 5, .eventId = 4},
        {.kind = MouseParentEnd, .cursor = -1},
        {.kind = MouseEnd, .cursor = -1},
    };
    const auto areas = host::clickAreas(rects);
    // Only click areas become entries. Parent, parent-end and end records only move the offset and
    // help number.
    ASSERT_EQ(areas.size(), 4u);
    const struct {
        Box box;
        int32_t helpId;
    } expected[] = {{{11, 22, 5, 5}, 200}, {{16, 26, 2, 2}, 200}, {{40, 20, 5, 5}, 200}, {{3, 3, 4, 4}, 100}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(areas[i].box.x, expected[i].box.x) << i;
        EXPECT_EQ(areas[i].box.y, expected[i].box.y) << i;
        EXPECT_EQ(areas[i].box.width, expected[i].box.width) << i;
        EXPECT_EQ(areas[i].helpId, expected[i].helpId) << i;
        // Event numbers 1 to 4 in order show that the areas keep their list order and that each
        // entry points back at its own record.
        EXPECT_EQ(areas[i].rect->eventId, i + 1);
    }
}

TEST(ClickAreas, MalformedListsAreReadOnlyAsFarAsTheyGo)
{
    // An end of parent with none open, and no end record within the limit.
    MouseRect rects[] = {
        {.kind = MouseParentEnd, .cursor = -1},
        {.kind = MouseClickArea, .box = {0, 0, 1, 1}, .eventId = 7},
        {.kind = MouseClickArea, .box = {0, 0, 1, 1}, .eventId = 8},
    };
    // The leading parent end has no parent open and is passed over. The limit of 3 records stops
    // the reading, since no end record comes, and both click areas are kept.
    EXPECT_EQ(host::clickAreas(rects, 3).size(), 2u);
    // A null list gives no areas rather than a fault.
    EXPECT_TRUE(host::clickAreas(nullptr).empty());
}

// The child's parent already sits at INT32_MAX, so adding the child's INT32_MAX would pass the
// 32-bit range. That child is left out, not wrapped to a negative position.
TEST(ClickAreas, BoxesAtTheEdgeOfThe32BitRangeNeitherOverflowNorCatchClicks)
{
    MouseRect rects[] = {
        {.kind = MouseParent, .box = {INT32_MAX, INT32_MAX, 10, 10}, .cursor = -1},
        {.kind = MouseClickArea, .box = {INT32_MAX, 5, 10, 10}, .eventId = 1},
        {.kind = MouseParentEnd, .cursor = -1},
        {.kind = MouseClickArea, .box = {INT32_MAX - 5, INT32_MAX - 5, INT32_MAX, INT32_MAX}, .eventId = 2},
        {.kind = MouseEnd, .cursor = -1},
    };
    const auto areas = host::clickAreas(rects);
    // The one area kept is the top-level one. Its start fits in 32 bits even though its start plus
    // its width does not.
    ASSERT_EQ(areas.size(), 1u);
    EXPECT_EQ(areas[0].rect->eventId, 2u);
}

TEST(Variables, IntegerVariablesReachModulesAsInt32)
{
    // The host's own declaration lines fix which numbers are int32 (0x84 among them) and which are
    // float64 (such as 0x41).
    host::Variables variables{host::hostVariableLines()};
    // 3.9 set on an int32 variable reaches the module as 3, and NaN reaches it as 0. The float64
    // speed keeps 2.5.
    variables.set(0x84, 3.9);
    variables.set(0x133, -1);
    variables.set(0x2b, std::nan(""));
    variables.set(0x41, 2.5);
    ModuleVar start = {.id = 0x84}, fuel = {.id = 0x133}, toFrom = {.id = 0x2b}, speed = {.id = 0x41};
    ModuleVar unbound = {.id = 0};
    // Number 0 is no declared variable, so fill leaves this one at the 7.0 stored here.
    gauge::storeVariableNumber(unbound, 7.0);
    for (ModuleVar *variable : {&start, &fuel, &toFrom, &speed, &unbound})
        variables.fill(*variable);
    EXPECT_EQ(gauge::variableInt32(start), 3);
    EXPECT_EQ(gauge::variableInt32(fuel), -1);
    EXPECT_EQ(gauge::variableInt32(toFrom), 0);
    // An int32 value fills only the low four of the eight value bytes; the upper four must read as
    // zero.
    EXPECT_EQ(start.value.bytes[4] | start.value.bytes[5] | start.value.bytes[6] | start.value.bytes[7], 0);
    EXPECT_EQ(gauge::variableNumber(speed), 2.5);
    EXPECT_EQ(gauge::variableNumber(unbound), 7.0);
    // An unknown number reads as 0 instead of failing.
    EXPECT_EQ(variables.get(0x999), 0.0);
}

TEST(Numbers, ParseDecimalHexAndSpecialValues)
{
    // Hexadecimal needs the 0x prefix, and a leading zero still means decimal, so "010" is ten.
    EXPECT_EQ(host::parseInteger("0x1015b"), 0x1015b);
    EXPECT_EQ(host::parseInteger("-12"), -12);
    EXPECT_EQ(host::parseInteger("010"), 10);
    // The minus sign is applied within the 64-bit range, which lets the most negative value parse.
    // A magnitude beyond it, like the twenty nines below, throws.
    EXPECT_EQ(host::parseInteger("-0x8000000000000000"), INT64_MIN);
    for (const char *bad : {"", "-", "0x", "1.5", "12abc", "0x1g", "99999999999999999999"})
        EXPECT_THROW(host::parseInteger(bad), host::NumberError) << bad;

    // Only the short spellings nan and inf are taken; "infinity" is refused. Hexadecimal is
    // accepted for whole numbers but not in its floating "p" form.
    EXPECT_TRUE(std::isnan(host::parseValue("nan")));
    EXPECT_EQ(host::parseValue("-inf"), -INFINITY);
    EXPECT_TRUE(std::signbit(host::parseValue("-0.0")));
    EXPECT_EQ(host::parseValue("0x30f"), 783.0);
    EXPECT_EQ(host::parseValue("29.92"), 29.92);
    EXPECT_EQ(host::parseValue("1e308"), 1e308);
    for (const char *bad : {"", "abc", "1.2.3", "0x1p3", "infinity", "1,5"})
        EXPECT_THROW(host::parseValue(bad), host::NumberError) << bad;
}

TEST(Numbers, HexShowsTheSignOrTheTwosComplementTheCallerChose)
{
    // The argument's type chooses the output. A signed type prints a minus sign, and an unsigned
    // one prints the two's complement, as -16 does when cast to uint32. The width pads with zeros
    // but never drops digits.
    const struct {
        std::string written;
        std::string expected;
    } cases[] = {
        {host::hex(0u), "0x0"},
        {host::hex(uint32_t{0x1015b}), "0x1015b"},
        {host::hex(uint32_t{0x1f}, 8), "0x0000001f"},
        {host::hex(uint64_t{0x123456789}, 8), "0x123456789"}, // padding never cuts
        {host::hex(int32_t{-16}), "-0x10"},
        {host::hex(static_cast<uint32_t>(-16)), "0xfffffff0"},
        {host::hex(INT64_MIN), "-0x8000000000000000"},
        {host::hex(UINT64_MAX), "0xffffffffffffffff"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.written, c.expected);
}

// Every angle lands in [0, 360), never on 360 itself; what is no angle stays
// not a number for the caller to replace.
TEST(Numbers, WrapDegreesKeepsAnglesWithinOneTurn)
{
    // -719.75 plus two turns is 0.25. -1e-20 plus one turn rounds to exactly 360.0 in a double,
    // which must become 0. -0.0 must come out as +0.0, hence the signbit check.
    const struct {
        double degrees;
        double wrapped;
    } cases[] = {
        {-90.0, 270.0}, {360.0, 0.0}, {720.5, 0.5}, {-719.75, 0.25}, {359.5, 359.5}, {-1e-20, 0.0}, {-0.0, 0.0},
    };
    for (const auto &c : cases) {
        const double wrapped = host::wrapDegrees(c.degrees);
        EXPECT_EQ(wrapped, c.wrapped) << c.degrees;
        EXPECT_FALSE(std::signbit(wrapped)) << c.degrees;
    }
    // Infinities have no place on the circle, so they give NaN just as NaN itself does.
    for (const double none : {NAN, INFINITY, -INFINITY})
        EXPECT_TRUE(std::isnan(host::wrapDegrees(none))) << none;
}

// A file a panel or script names is looked for beside it, then in the
// working folder: when it is in neither, the message names both places in
// that order, and a file in either whose name differs only in case.
TEST(Paths, AMissingFileNamesEveryPlaceItWasLookedFor)
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(testing::TempDir()) / "paths-beside";
    fs::create_directories(folder);
    // The capital letter sets up the case-only near miss that the message points out for
    // "beside.gau".
    std::ofstream(folder / "Beside.gau") << "x";
    std::ofstream(folder / "here.gau") << "x";
    // The working folder is written with a trailing slash, so it joins the name without a
    // separator.
    const std::string working = fs::current_path().string() + "/";
    const struct {
        std::string path;
        // A relative name is looked for in both places. A name already carrying a folder is looked
        // for only there, so its message names one place.
        std::string expected; // "" when the file is found
    } cases[] = {
        {"here.gau", ""},
        {(folder / "here.gau").string(), ""},
        {"gone.gau",
         "there is no gone.gau beside the panel (" + (folder / "gone.gau").string() +
             ") nor in the working folder (" + working + "gone.gau)"},
        {"beside.gau",
         "there is no beside.gau beside the panel (" + (folder / "beside.gau").string() +
             ") nor in the working folder (" + working + "beside.gau) (did you mean \"Beside.gau\" beside the "
             "panel? file names differ in case here)"},
        {(folder / "gone.gau").string(), "there is no gone.gau at " + (folder / "gone.gau").string()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(host::notFoundMessage(c.path, folder.string(), "the panel"), c.expected) << c.path;
}

// The lines that declare the host's own variables state the aircraft's facts
// the host model steps and converts with.
TEST(Variables, TheHostsLinesAgreeWithItsModel)
{
    // Each host variable's declared range, start and scales must match the constants the model
    // computes with.
    const host::VariableInfo *setting = host::variableInfo(host::AltimeterSettingVariable);
    ASSERT_NE(setting, nullptr);
    EXPECT_EQ(setting->minimum, host::LowestAltimeterSetting);
    EXPECT_EQ(setting->maximum, host::HighestAltimeterSetting);
    EXPECT_EQ(setting->initial, host::StandardAltimeterSetting);
    const host::VariableInfo *verticalSpeed = host::variableInfo(host::VerticalSpeedVariable);
    ASSERT_NE(verticalSpeed, nullptr);
    EXPECT_EQ(verticalSpeed->pilotScale, host::VsiFeetPerMinutePerUnit);
    const host::VariableInfo *flaps = host::variableInfo(host::FlapsHandleVariable);
    ASSERT_NE(flaps, nullptr);
    EXPECT_EQ(flaps->maximum, host::LeverFullTravel);
}

// Each band of the flaps lever ends at its highest reading in whole degrees
// (409.6 lever units a degree), the next detent one lever unit on.
TEST(HostModel, FlapsDetentsFollowTheLeversBands)
{
    // At 409.6 lever units a degree, 3 degrees is 1228.8, so 1228 is the last reading at 0 and
    // 1229 gives 5. Readings below 0 stay at 0, and readings past full travel stay at 40.
    const std::pair<double, int> cases[] = {{-5, 0},    {0, 0},      {1228, 0},  {1229, 5},   {3276, 5},
                                            {3277, 10}, {5324, 10},  {5325, 15}, {8601, 15},  {8602, 25},
                                            {11468, 25}, {11469, 30}, {14745, 30}, {14746, 40}, {99999, 40}};
    for (const auto &[lever, degrees] : cases)
        EXPECT_EQ(host::flapsDetentDegrees(lever), degrees) << lever;
}

// The host's own variables, read from their lines, start where a parked
// aircraft's are; the lines the host prints read back to the same table.
TEST(Variables, TheHostsOwnStartAtTheirInitialValuesAndReadBackFromTheirLines)
{
    host::Variables variables{host::hostVariableLines()};
    // 25 is the number of variables the host declares for itself.
    EXPECT_EQ(variables.table().all().size(), 25u);
    EXPECT_EQ(variables.get(0x4c), 29.92);
    // Before any set, each variable holds the initial value from its line.
    EXPECT_EQ(variables.get(0x133), 1.0); // BOTH
    EXPECT_EQ(variables.get(0x3d), 0.0);
    EXPECT_TRUE(variables.isInt32(0x84));
    EXPECT_EQ(variables.table().named("vertical_speed_fpm")->id, 0x41);

    std::string lines;
    for (const host::VariableInfo &info : host::knownVariables())
        lines += host::variableLine(info) + "\n";
    // rfind at position 0 returning 0 means the printed lines begin with this declaration.
    EXPECT_EQ(lines.rfind("variable panel_lights 0xa on/off 0 1 float64 initial 0 panel light switch", 0), 0u);
    // The same lines declared again, as a panel might: nothing changes but
    // where they were declared; a line may start a variable elsewhere.
    std::istringstream again(lines + "variable altimeter_setting 0x4c inHg 28 31 initial 30.12\n");
    // The value set here is dropped by the declaring again below. 0x3d reads its initial 0
    // afterwards.
    variables.set(0x3d, 100);
    variables.declareFrom(again, "again", false);
    // Declaring the same variables again adds none, so the count stays at 25.
    EXPECT_EQ(variables.table().all().size(), 25u);
    EXPECT_EQ(variables.get(0x3d), 0.0);
    // The added line's initial value, 30.12 in place of 29.92, becomes the altimeter setting's
    // value.
    EXPECT_EQ(variables.get(0x4c), 30.12);
    EXPECT_EQ(variables.table().named("vertical_speed_fpm")->id, 0x41);
}

TEST(Variables, DeclaredOnesWorkAsTheHostsOwn)
{
    host::Variables variables{host::hostVariableLines()};
    std::istringstream panel("korvo0.gau Asi 0 0 10 10\n"
                             "variable oil_temp 0x999 degF 0 300 float64 initial 75 oil temperature # a comment\n"
                             "variable gear 2458 position 0 2 int32\n"
                             "flightgear oil_temp /engines/engine[0]/oil-temperature-degf scale 1 offset 0\n"
                             "flightgear altimeter_setting /my/setting-hpa scale 0.02953\n");
    variables.declareFrom(panel, "my.panel", true);
    const host::VariableInfo *oil = variables.table().info(0x999);
    ASSERT_NE(oil, nullptr);
    EXPECT_EQ(oil->name, "oil_temp");
    // Text after # is cut off, so the meaning ends before it.
    EXPECT_EQ(oil->meaning, "oil temperature");
    EXPECT_EQ(oil->declaredAt, "my.panel:2");
    EXPECT_EQ(variables.get(0x999), 75.0);
    // A variable number may be written in decimal as well as in hexadecimal.
    EXPECT_TRUE(variables.isInt32(2458));
    variables.set(2458, 1.7);
    // An int32 variable drops the fraction on set, so 1.7 becomes 1.
    EXPECT_EQ(variables.get(2458), 1.0);
    ASSERT_EQ(variables.table().links().size(), 2u);
    // The second link was given only a scale, and only that part is printed back.
    EXPECT_EQ(host::flightGearLine(variables.table().links()[1]),
              "flightgear altimeter_setting /my/setting-hpa scale 0.02953");
    // The printed line is rebuilt from the fields, so the comment that followed # does not return.
    EXPECT_EQ(host::variableLine(*oil), "variable oil_temp 0x999 degF 0 300 float64 initial 75 oil temperature");
}

// Every fault of a line names the file and line, and says what is wrong.
TEST(Variables, FaultyLinesNameFileAndLine)
{
    const struct {
        const char *line;
        const char *message;
    } cases[] = {
        {"variable oil_temp 0x999 degF 300 0", "f:2: the range 300 to 0 is empty (MIN must be below MAX)"},
        {"variable oil_temp 0x999 degF 5 5", "f:2: the range 5 to 5 is empty"},
        {"variable altitude 0x999 feet 0 1", "f:2: the name altitude is the host's own altitude (0x4a); pick another name"},
        {"variable oil_temp 0x4c degF 0 1", "f:2: number 0x4c is the host's own altimeter_setting; pick another number"},
        {"variable oil 0x998 degF 0 1", "f:2: number 0x998 is first, declared at f:1; pick another number"},
        {"variable first 0x998 degF 0 1 int32", "f:2: first, declared at f:1, is float64; this line says int32"},
        {"variable start_switch 0x84 position 0 4", "f:2: the host's own start_switch is int32; this line says float64"},
        {"variable oil_temp 0x999 degF 0 300 float initial 3", "f:2: \"float\" is neither a type (int32, float64) nor initial (did you mean \"float64\"?)"},
        {"variable oil_temp 0x999 degF 0 300 initial 400", "f:2: the initial value 400 lies outside 0 to 300"},
        {"variable oil_temp 0x999 degF 0", "f:2: expected variable NAME NUMBER UNIT MIN MAX"},
        {"variable 9oil 0x999 degF 0 1", "f:2: the variable name \"9oil\" is not a name"},
        {"variable oil 0 degF 0 1", "f:2: 0 is no variable's number"},
        {"variable oil 0x1ffffffff degF 0 1", "f:2: the variable number 0x1ffffffff does not fit 32 bits"},
        {"variable oil 0x999 degF zero 1", "f:2: MIN \"zero\" is not a number"},
        {"variable oil 0x999 degF 0 inf", "f:2: MAX must be a finite number, not inf"},
        {"flightgear firts /a/b", "f:2: unknown host variable \"firts\" (did you mean \"first\"?)"},
        {"flightgear first a/b", "f:2: \"a/b\" is not a FlightGear property path"},
        {"flightgear first /a/b scale 0", "f:2: scale 0 would leave the variable at the offset"},
        {"flightgear first /a/b scael 2", "f:2: \"scael\" is neither scale nor offset (did you mean \"scale\"?)"},
        {"flightgear first /a/b offset", "f:2: offset needs a value"},
        {"flightgear 127.0.0.1:5400", "f:2: expected flightgear NAME PROPERTY [scale S] [offset O]"},
        {"varable x 1 u 0 1", "f:2: expected a variable or flightgear line, not \"varable\" (did you mean \"variable\"?)"},
    };
    for (const auto &c : cases) {
        // A fresh table is used for each case, so one faulty line cannot affect the next.
        host::Variables variables{host::hostVariableLines()};
        std::istringstream in(std::string("variable first 0x998 degF 0 1\n") + c.line + "\n");
        try {
            // With false, a line of neither kind is itself a fault, as "varable" shows.
            variables.declareFrom(in, "f", false);
            ADD_FAILURE() << "no error for " << c.line;
        } catch (const host::HostError &error) {
            // Only the start of each message is compared, so text that follows it, such as hints,
            // is not checked.
            EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << c.line << "\n gave: " << error.what();
        }
        // The line before the faulty one stands, at its initial value.
        EXPECT_NE(variables.table().info(0x998), nullptr) << c.line;
    }
}

} // namespace
