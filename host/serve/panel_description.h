// What the live panel tells its pages about itself (docs/serve.md): the
// hello, with the panel's gauges, click areas, variables and failures, and
// the state of every frame. Pure functions of the host and the panel.
#pragma once

#include "host.h"
#include "panel.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace host {
namespace link {
class FlightGearLink;
}
}

namespace host::serve {

class ModuleFiles;

// What the messages say beyond the host and the panel.
struct PanelFacts {
    const std::string &panelFile;
    double rate;                        // host frames a second
    uint64_t frame;
    bool paused;
    const ModuleFiles &modules;         // the user's names of the modules
    const link::FlightGearLink *link;   // null: not flown from FlightGear
    const std::vector<render::Screen> &screens; // the panel file's
    std::string screen;                 // the one the page shows (a hello); empty: the panel
    const render::Screen *layout = nullptr; // that screen's lines, for an editor; null: none
    const render::Panel *flown = nullptr;   // the panel whose gauges a screen places; null: this one
    bool edit = false;                  // the page may lay it out and save it
    std::string fileVersion;            // of the panel file as last read, for an editor's save
};

// A version of a panel file's text: a save names the one it was made on.
std::string textVersion(const std::string &text);

std::string helloText(const Host &host, const render::Panel &panel, const PanelFacts &facts);
std::string stateText(const Host &host, const render::Panel &panel, const PanelFacts &facts);

// A message as it goes to the pages. Module paths, script errors and
// FlightGear's log may hold bytes that are not UTF-8: they reach the pages
// replaced, rather than ending the server.
std::string jsonText(const nlohmann::json &message);

} // namespace host::serve
