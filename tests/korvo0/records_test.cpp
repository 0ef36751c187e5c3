// What the flight instruments' records promise the host beyond what the
// scripts show, checked as relations that a wrong value breaks: needle
// tables that turn one way and end where the callbacks clamp, lit and day
// twins, hands that turn about the face's centre and stay on it, a readout
// box on the face, knob halves that split the knob, and the trim wheel.
#include "../../korvo0/geometry.h"
#include "host.h"
#include "host_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace {

class Korvo0Records : public ::testing::Test {
protected:
    // The number of the host's variable of that name.
    int32_t variable(const char *name)
    {
        const host::VariableInfo *info = host.variables().table().named(name);
        EXPECT_NE(info, nullptr) << name;
        return info ? info->id : -1;
    }

    host::Host host{host::hostModel()};
    host::Module &module = host.loadModule(GAUGE_BIN_DIR "/korvo0.gau");

    std::vector<ElementHeader *> chain(const char *name)
    {
        std::vector<ElementHeader *> elements;
        for (const host::ElementState &state : host.createGauge(module, name).elements())
            elements.push_back(state.element);
        return elements;
    }
};

// Bearing of a face point seen from a pivot, in degrees clockwise from +x
// (y grows downwards).
double bearing(Point pivot, const NonlinearityPoint &point)
{
    return std::atan2(point.y - pivot.y, point.x - pivot.x) * 180.0 / std::numbers::pi;
}

// The host's words for a tooltip, "" for a help id it has none for.
std::string helpWords(int32_t helpId)
{
    const char *words = host::helpText(helpId);
    return words ? words : "";
}

bool inside(Point point, Size size)
{
    return point.x >= 0 && point.y >= 0 && point.x < size.width && point.y < size.height;
}

// The farthest any pixel of a bitmap lies from its pivot pixel: how far the
// bitmap reaches from the pivot, whichever way it is turned.
double reach(Point pivot, Size size)
{
    const double across = std::max(pivot.x, size.width - 1 - pivot.x);
    const double down = std::max(pivot.y, size.height - 1 - pivot.y);
    return std::hypot(across, down);
}

// How far a pivot on a face lies from the face's nearest edge.
double roomAround(Point pivot, Size face)
{
    return std::min({pivot.x, pivot.y, face.width - 1 - pivot.x, face.height - 1 - pivot.y});
}

TEST_F(Korvo0Records, LinkageListsTheFiveGaugesInOrder)
{
    std::vector<std::string> names;
    for (GaugeHeader *header : module.gauges())
        names.push_back(header->name);
    EXPECT_EQ(names, (std::vector<std::string>{"Vsi", "Asi", "Rpm", "Altimetro", "TrimMove"}));
    EXPECT_EQ(module.linkage().gauges[5], nullptr);
}

// A pilot's feet per minute, set through the host's name for them, are what
// the VSI's needle shows: the host's unit and the gauge's factor agree.
TEST_F(Korvo0Records, VsiShowsThePilotsFeetPerMinuteTheHostWasGiven)
{
    host::GaugeInstance &vsi = host.createGauge(module, "Vsi");
    const auto feetPerMinute = host::findVariableName(host, "vertical_speed_fpm");
    ASSERT_TRUE(feetPerMinute);
    ASSERT_EQ(feetPerMinute->id, korvo0::VerticalSpeedVariable);
    for (const double fpm : {-3500.0, -500.0, 0.0, 750.0, 2000.0}) {
        host.variables().set(feetPerMinute->id, feetPerMinute->toHost(fpm));
        host.evaluate(vsi);
        int needles = 0;
        for (const host::ElementState &state : vsi.elements())
            if (state.element->kind == KindNeedle && state.evaluated) {
                EXPECT_NEAR(state.value, fpm, 1e-9) << fpm;
                ++needles;
            }
        EXPECT_GT(needles, 0);
    }
}

// Each dial's table turns clockwise, less than a full turn, from the first
// value to the last, with every point on the face; and its callback keeps
// every value, not-a-number included, within the table's first and last
// values, so the host never reads past a table's end.
TEST_F(Korvo0Records, DialTablesTurnOneWayAndEndWhereTheCallbacksClamp)
{
    const struct {
        const char *gauge;
        int32_t variable;  // the host's variable of the quantity shown
        Point pivot;       // where the face is centred (geometry.h)
        Point needlePivot; // in the needle bitmap
        Size needleSize;
        double lowest;     // the scale on the face
        double highest;
    } dials[] = {
        {"Vsi", variable("vertical_speed"), korvo0::VsiPivot, korvo0::VsiNeedlePivot, korvo0::VsiNeedleSize, -4000,
         4000},
        {"Asi", variable("airspeed"), korvo0::AsiPivot, korvo0::AsiNeedlePivot, korvo0::AsiNeedleSize, 0, 200},
        {"Rpm", variable("engine_rpm"), korvo0::RpmPivot, korvo0::RpmNeedlePivot, korvo0::RpmNeedleSize, 0, 3500},
    };
    const double huge = 1e12;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const auto &dial : dials) {
        SCOPED_TRACE(dial.gauge);
        host::GaugeInstance &gauge = host.createGauge(module, dial.gauge);
        ASSERT_EQ(gauge.elements().size(), 5u);
        auto needle = [&](size_t index) -> const Needle & {
            return gauge::recordOf<Needle>(gauge.elements()[index].element);
        };
        const Needle &lit = needle(2);
        const Needle &day = needle(4);
        EXPECT_EQ(lit.nonlinearity, day.nonlinearity);
        EXPECT_EQ(lit.callback, day.callback);
        for (const Needle *n : {&lit, &day}) {
            EXPECT_EQ(n->header.position.x, dial.pivot.x);
            EXPECT_EQ(n->header.position.y, dial.pivot.y);
            EXPECT_EQ(n->header.offset.x, dial.needlePivot.x);
            EXPECT_EQ(n->header.offset.y, dial.needlePivot.y);
            EXPECT_EQ(n->maxRate, 6);
            EXPECT_EQ(n->source.id, dial.variable);
        }
        EXPECT_TRUE(inside(dial.needlePivot, dial.needleSize));
        EXPECT_LE(reach(dial.needlePivot, dial.needleSize), roomAround(dial.pivot, korvo0::DialFaceSize));

        const NonlinearityPoint *table = day.nonlinearity;
        const int32_t count = day.nonlinearityCount;
        ASSERT_GE(count, 2);
        EXPECT_EQ(table[0].value, dial.lowest);
        EXPECT_EQ(table[count - 1].value, dial.highest);
        double turned = 0;
        for (int32_t i = 0; i < count; ++i) {
            SCOPED_TRACE("point " + std::to_string(i));
            EXPECT_TRUE(inside({table[i].x, table[i].y}, korvo0::DialFaceSize));
            EXPECT_EQ(table[i].degrees, 0.0);
            if (i == 0)
                continue;
            EXPECT_GT(table[i].value, table[i - 1].value);
            const double step = std::remainder(bearing(dial.pivot, table[i]) - bearing(dial.pivot, table[i - 1]), 360.0);
            EXPECT_GT(step, 0.0) << "turns anticlockwise";
            turned += step;
        }
        EXPECT_LT(turned, 360.0);

        const struct {
            double source;
            double shown;
        } values[] = {{huge, dial.highest}, {-huge, dial.lowest}, {nan, dial.lowest}};
        for (const auto &v : values) {
            host.variables().set(dial.variable, v.source);
            host.evaluate(gauge);
            EXPECT_EQ(gauge.elements()[2].value, v.shown) << v.source;
            EXPECT_EQ(gauge.elements()[4].value, v.shown) << v.source;
        }
    }
}

TEST_F(Korvo0Records, AltimeterHeader)
{
    GaugeHeader &header = *module.findGauge("Altimetro");
    EXPECT_EQ(header.version, 700);
    EXPECT_EQ(header.sizeMm, 115);
    EXPECT_NE(header.callback, nullptr);
    EXPECT_EQ(header.elements[1], nullptr);
    // Every header of the module forwards through the same seven routines.
    GaugeHeader &first = *module.gauges().front();
    EXPECT_EQ(header.queryRoutine, first.queryRoutine);
    EXPECT_EQ(header.installRoutine, first.installRoutine);
    EXPECT_EQ(header.killRoutine, first.killRoutine);
}

// Index k of the lit set and k + 5 of the day set differ only in bitmap (the
// lit one 4 ids on), text colour and ImageLit; the faces alone keep their
// picture on a surface of their own.
TEST_F(Korvo0Records, AltimeterLitAndDaySetsAreTwins)
{
    const std::vector<ElementHeader *> elements = chain("Altimetro");
    ASSERT_EQ(elements.size(), 11u);
    GaugeHeader *header = module.findGauge("Altimetro");
    for (ElementHeader *element : elements) {
        EXPECT_EQ(element->gauge, header);
        EXPECT_EQ(element->imageFlags & HiddenFlag, 0u);
    }
    const ElementHeader &root = *elements[0];
    EXPECT_EQ(root.kind, KindStaticImage);
    EXPECT_EQ(root.imageFlags, uint32_t(ImageTransparent));
    EXPECT_EQ(root.failures, nullptr);
    EXPECT_EQ(elements[10]->next, nullptr);

    // The day face is the root's picture; the pointers follow it in the
    // order ten-thousands, thousands, hundreds.
    const struct {
        int32_t kind;
        int32_t dayBitmap;
        uint32_t dayFlags;
    } set[] = {
        {KindIcon, root.resourceId, ImageTransparent | ImageErase | ImageOwnSurface},
        {KindNeedle, root.resourceId + 1, ImageTransparent | ImageErase},
        {KindString, -1, ImageTransparent | ImageErase},
        {KindNeedle, root.resourceId + 2, ImageTransparent | ImageErase},
        {KindNeedle, root.resourceId + 3, ImageTransparent | ImageErase},
    };
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE("set entry " + std::to_string(k));
        const ElementHeader &lit = *elements[1 + k];
        const ElementHeader &day = *elements[6 + k];
        EXPECT_EQ(lit.kind, set[k].kind);
        EXPECT_EQ(day.kind, set[k].kind);
        EXPECT_EQ(day.resourceId, set[k].dayBitmap);
        EXPECT_EQ(lit.resourceId, day.resourceId < 0 ? -1 : day.resourceId + korvo0::AltimeterLitShift);
        EXPECT_EQ(day.imageFlags, set[k].dayFlags);
        EXPECT_EQ(lit.imageFlags, day.imageFlags | ImageLit);
        EXPECT_EQ(lit.offset.x, day.offset.x);
        EXPECT_EQ(lit.offset.y, day.offset.y);
        EXPECT_EQ(lit.position.x, day.position.x);
        EXPECT_EQ(lit.position.y, day.position.y);
        EXPECT_EQ(lit.failures, day.failures);
        ASSERT_NE(lit.next, nullptr);
        EXPECT_EQ(lit.next[1], nullptr);
    }
}

// Every hand turns about the face's centre, stays on the face whichever way
// it points, and shares the one table: straight up for 0, one pixel short of
// a full clockwise turn at its last value, which is the largest value the
// hundreds and thousands hands are given.
TEST_F(Korvo0Records, AltimeterHandsTurnAboutTheCentreOnOneScale)
{
    host::GaugeInstance &gauge = host.createGauge(module, "Altimetro");
    ASSERT_EQ(gauge.elements().size(), 11u);
    auto needle = [&](size_t index) -> const Needle & { return gauge::recordOf<Needle>(gauge.elements()[index].element); };
    const Point pivot = korvo0::AltimeterPivot;
    const NonlinearityPoint *table = needle(2).nonlinearity;
    ASSERT_EQ(needle(2).nonlinearityCount, 2);
    EXPECT_EQ(table[0].x, pivot.x);
    EXPECT_LT(table[0].y, pivot.y);
    EXPECT_EQ(table[1].x, table[0].x - 1);
    EXPECT_EQ(table[1].y, table[0].y);
    EXPECT_EQ(table[0].value, 0.0);

    const struct {
        size_t index;
        Point bitmapPivot;
        Size size;
    } hands[] = {
        {2, korvo0::TenThousandsPointerPivot, korvo0::TenThousandsPointerSize},
        {4, korvo0::ThousandsHandPivot, korvo0::ThousandsHandSize},
        {5, korvo0::HundredsHandPivot, korvo0::HundredsHandSize},
    };
    const double roomOnTheFace = roomAround(pivot, korvo0::AltimeterFaceSize);
    const FailureRecord *failures = needle(2).header.failures;
    for (size_t twin : {0u, 5u}) {
        for (const auto &hand : hands) {
            const size_t index = hand.index + twin;
            SCOPED_TRACE("index " + std::to_string(index));
            const Needle &n = needle(index);
            EXPECT_EQ(n.header.position.x, pivot.x);
            EXPECT_EQ(n.header.position.y, pivot.y);
            EXPECT_EQ(n.header.offset.x, hand.bitmapPivot.x);
            EXPECT_EQ(n.header.offset.y, hand.bitmapPivot.y);
            EXPECT_TRUE(inside(hand.bitmapPivot, hand.size));
            EXPECT_LE(reach(hand.bitmapPivot, hand.size), roomOnTheFace);
            EXPECT_EQ(n.nonlinearity, table);
            EXPECT_EQ(n.nonlinearityCount, 2);
            EXPECT_EQ(n.maxRate, 0);
            EXPECT_EQ(n.source.id, variable("altitude"));
            EXPECT_EQ(n.header.failures, failures);
        }
    }

    // From the last value to the next altitude the hundreds and thousands
    // hands wrap round to the table's first value.
    const struct {
        double altitude;
        double hundreds;
        double thousands;
    } wraps[] = {{999, table[1].value, 99}, {1000, table[0].value, 100}, {9999, table[1].value, table[1].value},
                 {10000, table[0].value, table[0].value}};
    for (const auto &w : wraps) {
        host.variables().set(variable("altitude"), w.altitude);
        host.evaluate(gauge);
        EXPECT_EQ(gauge.elements()[10].value, w.hundreds) << w.altitude;
        EXPECT_EQ(gauge.elements()[9].value, w.thousands) << w.altitude;
    }
}

// One failure list for every hand and both readouts; the faces have none.
TEST_F(Korvo0Records, AltimeterFailureListAndFaces)
{
    const std::vector<ElementHeader *> elements = chain("Altimetro");
    ASSERT_EQ(elements.size(), 11u);
    const FailureRecord *failures = elements[2]->failures;
    ASSERT_NE(failures, nullptr);
    EXPECT_EQ(failures[0].key, 7);
    EXPECT_EQ(failures[0].action, 1);
    EXPECT_EQ(failures[1].key, 3);
    EXPECT_EQ(failures[1].action, 1);
    EXPECT_EQ(failures[2].key, 0);
    for (size_t index : {2u, 3u, 4u, 5u, 7u, 8u, 9u, 10u})
        EXPECT_EQ(elements[index]->failures, failures) << index;
    for (size_t index : {1u, 6u}) {
        const Icon &face = gauge::recordOf<Icon>(elements[index]);
        EXPECT_EQ(face.header.failures, nullptr);
        EXPECT_EQ(face.iconCount, 1);
        EXPECT_EQ(face.source.id, 0);
        EXPECT_EQ(face.callback, nullptr);
    }
}

// The readout's box sits on the face to the right of the centre, across
// the centre's row, and holds "dd.dd"; the twins differ only in text
// colour, warm at night.
TEST_F(Korvo0Records, AltimeterReadoutSitsRightOfTheCentre)
{
    const std::vector<ElementHeader *> elements = chain("Altimetro");
    ASSERT_EQ(elements.size(), 11u);
    const StringElement &lit = gauge::recordOf<StringElement>(elements[3]);
    const StringElement &day = gauge::recordOf<StringElement>(elements[8]);
    const Point centre = korvo0::AltimeterPivot;
    const Size face = korvo0::AltimeterFaceSize;
    // Colours are 0x00BBGGRR.
    auto red = [](uint32_t colour) { return colour & 0xff; };
    auto green = [](uint32_t colour) { return (colour >> 8) & 0xff; };
    auto blue = [](uint32_t colour) { return (colour >> 16) & 0xff; };
    auto brightness = [&](uint32_t colour) { return red(colour) + green(colour) + blue(colour); };
    EXPECT_GT(red(lit.foreground), green(lit.foreground));
    EXPECT_GT(green(lit.foreground), blue(lit.foreground));
    EXPECT_LE(red(day.foreground), blue(day.foreground));
    EXPECT_GT(brightness(lit.highlight), brightness(lit.background));
    for (const StringElement *readout : {&lit, &day}) {
        const Point at = readout->header.position;
        const Size box = readout->boxSize;
        EXPECT_GT(at.x, centre.x);
        EXPECT_LE(at.x + box.width, face.width);
        EXPECT_LE(at.y, centre.y);
        EXPECT_GT(at.y + box.height, centre.y);
        EXPECT_EQ(readout->maxLength, int32_t(std::strlen("dd.dd")));
        EXPECT_EQ(readout->source.id, host::AltimeterSettingVariable);
        EXPECT_GT(brightness(readout->foreground), brightness(readout->highlight));
        EXPECT_EQ(readout->background, lit.background);
        EXPECT_EQ(readout->highlight, lit.highlight);
        EXPECT_STREQ(readout->fontFace, "Quartz");
        EXPECT_EQ(readout->fontWeight, 400);
        EXPECT_EQ(readout->charSet, 1);
        EXPECT_EQ(readout->textFormat, 0x25u);
        EXPECT_EQ(readout->callback, lit.callback);
        EXPECT_NE(readout->callback, nullptr);
    }
}

// The knob's square lies on the face but for the three pixels it runs off
// the lower edge; its two halves are equal, side by side and cover it, the
// left one turning the setting down and the right one up.
TEST_F(Korvo0Records, AltimeterKnobHalvesSplitTheKnob)
{
    const MouseRect *rects = module.findGauge("Altimetro")->mouseRects;
    EXPECT_EQ(rects[0].kind, MouseParent);
    EXPECT_EQ(helpWords(rects[0].helpId), "Altimeter");
    ASSERT_EQ(rects[1].kind, MouseParent);
    EXPECT_EQ(helpWords(rects[1].helpId).substr(0, 22), "Altimeter setting knob");
    const Box knob = rects[1].box;
    const Size face = korvo0::AltimeterFaceSize;
    EXPECT_GE(knob.x, 0);
    EXPECT_GE(knob.y, 0);
    EXPECT_LE(knob.x + knob.width, face.width);
    EXPECT_EQ(knob.y + knob.height - face.height, 3);

    const std::vector<host::ClickArea> areas = host::clickAreas(rects);
    ASSERT_EQ(areas.size(), 2u);
    const Box &left = areas[0].box;
    const Box &right = areas[1].box;
    EXPECT_EQ(left.width, right.width);
    EXPECT_EQ(left.height, right.height);
    EXPECT_EQ(left.x, knob.x);
    EXPECT_EQ(left.x + left.width, right.x);
    EXPECT_EQ(right.x + right.width, knob.x + knob.width);
    for (const Box *half : {&left, &right}) {
        EXPECT_EQ(half->y, knob.y);
        EXPECT_EQ(half->height, knob.height);
    }
    const struct {
        int32_t cursor;
        uint32_t eventId; // setting down, setting up
    } halves[] = {{CursorDown, host::AltimeterSettingDownEvent}, {CursorUp, host::AltimeterSettingUpEvent}};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE("area " + std::to_string(i));
        EXPECT_EQ(areas[i].helpId, rects[1].helpId);
        EXPECT_EQ(areas[i].rect->cursor, halves[i].cursor);
        EXPECT_EQ(areas[i].rect->mouseFlags, uint32_t(MouseLeftClick | MouseRepeat));
        EXPECT_EQ(areas[i].rect->eventId, halves[i].eventId);
        EXPECT_EQ(areas[i].rect->function, nullptr);
    }
    // Both parents close before the list ends.
    EXPECT_EQ(rects[4].kind, MouseParentEnd);
    EXPECT_EQ(rects[5].kind, MouseParentEnd);
    EXPECT_EQ(rects[6].kind, MouseEnd);
}

TEST_F(Korvo0Records, TrimWheel)
{
    GaugeHeader &header = *module.findGauge("TrimMove");
    EXPECT_EQ(header.version, 700);
    EXPECT_EQ(header.sizeMm, 20);
    EXPECT_EQ(header.callback, nullptr);

    const std::vector<ElementHeader *> elements = chain("TrimMove");
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(elements[0]->kind, KindStaticImage);
    EXPECT_EQ(elements[0]->resourceId, korvo0::TrimGroundBitmap);
    const Icon &wheel = gauge::recordOf<Icon>(elements[1]);
    EXPECT_EQ(wheel.header.kind, KindIcon);
    EXPECT_EQ(wheel.header.resourceId, korvo0::TrimWheelBitmap);
    EXPECT_EQ(wheel.header.imageFlags, uint32_t(ImageTransparent));
    EXPECT_EQ(wheel.header.next, nullptr);
    EXPECT_EQ(wheel.iconCount, korvo0::TrimWheelPhases);
    EXPECT_EQ(wheel.source.id, 0);
    EXPECT_NE(wheel.callback, nullptr);

    EXPECT_EQ(header.mouseRects[0].kind, MouseParent);
    EXPECT_EQ(helpWords(header.mouseRects[0].helpId), "Elevator trim");
    EXPECT_TRUE(host::clickAreas(header.mouseRects).empty());
}

} // namespace
