// The panel file read again when it changes on disk, as the module files
// are: a cockpit builder who edits a screen's lines sees every page that
// shows it follow, and one who moves a gauge on the panel sees the panel
// built anew.
#include "live_panel.h"

#include "host_error.h"
#include "messages.h"
#include "panel_description.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>
#include <utility>

namespace host::serve {
namespace {

bool sameGauges(const std::vector<render::PanelEntry> &a, const std::vector<render::PanelEntry> &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto &x, const auto &y) {
        return x.module == y.module && x.gauge == y.gauge && x.rect == y.rect;
    });
}

} // namespace

std::string LivePanel::currentPanelText() const
{
    try {
        return render::readPanelText(options_.panelFile);
    } catch (const HostError &) {
        return {}; // gone for a moment, as an editor saves
    }
}

bool LivePanel::panelFileChanged()
{
    const auto now = std::chrono::steady_clock::now();
    if (now < nextPanelLook_)
        return false;
    nextPanelLook_ = now + ModuleFiles::ReloadInterval;
    std::string text = currentPanelText();
    if (text == panelText_ || text.empty())
        return false; // the same, or gone for a moment (an editor's save)
    // A file still being written changes again a moment later.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (currentPanelText() != text)
        return false;
    panelText_ = std::move(text);
    return true;
}

void LivePanel::reloadPanelFile()
{
    auto report = [&](std::string_view type, const std::string &error) {
        nlohmann::json message = {{"type", type}, {"module", options_.panelFile}};
        if (!error.empty())
            message["error"] = error;
        sendText(Everyone, jsonText(message));
    };
    render::PanelLayout layout;
    try {
        layout = render::parsePanelLayout(panelText_, options_.panelFile);
    } catch (const std::exception &error) {
        report(messages::ReloadFailed, error.what());
        return;
    }
    std::vector<render::PanelEntry> &entries = layout.entries;
    std::vector<render::Screen> &screens = layout.screens;
    const bool gaugesMoved = !sameGauges(entries, entries_);
    if (!gaugesMoved) {
        // Only the screens changed: they are drawn anew over the gauges
        // the panel flies.
        entries_ = std::move(entries);
        screens_ = std::move(screens);
        if (!panel_)
            return;
        buildScreens();
        report(messages::Reloaded, "");
        announceRebuilt(std::exchange(joinedWithoutPanel_, false));
        return;
    }
    // The new panel, built first in a host of its own from the files as
    // they are, so that one that does not build leaves this one flying.
    try {
        Host scratch{hostModel()};
        scratch.variables().declareFromFile(options_.panelFile, true);
        render::BitmapLibrary bitmaps;
        render::Panel trial(scratch, entries, bitmaps);
        for (const render::Screen &screen : screens)
            const render::Panel shown(trial, screen, bitmaps);
    } catch (const std::exception &error) {
        report(messages::ReloadFailed, error.what());
        return;
    }
    const std::string scriptGauge = scriptGaugeName();
    dropPanel();
    // Every module goes and comes back from the new lines, in fresh copies;
    // the host variables stay.
    for (const render::PanelEntry &entry : modules_->running(entries_))
        if (Module *module = host_.findModule(entry.module)) {
            bitmaps_.forget(*module);
            try {
                host_.unloadModule(*module);
            } catch (const std::exception &error) {
                std::cerr << "gaugehost serve: " << options_.panelFile << ": a module's take-down failed: "
                          << modules_->inUserTerms(error.what()) << "\n";
            }
        }
    entries_ = std::move(entries);
    screens_ = std::move(screens);
    try {
        modules_ = std::make_unique<ModuleFiles>(entries_);
        buildPanel();
    } catch (const std::exception &error) {
        report(messages::ReloadFailed, modules_ ? modules_->inUserTerms(error.what()) : error.what());
        return;
    }
    keepScriptGauge(scriptGauge);
    report(messages::Reloaded, "");
    announceRebuilt(std::exchange(joinedWithoutPanel_, false));
}

std::optional<std::string> LivePanel::saveScreen(const std::string &screen, const std::string &version,
                                                 const std::vector<render::ScreenPlace> &places, int newWidth,
                                                 int newHeight)
{
    if (!options_.edit)
        return "the panel file is not to be edited here (gaugehost serve --edit allows it)";
    const std::string text = currentPanelText();
    if (textVersion(text) != version)
        return "the panel file changed on disk since this page read it; reload the page to lay out the file as it "
               "is now";
    std::string laidOut;
    try {
        laidOut = render::withScreenLaidOut(text, screen, places, newWidth, newHeight);
        // The new text read as the server will read it: a layout that
        // overlaps, leaves its screen or names a gauge the panel lacks is
        // refused with its line.
        render::parsePanelLayout(laidOut, options_.panelFile);
    } catch (const std::exception &error) {
        return std::string("not saved: ") + error.what();
    }
    // In place, atomically: the new text beside it first, the old file kept
    // as FILE~, then the new one renamed over it.
    namespace fs = std::filesystem;
    const fs::path file = options_.panelFile;
    const fs::path fresh = file.string() + ".saving";
    {
        std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
        out << laidOut;
        out.flush();
        if (!out)
            return "cannot write " + fresh.string();
    }
    std::error_code error;
    fs::copy_file(file, file.string() + "~", fs::copy_options::overwrite_existing, error);
    if (!error)
        fs::rename(fresh, file, error);
    if (error) {
        fs::remove(fresh, error);
        return "cannot save " + file.string() + ": " + error.message();
    }
    // Read again now, rather than at the next look: every page follows.
    panelText_ = laidOut;
    reloadPanelFile();
    return std::nullopt;
}

} // namespace host::serve
