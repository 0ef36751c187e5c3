// The drawing library as a WebAssembly module for the live panel's page: a
// panel drawn from the messages of draw_list.h. The page creates a panel,
// writes each message it receives into the panel's buffer and applies it,
// updates the panel once a frame and reads its pixels.
#include "draw_list.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct Panel {
    host::render::wire::PanelDrawing drawing;
    std::vector<uint8_t> buffer;
    std::string error;
    std::vector<uint8_t> rgba;
};

} // namespace

extern "C" {

// A new panel, empty until a layout message arrives.
Panel *gd_create()
{
    return new Panel;
}

void gd_destroy(Panel *panel)
{
    delete panel;
}

// Room for a message of size bytes, valid until the next call on the panel.
uint8_t *gd_buffer(Panel *panel, uint32_t size)
{
    panel->buffer.resize(size);
    return panel->buffer.data();
}

// Applies the message in the buffer: "" or what was wrong with it.
const char *gd_apply(Panel *panel)
{
    panel->error = panel->drawing.apply(panel->buffer);
    return panel->error.c_str();
}

// Brings the picture up to date over the background (0xAARRGGBB); whole
// draws every gauge afresh.
void gd_update(Panel *panel, uint32_t background, int whole)
{
    panel->drawing.update(background, whole != 0);
}

int gd_width(Panel *panel)
{
    return panel->drawing.image().width;
}

int gd_height(Panel *panel)
{
    return panel->drawing.image().height;
}

// The picture's premultiplied 0xAARRGGBB pixels, rows top-down.
const uint32_t *gd_pixels(Panel *panel)
{
    return panel->drawing.image().pixels.data();
}

// The picture as straight RGBA bytes, as a canvas takes them.
const uint8_t *gd_rgba(Panel *panel)
{
    panel->rgba = host::render::straightRgba(panel->drawing.image());
    return panel->rgba.data();
}

// The picture's digest (wire::pixelDigest), half by half: 0 low, 1 high.
uint32_t gd_digest(Panel *panel, int half)
{
    const uint64_t digest = host::render::wire::pixelDigest(panel->drawing.image());
    return static_cast<uint32_t>(half ? digest >> 32 : digest);
}

} // extern "C"
