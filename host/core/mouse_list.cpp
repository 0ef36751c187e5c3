/*
 * Resolves a nested mouse list into gauge pixels, one step per record, while a stack of open
 * parents supplies each record's origin, help id and covering area. step reads the record at
 * index_ and offsets its box by the innermost open parent, or by the gauge when no parent is open.
 * It then pushes on a parent record and pops on a parent-end. clickAreas drives a walk until the
 * end record or maxRecords and keeps the click-area records whose resolved corner fits 32 bits.
 */
#include "mouse_list.h"

#include "record_limits.h"

namespace host {

MouseListWalk::MouseListWalk(const MouseRect *rects, int64_t gaugeWidth, int64_t gaugeHeight)
    : rects_(rects), gaugeWidth_(gaugeWidth), gaugeHeight_(gaugeHeight)
{
}

MouseListEntry MouseListWalk::step()
{
    const MouseRect &rect = rects_[index_];
    // With no parent open, a record sits in the gauge at origin 0, 0, with no help id, and counts
    // as whole.
    const Open outer = open_.empty() ? Open{nullptr, 0, {0, 0, gaugeWidth_, gaugeHeight_}, 0, true} : open_.back();
    const Box &box = rect.box;
    // For example, an all-zero parent inside a parent at {10, 20, 100, 50} resolves to {10, 20,
    // 100, 50}.
    const bool whole = rect.kind == MouseParent && !box.x && !box.y && !box.width && !box.height;
    MouseListEntry entry{
        .rect = &rect,
        .index = index_,
        .area = {outer.area.x + box.x, outer.area.y + box.y, whole ? outer.area.width : box.width,
                 whole ? outer.area.height : box.height},
        .whole = whole,
        .helpId = outer.helpId,
        .parent = outer.rect,
        .parentIndex = outer.index,
        .parentArea = outer.area,
        .parentWhole = outer.whole,
    };
    // This is cleared on every step, so unbalanced() is true only right after the parent-end that
    // found nothing to close.
    unbalanced_ = false;
    switch (rect.kind) {
    case MouseEnd:
        ended_ = true;
        break;
    case MouseParent:
        if (rect.helpId)
            entry.helpId = rect.helpId;
        // The pushed whole flag stays true only while every parent down to this one is all zeros,
        // which is what parentWhole then reports.
        open_.push_back({&rect, index_, entry.area, entry.helpId, whole && outer.whole});
        break;
    case MouseParentEnd:
        if (open_.empty())
            unbalanced_ = true;
        else
            open_.pop_back();
        break;
    default:
        break;
    }
    ++index_;
    return entry;
}

std::vector<size_t> MouseListWalk::openParents() const
{
    std::vector<size_t> indexes;
    for (const Open &parent : open_)
        indexes.push_back(parent.index);
    return indexes;
}

std::vector<ClickArea> clickAreas(const MouseRect *rects, size_t maxRecords)
{
    auto fits = [](int64_t value) { return value >= INT32_MIN && value <= INT32_MAX; };
    std::vector<ClickArea> areas;
    if (!rects)
        return areas;
    // No gauge size is passed, because a click area keeps its own width and height rather than the
    // covered area's.
    MouseListWalk walk(rects);
    while (walk.index() < maxRecords && !walk.ended()) {
        const MouseListEntry entry = walk.step();
        const MouseArea &area = entry.area;
        // The origins are 64-bit sums, and a corner outside int32 is dropped. The width and height
        // kept are the record's own box values.
        if (entry.rect->kind == MouseClickArea && fits(area.x) && fits(area.y))
            areas.push_back({entry.rect,
                             {static_cast<int32_t>(area.x), static_cast<int32_t>(area.y), entry.rect->box.width,
                              entry.rect->box.height},
                             entry.helpId});
    }
    return areas;
}

std::vector<ClickArea> clickAreas(const MouseRect *rects)
{
    return clickAreas(rects, MaxMouseRecords);
}

} // namespace host
