// The live panel's frames: the host's, and what the pages get of each.
#include "live_panel.h"

#include "messages.h"

#include <nlohmann/json.hpp>

namespace host::serve {

void LivePanel::hostFrame()
{
    eventSource_ = "module";
    feedFromLink();
    host_.frame();
    ++frame_;
}

void LivePanel::tick()
{
    if (!paused_ || stepRequested_) {
        hostFrame();
        stepRequested_ = false;
    }
    sendFrame();
}

void LivePanel::sendFrame()
{
    flushEvents();
    background_ = panel_->prepare();
    // While no page watches, the stream falls behind; a page that joins
    // gets the whole panel.
    if (outbox_.watched()) {
        std::vector<uint8_t> changes = stream_->next(*panel_, static_cast<uint32_t>(frame_), background_);
        if (!changes.empty()) {
            whole_.reset();
            ++sequence_;
            outbox_.send(Everyone, frameMessage(std::move(changes), FrameKind::Changes));
        }
    }
    sendStateIfChanged();
}

MessagePtr LivePanel::frameMessage(std::vector<uint8_t> bytes, FrameKind kind) const
{
    return std::make_shared<Message>(Message{.binary = true,
                                             .data = std::string(bytes.begin(), bytes.end()),
                                             .sequence = sequence_,
                                             .setup = kind == FrameKind::Setup,
                                             .catchUp = kind == FrameKind::CatchUp});
}

void LivePanel::sendText(ClientId client, std::string text)
{
    outbox_.send(client, std::make_shared<Message>(Message{false, std::move(text)}));
}

void LivePanel::sendStateIfChanged()
{
    std::string state = stateText();
    if (state == lastState_)
        return;
    lastState_ = state;
    sendText(Everyone, std::move(state));
}

MessagePtr LivePanel::wholeFrame()
{
    sendFrame();
    if (!whole_ || wholeAt_ != frame_) {
        whole_ = frameMessage(stream_->start(*panel_, static_cast<uint32_t>(frame_), background_), FrameKind::Setup);
        wholeAt_ = frame_;
    }
    return whole_;
}

MessagePtr LivePanel::catchUpFrame()
{
    sendFrame();
    return frameMessage(stream_->resync(*panel_, static_cast<uint32_t>(frame_), background_), FrameKind::CatchUp);
}

} // namespace host::serve
