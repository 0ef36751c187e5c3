// A cockpit builder's board on a serial port, speaking FlightGear's generic
// protocol (generic_protocol.h) as it would to FlightGear: the protocol
// file's <input> is what the board sends, its <output> what it is sent.
// One thread per port owns the device: it opens it raw at the baud rate
// asked for, cuts what it reads into records, and reopens the device when
// it goes away (a USB board unplugged and plugged back). The panel thread
// only takes the records that came and hands over the one to send.
#pragma once

#include "generic_protocol.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace host::link {

// The termios speed for a baud rate, or nullopt for one the serial driver
// has no setting for.
std::optional<unsigned> baudSetting(int baud);

// Closed: not open yet, or gone (the link retries). Open: the device is
// open at its rate. Refused: the device will not take the baud rate (the
// link retries, in case another device appears under the name).
enum class SerialState { Closed, Open, Refused };
const char *serialStateName(SerialState state); // "closed", "open", "refused"

class SerialLink {
public:
    struct Counts {
        uint64_t records = 0;      // input records read whole and decoded
        uint64_t broken = 0;       // whole records that did not decode
        uint64_t overlong = 0;     // lines longer than any record
        uint64_t droppedBytes = 0; // bytes that made no record
        uint64_t sent = 0;         // output records written
        uint64_t opens = 0;        // times the device was opened
    };

    // Starts the thread; throws HostError for a baud rate no serial port
    // has or a protocol file with neither block.
    SerialLink(std::string device, int baud, generic::ProtocolFile protocol);
    ~SerialLink(); // stops the thread, closes the device
    SerialLink(const SerialLink &) = delete;
    SerialLink &operator=(const SerialLink &) = delete;

    // The input records decoded since the last take, oldest first (at most
    // a few hundred are kept: a board faster than the frames loses the
    // oldest, counted as broken).
    std::vector<std::vector<generic::Value>> takeRecords();
    // Sends one output record (the newest replaces one not yet written).
    void send(const std::vector<generic::Value> &values);
    SerialState state() const;
    Counts counts() const;
    // Lines for a log, oldest first.
    std::vector<std::string> takeLog();

    const std::string &device() const;
    const generic::ProtocolFile &protocol() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace host::link
