// One gauge drawn from its draw items: the chain of elements as they are to
// be drawn this frame (a bitmap through a map, or a text box's picture), in
// pixels of a target image. Keeps what does not change from frame to frame
// and redraws only where something moved.
//
// This and everything it uses is the drawing library: draw items and
// bitmaps in, pixels out. It knows nothing of gauges' records, of files or
// fonts, and holds no state outside its objects, so that the same source
// draws the same pixels in the host and, compiled to WebAssembly, in the
// live panel's page.
#pragma once

#include "render_image.h"

#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

namespace host::render {

// The bitmaps of one module, by resource id.
class BitmapSet {
public:
    void add(Bitmap bitmap);
    const Bitmap *find(int32_t id) const;
    size_t size() const { return bitmaps_.size(); }
    // The bitmap with its colour scaled by level / 255, made once and kept
    // (the bitmap itself for 255).
    const Bitmap *shaded(const Bitmap &bitmap, uint8_t level) const;

private:
    std::unordered_map<int32_t, Bitmap> bitmaps_;
    mutable std::map<std::pair<int32_t, uint8_t>, Bitmap> shaded_;
};

// Night in a cockpit: the panel and unlit artwork stand in the ambient
// light, their colour scaled by ambient; lit artwork shows at full.
constexpr double DefaultAmbient = 0.3;
// The level a colour is scaled to, 0 to 255, for an ambient of 0 to 1.
uint8_t ambientLevel(double ambient);
// Colour scaled by level / 255; alpha kept.
uint32_t shade(uint32_t pixel, uint8_t level);

// One element as it is to be drawn.
struct DrawItem {
    enum class Kind : uint8_t { Nothing, Picture, Text };
    Kind kind = Kind::Nothing;
    const Bitmap *bitmap = nullptr; // Picture: already shaded to level
    Affine gaugeMap;                // bitmap pixels to gauge pixels
    IRect bounds;                   // in the target, clipped to the gauge (GaugeDrawing::show sets it)
    uint64_t textVersion = 0;       // Text: changes whenever its picture does
    bool placed = false;            // Picture: its map is the record's alone (icons, static images)
    uint8_t level = 255;            // Picture: the light its bitmap stands in

    friend bool operator==(const DrawItem &, const DrawItem &) = default;
};

// Draws one gauge's draw items into a rectangle of a target image. The
// leading run of the chain whose picture is fixed is composed once into a
// layer; update() keeps a base: the background, the fixed layer and every
// element below the lowest one that has moved lately, drawn together; where
// an element moved (the union of where it was and where it is) the base is
// copied back and only the elements above it are drawn again.
class GaugeDrawing {
public:
    // width x height: the gauge's own size, that of its root bitmap.
    explicit GaugeDrawing(int width = 0, int height = 0);

    int width() const { return width_; }
    int height() const { return height_; }

    // Where the gauge goes in the target: its pixels scaled into rect.
    void place(const IRect &rect);
    const IRect &rect() const { return rect_; }
    // The map from gauge pixels to the target.
    const Affine &placement() const { return placement_; }

    // The picture of the Text item at index (in the target's pixels, at
    // box); set before show() lists the item.
    void setText(size_t index, Image image, const IRect &box);
    // What the next draw shows: the chain in order, of which the first
    // fixedCount never change while they stay as they are. Works out each
    // item's bounds.
    void show(const std::vector<DrawItem> &items, size_t fixedCount);

    // Draws the whole gauge over what target holds in its rectangle.
    void draw(Image &target);
    // Brings the gauge's rectangle of target up to date, given that target
    // holds what the previous update() or redraw() left there (or anything,
    // on the first call), over a background colour. Returns the rectangles
    // it redrew (none when nothing moved).
    const std::vector<IRect> &update(Image &target, uint32_t background);
    // The same, redrawing the whole rectangle whatever moved.
    const std::vector<IRect> &redraw(Image &target, uint32_t background);

    // The chain as last shown.
    const std::vector<DrawItem> &items() const { return items_; }
    // The leading elements composed into the fixed layer.
    size_t fixedCount() const { return fixedCount_; }
    // The leading elements in the base, as the last update() left it.
    size_t baseCount() const { return baseCount_; }
    // A Text item's picture and where it goes in the target.
    const Image &textImage(size_t index) const;
    IRect textBox(size_t index) const;

    // Frames an element must stand still before it joins the base: a second
    // at 18 frames a second, so that a hand that steps now and then is not
    // baked in and taken out again each time.
    static constexpr uint32_t SettleFrames = 18;

private:
    struct Text {
        Image image;
        IRect box;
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

    int width_ = 0;
    int height_ = 0;
    IRect rect_;
    Affine placement_;
    std::vector<DrawItem> items_;
    std::vector<DrawItem> previous_;
    std::vector<uint32_t> stillFor_; // frames each element has not moved
    std::vector<Text> texts_;
    Image noText_;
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
};

} // namespace host::render
