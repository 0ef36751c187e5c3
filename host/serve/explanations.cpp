// The inspector: a page names a gauge of the panel; that gauge's
// evaluations keep their traces while any page inspects it, and the page
// gets its inspection (render/gauge_explanation.h) whenever it changes, at most
// InspectionsPerSecond times a second. Nothing of this runs while no page
// inspects.
#include "live_panel.h"

#include "gauge_explanation.h"
#include "messages.h"


namespace host::serve {
namespace {

constexpr int InspectionsPerSecond = 15;

} // namespace

std::optional<std::string> LivePanel::inspect(ClientId client, std::optional<int64_t> slot)
{
    if (!slot) {
        inspecting_.erase(client);
        applyInspected();
        return std::nullopt;
    }
    if (*slot < 0 || static_cast<uint64_t>(*slot) >= panel_->gauges().size())
        return "inspect needs the place of one of the panel's gauges (0 to " +
               std::to_string(panel_->gauges().size() - 1) + "), or null";
    inspecting_[client] = {.slot = static_cast<size_t>(*slot), .sent = {}};
    applyInspected();
    // Its first inspection with the frame the message brings forward.
    nextInspection_ = {};
    return std::nullopt;
}

void LivePanel::applyInspected()
{
    const std::vector<render::Panel::Slot> &slots = panel_->gauges();
    for (auto it = inspecting_.begin(); it != inspecting_.end();)
        it = it->second.slot < slots.size() ? std::next(it) : inspecting_.erase(it);
    for (size_t index = 0; index < slots.size(); ++index) {
        bool inspected = false;
        for (const auto &[client, inspecting] : inspecting_)
            inspected = inspected || inspecting.slot == index;
        slots[index].gauge->setInspected(inspected);
        // Traces of an evaluation nobody looks at would be stale later.
        if (!inspected)
            for (ElementState &state : slots[index].gauge->elements())
                state.trace = {};
    }
    for (auto &[client, inspecting] : inspecting_)
        inspecting.sent.clear();
}

void LivePanel::sendInspections(bool now)
{
    if (inspecting_.empty())
        return;
    const auto time = std::chrono::steady_clock::now();
    if (!now && time < nextInspection_)
        return;
    nextInspection_ = time + std::chrono::milliseconds(1000 / InspectionsPerSecond);
    for (auto &[client, inspecting] : inspecting_) {
        const render::Panel::Slot &slot = panel_->gauges()[inspecting.slot];
        const render::GaugeInspection inspection =
            render::inspectGauge(host_, *slot.gauge, *slot.renderer, bitmaps_.of(slot.gauge->module()));
        std::string text = render::inspectionJson(inspection);
        if (text == inspecting.sent)
            continue;
        inspecting.sent = text;
        text.pop_back();
        sendText(client, "{\"type\":\"" + std::string(messages::Inspection) + "\",\"slot\":" +
                             std::to_string(inspecting.slot) + ",\"frame\":" + std::to_string(frame_) + "," +
                             text.substr(1) + "}");
    }
}

} // namespace host::serve
