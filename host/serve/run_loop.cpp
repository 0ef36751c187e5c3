// The live panel's time: frames at the panel's rate, a script's frames at
// its own, and the pages' messages handled between them.
#include "live_panel.h"

#include "messages.h"
#include "paths.h"
#include "script.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <thread>

namespace host::serve {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Thrown from a script's frame to end it when the server stops.
struct ScriptStopped : std::runtime_error {
    ScriptStopped() : std::runtime_error("stopped") {}
};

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

void LivePanel::serviceInbox(Inbox &inbox)
{
    for (Inbound &inbound : inbox.take()) {
        switch (inbound.kind) {
        case Inbound::Kind::Joined:
            welcome(inbound.client, inbound.text);
            break;
        case Inbound::Kind::Left:
            if (panel_)
                farewell(inbound.client);
            break;
        case Inbound::Kind::CaughtUp:
            if (!panel_)
                break;
            outbox_.send(inbound.client, catchUpFrame(inbound.client));
            break;
        case Inbound::Kind::Text:
            if (!panel_)
                break;
            if (const auto error = handle(inbound.client, inbound.text)) {
                const json reply = {{"type", messages::Error}, {"message", *error}};
                sendText(inbound.client, jsonText(reply));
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
    // A quarter of a frame apart at least, whatever a page sends.
    const auto soon = [&] { nextFrame_ = std::max(Clock::now(), frameAt + period / 4); };
    // A page's action is carried out in the frame that comes at once; a
    // gauge shows what it changed (the key event its mouse area sent, the
    // readout drawn from the variable that event set) only in the frames
    // after that, and the two of them follow straight away: two more
    // frames for each action, whose own frames are a quarter apart.
    if (std::exchange(frameNow_, false))
        answerFramesDue_ = 3;
    if (answerFramesDue_ > 0) {
        --answerFramesDue_;
        nextFrame_ = Clock::now();
    } else {
        while (inbox_ && inbox_->waitUntil(nextFrame_)) {
            serviceInbox(*inbox_);
            if (std::exchange(frameNow_, false)) {
                answerFramesDue_ = 2;
                soon();
                break;
            }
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
        const json message = {{"type", messages::Error}, {"message", modules_->inUserTerms(errors.str())}};
        sendText(Everyone, jsonText(message));
    }
}

} // namespace host::serve
