// The drawing library as a WebAssembly module for the live panel's page: a
// panel drawn from the messages of draw_list.h. The page creates a panel,
// writes each frame it receives into the panel's buffer and applies it (the
// frame draws itself), then copies what changed onto its canvas.
#include "draw_list.h"

#include <emscripten/emscripten.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct Panel {
    host::render::wire::PanelDrawing drawing;
    std::vector<uint8_t> buffer;
    std::string error;
    std::vector<uint8_t> rgba; // the picture as a canvas takes it, kept up to date where it changed
    std::vector<int32_t> changed; // x, y, width, height of each changed rectangle
};

} // namespace

// What the page calls, each marked where it is defined: the module exports
// these and nothing else.
#define Exported EMSCRIPTEN_KEEPALIVE

extern "C" {

// The version of the message format this module reads (the host's hello
// names the one it writes).
Exported int gd_version()
{
    return host::render::wire::FormatVersion;
}

// A new panel, empty until a layout message arrives.
Exported Panel *gd_create()
{
    return new Panel;
}

Exported void gd_destroy(Panel *panel)
{
    delete panel;
}

// Room for a message of size bytes, valid until the next call on the panel.
Exported uint8_t *gd_buffer(Panel *panel, uint32_t size)
{
    panel->buffer.resize(size);
    return panel->buffer.data();
}

// Applies the message in the buffer: "" or what was wrong with it.
Exported const char *gd_apply(Panel *panel)
{
    panel->error = panel->drawing.apply(panel->buffer);
    return panel->error.c_str();
}

// Brings the picture up to date over the background (0xAARRGGBB); whole
// draws every gauge afresh.
Exported void gd_update(Panel *panel, uint32_t background, int whole)
{
    panel->drawing.update(background, whole != 0);
}

Exported int gd_width(Panel *panel)
{
    return panel->drawing.image().width;
}

Exported int gd_height(Panel *panel)
{
    return panel->drawing.image().height;
}

// The picture's premultiplied 0xAARRGGBB pixels, rows top-down.
Exported const uint32_t *gd_pixels(Panel *panel)
{
    return panel->drawing.image().pixels.data();
}

// The number of the last frame applied.
Exported uint32_t gd_frame(Panel *panel)
{
    return panel->drawing.frameNumber();
}

// The rectangles the last frame redrew: count of them, then x, y, width,
// height each from gd_changed.
Exported int gd_changed_count(Panel *panel)
{
    const auto &rects = panel->drawing.changed();
    panel->changed.clear();
    for (const host::render::IRect &rect : rects)
        panel->changed.insert(panel->changed.end(), {rect.x, rect.y, rect.width, rect.height});
    return static_cast<int>(rects.size());
}

Exported const int32_t *gd_changed(Panel *panel)
{
    return panel->changed.data();
}

// The picture as straight RGBA bytes, as a canvas takes them, brought up to
// date in the rectangles the last frame redrew. The panel is opaque, so
// its premultiplied pixels are its colours.
Exported const uint8_t *gd_rgba(Panel *panel)
{
    const host::render::Image &image = panel->drawing.image();
    const size_t size = image.pixels.size() * 4;
    bool whole = false;
    if (panel->rgba.size() != size) {
        panel->rgba.assign(size, 0);
        whole = true;
    }
    auto copyRow = [&](int x, int y, int width) {
        const uint32_t *from = image.row(y) + x;
        uint8_t *to = panel->rgba.data() + (static_cast<size_t>(y) * image.width + x) * 4;
        for (int i = 0; i < width; ++i, to += 4) {
            const uint32_t p = from[i];
            to[0] = static_cast<uint8_t>(p >> 16);
            to[1] = static_cast<uint8_t>(p >> 8);
            to[2] = static_cast<uint8_t>(p);
            to[3] = static_cast<uint8_t>(p >> 24);
        }
    };
    if (whole) {
        for (int y = 0; y < image.height; ++y)
            copyRow(0, y, image.width);
    } else {
        for (const host::render::IRect &changed : panel->drawing.changed()) {
            const host::render::IRect rect = host::render::intersect(changed, image.bounds());
            for (int y = rect.y; y < rect.bottom(); ++y)
                copyRow(rect.x, y, rect.width);
        }
    }
    return panel->rgba.data();
}

// The picture's digest (wire::pixelDigest), half by half: 0 low, 1 high.
Exported uint32_t gd_digest(Panel *panel, int half)
{
    const uint64_t digest = host::render::wire::pixelDigest(panel->drawing.image());
    return static_cast<uint32_t>(half ? digest >> 32 : digest);
}

} // extern "C"
