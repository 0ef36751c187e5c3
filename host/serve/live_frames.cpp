// The live panel's frames: the host's, and what the pages get of each.
#include "live_panel.h"

#include "messages.h"

#include <nlohmann/json.hpp>

namespace host::serve {

// Key events caused while the link and the boards feed the host, and while the host runs its
// frame, are gathered under "module".
void LivePanel::hostFrame()
{
    eventSource_ = "module";
    feedFromLink();
    host_.frame();
    ++frame_;
}

void LivePanel::tick()
{
    // A paused panel runs no host frame unless one step was asked for, and that step is then used
    // up; frames are sent either way.
    if (!paused_ || stepRequested_) {
        hostFrame();
        stepRequested_ = false;
    }
    sendFrame();
}

void LivePanel::sendFrame()
{
    // Pending key events go out before the frame, so pages get them ahead of the drawing they led
    // to.
    flushEvents();
    background_ = panel_->prepare();
    // While no page watches, the stream falls behind; a page that joins
    // gets the whole panel.
    if (outbox_.watched()) {
        std::vector<uint8_t> changes = stream_->next(*panel_, static_cast<uint32_t>(frame_), background_);
        if (!changes.empty()) {
            // A change makes the cached whole frame stale; sequence_ counts the frames with
            // changes.
            whole_.reset();
            ++sequence_;
            outbox_.send(Everyone, frameMessage(std::move(changes), FrameKind::Changes));
        }
        // A screen no page shows is not drawn; one that joins gets it whole.
        for (auto &[name, view] : screenViews_) {
            // Views without a panel of their own, or shown by no page, are skipped, and their
            // streams are left behind until a page joins.
            if (!view.panel || !shown(view))
                continue;
            view.background = view.panel->prepare();
            std::vector<uint8_t> screenChanges =
                view.stream->next(*view.panel, static_cast<uint32_t>(frame_), view.background);
            if (screenChanges.empty())
                continue;
            view.whole.reset();
            ++view.sequence;
            outbox_.send(Everyone, frameMessage(std::move(screenChanges), FrameKind::Changes, &view));
        }
    }
    sendStateIfChanged();
    sendInspections();
}

MessagePtr LivePanel::frameMessage(std::vector<uint8_t> bytes, FrameKind kind, const ScreenView *view) const
{
    // A screen's frames carry its own sequence and name; the panel's carry sequence_ and an empty
    // screen.
    return std::make_shared<Message>(Message{.binary = true,
                                             .data = std::string(bytes.begin(), bytes.end()),
                                             .sequence = view ? view->sequence : sequence_,
                                             .setup = kind == FrameKind::Setup,
                                             .catchUp = kind == FrameKind::CatchUp,
                                             .screen = view ? view->layout.name : std::string()});
}

void LivePanel::sendText(ClientId client, std::string text)
{
    outbox_.send(client, std::make_shared<Message>(Message{false, std::move(text)}));
}

void LivePanel::sendStateIfChanged()
{
    std::string state = stateText();
    // State goes out only when its text differs from the last one sent.
    if (state == lastState_)
        return;
    lastState_ = state;
    sendText(Everyone, std::move(state));
}

MessagePtr LivePanel::wholeFrame(const std::string &screen)
{
    // Sending the pending changes first means the whole frame made next starts from the same
    // frame_ the other pages reached.
    sendFrame();
    if (const auto found = screenViews_.find(screen); found != screenViews_.end() && found->second.panel) {
        ScreenView &view = found->second;
        // A whole frame is made once per frame: two pages joining in the same frame share one
        // message.
        if (!view.whole || view.wholeAt != frame_) {
            view.background = view.panel->prepare();
            view.whole = frameMessage(view.stream->start(*view.panel, static_cast<uint32_t>(frame_), view.background),
                                      FrameKind::Setup, &view);
            view.wholeAt = frame_;
        }
        return view.whole;
    }
    // An unknown screen name, or a screen with no panel of its own, gets the panel's whole frame.
    if (!whole_ || wholeAt_ != frame_) {
        whole_ = frameMessage(stream_->start(*panel_, static_cast<uint32_t>(frame_), background_), FrameKind::Setup);
        wholeAt_ = frame_;
    }
    return whole_;
}

MessagePtr LivePanel::catchUpFrame(ClientId client)
{
    sendFrame();
    // A client showing a screen is resynced from that screen's stream, and any other from the
    // panel's.
    if (ScreenView *view = screenOf(client))
        return frameMessage(view->stream->resync(*view->panel, static_cast<uint32_t>(frame_), view->background),
                            FrameKind::CatchUp, view);
    return frameMessage(stream_->resync(*panel_, static_cast<uint32_t>(frame_), background_), FrameKind::CatchUp);
}

} // namespace host::serve
