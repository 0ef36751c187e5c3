// The live panel: a panel flown in real time for the pages that watch it.
// Everything here runs on the panel thread, the one thread that calls into
// the modules; the network reaches it only through its inbox and its
// outbox.
#pragma once

#include "channels.h"
#include "draw_stream.h"
#include "host.h"
#include "host_model.h"
#include "module_files.h"
#include "panel.h"
#include "panel_description.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {
class ScriptRunner;
namespace link {
class FlightGearLink;
class SerialBoards;
}
}

namespace host::serve {

struct PageMessage;

struct LiveOptions {
    std::string panelFile;
    double rate = 30.0;                // host frames a second
    double ambient = render::DefaultAmbient;
    std::string scriptFile;            // empty: no script
    bool loop = false;
    std::string flightGear;            // HOST:PORT of a FlightGear to fly from; empty: none
    uint16_t genericPort = 0;          // UDP port of its generic records; 0: WebSocket only
    bool edit = false;                 // pages may lay out screens and save the panel file
};

class LivePanel {
public:
    // Loads the panel and its modules; throws HostError when it cannot.
    LivePanel(LiveOptions options, Outbox &outbox);
    ~LivePanel();
    LivePanel(const LivePanel &) = delete;
    LivePanel &operator=(const LivePanel &) = delete;

    // Runs frames until stop is set: the script, if any, then frames at the
    // panel's rate. Messages in the inbox are handled between frames.
    void run(Inbox &inbox, const std::function<bool()> &stopRequested);

    // Handles one message from a page; returns the error to send back, if
    // it was refused (nothing changed then).
    std::optional<std::string> handle(ClientId client, const std::string &text);
    // A page joined, showing the named screen (empty: the panel): it gets
    // the hello and that screen whole.
    void welcome(ClientId client, const std::string &screen = {});
    // A page left: a press it held is let go.
    void farewell(ClientId client);

    // One host frame (unless paused), its picture and what changed, sent.
    void tick();
    // Looks at the panel's module files; a changed one is loaded afresh.
    void checkReload();

    Host &host() { return host_; }
    render::Panel &panel() { return *panel_; }
    bool paused() const { return paused_; }
    uint64_t frameNumber() const { return frame_; }

    // The messages, as the page reads them (docs/serve.md); the hello of
    // the screen a page shows.
    std::string helloText(const std::string &screen = {}) const;
    std::string stateText() const;
    // The whole panel (or screen) as one frame, for a page that joins: its
    // layout, bitmaps and every gauge. What changed since the last frame
    // goes to every page first, so that none misses it; pages that join
    // within one frame share one message.
    MessagePtr wholeFrame(const std::string &screen = {});
    // For a page that fell behind and missed frames: every gauge in full
    // (it holds the bitmaps).
    MessagePtr catchUpFrame(ClientId client);

private:
    // The handlers of the pages' messages, by type.
    struct Handler {
        std::string_view type;
        std::optional<std::string> (LivePanel::*handle)(ClientId, const PageMessage &);
    };
    static const std::vector<Handler> &handlers();
    std::optional<std::string> onPress(ClientId client, const PageMessage &message);
    std::optional<std::string> onDrag(ClientId client, const PageMessage &message);
    std::optional<std::string> onRelease(ClientId client, const PageMessage &message);
    std::optional<std::string> onSet(ClientId client, const PageMessage &message);
    std::optional<std::string> onLights(ClientId client, const PageMessage &message);
    std::optional<std::string> onPause(ClientId client, const PageMessage &message);
    std::optional<std::string> onStep(ClientId client, const PageMessage &message);
    std::optional<std::string> onFail(ClientId client, const PageMessage &message);
    std::optional<std::string> onAmbient(ClientId client, const PageMessage &message);
    std::optional<std::string> onSaveScreen(ClientId client, const PageMessage &message);
    std::optional<std::string> onInspect(ClientId client, const PageMessage &message);
    std::optional<std::string> onPoint(ClientId client, const PageMessage &message);
    // The inspector (explanations.cpp): the gauges some page inspects keep
    // their evaluations' traces; each such page gets its gauge's inspection
    // when it changed, at most InspectionsPerSecond times a second.
    std::optional<std::string> inspect(ClientId client, std::optional<int64_t> slot);
    void applyInspected();
    void sendInspections(bool now = false);
    // Where a press at panel (or screen) pixel (x, y) would go, told the page.
    void point(ClientId client, double x, double y);

    void buildPanel();
    // Takes the panel down, its screens first (they draw its gauges).
    void dropPanel();
    // A screen of the panel file as the pages that show it get it: its own
    // picture of the panel's gauges, and the stream of its frames.
    struct ScreenView {
        render::Screen layout;
        std::unique_ptr<render::Panel> panel;
        std::unique_ptr<render::DrawStream> stream;
        uint32_t background = 0;
        MessagePtr whole;
        uint64_t wholeAt = 0;
        uint64_t sequence = 0;
    };
    // The screen a page shows, null for the panel (or a screen the panel
    // file lacks); the picture its presses land on.
    ScreenView *screenOf(ClientId client);
    render::Panel &panelOf(ClientId client);
    bool shown(const ScreenView &view) const;
    void hostFrame();
    // A page's press at panel pixel (x, y); an error when it is off the panel.
    std::optional<std::string> press(ClientId client, double x, double y);
    // The client's held press moved to panel pixel (x, y): a lever's area
    // follows it.
    void drag(ClientId client, double x, double y);
    // Lets go of the client's press, if it holds one: the host's springs
    // return what it held.
    void release(ClientId client);
    void feedFromLink();
    // Works out the frame's drawing and sends what changed to every page.
    void sendFrame();
    enum class FrameKind { Changes, Setup, CatchUp };
    MessagePtr frameMessage(std::vector<uint8_t> bytes, FrameKind kind, const ScreenView *view = nullptr) const;
    void sendText(ClientId client, std::string text);
    void sendStateIfChanged();
    void logEvent(const KeyEvent &event);
    void flushEvents();
    void serviceInbox(Inbox &inbox);
    // Waits for the next frame's time, handling the pages' messages as they
    // come; one that acts on the panel brings the frame forward.
    void pace();
    void playScript(Inbox &inbox, const std::function<bool()> &stopRequested);
    bool reloadModule(ModuleFiles::File &file);
    // The panel file, read again when it changed on disk (panel_reload.cpp):
    // a change of its screens shows at once; a change of its gauge lines
    // builds the panel anew, once it has been built in a host of its own. A
    // file that does not read, or a panel that does not build, leaves the
    // panel as it is, and the pages are told.
    bool panelFileChanged();
    void reloadPanelFile();
    std::string currentPanelText() const;
    // A page's layout of a screen, written to the panel file in place (its
    // other lines kept, the old file kept as FILE~), and read again at once.
    // An error when editing is off, the file changed on disk since the page
    // had it (version), or the layout does not fit.
    // A screen the file lacks is added with the size given.
    std::optional<std::string> saveScreen(const std::string &screen, const std::string &version,
                                          const std::vector<render::ScreenPlace> &places, int newWidth = 0,
                                          int newHeight = 0);
    // The screen views anew from screens_, each keeping its stream.
    void buildScreens();
    // After a reload, every page its hello and the setup frame of what it
    // shows; whole: every bitmap again, else those that changed.
    void announceRebuilt(bool whole);
    // A script playing keeps its current gauge across a rebuild, by name.
    std::string scriptGaugeName() const;
    void keepScriptGauge(const std::string &name);
    // What the hello and the state say beyond the host and the panel.
    PanelFacts facts() const;

    LiveOptions options_;
    Outbox &outbox_;
    Host host_{hostModel()};
    render::BitmapLibrary bitmaps_;
    std::vector<render::PanelEntry> entries_;
    std::unique_ptr<render::Panel> panel_;
    std::unique_ptr<render::DrawStream> stream_;
    std::vector<render::Screen> screens_;           // the panel file's, in its order
    std::map<std::string, ScreenView> screenViews_; // by name, made with the panel
    std::map<ClientId, std::string> clients_;       // each page and the screen it asked for
    std::string panelText_;                         // the panel file as last read
    std::chrono::steady_clock::time_point nextPanelLook_;
    uint32_t background_ = 0; // of the frame last prepared
    bool joinedWithoutPanel_ = false; // a page joined while a reload had left no panel
    std::unique_ptr<ModuleFiles> modules_;
    std::chrono::steady_clock::time_point nextFrame_;
    uint64_t frame_ = 0;
    bool paused_ = false;
    bool stepRequested_ = false;
    bool frameNow_ = false; // a page acted on the panel: its frame is due at once
    int answerFramesDue_ = 0; // frames still to come at once for a page's action
    std::string eventSource_ = "module";
    // The springs each page's press holds, until it lets go.
    std::map<ClientId, std::vector<const SpringInfo *>> presses_;
    // The click area each page's press holds (a gauge of the panel and the
    // area's place in its mouse list), for the pointer's moves until it lets go.
    struct Grip {
        size_t slot;
        size_t area;
    };
    std::map<ClientId, Grip> grips_;
    // The gauge each page inspects (its place among the panel's gauges) and
    // the inspection it was sent last.
    struct Inspecting {
        size_t slot;
        std::string sent;
    };
    std::map<ClientId, Inspecting> inspecting_;
    std::chrono::steady_clock::time_point nextInspection_;
    std::vector<KeyEvent> pendingEvents_;
    std::string pendingSource_;
    std::string lastState_;
    MessagePtr whole_; // the last whole frame, while nothing has changed since
    uint64_t wholeAt_ = 0;
    uint64_t sequence_ = 0; // frames with changes sent

    // Set while the script runs, for the pacing its frames get.
    ScriptRunner *script_ = nullptr;
    // The FlightGear the panel flies from, if any: it feeds the host
    // variables before every frame and takes the key events it can carry.
    std::unique_ptr<link::FlightGearLink> link_;
    // The panel's serial boards (its serial lines), fed with the link.
    std::unique_ptr<link::SerialBoards> boards_;
    Inbox *inbox_ = nullptr;
    const std::function<bool()> *stopRequested_ = nullptr;
};

} // namespace host::serve
