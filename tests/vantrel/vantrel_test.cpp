// The throttle quadrant's records and mouse functions, through the
// substitute host. Values inside the click areas are covered by the host
// scripts in tests/scripts/vantrel; here are the records themselves and
// pointer positions the host never hands over for a plain click (above,
// below and far beyond an area, as a drag may report).
#include "../../vantrel/geometry.h"
#include "host.h"
#include "host_model.h"
#include "module_folder.h"
#include "resources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <vector>

namespace {

using vantrel_test::ModuleFolder;
using vantrel_test::SoundLibrary;

// The events each part sends, as the host model names them.
constexpr uint32_t LeftThrottleEvent = host::LeftThrottleSetEvent;
constexpr uint32_t RightThrottleEvent = host::RightThrottleSetEvent;
constexpr uint32_t SpoilerEvent = host::SpoilerSetEvent;
constexpr uint32_t FlapsEvent = host::FlapsSetEvent;
constexpr uint32_t ParkingBrakeEvent = host::ParkingBrakeToggleEvent;

class Quadrant : public ::testing::Test {
protected:
    Quadrant() : module(host.loadModule(folder.modulePath())), gauge(host.createGauge(module, "vantrel")) {}

    GaugeHeader &header() { return gauge.header(); }
    ElementHeader *element(size_t index) { return gauge.elements().at(index).element; }
    const Slider &slider(size_t index) { return gauge::recordOf<Slider>(element(index)); }

    ModuleFolder folder{SoundLibrary::None};
    host::Host host{host::hostModel()};
    host::Module &module;
    host::GaugeInstance &gauge;
};

TEST_F(Quadrant, ModuleRecordListsTheOneGauge)
{
    const ModuleLinkage &linkage = module.linkage();
    EXPECT_EQ(linkage.moduleId, 0x13);
    EXPECT_NE(linkage.moduleInit, nullptr);
    EXPECT_NE(linkage.moduleDeinit, nullptr);
    EXPECT_EQ(linkage.reserved[0], 0u);
    EXPECT_EQ(linkage.reserved[1], 0u);
    EXPECT_EQ(linkage.moduleVersion, 0x800);
    EXPECT_EQ(linkage.gauges[0], &header());
    EXPECT_EQ(linkage.gauges[1], nullptr);

    const GaugeHeader &gaugeHeader = header();
    EXPECT_EQ(gaugeHeader.version, 800);
    EXPECT_STREQ(gaugeHeader.name, "vantrel");
    EXPECT_EQ(gaugeHeader.queryRoutine, nullptr);
    EXPECT_EQ(gaugeHeader.installRoutine, nullptr);
    EXPECT_EQ(gaugeHeader.initializeRoutine, nullptr);
    EXPECT_EQ(gaugeHeader.updateRoutine, nullptr);
    EXPECT_EQ(gaugeHeader.generateRoutine, nullptr);
    EXPECT_EQ(gaugeHeader.drawRoutine, nullptr);
    EXPECT_EQ(gaugeHeader.killRoutine, nullptr);
    EXPECT_EQ(gaugeHeader.sizeMm, 100);
    EXPECT_NE(gaugeHeader.callback, nullptr);
}

// Chain indexes of the elements, in draw order.
enum Element { PlateElement, ParkingBrakeElement, LeftThrottleElement, RightThrottleElement, SpoilerElement,
               FlapsElement };

bool onPlate(const Box &box)
{
    const Size plate = vantrel::PlateSize;
    return box.x >= 0 && box.y >= 0 && box.x + box.width <= plate.width && box.y + box.height <= plate.height;
}

// The chain is the plate and the five handles over it, in draw order, each
// linked to the next. Every element draws pictures the module file carries,
// of the size its part is drawn at (geometry.h), each part its own; each
// handle lies in the click area that works it. Every element has a failure
// list of its own that names no failure.
TEST_F(Quadrant, ElementChainIsThePlateAndTheHandlesOverIt)
{
    std::map<int32_t, Size> bitmaps;
    for (const host::BitmapResource &b : host::readModuleBitmaps(folder.modulePath()))
        bitmaps[b.id] = {b.width, b.height};
    const struct {
        Element element;
        int32_t kind;
        Size size;
        int32_t pictures;
        const Box *area; // that works the handle
    } parts[] = {
        {PlateElement, KindStaticImage, vantrel::PlateSize, 1, nullptr},
        {ParkingBrakeElement, KindIcon, vantrel::ParkingBrakeSize, 2, &vantrel::ParkingBrakeArea},
        {LeftThrottleElement, KindSlider, vantrel::ThrottleSize, 1, &vantrel::LeftThrottleArea},
        {RightThrottleElement, KindSlider, vantrel::ThrottleSize, 1, &vantrel::RightThrottleArea},
        {SpoilerElement, KindSlider, vantrel::SpoilerSize, 1, &vantrel::SpoilerArea},
        {FlapsElement, KindSlider, vantrel::FlapsSize, 1, &vantrel::FlapsArea},
    };
    ASSERT_EQ(gauge.elements().size(), std::size(parts));
    std::set<const FailureRecord *> failureLists;
    std::set<int32_t> pictures;
    for (const auto &part : parts) {
        const ElementHeader &e = *element(part.element);
        SCOPED_TRACE(part.element);
        EXPECT_EQ(e.kind, part.kind);
        for (int32_t id = e.resourceId; id < e.resourceId + part.pictures; ++id) {
            ASSERT_EQ(bitmaps.count(id), 1u) << "no bitmap " << id;
            EXPECT_EQ(bitmaps[id].width, part.size.width) << id;
            EXPECT_EQ(bitmaps[id].height, part.size.height) << id;
            EXPECT_TRUE(pictures.insert(id).second) << "bitmap " << id << " drawn by two parts";
        }
        if (part.area) {
            const Box &area = *part.area;
            const int32_t middle = e.position.x + part.size.width / 2;
            EXPECT_TRUE(middle >= area.x && middle < area.x + area.width) << "the handle is off its area";
            EXPECT_TRUE(onPlate(area));
        }
        EXPECT_EQ(e.offset.x, 0);
        EXPECT_EQ(e.offset.y, 0);
        EXPECT_EQ(e.gauge, &header());
        EXPECT_EQ(e.imageFlags, uint32_t(ImageTransparent | ImageErase | ImageOwnSurface));
        ASSERT_NE(e.failures, nullptr);
        EXPECT_EQ(e.failures[0].key, 0);
        EXPECT_EQ(e.failures[0].action, 0);
        EXPECT_EQ(e.failures[0].reserved, 0);
        failureLists.insert(e.failures);
        if (part.element != FlapsElement) {
            ASSERT_NE(e.next, nullptr);
            EXPECT_EQ(e.next[0], element(part.element + 1));
            EXPECT_EQ(e.next[1], nullptr);
        } else {
            EXPECT_EQ(e.next, nullptr);
        }
    }
    EXPECT_EQ(failureLists.size(), std::size(parts));
    EXPECT_EQ(header().elements[0], element(0));
    EXPECT_EQ(element(PlateElement)->position.x, 0);
    EXPECT_EQ(element(PlateElement)->position.y, 0);

    const Icon &brake = gauge::recordOf<Icon>(element(ParkingBrakeElement));
    EXPECT_EQ(brake.source.id, 0);
    EXPECT_EQ(brake.iconMode, 3);
    EXPECT_EQ(brake.iconCount, parts[ParkingBrakeElement].pictures);
    EXPECT_NE(brake.callback, nullptr);
    EXPECT_EQ(brake.header.position.x, vantrel::ParkingBrakePosition.x);
    EXPECT_EQ(brake.header.position.y, vantrel::ParkingBrakePosition.y);
    const Box brakeBox = {brake.header.position.x, brake.header.position.y, vantrel::ParkingBrakeSize.width,
                          vantrel::ParkingBrakeSize.height};
    EXPECT_TRUE(onPlate(brakeBox));
}

// Each lever's scale carries its handle over the travel that the plate's
// slot and labels are drawn for (geometry.h): at its end stops the handle
// stands at the ends of the slot, on the plate. Throttles rise with thrust;
// the spoiler and the flaps fall as they extend. No lever moves sideways.
TEST_F(Quadrant, LeverScalesMapTheEndStopsToTheEndsOfTheSlots)
{
    const double full = vantrel::LeverFullTravel;
    const struct {
        Element element;
        Point rest; // where the artwork draws the handle at 0
        Size size;
        double travel; // rows the handle moves down over the full travel
    } levers[] = {
        {LeftThrottleElement, vantrel::LeftThrottlePosition, vantrel::ThrottleSize, -vantrel::ThrottleTravel},
        {RightThrottleElement, vantrel::RightThrottlePosition, vantrel::ThrottleSize, -vantrel::ThrottleTravel},
        {SpoilerElement, vantrel::SpoilerPosition, vantrel::SpoilerSize, vantrel::SpoilerTravel},
        {FlapsElement, vantrel::FlapsPosition, vantrel::FlapsSize, vantrel::FlapsTravel},
    };
    for (const auto &lever : levers) {
        SCOPED_TRACE(lever.element);
        const Slider &s = slider(lever.element);
        EXPECT_EQ(s.header.position.x, lever.rest.x);
        EXPECT_EQ(s.header.position.y, lever.rest.y);
        EXPECT_EQ(s.sourceX.id, 0);
        EXPECT_EQ(s.scaleX, 0.0);
        EXPECT_NE(s.callbackX, nullptr);
        EXPECT_NE(s.callbackY, nullptr);
        EXPECT_EQ(s.scaleY * full, lever.travel);
        // The handle at each end stop of its forward travel lies on the plate.
        for (double stop : {0.0, full}) {
            const double top = s.header.position.y + s.scaleY * stop;
            const Box box = {s.header.position.x, static_cast<int32_t>(std::floor(top)), lever.size.width,
                             lever.size.height + 1};
            EXPECT_TRUE(onPlate(box)) << "at " << stop;
        }
    }
    EXPECT_LT(slider(LeftThrottleElement).scaleY, 0.0);
    EXPECT_EQ(slider(LeftThrottleElement).scaleY, slider(RightThrottleElement).scaleY);
    // The flaps handle steps to detents the gauge chooses itself.
    EXPECT_EQ(slider(FlapsElement).sourceY.id, 0);
}

// A click in a lever's own area sends the event that moves the host
// variable its handle follows, so the handle comes to the value sent; the
// strip between the throttle halves moves both throttles, and the flaps
// handle steps to the detent of the value sent.
TEST_F(Quadrant, EachLeverFollowsTheVariableItsAreaSets)
{
    const MouseRect *rects = header().mouseRects;
    const std::vector<host::ClickArea> areas = host::clickAreas(rects);
    ASSERT_EQ(areas.size(), 6u);
    const struct {
        size_t area;
        std::vector<Element> moved;
    } cases[] = {
        {1, {SpoilerElement}},
        {2, {LeftThrottleElement}},
        {3, {RightThrottleElement}},
        {4, {LeftThrottleElement, RightThrottleElement}},
        {5, {FlapsElement}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "area " << c.area);
        for (size_t e = LeftThrottleElement; e < FlapsElement; ++e)
            host.variables().set(slider(e).sourceY.id, 0);
        host.evaluate(gauge);
        const Box &box = areas[c.area].box;
        const auto events = host.click(gauge, box.x + box.width / 2, box.y + 7);
        ASSERT_EQ(events.size(), c.moved.size());
        host.evaluate(gauge);
        for (size_t e = LeftThrottleElement; e <= FlapsElement; ++e) {
            const bool moved = std::find(c.moved.begin(), c.moved.end(), e) != c.moved.end();
            const double shown = gauge.elements()[e].y;
            if (!moved) {
                EXPECT_EQ(shown, 0.0) << "element " << e;
            } else if (e == FlapsElement) {
                EXPECT_NE(std::find(std::begin(vantrel::FlapsDetents), std::end(vantrel::FlapsDetents), shown),
                          std::end(vantrel::FlapsDetents));
                EXPECT_GT(shown, 0.0);
            } else {
                EXPECT_NE(events.front().parameter, 0);
                EXPECT_EQ(shown, events.front().parameter) << "element " << e;
            }
        }
    }
}

// A press holds its area while the pointer moves: the host calls a lever's
// function again at each move, with MouseDrag, the point kept inside the
// area however far the pointer goes, so the lever follows the pointer and
// stops at its slot's ends. The brake's area does not drag, and an area the
// gauge does not have takes nothing.
TEST_F(Quadrant, AHeldLeverFollowsThePointerWithinItsSlot)
{
    const Box &left = vantrel::LeftThrottleArea;
    const std::optional<size_t> held = host.areaAt(gauge, left.x + 10, left.y + 131);
    ASSERT_EQ(held, 2u);
    const int32_t x = left.x + left.width / 2;
    const struct {
        int32_t x, y; // gauge pixels, where the pointer went
        int32_t value;
    } moves[] = {
        {x, left.y + 131, 0},
        {x, left.y, 16382},
        {x, left.y - 500, 16382},                      // above the slot: its top row
        {left.x - 40, left.y + 200, -8629},            // beside it: the row counts
        {x, left.y + left.height + 90, -16132},        // below it: its bottom row
        {x, std::numeric_limits<int32_t>::max(), -16132},
    };
    for (const auto &move : moves) {
        SCOPED_TRACE(testing::Message() << "pointer at " << move.x << ", " << move.y);
        const auto events = host.drag(gauge, *held, move.x, move.y);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events.front().id, LeftThrottleEvent);
        EXPECT_EQ(events.front().parameter, move.value);
    }
    const Box &brake = vantrel::ParkingBrakeArea;
    const std::optional<size_t> brakeArea = host.areaAt(gauge, brake.x + 1, brake.y + 1);
    ASSERT_EQ(brakeArea, 0u);
    EXPECT_TRUE(host.drag(gauge, *brakeArea, brake.x + 5, brake.y + 5).empty());
    EXPECT_TRUE(host.drag(gauge, 6, x, left.y).empty());
    EXPECT_EQ(host.areaAt(gauge, 0, 0), std::nullopt) << "the plate's corner is in no click area";
}

// The host model (and through it the FlightGear link) turns the flaps value
// a click sends into degrees of flap; at every row of the flaps slot those
// are the degrees printed beside the detent the handle is drawn at.
TEST_F(Quadrant, TheHostsFlapsDegreesAreTheDetentVantrelDraws)
{
    const Box &flaps = vantrel::FlapsArea;
    for (int32_t y = 0; y < flaps.height; ++y) {
        const auto events = host.click(gauge, flaps.x + flaps.width / 2, flaps.y + y);
        ASSERT_EQ(events.size(), 1u);
        ASSERT_EQ(events.front().id, FlapsEvent);
        host.evaluate(gauge);
        const double shown = gauge.elements()[FlapsElement].y;
        const auto detent = std::find(std::begin(vantrel::FlapsDetents), std::end(vantrel::FlapsDetents), shown);
        ASSERT_NE(detent, std::end(vantrel::FlapsDetents)) << "row " << y;
        const auto label = vantrel::FlapsDetentDegrees[detent - std::begin(vantrel::FlapsDetents)];
        EXPECT_EQ(host::flapsDetentDegrees(events.front().parameter), label) << "row " << y;
    }
}

TEST_F(Quadrant, MouseListIsTheTooltipAndSixClickAreas)
{
    const MouseRect *rects = header().mouseRects;
    ASSERT_NE(rects, nullptr);
    EXPECT_EQ(rects[0].kind, MouseParent);
    EXPECT_EQ(rects[1].kind, MouseTooltipText);
    for (int i : {0, 1}) {
        EXPECT_EQ(rects[i].box.x | rects[i].box.y | rects[i].box.width | rects[i].box.height, 0);
        EXPECT_EQ(rects[i].cursor, -1);
        EXPECT_EQ(rects[i].helpId, 0);
        EXPECT_EQ(rects[i].mouseFlags, 0u);
        EXPECT_EQ(rects[i].eventId, 0u);
    }
    EXPECT_EQ(rects[0].function, nullptr);
    EXPECT_EQ(rects[0].data, nullptr);
    EXPECT_STREQ(rects[1].tooltipText, "Vantrel");
    ASSERT_NE(rects[1].data, nullptr);
    uint32_t arguments[2];
    std::memcpy(arguments, rects[1].data, sizeof arguments);
    EXPECT_EQ(arguments[0], 0u);
    EXPECT_EQ(arguments[1], 0u);

    for (int i = 0; i < 6; ++i) {
        const MouseRect &rect = rects[2 + i];
        SCOPED_TRACE(i);
        EXPECT_EQ(rect.kind, MouseClickArea);
        EXPECT_TRUE(onPlate(rect.box));
        EXPECT_EQ(rect.cursor, CursorHand);
        EXPECT_EQ(rect.helpId, 0);
        // The brake answers a click; the levers follow a drag.
        EXPECT_EQ(rect.mouseFlags, i == 0 ? uint32_t(MouseLeftClick) : uint32_t(MouseLeftClick | MouseDrag));
        EXPECT_EQ(rect.eventId, 0u);
        EXPECT_NE(rect.function, nullptr);
        EXPECT_EQ(rect.data, nullptr);
        // The lever areas lie apart; the brake's, first in the list, takes
        // the clicks where it overlaps the throttle's lower end.
        for (int j = 1; j < i; ++j) {
            const Box &a = rect.box;
            const Box &b = rects[2 + j].box;
            EXPECT_FALSE(a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height)
                << "overlaps area " << j;
        }
    }
    // Across the double slot: the left half, the strip between, the right
    // half, side by side a pixel apart on the same rows, the halves equal.
    const Box &left = rects[2 + 2].box;
    const Box &strip = rects[2 + 4].box;
    const Box &right = rects[2 + 3].box;
    EXPECT_EQ(left.width, right.width);
    EXPECT_EQ(strip.x - (left.x + left.width), 1);
    EXPECT_EQ(right.x - (strip.x + strip.width), 1);
    for (const Box *box : {&left, &strip, &right}) {
        EXPECT_EQ(box->y, left.y);
        EXPECT_EQ(box->height, left.height);
    }
    // The flaps area ends on the row where the handle at its last detent does.
    const Box &flaps = rects[2 + 5].box;
    const Slider &flapsLever = slider(FlapsElement);
    EXPECT_EQ(flaps.y + flaps.height, flapsLever.header.position.y + flapsLever.scaleY * vantrel::FlapsDetents[6] +
                                          vantrel::FlapsSize.height);
    EXPECT_LE(flaps.x, flapsLever.header.position.x);
    EXPECT_GE(flaps.x + flaps.width, flapsLever.header.position.x + vantrel::FlapsSize.width);
    EXPECT_EQ(rects[8].kind, MouseParentEnd);
    EXPECT_EQ(rects[8].cursor, -1);
    EXPECT_EQ(rects[9].kind, MouseEnd);
}

// The mouse list's click areas in list order: parking brake, spoiler, left
// throttle, right throttle, both throttles, flaps.
enum Area { ParkingBrake, Spoiler, LeftThrottle, RightThrottle, BothThrottles, Flaps };

TEST_F(Quadrant, MouseFunctionsTakeAnyPositionADragReports)
{
    constexpr int32_t Lowest = std::numeric_limits<int32_t>::min();
    constexpr int32_t Highest = std::numeric_limits<int32_t>::max();
    const struct {
        Area area;
        int32_t y;
        std::vector<host::KeyEvent> events;
    } cases[] = {
        // Throttles are not clamped: above the slot they pass full travel.
        {LeftThrottle, -1, {{LeftThrottleEvent, 16507}}},
        {LeftThrottle, -10, {{LeftThrottleEvent, 17633}}},
        {RightThrottle, -10, {{RightThrottleEvent, 17633}}},
        {BothThrottles, -10, {{LeftThrottleEvent, 17633}, {RightThrottleEvent, 17633}}},
        {LeftThrottle, 261, {{LeftThrottleEvent, -16257}}},
        // The last row whose value fits 32 bits, and the first that does not:
        // a value out of range is sent as 0, never as an undefined conversion.
        {LeftThrottle, -17171495, {{LeftThrottleEvent, 2147483547}}},
        {LeftThrottle, -17171496, {{LeftThrottleEvent, 0}}},
        {RightThrottle, Lowest, {{RightThrottleEvent, 0}}},
        {BothThrottles, Highest, {{LeftThrottleEvent, 0}, {RightThrottleEvent, 0}}},
        // Spoiler and flaps clamp, whatever the row.
        {Spoiler, -1, {{SpoilerEvent, 0}}},
        {Spoiler, Lowest, {{SpoilerEvent, 0}}},
        {Spoiler, 148, {{SpoilerEvent, 16384}}},
        {Spoiler, Highest, {{SpoilerEvent, 16384}}},
        {Flaps, -1, {{FlapsEvent, 0}}},
        {Flaps, Lowest, {{FlapsEvent, 0}}},
        {Flaps, Highest, {{FlapsEvent, 16384}}},
        {ParkingBrake, Lowest, {{ParkingBrakeEvent, 0}}},
        {ParkingBrake, Highest, {{ParkingBrakeEvent, 0}}},
    };
    const MouseRect *rects = header().mouseRects;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "area " << c.area << " y " << c.y);
        MousePosition position{-3, c.y};
        EXPECT_EQ(rects[2 + c.area].function(&position, 0x20800000), 0);
        const auto events = host.takeKeyEvents();
        ASSERT_EQ(events.size(), c.events.size());
        for (size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].id, c.events[i].id);
            EXPECT_EQ(events[i].parameter, c.events[i].parameter);
        }
    }
}

TEST_F(Quadrant, FlapsHandleFollowsOnlyTheValueTheGaugeSent)
{
    const MouseRect &flapsArea = header().mouseRects[2 + Flaps];
    auto drawnDetent = [&] {
        host.evaluate(gauge);
        return gauge.elements()[5].y;
    };
    // A drag far below the slot commands full flaps; one above it none.
    MousePosition below{0, 100000};
    flapsArea.function(&below, 0x20800000);
    EXPECT_EQ(drawnDetent(), 16384.0);
    MousePosition above{0, -100000};
    flapsArea.function(&above, 0x20800000);
    EXPECT_EQ(drawnDetent(), 0.0);
    // The host carrying out a flaps event elsewhere moves nothing.
    host.carryOut(FlapsEvent, 16384);
    EXPECT_EQ(drawnDetent(), 0.0);
}

} // namespace
