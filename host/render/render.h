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

#include "host.h"
#include "render_image.h"

#include <map>
#include <memory>
#include <utility>
#include <string>
#include <unordered_map>
#include <vector>

namespace host::render {

// The bitmaps of one module, by resource id.
class BitmapSet {
public:
    void add(Bitmap bitmap);
    const Bitmap *find(int32_t id) const;
    size_t size() const { return bitmaps_.size(); }
    // The bitmap with its colour scaled by level / 255, made once and kept.
    const Bitmap *shaded(const Bitmap &bitmap, uint8_t level) const;

private:
    std::unordered_map<int32_t, Bitmap> bitmaps_;
    mutable std::map<std::pair<int32_t, uint8_t>, Bitmap> shaded_;
};

// Night in a cockpit: while the panel lights are on, the panel and every
// element without lit artwork stand in the ambient light, their colour
// scaled by ambient; lit artwork shows at full. A gauge's lit artwork is its
// lit set: a chain of 2n + 1 elements whose elements i and i + n (1 <= i
// <= n) are twins, of one kind, drawing bitmaps of one size whose ids differ
// by one distance for every pair.
constexpr double DefaultAmbient = 0.3;
// The level a colour is scaled to, 0 to 255, for an ambient of 0 to 1.
uint8_t ambientLevel(double ambient);
// Colour scaled by level / 255; alpha kept.
uint32_t shade(uint32_t pixel, uint8_t level);
// Which elements of the chain belong to a lit set (all false for a gauge
// without one).
std::vector<bool> litSet(const GaugeInstance &gauge);

// One element as the renderer will draw it.
struct DrawItem {
    enum class Kind : uint8_t { Nothing, Picture, Text };
    Kind kind = Kind::Nothing;
    const Bitmap *bitmap = nullptr; // Picture
    Affine gaugeMap;                // bitmap pixels to gauge pixels
    IRect bounds;                   // in the target, clipped to the gauge
    uint64_t textVersion = 0;       // Text: changes whenever its picture does
    bool placed = false;            // Picture: its map is the record's alone (icons, static images)

    friend bool operator==(const DrawItem &, const DrawItem &) = default;
};

// Draws one gauge instance into a rectangle of a target image, and keeps what
// does not change from frame to frame. The leading run of the chain whose
// picture is fixed (the root, plain background icons and hidden elements) is
// composed once into a layer; text boxes are drawn only when their text
// changes. update() keeps a base: the background, the fixed layer and every
// element below the lowest one that has moved lately, drawn together; where
// an element moved (the union of where it was and where it is) the base is
// copied back and only the elements above it are drawn again.
class GaugeRenderer {
public:
    GaugeRenderer(const GaugeInstance &gauge, const BitmapSet &bitmaps);

    // The gauge's own size: its root bitmap's (0 x 0 without one).
    int width() const { return width_; }
    int height() const { return height_; }

    // Where the gauge goes in the target: its pixels scaled into rect.
    void place(const IRect &rect);
    // The light the gauge stands in: 255 daylight; below that every element
    // outside the gauge's lit set is shaded to level.
    void setAmbient(uint8_t level) { ambient_ = level; }
    const IRect &rect() const { return rect_; }

    // Draws the whole gauge over what target holds in its rectangle.
    void draw(Image &target);
    // Brings the gauge's rectangle of target up to date, given that target
    // holds what the previous update() or redraw() left there (or anything,
    // on the first call), over a background colour. Returns the rectangles
    // it redrew (none when nothing moved).
    const std::vector<IRect> &update(Image &target, uint32_t background);
    // The same, redrawing the whole rectangle whatever moved.
    const std::vector<IRect> &redraw(Image &target, uint32_t background);

    // Works out how each element is to be drawn from the gauge's last
    // evaluation (draw() and update() do this themselves); the text boxes
    // are drawn here when their text changed.
    const std::vector<DrawItem> &prepare();
    // The chain as last prepared.
    const std::vector<DrawItem> &items() const { return items_; }
    // The leading elements composed into the fixed layer.
    size_t fixedCount() const { return fixedCount_; }
    // The leading elements in the base, as the last update() left it.
    size_t baseCount() const { return baseCount_; }
    // A Text item's picture and where it goes in the target.
    const Image &textImage(size_t index) const { return texts_[index].image; }
    IRect textBox(size_t index) const { return texts_[index].box; }
    // The map from gauge pixels to the target.
    const Affine &placement() const { return placement_; }

    // Frames an element must stand still before it joins the base: a second
    // at 18 frames a second, so that a hand that steps now and then is not
    // baked in and taken out again each time.
    static constexpr uint32_t SettleFrames = 18;

private:
    struct TextBox {
        std::string text;
        IRect box;
        uint8_t level = 255;
        uint64_t version = 0;
        Image image;
    };

    bool fixedChanged() const;
    void rebuildFixedLayer();
    // keepSampled: the element is drawn again and again in one place, above
    // the base, so its samples are worth keeping. under: drawn over that
    // instead of target, every pixel of clip written.
    void drawItem(const PixelArea &target, const IRect &frame, const IRect &clip, size_t index,
                  bool keepSampled = false, const PixelArea *under = nullptr);
    void rebuildBase(const IRect &frame, uint32_t background, size_t count);
    const Image &sampledPicture(const DrawItem &item, const IRect &frame, IRect &box);
    void addDirty(IRect rect);
    const std::vector<IRect> &refresh(Image &target, uint32_t background, bool whole);

    const GaugeInstance *gauge_;
    const BitmapSet *bitmaps_;
    int width_ = 0;
    int height_ = 0;
    IRect rect_;
    Affine placement_;
    std::vector<DrawItem> items_;
    std::vector<DrawItem> previous_;
    std::vector<uint32_t> stillFor_; // frames each element has not moved
    std::vector<TextBox> texts_;
    uint64_t textVersions_ = 0;
    size_t fixedCount_ = 0;
    std::vector<DrawItem> fixedKey_;
    bool fixedValid_ = false;
    Image fixedLayer_; // the fixed run, the rectangle's size
    // The layers below what moves, over the background, at the rectangle's
    // place in the target's coordinates (frame_: the rectangle within the
    // target).
    Image base_;
    size_t baseCount_ = 0;
    bool baseValid_ = false;
    IRect frame_;
    uint32_t background_ = 0;
    bool targetKnown_ = false; // the target holds what the last update() left
    // Pictures drawn once into clear pixels and composited from then on,
    // for the elements above the base that are drawn in one place again and
    // again: icons and static images on a scaled gauge (the trim wheel shows
    // one of its three pictures each frame) and whatever has stood still
    // over something moving (the HSI's knobs over its card). Compositing
    // costs a fraction of sampling. Kept up to a budget, the least lately
    // used dropped first.
    struct Sampled {
        const Bitmap *bitmap = nullptr;
        Affine map;
        IRect frame, box;
        Image picture; // box's size, clear where the drawing touches nothing
        uint64_t used = 0;
    };
    static constexpr size_t SampledBudget = 8u << 20; // bytes a gauge keeps
    static constexpr size_t SampledCount = 64;          // and pictures
    std::vector<Sampled> sampled_;
    uint64_t drawings_ = 0;
    std::vector<IRect> dirty_;
    uint8_t ambient_ = 255;
    std::vector<bool> lit_;
};

// The gauge alone at its own size, transparent where nothing is drawn.
Image renderGauge(const GaugeInstance &gauge, const BitmapSet &bitmaps);

// The gauge enlarged by scale with its mouse areas over it: every parent area
// with its tooltip id, every click area tinted by its cursor and numbered,
// and a key beside the picture listing each area's cursor, key event or mouse
// function, mouse flags and tooltip id.
Image renderMouseAreas(const GaugeInstance &gauge, const BitmapSet &bitmaps, int scale);

// The scale renderMouseAreas uses by default: the gauge at least about 480
// pixels across, at most 8 times.
int mouseAreasScale(int width, int height);

} // namespace host::render
