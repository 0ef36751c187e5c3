// What the live panel hears from FlightGear and tells the pages of the key
// events: the link feeds the host variables before every frame, and every
// key event goes to the pages, gathered by who caused it.
#include "live_panel.h"

#include "flightgear_link.h"
#include "messages.h"
#include "numbers.h"

#include <nlohmann/json.hpp>

namespace host::serve {

using json = nlohmann::json;

void LivePanel::feedFromLink()
{
    if (!link_)
        return;
    link_->feed(host_);
    const std::vector<std::string> lines = link_->takeLog();
    if (!lines.empty()) {
        const json message = {{"type", messages::Log}, {"source", "flightgear"}, {"lines", lines}};
        sendText(Everyone, jsonText(message));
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
