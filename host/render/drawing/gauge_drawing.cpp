/*
 * Keeps each module's bitmaps by id with shaded copies made on demand, and draws one gauge's chain
 * of items into a target image with as little redrawing as it can. place() fixes the gauge's
 * rectangle and placement map and drops every cache that depends on them; setText() and then
 * show() hand over the chain and work out each item's bounds. draw() paints the whole gauge, while
 * update() and redraw() go through refresh(). refresh() compares the chain with the previous one,
 * grows or rebuilds a base of settled layers, and repaints only the dirty rectangles. The
 * sampled-picture cache ages its entries by the drawings_ counter that each pass increments.
 */
#include "gauge_drawing.h"

#include <algorithm>
#include <cmath>

namespace host::render {

void BitmapSet::add(Bitmap bitmap)
{
    const int32_t id = bitmap.id();
    // A second bitmap with an id already held replaces the first.
    bitmaps_.insert_or_assign(id, std::move(bitmap));
}

const Bitmap *BitmapSet::find(int32_t id) const
{
    const auto found = bitmaps_.find(id);
    return found == bitmaps_.end() ? nullptr : &found->second;
}

const Bitmap *BitmapSet::shaded(const Bitmap &bitmap, uint8_t level) const
{
    if (level == 255)
        return &bitmap;
    // Made once per id and level and kept; std::map nodes do not move, so pointers handed out stay
    // valid as more are added.
    const auto key = std::pair{bitmap.id(), level};
    auto found = shaded_.find(key);
    if (found == shaded_.end()) {
        Image image = bitmap.image();
        for (uint32_t &pixel : image.pixels)
            pixel = shade(pixel, level);
        found = shaded_.emplace(key, Bitmap(bitmap.id(), image.width, image.height, std::move(image.pixels))).first;
    }
    return &found->second;
}

uint8_t ambientLevel(double ambient)
{
    // NaN and negatives fail this test and give 0; values above 1 give 255. For example 0.5 gives
    // lround(127.5) = 128.
    if (!(ambient >= 0.0))
        return 0;
    return static_cast<uint8_t>(std::lround(std::min(ambient, 1.0) * 255.0));
}

uint32_t shade(uint32_t pixel, uint8_t level)
{
    // Each colour byte times level / 255, rounded to nearest by the +127: 200 at level 128 gives
    // (25600 + 127) / 255 = 100.
    auto channel = [&](int shift) { return ((((pixel >> shift) & 0xffu) * level + 127u) / 255u) << shift; };
    return (pixel & 0xff000000u) | channel(16) | channel(8) | channel(0);
}

GaugeDrawing::GaugeDrawing(int width, int height) : width_(std::max(width, 0)), height_(std::max(height, 0))
{
    // Placed at its own size at the origin, the placement is the identity until place() is called.
    place({0, 0, width_, height_});
}

void GaugeDrawing::place(const IRect &rect)
{
    rect_ = rect;
    // A zero native size takes scale 1 instead of dividing by zero; a 200-wide gauge in a 100-wide
    // rect gets sx 0.5.
    const double sx = width_ > 0 ? static_cast<double>(rect.width) / width_ : 1.0;
    const double sy = height_ > 0 ? static_cast<double>(rect.height) / height_ : 1.0;
    placement_ = Affine::translation(rect.x, rect.y) * Affine::scaling(sx, sy);
    // The fixed layer, the base and the samples all hold pixels drawn through the old placement.
    fixedValid_ = false;
    baseValid_ = false;
    targetKnown_ = false;
    sampled_.clear();
}

void GaugeDrawing::setText(size_t index, Image image, const IRect &box)
{
    if (texts_.size() <= index)
        texts_.resize(index + 1);
    texts_[index] = {std::move(image), box};
}

const Image &GaugeDrawing::textImage(size_t index) const
{
    return index < texts_.size() ? texts_[index].image : noText_;
}

IRect GaugeDrawing::textBox(size_t index) const
{
    return index < texts_.size() ? texts_[index].box : IRect{};
}

void GaugeDrawing::show(const std::vector<DrawItem> &items, size_t fixedCount)
{
    items_.assign(items.begin(), items.end());
    // The fixed run cannot be longer than the chain.
    fixedCount_ = std::min(fixedCount, items_.size());
    if (texts_.size() < items_.size())
        texts_.resize(items_.size());
    for (size_t i = 0; i < items_.size(); ++i) {
        DrawItem &item = items_[i];
        // Anything not drawable, a Picture without a bitmap included, becomes a default item, so
        // it compares equal to an empty slot when refresh() diffs the chain.
        if (item.kind == DrawItem::Kind::Picture && item.bitmap)
            item.bounds = drawnArea(rect_, *item.bitmap, placement_ * item.gaugeMap);
        else if (item.kind == DrawItem::Kind::Text)
            item.bounds = intersect(texts_[i].box, rect_);
        else
            item = {};
    }
}

void GaugeDrawing::rebuildFixedLayer()
{
    // The fixed run at the gauge's own size first, then scaled as a whole, so
    // that a face shrunk onto a panel is filtered once and evenly.
    Image native(width_, height_);
    // Drawn through gaugeMap alone, not placement_: placement's scaling is left to the resample
    // below.
    for (size_t i = 0; i < fixedCount_; ++i)
        if (items_[i].kind == DrawItem::Kind::Picture)
            drawBitmap(native, native.bounds(), *items_[i].bitmap, items_[i].gaugeMap);
    fixedLayer_ = resample(native, rect_.width, rect_.height);
    fixedKey_.assign(items_.begin(), items_.begin() + static_cast<long>(fixedCount_));
    fixedValid_ = true;
    // The base was composed over the old fixed layer.
    baseValid_ = false;
}

bool GaugeDrawing::fixedChanged() const
{
    // Any difference in the leading items (bitmap, map, bounds, level) forces a rebuild.
    return !fixedValid_ || fixedKey_.size() != fixedCount_ ||
           !std::equal(fixedKey_.begin(), fixedKey_.end(), items_.begin());
}

const Image &GaugeDrawing::sampledPicture(const DrawItem &item, const IRect &frame, IRect &box)
{
    const Affine map = placement_ * item.gaugeMap;
    // A hit needs the same bitmap pointer, the same placed map and the same frame; it is stamped
    // with the current pass for the eviction order.
    for (Sampled &kept : sampled_)
        if (kept.bitmap == item.bitmap && kept.map == map && kept.frame == frame) {
            kept.used = drawings_;
            box = kept.box;
            return kept.picture;
        }
    box = drawnArea(frame, *item.bitmap, map);
    const size_t pixels = static_cast<size_t>(box.width) * static_cast<size_t>(box.height);
    size_t total = pixels;
    for (const Sampled &kept : sampled_)
        total += kept.picture.pixels.size();
    // The least lately used make room, the last of them lending its memory.
    std::vector<uint32_t> memory;
    // Evicts until both the byte budget and the count limit hold, or nothing is left; a single
    // picture over the budget is still kept. The budget of 8 MiB is 2,097,152 pixels.
    while ((total * sizeof(uint32_t) > SampledBudget || sampled_.size() >= SampledCount) && !sampled_.empty()) {
        const auto oldest = std::min_element(sampled_.begin(), sampled_.end(),
                                             [](const Sampled &a, const Sampled &b) { return a.used < b.used; });
        total -= oldest->picture.pixels.size();
        memory = std::move(oldest->picture.pixels);
        sampled_.erase(oldest);
    }
    Sampled &kept = sampled_.emplace_back();
    kept.bitmap = item.bitmap;
    kept.map = map;
    kept.frame = frame;
    kept.box = box;
    kept.used = drawings_;
    kept.picture.width = box.width;
    kept.picture.height = box.height;
    kept.picture.pixels = std::move(memory);
    // assign clears and zero-fills, reusing the evicted picture's capacity when there was one.
    kept.picture.pixels.assign(pixels, 0);
    // Drawn into clear pixels a sample comes out as itself, and composited
    // later it gives what drawing it there would.
    drawBitmap(PixelArea::of(kept.picture, box.x, box.y), frame, box, *item.bitmap, map);
    return kept.picture;
}

void GaugeDrawing::drawItem(const PixelArea &target, const IRect &frame, const IRect &clip, size_t index,
                             bool keepSampled, const PixelArea *under)
{
    const DrawItem &item = items_[index];
    if (item.kind == DrawItem::Kind::Picture) {
        const Affine map = placement_ * item.gaugeMap;
        // Whole-pixel moves go straight to drawBitmap, which copies rows for them.
        if (keepSampled && !copiesPixels(map)) {
            IRect box;
            const Image &picture = sampledPicture(item, frame, box);
            compositeOver(target, clip, picture, box.x, box.y, under);
        } else {
            drawBitmap(target, frame, clip, *item.bitmap, map, under);
        }
    } else if (item.kind == DrawItem::Kind::Text)
        compositeOver(target, intersect(clip, rect_), texts_[index].image, texts_[index].box.x,
                      texts_[index].box.y, under);
}

void GaugeDrawing::draw(Image &target)
{
    // drawings_ is the clock the sampled cache ages entries by.
    ++drawings_;
    if (fixedChanged())
        rebuildFixedLayer();
    const IRect frame = intersect(rect_, target.bounds());
    const PixelArea area = PixelArea::of(target);
    compositeOver(area, frame, fixedLayer_, rect_.x, rect_.y);
    for (size_t i = fixedCount_; i < items_.size(); ++i)
        drawItem(area, frame, frame, i);
    // What update() would take as the last state is unknown after this.
    targetKnown_ = false;
}

void GaugeDrawing::rebuildBase(const IRect &frame, uint32_t background, size_t count)
{
    // The base's allocation is reused when the rectangle's size is unchanged.
    if (base_.width == rect_.width && base_.height == rect_.height)
        std::fill(base_.pixels.begin(), base_.pixels.end(), background);
    else
        base_ = Image(rect_.width, rect_.height, background);
    // Drawn in the target's coordinates, as it will be shown.
    const PixelArea area = PixelArea::of(base_, rect_.x, rect_.y);
    compositeOver(area, frame, fixedLayer_, rect_.x, rect_.y);
    for (size_t i = fixedCount_; i < count; ++i)
        drawItem(area, frame, frame, i);
    baseCount_ = count;
    baseValid_ = true;
    // Kept so that refresh() can tell when a changed frame or background calls for a fresh base.
    frame_ = frame;
    background_ = background;
}

void GaugeDrawing::addDirty(IRect rect)
{
    if (rect.empty())
        return;
    // Areas in 64 bits, since width times height can overflow int.
    const auto area = [](const IRect &r) { return int64_t{r.width} * r.height; };
    // Rectangles that overlap enough are redrawn as one: less than the two
    // apart, with their overlap drawn twice.
    for (size_t k = 0; k < dirty_.size();) {
        const IRect both = unite(dirty_[k], rect);
        // Example: two 10x10 boxes at x 0 and 5 unite to 150 <= 200 and merge; at x 0 and 20 the
        // union is 300 > 200, so they stay apart. After a merge the scan restarts, as the grown
        // box may now join earlier ones.
        if (area(both) <= area(dirty_[k]) + area(rect)) {
            rect = both;
            dirty_.erase(dirty_.begin() + static_cast<long>(k));
            k = 0;
        } else {
            ++k;
        }
    }
    dirty_.push_back(rect);
}

const std::vector<IRect> &GaugeDrawing::update(Image &target, uint32_t background)
{
    return refresh(target, background, false);
}

const std::vector<IRect> &GaugeDrawing::redraw(Image &target, uint32_t background)
{
    return refresh(target, background, true);
}

const std::vector<IRect> &GaugeDrawing::refresh(Image &target, uint32_t background, bool whole)
{
    ++drawings_;
    if (fixedChanged())
        rebuildFixedLayer();
    const IRect frame = intersect(rect_, target.bounds());
    // Any of these means the target or the base cannot be trusted, so the whole frame is repainted
    // over a rebuilt base.
    const bool fresh = !baseValid_ || !targetKnown_ || background != background_ || frame != frame_;
    const size_t n = items_.size();
    // Existing counters are kept; new slots start at 0.
    stillFor_.resize(n, 0);
    dirty_.clear();
    // Whatever moved: where it was and where it is now.
    const size_t count = std::max(n, previous_.size());
    for (size_t i = fixedCount_; i < count; ++i) {
        const DrawItem none;
        // A slot that exists on only one side is compared against an empty item, so elements that
        // appear or vanish count as moved.
        const DrawItem &now = i < n ? items_[i] : none;
        const DrawItem &before = i < previous_.size() ? previous_[i] : none;
        if (now == before) {
            if (i < n && stillFor_[i] < SettleFrames)
                ++stillFor_[i];
            continue;
        }
        if (i < n)
            stillFor_[i] = 0;
        if (!fresh && !whole)
            addDirty(intersect(unite(now.bounds, before.bounds), frame));
    }

    // The base holds the elements that have stood still since they settled;
    // one of them moving takes it back down below that one.
    size_t settled = fixedCount_;
    // Stops at the first element that moved lately: with fixedCount 2 and counts [18, 18, 3, 18]
    // from index 2, settled is 4, and the last element stays above the base though it is still.
    while (settled < n && stillFor_[settled] >= SettleFrames)
        ++settled;
    // A settled element that moved is baked into the base and must come out, so the base is
    // rebuilt; newly settled ones are only drawn on top of it.
    if (fresh || settled < baseCount_) {
        rebuildBase(frame, background, settled);
    } else if (settled > baseCount_) {
        const PixelArea area = PixelArea::of(base_, rect_.x, rect_.y);
        for (size_t i = baseCount_; i < settled; ++i)
            drawItem(area, frame, frame, i);
        baseCount_ = settled;
    }

    if (fresh || whole) {
        dirty_.clear();
        // An empty frame leaves no dirty rectangle at all.
        if (!frame.empty())
            dirty_.push_back(frame);
    }
    const PixelArea area = PixelArea::of(target);
    const PixelArea below = PixelArea::of(base_, rect_.x, rect_.y);
    for (const IRect &dirty : dirty_) {
        // The base comes back, and everything above it that reaches into
        // the area is drawn again there; the lowest of them is drawn over
        // the base itself rather than over a copy of it.
        bool restored = false;
        for (size_t i = baseCount_; i < n; ++i)
            if (!intersect(items_[i].bounds, dirty).empty()) {
                // The first element that reaches the rectangle is drawn with the base as under,
                // which writes every pixel of the clip; later ones draw over that result.
                drawItem(area, frame, dirty, i, items_[i].placed || stillFor_[i] >= SettleFrames,
                         restored ? nullptr : &below);
                restored = true;
            }
        if (!restored)
            copyInto(target, dirty, base_, rect_.x, rect_.y);
    }
    // The next refresh() diffs against this chain, and the target now holds what it drew.
    previous_ = items_;
    targetKnown_ = true;
    return dirty_;
}

} // namespace host::render
