/*
 * Turns a Panel into the byte frames of the drawing messages. Each public call opens a
 * FrameWriter, adds the layout, bitmap sets and gauge messages its case needs, records the
 * background, and returns the bytes. modules_ holds one bitmap set per distinct module path, and
 * the layout's set numbers are positions in it. sent_ and fixedSent_ keep, per gauge, the items
 * and fixed count last sent, so next() can send only differences. Every call refreshes them
 * through addGauges.
 */
#include "draw_stream.h"

#include <algorithm>
#include <utility>

namespace host::render {

// The bitmaps are read once here; start() sends from this copy, and rebuilt() replaces it.
DrawStream::DrawStream(const Panel &panel) : modules_(modulesOf(panel)) {}

std::vector<DrawStream::ModuleBitmaps> DrawStream::modulesOf(const Panel &panel)
{
    std::vector<ModuleBitmaps> modules;
    for (const Panel::Slot &slot : panel.gauges()) {
        const std::string &path = slot.gauge->module().path();
        // Deduplicates by path with a linear search, so gauges sharing a module share one set. For
        // example, gauges on modules A, B, A give set 0 for A and set 1 for B.
        if (std::none_of(modules.begin(), modules.end(), [&](const ModuleBitmaps &m) { return m.path == path; }))
            modules.push_back({.path = path, .bitmaps = readBitmapRecords(path)});
    }
    return modules;
}

wire::Layout DrawStream::layoutOf(const Panel &panel) const
{
    wire::Layout layout{.width = panel.width(), .height = panel.height()};
    for (const Panel::Slot &slot : panel.gauges()) {
        const std::string &path = slot.gauge->module().path();
        const auto set = std::find_if(modules_.begin(), modules_.end(), [&](const ModuleBitmaps &m) { return m.path == path; });
        // The set number is the module's position in modules_, in the order modulesOf gave it.
        layout.gauges.push_back({.bitmapSet = static_cast<uint16_t>(set - modules_.begin()),
                                 .nativeWidth = slot.renderer->width(),
                                 .nativeHeight = slot.renderer->height(),
                                 .rect = slot.renderer->rect()});
    }
    return layout;
}

bool DrawStream::addGauges(wire::FrameWriter &frame, const Panel &panel, bool changed)
{
    const size_t count = panel.gauges().size();
    // Grows or shrinks the history to the gauge count; a new gauge starts with an empty sent list,
    // so every one of its items counts as new.
    sent_.resize(count);
    fixedSent_.resize(count);
    bool added = false;
    for (size_t g = 0; g < count; ++g) {
        const GaugeRenderer &renderer = *panel.gauges()[g].renderer;
        const std::vector<DrawItem> &items = renderer.items();
        std::vector<DrawItem> &sent = sent_[g];
        const auto gauge = static_cast<uint16_t>(g);
        // A text box's picture goes before the list that shows it.
        for (size_t i = 0; i < items.size() && i < wire::MaxChain; ++i)
            if (items[i].kind == DrawItem::Kind::Text &&
                (!changed || i >= sent.size() || sent[i].textVersion != items[i].textVersion)) {
                // Sent when the frame is full, when the item lies past what was sent, or when its
                // text version moved. For example, a text item at 3 with version 7 against a sent
                // version 6 is sent again. Only the first MaxChain items are looked at.
                frame.add(textPictureOf(renderer, gauge, i));
                added = true;
            }
        // Passing the sent items lets drawListOf send only what differs; nullptr asks for every
        // item.
        const wire::DrawList list = drawListOf(renderer, gauge, changed ? &sent : nullptr);
        // An empty difference is still sent when the chain length or fixed count changed, because
        // the receiver must resize its chain to match.
        if (!changed || !list.items.empty() || sent.size() != items.size() || fixedSent_[g] != list.fixedCount) {
            frame.add(list);
            added = true;
        }
        // Stored only after the messages are added, so the next call compares against what this
        // frame carries.
        sent = items;
        fixedSent_[g] = list.fixedCount;
    }
    return added;
}

std::vector<uint8_t> DrawStream::start(const Panel &panel, uint32_t frame, uint32_t background)
{
    wire::FrameWriter writer(frame, background, true);
    writer.add(layoutOf(panel));
    for (size_t set = 0; set < modules_.size(); ++set)
        writer.add(wire::Bitmaps{.bitmapSet = static_cast<uint16_t>(set), .bitmaps = modules_[set].bitmaps});
    // The result is not needed: a start frame always carries every gauge.
    addGauges(writer, panel, false);
    background_ = background;
    return writer.take();
}

std::vector<uint8_t> DrawStream::rebuilt(const Panel &panel, uint32_t frame, uint32_t background)
{
    // modulesOf runs before the exchange, so if it throws modules_ keeps the old sets. held keeps
    // the old sets for the comparison.
    std::vector<ModuleBitmaps> held = std::exchange(modules_, modulesOf(panel));
    std::vector<uint64_t> heldHashes;
    for (const ModuleBitmaps &module : held)
        for (const wire::BitmapRecord &bitmap : module.bitmaps)
            heldHashes.push_back(bitmap.hash);
    // Sorted so that each new bitmap can be looked up with binary_search.
    std::sort(heldHashes.begin(), heldHashes.end());
    auto same = [](const std::vector<wire::BitmapRecord> &a, const std::vector<wire::BitmapRecord> &b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                          [](const auto &x, const auto &y) { return x.id == y.id && x.hash == y.hash; });
    };
    wire::FrameWriter writer(frame, background, true);
    writer.add(layoutOf(panel));
    for (size_t set = 0; set < modules_.size(); ++set) {
        // A set whose ids and hashes match the old set at the same number is left out, and the
        // receiver keeps its copy.
        if (set < held.size() && same(modules_[set].bitmaps, held[set].bitmaps))
            continue;
        wire::Bitmaps bitmaps{.bitmapSet = static_cast<uint16_t>(set), .bitmaps = modules_[set].bitmaps};
        for (wire::BitmapRecord &bitmap : bitmaps.bitmaps)
            if (std::binary_search(heldHashes.begin(), heldHashes.end(), bitmap.hash)) {
                bitmap.palette.clear();
                // A bitmap whose hash any old set had goes with empty palette and indices: only
                // its header is encoded, and the receiver fills it from its own copy.
                bitmap.indices.clear();
            }
        writer.add(bitmaps);
    }
    // The old gauges' items are dropped; addGauges sizes and fills them again from this panel.
    sent_.clear();
    addGauges(writer, panel, false);
    background_ = background;
    return writer.take();
}

std::vector<uint8_t> DrawStream::resync(const Panel &panel, uint32_t frame, uint32_t background)
{
    // Not marked whole, so the receiver keeps its layout and bitmaps.
    wire::FrameWriter writer(frame, background, false);
    addGauges(writer, panel, false);
    background_ = background;
    return writer.take();
}

std::vector<uint8_t> DrawStream::next(const Panel &panel, uint32_t frame, uint32_t background)
{
    wire::FrameWriter writer(frame, background, false);
    const bool added = addGauges(writer, panel, true);
    // When only the background changed, a frame with no messages is still returned so the receiver
    // repaints.
    if (!added && background == background_)
        return {};
    background_ = background;
    return writer.take();
}

} // namespace host::render
