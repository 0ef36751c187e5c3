// libFuzzer target: the drawing library's receiving end, the page's half of
// the live panel, built from the same sources as its WebAssembly. The input
// is a sequence of messages, each as
//
//   u8 control, u16 length (little-endian), length bytes
//
// applied in turn to a PanelDrawing. Control bit 0 brings the panel up to
// date after the message (bit 1: whole), bit 2 gives every bitmap of a
// Bitmaps message its right hash first, which a mutation would rarely find.
// Every message also goes through each decode(); what one of them takes
// must survive encode() and decode() unchanged.
//
// Layouts of more than MaxFuzzedPixels are passed over.
//
// Findings beyond the sanitizers' (abort): a refused message that changed
// the panel (a twin that never saw the refused messages must draw the same
// pixels), a decoded message that does not survive encode and decode, and a
// panel kept up to date that is not what a whole redraw of it draws.
//
// `draw_list_fuzz --write-seeds=FOLDER` writes the seed corpus: the messages
// of a small synthetic gauge, encoded by the host's encoders.
#include "draw_list.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

using namespace host::render;
using namespace host::render::wire;

namespace {

constexpr uint8_t UpdateAfter = 1;
constexpr uint8_t UpdateWhole = 2;
constexpr uint8_t FixHashes = 4;
constexpr uint32_t Background = 0xff203040;
// Panels and gauges beyond this many pixels are passed over: a large one
// takes the paths a small one does, a thousand times slower.
constexpr int64_t MaxFuzzedPixels = 128 * 128;

[[noreturn]] void invariantBroken(const std::string &what)
{
    std::fprintf(stderr, "draw_list_fuzz: %s\n", what.c_str());
    std::abort();
}

// decode(encode(record)) is record again, as bytes.
template <typename Record>
void checkRoundTrip(std::span<const uint8_t> bytes, const char *kind)
{
    Record record;
    if (!decode(bytes, record).empty())
        return;
    std::vector<uint8_t> once;
    encode(once, record);
    Record again;
    if (const std::string error = decode(once, again); !error.empty())
        invariantBroken(std::string("a decoded ") + kind + " encodes to a message its decoder refuses: " + error);
    std::vector<uint8_t> twice;
    encode(twice, again);
    if (once != twice)
        invariantBroken(std::string("a decoded ") + kind + " changes when encoded and decoded again");
}

// A Bitmaps message with every bitmap's hash made right, as far as the
// message can be read; other messages as they are.
std::vector<uint8_t> withRightHashes(std::span<const uint8_t> bytes)
{
    std::vector<uint8_t> message(bytes.begin(), bytes.end());
    if (kindOf(message) != static_cast<uint8_t>(MessageKind::Bitmaps))
        return message;
    // Each round reads one more bitmap: the decoder stops at the first
    // wrong hash, with the bitmaps up to it read.
    for (int round = 0; round < 64; ++round) {
        Bitmaps bitmaps;
        const std::string error = decode(message, bitmaps);
        if (error.find("does not match its hash") == std::string::npos)
            break;
        size_t read = 0;
        while (read < bitmaps.bitmaps.size() && !bitmaps.bitmaps[read].indices.empty())
            ++read;
        if (read == 0)
            break;
        // The bitmaps read, re-encoded with their hashes, then the rest of
        // the message as it was; the count stays the message's own.
        Bitmaps prefix{.bitmapSet = bitmaps.bitmapSet};
        prefix.bitmaps.assign(bitmaps.bitmaps.begin(), bitmaps.bitmaps.begin() + static_cast<ptrdiff_t>(read));
        for (BitmapRecord &bitmap : prefix.bitmaps)
            bitmap.hash = bitmapHash(bitmap);
        std::vector<uint8_t> fixed;
        encode(fixed, prefix);
        if (fixed.size() > message.size())
            break;
        std::memcpy(fixed.data() + 4, message.data() + 4, 4);
        fixed.insert(fixed.end(), message.begin() + static_cast<ptrdiff_t>(fixed.size()), message.end());
        message = std::move(fixed);
    }
    return message;
}

// A layout whose panel or a gauge is bigger than the fuzzer draws.
bool tooBig(std::span<const uint8_t> message)
{
    Layout layout;
    if (kindOf(message) != static_cast<uint8_t>(MessageKind::Layout) || !decode(message, layout).empty())
        return false;
    if (int64_t{layout.width} * layout.height > MaxFuzzedPixels)
        return true;
    for (const LayoutGauge &gauge : layout.gauges)
        if (int64_t{gauge.nativeWidth} * gauge.nativeHeight > MaxFuzzedPixels)
            return true;
    return false;
}

// ------------------------------------------------------------------ seeds

void writeSeed(const std::string &folder, const char *name, const std::vector<std::vector<uint8_t>> &messages,
               uint8_t control)
{
    std::vector<uint8_t> input;
    for (const auto &message : messages) {
        input.push_back(control);
        input.push_back(static_cast<uint8_t>(message.size()));
        input.push_back(static_cast<uint8_t>(message.size() >> 8));
        input.insert(input.end(), message.begin(), message.end());
    }
    std::ofstream(folder + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char *>(input.data()), static_cast<std::streamsize>(input.size()));
}

BitmapRecord seedBitmap(int32_t id, int width, int height, std::vector<uint32_t> palette)
{
    BitmapRecord bitmap{.id = id, .width = width, .height = height, .palette = std::move(palette)};
    bitmap.indices.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (size_t k = 0; k < bitmap.indices.size(); ++k)
        bitmap.indices[k] = static_cast<uint8_t>((k * 7 + k / static_cast<size_t>(width)) % bitmap.palette.size());
    bitmap.hash = bitmapHash(bitmap);
    return bitmap;
}

// A panel of two small gauges: a dial with a needle turned by its map and
// a text box, and a second gauge at half its own size.
void writeSeeds(const std::string &folder)
{
    auto bytes = [](const auto &record) {
        std::vector<uint8_t> out;
        encode(out, record);
        return out;
    };
    const Layout layout{.width = 48, .height = 32,
                        .gauges = {{.bitmapSet = 0, .nativeWidth = 24, .nativeHeight = 24, .rect = {2, 2, 24, 24}},
                                   {.bitmapSet = 0, .nativeWidth = 16, .nativeHeight = 16, .rect = {30, 4, 8, 8}}}};
    const Bitmaps bitmaps{.bitmapSet = 0,
                          .bitmaps = {seedBitmap(100, 24, 24, {0x000000, 0x404040, 0xc0c0c0}),
                                      seedBitmap(101, 2, 10, {0x000000, 0xffffff}),
                                      seedBitmap(102, 16, 16, {0x102030, 0x405060, 0x708090, 0xa0b0c0})}};
    const DrawList dial{.gauge = 0, .chainLength = 3, .fixedCount = 1,
                        .items = {{.element = 0, .kind = DrawItem::Kind::Picture, .bitmap = 100},
                                  {.element = 1, .kind = DrawItem::Kind::Picture, .level = 200, .bitmap = 101,
                                   .map = onFixedGrid(Affine::translation(12, 12) * Affine::rotation(30) *
                                                      Affine::translation(-1, -9))},
                                  {.element = 2, .kind = DrawItem::Kind::Text, .textVersion = 1}}};
    const DrawList turned{.gauge = 0, .chainLength = 3, .fixedCount = 1,
                          .items = {{.element = 1, .kind = DrawItem::Kind::Picture, .bitmap = 101,
                                     .map = onFixedGrid(Affine::translation(12, 12) * Affine::rotation(75) *
                                                        Affine::translation(-1, -9))}}};
    const DrawList second{.gauge = 1, .chainLength = 1, .fixedCount = 0,
                          .items = {{.element = 0, .kind = DrawItem::Kind::Picture, .placed = true, .bitmap = 102}}};
    TextPicture text{.gauge = 0, .element = 2, .version = 1, .box = {8, 18, 6, 4}};
    for (size_t k = 0; k < 24; ++k)
        text.pixels.push_back(k % 3 ? 0xff00ff00 : 0x80008000);
    writeSeed(folder, "layout", {bytes(layout)}, UpdateAfter);
    writeSeed(folder, "bitmaps", {bytes(bitmaps)}, 0);
    writeSeed(folder, "draw-list", {bytes(dial)}, 0);
    writeSeed(folder, "text", {bytes(text)}, 0);
    writeSeed(folder, "panel", {bytes(layout), bytes(bitmaps), bytes(text), bytes(dial), bytes(second)}, UpdateAfter);
    writeSeed(folder, "panel-moving",
              {bytes(layout), bytes(bitmaps), bytes(dial), bytes(second), bytes(turned), bytes(dial), bytes(turned)},
              UpdateAfter);
    writeSeed(folder, "panel-reloaded", {bytes(layout), bytes(bitmaps), bytes(dial), bytes(bitmaps), bytes(dial)},
              UpdateAfter | UpdateWhole);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    constexpr std::string_view Flag = "--write-seeds=";
    for (int k = 1; k < *argc; ++k)
        if (std::string_view((*argv)[k]).starts_with(Flag)) {
            writeSeeds(std::string((*argv)[k] + Flag.size()));
            std::exit(0);
        }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::span<const uint8_t> input(data, size);
    PanelDrawing panel;
    // The messages the panel took, for a twin that sees only those.
    std::vector<std::vector<uint8_t>> taken;
    size_t at = 0;
    for (int messages = 0; at + 3 <= input.size() && messages < 64; ++messages) {
        const uint8_t control = input[at];
        const size_t length = std::min<size_t>(input[at + 1] | (input[at + 2] << 8), input.size() - at - 3);
        std::vector<uint8_t> message(input.begin() + static_cast<ptrdiff_t>(at + 3),
                                     input.begin() + static_cast<ptrdiff_t>(at + 3 + length));
        at += 3 + length;
        if (control & FixHashes)
            message = withRightHashes(message);
        if (tooBig(message))
            continue;

        checkRoundTrip<Layout>(message, "layout");
        checkRoundTrip<Bitmaps>(message, "bitmap message");
        checkRoundTrip<DrawList>(message, "draw list");
        checkRoundTrip<TextPicture>(message, "text picture");

        if (panel.apply(message).empty())
            taken.push_back(std::move(message));
        if (control & UpdateAfter)
            panel.update(Background, control & UpdateWhole);
    }
    // What the updates kept must be what a whole redraw draws, and that
    // must be what the taken messages alone draw: the refused ones left no
    // trace.
    panel.update(Background, false);
    const uint64_t kept = pixelDigest(panel.image());
    panel.update(Background, true);
    if (pixelDigest(panel.image()) != kept)
        invariantBroken("the panel kept up to date differs from its whole redraw");
    PanelDrawing twin;
    for (const std::vector<uint8_t> &message : taken)
        if (!twin.apply(message).empty())
            invariantBroken("a twin refused a message the panel took");
    twin.update(Background, true);
    if (pixelDigest(twin.image()) != kept)
        invariantBroken("a refused message changed what the panel draws");
    return 0;
}
