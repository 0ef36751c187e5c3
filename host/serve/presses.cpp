// A page's presses: held from pointer down to pointer up, so that what a
// press moves onto a spring stays there until the page lets go.
#include "live_panel.h"

#include <cmath>

namespace host::serve {

std::optional<std::string> LivePanel::press(ClientId client, double x, double y)
{
    // One pointer a page: a press not let go yet is let go first.
    release(client);
    const double px = std::floor(x), py = std::floor(y);
    if (px < 0 || py < 0 || px >= panel_->width() || py >= panel_->height())
        return "press outside the panel";
    for (const render::Panel::Slot &slot : panel_->gauges()) {
        const render::IRect &r = slot.entry.rect;
        if (px < r.x || py < r.y || px >= r.right() || py >= r.bottom())
            continue;
        // Panel pixels to the gauge's own, as the renderer scales it.
        const int gw = slot.renderer->width(), gh = slot.renderer->height();
        const auto gx = static_cast<int32_t>(std::floor((px - r.x + 0.5) * gw / r.width));
        const auto gy = static_cast<int32_t>(std::floor((py - r.y + 0.5) * gh / r.height));
        const std::string outer = std::exchange(eventSource_, "click");
        const std::vector<KeyEvent> events = host_.click(*slot.gauge, gx, gy);
        flushEvents();
        eventSource_ = outer;
        if (std::vector<const SpringInfo *> springs = springsHeldBy(events); !springs.empty())
            presses_[client] = std::move(springs);
        sendStateIfChanged();
        return std::nullopt;
    }
    return std::nullopt; // between gauges: nothing there to press
}

void LivePanel::release(ClientId client)
{
    const auto found = presses_.find(client);
    if (found == presses_.end())
        return;
    const std::vector<const SpringInfo *> springs = std::move(found->second);
    presses_.erase(found);
    const std::string outer = std::exchange(eventSource_, "click");
    releaseSprings(host_, springs);
    flushEvents();
    eventSource_ = outer;
    sendStateIfChanged();
}

void LivePanel::farewell(ClientId client)
{
    release(client);
}

} // namespace host::serve
