// What the live panel hears from FlightGear and its serial boards, and tells
// the pages of the key events: the link and the boards feed the host
// variables before every frame, and every key event goes to the pages,
// gathered by who caused it.
#include "live_panel.h"

#include "flightgear_link.h"
#include "messages.h"
#include "numbers.h"
#include "serial_boards.h"

#include <nlohmann/json.hpp>

namespace host::serve {

using json = nlohmann::json;

void LivePanel::feedFromLink()
{
    const auto logFrom = [this](const char *source, const std::vector<std::string> &lines) {
        if (!lines.empty())
            sendText(Everyone, jsonText(json{{"type", messages::Log}, {"source", source}, {"lines", lines}}));
    };
    if (link_) {
        link_->feed(host_);
        logFrom("flightgear", link_->takeLog());
    }
    if (!boards_->empty()) {
        boards_->feed(host_);
        logFrom("serial", boards_->takeLog());
    }
}

void LivePanel::logEvent(const KeyEvent &event)
{
    if (!pendingEvents_.empty() && pendingSource_ != eventSource_)
        flushEvents();
    pendingSource_ = eventSource_;
    pendingEvents_.push_back(event);
}

void LivePanel::flushEvents()
{
    if (pendingEvents_.empty())
        return;
    json events = json::array();
    for (const KeyEvent &event : pendingEvents_) {
        const KeyEventInfo *info = keyEventInfo(event.id);
        events.push_back({{"id", event.id}, {"hex", hex(static_cast<uint32_t>(event.id))}, {"name", info ? info->name : ""},
                          {"effect", info ? info->effect : ""}, {"parameter", event.parameter}});
    }
    json message = {{"type", messages::Events}, {"source", pendingSource_}, {"events", events}};
    sendText(Everyone, jsonText(message));
    pendingEvents_.clear();
}

} // namespace host::serve
