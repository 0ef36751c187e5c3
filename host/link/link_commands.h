// The script commands of the FlightGear link (flightgear_link.h):
//
//   flightgear HOST:PORT       from here on every frame's host variables come
//                              from that FlightGear, the gauges' key events go
//                              to it, and frames run in wall-clock time
//   link                       prints {"link":"connecting|live|lost"}
//   link wait STATE SECONDS    runs frames until the link is in that state
//                              (an error after SECONDS), then prints it
//
// Log lines of the link go to standard error, "flightgear: ..." each.
#pragma once

namespace host {
class ScriptRunner;
}

namespace host::link {

void registerLinkCommands(ScriptRunner &script);

} // namespace host::link
