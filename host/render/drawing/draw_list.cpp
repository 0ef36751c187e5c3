/*
 * Encodes and decodes the drawing's wire messages: layout, bitmaps, draw list, text picture, and a
 * frame that wraps length-prefixed messages. All of them are little-endian and begin with a kind
 * byte and the format version. Decoders read through Reader, which gives zeros past the end and
 * marks the shortfall. They check counts against the bytes left before they allocate, and return
 * an empty string on success or an error text. PanelDrawing::apply passes a frame's messages to
 * applyOne in order, then update paints image_ and collects the changed rectangles.
 */
#include "draw_list.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace host::render::wire {
namespace {

// Appends values to a byte vector, least significant byte first.
class Writer {
public:
    explicit Writer(std::vector<uint8_t> &out) : out_(out) {}
    void u8(uint8_t v) { out_.push_back(v); }
    void u16(uint16_t v) { put(v, 2); }
    void u32(uint32_t v) { put(v, 4); }
    void u64(uint64_t v) { put(v, 8); }
    void i32(int32_t v) { put(static_cast<uint32_t>(v), 4); }
    void i64(int64_t v) { put(static_cast<uint64_t>(v), 8); }
    void header(MessageKind kind)
    {
        u8(static_cast<uint8_t>(kind));
        u8(FormatVersion);
    }
    // Clamps a side into 0..MaxSide before it is written, so -5 goes out as 0.
    void side(int v) { u16(static_cast<uint16_t>(std::clamp(v, 0, MaxSide))); }

private:
    // For example, 0x0102 with two bytes appends 02 then 01.
    void put(uint64_t v, int bytes)
    {
        for (int k = 0; k < bytes; ++k)
            out_.push_back(static_cast<uint8_t>(v >> (8 * k)));
    }
    std::vector<uint8_t> &out_;
};

// Reads from untrusted bytes: past the end it yields zeros and remembers
// that it ran short.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    uint8_t u8() { return static_cast<uint8_t>(get(1)); }
    uint16_t u16() { return static_cast<uint16_t>(get(2)); }
    uint32_t u32() { return static_cast<uint32_t>(get(4)); }
    uint64_t u64() { return get(8); }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    int64_t i64() { return static_cast<int64_t>(u64()); }
    // count bytes in place, or an empty span when fewer are left.
    std::span<const uint8_t> take(size_t count)
    {
        // A short take jumps to the end, so every later read is also short and finish reports the
        // early end.
        if (count > left()) {
            short_ = true;
            at_ = bytes_.size();
            return {};
        }
        const auto part = bytes_.subspan(at_, count);
        at_ += count;
        return part;
    }
    size_t left() const { return bytes_.size() - at_; }
    bool ranShort() const { return short_; }
    // "" when the message was read to its end exactly.
    std::string finish() const
    {
        if (short_)
            return "the message ends early";
        return at_ == bytes_.size() ? "" : "the message has bytes left over";
    }
    // The header of a message of kind.
    std::string header(MessageKind kind)
    {
        // Both bytes are read before the short check, so a one-byte message reports an early end
        // rather than a wrong kind.
        const uint8_t got = u8();
        const uint8_t version = u8();
        if (short_)
            return "the message ends early";
        if (got != static_cast<uint8_t>(kind))
            return "not a message of this kind";
        if (version != FormatVersion)
            return "format version " + std::to_string(version) + " is not " + std::to_string(FormatVersion);
        return "";
    }

private:
    // Assembles the value little-endian from the next bytes; a short read yields 0 and sets
    // short_.
    uint64_t get(int bytes)
    {
        if (static_cast<size_t>(bytes) > left()) {
            short_ = true;
            at_ = bytes_.size();
            return 0;
        }
        uint64_t v = 0;
        for (int k = 0; k < bytes; ++k)
            v |= static_cast<uint64_t>(bytes_[at_ + static_cast<size_t>(k)]) << (8 * k);
        at_ += static_cast<size_t>(bytes);
        return v;
    }
    std::span<const uint8_t> bytes_;
    size_t at_ = 0;
    bool short_ = false;
};

// The offset basis and prime of 64-bit FNV-1a.
constexpr uint64_t FnvOffset = 0xcbf29ce484222325ull;
constexpr uint64_t FnvPrime = 0x100000001b3ull;

// Feeds the low bytes of v into h, least significant first, each XORed in and then multiplied by
// the prime.
void fnv(uint64_t &h, uint64_t v, int bytes)
{
    for (int k = 0; k < bytes; ++k) {
        h ^= (v >> (8 * k)) & 0xff;
        h *= FnvPrime;
    }
}

bool sideIn(int v, int lowest)
{
    return v >= lowest && v <= MaxSide;
}

// Whether a picture of width x height pixels of size bytes each can be in
// what is left of the message.
bool fits(const Reader &in, int width, int height, size_t size)
{
    // Divides what is left by the pixel size rather than multiplying the pixel count by it. For
    // example, a 10x10 picture of 4-byte pixels needs 400 bytes, and 399 left gives 99, which is
    // less than 100.
    return static_cast<size_t>(width) * static_cast<size_t>(height) <= in.left() / size;
}

} // namespace

int64_t toFixed(double value)
{
    // NaN is the only value not equal to itself, and it encodes as 0.
    if (!(value == value))
        return 0;
    // Infinities and large values clamp to ±FixedLimit, then scale by FixedOne and round to the
    // nearest integer.
    const double held = std::clamp(value, -FixedLimit, FixedLimit);
    return static_cast<int64_t>(std::llround(held * FixedOne));
}

double fromFixed(int64_t value)
{
    return static_cast<double>(value) / FixedOne;
}

bool finite(const Affine &m)
{
    return std::isfinite(m.a) && std::isfinite(m.b) && std::isfinite(m.c) && std::isfinite(m.d) &&
           std::isfinite(m.e) && std::isfinite(m.f);
}

Affine onFixedGrid(const Affine &m)
{
    // Each coefficient goes through the fixed encoding and back, giving exactly the value a
    // receiver decodes.
    const auto grid = [](double v) { return fromFixed(toFixed(v)); };
    return {grid(m.a), grid(m.b), grid(m.c), grid(m.d), grid(m.e), grid(m.f)};
}

// Covers sizes, palette and indices but not the id, so the same picture under another id hashes
// alike. Colours contribute their low 24 bits.
uint64_t bitmapHash(const BitmapRecord &bitmap)
{
    uint64_t h = FnvOffset;
    fnv(h, static_cast<uint64_t>(bitmap.width), 2);
    fnv(h, static_cast<uint64_t>(bitmap.height), 2);
    fnv(h, bitmap.palette.size(), 2);
    for (const uint32_t colour : bitmap.palette)
        fnv(h, colour, 3);
    for (const uint8_t index : bitmap.indices)
        fnv(h, index, 1);
    return h;
}

Bitmap toBitmap(const BitmapRecord &record)
{
    return Bitmap::fromIndexed(record.id, record.width, record.height, record.indices.data(), record.palette.data(),
                               static_cast<int>(record.palette.size()));
}

// Width and height go in as 4 bytes each, then every pixel as 4 bytes.
uint64_t pixelDigest(const Image &image)
{
    uint64_t h = FnvOffset;
    fnv(h, static_cast<uint64_t>(image.width), 4);
    fnv(h, static_cast<uint64_t>(image.height), 4);
    for (const uint32_t pixel : image.pixels)
        fnv(h, pixel, 4);
    return h;
}

// ----------------------------------------------------------------- encoding

void encode(std::vector<uint8_t> &out, const Layout &layout)
{
    Writer w(out);
    w.header(MessageKind::Layout);
    w.side(layout.width);
    w.side(layout.height);
    // The count is cut to 16 bits; decoders reject more than MaxGauges.
    w.u16(static_cast<uint16_t>(layout.gauges.size()));
    for (const LayoutGauge &gauge : layout.gauges) {
        w.u16(gauge.bitmapSet);
        w.side(gauge.nativeWidth);
        w.side(gauge.nativeHeight);
        w.i32(gauge.rect.x);
        w.i32(gauge.rect.y);
        w.side(gauge.rect.width);
        w.side(gauge.rect.height);
    }
}

void encode(std::vector<uint8_t> &out, const Bitmaps &bitmaps)
{
    Writer w(out);
    w.header(MessageKind::Bitmaps);
    w.u16(bitmaps.bitmapSet);
    w.u32(static_cast<uint32_t>(bitmaps.bitmaps.size()));
    for (const BitmapRecord &bitmap : bitmaps.bitmaps) {
        w.i32(bitmap.id);
        w.u64(bitmap.hash);
        w.side(bitmap.width);
        w.side(bitmap.height);
        // With an empty palette this header is the whole record: 4+8+2+2+2 = 18 bytes, the minimum
        // that decoding assumes.
        w.u16(static_cast<uint16_t>(std::min<size_t>(bitmap.palette.size(), 256)));
        if (bitmap.palette.empty())
            continue; // held by the receiver already
        for (const uint32_t colour : bitmap.palette) {
            w.u8(static_cast<uint8_t>(colour >> 16));
            w.u8(static_cast<uint8_t>(colour >> 8));
            w.u8(static_cast<uint8_t>(colour));
        }
        // Index bytes are written raw, one per pixel, width times height of them.
        out.insert(out.end(), bitmap.indices.begin(), bitmap.indices.end());
    }
}

void encode(std::vector<uint8_t> &out, const DrawList &list)
{
    Writer w(out);
    w.header(MessageKind::DrawList);
    w.u16(list.gauge);
    w.u16(list.chainLength);
    w.u16(list.fixedCount);
    w.u16(static_cast<uint16_t>(list.items.size()));
    for (const ListItem &item : list.items) {
        w.u16(item.element);
        w.u8(static_cast<uint8_t>(item.kind));
        w.u8(item.placed ? ItemPlaced : 0);
        // Only pictures carry level, bitmap id and six fixed-point coefficients; text carries its
        // version; any other kind carries nothing beyond the four header bytes.
        if (item.kind == DrawItem::Kind::Picture) {
            w.u8(item.level);
            w.i32(item.bitmap);
            for (const double v : {item.map.a, item.map.b, item.map.c, item.map.d, item.map.e, item.map.f})
                w.i64(toFixed(v));
        } else if (item.kind == DrawItem::Kind::Text) {
            w.u32(item.textVersion);
        }
    }
}

void encode(std::vector<uint8_t> &out, const TextPicture &text)
{
    Writer w(out);
    w.header(MessageKind::Text);
    w.u16(text.gauge);
    w.u16(text.element);
    w.u32(text.version);
    w.i32(text.box.x);
    w.i32(text.box.y);
    w.side(text.box.width);
    w.side(text.box.height);
    // Pixels go four bytes each; decoding expects width times height of them.
    for (const uint32_t pixel : text.pixels)
        w.u32(pixel);
}

// Kind and version (2 bytes), number (4), background (4) and flags (1) make 11 bytes, so the
// message count lands at offset 11, where take() writes it.
FrameWriter::FrameWriter(uint32_t number, uint32_t background, bool whole)
{
    Writer w(bytes_);
    w.header(MessageKind::Frame);
    w.u32(number);
    w.u32(background);
    w.u8(whole ? FrameWhole : 0);
    w.u32(0); // the count, once known
}

// Reserves a 4-byte length slot and returns its offset; end() fills it in once the message is
// written.
size_t FrameWriter::begin()
{
    const size_t lengthAt = bytes_.size();
    Writer(bytes_).u32(0);
    return lengthAt;
}

void FrameWriter::end(size_t lengthAt)
{
    // For example, a slot at offset 15 followed by a 20-byte message leaves the size at 39, and 39
    // - 15 - 4 = 20.
    const auto length = static_cast<uint32_t>(bytes_.size() - lengthAt - 4);
    for (int k = 0; k < 4; ++k)
        bytes_[lengthAt + static_cast<size_t>(k)] = static_cast<uint8_t>(length >> (8 * k));
    ++count_;
}

std::vector<uint8_t> FrameWriter::take()
{
    // Matches the 11 header bytes the constructor wrote before the count.
    constexpr size_t CountAt = 11;
    for (int k = 0; k < 4; ++k)
        bytes_[CountAt + static_cast<size_t>(k)] = static_cast<uint8_t>(count_ >> (8 * k));
    return std::move(bytes_);
}

// ----------------------------------------------------------------- decoding

uint8_t kindOf(std::span<const uint8_t> bytes)
{
    // Returns 0 for fewer than two bytes, a foreign version, or a kind outside 1..Frame, and
    // applyOne treats 0 as not of this format.
    if (bytes.size() < 2 || bytes[1] != FormatVersion || bytes[0] < 1 ||
        bytes[0] > static_cast<uint8_t>(MessageKind::Frame))
        return 0;
    return bytes[0];
}

std::string decode(std::span<const uint8_t> bytes, Layout &layout)
{
    Reader in(bytes);
    if (std::string error = in.header(MessageKind::Layout); !error.empty())
        return error;
    layout.width = in.u16();
    layout.height = in.u16();
    const size_t count = in.u16();
    // The product is taken in 64 bits so that two large sides cannot wrap before the MaxPixels
    // check.
    if (!sideIn(layout.width, 1) || !sideIn(layout.height, 1) ||
        int64_t{layout.width} * layout.height > MaxPixels)
        return "the panel's size is out of range";
    // MaxGauges bounds the allocation below, since the count is not weighed against the bytes
    // left.
    if (count > MaxGauges)
        return "too many gauges";
    layout.gauges.assign(count, {});
    for (LayoutGauge &gauge : layout.gauges) {
        gauge.bitmapSet = in.u16();
        gauge.nativeWidth = in.u16();
        gauge.nativeHeight = in.u16();
        gauge.rect.x = in.i32();
        gauge.rect.y = in.i32();
        gauge.rect.width = in.u16();
        gauge.rect.height = in.u16();
        if (gauge.bitmapSet >= MaxBitmapSets)
            return "a bitmap set number is out of range";
        if (!sideIn(gauge.nativeWidth, 0) || !sideIn(gauge.nativeHeight, 0) ||
            int64_t{gauge.nativeWidth} * gauge.nativeHeight > MaxPixels)
            return "a gauge's own size is out of range";
        // Its layers are its rectangle's size: held to the panel's.
        if (gauge.rect.x < 0 || gauge.rect.y < 0 || int64_t{gauge.rect.x} + gauge.rect.width > layout.width ||
            int64_t{gauge.rect.y} + gauge.rect.height > layout.height)
            return "a gauge lies beyond the panel";
    }
    // Each gauge keeps its rectangle up to date on its own, as if no other
    // drew there: the host makes no panel of overlapping gauges.
    for (size_t i = 0; i < layout.gauges.size(); ++i)
        for (size_t k = i + 1; k < layout.gauges.size(); ++k)
            if (!intersect(layout.gauges[i].rect, layout.gauges[k].rect).empty())
                return "two gauges overlap";
    // Catches reads that ran short inside the gauge loop, and trailing bytes.
    return in.finish();
}

std::string decode(std::span<const uint8_t> bytes, Bitmaps &bitmaps)
{
    Reader in(bytes);
    if (std::string error = in.header(MessageKind::Bitmaps); !error.empty())
        return error;
    bitmaps.bitmapSet = in.u16();
    const uint32_t count = in.u32();
    if (bitmaps.bitmapSet >= MaxBitmapSets)
        return "the bitmap set number is out of range";
    // Every bitmap takes at least a header's bytes.
    constexpr size_t BitmapHeader = 18;
    // For example, 100 bytes left allow at most 5 bitmaps, so a forged count cannot force a huge
    // allocation.
    if (count > in.left() / BitmapHeader)
        return "more bitmaps than the message holds";
    bitmaps.bitmaps.assign(count, {});
    for (BitmapRecord &bitmap : bitmaps.bitmaps) {
        bitmap.id = in.i32();
        bitmap.hash = in.u64();
        bitmap.width = in.u16();
        bitmap.height = in.u16();
        const size_t colours = in.u16();
        // Checked before the size check, so a cut-off record reports an early end rather than a
        // bad size.
        if (in.ranShort())
            return "the message ends early";
        if (!sideIn(bitmap.width, 1) || !sideIn(bitmap.height, 1))
            return "bitmap " + std::to_string(bitmap.id) + " has an unusable size";
        // A record sent by hash keeps an empty palette; applyBitmaps fills it from a held set, and
        // its hash is not checked here.
        if (colours == 0)
            continue; // one the receiver holds, by its hash
        if (colours > 256)
            return "bitmap " + std::to_string(bitmap.id) + " has an unusable palette";
        const std::span<const uint8_t> palette = in.take(colours * 3);
        // After the palette, width times height index bytes must still remain.
        if (in.ranShort() || !fits(in, bitmap.width, bitmap.height, 1))
            return "the message ends early";
        bitmap.palette.resize(colours);
        for (size_t k = 0; k < colours; ++k)
            bitmap.palette[k] = (uint32_t{palette[3 * k]} << 16) | (uint32_t{palette[3 * k + 1]} << 8) |
                                palette[3 * k + 2];
        const std::span<const uint8_t> indices =
            in.take(static_cast<size_t>(bitmap.width) * static_cast<size_t>(bitmap.height));
        bitmap.indices.assign(indices.begin(), indices.end());
        // The hash is recomputed over what arrived, and a mismatch rejects the whole message.
        if (bitmapHash(bitmap) != bitmap.hash)
            return "bitmap " + std::to_string(bitmap.id) + " does not match its hash";
    }
    return in.finish();
}

std::string decode(std::span<const uint8_t> bytes, DrawList &list)
{
    Reader in(bytes);
    if (std::string error = in.header(MessageKind::DrawList); !error.empty())
        return error;
    list.gauge = in.u16();
    list.chainLength = in.u16();
    list.fixedCount = in.u16();
    const size_t count = in.u16();
    // The chain is at most MaxChain long, and the fixed items and the listed items cannot
    // outnumber its elements.
    if (list.chainLength > MaxChain || list.fixedCount > list.chainLength)
        return "the chain's length is out of range";
    if (count > list.chainLength)
        return "more items than the chain has elements";
    list.items.assign(count, {});
    for (ListItem &item : list.items) {
        item.element = in.u16();
        const uint8_t kind = in.u8();
        const uint8_t flags = in.u8();
        // Checked at once, so applyDrawList can index the chain by the element without a further
        // check.
        if (item.element >= list.chainLength)
            return "an item's element is beyond the chain";
        if (flags & ~ItemPlaced)
            return "an item has unknown flags";
        item.placed = flags & ItemPlaced;
        switch (kind) {
        case static_cast<uint8_t>(DrawItem::Kind::Nothing):
            item.kind = DrawItem::Kind::Nothing;
            break;
        case static_cast<uint8_t>(DrawItem::Kind::Picture): {
            item.kind = DrawItem::Kind::Picture;
            item.level = in.u8();
            item.bitmap = in.i32();
            double v[6];
            for (double &coefficient : v) {
                const int64_t fixed = in.i64();
                // Compared in fixed units, the same bounds toFixed clamps to when encoding.
                if (fixed < toFixed(-FixedLimit) || fixed > toFixed(FixedLimit))
                    return "a map coefficient is out of range";
                coefficient = fromFixed(fixed);
            }
            item.map = {v[0], v[1], v[2], v[3], v[4], v[5]};
            break;
        }
        case static_cast<uint8_t>(DrawItem::Kind::Text):
            item.kind = DrawItem::Kind::Text;
            item.textVersion = in.u32();
            break;
        default:
            return "an item of unknown kind";
        }
        // Checked after each item, because a short read yields zeros that would otherwise look
        // valid.
        if (in.ranShort())
            return "the message ends early";
    }
    return in.finish();
}

std::string decode(std::span<const uint8_t> bytes, TextPicture &text)
{
    Reader in(bytes);
    if (std::string error = in.header(MessageKind::Text); !error.empty())
        return error;
    text.gauge = in.u16();
    text.element = in.u16();
    text.version = in.u32();
    text.box.x = in.i32();
    text.box.y = in.i32();
    text.box.width = in.u16();
    text.box.height = in.u16();
    if (in.ranShort())
        return "the message ends early";
    if (text.element >= MaxChain)
        return "the element is beyond any chain";
    // 64-bit abs, so the most negative int32 cannot wrap.
    if (std::abs(int64_t{text.box.x}) > MaxSide || std::abs(int64_t{text.box.y}) > MaxSide)
        return "the box's place is out of range";
    // The pixels are four bytes each and must all remain.
    if (!fits(in, text.box.width, text.box.height, 4))
        return "the message ends early";
    text.pixels.resize(static_cast<size_t>(text.box.width) * static_cast<size_t>(text.box.height));
    for (uint32_t &pixel : text.pixels)
        pixel = in.u32();
    return in.finish();
}

std::string decode(std::span<const uint8_t> bytes, Frame &frame)
{
    Reader in(bytes);
    if (std::string error = in.header(MessageKind::Frame); !error.empty())
        return error;
    frame.number = in.u32();
    frame.background = in.u32();
    const uint8_t flags = in.u8();
    const uint32_t count = in.u32();
    if (in.ranShort())
        return "the message ends early";
    if (flags & ~FrameWhole)
        return "the frame has unknown flags";
    frame.whole = flags & FrameWhole;
    // Every message takes its length and a header at least.
    if (count > in.left() / 6)
        return "more messages than the frame holds";
    frame.messages.assign(count, {});
    for (std::span<const uint8_t> &message : frame.messages) {
        const uint32_t length = in.u32();
        // The spans point into bytes and stay valid only as long as the caller's buffer.
        message = in.take(length);
        if (in.ranShort())
            return "the message ends early";
        // A frame cannot nest another frame, and a message shorter than a header is rejected.
        if (message.size() < 2 || message[0] == static_cast<uint8_t>(MessageKind::Frame))
            return "a frame holds a message that cannot be in one";
    }
    return in.finish();
}

// ------------------------------------------------------------ panel drawing

std::string PanelDrawing::apply(std::span<const uint8_t> bytes)
{
    // A bare message is applied alone, with no repaint.
    if (kindOf(bytes) != static_cast<uint8_t>(MessageKind::Frame))
        return applyOne(bytes);
    Frame frame;
    if (std::string error = decode(bytes, frame); !error.empty())
        return error;
    // Messages apply in order; on the first error apply returns, the earlier ones stay applied,
    // and update does not run.
    for (size_t k = 0; k < frame.messages.size(); ++k)
        if (std::string error = applyOne(frame.messages[k]); !error.empty())
            return "message " + std::to_string(k + 1) + " of frame " + std::to_string(frame.number) + ": " + error;
    // The frame number is recorded only once every message applied.
    frameNumber_ = frame.number;
    update(frame.background, frame.whole);
    return "";
}

std::string PanelDrawing::applyOne(std::span<const uint8_t> bytes)
{
    switch (kindOf(bytes)) {
    case static_cast<uint8_t>(MessageKind::Layout): {
        Layout layout;
        if (std::string error = decode(bytes, layout); !error.empty())
            return error;
        // A new layout resets the image and gauges, and painted_ = false makes the next update
        // paint the whole image.
        image_ = Image(layout.width, layout.height);
        painted_ = false;
        gauges_.clear();
        for (const LayoutGauge &entry : layout.gauges) {
            Gauge &gauge = gauges_.emplace_back(Gauge{.layout = entry,
                                                      .drawing = GaugeDrawing(entry.nativeWidth, entry.nativeHeight)});
            gauge.drawing.place(entry.rect);
        }
        return "";
    }
    case static_cast<uint8_t>(MessageKind::Bitmaps): {
        Bitmaps bitmaps;
        if (std::string error = decode(bytes, bitmaps); !error.empty())
            return error;
        return applyBitmaps(bitmaps);
    }
    case static_cast<uint8_t>(MessageKind::DrawList): {
        DrawList list;
        if (std::string error = decode(bytes, list); !error.empty())
            return error;
        return applyDrawList(list);
    }
    case static_cast<uint8_t>(MessageKind::Text): {
        TextPicture text;
        if (std::string error = decode(bytes, text); !error.empty())
            return error;
        // Checked here because the text decoder cannot know the gauge count.
        if (text.gauge >= gauges_.size())
            return "no such gauge";
        Image image;
        image.width = text.box.width;
        image.height = text.box.height;
        image.pixels = std::move(text.pixels);
        gauges_[text.gauge].drawing.setText(text.element, std::move(image), text.box);
        return "";
    }
    case static_cast<uint8_t>(MessageKind::Frame):
        return "a frame holds a message that cannot be in one";
    default:
        return "not a message of this format";
    }
}

std::string PanelDrawing::applyBitmaps(Bitmaps &bitmaps)
{
    // Bitmaps sent by hash are those of any set held now; the rest come whole.
    std::unordered_map<uint64_t, const BitmapRecord *> held;
    // emplace keeps the first record met for a repeated hash.
    for (const std::vector<BitmapRecord> &set : records_)
        for (const BitmapRecord &record : set)
            held.emplace(record.hash, &record);
    for (BitmapRecord &bitmap : bitmaps.bitmaps) {
        if (!bitmap.palette.empty())
            continue;
        const auto found = held.find(bitmap.hash);
        // The hash must be held and the sizes must match, so a hash never resolves to a picture of
        // another size.
        if (found == held.end() || found->second->width != bitmap.width || found->second->height != bitmap.height)
            return "bitmap " + std::to_string(bitmap.id) + " is sent by a hash the panel does not hold";
        bitmap.palette = found->second->palette;
        bitmap.indices = found->second->indices;
    }
    // sets_ and records_ grow together, so a set number indexes both.
    if (sets_.size() <= bitmaps.bitmapSet) {
        sets_.resize(bitmaps.bitmapSet + 1u);
        records_.resize(bitmaps.bitmapSet + 1u);
    }
    BitmapSet set;
    for (const BitmapRecord &record : bitmaps.bitmaps)
        set.add(toBitmap(record));
    sets_[bitmaps.bitmapSet] = std::move(set);
    // The records are kept so that a later Bitmaps message can send these by hash.
    records_[bitmaps.bitmapSet] = std::move(bitmaps.bitmaps);
    // The gauges drawing from the set start afresh: what they kept was
    // drawn from bitmaps that are gone.
    for (Gauge &gauge : gauges_)
        if (gauge.layout.bitmapSet == bitmaps.bitmapSet) {
            // The drawing is remade and placed again as the layout message does, so the gauge
            // draws nothing stale until its next draw list.
            gauge.drawing = GaugeDrawing(gauge.layout.nativeWidth, gauge.layout.nativeHeight);
            gauge.drawing.place(gauge.layout.rect);
            gauge.chain.clear();
            gauge.items.clear();
        }
    return "";
}

std::string PanelDrawing::applyDrawList(const DrawList &list)
{
    if (list.gauge >= gauges_.size())
        return "no such gauge";
    Gauge &gauge = gauges_[list.gauge];
    // Elements the list does not name keep their earlier item, which lets a partial list update
    // the chain; resizing drops elements past the new length.
    gauge.chain.resize(list.chainLength);
    gauge.fixedCount = list.fixedCount;
    for (const ListItem &item : list.items)
        gauge.chain[item.element] = item;
    // nullptr while the gauge's set has not arrived, and its pictures then draw nothing.
    const BitmapSet *set = gauge.layout.bitmapSet < sets_.size() ? &sets_[gauge.layout.bitmapSet] : nullptr;
    // Every item is rebuilt from the chain, with Nothing items and unresolved pictures left as
    // default DrawItems.
    gauge.items.assign(gauge.chain.size(), {});
    for (size_t i = 0; i < gauge.chain.size(); ++i) {
        const ListItem &from = gauge.chain[i];
        DrawItem &item = gauge.items[i];
        if (from.kind == DrawItem::Kind::Text) {
            item.kind = DrawItem::Kind::Text;
            item.textVersion = from.textVersion;
        } else if (from.kind == DrawItem::Kind::Picture && set) {
            // A bitmap the set lacks draws nothing, as in the host.
            if (const Bitmap *bitmap = set->find(from.bitmap)) {
                item.kind = DrawItem::Kind::Picture;
                // The set gives the bitmap shaded at the item's level.
                item.bitmap = set->shaded(*bitmap, from.level);
                item.gaugeMap = from.map;
                item.placed = from.placed;
                item.level = from.level;
            }
        }
    }
    return "";
}

void PanelDrawing::update(uint32_t background, bool whole)
{
    changed_.clear();
    // The first update and any change of background fill the image and force a whole redraw.
    if (!painted_ || background != background_) {
        std::fill(image_.pixels.begin(), image_.pixels.end(), background);
        background_ = background;
        painted_ = true;
        whole = true;
    }
    // A whole update reports one rectangle for the image; otherwise each gauge's redrawn
    // rectangles are collected.
    if (whole)
        changed_.push_back(image_.bounds());
    for (Gauge &gauge : gauges_) {
        // The items go in before the gauge draws: redraw for a whole frame, update otherwise.
        gauge.drawing.show(gauge.items, gauge.fixedCount);
        const std::vector<IRect> &redrawn =
            whole ? gauge.drawing.redraw(image_, background) : gauge.drawing.update(image_, background);
        if (!whole)
            changed_.insert(changed_.end(), redrawn.begin(), redrawn.end());
    }
}

} // namespace host::render::wire
