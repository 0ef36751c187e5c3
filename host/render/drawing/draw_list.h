// The drawing's messages in bytes: a panel's layout, a module's bitmaps, a
// gauge's draw list, a text box's picture and a frame that carries them, so
// that one side works out what to draw and the other draws it, with the
// same pixels. The layout of
// every message is declared here and nowhere else; the decoders take
// untrusted bytes and refuse anything malformed or out of range.
//
// Every number is little-endian. Every message starts with two bytes: its
// kind (MessageKind) and the format's version (FormatVersion). Then:
//
//   Layout    u16 width, u16 height (the panel), u16 gauge count, and per
//             gauge: u16 bitmap set, u16 native width, u16 native height,
//             i32 x, i32 y, u16 width, u16 height (its rectangle on the panel,
//             within it)
//   Bitmaps   u16 bitmap set, u32 count, and per bitmap: i32 id, u64 hash
//             (bitmapHash), u16 width, u16 height, u16 palette size (1 to
//             256), palette size x (u8 red, u8 green, u8 blue), then width x
//             height u8 palette indices, rows top-down. Palette size 0 and
//             nothing after it: the bitmap of that hash and size that the
//             receiver holds already (in any set), so that a module loaded
//             afresh sends only the bitmaps that changed. The set replaces
//             the one of that number.
//   DrawList  u16 gauge, u16 chain length, u16 fixed count, u16 item count,
//             and per item: u16 element (its index in the chain), u8 kind
//             (DrawItem::Kind), u8 flags (ItemPlaced), then by kind
//               Picture  u8 level, i32 bitmap id, 6 x i64 map (a b c d e f,
//                        32.32 fixed point: FixedOne is 1.0)
//               Text     u32 text version
//               Nothing  no more
//             The items replace those elements of the gauge's chain as the
//             receiver holds it; elements not listed stay as they were.
//   Text      u16 gauge, u16 element, u32 text version, i32 x, i32 y, u16
//             width, u16 height (the box in the panel's pixels), then width x
//             height u32 premultiplied 0xAARRGGBB pixels
//   Frame     u32 frame number, u32 background (0xAARRGGBB: the panel
//             outside its gauges), u8 flags (FrameWhole: every gauge drawn
//             afresh), u32 count, and per message: u32 length and a message
//             of the kinds above. The receiver applies them in order, then
//             draws.
#pragma once

#include "gauge_drawing.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace host::render::wire {

constexpr uint8_t FormatVersion = 2;

enum class MessageKind : uint8_t { Layout = 1, Bitmaps = 2, DrawList = 3, Text = 4, Frame = 5 };

constexpr uint8_t ItemPlaced = 1; // DrawItem::placed
constexpr uint8_t FrameWhole = 1;

// Limits the decoders hold messages to.
constexpr int MaxSide = 16384;       // any picture's or panel's width and height
constexpr size_t MaxChain = 4096;    // elements of one gauge
constexpr size_t MaxGauges = 1024;   // gauges of one panel
constexpr size_t MaxBitmapSets = 1024;
constexpr int64_t MaxPixels = int64_t{1} << 24; // of a panel or a gauge at its own size

constexpr double FixedOne = 4294967296.0; // 2^32
// Map coefficients are held to +-FixedLimit.
constexpr double FixedLimit = 2147483647.0;

// A map coefficient in 32.32 fixed point and back.
int64_t toFixed(double value);
double fromFixed(int64_t value);
// The map as a draw list carries it (every coefficient finite).
Affine onFixedGrid(const Affine &map);
bool finite(const Affine &map);

struct LayoutGauge {
    uint16_t bitmapSet = 0;
    int nativeWidth = 0, nativeHeight = 0;
    IRect rect;
};

struct Layout {
    int width = 0, height = 0;
    std::vector<LayoutGauge> gauges;
};

// One bitmap as a module file holds it.
struct BitmapRecord {
    int32_t id = 0;
    uint64_t hash = 0;
    int width = 0, height = 0;
    std::vector<uint32_t> palette; // 0xRRGGBB; empty: the bitmap of this hash the receiver holds
    std::vector<uint8_t> indices;  // width x height
};

struct Bitmaps {
    uint16_t bitmapSet = 0;
    std::vector<BitmapRecord> bitmaps;
};

struct ListItem {
    uint16_t element = 0;
    DrawItem::Kind kind = DrawItem::Kind::Nothing;
    bool placed = false;
    uint8_t level = 255;
    int32_t bitmap = 0;
    Affine map;
    uint32_t textVersion = 0;
};

struct DrawList {
    uint16_t gauge = 0;
    uint16_t chainLength = 0;
    uint16_t fixedCount = 0;
    std::vector<ListItem> items;
};

// One frame's messages, pointing into the bytes it was decoded from.
struct Frame {
    uint32_t number = 0;
    uint32_t background = 0;
    bool whole = false;
    std::vector<std::span<const uint8_t>> messages;
};

// Builds a frame message: its header first, then each message encoded into
// it in turn.
class FrameWriter {
public:
    FrameWriter(uint32_t number, uint32_t background, bool whole);
    template <typename Message>
    void add(const Message &message)
    {
        const size_t lengthAt = begin();
        encode(bytes_, message);
        end(lengthAt);
    }
    // Messages added so far.
    uint32_t count() const { return count_; }
    std::vector<uint8_t> take();

private:
    size_t begin();
    void end(size_t lengthAt);
    std::vector<uint8_t> bytes_;
    uint32_t count_ = 0;
};

struct TextPicture {
    uint16_t gauge = 0;
    uint16_t element = 0;
    uint32_t version = 0;
    IRect box;
    std::vector<uint32_t> pixels; // box.width x box.height
};

// The key a bitmap is known by across reloads: FNV-1a over its size,
// palette and indices.
uint64_t bitmapHash(const BitmapRecord &bitmap);
// The bitmap ready to draw.
Bitmap toBitmap(const BitmapRecord &record);

void encode(std::vector<uint8_t> &out, const Layout &layout);
void encode(std::vector<uint8_t> &out, const Bitmaps &bitmaps);
void encode(std::vector<uint8_t> &out, const DrawList &list);
void encode(std::vector<uint8_t> &out, const TextPicture &text);

// The kind of a message whose header is well formed, or 0.
uint8_t kindOf(std::span<const uint8_t> bytes);
// Each fills its record and returns "" for a well-formed message of its
// kind, or says what is wrong with it (the record is then unspecified).
std::string decode(std::span<const uint8_t> bytes, Layout &layout);
std::string decode(std::span<const uint8_t> bytes, Bitmaps &bitmaps);
std::string decode(std::span<const uint8_t> bytes, DrawList &list);
std::string decode(std::span<const uint8_t> bytes, TextPicture &text);
// The frame's header and the bounds of its messages (each is decoded as it
// is applied); frames within frames are refused.
std::string decode(std::span<const uint8_t> bytes, Frame &frame);

// A panel drawn from messages alone: the receiving end of the format.
class PanelDrawing {
public:
    // Applies one message; returns "" or what was wrong with it (nothing
    // is changed by a malformed message, nor by one that names a gauge
    // the layout lacks). A frame's messages are applied in order up to the
    // first that is wrong, then the panel is drawn.
    std::string apply(std::span<const uint8_t> bytes);
    // Brings the panel up to date with the draw lists applied, over the
    // background colour; whole redraws every gauge afresh.
    void update(uint32_t background, bool whole);
    const Image &image() const { return image_; }
    // The rectangles the last update() redrew.
    const std::vector<IRect> &changed() const { return changed_; }
    // The number of the last frame applied.
    uint32_t frameNumber() const { return frameNumber_; }

private:
    struct Gauge {
        LayoutGauge layout;
        GaugeDrawing drawing;
        std::vector<ListItem> chain;
        size_t fixedCount = 0;
        std::vector<DrawItem> items;
    };
    std::string applyOne(std::span<const uint8_t> bytes);
    std::string applyBitmaps(Bitmaps &bitmaps);
    std::string applyDrawList(const DrawList &list);

    Image image_;
    std::vector<IRect> changed_;
    uint32_t frameNumber_ = 0;
    std::vector<Gauge> gauges_;
    std::vector<BitmapSet> sets_;
    std::vector<std::vector<BitmapRecord>> records_; // each set's bitmaps as sent
    uint32_t background_ = 0;
    bool painted_ = false;
};

// FNV-1a over pixels, for comparing pictures by a number.
uint64_t pixelDigest(const Image &image);

} // namespace host::render::wire
