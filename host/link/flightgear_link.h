// The link to a running FlightGear: its property WebSocket read into the
// host variables (flightgear_table.h), the gauges' key events written back
// as property sets. One network thread per link owns the connection and
// reconnects; the panel thread only takes the latest values and hands over
// sets, and never waits for FlightGear.
#pragma once

#include "flightgear_table.h"
#include "host.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace host::link {

// Connecting: no answer yet since the link began. Live: FlightGear answers.
// Lost: it did once (or could not be reached), and the link retries; the
// host variables keep the last values FlightGear gave.
enum class LinkState { Connecting, Live, Lost };
const char *stateName(LinkState state); // "connecting", "live", "lost"

// HOST:PORT as `option` takes it (the host a numeric address, [...] around
// IPv6, or localhost; the port 1 to 65535); throws HostError naming what is
// wrong.
std::pair<std::string, uint16_t> parseAddress(const std::string &word, const std::string &option);
// A port number 1 to 65535; throws HostError naming what is wrong.
uint16_t parsePort(const std::string &word);

class FlightGearLink {
public:
    // Connects only to host:port (a numeric address, or "localhost" for
    // 127.0.0.1), on a network thread of its own; retries while lost.
    // Throws HostError for an address that is not one. The panel's
    // flightgear lines add rows to the table; one for a variable the table
    // has replaces its rows.
    //
    // With a genericPort, the values also come as FlightGear's generic
    // protocol records (panel_protocol.h) over UDP on 127.0.0.1:genericPort,
    // at FlightGear's rate: each record sets the variables at the next
    // feed, the WebSocket's values standing only while records do not come.
    // Key events still go over the WebSocket. Throws HostError when the
    // port cannot be had.
    FlightGearLink(std::string host, uint16_t port, const std::vector<PropertyDeclaration> &lines = {},
                   uint16_t genericPort = 0);
    ~FlightGearLink(); // stops the thread, closes the socket
    FlightGearLink(const FlightGearLink &) = delete;
    FlightGearLink &operator=(const FlightGearLink &) = delete;

    // Panel thread: the latest values FlightGear sent, into the host
    // variables. Variables FlightGear has given nothing for are left alone.
    void feed(Host &host);
    // Panel thread: carries a key event out on FlightGear; false when the
    // event has no FlightGear effect with this aircraft (the host then
    // applies it itself). A variable a panel line links is set to what the
    // host model would make of it, converted back: (value - offset) / scale. While the link is down the event is dropped (and
    // logged): the variable holds FlightGear's last value.
    bool carryOut(const KeyEvent &event, const Host &host);
    // Live when FlightGear answers, and with a generic port when records
    // come too; lost when either was live and is no more.
    LinkState state() const;
    // The state and what the link counts, for the page and the script:
    // {"state", "websocket", "unlinked": [names]} and with a generic port
    // "generic": {"port", "state", "rate" (records in the last whole
    // second), "records", "merged" (replaced by a later one before a
    // frame took it), "broken", "outOfOrder", "lost" (silences)}.
    nlohmann::json report() const;
    // True while FlightGear drives the variable (after the first answer,
    // for the rows this aircraft has).
    bool drives(int32_t variable) const;
    // The variables the table or the panel's lines fill that this aircraft
    // has no property for (so far: the choice is made again as properties
    // appear and when the aircraft changes); empty before the first answer.
    std::vector<std::string> unlinked() const;
    // Lines for a log, oldest first; at most a few hundred are kept between takes.
    std::vector<std::string> takeLog();

    // The address as given, for messages.
    const std::string &address() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The key events' effect while a link may be up: an event the link in use
// (currentLink's answer, null for none) has a row for goes to FlightGear,
// and the host shows what FlightGear was told at once, so that what comes
// next (a spring let go) sees it; every other event has hostEffect.
KeyEventEffect linkedEffect(std::function<FlightGearLink *()> currentLink, KeyEventEffect hostEffect);

} // namespace host::link
