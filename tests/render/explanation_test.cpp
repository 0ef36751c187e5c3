// What the inspection says of a gauge: the callbacks' traces as the host's
// evaluation keeps them (and does not keep for a gauge nobody inspects),
// a failure's freeze by its key, and the drawing's part.
#include "host_model.h"
#include "gauge_explanation.h"
#include "panel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using host::ElementTrace;

class Inspection : public ::testing::Test {
protected:
    int32_t variable(const char *name) { return host.variables().table().named(name)->id; }

    void frame(host::GaugeInstance &gauge)
    {
        host::GaugeInstance *const gauges[] = {&gauge};
        host.frame(gauges);
    }

    host::Host host{host::hostModel()};
    host::Module &korvo0 = host.loadModule(GAUGE_BIN_DIR "/korvo0.gau");
    host::Module &korvo6 = host.loadModule(GAUGE_BIN_DIR "/Korvo6.gau");
};

// The altimeter's hundreds hand: its source, what its callback was given
// and returned; under the failure its list names, frozen by that key with
// the trace of the evaluation that set what it shows.
TEST_F(Inspection, TracesACallbackAndAFreezeByItsFailure)
{
    host::GaugeInstance &altimeter = host.createGauge(korvo0, "Altimetro");
    host::GaugeInstance &twin = host.createGauge(korvo0, "Altimetro");
    altimeter.setInspected(true);
    host.variables().set(variable("altitude"), 1234);
    frame(altimeter);
    frame(twin);
    const host::ElementState &hand = altimeter.elements()[7];
    ASSERT_EQ(hand.element->kind, KindNeedle);
    EXPECT_EQ(hand.trace.outcome, ElementTrace::Outcome::Evaluated);
    ASSERT_EQ(hand.trace.axes.size(), 1u);
    EXPECT_EQ(hand.trace.axes[0].source, variable("altitude"));
    EXPECT_EQ(hand.trace.axes[0].given, 1234);
    EXPECT_TRUE(hand.trace.axes[0].called);
    EXPECT_EQ(hand.trace.axes[0].returned, hand.value);
    EXPECT_EQ(altimeter.elements()[1].trace.outcome, ElementTrace::Outcome::Hidden);
    // Nobody inspects the twin: its evaluation kept nothing.
    for (const host::ElementState &state : twin.elements()) {
        EXPECT_EQ(state.trace.outcome, ElementTrace::Outcome::NotYet);
        EXPECT_TRUE(state.trace.axes.empty());
    }

    const int32_t key = hand.element->failures[0].key;
    host.setFailure(key, true);
    host.variables().set(variable("altitude"), 5000);
    frame(altimeter);
    EXPECT_EQ(hand.trace.outcome, ElementTrace::Outcome::Frozen);
    EXPECT_EQ(hand.trace.failureKey, key);
    EXPECT_EQ(hand.trace.axes[0].given, 1234);
}

// The HSI's bug turns with the card: its callback reads the heading, and
// the trace names it, in the order read.
TEST_F(Inspection, NamesTheVariablesACallbackRead)
{
    host::GaugeInstance &hsi = host.createGauge(korvo6, "hsi");
    hsi.setInspected(true);
    host.variables().set(variable("heading"), 30);
    host.variables().set(variable("heading_bug"), 75);
    frame(hsi);
    bool found = false;
    for (const host::ElementState &state : hsi.elements())
        for (const host::AxisTrace &axis : state.trace.axes)
            if (axis.source == variable("heading_bug")) {
                found = true;
                EXPECT_EQ(axis.reads, std::vector<int32_t>{variable("heading")});
                EXPECT_EQ(axis.given, 75);
                EXPECT_EQ(axis.returned, 45);
            }
    EXPECT_TRUE(found);
}

// The drawing's part: a hidden element's reason, a drawn one's bounds
// inside the gauge, and which artwork each shows at night.
TEST_F(Inspection, SaysWhatIsDrawnWhereAndInWhichArtwork)
{
    host::GaugeInstance &altimeter = host.createGauge(korvo0, "Altimetro");
    altimeter.setInspected(true);
    frame(altimeter);
    const host::render::BitmapSet bitmaps = host::render::loadModuleBitmaps(GAUGE_BIN_DIR "/korvo0.gau");
    host::render::GaugeRenderer renderer(altimeter, bitmaps);
    renderer.place({0, 0, renderer.width(), renderer.height()});
    renderer.setAmbient(60);
    renderer.prepare();
    const host::render::GaugeInspection inspection = host::render::inspectGauge(host, altimeter, renderer, bitmaps);
    ASSERT_EQ(inspection.elements.size(), 11u);
    const host::render::ElementInspection &litHand = inspection.elements[2];
    EXPECT_FALSE(litHand.drawn);
    EXPECT_EQ(litHand.notDrawn, "hidden (its hidden flag is set)");
    EXPECT_TRUE(litHand.lit);
    const host::render::ElementInspection &dayHand = inspection.elements[7];
    ASSERT_TRUE(dayHand.drawn);
    EXPECT_GE(dayHand.bounds.x, 0);
    EXPECT_LE(dayHand.bounds.x + dayHand.bounds.width, inspection.width);
    EXPECT_EQ(dayHand.artwork, "day artwork, the twin of lit element 2, shaded to 60 of 255 for the night");
    ASSERT_TRUE(dayHand.needle);
    EXPECT_FALSE(dayHand.needle->held);
    EXPECT_EQ(dayHand.needle->place, 0);
    EXPECT_FALSE(dayHand.needle->outOfOrder);
}

} // namespace
