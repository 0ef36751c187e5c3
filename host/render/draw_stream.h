// A panel sent as the drawing's messages (draw_list.h): a frame that starts
// a receiver from nothing, then frame by frame what changed, so that the
// receiver draws the panel's very pixels with the drawing library alone.
//
// The stream remembers what a receiver that got every frame holds: each
// gauge's items as last sent and each module's bitmaps. Every frame it
// makes is of the panel as last prepared (Panel::prepare), and leaves the
// receivers it is sent to holding that.
#pragma once

#include "draw_list.h"
#include "panel.h"

#include <cstdint>
#include <string>
#include <vector>

namespace host::render {

class DrawStream {
public:
    // Reads the bitmaps of the panel's modules; throws HostError when it
    // cannot.
    explicit DrawStream(const Panel &panel);

    // For a receiver that holds nothing: the layout, every module's
    // bitmaps and every gauge in full.
    std::vector<uint8_t> start(const Panel &panel, uint32_t frame, uint32_t background);
    // For receivers that held the panel before it was built again with a
    // module file replaced: the layout, the bitmaps of each module whose
    // bitmaps changed (those the receivers hold already sent by hash), and
    // every gauge in full. Throws HostError when the bitmaps cannot be read.
    std::vector<uint8_t> rebuilt(const Panel &panel, uint32_t frame, uint32_t background);
    // For a receiver that holds the bitmaps but missed frames: every gauge
    // in full.
    std::vector<uint8_t> resync(const Panel &panel, uint32_t frame, uint32_t background);
    // For receivers that got every frame: what changed since the last;
    // empty when nothing did.
    std::vector<uint8_t> next(const Panel &panel, uint32_t frame, uint32_t background);

private:
    struct ModuleBitmaps {
        std::string path;
        std::vector<wire::BitmapRecord> bitmaps;
    };

    // The modules of the panel in the order their gauges first appear.
    static std::vector<ModuleBitmaps> modulesOf(const Panel &panel);
    wire::Layout layoutOf(const Panel &panel) const;
    // Adds each gauge's text pictures and draw list: all, or with changed
    // only what differs from what was sent. Returns whether any was added.
    bool addGauges(wire::FrameWriter &frame, const Panel &panel, bool changed);

    std::vector<ModuleBitmaps> modules_;
    std::vector<std::vector<DrawItem>> sent_; // each gauge's items as sent
    std::vector<size_t> fixedSent_;
    uint32_t background_ = 0;
};

} // namespace host::render
