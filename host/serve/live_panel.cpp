// The live panel: made from its panel file, taken down, and what a page
// that joins gets.
#include "live_panel.h"

#include "flightgear_link.h"
#include "host_error.h"
#include "host_model.h"
#include "serial_boards.h"
#include "serial_commands.h"

#include <algorithm>

namespace host::serve {

LivePanel::LivePanel(LiveOptions options, Outbox &outbox) : options_(std::move(options)), outbox_(outbox)
{
    panelText_ = render::readPanelText(options_.panelFile);
    render::PanelLayout layout = render::parsePanelLayout(panelText_, options_.panelFile);
    entries_ = std::move(layout.entries);
    screens_ = std::move(layout.screens);
    nextPanelLook_ = std::chrono::steady_clock::now() + ModuleFiles::ReloadInterval;
    host_.variables().declareFromFile(options_.panelFile, true);
    // Module paths in a panel file are relative to the working folder.
    modules_ = std::make_unique<ModuleFiles>(entries_);
    if (!options_.flightGear.empty()) {
        const auto [address, port] = link::parseAddress(options_.flightGear, "--flightgear");
        link_ = std::make_unique<link::FlightGearLink>(address, port, host_.variables().table().links(),
                                                       options_.genericPort);
    }
    boards_ = std::make_unique<link::SerialBoards>();
    for (const link::SerialLine &board : link::readSerialLines(options_.panelFile)) {
        try {
            boards_->open(host_, board.device, board.baud, board.protocolFile);
        } catch (const std::exception &error) {
            throw HostError(board.where + ": " + error.what());
        }
    }
    // Every key event the modules cause is logged for the pages, then
    // carried out on FlightGear when linked and it can, else as the host
    // model says.
    host_.keyEventEffect = [this, linked = link::linkedEffect([this] { return link_.get(); }, applyKeyEvent)](
                               Host &host, const KeyEvent &event) {
        logEvent(event);
        linked(host, event);
    };
    try {
        buildPanel();
    } catch (const std::exception &error) {
        throw HostError(modules_->inUserTerms(error.what()));
    }
    stream_ = std::make_unique<render::DrawStream>(*panel_);
    // One frame, so that the first page sees the gauges as evaluated and
    // the variables they read are known.
    hostFrame();
    background_ = panel_->prepare();
    nextFrame_ = std::chrono::steady_clock::now();
}

LivePanel::~LivePanel()
{
    // The panel's renderers refer to the host's gauges; they go first, and
    // the host takes its gauges down as it goes, its key events no longer
    // reaching the link. The copies may go while still loaded: their
    // mappings outlive the names.
    host_.keyEventEffect = applyKeyEvent;
    dropPanel();
}

void LivePanel::buildPanel()
{
    panel_ = std::make_unique<render::Panel>(host_, modules_->running(entries_), bitmaps_);
    panel_->setAmbient(options_.ambient);
    // A new panel: a page that misses its first frame needs the whole.
    whole_.reset();
    ++sequence_;
    buildScreens();
}

void LivePanel::buildScreens()
{
    // Its screens draw its gauges again; a stream outlives a reload, as the
    // panel's does, so that a page keeps the bitmaps that did not change.
    std::map<std::string, ScreenView> views;
    for (const render::Screen &screen : screens_) {
        ScreenView &view = views[screen.name];
        if (const auto old = screenViews_.find(screen.name); old != screenViews_.end())
            view = std::move(old->second);
        view.layout = screen;
        view.panel = std::make_unique<render::Panel>(*panel_, screen, bitmaps_);
        view.panel->setAmbient(options_.ambient);
        if (!view.stream)
            view.stream = std::make_unique<render::DrawStream>(*view.panel);
        view.whole.reset();
        ++view.sequence;
    }
    screenViews_ = std::move(views);
}

void LivePanel::dropPanel()
{
    for (auto &[name, view] : screenViews_)
        view.panel.reset();
    panel_.reset();
}

LivePanel::ScreenView *LivePanel::screenOf(ClientId client)
{
    const auto found = clients_.find(client);
    if (found == clients_.end() || found->second.empty())
        return nullptr;
    const auto view = screenViews_.find(found->second);
    return view == screenViews_.end() || !view->second.panel ? nullptr : &view->second;
}

render::Panel &LivePanel::panelOf(ClientId client)
{
    ScreenView *view = screenOf(client);
    return view ? *view->panel : *panel_;
}

bool LivePanel::shown(const ScreenView &view) const
{
    return std::any_of(clients_.begin(), clients_.end(),
                       [&](const auto &client) { return client.second == view.layout.name; });
}

PanelFacts LivePanel::facts() const
{
    return {.panelFile = options_.panelFile,
            .rate = options_.rate,
            .frame = frame_,
            .paused = paused_,
            .modules = *modules_,
            .link = link_.get(),
            .screens = screens_};
}

std::string LivePanel::helloText(const std::string &screen) const
{
    const auto view = screenViews_.find(screen);
    const bool has = view != screenViews_.end() && view->second.panel;
    // The hello alone says what an editor needs: the shown screen's lines
    // and the file's version.
    const render::Screen own = render::panelScreen(entries_);
    PanelFacts told = facts();
    told.screen = screen;
    told.layout = screen.empty() ? &own : view != screenViews_.end() ? &view->second.layout : nullptr;
    told.flown = panel_.get();
    told.edit = options_.edit;
    told.fileVersion = textVersion(panelText_);
    return serve::helloText(host_, has ? *view->second.panel : *panel_, told);
}

std::string LivePanel::stateText() const
{
    return serve::stateText(host_, *panel_, facts());
}

void LivePanel::welcome(ClientId client, const std::string &screen)
{
    clients_[client] = screen;
    if (!panel_) {
        joinedWithoutPanel_ = true;
        return;
    }
    // A screen the panel file lacks: the hello says which it has, and no
    // frame comes.
    sendText(client, helloText(screen));
    if (screen.empty() || screenViews_.count(screen))
        outbox_.send(client, wholeFrame(screen));
}

} // namespace host::serve
