// The Korvo6 module's records and its start switch's mouse function, loaded
// into the substitute host. What the gauges show and send on clicks is
// covered by the scripts; these tests look at what the scripts cannot see:
// the record fields the host only draws with, the failure lists, the mouse
// function's result, and which imageFlags bits the gauges ever touch.
#include "../../korvo6/geometry.h"
#include "host.h"
#include "host_model.h"
#include "module_var.h"
#include "resources.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

const std::string ModulePath = std::string(GAUGE_BIN_DIR) + "/Korvo6.gau";

using Entries = std::vector<std::pair<int32_t, int32_t>>;

// A failure list's (key, action) entries up to its end record.
Entries entriesOf(const FailureRecord *list)
{
    Entries entries;
    for (; list && list->key != 0; ++list)
        entries.emplace_back(list->key, list->action);
    return entries;
}

const Entries CompassFailures = {{11, FailureStuck}, {20, FailureStuck}};
const Entries CourseFailures = {{11, FailureStuck}, {14, FailureZero}, {20, FailureStuck}, {21, FailureZero}};
const Entries GlideslopeFailures = {{14, FailureZero}, {20, FailureStuck}, {21, FailureZero}};

class Korvo6 : public ::testing::Test {
protected:
    host::Host host{host::hostModel()};
    host::Module &module = host.loadModule(ModulePath);

    std::vector<ElementHeader *> chainOf(const std::string &name)
    {
        std::vector<ElementHeader *> chain;
        for (const host::ElementState &state : host.createGauge(module, name).elements())
            chain.push_back(state.element);
        return chain;
    }
};

TEST_F(Korvo6, LinkageListsItsThreeGaugesAtVersion800)
{
    const ModuleLinkage &linkage = module.linkage();
    EXPECT_EQ(linkage.moduleId, 0x13);
    EXPECT_EQ(linkage.moduleVersion, 0x800);
    ASSERT_NE(linkage.moduleInit, nullptr);
    ASSERT_NE(linkage.moduleDeinit, nullptr);

    struct Expected {
        const char *name;
        int32_t sizeMm;
        bool hasCallback;
    };
    const Expected expected[] = {{"hsi", 120, true}, {"Fuel_Selector", 60, false}, {"Start", 50, false}};
    const GaugeHeader *first = linkage.gauges[0];
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].name);
        const GaugeHeader *gauge = linkage.gauges[i];
        ASSERT_NE(gauge, nullptr);
        EXPECT_STREQ(gauge->name, expected[i].name);
        EXPECT_EQ(gauge->version, 800);
        EXPECT_EQ(gauge->sizeMm, expected[i].sizeMm);
        EXPECT_EQ(gauge->callback != nullptr, expected[i].hasCallback);
        ASSERT_NE(gauge->elements, nullptr);
        EXPECT_EQ(gauge->elements[1], nullptr);
        EXPECT_NE(gauge->mouseRects, nullptr);
        // One set of routines for the whole module.
        EXPECT_NE(gauge->queryRoutine, nullptr);
        EXPECT_EQ(gauge->queryRoutine, first->queryRoutine);
        EXPECT_EQ(gauge->installRoutine, first->installRoutine);
        EXPECT_EQ(gauge->initializeRoutine, first->initializeRoutine);
        EXPECT_EQ(gauge->updateRoutine, first->updateRoutine);
        EXPECT_EQ(gauge->generateRoutine, first->generateRoutine);
        EXPECT_EQ(gauge->drawRoutine, first->drawRoutine);
        EXPECT_EQ(gauge->killRoutine, first->killRoutine);
    }
    EXPECT_EQ(linkage.gauges[3], nullptr);
}

// What one lit/day pair of the HSI holds besides its bitmap and flags.
struct HsiPair {
    const char *role;
    int32_t kind;
    int32_t dayBitmap;
    Point position;
    Point offset;
    const Entries *failures; // null: no list
};

// The bitmaps and places are those the artwork recipe draws to (geometry.h).
const HsiPair HsiPairs[] = {
    {"face", KindIcon, korvo6::HsiFaceBitmap, {0, 0}, {0, 0}, nullptr},
    {"compass card", KindNeedle, korvo6::HsiCardBitmap, korvo6::HsiCentre, korvo6::HsiCardPivot, &CompassFailures},
    {"heading bug", KindNeedle, korvo6::HsiHeadingBugBitmap, korvo6::HsiCentre, korvo6::HsiHeadingBugPivot,
     &CompassFailures},
    {"course pointer", KindNeedle, korvo6::HsiCoursePointerBitmap, korvo6::HsiCentre, korvo6::HsiCoursePointerPivot,
     &CourseFailures},
    {"TO/FROM", KindNeedle, korvo6::HsiToFromBitmap, korvo6::HsiCentre, korvo6::HsiToFromPivot, &CourseFailures},
    {"deviation bar", KindSprite, korvo6::HsiDeviationBarBitmap, {0, 0}, korvo6::HsiCentre, &CourseFailures},
    {"NAV flag", KindIcon, korvo6::HsiNavFlagBitmap, korvo6::HsiNavFlagPosition, {0, 0}, nullptr},
    {"right glideslope", KindSlider, korvo6::HsiRightGlideslopeBitmap, korvo6::HsiRightGlideslopePosition, {0, 0},
     &GlideslopeFailures},
    {"left glideslope", KindSlider, korvo6::HsiLeftGlideslopeBitmap, korvo6::HsiLeftGlideslopePosition, {0, 0},
     &GlideslopeFailures},
    {"heading knob", KindNeedle, korvo6::HsiHeadingKnobBitmap, korvo6::HsiHeadingKnobPosition, korvo6::HsiKnobPivot,
     nullptr},
    {"course knob", KindNeedle, korvo6::HsiCourseKnobBitmap, korvo6::HsiCourseKnobPosition, korvo6::HsiKnobPivot,
     nullptr},
};

TEST_F(Korvo6, HsiTwinsDifferOnlyInBitmapAndFlags)
{
    const auto chain = chainOf("hsi");
    ASSERT_EQ(chain.size(), 23u);
    const GaugeHeader *hsi = module.linkage().gauges[0];

    const ElementHeader &root = *chain[0];
    EXPECT_EQ(root.kind, KindStaticImage);
    EXPECT_EQ(root.resourceId, korvo6::HsiFaceBitmap);
    EXPECT_EQ(root.imageFlags & ~HiddenFlag, uint32_t(ImageTransparent | ImageErase));
    EXPECT_EQ(root.failures, nullptr);

    std::set<const FailureRecord *> lists;
    for (size_t i = 1; i <= 11; ++i) {
        const HsiPair &pair = HsiPairs[i - 1];
        SCOPED_TRACE(pair.role);
        const ElementHeader &lit = *chain[i];
        const ElementHeader &day = *chain[i + 11];
        for (const ElementHeader *element : {&lit, &day}) {
            EXPECT_EQ(element->kind, pair.kind);
            EXPECT_EQ(element->position.x, pair.position.x);
            EXPECT_EQ(element->position.y, pair.position.y);
            EXPECT_EQ(element->offset.x, pair.offset.x);
            EXPECT_EQ(element->offset.y, pair.offset.y);
            EXPECT_EQ(element->gauge, hsi);
        }
        EXPECT_EQ(day.resourceId, pair.dayBitmap);
        EXPECT_EQ(lit.resourceId, pair.dayBitmap + korvo6::HsiLitShift);
        EXPECT_EQ(day.imageFlags & ~HiddenFlag, uint32_t(ImageTransparent | ImageErase | ImageOwnSurface));
        EXPECT_EQ(lit.imageFlags & ~HiddenFlag, day.imageFlags | ImageLit);

        // Twins share one list; every pair has a list of its own.
        EXPECT_EQ(lit.failures, day.failures);
        if (pair.failures) {
            EXPECT_EQ(entriesOf(day.failures), *pair.failures);
            EXPECT_EQ(day.failures[pair.failures->size()].reserved, 0);
            EXPECT_TRUE(lists.insert(day.failures).second) << "list shared with another pair";
        } else {
            EXPECT_EQ(day.failures, nullptr);
        }
    }
    EXPECT_EQ(lists.size(), 7u);
    EXPECT_EQ(chain[22]->next, nullptr);
}

// The host's own variables, kept for the whole run: the records' sources
// are checked against what it names.
const host::VariableTable &hostVariables()
{
    static const host::VariableTable table(host::hostVariableLines());
    return table;
}

// Each part of both sets reads the host variable the host's table names for
// it; the deviation bar and the glideslope pointers travel the full scales
// the face is painted for (geometry.h). Needles without a table take their
// value as an angle; the knobs turn by their variable alone.
TEST_F(Korvo6, HsiPartsReadTheVariablesNamedForThem)
{
    const auto chain = chainOf("hsi");
    ASSERT_EQ(chain.size(), 23u);
    auto variable = [](const char *name) {
        const host::VariableInfo *info = hostVariables().named(name);
        EXPECT_NE(info, nullptr) << name;
        return info ? info->id : -1;
    };
    for (size_t i : {1u, 12u}) {
        SCOPED_TRACE(i == 1 ? "lit set" : "day set");
        auto needle = [&](size_t k) -> const Needle & { return gauge::recordOf<Needle>(chain[i + k]); };
        auto icon = [&](size_t k) -> const Icon & { return gauge::recordOf<Icon>(chain[i + k]); };
        auto slider = [&](size_t k) -> const Slider & { return gauge::recordOf<Slider>(chain[i + k]); };

        EXPECT_EQ(icon(0).source.id, 0);
        EXPECT_EQ(icon(0).callback, nullptr);
        const struct {
            size_t k;
            const char *variable;
        } needles[] = {{1, "heading"}, {2, "heading_bug"}, {3, "course"}, {4, "course"},
                       {9, "heading_knob"}, {10, "course_knob"}};
        for (const auto &[k, name] : needles) {
            EXPECT_EQ(needle(k).source.id, variable(name)) << "element " << i + k;
            EXPECT_EQ(needle(k).nonlinearity, nullptr);
            EXPECT_EQ(needle(k).nonlinearityCount, 0);
            EXPECT_EQ(needle(k).maxRate, 0);
            EXPECT_EQ(needle(k).callback == nullptr, k >= 9) << "element " << i + k;
        }
        // Heading bug and course pointer share one callback.
        EXPECT_EQ(needle(2).callback, needle(3).callback);
        EXPECT_NE(needle(1).callback, needle(2).callback);
        EXPECT_NE(needle(4).callback, needle(3).callback);

        // The bar turns with the course pointer (clockwise, so a negative
        // counterclockwise scale) and slides the deviation's full scale.
        const Sprite &bar = gauge::recordOf<Sprite>(chain[i + 5]);
        EXPECT_EQ(bar.sourceX.id, variable("nav_deviation"));
        EXPECT_EQ(std::abs(bar.scaleX), korvo6::HsiDeviationFullScale);
        EXPECT_EQ(bar.sourceY.id, 0);
        EXPECT_EQ(bar.scaleY, 0.0);
        EXPECT_EQ(bar.sourceRotation.id, needle(3).source.id);
        EXPECT_EQ(bar.scaleRotation, -1.0);
        EXPECT_EQ(bar.textureScaleX, 1.0f);
        EXPECT_EQ(bar.textureScaleY, 1.0f);
        EXPECT_NE(bar.callbackX, nullptr);
        EXPECT_EQ(bar.callbackY, nullptr);
        EXPECT_NE(bar.callbackRotation, nullptr);

        EXPECT_EQ(icon(6).source.id, variable("nav_flag"));
        EXPECT_NE(icon(6).callback, nullptr);
        for (size_t k : {0u, 6u}) {
            EXPECT_EQ(icon(k).iconMode, 0);
            EXPECT_EQ(icon(k).iconCount, 1);
        }

        for (size_t k : {7u, 8u}) {
            EXPECT_EQ(slider(k).sourceX.id, 0);
            EXPECT_EQ(slider(k).sourceY.id, variable("glideslope_deviation"));
            EXPECT_EQ(slider(k).scaleY, korvo6::HsiGlideslopeFullScale);
            EXPECT_EQ(slider(k).callbackX, nullptr);
            EXPECT_NE(slider(k).callbackY, nullptr);
        }
        EXPECT_EQ(slider(7).callbackY, slider(8).callbackY);
    }
}

// The card, bug, pointer and triangle turn about the centre of the ring on a
// pivot in the middle column of their bitmaps; the bug and the triangle ride
// inside the card; the deviation bar turns about the same centre; and the
// glideslope pointers stand level with the centre, their full travel on the
// face.
TEST_F(Korvo6, HsiPartsTurnAboutTheCentre)
{
    const auto chain = chainOf("hsi");
    ASSERT_EQ(chain.size(), 23u);
    const Point centre = korvo6::HsiCentre;
    const Size face = korvo6::HsiFaceSize;
    const struct {
        const char *part;
        size_t index; // in the day set
        Size size;
    } turning[] = {
        {"compass card", 13, korvo6::HsiCardSize},
        {"heading bug", 14, korvo6::HsiHeadingBugSize},
        {"course pointer", 15, korvo6::HsiCoursePointerSize},
        {"TO/FROM", 16, korvo6::HsiToFromSize},
    };
    for (size_t twin : {0u, 11u}) {
        for (const auto &part : turning) {
            SCOPED_TRACE(part.part);
            const ElementHeader &e = *chain[part.index - twin];
            EXPECT_EQ(e.position.x, centre.x);
            EXPECT_EQ(e.position.y, centre.y);
            EXPECT_LE(std::abs(2 * e.offset.x + 1 - part.size.width), 1) << "pivot off the middle column";
            EXPECT_LE(e.offset.y, chain[13]->offset.y) << "rides outside the card";
        }
        const ElementHeader &bar = *chain[17 - twin];
        EXPECT_EQ(bar.offset.x, centre.x);
        EXPECT_EQ(bar.offset.y, centre.y);
        for (size_t index : {19u, 20u}) {
            const Slider &pointer = gauge::recordOf<Slider>(chain[index - twin]);
            const int32_t height = korvo6::HsiGlideslopePointerSize.height;
            EXPECT_EQ(2 * pointer.header.position.y + height, 2 * centre.y + 1) << index;
            EXPECT_GE(pointer.header.position.y - pointer.scaleY, 0.0) << index;
            EXPECT_LE(pointer.header.position.y + pointer.scaleY + height, face.height) << index;
        }
    }
}

// The fuel selector and the start switch are a ground and one icon over it,
// of one picture per position: the fuel selector one for each square that
// selects it, the start switch one for each labelled key position; every
// picture is in the module file, of the ground's size. Each icon reads the
// host variable the host's table names for it, as an int32. The start key
// freezes under the failure the host calls the start switch's; the fuel
// selector has no failures.
TEST_F(Korvo6, SelectorAndSwitchRecords)
{
    const std::vector<host::BitmapResource> bitmaps = host::readModuleBitmaps(ModulePath);
    auto sizeOf = [&](int32_t id) -> std::optional<std::pair<int32_t, int32_t>> {
        for (const host::BitmapResource &b : bitmaps)
            if (b.id == id)
                return std::pair{b.width, b.height};
        return std::nullopt;
    };
    auto squaresOf = [&](const char *gauge) {
        int32_t squares = 0;
        for (const MouseRect *r = host.createGauge(module, gauge).header().mouseRects; r->kind != MouseEnd; ++r)
            squares += r->kind == MouseClickArea;
        return squares;
    };
    struct Expected {
        const char *gauge;
        const char *variable;
        int32_t positions;
        const char *failure; // the host's name of the one failure listed, or null for no list
    };
    const Expected expected[] = {
        {"Fuel_Selector", "fuel_selector", squaresOf("Fuel_Selector"), nullptr},
        {"Start", "start_switch", int32_t(std::size(korvo6::StartLabelX)), "Start switch"},
    };
    for (const Expected &e : expected) {
        SCOPED_TRACE(e.gauge);
        const auto chain = chainOf(e.gauge);
        ASSERT_EQ(chain.size(), 2u);
        EXPECT_EQ(chain[0]->kind, KindStaticImage);
        EXPECT_EQ(chain[0]->failures, nullptr);
        const Icon &icon = gauge::recordOf<Icon>(chain[1]);
        EXPECT_EQ(icon.header.kind, KindIcon);
        EXPECT_EQ(icon.header.next, nullptr);
        const host::VariableInfo *variable = hostVariables().named(e.variable);
        ASSERT_NE(variable, nullptr);
        EXPECT_EQ(icon.source.id, variable->id);
        EXPECT_TRUE(variable->int32);
        EXPECT_EQ(icon.iconMode, 0);
        EXPECT_EQ(icon.iconCount, e.positions);
        EXPECT_NE(icon.callback, nullptr);

        const auto ground = sizeOf(chain[0]->resourceId);
        ASSERT_TRUE(ground);
        for (int32_t k = 0; k < icon.iconCount; ++k) {
            const int32_t id = icon.header.resourceId + k;
            EXPECT_NE(id, chain[0]->resourceId) << "picture " << k << " is the ground";
            EXPECT_EQ(sizeOf(id), ground) << "picture " << k;
        }

        const Entries failures = entriesOf(icon.header.failures);
        EXPECT_EQ(icon.header.failures != nullptr, e.failure != nullptr);
        if (e.failure) {
            ASSERT_EQ(failures.size(), 1u);
            ASSERT_NE(host::failureName(failures[0].first), nullptr);
            EXPECT_STREQ(host::failureName(failures[0].first), e.failure);
            EXPECT_EQ(host::failureEffect(failures[0].second), host::FailureEffect::Freeze);
        }
    }
}

// The records of a mouse list that are not click areas: their kinds in
// order, with no box (but where a parent has one), cursor, flags, event,
// function or data.
void expectListShape(const MouseRect *rects, const std::vector<int32_t> &kinds)
{
    for (size_t i = 0; i < kinds.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i + 1));
        const MouseRect &r = rects[i];
        EXPECT_EQ(r.kind, kinds[i]);
        EXPECT_EQ(r.data, nullptr);
        if (r.kind == MouseClickArea)
            continue;
        if (r.kind != MouseParent) {
            EXPECT_EQ(r.box.x | r.box.y | r.box.width | r.box.height, 0);
        }
        EXPECT_EQ(r.cursor, CursorNone);
        EXPECT_EQ(r.mouseFlags, 0u);
        EXPECT_EQ(r.eventId, 0u);
        EXPECT_EQ(r.function, nullptr);
    }
}

bool overlap(const Box &a, const Box &b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// The host's words for a tooltip, "" for a help id it has none for.
std::string helpWords(int32_t helpId)
{
    const char *words = host::helpText(helpId);
    return words ? words : "";
}

bool within(const Box &box, const Size &size)
{
    return box.x >= 0 && box.y >= 0 && box.x + box.width <= size.width && box.y + box.height <= size.height;
}

// Each knob's band runs across the middle of its knob's picture, as wide as
// the picture, and is split into two equal halves a pixel apart: the left
// one turns down, the right one up.
TEST_F(Korvo6, HsiKnobBandsLieAcrossTheirKnobs)
{
    const GaugeHeader &hsi = *module.findGauge("hsi");
    expectListShape(hsi.mouseRects, {MouseParent, MouseParent, MouseClickArea, MouseClickArea, MouseParentEnd,
                                     MouseParent, MouseClickArea, MouseClickArea, MouseParentEnd, MouseParentEnd,
                                     MouseEnd});
    EXPECT_EQ(helpWords(hsi.mouseRects[0].helpId), "Horizontal situation indicator");
    const auto chain = chainOf("hsi");
    ASSERT_EQ(chain.size(), 23u);
    const std::vector<host::ClickArea> areas = host::clickAreas(hsi.mouseRects);
    ASSERT_EQ(areas.size(), 4u);

    const struct {
        const char *knob;
        size_t parent;  // its record in the list
        size_t element; // its day needle in the chain
        const char *helpWords; // how the host words its tooltip
        uint32_t downEvent;
        uint32_t upEvent;
    } knobs[] = {
        {"course knob", 1, 22, "Course knob", host::CourseDownEvent, host::CourseUpEvent},
        {"heading knob", 5, 21, "Heading bug knob", host::HeadingBugDownEvent, host::HeadingBugUpEvent},
    };
    for (size_t k = 0; k < 2; ++k) {
        const auto &knob = knobs[k];
        SCOPED_TRACE(knob.knob);
        const MouseRect &parent = hsi.mouseRects[knob.parent];
        EXPECT_EQ(helpWords(parent.helpId).substr(0, std::strlen(knob.helpWords)), knob.helpWords);
        const Box band = parent.box;
        const ElementHeader &needle = *chain[knob.element];
        const Point picture = {needle.position.x - needle.offset.x, needle.position.y - needle.offset.y};
        const Size size = korvo6::HsiKnobSize;
        // Middles compared in half pixels: the band's within a pixel of the
        // picture's, both ways.
        EXPECT_EQ(band.width, size.width);
        EXPECT_LE(std::abs((2 * band.x + band.width) - (2 * picture.x + size.width)), 2);
        EXPECT_GE(band.y, picture.y);
        EXPECT_LE(band.y + band.height, picture.y + size.height);
        EXPECT_LE(std::abs((2 * band.y + band.height) - (2 * picture.y + size.height)), 2);
        EXPECT_TRUE(within(band, korvo6::HsiFaceSize));

        const host::ClickArea &left = areas[2 * k];
        const host::ClickArea &right = areas[2 * k + 1];
        EXPECT_EQ(left.box.width, right.box.width);
        EXPECT_EQ(left.box.height, right.box.height);
        EXPECT_EQ(left.box.x, band.x);
        EXPECT_EQ(right.box.x + right.box.width, band.x + band.width);
        EXPECT_EQ(right.box.x - (left.box.x + left.box.width), 1) << "a one-pixel gap";
        for (const host::ClickArea *half : {&left, &right}) {
            EXPECT_EQ(half->box.y, band.y);
            EXPECT_EQ(half->box.height, band.height);
            EXPECT_EQ(half->helpId, parent.helpId);
            EXPECT_EQ(half->rect->mouseFlags, uint32_t(MouseLeftClick | MouseRepeat));
            EXPECT_EQ(half->rect->function, nullptr);
        }
        EXPECT_EQ(left.rect->cursor, CursorDown);
        EXPECT_EQ(left.rect->eventId, knob.downEvent);
        EXPECT_EQ(right.rect->cursor, CursorUp);
        EXPECT_EQ(right.rect->eventId, knob.upEvent);
    }
}

// Three equal squares on the plate, apart from one another; a click in the
// middle of each selects the position whose mark is drawn there: OFF at the
// upper left, LEFT at the lower left, RIGHT at the lower right.
TEST_F(Korvo6, FuelSelectorSquaresSelectThePositionMarkedUnderThem)
{
    const GaugeHeader &selector = *module.findGauge("Fuel_Selector");
    expectListShape(selector.mouseRects,
                    {MouseParent, MouseClickArea, MouseClickArea, MouseClickArea, MouseParentEnd, MouseEnd});
    EXPECT_EQ(helpWords(selector.mouseRects[0].helpId).substr(0, 13), "Fuel selector");
    const std::vector<host::ClickArea> areas = host::clickAreas(selector.mouseRects);
    ASSERT_EQ(areas.size(), 3u);
    const Size plate = korvo6::FuelSelectorSize;

    enum Picture { Off, Left, Right };
    const struct {
        Picture picture;
        bool left;  // of the plate's middle
        bool upper;
        uint32_t eventId;
    } expected[] = {{Off, true, true, host::FuelSelectorOffEvent},
                    {Left, true, false, host::FuelSelectorLeftEvent},
                    {Right, false, false, host::FuelSelectorRightEvent}};
    host::GaugeInstance &gauge = host.createGauge(module, "Fuel_Selector");
    for (size_t i = 0; i < areas.size(); ++i) {
        SCOPED_TRACE("square " + std::to_string(i));
        const Box &box = areas[i].box;
        EXPECT_TRUE(within(box, plate));
        EXPECT_EQ(box.width, areas[0].box.width);
        EXPECT_EQ(box.height, box.width);
        for (size_t j = 0; j < i; ++j)
            EXPECT_FALSE(overlap(box, areas[j].box)) << "square " << j;
        EXPECT_EQ(areas[i].rect->cursor, CursorHand);
        EXPECT_EQ(areas[i].rect->mouseFlags, uint32_t(MouseLeftClick));
        EXPECT_EQ(areas[i].rect->eventId, expected[i].eventId);
        EXPECT_EQ(areas[i].rect->function, nullptr);

        const Point middle = {box.x + box.width / 2, box.y + box.height / 2};
        EXPECT_EQ(2 * middle.x < plate.width, expected[i].left);
        EXPECT_EQ(2 * middle.y < plate.height, expected[i].upper);
        // From a position that shows another picture.
        host.variables().set(0x133, expected[i].picture == Right ? 0 : 3);
        const auto events = host.click(gauge, middle.x, middle.y);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].id, expected[i].eventId);
        host.evaluate(gauge);
        EXPECT_EQ(gauge.elements()[1].value, expected[i].picture);
    }
}

// Two equal bands along the top, five pixels apart: the left one, over OFF,
// R and L, steps the key back with a plain event; the right one, over BOTH
// and START, steps it on through the mouse function.
TEST_F(Korvo6, StartSwitchBandsCoverTheirLabels)
{
    const GaugeHeader &start = *module.findGauge("Start");
    expectListShape(start.mouseRects, {MouseParent, MouseClickArea, MouseClickArea, MouseParentEnd, MouseEnd});
    EXPECT_EQ(helpWords(start.mouseRects[0].helpId).substr(0, 12), "Start switch");
    const std::vector<host::ClickArea> areas = host::clickAreas(start.mouseRects);
    ASSERT_EQ(areas.size(), 2u);
    const Box &back = areas[0].box;
    const Box &on = areas[1].box;
    for (const Box *band : {&back, &on}) {
        EXPECT_TRUE(within(*band, korvo6::StartSwitchSize));
        EXPECT_EQ(band->y, 0);
        EXPECT_EQ(band->width, back.width);
        EXPECT_EQ(band->height, back.height);
    }
    EXPECT_EQ(back.x, 0);
    EXPECT_EQ(on.x - (back.x + back.width), 5);
    for (size_t label = 0; label < std::size(korvo6::StartLabelX); ++label) {
        const Box &band = label < 3 ? back : on;
        EXPECT_GT(korvo6::StartLabelX[label], band.x) << "label " << label;
        EXPECT_LT(korvo6::StartLabelX[label], band.x + band.width) << "label " << label;
    }
    EXPECT_EQ(areas[0].rect->cursor, CursorDown);
    EXPECT_EQ(areas[0].rect->eventId, host::StartSwitchBackEvent);
    EXPECT_EQ(areas[0].rect->function, nullptr);
    EXPECT_EQ(areas[1].rect->cursor, CursorUp);
    EXPECT_EQ(areas[1].rect->eventId, 0u);
    EXPECT_NE(areas[1].rect->function, nullptr);
    for (const host::ClickArea &area : areas)
        EXPECT_EQ(area.rect->mouseFlags, uint32_t(MouseLeftClick));
}

// The host ignores a mouse function's result, so it is checked here by
// calling the function as the host would, and with arguments it never reads.
TEST_F(Korvo6, StartSwitchMouseSendsOneEventAndReturnsOne)
{
    const MouseFunction mouse = module.findGauge("Start")->mouseRects[2].function;
    ASSERT_NE(mouse, nullptr);
    constexpr uint32_t On = host::StartSwitchOnEvent, Engage = host::StartEngageEvent;
    const struct {
        double position;
        uint32_t event;
    } cases[] = {
        {0, On}, {1, On}, {2, On}, {3, Engage}, {4, On}, {5, On}, {-1, On}, {-3, On}, {INT_MAX, On}, {INT_MIN, On},
    };
    MousePosition at{5, 5};
    const struct {
        MousePosition *position;
        uint32_t flags;
    } calls[] = {{&at, MouseLeftClick}, {nullptr, 0}};
    for (const auto &c : cases) {
        for (const auto &call : calls) {
            SCOPED_TRACE(c.position);
            // Set before every call: the host carries each event out on 0x84.
            host.variables().set(0x84, c.position);
            host.takeKeyEvents();
            EXPECT_EQ(mouse(call.position, call.flags), 1);
            const auto events = host.takeKeyEvents();
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].id, c.event);
            EXPECT_EQ(events[0].parameter, 0);
        }
    }
}

// Lighting and the self-hiding elements write only HiddenFlag; every other
// bit keeps the value it has in the data.
TEST_F(Korvo6, OnlyTheHiddenBitEverChanges)
{
    host::GaugeInstance &hsi = host.createGauge(module, "hsi");
    std::vector<uint32_t> initial;
    for (const host::ElementState &state : hsi.elements())
        initial.push_back(state.element->imageFlags & ~HiddenFlag);

    const double lights[][2] = {{0, 0}, {1, 1}, {1, 0}, {-1, 2}};
    const double selfHiding[][3] = {{0, 1, 0}, {1, 0, 1}, {2, NAN, NAN}, {0, 0.5, -1}};
    size_t hiddenSeen = 0;
    for (const auto &light : lights) {
        for (const auto &condition : selfHiding) {
            host.variables().set(host::PanelLightsVariable, light[0]);
            host.variables().set(host::PanelPowerVariable, light[1]);
            host.variables().set(0x2b, condition[0]);
            host.variables().set(0x353, condition[1]);
            host.variables().set(0x354, condition[2]);
            host.service(hsi, 6);
            host.evaluate(hsi);
            host.service(hsi, 2);
            host.evaluate(hsi);
            for (size_t i = 0; i < initial.size(); ++i) {
                const uint32_t flags = hsi.elements()[i].element->imageFlags;
                EXPECT_EQ(flags & ~HiddenFlag, initial[i]) << "element " << i;
                hiddenSeen += (flags & HiddenFlag) != 0;
            }
        }
    }
    EXPECT_GT(hiddenSeen, 0u);
    EXPECT_EQ(hsi.elements()[0].element->imageFlags & HiddenFlag, 0u) << "the root is never hidden";
}

} // namespace
