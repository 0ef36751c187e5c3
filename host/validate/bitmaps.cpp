// The checks that need the bitmaps a module file carries: every bitmap an
// element names is there, lit and day twins have one size, and the click
// areas lie on the gauge, whose size is its root bitmap's.
#include "validate_internal.h"

#include "resources.h"

#include <map>

namespace host::validate {
namespace {

// One bitmap's dimensions and depth as read from the module file; checkBitmaps keeps them in a map
// keyed by resource id.
struct BitmapSize {
    int32_t width;
    int32_t height;
    int bitsPerPixel;
};

// The id is cast to unsigned so a negative id prints as its 32-bit pattern, and 24 characters hold
// "0x" plus eight hex digits.
std::string idText(int32_t id)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(id));
    return text;
}

std::string sizeText(const BitmapSize &size)
{
    return std::to_string(size.width) + " x " + std::to_string(size.height);
}

// The bitmap ids an element draws: an icon's pictures, or its one bitmap.
std::vector<int32_t> bitmapIds(const ElementHeader *element)
{
    // String elements draw text, so they name no bitmap to look up.
    if (element->kind == KindString)
        return {};
    int32_t count = 1;
    // The count is clamped to 1..MaxIconCount so a zero, negative or huge icon count still gives a
    // bounded list; ids run on from resourceId, so resourceId 0x100 with iconCount 3 gives 0x100,
    // 0x101 and 0x102.
    if (element->kind == KindIcon)
        count = std::clamp(reinterpret_cast<const Icon *>(element)->iconCount, 1, MaxIconCount);
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < count; ++i)
        ids.push_back(element->resourceId + i);
    return ids;
}

// The size of a lit gauge's two sets: the chain is the root, a lit set and
// a day set of the same kinds, the lit elements with image-flag bit 0x4 and
// the day elements without. 0 when the chain is not laid out so.
size_t litSetSize(const std::vector<ElementHeader *> &chain)
{
    // A lit layout is the root plus two halves of equal length, so the chain has an odd size of at
    // least 3: 5 elements give n = 2, with lit elements 1..2 and day elements 3..4.
    if (chain.size() < 3 || chain.size() % 2 == 0)
        return 0;
    const size_t n = (chain.size() - 1) / 2;
    for (size_t i = 1; i <= n; ++i) {
        const ElementHeader *lit = chain[i];
        const ElementHeader *day = chain[i + n];
        // Element i pairs with element i + n, and a single mismatch of kind or flag rejects the
        // whole layout.
        if (lit->kind != day->kind || !(lit->imageFlags & 0x4) || (day->imageFlags & 0x4))
            return 0;
    }
    return n;
}

} // namespace

void checkBitmaps(const std::string &path, const ModuleMap &map, std::vector<Check> &checks)
{
    // Reading the file is its own check; a failure is recorded and leaves the map empty, which the
    // return further down relies on.
    Check data{.name = "bitmap data"};
    std::map<int32_t, BitmapSize> bitmaps;
    try {
        for (const BitmapResource &bitmap : readModuleBitmaps(path))
            bitmaps[bitmap.id] = {bitmap.width, bitmap.height, bitmap.bitsPerPixel};
    } catch (const std::exception &error) {
        data.fail(std::string("the module's bitmaps cannot be read: ") + error.what());
    }
    // A file that reads but holds no bitmaps would make every element fail as missing, so this
    // case only warns and stops.
    if (data.level == Level::Pass && bitmaps.empty()) {
        data.warn("the module file carries no bitmaps; the bitmap checks are skipped");
        checks.push_back(data);
        return;
    }
    if (data.level == Level::Pass) {
        // A depth other than 8 is a warning, not a failure, and the other checks still run.
        for (const auto &[id, size] : bitmaps)
            if (size.bitsPerPixel != 8)
                data.warn("bitmap " + idText(id) + " has " + std::to_string(size.bitsPerPixel) +
                          " bits per pixel, not 8");
        data.detail = std::to_string(bitmaps.size()) + " bitmaps";
    }
    checks.push_back(data);
    // After a read failure there is nothing to compare against, so the per-gauge checks are
    // skipped rather than reporting every bitmap as absent.
    if (bitmaps.empty())
        return;

    for (const GaugeMap &gauge : map.gauges) {
        Check present{.gauge = gauge.name, .name = "bitmaps"};
        Check onGauge{.gauge = gauge.name, .name = "click areas inside the gauge"};
        for (size_t i = 0; i < gauge.chain.size(); ++i)
            for (int32_t id : bitmapIds(gauge.chain[i]))
                if (!bitmaps.count(id))
                    present.fail(elementName(i, gauge.chain[i]) + ": bitmap " + idText(id) +
                                 " is not in the module file");

        // Twin sizes are compared only when the chain has the lit layout, position by position
        // over the shorter id list; ids missing from the file were already reported above, so they
        // are skipped here.
        if (const size_t n = litSetSize(gauge.chain)) {
            for (size_t i = 1; i <= n; ++i) {
                const auto litIds = bitmapIds(gauge.chain[i]);
                const auto dayIds = bitmapIds(gauge.chain[i + n]);
                for (size_t k = 0; k < std::min(litIds.size(), dayIds.size()); ++k) {
                    auto lit = bitmaps.find(litIds[k]);
                    auto day = bitmaps.find(dayIds[k]);
                    if (lit == bitmaps.end() || day == bitmaps.end())
                        continue;
                    if (lit->second.width != day->second.width || lit->second.height != day->second.height)
                        present.fail(elementName(i, gauge.chain[i]) + ": lit bitmap " + idText(litIds[k]) + " is " +
                                     sizeText(lit->second) + ", its day twin " + idText(dayIds[k]) + " (element " +
                                     std::to_string(i + n) + ") is " + sizeText(day->second));
                }
            }
            present.detail = "lit and day sets of " + std::to_string(n);
        }

        // The gauge's size is its root element's bitmap; with an empty chain or no such bitmap,
        // both the click-area and placement checks are skipped with a warning.
        const auto root = gauge.chain.empty() ? bitmaps.end() : bitmaps.find(gauge.chain[0]->resourceId);
        if (root == bitmaps.end()) {
            onGauge.level = Level::Warn;
            onGauge.detail = "skipped: no root bitmap gives the gauge's size";
        } else {
            // 64-bit values keep x plus width from overflowing 32 bits.
            const int64_t width = root->second.width, height = root->second.height;
            onGauge.detail = "gauge " + sizeText(root->second);
            for (size_t k = 0; k < gauge.clickAreas.size(); ++k) {
                const ClickArea &area = gauge.clickAreas[k];
                const int64_t left = area.box.x, top = area.box.y;
                // Boxes are half-open: on a gauge 100 wide, x 90 width 20 gives right 110, only
                // partly off, so a warning; x 100 gives left >= width, wholly off, so a failure.
                const int64_t right = left + area.box.width, bottom = top + area.box.height;
                // The record index is the distance of the area's record from the start of the
                // gauge's mouse list.
                const size_t record = static_cast<size_t>(area.rect - gauge.mouseRects);
                const std::string name = "mouse record " + std::to_string(record) + " (kind 2)";
                if (right <= 0 || bottom <= 0 || left >= width || top >= height)
                    onGauge.fail(name + ": click area (" + std::to_string(left) + ", " + std::to_string(top) +
                                 ") to (" + std::to_string(right) + ", " + std::to_string(bottom) +
                                 ") lies wholly off the gauge; it can never be clicked");
                else if (left < 0 || top < 0 || right > width || bottom > height)
                    onGauge.warn(name + ": click area (" + std::to_string(left) + ", " + std::to_string(top) +
                                 ") to (" + std::to_string(right) + ", " + std::to_string(bottom) +
                                 ") reaches past the gauge's edge; that part can never be clicked");
            }
            // Only static images and icons are placed; the size used is that of the first bitmap,
            // and a placement past the edge is a warning under the "bitmaps" check.
            for (size_t i = 0; i < gauge.chain.size(); ++i) {
                const ElementHeader *element = gauge.chain[i];
                if (element->kind != KindStaticImage && element->kind != KindIcon)
                    continue;
                const auto bitmap = bitmaps.find(element->resourceId);
                if (bitmap == bitmaps.end())
                    continue;
                if (element->position.x < 0 || element->position.y < 0 ||
                    int64_t(element->position.x) + bitmap->second.width > width ||
                    int64_t(element->position.y) + bitmap->second.height > height)
                    present.warn(elementName(i, element) + ": its bitmap " + idText(element->resourceId) + " (" +
                                 sizeText(bitmap->second) + ") at (" + std::to_string(element->position.x) + ", " +
                                 std::to_string(element->position.y) + ") reaches past the gauge's edge");
            }
        }
        // Each gauge adds its two checks in this order, "bitmaps" first.
        checks.push_back(present);
        checks.push_back(onGauge);
    }
}

} // namespace host::validate
