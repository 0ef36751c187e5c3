#include "live_panel.h"

#include "flightgear_link.h"
#include "messages.h"
#include "host_model.h"
#include "mouse_list.h"
#include "numbers.h"
#include "paths.h"
#include "record_limits.h"
#include "script.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include <unistd.h>

namespace host::serve {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// A module file is looked at this often for a rebuild.
constexpr auto ReloadInterval = std::chrono::milliseconds(500);
// The largest value a page may set; beyond it no gauge shows anything new.
constexpr double LargestValue = 1e9;

// Thrown from a script's frame to end it when the server stops.
struct ScriptStopped : std::runtime_error {
    ScriptStopped() : std::runtime_error("stopped") {}
};

// Module paths, script errors and FlightGear's log may hold bytes that are
// not UTF-8: they reach the pages replaced, rather than ending the server.
std::string messageText(const json &message)
{
    return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::filesystem::file_time_type writtenAt(const std::string &path, uintmax_t &size)
{
    std::error_code error;
    size = std::filesystem::file_size(path, error);
    if (error)
        size = 0;
    const auto time = std::filesystem::last_write_time(path, error);
    return error ? std::filesystem::file_time_type{} : time;
}

// The script commands of a live panel beyond the core's: the panel line
// adopts the panel being served, and pictures are the pages' business, so
// the commands that write them are taken and do nothing.
void registerLiveCommands(ScriptRunner &script, const std::string &panelFile,
                          const std::function<void(ScriptRunner &)> &adoptPanel)
{
    script.addCommand("panel", "panel PATH", [panelFile, adoptPanel](ScriptRunner &s, const ScriptRunner::Arguments &a) {
        s.expectArguments(a, 1, 1);
        std::error_code error;
        if (std::filesystem::weakly_canonical(s.sourcePath(a[0]), error) !=
            std::filesystem::weakly_canonical(panelFile, error))
            throw ScriptError("this script wants the panel " + a[0] + ", but " + panelFile + " is being served");
        adoptPanel(s);
    });
    for (const char *name : {"render", "renderpanel", "record", "stop"})
        script.addCommand(name, std::string(name) + " ...", [](ScriptRunner &, const ScriptRunner::Arguments &) {});
}

} // namespace

// ---------------------------------------------------------------- panel

LivePanel::LivePanel(LiveOptions options, Outbox &outbox) : options_(std::move(options)), outbox_(outbox)
{
    entries_ = render::readPanelFile(options_.panelFile);
    host_.variables().declareFromFile(options_.panelFile, true);
    // The host runs private copies of the module files, so that a rebuild
    // may rewrite a file in place (which would pull the pages from under a
    // library mapped from it) and a reload finds the new file under a name
    // of its own.
    snapshots_ = std::filesystem::temp_directory_path() /
                 ("gaugehost-serve-" + std::to_string(::getpid()) + "-" +
                  std::to_string(reinterpret_cast<uintptr_t>(this) & 0xffffff));
    std::filesystem::create_directories(snapshots_);
    // Module paths in a panel file are relative to the working folder.
    for (const render::PanelEntry &entry : entries_) {
        if (std::none_of(moduleFiles_.begin(), moduleFiles_.end(),
                         [&](const ModuleFile &file) { return file.path == entry.module; })) {
            ModuleFile file{entry.module};
            file.written = writtenAt(file.path, file.size);
            file.running = snapshot(file.path);
            moduleFiles_.push_back(file);
        }
    }
    if (!options_.flightGear.empty()) {
        const auto [address, port] = link::parseAddress(options_.flightGear, "--flightgear");
        link_ = std::make_unique<link::FlightGearLink>(address, port, host_.variables().table().links());
    }
    // Every key event the modules cause is logged for the pages, then
    // carried out on FlightGear when linked and it can, else as the host
    // model says.
    host_.keyEventEffect = [this, linked = link::linkedEffect([this] { return link_.get(); }, applyKeyEvent)](
                               Host &host, const KeyEvent &event) {
        logEvent(event);
        linked(host, event);
    };
    buildPanel();
    stream_ = std::make_unique<render::DrawStream>(*panel_);
    // One frame, so that the first page sees the gauges as evaluated and
    // the variables they read are known.
    hostFrame();
    background_ = panel_->prepare();
    nextFrame_ = Clock::now();
    nextReloadCheck_ = Clock::now() + ReloadInterval;
}

LivePanel::~LivePanel()
{
    // The panel's renderers refer to the host's gauges; they go first, and
    // the host takes its gauges down as it goes, its key events no longer
    // reaching the link. The copies may go while still loaded: their
    // mappings outlive the names.
    host_.keyEventEffect = applyKeyEvent;
    panel_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(snapshots_, ignored);
}

std::string LivePanel::snapshot(const std::string &path)
{
    namespace fs = std::filesystem;
    const fs::path copy = snapshots_ / (std::to_string(++snapshotCount_) + "-" + fs::path(path).filename().string());
    fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
    // The sound library a module loads by bare name is looked for beside
    // the module: beside the copy, then.
    const fs::path sound = fs::path(path).parent_path() / "GaugeSound.so";
    std::error_code error;
    if (fs::exists(sound, error) && !fs::exists(snapshots_ / "GaugeSound.so", error))
        fs::copy_file(sound, snapshots_ / "GaugeSound.so", error);
    return copy.string();
}

std::vector<render::PanelEntry> LivePanel::runningEntries() const
{
    std::vector<render::PanelEntry> entries = entries_;
    for (render::PanelEntry &entry : entries)
        for (const ModuleFile &file : moduleFiles_)
            if (file.path == entry.module)
                entry.module = file.running;
    return entries;
}

std::string LivePanel::originalOf(const std::string &running) const
{
    for (const ModuleFile &file : moduleFiles_)
        if (file.running == running)
            return file.path;
    return running;
}

void LivePanel::buildPanel()
{
    panel_ = std::make_unique<render::Panel>(host_, runningEntries(), bitmaps_);
    panel_->setAmbient(options_.ambient);
    // A new panel: a page that misses its first frame needs the whole.
    whole_.reset();
    ++sequence_;
}

void LivePanel::feedFromLink()
{
    if (!link_)
        return;
    link_->feed(host_);
    const std::vector<std::string> lines = link_->takeLog();
    if (!lines.empty()) {
        const json message = {{"type", messages::Log}, {"source", "flightgear"}, {"lines", lines}};
        sendText(Everyone, messageText(message));
    }
}

void LivePanel::hostFrame()
{
    eventSource_ = "module";
    feedFromLink();
    host_.frame();
    ++frame_;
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
    sendText(Everyone, messageText(message));
    pendingEvents_.clear();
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

void LivePanel::welcome(ClientId client)
{
    if (!panel_) {
        joinedWithoutPanel_ = true;
        return;
    }
    sendText(client, helloText());
    outbox_.send(client, wholeFrame());
}

std::string LivePanel::helloText() const
{
    json gauges = json::array();
    json areas = json::array();
    // Failure key to the gauges that list it, and what it does to each.
    struct FailureSeen {
        std::set<std::string> gauges;
        std::set<int32_t> actions;
        std::map<int32_t, std::vector<std::string>> gaugesByAction;
    };
    std::map<int32_t, FailureSeen> failures;
    for (size_t index = 0; index < panel_->gauges().size(); ++index) {
        const render::Panel::Slot &slot = panel_->gauges()[index];
        const render::IRect &rect = slot.entry.rect;
        const int gw = slot.renderer->width(), gh = slot.renderer->height();
        const std::vector<bool> lit = litSet(*slot.gauge);
        gauges.push_back({{"name", slot.gauge->name()},
                          {"module", originalOf(slot.entry.module)},
                          {"x", rect.x},
                          {"y", rect.y},
                          {"width", rect.width},
                          {"height", rect.height},
                          {"gaugeWidth", gw},
                          {"gaugeHeight", gh},
                          {"lit", std::find(lit.begin(), lit.end(), true) != lit.end()}});
        // Mouse areas in panel pixels: the gauge's pixels scaled into its rectangle.
        const double sx = gw > 0 ? double(rect.width) / gw : 1.0, sy = gh > 0 ? double(rect.height) / gh : 1.0;
        std::string tooltipText;
        for (MouseListWalk walk(slot.gauge->header().mouseRects, gw, gh);
             slot.gauge->header().mouseRects && walk.index() < MaxMouseRecords && !walk.ended();) {
            const MouseListEntry entry = walk.step();
            if (entry.rect->kind == MouseTooltipText && entry.rect->tooltipText)
                tooltipText = entry.rect->tooltipText;
        }
        for (MouseListWalk walk(slot.gauge->header().mouseRects, gw, gh);
             slot.gauge->header().mouseRects && walk.index() < MaxMouseRecords && !walk.ended();) {
            const MouseListEntry entry = walk.step();
            const MouseRect &r = *entry.rect;
            if (r.kind != MouseClickArea && r.kind != MouseParent)
                continue;
            const MouseArea &a = entry.area;
            const int32_t help = r.kind == MouseParent ? r.helpId : entry.helpId;
            json area = {{"gauge", index},
                         {"kind", r.kind == MouseParent ? "parent" : "click"},
                         {"x", rect.x + a.x * sx},
                         {"y", rect.y + a.y * sy},
                         {"width", double(a.width) * sx},
                         {"height", double(a.height) * sy},
                         {"cursor", r.kind == MouseClickArea ? r.cursor : 0},
                         {"help", help},
                         // The host's words for the help id; a gauge's own tooltip text first.
                         {"tooltip", !tooltipText.empty() ? tooltipText
                                     : helpText(help)  ? std::string(helpText(help))
                                                       : std::string()}};
            if (r.kind == MouseClickArea) {
                const KeyEventInfo *info = r.eventId ? keyEventInfo(r.eventId) : nullptr;
                area["event"] = r.eventId;
                area["eventName"] = info ? info->name : "";
                area["function"] = r.function != nullptr;
            }
            areas.push_back(std::move(area));
        }
        for (const ElementState &state : slot.gauge->elements())
            for (size_t i = 0; state.element->failures && i < MaxFailureRecords && state.element->failures[i].key;
                 ++i) {
                FailureSeen &seen = failures[state.element->failures[i].key];
                const int32_t action = state.element->failures[i].action;
                seen.gauges.insert(slot.gauge->name());
                seen.actions.insert(action);
                std::vector<std::string> &named = seen.gaugesByAction[action];
                if (std::find(named.begin(), named.end(), slot.gauge->name()) == named.end())
                    named.push_back(slot.gauge->name());
            }
    }
    json variables = json::array();
    for (const VariableInfo &info : host_.variables().table().all())
        if (host_.variables().readIds().count(info.id)) {
            json variable = {{"id", info.id},
                             {"name", info.name},
                             {"unit", info.unit},
                             {"meaning", info.meaning},
                             {"min", info.minimum},
                             {"max", info.maximum},
                             {"int32", info.int32},
                             {"linked", link_ != nullptr && link_->drives(info.id)}};
            if (!info.pilotName.empty())
                variable["pilot"] = {{"name", info.pilotName}, {"unit", info.pilotUnit}, {"scale", info.pilotScale}};
            variables.push_back(std::move(variable));
        }
    // Numbers the gauges read that nothing declares: the page says so.
    json undeclared = json::array();
    for (const int32_t id : undeclaredReads(host_))
        undeclared.push_back({{"id", id}, {"line", declarationHint(id)}});
    json failureList = json::array();
    for (const auto &[key, seen] : failures) {
        // "Vsi reads zero; Asi, Altimetro hold their last reading"
        std::string effect;
        for (const auto &[action, gauges] : seen.gaugesByAction) {
            const char *words = failureActionWords(action);
            if (!words)
                continue;
            std::string names;
            for (const std::string &gauge : gauges)
                names += (names.empty() ? "" : ", ") + gauge;
            effect += (effect.empty() ? "" : "; ") + names + " " + words;
        }
        const char *name = failureName(key);
        failureList.push_back({{"key", key},
                               {"name", name ? name : "failure " + std::to_string(key)},
                               {"effect", effect.empty() ? "no effect on these gauges" : effect},
                               {"gauges", seen.gauges},
                               {"actions", seen.actions}});
    }
    json hello = {{"type", messages::Hello},
                  {"panel", {{"width", panel_->width()}, {"height", panel_->height()}, {"file", options_.panelFile}}},
                  {"rate", options_.rate},
                  {"drawing", render::wire::FormatVersion},
                  {"ambient", panel_->ambient()},
                  {"gauges", gauges},
                  {"areas", areas},
                  {"variables", variables},
                  {"undeclared", undeclared},
                  {"failures", failureList},
                  {"state", json::parse(stateText())}};
    return messageText(hello);
}

std::string LivePanel::stateText() const
{
    json values = json::object();
    json linked = json::array();
    const std::vector<VariableInfo> &known = host_.variables().table().all();
    if (link_)
        for (const VariableInfo &info : known)
            if (link_->drives(info.id))
                linked.push_back(info.name);
    for (const VariableInfo &info : known)
        if (host_.variables().readIds().count(info.id)) {
            const double value = host_.variables().get(info.id);
            values[info.name] = std::isfinite(value) ? json(value) : json(nullptr);
        }
    json state = {{"type", messages::State},
                  {"frame", frame_},
                  {"paused", paused_},
                  {"lights", panelLit(host_)},
                  {"night", panel_->night()},
                  {"ambient", panel_->ambient()},
                  {"failures", host_.activeFailures()},
                  {"link", link_ ? json(link::stateName(link_->state())) : json(nullptr)},
                  {"linked", linked},
                  {"variables", values}};
    return messageText(state);
}

// ---------------------------------------------------------------- messages

// A page's message and its fields, each read as the handlers need it.
struct PageMessage {
    const json &fields;
    std::string_view type;

    // A finite number within LargestValue.
    std::optional<double> number(const char *name) const
    {
        const auto found = fields.find(name);
        if (found == fields.end() || !found->is_number())
            return std::nullopt;
        const double value = found->get<double>();
        if (!std::isfinite(value) || std::fabs(value) > LargestValue)
            return std::nullopt;
        return value;
    }
    std::optional<bool> flag(const char *name) const
    {
        const auto found = fields.find(name);
        if (found == fields.end() || !found->is_boolean())
            return std::nullopt;
        return found->get<bool>();
    }
};

// Each message type a page may send, and its handler; "drawn" is the
// network thread's own.
const std::vector<LivePanel::Handler> &LivePanel::handlers()
{
    static const std::vector<Handler> table = {
        {messages::Press, &LivePanel::onPress},   {messages::Click, &LivePanel::onPress},
        {messages::Release, &LivePanel::onRelease}, {messages::Set, &LivePanel::onSet},
        {messages::Lights, &LivePanel::onLights}, {messages::Pause, &LivePanel::onPause},
        {messages::Step, &LivePanel::onStep},     {messages::Fail, &LivePanel::onFail},
        {messages::Ambient, &LivePanel::onAmbient},
    };
    return table;
}

std::optional<std::string> LivePanel::handle(ClientId client, const std::string &text)
{
    constexpr size_t MaxMessage = 4096;
    if (text.size() > MaxMessage)
        return "message longer than " + std::to_string(MaxMessage) + " bytes";
    const json message = json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object())
        return "not a JSON object";
    const auto type = message.find("type");
    if (type == message.end() || !type->is_string())
        return "no \"type\"";
    const std::string kind = type->get<std::string>();
    for (const Handler &handler : handlers())
        if (kind == handler.type) {
            std::optional<std::string> error = (this->*handler.handle)(client, PageMessage{message, handler.type});
            // What a page did shows at once, in the controls and in a frame
            // made now rather than at the next frame's time.
            if (!error) {
                sendStateIfChanged();
                frameNow_ = true;
            }
            return error;
        }
    return "unknown message type \"" + kind.substr(0, 64) + "\"";
}

std::optional<std::string> LivePanel::onPress(ClientId client, const PageMessage &message)
{
    const auto x = message.number("x"), y = message.number("y");
    if (!x || !y)
        return std::string(message.type) + " needs numbers x and y";
    if (auto error = press(client, *x, *y))
        return error;
    // A click is a press let go at once.
    if (message.type == messages::Click)
        release(client);
    return std::nullopt;
}

std::optional<std::string> LivePanel::onRelease(ClientId client, const PageMessage &)
{
    release(client);
    return std::nullopt;
}

std::optional<std::string> LivePanel::onSet(ClientId, const PageMessage &message)
{
    const auto variable = message.fields.find("variable");
    std::optional<VariableName> name; // a name, a pilot's name or a number
    if (variable != message.fields.end() && variable->is_string())
        name = findVariableName(host_, variable->get<std::string>());
    else if (variable != message.fields.end() && variable->is_number_integer())
        name = findVariableName(host_, std::to_string(variable->get<int64_t>()));
    if (!name)
        return "unknown host variable";
    if (link_ && link_->drives(name->id))
        return "FlightGear drives this variable";
    const auto value = message.number("value");
    if (!value)
        return "set needs a finite number value within 1e9";
    host_.variables().set(name->id, name->toHost(*value));
    return std::nullopt;
}

std::optional<std::string> LivePanel::onLights(ClientId, const PageMessage &message)
{
    const auto on = message.flag("on");
    if (!on)
        return "lights needs on true or false";
    setPanelLights(host_, *on);
    return std::nullopt;
}

std::optional<std::string> LivePanel::onPause(ClientId, const PageMessage &message)
{
    const auto paused = message.flag("paused");
    if (!paused)
        return "pause needs paused true or false";
    paused_ = *paused;
    return std::nullopt;
}

std::optional<std::string> LivePanel::onStep(ClientId, const PageMessage &)
{
    stepRequested_ = true;
    return std::nullopt;
}

std::optional<std::string> LivePanel::onFail(ClientId, const PageMessage &message)
{
    const auto key = message.number("key");
    const auto on = message.flag("on");
    if (!key || !on || *key != std::floor(*key) || std::fabs(*key) > INT32_MAX)
        return "fail needs a whole number key and on true or false";
    host_.setFailure(static_cast<int32_t>(*key), *on);
    return std::nullopt;
}

std::optional<std::string> LivePanel::onAmbient(ClientId, const PageMessage &message)
{
    const auto value = message.number("value");
    if (!value || *value < 0.0 || *value > 1.0)
        return "ambient needs a value from 0 to 1";
    panel_->setAmbient(*value);
    return std::nullopt;
}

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

// ---------------------------------------------------------------- time

void LivePanel::serviceInbox(Inbox &inbox)
{
    for (Inbound &inbound : inbox.take()) {
        switch (inbound.kind) {
        case Inbound::Kind::Joined:
            welcome(inbound.client);
            break;
        case Inbound::Kind::Left:
            if (panel_)
                farewell(inbound.client);
            break;
        case Inbound::Kind::CaughtUp:
            if (!panel_)
                break;
            outbox_.send(inbound.client, catchUpFrame());
            break;
        case Inbound::Kind::Text:
            if (!panel_)
                break;
            if (const auto error = handle(inbound.client, inbound.text)) {
                const json reply = {{"type", messages::Error}, {"message", *error}};
                sendText(inbound.client, messageText(reply));
            }
            break;
        }
    }
}

void LivePanel::pace()
{
    const double rate = script_ ? script_->frameRate() : options_.rate;
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
    const auto frameAt = nextFrame_;
    nextFrame_ += period;
    const auto now = Clock::now();
    // After a stall, time starts afresh rather than racing to catch up.
    if (nextFrame_ < now - std::chrono::milliseconds(250))
        nextFrame_ = now;
    while (inbox_ && inbox_->waitUntil(nextFrame_)) {
        serviceInbox(*inbox_);
        if (std::exchange(frameNow_, false)) {
            // A quarter of a frame apart at least, whatever a page sends.
            nextFrame_ = std::max(Clock::now(), frameAt + period / 4);
            break;
        }
    }
    std::this_thread::sleep_until(nextFrame_);
}

void LivePanel::run(Inbox &inbox, const std::function<bool()> &stopRequested)
{
    inbox_ = &inbox;
    stopRequested_ = &stopRequested;
    if (!options_.scriptFile.empty()) {
        do
            playScript(inbox, stopRequested);
        while (options_.loop && !stopRequested());
    }
    while (!stopRequested()) {
        serviceInbox(inbox);
        checkReload();
        if (panel_)
            tick();
        pace();
    }
}

void LivePanel::playScript(Inbox &inbox, const std::function<bool()> &stopRequested)
{
    std::ifstream file(options_.scriptFile);
    if (!file)
        throw HostError("cannot open the script " + options_.scriptFile);
    std::ostringstream discard;
    ScriptRunner script(host_, discard);
    script.setSourceFolder(folderOf(options_.scriptFile));
    registerLiveCommands(script, options_.panelFile, [this](ScriptRunner &s) {
        const render::Panel::Slot &first = panel_->gauges().front();
        s.setModule(first.gauge->module());
        s.setGauge(*first.gauge);
    });
    // Each script frame is a live frame: drawn, sent and kept in time; the
    // pages' messages are handled between frames, and a pause holds the
    // script's time.
    script.setFramePacer([&] {
        // Between frames, what happens is the script's doing (or a page's).
        eventSource_ = "script";
        ++frame_;
        sendFrame();
        do {
            if (stopRequested())
                throw ScriptStopped();
            pace();
            serviceInbox(inbox);
            checkReload();
            if (paused_ && !stepRequested_)
                sendFrame();
        } while (paused_ && !stepRequested_);
        stepRequested_ = false;
    });
    // In a frame, key events are the modules' own.
    script.setFrameFeed([this] {
        eventSource_ = "module";
        feedFromLink();
    });
    script_ = &script;
    eventSource_ = "script";
    std::ostringstream errors;
    const int status = script.run(file, options_.scriptFile, errors);
    script_ = nullptr;
    eventSource_ = "module";
    if (status != 0 && !stopRequested()) {
        const json message = {{"type", messages::Error}, {"message", errors.str()}};
        sendText(Everyone, messageText(message));
    }
}

// ---------------------------------------------------------------- reload

void LivePanel::checkReload()
{
    const auto now = Clock::now();
    if (now < nextReloadCheck_)
        return;
    nextReloadCheck_ = now + ReloadInterval;
    for (ModuleFile &file : moduleFiles_) {
        uintmax_t size = 0;
        const auto written = writtenAt(file.path, size);
        if (written == file.written && size == file.size && panel_)
            continue;
        // A file still being written changes again before the next look.
        file.written = written;
        file.size = size;
        const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        std::this_thread::sleep_until(settled);
        uintmax_t sizeNow = 0;
        if (writtenAt(file.path, sizeNow) != written || sizeNow != size)
            continue;
        reloadModule(file);
    }
}

bool LivePanel::reloadModule(ModuleFile &file)
{
    const std::string &path = file.path;
    auto report = [&](std::string_view type, const std::string &error) {
        json message = {{"type", type}, {"module", path}};
        if (!error.empty())
            message["error"] = error;
        sendText(Everyone, messageText(message));
    };
    // Try the new file first, in a host of its own, so that a file that does
    // not load leaves the running module alone.
    std::string fresh;
    try {
        fresh = snapshot(path);
        Host scratch{hostModel()};
        Module &module = scratch.loadModule(fresh);
        for (const render::PanelEntry &entry : entries_)
            if (entry.module == path && !module.findGauge(entry.gauge))
                throw HostError("the new file has no gauge \"" + entry.gauge + "\"");
        render::loadModuleBitmaps(fresh);
    } catch (const std::exception &error) {
        std::error_code ignored;
        if (!fresh.empty())
            std::filesystem::remove(fresh, ignored);
        report(messages::ReloadFailed, error.what());
        return false;
    }
    // A script playing keeps its current gauge, by name.
    std::string scriptGauge;
    if (script_) {
        try {
            scriptGauge = script_->gauge().name();
        } catch (const std::exception &) {
        }
    }
    panel_.reset();
    if (Module *old = host_.findModule(file.running)) {
        bitmaps_.forget(*old);
        // The old module is unloaded even when a gauge of it fails its
        // take-down; that fault is the old file's and must not stop the
        // server, so the new file goes in all the same.
        try {
            host_.unloadModule(*old);
        } catch (const std::exception &error) {
            std::cerr << "gaugehost serve: " << path << ": the old module's take-down failed: " << error.what() << "\n";
        }
    }
    std::error_code ignored;
    std::filesystem::remove(file.running, ignored);
    file.running = fresh;
    try {
        buildPanel();
    } catch (const std::exception &error) {
        report(messages::ReloadFailed, error.what());
        return false;
    }
    if (script_)
        for (const render::Panel::Slot &slot : panel_->gauges())
            if (slot.gauge->name() == scriptGauge) {
                script_->setModule(slot.gauge->module());
                script_->setGauge(*slot.gauge);
                break;
            }
    report(messages::Reloaded, "");
    sendText(Everyone, helloText());
    // The pages hold the old panel's bitmaps: only those that changed go,
    // unless a page joined while there was no panel and holds none.
    background_ = panel_->prepare();
    whole_.reset();
    std::vector<uint8_t> frame;
    try {
        frame = std::exchange(joinedWithoutPanel_, false)
                    ? stream_->start(*panel_, static_cast<uint32_t>(frame_), background_)
                    : stream_->rebuilt(*panel_, static_cast<uint32_t>(frame_), background_);
    } catch (const std::exception &error) {
        panel_.reset();
        report(messages::ReloadFailed, error.what());
        return false;
    }
    outbox_.send(Everyone, frameMessage(std::move(frame), FrameKind::Setup));
    return true;
}

} // namespace host::serve
