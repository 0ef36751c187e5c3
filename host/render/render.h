// The host's renderer: turns a gauge instance, as its last evaluation left
// it, into pixels.
//
// How each element kind is drawn (all in the gauge's own pixels, those of its
// root bitmap; a pixel's centre is at +0.5):
//  - Pure black in any bitmap is transparent, the root's included. Hidden
//    elements are not drawn. Elements draw in chain order, each over those
//    before it.
//  - StaticImage: its bitmap with the top-left corner at position.
//  - Icon: picture resourceId + the value truncated toward zero, top-left at
//    position; an index outside 0 .. iconCount - 1 draws nothing.
//  - Needle: its bitmap turned about offset, that pixel placed on position's.
//    See needle_geometry.h for the angle.
//  - Slider: its bitmap at position moved by value x scale on each axis,
//    rounded to whole pixels; a displacement that is not a number counts 0.
//  - Sprite: its bitmap's centre pixel (width / 2, height / 2) on the pixel
//    position + offset. The x and y values times their scales move the
//    sprite's picture under that centre the way a texture offset does: the
//    picture moves by minus that amount along its own axes, then turns
//    counterclockwise by rotation x scaleRotation degrees about the centre.
//    textureScaleX / Y size the picture (1.0 natural; other values that are
//    not positive count 1.0).
//  - StringElement: the box (position, boxSize) filled with background, the
//    text on one line in foreground (render_text.h).
#pragma once

#include "draw_list.h"
#include "gauge_drawing.h"
#include "host.h"

#include <string>
#include <vector>

namespace host::render {

// Draws one gauge instance into a rectangle of a target image: works out
// from the gauge's last evaluation how each element is to be drawn (its
// draw item; text boxes drawn here when their text changes) and leaves the
// drawing to a GaugeDrawing (gauge_drawing.h).
class GaugeRenderer {
public:
    GaugeRenderer(const GaugeInstance &gauge, const BitmapSet &bitmaps);

    // The gauge's own size: its root bitmap's (0 x 0 without one).
    int width() const { return drawing_.width(); }
    int height() const { return drawing_.height(); }

    // Where the gauge goes in the target: its pixels scaled into rect.
    void place(const IRect &rect);
    // The light the gauge stands in: 255 daylight; below that every element
    // outside the gauge's lit set is shaded to level.
    void setAmbient(uint8_t level) { ambient_ = level; }
    const IRect &rect() const { return drawing_.rect(); }

    // Draws the whole gauge over what target holds in its rectangle.
    void draw(Image &target);
    // Brings the gauge's rectangle of target up to date (GaugeDrawing::update).
    const std::vector<IRect> &update(Image &target, uint32_t background);
    // The same, redrawing the whole rectangle whatever moved.
    const std::vector<IRect> &redraw(Image &target, uint32_t background);

    // Works out how each element is to be drawn from the gauge's last
    // evaluation (draw() and update() do this themselves); the text boxes
    // are drawn here when their text changed. Maps are held to the fixed
    // point a draw list carries (draw_list.h), so that whatever draws the
    // items from one draws these pixels.
    const std::vector<DrawItem> &prepare();
    // The chain as last prepared.
    const std::vector<DrawItem> &items() const { return drawing_.items(); }
    // The leading elements composed into the fixed layer.
    size_t fixedCount() const { return drawing_.fixedCount(); }
    // The leading elements in the base, as the last update() left it.
    size_t baseCount() const { return drawing_.baseCount(); }
    // A Text item's picture and where it goes in the target.
    const Image &textImage(size_t index) const { return drawing_.textImage(index); }
    IRect textBox(size_t index) const { return drawing_.textBox(index); }
    // The map from gauge pixels to the target.
    const Affine &placement() const { return drawing_.placement(); }
    // The light the last prepared items stand in.
    uint8_t ambient() const { return ambient_; }

    static constexpr uint32_t SettleFrames = GaugeDrawing::SettleFrames;

private:
    struct TextBox {
        std::string text;
        IRect box;
        uint8_t level = 255;
        uint64_t version = 0;
    };

    const GaugeInstance *gauge_;
    const BitmapSet *bitmaps_;
    GaugeDrawing drawing_;
    std::vector<DrawItem> items_; // prepare()'s work, handed to drawing_
    std::vector<TextBox> texts_;
    uint64_t textVersions_ = 0;
    uint8_t ambient_ = 255;
    std::vector<bool> lit_;
};

// The renderer's last prepared items as a draw list for gauge number gauge:
// every element, or with sent (the items a receiver holds, as this returned
// them last) only those that differ. Text items' pictures go separately
// (textPictureOf).
wire::DrawList drawListOf(const GaugeRenderer &renderer, uint16_t gauge, const std::vector<DrawItem> *sent = nullptr);
wire::TextPicture textPictureOf(const GaugeRenderer &renderer, uint16_t gauge, size_t element);

// Why the renderer draws nothing for an element as its state stands (as
// prepare() decides it); empty when it draws something.
std::string whyNotDrawn(const BitmapSet &bitmaps, const ElementState &state);

// The gauge alone at its own size, transparent where nothing is drawn.
Image renderGauge(const GaugeInstance &gauge, const BitmapSet &bitmaps);

// One mark of a gauge's mouse list, resolved to gauge pixels.
struct AreaMark {
    enum class Kind { Parent, Click, Tooltip } kind;
    const MouseRect *rect;
    double x, y, width, height; // gauge pixels; a tooltip text has its parent's corner and no size
    int32_t helpId;             // of the area or its innermost parent
};
// The mouse list resolved to gauge pixels of a gauge width x height, parents
// and tooltip texts included, in list order; empty without a list.
std::vector<AreaMark> areaMarks(const MouseRect *rects, int width, int height);

// The colour a mark is shown in, in pictures of the mouse areas and on the
// live panel's page: a click area's by its cursor, every parent's the same.
struct AreaColour {
    uint8_t red, green, blue;
};
AreaColour areaColour(const AreaMark &mark);

// The gauge enlarged by scale with its mouse areas over it: every parent area
// with its tooltip id, every click area tinted by its cursor and numbered,
// and a key beside the picture listing each area's cursor, key event or mouse
// function, mouse flags and tooltip id.
Image renderMouseAreas(const GaugeInstance &gauge, const BitmapSet &bitmaps, int scale);

// The scale renderMouseAreas uses by default: the gauge at least about 480
// pixels across, at most 8 times.
int mouseAreasScale(int width, int height);

} // namespace host::render
