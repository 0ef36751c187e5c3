// The draw-list format: every message comes back as it was sent, and the
// decoders refuse malformed bytes (cut short, too long, out of range, of
// another version) without reading past them.
#include "draw_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

namespace {

namespace wire = host::render::wire;
using host::render::Affine;
using host::render::DrawItem;

// Builds a bitmap whose indices cycle 0, 1, 2, so every pixel names one of the three palette
// entries. An 8 x 6 bitmap gets 48 indices.
wire::BitmapRecord bitmap(int32_t id, int width, int height)
{
    wire::BitmapRecord record{.id = id, .width = width, .height = height, .palette = {0, 0xff0000, 0x00ff80}};
    for (int k = 0; k < width * height; ++k)
        record.indices.push_back(static_cast<uint8_t>(k % 3));
    // The hash is taken only after the indices are filled, so it matches the content. The "not
    // matching its hash" case flips one bit of it to get a refusal.
    record.hash = wire::bitmapHash(record);
    return record;
}

wire::Layout layout()
{
    // Gauge 0 spans x 2 to 18 and gauge 1 spans x 20 to 24 on a 40-wide panel. Moving gauge 1 to x
    // 17 overlaps gauge 0, and moving it to x 38 ends it at 42, past the panel.
    return {.width = 40,
            .height = 30,
            .gauges = {{.bitmapSet = 0, .nativeWidth = 8, .nativeHeight = 6, .rect = {2, 3, 16, 12}},
                       {.bitmapSet = 1, .nativeWidth = 4, .nativeHeight = 4, .rect = {20, 3, 4, 4}}}};
}

wire::Bitmaps bitmaps()
{
    return {.bitmapSet = 0, .bitmaps = {bitmap(1, 8, 6), bitmap(2, 3, 5)}};
}

wire::DrawList drawList()
{
    // The map is snapped to the fixed-point grid before sending, so the decoded map can be
    // compared with EXPECT_EQ rather than within a tolerance.
    const Affine turned = wire::onFixedGrid(Affine::translation(4.5, 3.5) * Affine::rotation(33.3) *
                                            Affine::translation(-1.5, -2.5));
    // Elements 0 to 3 fill a chain of length 4. The refusal cases push an element to 4 or the
    // fixed run to 5, past the chain.
    return {.gauge = 0,
            .chainLength = 4,
            .fixedCount = 1,
            .items = {{.element = 0, .kind = DrawItem::Kind::Picture, .placed = true, .bitmap = 1},
                      {.element = 1, .kind = DrawItem::Kind::Picture, .level = 77, .bitmap = 2, .map = turned},
                      {.element = 2, .kind = DrawItem::Kind::Text, .textVersion = 9},
                      {.element = 3, .kind = DrawItem::Kind::Nothing}}};
}

wire::TextPicture text()
{
    // A 2 x 2 box holds exactly the four pixels given. The "larger than its bytes" case inflates a
    // size so it no longer fits.
    return {.gauge = 0, .element = 2, .version = 9, .box = {3, 4, 2, 2}, .pixels = {1, 2, 3, 0xff00ff00}};
}

// Encodes any message type into a fresh buffer, so each call's bytes stand alone.
template <typename Message>
std::vector<uint8_t> bytesOf(const Message &message)
{
    std::vector<uint8_t> out;
    wire::encode(out, message);
    return out;
}

// A whole frame: the layout, two sets of bitmaps, a draw list and its text.
wire::FrameWriter frame(uint32_t number)
{
    wire::FrameWriter writer(number, 0xff102030u, true);
    writer.add(layout());
    writer.add(bitmaps());
    writer.add(wire::Bitmaps{.bitmapSet = 1, .bitmaps = {bitmap(5, 4, 4)}});
    writer.add(text());
    writer.add(drawList());
    return writer;
}

// Each message is decoded from its own bytes; an empty error string means success.
TEST(DrawList, EveryMessageComesBackAsSent)
{
    wire::Layout l;
    ASSERT_EQ(wire::decode(bytesOf(layout()), l), "");
    ASSERT_EQ(l.gauges.size(), 2u);
    EXPECT_EQ(l.width, 40);
    EXPECT_EQ(l.gauges[1].rect, (host::render::IRect{20, 3, 4, 4}));
    EXPECT_EQ(l.gauges[1].bitmapSet, 1);

    wire::Bitmaps b;
    ASSERT_EQ(wire::decode(bytesOf(bitmaps()), b), "");
    ASSERT_EQ(b.bitmaps.size(), 2u);
    EXPECT_EQ(b.bitmaps[1].indices, bitmaps().bitmaps[1].indices);
    EXPECT_EQ(b.bitmaps[1].palette, bitmaps().bitmaps[1].palette);

    wire::DrawList d;
    ASSERT_EQ(wire::decode(bytesOf(drawList()), d), "");
    ASSERT_EQ(d.items.size(), 4u);
    // Maps on the fixed-point grid travel exactly.
    EXPECT_EQ(d.items[1].map, drawList().items[1].map);
    EXPECT_EQ(d.items[1].level, 77);
    EXPECT_TRUE(d.items[0].placed);
    EXPECT_EQ(d.items[2].textVersion, 9u);
    EXPECT_EQ(d.items[3].kind, DrawItem::Kind::Nothing);

    wire::TextPicture t;
    ASSERT_EQ(wire::decode(bytesOf(text()), t), "");
    EXPECT_EQ(t.pixels, text().pixels);
    EXPECT_EQ(t.box, text().box);
}

// Each spoilt message needs a nonempty error; the cut-short loop below checks every prefix too.
TEST(DrawList, MalformedMessagesAreRefused)
{
    // Each case: a valid message and a change that spoils it.
    const std::vector<std::pair<const char *, std::function<std::vector<uint8_t>()>>> cases = {
        {"another version", [] { auto b = bytesOf(layout()); b[1] = wire::FormatVersion + 1; return b; }},
        {"bytes left over", [] { auto b = bytesOf(drawList()); b.push_back(0); return b; }},
        {"a panel of no size", [] { auto l = layout(); l.width = 0; return bytesOf(l); }},
        {"a bitmap not matching its hash", [] { auto b = bitmaps(); b.bitmaps[0].hash ^= 1; return bytesOf(b); }},
        {"a bitmap by a hash the panel does not hold", [] { auto b = bitmaps(); b.bitmaps[0].palette.clear(); return bytesOf(b); }},
        {"a frame within a frame", [] {
             const std::vector<uint8_t> inner = wire::FrameWriter(1, 0, false).take();
             std::vector<uint8_t> b = wire::FrameWriter(2, 0, false).take();
             b[11] = 1; // one message: the inner frame
             for (int k = 0; k < 4; ++k)
                 b.push_back(static_cast<uint8_t>(inner.size() >> (8 * k)));
             b.insert(b.end(), inner.begin(), inner.end());
             return b;
         }},
        {"a frame of unknown flags", [] { auto b = wire::FrameWriter(1, 0, false).take(); b[10] = 2; return b; }},
        {"a frame counting more messages than it holds", [] { auto b = wire::FrameWriter(1, 0, false).take(); b[11] = 1; return b; }},
        {"four billion bitmaps", [] { auto b = bytesOf(bitmaps()); b[4] = b[5] = b[6] = b[7] = 0xff; return b; }},
        {"an element beyond the chain", [] { auto d = drawList(); d.items[3].element = 4; return bytesOf(d); }},
        {"a fixed run longer than the chain", [] { auto d = drawList(); d.fixedCount = 5; return bytesOf(d); }},
        {"a gauge beyond the panel", [] { auto l = layout(); l.gauges[1].rect.x = 38; return bytesOf(l); }},
        {"overlapping gauges", [] { auto l = layout(); l.gauges[1].rect.x = 17; return bytesOf(l); }},
        {"a panel too large", [] { auto l = layout(); l.width = l.height = 8192; return bytesOf(l); }},
        {"a chain too long", [] { auto d = drawList(); d.chainLength = wire::MaxChain + 1; return bytesOf(d); }},
        {"an item of no kind", [] { auto b = bytesOf(drawList()); b[12] = 7; return b; }},
        {"unknown flags", [] { auto b = bytesOf(drawList()); b[13] = 0x80; return b; }},
        {"a map beyond the fixed range", [] {
             // Every byte of the coefficient is 0xff except the last, which is 0x7f. That gives
             // the largest positive 64-bit value, far beyond the fixed range.
             auto b = bytesOf(drawList());
             // The first item's first coefficient, the greatest 64-bit one.
             std::fill(b.begin() + 19, b.begin() + 26, 0xff);
             b[26] = 0x7f;
             return b;
         }},
        {"a text picture larger than its bytes", [] { auto t = text(); auto b = bytesOf(t); b[18] = 0xff; return b; }},
    };
    // Each case gets a fresh panel that already holds the layout. A refusal then comes from the
    // spoilt message itself, not from a missing layout.
    for (const auto &[name, spoilt] : cases) {
        const std::vector<uint8_t> bytes = spoilt();
        wire::PanelDrawing panel;
        ASSERT_EQ(panel.apply(bytesOf(layout())), "");
        EXPECT_NE(panel.apply(bytes), "") << name;
    }
    // Every message cut short anywhere.
    for (const std::vector<uint8_t> &whole :
         {bytesOf(layout()), bytesOf(bitmaps()), bytesOf(drawList()), bytesOf(text()), frame(7).take()})
        for (size_t length = 0; length < whole.size(); ++length) {
            // A fresh panel per length, so earlier prefixes leave no state behind. Length 0 is
            // included, so empty input must be refused as well.
            wire::PanelDrawing panel;
            EXPECT_NE(panel.apply({whole.data(), length}), "") << "cut to " << length << " of " << whole.size();
        }
}

// A frame applies its messages and draws; a module loaded afresh sends the
// bitmaps the receiver holds by their hash, and they draw as sent whole.
TEST(DrawList, AFrameDrawsItsMessagesAndHeldBitmapsGoByHash)
{
    wire::FrameWriter writer = frame(7);
    // The five add() calls in frame() each count as one message.
    EXPECT_EQ(writer.count(), 5u);
    wire::PanelDrawing panel;
    ASSERT_EQ(panel.apply(writer.take()), "");
    EXPECT_EQ(panel.frameNumber(), 7u);
    // The panel is 40 x 30, so a whole-panel change is the single rectangle {0, 0, 40, 30}.
    ASSERT_EQ(panel.changed().size(), 1u) << "a first frame is drawn whole";
    EXPECT_EQ(panel.changed()[0], (host::render::IRect{0, 0, 40, 30}));
    EXPECT_EQ(panel.image().at(0, 0), 0xff102030u) << "the background";
    // The digest of this first drawing is kept so the reloaded frame can be compared to it.
    const uint64_t drawn = wire::pixelDigest(panel.image());

    // The same bitmaps by hash, set 0's second moved to set 1: a frame of
    // the layout again, both sets and the gauge in full draws the same.
    wire::Bitmaps byHash = bitmaps();
    // Only the id and hash remain, so each record must be resolved from bitmaps the panel already
    // holds.
    for (wire::BitmapRecord &record : byHash.bitmaps) {
        record.palette.clear();
        record.indices.clear();
    }
    wire::Bitmaps second{.bitmapSet = 1, .bitmaps = {bitmap(5, 4, 4)}};
    // Clearing just the palette sends the record by hash, as in the refusal case whose panel holds
    // no such hash.
    second.bitmaps[0].palette.clear();
    wire::FrameWriter reload(8, 0xff102030u, true);
    reload.add(layout());
    reload.add(byHash);
    reload.add(second);
    reload.add(text());
    reload.add(drawList());
    const std::vector<uint8_t> reloadBytes = reload.take();
    // Sending bitmaps by hash must make the frame smaller than sending them whole.
    EXPECT_LT(reloadBytes.size(), frame(7).take().size());
    ASSERT_EQ(panel.apply(reloadBytes), "");
    EXPECT_EQ(wire::pixelDigest(panel.image()), drawn);

    // A frame with nothing new redraws nothing; a hash held no longer (set
    // 1 now holds another bitmap) is refused.
    ASSERT_EQ(panel.apply(wire::FrameWriter(9, 0xff102030u, false).take()), "");
    // A frame with no messages changes no area.
    EXPECT_TRUE(panel.changed().empty());
    // Set 1 now holds bitmap 6 instead of bitmap 5, so the hash that second refers to is no longer
    // held. Applying second must then fail.
    ASSERT_EQ(panel.apply(bytesOf(wire::Bitmaps{.bitmapSet = 1, .bitmaps = {bitmap(6, 2, 2)}})), "");
    EXPECT_NE(panel.apply(bytesOf(second)), "");
}

TEST(DrawList, AReceiverTakesAnyBytesSafely)
{
    // Valid messages with bytes changed at random, as they might arrive
    // spoilt: each is refused or drawn, never read beyond (the sanitizer
    // builds check that).
    const std::vector<std::vector<uint8_t>> messages = {bytesOf(layout()), bytesOf(bitmaps()), bytesOf(drawList()),
                                                        bytesOf(text()), frame(3).take()};
    // The fixed seed makes every run spoil the same bytes, so a failure can be reproduced.
    std::mt19937 random(25);
    wire::PanelDrawing panel;
    for (int round = 0; round < 4000; ++round) {
        std::vector<uint8_t> bytes = messages[random() % messages.size()];
        // One to four bytes are changed, never the first two. The version byte, which the first
        // refusal case spoils, stays intact, so spoilt messages reach the later checks.
        for (int k = 1 + static_cast<int>(random() % 4); k > 0; --k)
            bytes[2 + random() % (bytes.size() - 2)] = static_cast<uint8_t>(random());
        // One round in eight also cuts the message to a length from 0 to one short of whole.
        if (random() % 8 == 0)
            bytes.resize(random() % bytes.size());
        (void)panel.apply(bytes);
        // Every 50 rounds a valid message is applied and the panel drawn, so drawing also runs on
        // whatever state the spoilt bytes left. Every other time, at each multiple of 100, it
        // passes true.
        if (round % 50 == 0) {
            (void)panel.apply(messages[round / 50 % messages.size()]);
            panel.update(0xff000000u, round % 100 == 0);
        }
    }
    // After all the spoilt input, the panel must still take a valid layout and draw at its
    // 40-pixel width.
    EXPECT_EQ(panel.apply(bytesOf(layout())), "");
    panel.update(0xff000000u, false);
    EXPECT_EQ(panel.image().width, 40);
}

TEST(DrawList, AMapOffTheGridIsHeldToIt)
{
    // Once a value is on the grid, a second round trip leaves it unchanged. This holds for tiny,
    // fractional and out-of-range values alike.
    for (const double v : {0.0, 1.0, -1.0, 0.1, 1e-12, 123456.789, -0.5, 3e9, -3e9})
        EXPECT_EQ(wire::fromFixed(wire::toFixed(wire::fromFixed(wire::toFixed(v)))), wire::fromFixed(wire::toFixed(v)))
            << v;
    // One half is held exactly on the grid.
    EXPECT_EQ(wire::fromFixed(wire::toFixed(0.5)), 0.5);
    // 3e9 lies past the limit and encodes the same as the limit itself, so out-of-range values are
    // clamped rather than wrapped.
    EXPECT_EQ(wire::toFixed(3e9), wire::toFixed(wire::FixedLimit));
}

} // namespace
