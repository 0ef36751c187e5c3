// The live panel: made from its panel file, taken down, and what a page
// that joins gets.
#include "live_panel.h"

#include "flightgear_link.h"
#include "host_error.h"
#include "host_model.h"
#include "serial_boards.h"
#include "serial_commands.h"

namespace host::serve {

LivePanel::LivePanel(LiveOptions options, Outbox &outbox) : options_(std::move(options)), outbox_(outbox)
{
    entries_ = render::readPanelFile(options_.panelFile);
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
    panel_.reset();
}

void LivePanel::buildPanel()
{
    panel_ = std::make_unique<render::Panel>(host_, modules_->running(entries_), bitmaps_);
    panel_->setAmbient(options_.ambient);
    // A new panel: a page that misses its first frame needs the whole.
    whole_.reset();
    ++sequence_;
}

PanelFacts LivePanel::facts() const
{
    return {.panelFile = options_.panelFile,
            .rate = options_.rate,
            .frame = frame_,
            .paused = paused_,
            .modules = *modules_,
            .link = link_.get()};
}

std::string LivePanel::helloText() const
{
    return serve::helloText(host_, *panel_, facts());
}

std::string LivePanel::stateText() const
{
    return serve::stateText(host_, *panel_, facts());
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

} // namespace host::serve
