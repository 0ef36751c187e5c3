/*
 * Draws a string element's text into an image: drawTextBox fills the box with the background
 * colour, cuts the text to maxLength, then wraps the image's pixels in a cairo surface and hands
 * off to one of two painters. When the face equals SegmentFace, drawSegments builds each character
 * from polygons, dimming unlit segments with ghostOf. Any other face goes to drawFontText, which
 * converts the bytes to UTF-8 and uses cairo's font selection. Both painters shrink the text to
 * 92% of the box width when it is too wide and position it with place, by the style's format bits.
 */
#include "render_text.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace host::render {
namespace {

// A colour from a record for cairo, with red, green and blue in 0..1.
void setRecordColour(cairo_t *cr, uint32_t bbggrr)
{
    // Records store colour as 0x00BBGGRR, so red is the low byte and blue the third; the top byte
    // is ignored.
    cairo_set_source_rgb(cr, (bbggrr & 0xff) / 255.0, ((bbggrr >> 8) & 0xff) / 255.0,
                         ((bbggrr >> 16) & 0xff) / 255.0);
}

// The colour of an unlit segment: the background with a trace of the text.
uint32_t ghostOf(uint32_t foreground, uint32_t background)
{
    // Mixes each of the three channels 12% of the way from background to foreground. For example,
    // a 0xff foreground channel over a 0x00 background gives lround(255 * 0.12) = 31; the top byte
    // of the result stays 0.
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const double f = (foreground >> shift) & 0xff;
        const double b = (background >> shift) & 0xff;
        out |= static_cast<uint32_t>(std::lround(b + (f - b) * 0.12)) << shift;
    }
    return out;
}

std::string latin1ToUtf8(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            // Every byte from 0x80 up becomes two UTF-8 bytes. For example, 0xE9 gives 0xC3 (0xC0
            // | 3) and then 0xA9 (0x80 | 0x29).
            out += static_cast<char>(0xc0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3f));
        }
    }
    return out;
}

bool narrowCell(char c)
{
    // These three characters take a narrow cell in the segment readout instead of a full one.
    return c == '.' || c == ',' || c == ':';
}

// The top-left corner of a block of width x height in a box, by the format.
void place(uint32_t format, double boxWidth, double boxHeight, double width, double height, double pad, double &x,
           double &y)
{
    // The centre bit takes precedence over right, and middle over bottom. Left and top get the
    // pad, but centring ignores it; for example, a 60-wide block in a 100-wide box sits at x = 20.
    if (format & TextCentre)
        x = (boxWidth - width) / 2;
    else if (format & TextRight)
        x = boxWidth - width - pad;
    else
        x = pad;
    if (format & TextMiddle)
        y = (boxHeight - height) / 2;
    else if (format & TextBottom)
        y = boxHeight - height - pad;
    else
        y = pad;
}

// The seven-segment readout. Cells are h high and h/2 wide, a little slanted;
// points and colons take a narrow cell of their own.
void drawSegments(cairo_t *cr, const TextStyle &style, std::string_view text, int width, int height)
{
    // Starts the cell height at 64% of the box. measure gives the row width: full cells of h/2,
    // narrow cells of 1.8 segment thicknesses, and a quarter cell of spacing between neighbours.
    double h = height * 0.64;
    auto measure = [&](double cellHeight) {
        const double w = cellHeight * 0.5;
        const double t = cellHeight * 0.13;
        double total = 0;
        for (size_t i = 0; i < text.size(); ++i)
            total += (narrowCell(text[i]) ? t * 1.8 : w) + (i ? w * 0.25 : 0.0);
        return total;
    };
    // measure is linear in h, so a single rescale fits the row exactly. For example, height 50
    // gives h = 32, and "12" measures 16 + 16 + 4 = 36; in a 30-wide box, h is scaled by 27.6 /
    // 36.
    if (measure(h) > width * 0.92)
        h *= width * 0.92 / measure(h);
    const double w = h * 0.5;
    const double t = h * 0.13;
    double x, y;
    place(style.format, width, height, measure(h), h, height * 0.08, x, y);
    // A 6-degree lean; every cell uses the same shear.
    const double slant = std::tan(6.0 * 3.14159265358979323846 / 180.0);
    const uint32_t ghost = ghostOf(style.foreground, style.background);

    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        cairo_save(cr);
        // Slant about the cell's middle row.
        cairo_matrix_t skew;
        // The shear gives x' = x - slant * y + offset. Adding slant * h / 2 to the offset cancels
        // the shift at y = h / 2, so the middle row stays where x placed it and the top leans
        // right.
        cairo_matrix_init(&skew, 1, 0, -slant, 1, x + slant * h / 2, y);
        cairo_transform(cr, &skew);
        if (narrowCell(c)) {
            setRecordColour(cr, style.foreground);
            const double cx = t * 0.9;
            if (c == ':') {
                // The colon's upper dot is filled right away, and the shared cairo_fill below
                // fills the lower one.
                cairo_arc(cr, cx, h * 0.3, t * 0.6, 0, 2 * 3.14159265358979323846);
                cairo_fill(cr);
                cairo_arc(cr, cx, h * 0.7, t * 0.6, 0, 2 * 3.14159265358979323846);
            } else {
                cairo_arc(cr, cx, h - t * 0.6, t * 0.6, 0, 2 * 3.14159265358979323846);
            }
            cairo_fill(cr);
            // The advance matches measure's narrow-cell width plus the spacing, so the placed
            // block and the drawn row stay the same width.
            x += t * 1.8 + w * 0.25;
        } else {
            // A character segmentsOf cannot show returns 0, so its cell draws every segment in the
            // ghost colour only.
            const uint8_t lit = segmentsOf(c);
            const double g = t * 0.12; // the gap between neighbouring segments
            const double half = t / 2;
            const double left = half, right = w - half, top = half, middle = h / 2, bottom = h - half;
            // Each segment is a hexagon with pointed ends. The g trim keeps neighbouring segments
            // from touching where they meet.
            auto horizontal = [&](double yc, double x0, double x1) {
                x0 += g;
                x1 -= g;
                cairo_move_to(cr, x0, yc);
                cairo_line_to(cr, x0 + half, yc - half);
                cairo_line_to(cr, x1 - half, yc - half);
                cairo_line_to(cr, x1, yc);
                cairo_line_to(cr, x1 - half, yc + half);
                cairo_line_to(cr, x0 + half, yc + half);
                cairo_close_path(cr);
            };
            auto vertical = [&](double xc, double y0, double y1) {
                y0 += g;
                y1 -= g;
                cairo_move_to(cr, xc, y0);
                cairo_line_to(cr, xc + half, y0 + half);
                cairo_line_to(cr, xc + half, y1 - half);
                cairo_line_to(cr, xc, y1);
                cairo_line_to(cr, xc - half, y1 - half);
                cairo_line_to(cr, xc - half, y0 + half);
                cairo_close_path(cr);
            };
            // All segments of one pass go into a single path, and one cairo_fill paints them in a
            // single colour. The fill also clears the path before the next pass.
            for (int pass = 0; pass < 2; ++pass) {
                // Unlit segments first, then the lit ones in the text colour.
                const bool litPass = pass == 1;
                auto segment = [&](int bit, auto &&path) {
                    if (((lit >> bit) & 1) == litPass)
                        path();
                };
                segment(0, [&] { horizontal(top, left, right); });
                segment(1, [&] { vertical(right, top, middle); });
                segment(2, [&] { vertical(right, middle, bottom); });
                segment(3, [&] { horizontal(bottom, left, right); });
                segment(4, [&] { vertical(left, middle, bottom); });
                segment(5, [&] { vertical(left, top, middle); });
                segment(6, [&] { horizontal(middle, left, right); });
                setRecordColour(cr, litPass ? style.foreground : ghost);
                cairo_fill(cr);
            }
            // The advance matches measure's full-cell width plus the spacing.
            x += w + w * 0.25;
        }
        // Undoes the cell's shear and colour so that the next cell starts from the untransformed
        // context.
        cairo_restore(cr);
    }
}

// Any other face, through the installed fonts.
void drawFontText(cairo_t *cr, const TextStyle &style, std::string_view text, int width, int height)
{
    // Cairo's text calls take UTF-8, while the record's bytes are Latin-1.
    const std::string utf8 = latin1ToUtf8(text);
    // Weights from 600 upward select cairo's bold face; every lower weight is drawn normal.
    cairo_select_font_face(cr, style.face.empty() ? "sans-serif" : style.face.c_str(), CAIRO_FONT_SLANT_NORMAL,
                           style.weight >= 600 ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    double size = height * 0.62;
    cairo_set_font_size(cr, size);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, utf8.c_str(), &extents);
    // The second test keeps an empty or zero-advance string from dividing by zero. A too-wide
    // string is rescaled once and measured again, so that place gets the new width.
    if (extents.x_advance > width * 0.92 && extents.x_advance > 0) {
        size *= width * 0.92 / extents.x_advance;
        cairo_set_font_size(cr, size);
        cairo_text_extents(cr, utf8.c_str(), &extents);
    }
    cairo_font_extents_t font;
    cairo_font_extents(cr, &font);
    double x, y;
    // The block height is the font's ascent plus descent, not the string's ink. Placement
    // therefore stays the same for any text in the same face and size.
    place(style.format, width, height, extents.x_advance, font.ascent + font.descent, height * 0.08, x, y);
    setRecordColour(cr, style.foreground);
    // cairo_show_text starts at the baseline, so the baseline sits one ascent below the placed
    // top.
    cairo_move_to(cr, x, y + font.ascent);
    cairo_show_text(cr, utf8.c_str());
}

} // namespace

TextStyle TextStyle::of(const StringElement &element)
{
    TextStyle style;
    // strnlen stops at the array's end, so a face that fills fontFace without a terminating zero
    // is still read only within the array.
    style.face.assign(element.fontFace, strnlen(element.fontFace, sizeof element.fontFace));
    style.weight = element.fontWeight;
    style.format = element.textFormat;
    // Masks the colours to 24 bits so that the top byte never reaches a comparison of styles.
    style.foreground = element.foreground & 0xffffff;
    style.background = element.background & 0xffffff;
    style.maxLength = element.maxLength;
    return style;
}

uint8_t segmentsOf(char c)
{
    switch (c) {
    case '0': case 'O': return 0x3f;
    case '1': case 'I': return 0x06;
    case '2': return 0x5b;
    case '3': return 0x4f;
    case '4': return 0x66;
    case '5': case 'S': case 's': return 0x6d;
    case '6': return 0x7d;
    case '7': return 0x07;
    case '8': return 0x7f;
    case '9': return 0x6f;
    case '-': return 0x40;
    case '_': return 0x08;
    case '=': return 0x48;
    case 'A': case 'a': return 0x77;
    case 'b': case 'B': return 0x7c;
    case 'C': return 0x39;
    case 'c': return 0x58;
    case 'd': case 'D': return 0x5e;
    case 'E': case 'e': return 0x79;
    case 'F': case 'f': return 0x71;
    case 'H': return 0x76;
    case 'h': return 0x74;
    case 'L': case 'l': return 0x38;
    case 'n': case 'N': return 0x54;
    case 'o': return 0x5c;
    case 'P': case 'p': return 0x73;
    case 'r': case 'R': return 0x50;
    case 'U': return 0x3e;
    case 'u': return 0x1c;
    case 'y': case 'Y': return 0x6e;
    default: return 0;
    }
}

void releaseFontsAtExit()
{
    // A function-local static is initialised only once, so the atexit handler is registered a
    // single time however often this is called.
    static const bool registered = [] {
        std::atexit([] {
            // Cairo's static data is reset before fontconfig is shut down.
            cairo_debug_reset_static_data();
            FcFini();
        });
        return true;
    }();
    (void)registered;
}

Image drawTextBox(const TextStyle &style, std::string_view text, int width, int height)
{
    Image image(width, height, colourFromRecord(style.background));
    // A zero-sized box has no pixels for cairo to wrap, so it is returned as is.
    if (image.width == 0 || image.height == 0)
        return image;
    // A negative maxLength means no limit; zero or more cuts the text to that many bytes.
    if (style.maxLength >= 0 && text.size() > static_cast<size_t>(style.maxLength))
        text = text.substr(0, static_cast<size_t>(style.maxLength));
    // Empty text leaves the box in its background colour, and cairo is never set up.
    if (text.empty())
        return image;
    releaseFontsAtExit();
    // The surface draws straight into the image's own pixel buffer with a stride of four bytes per
    // pixel, so the image returned below carries the drawing.
    cairo_surface_t *surface =
        cairo_image_surface_create_for_data(reinterpret_cast<unsigned char *>(image.pixels.data()),
                                            CAIRO_FORMAT_ARGB32, image.width, image.height, image.width * 4);
    cairo_t *cr = cairo_create(surface);
    if (style.face == SegmentFace)
        drawSegments(cr, style, text, width, height);
    else
        drawFontText(cr, style, text, width, height);
    // The context is destroyed before the surface, and the flush makes sure every drawing
    // operation has reached the pixel buffer before the image is returned.
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    return image;
}

} // namespace host::render
