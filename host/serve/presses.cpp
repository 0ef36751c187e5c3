// A page's presses: held from pointer down to pointer up, so that what a
// press moves onto a spring stays there until the page lets go.
#include "live_panel.h"

#include "gauge_explanation.h"
#include "messages.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <utility>

namespace host::serve {
namespace {

// Panel pixel (px, py) to the gauge's own, as the renderer scales it; a
// point beyond the gauge lies beyond its edges.
std::pair<int32_t, int32_t> gaugePoint(const render::Panel::Slot &slot, double px, double py)
{
    const render::IRect &r = slot.entry.rect;
    const int gw = slot.renderer->width(), gh = slot.renderer->height();
    const double gx = std::floor((px - r.x + 0.5) * gw / r.width);
    const double gy = std::floor((py - r.y + 0.5) * gh / r.height);
    const auto toInt = [](double v) { return static_cast<int32_t>(std::clamp(v, -1e9, 1e9)); };
    return {toInt(gx), toInt(gy)};
}

// The gauge under panel pixel (px, py), as its place among the slots.
std::optional<size_t> slotAt(const std::vector<render::Panel::Slot> &slots, double px, double py)
{
    for (size_t index = 0; index < slots.size(); ++index) {
        const render::IRect &r = slots[index].entry.rect;
        if (px >= r.x && py >= r.y && px < r.right() && py < r.bottom())
            return index;
    }
    return std::nullopt;
}

} // namespace


std::optional<std::string> LivePanel::press(ClientId client, double x, double y)
{
    // One pointer a page: a press not let go yet is let go first.
    release(client);
    // In the pixels of what the page shows: the panel, or its screen.
    const render::Panel &shown = panelOf(client);
    const double px = std::floor(x), py = std::floor(y);
    if (px < 0 || py < 0 || px >= shown.width() || py >= shown.height())
        return "press outside the panel";
    const std::optional<size_t> index = slotAt(shown.gauges(), px, py);
    if (!index)
        return std::nullopt; // between gauges: nothing there to press
    const render::Panel::Slot &slot = shown.gauges()[*index];
    const auto [gx, gy] = gaugePoint(slot, px, py);
    const std::string outer = std::exchange(eventSource_, "click");
    const std::vector<KeyEvent> events = host_.click(*slot.gauge, gx, gy);
    flushEvents();
    eventSource_ = outer;
    if (std::vector<const SpringInfo *> springs = springsHeldBy(events); !springs.empty())
        presses_[client] = std::move(springs);
    if (const std::optional<size_t> area = host_.areaAt(*slot.gauge, gx, gy))
        grips_[client] = Grip{.slot = *index, .area = *area};
    sendStateIfChanged();
    return std::nullopt;
}

void LivePanel::drag(ClientId client, double x, double y)
{
    const auto found = grips_.find(client);
    const render::Panel &shown = panelOf(client);
    if (found == grips_.end() || found->second.slot >= shown.gauges().size())
        return;
    // The pointer may leave the gauge while it holds a lever: the point is
    // read in the gauge's pixels all the same, and the host keeps it inside
    // the area.
    const render::Panel::Slot &slot = shown.gauges()[found->second.slot];
    const auto [gx, gy] = gaugePoint(slot, std::floor(x), std::floor(y));
    const std::string outer = std::exchange(eventSource_, "click");
    host_.drag(*slot.gauge, found->second.area, gx, gy);
    flushEvents();
    eventSource_ = outer;
}

void LivePanel::release(ClientId client)
{
    grips_.erase(client);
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

void LivePanel::point(ClientId client, double x, double y)
{
    const render::Panel &shown = panelOf(client);
    const double px = std::floor(x), py = std::floor(y);
    nlohmann::json reply = {{"type", messages::Pointed}, {"x", px}, {"y", py}, {"gauge", nullptr}};
    if (const std::optional<size_t> index = slotAt(shown.gauges(), px, py)) {
        const render::Panel::Slot &slot = shown.gauges()[*index];
        const auto [gx, gy] = gaugePoint(slot, px, py);
        reply["gauge"] = *index;
        reply["name"] = slot.gauge->name();
        reply["answer"] = nlohmann::json::parse(render::pointAnswerJson(render::answerAt(host_, *slot.gauge, gx, gy)));
    }
    sendText(client, reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void LivePanel::farewell(ClientId client)
{
    release(client);
    clients_.erase(client);
    if (inspecting_.erase(client))
        applyInspected();
}

} // namespace host::serve
