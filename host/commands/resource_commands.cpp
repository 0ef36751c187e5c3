/*
 * Serves three gaugehost commands that work on a module's bitmaps. Each command reads the bitmaps
 * through readBitmaps, which turns a ResourceError into a stderr line. One command prints a JSON
 * line per bitmap, one writes a single chosen bitmap as a palette PNG, and one lays them all out
 * on a labelled contact sheet. The sheet takes two passes: a layout loop places Tile records left
 * to right and wraps rows at SheetWidth, then a cairo loop paints each tile's ground, its enlarged
 * bitmap and its caption. The cairo surface is then copied into the host's Image, so it leaves
 * through the same PNG writer as rendered pictures.
 */
#include "resource_commands.h"

#include "host_error.h"
#include "numbers.h"
#include "palette_surface.h"
#include "png_file.h"
#include "resources.h"

#include <cairo.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

namespace {

// Base 0 lets the id be written in decimal, in hex with 0x, or in octal with a leading 0, so
// "0x1F4" gives 500. An empty string, trailing characters such as "12abc", or anything outside
// int32 is refused, and id is then left untouched.
bool parseId(const char *text, int32_t &id)
{
    char *end = nullptr;
    // strtoll sets errno only on overflow and never clears it, so it is reset first; a stale value
    // would otherwise refuse a good id.
    errno = 0;
    const long long value = std::strtoll(text, &end, 0);
    // value is a long long, so an id that fits long long but not int32, such as 4294967296, is
    // caught here rather than wrapping in the cast.
    if (errno || end == text || *end || value < INT32_MIN || value > INT32_MAX)
        return false;
    id = static_cast<int32_t>(value);
    return true;
}

// Reads a module's bitmaps, reporting a failure on stderr.
bool readBitmaps(const char *path, std::vector<host::BitmapResource> &bitmaps)
{
    try {
        bitmaps = host::readModuleBitmaps(path);
        return true;
    } catch (const host::ResourceError &error) {
        std::cerr << "gaugehost: " << error.what() << "\n";
        return false;
    }
}

// ---- Contact sheet ---------------------------------------------------------

constexpr int SheetWidth = 1400;
constexpr int Margin = 16;
constexpr int Gap = 18;
constexpr int LabelHeight = 30;
constexpr int TitleHeight = 40;
constexpr double Ground[3] = {0.16, 0.25, 0.40}; // where the host draws nothing

// Small bitmaps are shown enlarged, by a whole factor, so they can be seen.
int enlargement(const host::BitmapResource &bitmap)
{
    // The longer side sets the factor, so the bitmap fits about 96 pixels: 12x10 gives 96/12 = 8,
    // 40x20 gives 2, and anything over 96 gives 0, which is raised to 1.
    const int side = std::max(bitmap.width, bitmap.height);
    return std::clamp(96 / side, 1, 8);
}

// A bitmap's place on the sheet: x and y are the top-left of its pixels, and the caption sits
// below inside height. The bitmap pointer points into the vector read by sheetCommand, which must
// not change while tiles are in use.
struct Tile {
    const host::BitmapResource *bitmap;
    int x;
    int y;
    int scale;
    int width;  // of the tile, label included
    int height;
};

// Builds the cairo surface by asking the bitmap for each pixel's palette colour and packing it as
// 0xRRGGBB. The caller owns the returned surface and destroys it.
cairo_surface_t *surfaceOf(const host::BitmapResource &bitmap)
{
    return gauge_bitmaps::paletteSurface(bitmap.width, bitmap.height, [&](int x, int y) {
        const host::PaletteColour c = bitmap.colourAt(x, y);
        return (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b;
    });
}

// y is the text baseline, not its top.
void label(cairo_t *cr, const std::string &text, double x, double y, double size, double shade)
{
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_set_source_rgb(cr, shade, shade, shade);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, text.c_str());
}

std::string baseName(const std::string &path)
{
    // Both separators count, so "dir\\m.gau" and "dir/m.gau" both give "m.gau".
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// argv starts after the command name, so argv[0] is the module path. Lines come out in the order
// readModuleBitmaps returns them.
int resourcesCommand(int argc, char **argv)
{
    if (argc != 1) {
        std::cerr << "usage: gaugehost resources MODULE\n";
        return 2;
    }
    std::vector<host::BitmapResource> bitmaps;
    if (!readBitmaps(argv[0], bitmaps))
        return 1;
    for (const host::BitmapResource &b : bitmaps)
        std::cout << "{\"id\":" << b.id << ",\"width\":" << b.width << ",\"height\":" << b.height
                  << ",\"bitsPerPixel\":" << b.bitsPerPixel << ",\"paletteSize\":" << b.paletteSize << "}\n";
    return 0;
}

int bitmapCommand(int argc, char **argv)
{
    int32_t id = 0;
    // argv holds MODULE ID OUT.png. An unparsable ID counts as a usage error, exit 2, not a read
    // failure.
    if (argc != 3 || !parseId(argv[1], id)) {
        std::cerr << "usage: gaugehost bitmap MODULE ID OUT.png\n";
        return 2;
    }
    std::vector<host::BitmapResource> bitmaps;
    if (!readBitmaps(argv[0], bitmaps))
        return 1;
    // When several bitmaps share an id, the first one in the list is written.
    const auto found = std::find_if(bitmaps.begin(), bitmaps.end(),
                                    [id](const host::BitmapResource &b) { return b.id == id; });
    if (found == bitmaps.end()) {
        // The id is shown both in decimal and in hex, since either form may have been typed.
        std::cerr << "gaugehost: " << argv[0] << " has no bitmap " << id << " (" << host::hex(id) << ")\n";
        return 1;
    }
    try {
        host::render::writePalettePng(argv[2], *found);
    } catch (const host::HostError &error) {
        std::cerr << "gaugehost: " << error.what() << "\n";
        return 1;
    }
    return 0;
}

int sheetCommand(int argc, char **argv)
{
    if (argc != 2) {
        std::cerr << "usage: gaugehost sheet MODULE OUT.png\n";
        return 2;
    }
    std::vector<host::BitmapResource> bitmaps;
    if (!readBitmaps(argv[0], bitmaps))
        return 1;

    // Lay the tiles out in rows, in id order.
    std::vector<Tile> tiles;
    int x = Margin;
    int y = Margin + TitleHeight;
    int rowHeight = 0;
    for (const host::BitmapResource &b : bitmaps) {
        const int scale = enlargement(b);
        // The tile is at least 110 pixels wide so a caption fits under a narrow bitmap, and height
        // adds LabelHeight below the scaled image.
        const int width = std::max(b.width * scale, 110);
        const int height = b.height * scale + LabelHeight;
        // The x > Margin test lets a tile that is wider than the sheet still start a row alone; it
        // never wraps past an empty row.
        if (x > Margin && x + width > SheetWidth - Margin) {
            x = Margin;
            y += rowHeight + Gap;
            rowHeight = 0;
        }
        tiles.push_back({&b, x, y, scale, width, height});
        x += width + Gap;
        rowHeight = std::max(rowHeight, height);
    }
    // The last row's bottom plus a margin. With no bitmaps this is 16 + 40 + 0 + 16 = 72, leaving
    // just the title.
    const int sheetHeight = y + rowHeight + Margin;

    // RGB24 keeps 32 bits per pixel with the top byte unused. That is why the copy below reads
    // whole uint32_t values.
    cairo_surface_t *sheet = cairo_image_surface_create(CAIRO_FORMAT_RGB24, SheetWidth, sheetHeight);
    cairo_t *cr = cairo_create(sheet);
    // A light grey page, so the blue ground under each bitmap stands out from it.
    cairo_set_source_rgb(cr, 0.93, 0.93, 0.91);
    cairo_paint(cr);
    label(cr, baseName(argv[0]) + ": " + std::to_string(bitmaps.size()) +
                  " bitmaps (blue: pure black, not drawn by the host)",
          Margin, Margin + 18, 16, 0.1);
    for (const Tile &t : tiles) {
        const host::BitmapResource &b = *t.bitmap;
        // The blue ground covers only the scaled bitmap's area and shows wherever the bitmap's
        // surface leaves pixels unpainted; the title calls those pure black.
        cairo_rectangle(cr, t.x, t.y, b.width * t.scale, b.height * t.scale);
        cairo_set_source_rgb(cr, Ground[0], Ground[1], Ground[2]);
        cairo_fill(cr);
        cairo_surface_t *image = surfaceOf(b);
        // save and restore keep this tile's translate and scale from carrying over to the next
        // tile and its caption.
        cairo_save(cr);
        cairo_translate(cr, t.x, t.y);
        cairo_scale(cr, t.scale, t.scale);
        cairo_set_source_surface(cr, image, 0, 0);
        // Nearest filtering turns each source pixel into a sharp scale×scale block instead of a
        // blurred one.
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        cairo_paint(cr);
        cairo_restore(cr);
        cairo_surface_destroy(image);
        std::string caption = host::hex(b.id) + "  " + std::to_string(b.width) + "x" + std::to_string(b.height);
        if (t.scale > 1)
            caption += "  (x" + std::to_string(t.scale) + ")";
        // The baseline sits 16 pixels under the image, inside the 30-pixel LabelHeight.
        label(cr, caption, t.x, t.y + b.height * t.scale + 16, 12, 0.1);
    }
    cairo_destroy(cr);
    // The pixel data is read directly below, so cairo's pending drawing is flushed first.
    cairo_surface_flush(sheet);

    // Out through the host's PNG writer, as its rendered pictures are.
    host::render::Image picture(SheetWidth, sheetHeight);
    const unsigned char *data = cairo_image_surface_get_data(sheet);
    // The stride can be wider than SheetWidth * 4, so each row's start is found by stride, not by
    // width.
    const int stride = cairo_image_surface_get_stride(sheet);
    for (int row = 0; row < sheetHeight; ++row) {
        const auto *in = reinterpret_cast<const uint32_t *>(data + static_cast<size_t>(row) * stride);
        for (int col = 0; col < SheetWidth; ++col)
            picture.row(row)[col] = host::render::opaque(in[col]); // RGB24 leaves its top byte undefined
    }
    // picture holds its own copy of the pixels, so the surface can go before the PNG is written.
    cairo_surface_destroy(sheet);
    try {
        host::render::writePng(argv[1], picture);
    } catch (const host::HostError &error) {
        std::cerr << "gaugehost: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
