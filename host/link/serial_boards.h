// The serial boards a panel or a script flies with: each board's protocol
// tied to the host's variables and key events, its input records applied
// before each frame and its output record sent when what it shows changes.
// A chunk's <node> names
//   a FlightGear property that a panel's flightgear line or the link's table
//       ties to a host variable: an input record sets the variable as
//       FlightGear's value would (the table's conversion); an output record
//       carries the value back, for a flightgear line's property only
//   /gaugehost/variable/NAME  the host variable itself, either way
//   /gaugehost/event/NAME     input only: the key event of that name,
//       carried out as many times as the field says (an encoder's steps
//       since its last record)
#pragma once

#include "serial_link.h"

#include <memory>
#include <string>
#include <vector>

namespace host {
class Host;
}

namespace host::link {

class SerialBoards {
public:
    SerialBoards();
    ~SerialBoards(); // closes every board
    SerialBoards(const SerialBoards &) = delete;
    SerialBoards &operator=(const SerialBoards &) = delete;

    // Opens the board on DEVICE at BAUD (as written) speaking the protocol
    // file. Throws HostError with the reason: no baud rate, a protocol file
    // that does not read, a chunk the host cannot tie to its variables.
    void open(const Host &host, const std::string &device, const std::string &baud, const std::string &protocolFile);
    // Applies the input records that came since the last feed, then sends
    // the output record if what it carries changed (and once a second, so
    // that a board plugged in late learns the state).
    void feed(Host &host);
    // Log lines, "DEVICE: ..." each, oldest first.
    std::vector<std::string> takeLog();

    bool empty() const;
    // The boards' links, in the order they were opened.
    std::vector<const SerialLink *> links() const;
    void closeAll();

private:
    struct Board;
    std::vector<std::unique_ptr<Board>> boards_;
};

} // namespace host::link
