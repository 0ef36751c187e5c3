// gaugehost protocol: FlightGear's generic protocol files, read as
// FlightGear reads them (generic_protocol.h), and the one a panel needs.
#pragma once

namespace host {

// gaugehost protocol FILE [--json]: what the file says, or FILE:LINE and why
// it is refused.
// gaugehost protocol --panel PANEL [--name NAME] [--out DIR] [--hz N] [--port N]:
// writes DIR/Protocol/NAME.xml, an <output> of every FlightGear property the
// panel's gauges read, and prints the fgfs options that send it.
int protocolCommand(int argc, char **argv);

} // namespace host
