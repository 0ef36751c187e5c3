// The script commands of serial boards (serial_link.h):
//
//   serial DEVICE BAUD PROTOCOL-FILE   from here on the board on DEVICE talks
//                                      the protocol: each input record it
//                                      sends is applied before the next
//                                      frame, and the output record goes to
//                                      it whenever what it shows changes (and
//                                      once a second)
//   serial                             prints each board's state and counts
//   serial wait open|closed|refused SECONDS
//                                      runs frames until every board is in
//                                      that state (an error after SECONDS)
//
// (serial_boards.h says what a chunk's <node> may name.)
// Log lines go to standard error, "serial: DEVICE: ..." each.
// A panel file names its boards with lines
//
//     serial DEVICE BAUD PROTOCOL-FILE
//
// (the protocol file looked for beside the panel file first); a script's
// panel command and the live panel (gaugehost serve) open them as the
// serial command does.
#pragma once

#include <string>
#include <vector>

namespace host {
class ScriptRunner;
}

namespace host::link {

void registerSerialCommands(ScriptRunner &script);

struct SerialLine {
    std::string device;
    std::string baud;         // as written; the serial command checks it
    std::string protocolFile; // resolved beside the panel file
    std::string where;        // "FILE:LINE"
};

// The serial lines of a panel file. Throws HostError "FILE:LINE: ..." for
// a line with other than three words after "serial".
std::vector<SerialLine> readSerialLines(const std::string &panelFile);

} // namespace host::link
