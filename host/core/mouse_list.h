// Walking a gauge's mouse list: every record with its box resolved to gauge
// pixels. A list nests: a parent record opens an area that later records are
// placed in (their boxes are relative to it) until a parent-end record closes
// it. A parent whose box is all zeros covers the area around it, at the top
// level the whole gauge. The one walk the host's clicks, the area pictures
// and the validator share.
#pragma once

#include "gauge_abi.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host {

// A box in gauge pixels. Origins add up in 64 bits, since a module's boxes
// may be anything.
struct MouseArea {
    int64_t x, y, width, height;
};

// One record of the list as the walk reached it.
struct MouseListEntry {
    const MouseRect *rect;
    size_t index;          // in the list
    // The record's box; width and height are the record's own, or those of
    // the covered area for an all-zero parent.
    MouseArea area;
    bool whole;            // an all-zero parent
    // Help id of the innermost open parent that has one; for a parent, its
    // own when it has one.
    int32_t helpId;
    // The innermost parent open around the record, or none, and the area it
    // covers (the whole gauge when none is open).
    const MouseRect *parent;
    size_t parentIndex;
    MouseArea parentArea;
    bool parentWhole;      // no parent open, or every open one all zeros
};

class MouseListWalk {
public:
    // gaugeWidth and gaugeHeight size what a top-level all-zero parent covers.
    MouseListWalk(const MouseRect *rects, int64_t gaugeWidth = 0, int64_t gaugeHeight = 0);

    // The record the next step reads, for a caller that checks it first.
    const MouseRect *next() const { return rects_ + index_; }
    size_t index() const { return index_; }
    // Reads the next record, opens or closes a parent as it says, and moves
    // on. A parent-end with no parent open changes nothing.
    MouseListEntry step();
    // Reads the next record, and moves on without acting on it.
    void skip() { ++index_; }
    // True once a step read the end record.
    bool ended() const { return ended_; }
    // The list indexes of the parents open now, outermost first.
    std::vector<size_t> openParents() const;
    // True when the last parent-end step had no parent to close.
    bool unbalanced() const { return unbalanced_; }

private:
    struct Open {
        const MouseRect *rect;
        size_t index;
        MouseArea area;
        int32_t helpId;
        bool whole;
    };
    const MouseRect *rects_;
    int64_t gaugeWidth_, gaugeHeight_;
    size_t index_ = 0;
    bool ended_ = false;
    bool unbalanced_ = false;
    std::vector<Open> open_;
};

// A click area of a mouse list with its box resolved to gauge pixels.
struct ClickArea {
    const MouseRect *rect;
    Box box;          // gauge pixels
    int32_t helpId;   // of the innermost enclosing parent, 0 for none
};

// The list's click areas, in list order. A malformed list (an unbalanced
// parent end, a missing end record) is read as far as it makes sense, and
// never past maxRecords; an area whose corner lies beyond 32 bits cannot be
// clicked and is left out.
std::vector<ClickArea> clickAreas(const MouseRect *rects, size_t maxRecords);
std::vector<ClickArea> clickAreas(const MouseRect *rects);

} // namespace host
