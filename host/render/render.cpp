/*
 * Turns a gauge instance's element states into draw items. gaugeMapOf works out, for each element
 * kind, which bitmap it shows and the affine map from bitmap pixels to gauge pixels.
 * GaugeRenderer::prepare applies this to every element on each call, shades the item to its light
 * level, and rasterises string elements anew only when their text, box or level changes. It then
 * hands the items to its GaugeDrawing, which draw, update and redraw paint. drawListOf and
 * textPictureOf package the prepared items for the wire, and drawListOf leaves out items equal to
 * those already sent. The rest paints a gauge's mouse areas over a magnified picture of it, with a
 * key line per area.
 */
#include "render.h"

#include "conversions.h"
#include "draw_list.h"
#include "mouse_list.h"
#include "needle_geometry.h"
#include "numbers.h"
#include "record_limits.h"
#include "render_text.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace host::render {
namespace {

// A slider's or sprite's displacement in whole gauge pixels.
double displacement(double value, double scale)
{
    // A product that is not finite gives no displacement. The clamp keeps the value in int range
    // before it is rounded half up: 2.5 becomes 3 and -2.5 becomes -2.
    const double d = value * scale;
    if (!std::isfinite(d))
        return 0.0;
    return std::floor(std::clamp(d, -1e6, 1e6) + 0.5);
}

// Like displacement but left fractional, for the sprite's map.
double shift(double value, double scale)
{
    const double d = value * scale;
    return std::isfinite(d) ? std::clamp(d, -1e6, 1e6) : 0.0;
}

double textureScale(float value)
{
    // A zero, negative or NaN texture scale draws the sprite at its own size, so its map never
    // collapses or mirrors the bitmap.
    return std::isfinite(value) && value > 0.0f ? static_cast<double>(value) : 1.0;
}

// Whether an element's picture can change while it stays shown: a plain
// background never does.
bool fixedPicture(const ElementHeader &element)
{
    // Hidden elements count as fixed too. prepare uses this to measure the leading run of elements
    // whose pictures cannot change.
    if (element.imageFlags & HiddenFlag)
        return true;
    if (element.kind == KindStaticImage)
        return true;
    // An icon counts as fixed only when it has no callback and a source id of 0.
    if (element.kind == KindIcon) {
        const auto &icon = reinterpret_cast<const Icon &>(element);
        return !icon.callback && icon.source.id == 0;
    }
    return false;
}

const Bitmap *pictureOf(const BitmapSet &bitmaps, int32_t base, int64_t index)
{
    // The sum is taken in 64 bits so that base plus a large index cannot overflow. For example,
    // base INT32_MAX with index 1 falls outside int32, and the element gets no picture.
    const int64_t id = static_cast<int64_t>(base) + index;
    if (id < INT32_MIN || id > INT32_MAX)
        return nullptr;
    return bitmaps.find(static_cast<int32_t>(id));
}

// Where each element's bitmap goes on the gauge, as the element's state says.
bool gaugeMapOf(const BitmapSet &bitmaps, const ElementState &state, DrawItem &item)
{
    // Returns false when the element draws nothing, and true only once a bitmap was found. The map
    // it leaves may still be non-finite, which callers check.
    const ElementHeader &e = *state.element;
    const double px = e.position.x;
    const double py = e.position.y;
    switch (e.kind) {
    case KindStaticImage:
        item.bitmap = bitmaps.find(e.resourceId);
        item.gaugeMap = Affine::translation(px, py);
        break;
    case KindIcon: {
        const auto &icon = reinterpret_cast<const Icon &>(e);
        // The state's value, made whole by gauge::truncateToInt32, picks bitmap resourceId +
        // index. For example, resourceId 100 and index 2 pick bitmap 102; an index outside 0 to
        // iconCount - 1 draws nothing.
        const int32_t index = gauge::truncateToInt32(state.value);
        if (index < 0 || index >= icon.iconCount)
            return false;
        item.bitmap = pictureOf(bitmaps, e.resourceId, index);
        item.gaugeMap = Affine::translation(px, py);
        break;
    }
    // Taken from the right, the map moves the offset pixel's centre to the origin, turns the
    // bitmap about it by bitmapTurn, and sets it on the position pixel's centre.
    case KindNeedle: {
        const auto &needle = reinterpret_cast<const Needle &>(e);
        item.bitmap = bitmaps.find(e.resourceId);
        // The offset pixel's centre on the position pixel's centre.
        item.gaugeMap = Affine::translation(px + 0.5, py + 0.5) *
                        Affine::rotation(bitmapTurn(needle, state.angle)) *
                        Affine::translation(-e.offset.x - 0.5, -e.offset.y - 0.5);
        break;
    }
    case KindSlider: {
        const auto &slider = reinterpret_cast<const Slider &>(e);
        item.bitmap = bitmaps.find(e.resourceId);
        // A slider only moves, by whole gauge pixels: state.x times scaleX across, state.y times
        // scaleY down.
        item.gaugeMap = Affine::translation(px + displacement(state.x, slider.scaleX),
                                            py + displacement(state.y, slider.scaleY));
        break;
    }
    case KindSprite: {
        const auto &sprite = reinterpret_cast<const Sprite &>(e);
        item.bitmap = bitmaps.find(e.resourceId);
        // The bitmap is needed before its size can give the centre.
        if (!item.bitmap)
            return false;
        const double turn = shift(state.rotation, sprite.scaleRotation);
        // (cx, cy) is the point the sprite turns about: the centre of the pixel at offset from the
        // position. Taken from the right, the map puts the bitmap's centre at the origin, scales
        // it, moves it back by the scaled x and y, turns it, and sets it on (cx, cy). So x and y
        // pan the picture under a fixed turning point.
        const double cx = px + e.offset.x + 0.5;
        const double cy = py + e.offset.y + 0.5;
        // Integer division picks a pixel centre. A width of 9 gives 4.5, the centre of pixel 4; a
        // width of 10 gives 5.5, the centre of pixel 5.
        const double centreX = item.bitmap->width() / 2 + 0.5;
        const double centreY = item.bitmap->height() / 2 + 0.5;
        // Counterclockwise by turn: clockwise by -turn.
        item.gaugeMap = Affine::translation(cx, cy) * Affine::rotation(-turn) *
                        Affine::translation(-shift(state.x, sprite.scaleX), -shift(state.y, sprite.scaleY)) *
                        Affine::scaling(textureScale(sprite.textureScaleX), textureScale(sprite.textureScaleY)) *
                        Affine::translation(-centreX, -centreY);
        break;
    }
    default:
        return false;
    }
    return item.bitmap != nullptr;
}

// The gauge's own size: its root bitmap's.
GaugeDrawing drawingOf(const GaugeInstance &gauge, const BitmapSet &bitmaps)
{
    // Takes the size of the first element's bitmap. With no elements, or no such bitmap, the
    // GaugeDrawing is built with no size.
    const auto &elements = gauge.elements();
    if (!elements.empty())
        if (const Bitmap *root = bitmaps.find(elements[0].element->resourceId))
            return GaugeDrawing(root->width(), root->height());
    return GaugeDrawing();
}

} // namespace

// Checks in the same order as prepare and gaugeMapOf, so the reason named is the first test the
// element fails. An empty string means the element is drawn; string elements always get one, since
// they use no bitmap.
std::string whyNotDrawn(const BitmapSet &bitmaps, const ElementState &state)
{
    const ElementHeader &e = *state.element;
    if (e.imageFlags & HiddenFlag)
        return "hidden (its hidden flag is set)";
    if (e.kind == KindString)
        return "";
    DrawItem item;
    // For example, a NaN needle angle gives a map that is not finite.
    if (gaugeMapOf(bitmaps, state, item))
        return wire::finite(item.gaugeMap) ? "" : "its value is not a number, so it has no place";
    switch (e.kind) {
    case KindStaticImage:
    case KindNeedle:
    case KindSlider:
    case KindSprite:
        return "the module has no bitmap " + std::to_string(e.resourceId);
    case KindIcon: {
        const auto &icon = reinterpret_cast<const Icon &>(e);
        const int32_t index = gauge::truncateToInt32(state.value);
        if (index < 0 || index >= icon.iconCount)
            return "picture index " + std::to_string(index) + " is outside 0 to " + std::to_string(icon.iconCount - 1);
        // Computed in 64 bits, so an index added to a large resourceId still prints correctly.
        return "the module has no bitmap " + std::to_string(int64_t{e.resourceId} + index);
    }
    default:
        return "an element of kind " + std::to_string(e.kind) + " draws nothing";
    }
}

// lit_ holds one flag per element. prepare draws flagged elements at level 255 and every other
// element at ambient_.
GaugeRenderer::GaugeRenderer(const GaugeInstance &gauge, const BitmapSet &bitmaps)
    : gauge_(&gauge), bitmaps_(&bitmaps), drawing_(drawingOf(gauge, bitmaps)), lit_(litSet(gauge))
{
}

// Clearing the text boxes makes the next prepare see a changed box, so each text is rasterised
// again at the new placement.
void GaugeRenderer::place(const IRect &rect)
{
    drawing_.place(rect);
    for (TextBox &text : texts_)
        text.box = {};
}

const std::vector<DrawItem> &GaugeRenderer::prepare()
{
    const auto &elements = gauge_->elements();
    const Affine &placement = drawing_.placement();
    items_.resize(elements.size());
    texts_.resize(elements.size());
    // fixedCount is the length of the leading run of fixed elements; a fixed element after the
    // first changing one does not count. For example, kinds static, static, needle, static give 2.
    size_t fixedCount = 0;
    bool fixedRun = true;
    for (size_t i = 0; i < elements.size(); ++i) {
        const ElementState &state = elements[i];
        const ElementHeader &e = *state.element;
        fixedRun = fixedRun && fixedPicture(e);
        if (fixedRun)
            fixedCount = i + 1;
        DrawItem &item = items_[i];
        // Each item starts empty, so a hidden or undrawable element leaves an empty item at its
        // index.
        item = {};
        if (e.imageFlags & HiddenFlag)
            continue;
        if (e.kind == KindString) {
            const auto &string = reinterpret_cast<const StringElement &>(e);
            double x0, y0, x1, y1;
            // The text box is the element's box with both corners mapped through the placement and
            // rounded to whole pixels. A negative width or height is drawn as 0.
            placement.apply(e.position.x, e.position.y, x0, y0);
            placement.apply(static_cast<double>(e.position.x) + string.boxSize.width,
                            static_cast<double>(e.position.y) + string.boxSize.height, x1, y1);
            const auto whole = [](double v) { return static_cast<int>(std::lround(std::clamp(v, -1e6, 1e6))); };
            const IRect box{whole(x0), whole(y0), whole(x1) - whole(x0), whole(y1) - whole(y0)};
            TextBox &text = texts_[i];
            const uint8_t level = lit_[i] ? 255 : ambient_;
            // The text is rasterised only when it was never drawn or when its text, box or level
            // changed. Each redraw takes a new version from textVersions_, which is how drawListOf
            // and textPictureOf tell a changed picture.
            if (text.version == 0 || text.text != state.text || text.box != box || text.level != level) {
                text.text = state.text;
                text.box = box;
                text.level = level;
                text.version = ++textVersions_;
                Image image = drawTextBox(TextStyle::of(string), text.text, std::max(box.width, 0),
                                          std::max(box.height, 0));
                if (level != 255)
                    for (uint32_t &pixel : image.pixels)
                        pixel = shade(pixel, level);
                drawing_.setText(i, std::move(image), box);
            }
            item.kind = DrawItem::Kind::Text;
            item.textVersion = text.version;
            continue;
        }
        // A map that is not a number anywhere draws nothing.
        if (!gaugeMapOf(*bitmaps_, state, item) || !wire::finite(item.gaugeMap)) {
            item = {};
            continue;
        }
        item.gaugeMap = wire::onFixedGrid(item.gaugeMap);
        item.level = lit_[i] ? 255 : ambient_;
        item.bitmap = bitmaps_->shaded(*item.bitmap, item.level);
        item.kind = DrawItem::Kind::Picture;
        // Static images and icons are the kinds whose maps are plain translations.
        item.placed = e.kind == KindStaticImage || e.kind == KindIcon;
    }
    drawing_.show(items_, fixedCount);
    return drawing_.items();
}

void GaugeRenderer::draw(Image &target)
{
    // draw, update and redraw each run prepare first, so callers never need to prepare separately.
    prepare();
    drawing_.draw(target);
}

const std::vector<IRect> &GaugeRenderer::update(Image &target, uint32_t background)
{
    prepare();
    return drawing_.update(target, background);
}

const std::vector<IRect> &GaugeRenderer::redraw(Image &target, uint32_t background)
{
    prepare();
    return drawing_.redraw(target, background);
}

wire::DrawList drawListOf(const GaugeRenderer &renderer, uint16_t gauge, const std::vector<DrawItem> *sent)
{
    const std::vector<DrawItem> &items = renderer.items();
    // Items past wire::MaxChain are left off, and fixedCount is capped the same way.
    wire::DrawList list{.gauge = gauge,
                        .chainLength = static_cast<uint16_t>(std::min(items.size(), wire::MaxChain)),
                        .fixedCount = static_cast<uint16_t>(std::min(renderer.fixedCount(), wire::MaxChain))};
    for (size_t i = 0; i < list.chainLength; ++i) {
        const DrawItem &item = items[i];
        // Bounds are worked out again where the list is drawn.
        if (sent && i < sent->size() && (*sent)[i].kind == item.kind && (*sent)[i].bitmap == item.bitmap &&
            (*sent)[i].gaugeMap == item.gaugeMap && (*sent)[i].textVersion == item.textVersion &&
            (*sent)[i].placed == item.placed && (*sent)[i].level == item.level)
            continue;
        list.items.push_back({.element = static_cast<uint16_t>(i),
                              .kind = item.kind,
                              .placed = item.placed,
                              .level = item.level,
                              .bitmap = item.bitmap ? item.bitmap->id() : 0,
                              .map = item.gaugeMap,
                              .textVersion = static_cast<uint32_t>(item.textVersion)});
    }
    return list;
}

wire::TextPicture textPictureOf(const GaugeRenderer &renderer, uint16_t gauge, size_t element)
{
    // element must index a prepared item. The box takes its corner from textBox and its size from
    // the text image itself.
    const Image &image = renderer.textImage(element);
    const IRect box = renderer.textBox(element);
    wire::TextPicture text{.gauge = gauge,
                           .element = static_cast<uint16_t>(element),
                           .version = static_cast<uint32_t>(renderer.items()[element].textVersion),
                           .box = {box.x, box.y, image.width, image.height},
                           .pixels = image.pixels};
    return text;
}

Image renderGauge(const GaugeInstance &gauge, const BitmapSet &bitmaps)
{
    // The gauge is drawn unplaced, at its own size.
    GaugeRenderer renderer(gauge, bitmaps);
    Image image(renderer.width(), renderer.height());
    renderer.draw(image);
    return image;
}

// ---------------------------------------------------------------- mouse areas

std::vector<AreaMark> areaMarks(const MouseRect *rects, int width, int height)
{
    // A null list gives no marks. The walk stops at the list's end or after MaxMouseRecords
    // entries, and only parents, click areas and tooltip texts become marks.
    std::vector<AreaMark> marks;
    if (!rects)
        return marks;
    MouseListWalk walk(rects, width, height);
    while (walk.index() < MaxMouseRecords && !walk.ended()) {
        const MouseListEntry entry = walk.step();
        const MouseRect &r = *entry.rect;
        const MouseArea &a = entry.area;
        switch (r.kind) {
        case MouseParent:
            // A parent mark uses the rect's own helpId, while click and tooltip marks take the
            // helpId the walk reports for the entry.
            marks.push_back({AreaMark::Kind::Parent, &r, double(a.x), double(a.y), double(a.width),
                             double(a.height), r.helpId});
            break;
        case MouseClickArea:
            marks.push_back({AreaMark::Kind::Click, &r, double(a.x), double(a.y), double(a.width), double(a.height),
                             entry.helpId});
            break;
        case MouseTooltipText:
            // A tooltip text belongs to its parent's area; it has no box of its own.
            marks.push_back({AreaMark::Kind::Tooltip, &r, double(entry.parentArea.x), double(entry.parentArea.y), 0,
                             0, entry.helpId});
            break;
        default:
            break;
        }
    }
    return marks;
}

AreaColour areaColour(const AreaMark &mark)
{
    // Click areas tinted by cursor, so that the two halves of a knob tell
    // apart at a glance; parents in one colour of their own.
    if (mark.kind != AreaMark::Kind::Click)
        return {255, 217, 51};
    // Cursors 1, 2 and 5 each have a colour, and every other cursor shares one more. Parent and
    // tooltip marks share the colour above.
    switch (mark.rect->cursor) {
    case 1: return {38, 217, 64};
    case 2: return {242, 64, 51};
    case 5: return {64, 140, 255};
    default: return {230, 51, 230};
    }
}

namespace {

// An area colour as cairo takes it.
void setAreaColour(cairo_t *cr, const AreaMark &mark, double alpha = 1.0)
{
    const AreaColour colour = areaColour(mark);
    cairo_set_source_rgba(cr, colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0, alpha);
}

std::string describe(const AreaMark &mark, int number)
{
    // The key line for a mark. Only click marks are numbered, so number is ignored for parents and
    // tooltips; the position text is cut at 63 characters.
    const MouseRect &r = *mark.rect;
    char where[64];
    std::snprintf(where, sizeof where, "(%g,%g %gx%g)", mark.x, mark.y, mark.width, mark.height);
    std::string line = "#" + std::to_string(number) + " " + where;
    if (mark.kind == AreaMark::Kind::Parent) {
        line = "parent " + std::string(where);
        line += r.helpId ? " tooltip " + hex(static_cast<uint32_t>(r.helpId)) + " (" + std::to_string(r.helpId) + ")"
                         : " no tooltip";
        return line;
    }
    if (mark.kind == AreaMark::Kind::Tooltip)
        return std::string("tooltip text \"") + (r.tooltipText ? r.tooltipText : "") + "\"";
    line += " cursor " + std::to_string(r.cursor);
    if (r.eventId)
        line += " event " + hex(r.eventId) + " (" + std::to_string(r.eventId) + ")";
    else if (r.function)
        line += " mouse function";
    else
        line += " nothing";
    line += " flags " + hex(r.mouseFlags);
    if (mark.helpId)
        line += " tooltip " + hex(static_cast<uint32_t>(mark.helpId));
    return line;
}

} // namespace

int mouseAreasScale(int width, int height)
{
    // The smallest whole scale that brings the larger side to at least 480 pixels, kept within 1
    // to 8. For example, side 100 gives (480 + 99) / 100 = 5, side 600 gives 1, and side 40 gives
    // 12, capped to 8.
    const int side = std::max({width, height, 1});
    return std::clamp((480 + side - 1) / side, 1, 8);
}

Image renderMouseAreas(const GaugeInstance &gauge, const BitmapSet &bitmaps, int scale)
{
    scale = std::clamp(scale, 1, 16);
    GaugeRenderer renderer(gauge, bitmaps);
    const int gw = renderer.width() * scale;
    const int gh = renderer.height() * scale;
    const std::vector<AreaMark> marks = areaMarks(gauge.header().mouseRects, renderer.width(), renderer.height());

    constexpr int Margin = 12;
    constexpr double LineHeight = 17;
    constexpr int KeyWidth = 600;
    // One key line per mark plus the title. The image is tall enough for the magnified gauge or
    // the key, whichever is taller, and wide enough for both side by side.
    const int keyHeight = static_cast<int>(Margin * 2 + LineHeight * (marks.size() + 1));
    Image image(gw + KeyWidth + 3 * Margin, std::max(gh, keyHeight) + 2 * Margin, opaque(0x30343a));
    renderer.place({Margin, Margin, gw, gh});
    renderer.draw(image);

    releaseFontsAtExit();
    // The cairo surface draws straight into the image's pixels, four bytes a pixel with a stride
    // of one row. The image is never copied, and what cairo paints is what is returned.
    cairo_surface_t *surface =
        cairo_image_surface_create_for_data(reinterpret_cast<unsigned char *>(image.pixels.data()),
                                            CAIRO_FORMAT_ARGB32, image.width, image.height, image.width * 4);
    cairo_t *cr = cairo_create(surface);
    cairo_select_font_face(cr, "DejaVu Sans Mono", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 12);

    // The edges sit on half pixels so that a thin line covers whole pixels, and the box is drawn
    // one pixel smaller. Its minimum of one pixel keeps an empty area visible.
    auto box = [&](const AreaMark &m) {
        cairo_rectangle(cr, Margin + m.x * scale + 0.5, Margin + m.y * scale + 0.5, std::max(m.width * scale - 1, 1.0),
                        std::max(m.height * scale - 1, 1.0));
    };
    // The text sits on a translucent dark band sized from its extents, so it reads over any gauge
    // picture.
    auto label = [&](const std::string &text, double x, double y, double r, double g, double b) {
        cairo_text_extents_t ext;
        cairo_text_extents(cr, text.c_str(), &ext);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.7);
        cairo_rectangle(cr, x - 2, y - ext.height - 3, ext.x_advance + 4, ext.height + 6);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, r, g, b);
        cairo_move_to(cr, x, y);
        cairo_show_text(cr, text.c_str());
    };

    int number = 0;
    std::vector<std::string> lines;
    for (const AreaMark &m : marks) {
        if (m.kind == AreaMark::Kind::Parent) {
            const double dash = 4;
            cairo_set_dash(cr, &dash, 1, 0);
            cairo_set_line_width(cr, 1);
            setAreaColour(cr, m);
            box(m);
            cairo_stroke(cr);
            cairo_set_dash(cr, nullptr, 0, 0);
            // Inside the whole gauge's area; above any other, clear of the
            // click areas it holds.
            const bool inside = m.y * scale < 20 || (m.width >= renderer.width() && m.height >= renderer.height());
            if (m.rect->helpId) {
                const AreaColour colour = areaColour(m);
                label("tooltip " + hex(static_cast<uint32_t>(m.rect->helpId)), Margin + m.x * scale + 3,
                      Margin + m.y * scale + (inside ? 14 : -5), colour.red / 255.0, colour.green / 255.0,
                      colour.blue / 255.0);
            }
            lines.push_back(describe(m, 0));
        } else if (m.kind == AreaMark::Kind::Click) {
            // Only click areas are counted, so the #n drawn on an area matches the #n in its key
            // line.
            ++number;
            setAreaColour(cr, m, 0.3);
            box(m);
            cairo_fill_preserve(cr);
            setAreaColour(cr, m);
            cairo_set_line_width(cr, 1.5);
            cairo_stroke(cr);
            const std::string tag = "#" + std::to_string(number);
            cairo_text_extents_t ext;
            cairo_text_extents(cr, tag.c_str(), &ext);
            // The tag is centred on the area, using its measured width and height.
            label(tag, Margin + (m.x + m.width / 2) * scale - ext.x_advance / 2,
                  Margin + (m.y + m.height / 2) * scale + ext.height / 2, 1, 1, 1);
            lines.push_back(describe(m, number));
        } else {
            lines.push_back(describe(m, 0));
        }
    }
    // The key.
    const double keyX = gw + 2 * Margin;
    cairo_set_font_size(cr, 11.5);
    double y = Margin + LineHeight;
    cairo_set_source_rgb(cr, 0.95, 0.95, 0.95);
    cairo_move_to(cr, keyX, y);
    cairo_show_text(cr, (gauge.name() + ": mouse areas (gauge pixels)").c_str());
    number = 0;
    // lines and marks are parallel, one line per mark, so marks[i] gives line i its colour.
    // Tooltip lines are drawn in the title's colour.
    for (size_t i = 0; i < lines.size(); ++i) {
        y += LineHeight;
        if (marks[i].kind == AreaMark::Kind::Tooltip)
            cairo_set_source_rgb(cr, 0.95, 0.95, 0.95);
        else
            setAreaColour(cr, marks[i]);
        cairo_move_to(cr, keyX, y);
        cairo_show_text(cr, lines[i].c_str());
    }
    // The context is destroyed and the surface flushed, so every stroke is in the pixels before
    // image is returned. Destroying the surface leaves the image's pixels in place.
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    return image;
}

} // namespace host::render
