// Frames for the pages: each changed rectangle as a small RGB PNG, written
// fast (zlib level 1, the Sub filter that suits the panel's flat areas),
// after a header the page reads with a DataView (docs/serve.md).
#include "live_panel.h"

#include <png.h>

#include <cstring>

namespace host::serve {
namespace {

// Low byte first: 0x1234 becomes 0x34, 0x12, the little-endian order the page's DataView reads.
void append16(std::string &out, uint32_t value)
{
    out.push_back(static_cast<char>(value & 0xff));
    out.push_back(static_cast<char>((value >> 8) & 0xff));
}

void append32(std::string &out, uint32_t value)
{
    append16(out, value & 0xffff);
    append16(out, value >> 16);
}

// libpng's write callback appends each piece of output to the string given as the I/O pointer, so
// the PNG lands directly in the message.
void writeToString(png_structp png, png_bytep data, png_size_t length)
{
    static_cast<std::string *>(png_get_io_ptr(png))->append(reinterpret_cast<const char *>(data), length);
}

// All output is already in the string, so flushing has nothing to do.
void flushNothing(png_structp) {}

// Appends the rectangle of image as an RGB PNG; the panel is opaque, so the
// premultiplied pixels are the colours themselves.
bool appendPng(std::string &out, const render::Image &image, const render::IRect &rect)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    std::vector<png_byte> row(static_cast<size_t>(rect.width) * 3);
    // On an error libpng jumps back here; both structures are freed and the caller gets false.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, writeToString, flushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(rect.width), static_cast<png_uint_32>(rect.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    // Sub stores each byte as its difference from the pixel to its left, so a flat run of one
    // colour becomes zeros that compress well.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_write_info(png, info);
    for (int y = rect.y; y < rect.bottom(); ++y) {
        const uint32_t *pixels = image.row(y) + rect.x;
        for (int x = 0; x < rect.width; ++x) {
            // Bits 16 to 23, 8 to 15 and 0 to 7 become the three samples; the top byte is dropped.
            row[3 * x] = static_cast<png_byte>(pixels[x] >> 16);
            row[3 * x + 1] = static_cast<png_byte>(pixels[x] >> 8);
            row[3 * x + 2] = static_cast<png_byte>(pixels[x]);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

// The header is 'F', a byte 1, the rectangle count and the frame number cut to 32 bits; then, for
// each rectangle, x, y, width, height, the PNG's length and the PNG.
MessagePtr encodeFrame(const render::Image &image, const std::vector<render::IRect> &rects, uint64_t frame,
                       uint64_t sequence)
{
    auto message = std::make_shared<Message>();
    message->binary = true;
    message->sequence = sequence;
    std::string &out = message->data;
    std::vector<render::IRect> parts;
    for (const render::IRect &rect : rects) {
        // Each rectangle is clipped to the image, and empty ones are dropped before the count is
        // written, so the count matches the entries that follow.
        const render::IRect part = render::intersect(rect, image.bounds());
        if (!part.empty())
            parts.push_back(part);
    }
    out.push_back('F');
    out.push_back(1);
    append16(out, static_cast<uint32_t>(parts.size()));
    append32(out, static_cast<uint32_t>(frame));
    for (const render::IRect &part : parts) {
        append16(out, static_cast<uint32_t>(part.x));
        append16(out, static_cast<uint32_t>(part.y));
        append16(out, static_cast<uint32_t>(part.width));
        append16(out, static_cast<uint32_t>(part.height));
        // Four zero bytes hold the length's place until the PNG is written, then are overwritten
        // little-endian.
        const size_t lengthAt = out.size();
        append32(out, 0);
        const size_t start = out.size();
        // A failure throws rather than sending a frame with a rectangle missing.
        if (!appendPng(out, image, part))
            throw HostError("cannot encode a frame: out of memory");
        const auto length = static_cast<uint32_t>(out.size() - start);
        for (int i = 0; i < 4; ++i)
            out[lengthAt + i] = static_cast<char>((length >> (8 * i)) & 0xff);
    }
    return message;
}

} // namespace host::serve
