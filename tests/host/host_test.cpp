// The host's own rules: reading mouse lists, typed variables, script numbers.
#include "host.h"
#include "module_var.h"
#include "script.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(ClickAreas, BoxesAreRelativeToTheInnermostOpenParent)
{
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
    // Each area's box is offset by the sum of all open parents' origins. For example, area 2 is
    // {1,1} + {5,5} + {10,20} = {16,26}. Its helpId is the innermost nonzero one, so the parent at
    // {5,5} with no help id passes on 200.
    const auto areas = host::clickAreas(rects);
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
        // rect points back at the source record, so the eventIds come out 1 to 4 in list order.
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
    // The leading end-of-parent with no parent open is passed over. With a limit of 3 and no end
    // record, both click areas are still read.
    EXPECT_EQ(host::clickAreas(rects, 3).size(), 2u);
    EXPECT_TRUE(host::clickAreas(nullptr).empty());
}

TEST(ClickAreas, BoxesAtTheEdgeOfThe32BitRangeNeitherOverflowNorCatchClicks)
{
    // Offsetting eventId 1 by its parent at INT32_MAX passes the 32-bit range, and that area is
    // not among the results. eventId 2 is listed, even though its far edges pass INT32_MAX.
    MouseRect rects[] = {
        {.kind = MouseParent, .box = {INT32_MAX, INT32_MAX, 10, 10}, .cursor = -1},
        {.kind = MouseClickArea, .box = {INT32_MAX, 5, 10, 10}, .eventId = 1},
        {.kind = MouseParentEnd, .cursor = -1},
        {.kind = MouseClickArea, .box = {INT32_MAX - 5, INT32_MAX - 5, INT32_MAX, INT32_MAX}, .eventId = 2},
        {.kind = MouseEnd, .cursor = -1},
    };
    const auto areas = host::clickAreas(rects);
    ASSERT_EQ(areas.size(), 1u);
    EXPECT_EQ(areas[0].rect->eventId, 2u);
}

TEST(Variables, IntegerVariablesReachModulesAsInt32)
{
    host::Variables variables;
    // Ids 0x84, 0x133 and 0x2b come back as int32: 3.9 truncates to 3, -1 stays -1 and NaN becomes
    // 0. 0x41 stays a double, 2.5.
    variables.set(0x84, 3.9);
    variables.set(0x133, -1);
    variables.set(0x2b, std::nan(""));
    variables.set(0x41, 2.5);
    ModuleVar start = {.id = 0x84}, fuel = {.id = 0x133}, toFrom = {.id = 0x2b}, speed = {.id = 0x41};
    ModuleVar unbound = {.id = 0};
    // Id 0 is bound to no variable, so fill leaves the 7.0 stored here in place.
    gauge::storeVariableNumber(unbound, 7.0);
    for (ModuleVar *variable : {&start, &fuel, &toFrom, &speed, &unbound})
        variables.fill(*variable);
    EXPECT_EQ(gauge::variableInt32(start), 3);
    EXPECT_EQ(gauge::variableInt32(fuel), -1);
    EXPECT_EQ(gauge::variableInt32(toFrom), 0);
    // The int32 form fills only the low four bytes; bytes 4 to 7 are zero.
    EXPECT_EQ(start.value.bytes[4] | start.value.bytes[5] | start.value.bytes[6] | start.value.bytes[7], 0);
    EXPECT_EQ(gauge::variableNumber(speed), 2.5);
    EXPECT_EQ(gauge::variableNumber(unbound), 7.0);
    EXPECT_EQ(variables.get(0x999), 0.0);
}

TEST(ScriptNumbers, DecimalHexAndSpecialValues)
{
    // Decimal and 0x hex are accepted with an optional minus, and a leading zero stays decimal, so
    // 010 is 10. -0x8000000000000000 reaches INT64_MIN. Empty text, a bare sign or prefix, a
    // fraction, trailing characters and out-of-range values throw NumberError.
    EXPECT_EQ(host::parseInteger("0x1015b"), 0x1015b);
    EXPECT_EQ(host::parseInteger("-12"), -12);
    EXPECT_EQ(host::parseInteger("010"), 10);
    EXPECT_EQ(host::parseInteger("-0x8000000000000000"), INT64_MIN);
    for (const char *bad : {"", "-", "0x", "1.5", "12abc", "0x1g", "99999999999999999999"})
        EXPECT_THROW(host::parseInteger(bad), host::NumberError) << bad;

    // parseValue accepts nan and -inf, keeps the sign of -0.0 and reads 0x30f as 783.0. It rejects
    // hex floats, "infinity" and comma decimals.
    EXPECT_TRUE(std::isnan(host::parseValue("nan")));
    EXPECT_EQ(host::parseValue("-inf"), -INFINITY);
    EXPECT_TRUE(std::signbit(host::parseValue("-0.0")));
    EXPECT_EQ(host::parseValue("0x30f"), 783.0);
    EXPECT_EQ(host::parseValue("29.92"), 29.92);
    EXPECT_EQ(host::parseValue("1e308"), 1e308);
    for (const char *bad : {"", "abc", "1.2.3", "0x1p3", "infinity", "1,5"})
        EXPECT_THROW(host::parseValue(bad), host::NumberError) << bad;
}

} // namespace
