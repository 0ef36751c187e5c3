// A palette bitmap as a cairo image surface, for pictures drawn from module
// bitmaps (the artwork generator's previews, gaugehost's contact sheets).
// Pure black is clear, as the host never draws it; every other colour is
// opaque. Header only: a user of it links cairo itself.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <cstdint>

namespace gauge_bitmaps {

// colourAt(x, y) gives the colour of a pixel as 0xRRGGBB.
template <typename ColourAt>
cairo_surface_t *paletteSurface(int width, int height, ColourAt colourAt)
{
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_surface_flush(surface);
    unsigned char *data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<uint32_t *>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            const uint32_t rgb = colourAt(x, y) & 0xffffffu;
            row[x] = rgb == 0 ? 0u : 0xff000000u | rgb;
        }
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

} // namespace gauge_bitmaps
