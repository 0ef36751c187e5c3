#include "flightgear_link.h"
#include "flightgear_table.h"

#include "addresses.h"
#include "flightgear_messages.h"
#include "generic_protocol.h"
#include "host_error.h"
#include "host_model.h"
#include "numbers.h"
#include "panel_protocol.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace host::link {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using udp = asio::ip::udp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

// A connection attempt (connect and WebSocket handshake) gives up after this.
constexpr auto ConnectTimeout = std::chrono::seconds(5);
// Retries while lost: after 1 s, then a second longer each time, to 4 s.
constexpr auto RetryStep = std::chrono::seconds(1);
constexpr int LongestRetrySteps = 4;
// FlightGear's listener compares each value every frame but sends at most
// 20 times a second of simulated time, and a change in a frame it does not
// send in is dropped; paused, it sends nothing. So every second the link
// asks again for every property it listens to, and for the time, which
// FlightGear answers even when paused. After SilenceLimit without any
// message FlightGear counts as gone (a FlightGear loading scenery can be
// deaf for several seconds).
constexpr auto SweepInterval = std::chrono::seconds(1);
constexpr auto SilenceLimit = std::chrono::seconds(15);
// Answers queue behind whatever FlightGear sends before them, so a flood of
// values on a busy machine can hold a sweep's answers back well past a
// silence; only this long unanswered counts as a FlightGear that no longer
// answers.
constexpr auto AnswerLimit = 4 * SilenceLimit;
// After the link sets a property, values FlightGear sent before it took the
// set are ignored this long, unless one equals the value set.
constexpr auto EchoWait = std::chrono::milliseconds(1500);
// Generic records: a stream silent this long counts as lost (FlightGear
// sends at its rate even when paused; loading, it sends nothing), and is
// watched this often. A datagram is one record, at most this long.
constexpr auto RecordSilence = std::chrono::seconds(1);
constexpr auto RecordWatch = std::chrono::milliseconds(100);
constexpr size_t DatagramLimit = 64 * 1024;
// Bounds: one message, the sets waiting to go, log lines between takes.
constexpr size_t MessageLimit = 64 * 1024;
constexpr size_t OutboxLimit = 256;
constexpr size_t LogLimit = 200;

// Properties every FlightGear has. The first of them that no row names
// closes each sweep's requests, which FlightGear answers in order: only a
// get answers it, never a listener, so any property stays linkable.
const char *const ClosingCandidates[] = {"/sim/time/elapsed-sec", "/sim/fg-root", "/sim/version/flightgear"};
const std::string AircraftProperty = "/sim/aircraft";
const char *const ListenerTarget = "/PropertyListener";

std::string numberText(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

bool closeTo(double a, double b)
{
    return std::abs(a - b) <= 1e-6 * std::max(1.0, std::abs(b));
}

tcp::endpoint endpointOf(const std::string &host, uint16_t port)
{
    std::string name = host;
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    name = numericAddress(name);
    error_code ec;
    const auto address = asio::ip::make_address(name, ec);
    if (ec)
        throw HostError("\"" + host + "\" is not a numeric address (the link connects only to the address given)");
    if (port == 0)
        throw HostError("port 0 is no FlightGear's");
    return {address, port};
}

} // namespace

uint16_t parsePort(const std::string &word)
{
    int64_t port = 0;
    try {
        port = parseInteger(word);
    } catch (const NumberError &) {
        throw HostError("\"" + word + "\" is not a port");
    }
    if (port < 1 || port > 65535)
        throw HostError("the port must be 1 to 65535, not " + word);
    return static_cast<uint16_t>(port);
}

std::pair<std::string, uint16_t> parseAddress(const std::string &word, const std::string &option)
{
    const size_t colon = word.rfind(':');
    if (colon == std::string::npos || colon == 0)
        throw HostError(option + " takes HOST:PORT, not \"" + word + "\"");
    return {word.substr(0, colon), parsePort(word.substr(colon + 1))};
}

const char *stateName(LinkState state)
{
    switch (state) {
    case LinkState::Connecting:
        return "connecting";
    case LinkState::Live:
        return "live";
    case LinkState::Lost:
        return "lost";
    }
    return "?";
}

struct FlightGearLink::Impl {
    // One connection to FlightGear and what goes on on it. Handlers hold it,
    // so a stream outlives the operations still pending on it.
    struct Connection {
        explicit Connection(asio::io_context &io) : ws(io), sweepTimer(io) {}
        websocket::stream<beast::tcp_stream> ws;
        asio::steady_timer sweepTimer;
        beast::flat_buffer buffer;
        std::deque<std::string> outbox;
        bool writing = false;
        bool probing = true; // the first sweep's answers are not all in
        // Sweeps sent and not yet closed, oldest first: whether it asked
        // for every property, and when.
        struct Sweep {
            bool full;
            Clock::time_point sent;
        };
        std::deque<Sweep> sweeps;
        // Properties that answered since the oldest full sweep was sent.
        std::vector<bool> answered;
        Clock::time_point lastHeard;
    };
    using ConnectionPtr = std::shared_ptr<Connection>;

    // What FlightGear said of one property.
    struct Slot {
        bool exists = false; // it answered for it
        bool valued = false; // with a number
        bool isBool = false;
        double value = NaN;
        // A value the link set and is waiting to hear back.
        double echo = NaN;
        Clock::time_point echoUntil;
    };

    // Records a second, over the last whole second: a count for each
    // tenth of a second.
    struct RecordRate {
        std::array<int64_t, 10> tenth{};
        std::array<uint64_t, 10> count{};

        static int64_t tenthOf(Clock::time_point at)
        {
            return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() / 100;
        }
        void add(Clock::time_point at)
        {
            const int64_t t = tenthOf(at);
            const size_t i = static_cast<size_t>(t % 10);
            if (tenth[i] != t)
                tenth[i] = t, count[i] = 0;
            ++count[i];
        }
        uint64_t perSecond(Clock::time_point now) const
        {
            const int64_t t = tenthOf(now);
            uint64_t sum = 0;
            for (size_t i = 0; i < tenth.size(); ++i)
                if (tenth[i] >= t - 10 && tenth[i] < t)
                    sum += count[i];
            return sum;
        }
    };

    // The generic protocol's records over UDP.
    struct Generic {
        Generic(asio::io_context &io, uint16_t port, generic::Section section)
            : port(port), section(std::move(section)), socket(io), watch(io)
        {
        }
        uint16_t port;
        generic::Section section;
        std::vector<size_t> slotOfChunk; // npos: a chunk no row reads
        udp::socket socket;
        udp::endpoint sender;
        std::vector<char> buffer = std::vector<char>(DatagramLimit);
        asio::steady_timer watch;
        double lastTime = -std::numeric_limits<double>::infinity();

        // Shared with the panel thread, under the mutex.
        std::vector<generic::Value> pending; // the newest record no frame took yet
        bool hasPending = false;
        LinkState state = LinkState::Connecting;
        Clock::time_point lastRecord;
        RecordRate rate;
        uint64_t records = 0, merged = 0, broken = 0, outOfOrder = 0, lost = 0;
    };

    Impl(std::string host, uint16_t port, const std::vector<PropertyDeclaration> &lines, uint16_t genericPort)
        : endpoint(endpointOf(host, port))
    {
        address = (host.find(':') != std::string::npos && host.front() != '[' ? "[" + host + "]" : host) + ":" +
                  std::to_string(port);
        // The table's rows, those of a variable a line links replaced by it.
        for (const PropertyLink &row : flightGearTable())
            if (std::none_of(lines.begin(), lines.end(), [&](const auto &line) { return line.id == row.variable; }))
                table.push_back(row);
        for (const PropertyDeclaration &line : lines) {
            const std::string &path = texts.emplace_back(line.property);
            const std::string &conversion = texts.emplace_back("x " + numberText(line.scale) + " + " +
                                                               numberText(line.offset) + ", by " + line.declaredAt);
            table.push_back({.variable = line.id, .property = path.c_str(), .second = nullptr, .toHost = nullptr,
                             .conversion = conversion.c_str(), .scale = line.scale, .offset = line.offset});
            names[line.id] = line.name;
        }
        for (const PropertyLink &row : table) {
            for (const char *property : {row.property, row.second})
                if (property && !slotOf.count(normalizedPath(property))) {
                    slotOf[normalizedPath(property)] = paths.size();
                    paths.push_back(normalizedPath(property));
                }
            if (std::find(variables.begin(), variables.end(), row.variable) == variables.end())
                variables.push_back(row.variable);
        }
        slots.resize(paths.size());
        chosen.assign(variables.size(), nullptr);
        for (const char *candidate : ClosingCandidates)
            if (closingProperty.empty() && !slotOf.count(candidate))
                closingProperty = candidate;
        if (genericPort)
            openGeneric(genericPort, lines);
    }

    void openGeneric(uint16_t port, const std::vector<PropertyDeclaration> &lines)
    {
        generic = std::make_unique<Generic>(io, port, panelProtocol(lines));
        for (const generic::Chunk &chunk : generic->section.chunks) {
            const auto found = slotOf.find(chunk.node);
            generic->slotOfChunk.push_back(found == slotOf.end() ? std::string::npos : found->second);
        }
        const udp::endpoint local(asio::ip::make_address("127.0.0.1"), port);
        error_code ec;
        generic->socket.open(local.protocol(), ec);
        if (!ec)
            generic->socket.bind(local, ec);
        if (ec)
            throw HostError("cannot take UDP port " + std::to_string(port) + " on 127.0.0.1 for FlightGear's records: " +
                            ec.message());
    }

    // ------------------------------------------------ shared with the panel thread

    size_t variableIndex(int32_t variable) const
    {
        return std::find(variables.begin(), variables.end(), variable) - variables.begin();
    }

    const Slot &slot(const char *property) const { return slots[slotOf.at(normalizedPath(property))]; }
    Slot &slot(const char *property) { return slots[slotOf.at(normalizedPath(property))]; }

    // Call with the mutex held.
    void log(std::string line)
    {
        if (logLines.size() >= LogLimit) {
            ++logDropped;
            return;
        }
        logLines.push_back(std::move(line));
    }

    // A fault of FlightGear's messages: the first few of a kind are logged
    // in full, then only every tenfold count, so a flood cannot fill the log.
    void problem(const std::string &kind, const std::string &detail)
    {
        const uint64_t count = ++problemCounts[kind];
        bool power = count <= 3;
        for (uint64_t p = 10; p <= count && !power; p *= 10)
            power = count == p;
        if (!power)
            return;
        std::lock_guard lock(mutex);
        log(kind + ": " + detail + (count > 3 ? " (" + std::to_string(count) + " so far)" : ""));
    }

    // Call with the mutex held: the first usable row of each variable, said
    // in the log for each variable whose choice changed (all of them at the
    // first choice).
    void chooseRows()
    {
        for (size_t i = 0; i < variables.size(); ++i) {
            const PropertyLink *before = chosen[i];
            chosen[i] = nullptr;
            const PropertyLink *first = nullptr;
            for (const PropertyLink &row : table) {
                if (row.variable != variables[i])
                    continue;
                first = first ? first : &row;
                const Slot &property = slot(row.property);
                const bool usable = property.exists && (row.evenEmpty || property.valued) &&
                                    (!row.second || slot(row.second).valued);
                if (usable) {
                    chosen[i] = &row;
                    break;
                }
            }
            if (probed && chosen[i] == before)
                continue;
            const std::string name = nameOf(variables[i]);
            if (!chosen[i])
                log(name + ": this aircraft has no " + first->property + " (nor another property for it); the host's own value stands");
            else if (chosen[i] != first)
                log(name + " from " + chosen[i]->property + " (this aircraft has no " + first->property + ")");
            else if (!chosen[i]->toHost || probed)
                log(name + " from " + chosen[i]->property + " " + chosen[i]->conversion);
        }
        probed = true;
    }

    // True while a variable has no row or not its preferred one: the
    // aircraft may still be making its properties, so sweeps ask for all.
    bool choiceOpen() const
    {
        for (size_t i = 0; i < variables.size(); ++i) {
            if (!chosen[i])
                return true;
            const auto first = std::find_if(table.begin(), table.end(),
                                            [&](const PropertyLink &row) { return row.variable == variables[i]; });
            if (chosen[i] != &*first)
                return true;
        }
        return false;
    }

    std::string nameOf(int32_t variable) const
    {
        if (const auto found = names.find(variable); found != names.end())
            return found->second;
        const VariableInfo *info = variableInfo(variable);
        return info ? info->name : hexNumber(variable);
    }

    // ------------------------------------------------ the network thread

    void connect()
    {
        auto conn = std::make_shared<Connection>(io);
        current = conn;
        conn->ws.next_layer().expires_after(ConnectTimeout);
        conn->ws.next_layer().async_connect(endpoint, [this, conn](error_code ec) {
            if (conn != current)
                return;
            if (ec)
                return fail(conn, ec.message());
            conn->ws.read_message_max(MessageLimit);
            conn->ws.async_handshake(address, ListenerTarget, [this, conn](error_code ec) {
                if (conn != current)
                    return;
                if (ec)
                    return fail(conn, "no WebSocket at " + std::string(ListenerTarget) + " (" + ec.message() + ")");
                open(conn);
            });
        });
    }

    void open(const ConnectionPtr &conn)
    {
        beast::get_lowest_layer(conn->ws).expires_never();
        conn->ws.set_option(websocket::stream_base::timeout{ConnectTimeout, websocket::stream_base::none(), false});
        conn->ws.text(true);
        conn->lastHeard = Clock::now();
        {
            std::lock_guard lock(mutex);
            for (Slot &s : slots)
                s = Slot{};
        }
        // Which properties this aircraft has: FlightGear answers a get of
        // each that exists, in order, and says nothing of one that does not;
        // the closing property's answer closes the list. (Listening to a
        // property would create it.)
        conn->answered.assign(paths.size(), false);
        askAll(conn, true);
        read(conn);
        sweep(conn);
    }

    void read(const ConnectionPtr &conn)
    {
        conn->ws.async_read(conn->buffer, [this, conn](error_code ec, size_t) {
            if (conn != current)
                return;
            if (ec == websocket::error::message_too_big)
                return fail(conn, "a message longer than " + std::to_string(MessageLimit) + " bytes");
            // What came of a message before the end is in the buffer.
            if (ec && conn->buffer.size() > 0)
                return fail(conn, "the connection ended half-way through a message, " +
                                      std::to_string(conn->buffer.size()) + " bytes of it read: " + ec.message());
            if (ec)
                return fail(conn, ec.message());
            conn->lastHeard = Clock::now();
            if (conn->ws.got_text())
                received(conn, beast::buffers_to_string(conn->buffer.data()));
            else
                problem("binary message", std::to_string(conn->buffer.size()) + " bytes, ignored");
            conn->buffer.consume(conn->buffer.size());
            read(conn);
        });
    }

    void received(const ConnectionPtr &conn, const std::string &text)
    {
        const ParsedMessage parsed = parsePropertyMessage(text);
        if (!parsed.message)
            return problem(std::string("malformed message (") + parsed.error + ")", excerpt(text));
        const PropertyMessage &message = *parsed.message;
        if (message.path == closingProperty)
            return sweepClosed(conn);
        if (message.path == AircraftProperty) {
            const std::string now = excerpt(message.text, 40);
            if (!aircraft.empty() && now != aircraft && !conn->probing) {
                std::lock_guard lock(mutex);
                log("the aircraft is now " + now + "; its properties are chosen again");
                aircraftChanged = true;
            }
            aircraft = now;
            if (!slotOf.count(message.path))
                return;
        }
        const auto found = slotOf.find(message.path);
        if (found == slotOf.end())
            return problem("unexpected property", excerpt(message.path));
        if (message.hasValue && !message.number)
            problem("not a number", message.path + " = \"" + excerpt(message.text, 40) + "\"");
        if (!conn->answered.empty())
            conn->answered[found->second] = true;
        std::lock_guard lock(mutex);
        Slot &s = slots[found->second];
        s.exists = true;
        s.isBool = message.isBool;
        if (!message.number || (s.valued && recordsCarry(found->second)))
            return;
        if (!std::isnan(s.echo)) {
            if (closeTo(*message.number, s.echo))
                s.echo = NaN;
            else if (Clock::now() < s.echoUntil)
                return; // sent before FlightGear took the link's set
            else
                s.echo = NaN;
        }
        s.value = *message.number;
        s.valued = true;
    }

    // A sweep's requests sent: every property's (full) or the listened
    // ones', the aircraft, and last the closing property.
    void askAll(const ConnectionPtr &conn, bool full)
    {
        for (const std::string &path : full ? paths : listened)
            send(conn, getCommand(path));
        send(conn, getCommand(AircraftProperty));
        send(conn, getCommand(closingProperty));
        conn->sweeps.push_back({.full = full, .sent = Clock::now()});
    }

    // The oldest sweep's answers are in. After a full one, what did not
    // answer is gone, and each variable's row is chosen again.
    void sweepClosed(const ConnectionPtr &conn)
    {
        if (conn->sweeps.empty())
            return problem("unexpected property", closingProperty);
        const bool full = conn->sweeps.front().full;
        conn->sweeps.pop_front();
        if (!full)
            return;
        const bool first = conn->probing;
        std::vector<std::string> added;
        {
            std::lock_guard lock(mutex);
            for (size_t i = 0; i < slots.size(); ++i)
                if (!conn->answered[i])
                    slots[i] = Slot{};
            if (first) {
                // Back only to where it was live before: a FlightGear that
                // could not be reached at first is linked for the first time.
                log(std::string(wasLive ? "FlightGear is back at " : "linked to FlightGear at ") + address +
                    (aircraft.empty() ? "" : ", aircraft " + aircraft));
                wasLive = true;
                probed = false; // every choice said again
            }
            chooseRows();
            for (const PropertyLink *row : chosen)
                if (row)
                    for (const char *property : {row->property, row->second})
                        if (property && std::find(listened.begin(), listened.end(), normalizedPath(property)) ==
                                            listened.end()) {
                            listened.push_back(normalizedPath(property));
                            added.push_back(normalizedPath(property));
                        }
            state = LinkState::Live;
        }
        conn->answered.clear();
        if (first) {
            conn->probing = false;
            failures = 0;
        }
        if (!added.empty())
            send(conn, listenCommand(added));
    }

    void sweep(const ConnectionPtr &conn)
    {
        conn->sweepTimer.expires_after(SweepInterval);
        conn->sweepTimer.async_wait([this, conn](error_code ec) {
            if (ec || conn != current)
                return;
            const auto now = Clock::now();
            if (!conn->sweeps.empty() && now - conn->sweeps.front().sent > AnswerLimit)
                return fail(conn, "no answer to the property requests");
            if (now - conn->lastHeard > SilenceLimit)
                return fail(conn, "no message for " + std::to_string(SilenceLimit.count()) + " s");
            // A sweep still being written or answered is not followed by
            // another. While a choice is open, or the aircraft changed, the
            // sweep asks for every property, so that one the aircraft makes
            // late is linked when it comes.
            if (!conn->probing && conn->outbox.empty() && conn->sweeps.empty()) {
                bool full;
                {
                    std::lock_guard lock(mutex);
                    full = std::exchange(aircraftChanged, false) || choiceOpen();
                }
                conn->answered.assign(full ? paths.size() : 0, false);
                askAll(conn, full);
            }
            sweep(conn);
        });
    }

    void send(const ConnectionPtr &conn, std::string message)
    {
        if (conn->outbox.size() >= OutboxLimit)
            return problem("FlightGear is not reading", "dropped " + excerpt(message));
        conn->outbox.push_back(std::move(message));
        if (!conn->writing)
            write(conn);
    }

    void write(const ConnectionPtr &conn)
    {
        conn->writing = true;
        conn->ws.async_write(asio::buffer(conn->outbox.front()), [this, conn](error_code ec, size_t) {
            if (conn != current)
                return;
            if (ec)
                return fail(conn, ec.message());
            conn->outbox.pop_front();
            conn->writing = false;
            if (!conn->outbox.empty())
                write(conn);
        });
    }

    // The connection is over: close it, say so once, retry.
    void fail(const ConnectionPtr &conn, const std::string &reason)
    {
        current.reset();
        error_code ignored;
        beast::get_lowest_layer(conn->ws).socket().close(ignored);
        conn->sweepTimer.cancel();
        {
            std::lock_guard lock(mutex);
            if (state == LinkState::Live)
                log("lost FlightGear at " + address + " (" + reason + "); the gauges hold, the link retries");
            else if (state == LinkState::Connecting)
                log("cannot reach FlightGear at " + address + " (" + reason + "); the link retries");
            state = LinkState::Lost;
        }
        failures = std::min(failures + 1, LongestRetrySteps);
        retry.expires_after(RetryStep * failures);
        retry.async_wait([this](error_code ec) {
            if (!ec)
                connect();
        });
    }

    // ------------------------------------------------ the generic records

    void receiveRecords()
    {
        Generic &g = *generic;
        g.socket.async_receive_from(asio::buffer(g.buffer), g.sender, [this](error_code ec, size_t size) {
            if (ec == asio::error::operation_aborted)
                return;
            if (!ec)
                record(std::string_view(generic->buffer.data(), size));
            receiveRecords();
        });
    }

    // One datagram, one record: broken or older than the last is dropped;
    // else it waits for the next frame, replacing one that still waits.
    // (The network thread alone writes the stream's state: it reads it
    // here without the mutex.)
    void record(std::string_view datagram)
    {
        Generic &g = *generic;
        std::vector<generic::Value> values;
        std::string why;
        if (!generic::decodeRecord(g.section, datagram, values, why)) {
            {
                std::lock_guard lock(mutex);
                ++g.broken;
            }
            return problem("broken record", why + ": " + excerpt(datagram));
        }
        // After a silence any time goes: FlightGear may have started again.
        const double time = values.front().number;
        if (g.state == LinkState::Live && !(time >= g.lastTime)) {
            {
                std::lock_guard lock(mutex);
                ++g.outOfOrder;
            }
            return problem("record out of order", "time " + numberText(time) + " after " + numberText(g.lastTime));
        }
        g.lastTime = time;
        const auto now = Clock::now();
        std::lock_guard lock(mutex);
        g.merged += g.hasPending ? 1 : 0;
        g.pending = std::move(values);
        g.hasPending = true;
        ++g.records;
        g.rate.add(now);
        g.lastRecord = now;
        if (g.state != LinkState::Live)
            log(std::string(g.state == LinkState::Lost ? "records again" : "records") + " from FlightGear on UDP port " +
                std::to_string(g.port));
        g.state = LinkState::Live;
    }

    void watchRecords()
    {
        generic->watch.expires_after(RecordWatch);
        generic->watch.async_wait([this](error_code ec) {
            if (ec)
                return;
            {
                std::lock_guard lock(mutex);
                Generic &g = *generic;
                if (g.state == LinkState::Live && Clock::now() - g.lastRecord > RecordSilence) {
                    g.state = LinkState::Lost;
                    ++g.lost;
                    log("no record on UDP port " + std::to_string(g.port) + " for " +
                        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(RecordSilence).count()) +
                        " s; the WebSocket's values stand until records come again");
                }
            }
            watchRecords();
        });
    }

    // Call with the mutex held: whether the records carry this property's
    // value now, so that the WebSocket's (older, at most 20 a second) do
    // not take turns with theirs.
    bool recordsCarry(size_t slotIndex) const
    {
        return generic && generic->state == LinkState::Live &&
               std::find(generic->slotOfChunk.begin(), generic->slotOfChunk.end(), slotIndex) !=
                   generic->slotOfChunk.end();
    }

    // Call with the mutex held: the waiting record into the properties'
    // values. Only properties FlightGear gave a value on the WebSocket take
    // one (a generic output writes 0 for a property the aircraft lacks).
    void takeRecord()
    {
        if (!generic || !generic->hasPending)
            return;
        generic->hasPending = false;
        const auto now = Clock::now();
        for (size_t i = 0; i < generic->pending.size() && i < generic->slotOfChunk.size(); ++i) {
            const size_t index = generic->slotOfChunk[i];
            const double value = generic->pending[i].number;
            if (index == std::string::npos || !slots[index].valued || !std::isfinite(value) ||
                std::abs(value) > LargestValue)
                continue;
            Slot &s = slots[index];
            if (!std::isnan(s.echo)) {
                if (closeTo(value, s.echo))
                    s.echo = NaN;
                else if (now < s.echoUntil)
                    continue; // sent before FlightGear took the link's set
                else
                    s.echo = NaN;
            }
            s.value = value;
        }
    }

    void post(std::vector<std::string> messages)
    {
        asio::post(io, [this, messages = std::move(messages)] {
            if (!current || current->probing)
                return;
            for (const std::string &message : messages)
                send(current, message);
        });
    }

    std::string address;
    tcp::endpoint endpoint;
    std::vector<PropertyLink> table;  // the rows in use: flightGearTable() and the panel's lines
    std::deque<std::string> texts;    // the lines' paths and conversions, which table points at
    std::map<int32_t, std::string> names; // the lines' variables by number
    std::vector<std::string> paths; // every property the table names, normalized
    std::unordered_map<std::string, size_t> slotOf;
    std::vector<int32_t> variables; // every variable the table fills
    std::string closingProperty;    // the first of ClosingCandidates no row names

    // Shared with the panel thread, under the mutex.
    mutable std::mutex mutex;
    LinkState state = LinkState::Connecting;
    bool wasLive = false; // live at least once
    std::vector<Slot> slots;
    std::vector<const PropertyLink *> chosen; // by variable index; null: not in this aircraft
    bool probed = false;
    bool aircraftChanged = false;
    std::deque<std::string> logLines;
    uint64_t logDropped = 0;

    // The network thread's own.
    asio::io_context io;
    asio::steady_timer retry{io};
    ConnectionPtr current;
    int failures = 0;
    std::string aircraft;
    std::vector<std::string> listened; // the properties of the rows in use
    std::map<std::string, uint64_t> problemCounts;
    std::unique_ptr<Generic> generic; // with a generic port
    std::thread thread;
};

FlightGearLink::FlightGearLink(std::string host, uint16_t port, const std::vector<PropertyDeclaration> &lines,
                               uint16_t genericPort)
    : impl_(std::make_unique<Impl>(std::move(host), port, lines, genericPort))
{
    asio::post(impl_->io, [impl = impl_.get()] {
        impl->connect();
        if (impl->generic) {
            impl->receiveRecords();
            impl->watchRecords();
        }
    });
    impl_->thread = std::thread([impl = impl_.get()] {
        // Retries keep the context busy; it runs until the link ends.
        auto work = asio::make_work_guard(impl->io);
        impl->io.run();
    });
}

FlightGearLink::~FlightGearLink()
{
    impl_->io.stop();
    impl_->thread.join();
    if (impl_->current) {
        error_code ignored;
        beast::get_lowest_layer(impl_->current->ws).socket().close(ignored);
        impl_->current.reset();
    }
}

const std::string &FlightGearLink::address() const
{
    return impl_->address;
}

LinkState FlightGearLink::state() const
{
    std::lock_guard lock(impl_->mutex);
    if (impl_->state != LinkState::Live || !impl_->generic)
        return impl_->state;
    return impl_->generic->state;
}

nlohmann::json FlightGearLink::report() const
{
    const LinkState overall = state();
    std::lock_guard lock(impl_->mutex);
    nlohmann::json unlinked = nlohmann::json::array();
    if (impl_->probed)
        for (size_t i = 0; i < impl_->variables.size(); ++i)
            if (!impl_->chosen[i])
                unlinked.push_back(impl_->nameOf(impl_->variables[i]));
    nlohmann::json report = {
        {"state", stateName(overall)}, {"websocket", stateName(impl_->state)}, {"unlinked", unlinked}};
    if (const auto &g = impl_->generic)
        report["generic"] = {{"port", g->port},
                             {"state", stateName(g->state)},
                             {"rate", g->rate.perSecond(Clock::now())},
                             {"records", g->records},
                             {"merged", g->merged},
                             {"broken", g->broken},
                             {"outOfOrder", g->outOfOrder},
                             {"lost", g->lost}};
    return report;
}

bool FlightGearLink::drives(int32_t variable) const
{
    std::lock_guard lock(impl_->mutex);
    const size_t index = impl_->variableIndex(variable);
    return impl_->probed && index < impl_->chosen.size() && impl_->chosen[index];
}

std::vector<std::string> FlightGearLink::unlinked() const
{
    std::lock_guard lock(impl_->mutex);
    std::vector<std::string> names;
    if (impl_->probed)
        for (size_t i = 0; i < impl_->variables.size(); ++i)
            if (!impl_->chosen[i])
                names.push_back(impl_->nameOf(impl_->variables[i]));
    return names;
}

void FlightGearLink::feed(Host &host)
{
    std::lock_guard lock(impl_->mutex);
    impl_->takeRecord();
    if (!impl_->probed)
        return;
    for (size_t i = 0; i < impl_->variables.size(); ++i) {
        const PropertyLink *row = impl_->chosen[i];
        if (!row)
            continue;
        const Impl::Slot &first = impl_->slot(row->property);
        if (!first.valued)
            continue;
        double second = NaN;
        if (row->second) {
            const Impl::Slot &other = impl_->slot(row->second);
            if (!other.valued)
                continue;
            second = other.value;
        }
        const double value = row->convert(first.value, second);
        if (std::isfinite(value))
            host.variables().set(row->variable, value);
    }
}

bool FlightGearLink::carryOut(const KeyEvent &event, const Host &host)
{
    const EventLink *link = findEventLink(event.id);
    if (!link)
        return false;
    std::vector<std::string> messages;
    {
        std::lock_guard lock(impl_->mutex);
        const size_t index = impl_->variableIndex(link->variable);
        const PropertyLink *row = impl_->probed && index < impl_->chosen.size() ? impl_->chosen[index] : nullptr;
        if (!row)
            return false;
        const KeyEventInfo *info = keyEventInfo(event.id);
        if (impl_->state != LinkState::Live) {
            impl_->log(std::string(info ? info->name : "a key event") + " not carried out: FlightGear is " +
                       stateName(impl_->state));
            return true;
        }
        auto current = [&](const char *property) {
            if (!property)
                return NaN;
            const Impl::Slot &s = impl_->slot(property);
            return s.valued ? s.value : NaN;
        };
        EventLink::Values values{NaN, NaN};
        if (row->toHost) {
            values = link->apply(current(row->property), current(row->second), host.variables().get(link->variable),
                                 event.parameter);
        } else if (info) {
            // A panel's line: what the host model makes of the variable, in
            // FlightGear's unit.
            Variables after = host.variables();
            info->apply(after, event.parameter);
            values.value = (after.get(link->variable) - row->offset) / row->scale;
        }
        const auto now = Clock::now();
        auto set = [&](const char *property, double value) {
            if (!property || !std::isfinite(value))
                return;
            Impl::Slot &s = impl_->slot(property);
            // Shown at once, and kept against older values still on the way.
            s.value = s.echo = value;
            s.valued = true;
            s.echoUntil = now + EchoWait;
            messages.push_back(setCommand(normalizedPath(property), value, s.isBool));
        };
        set(row->property, values.value);
        set(row->second, values.second);
    }
    impl_->post(std::move(messages));
    return true;
}

std::vector<std::string> FlightGearLink::takeLog()
{
    std::lock_guard lock(impl_->mutex);
    std::vector<std::string> lines(impl_->logLines.begin(), impl_->logLines.end());
    if (impl_->logDropped)
        lines.push_back(std::to_string(impl_->logDropped) + " more log lines dropped");
    impl_->logLines.clear();
    impl_->logDropped = 0;
    return lines;
}

KeyEventEffect linkedEffect(std::function<FlightGearLink *()> currentLink, KeyEventEffect hostEffect)
{
    return [currentLink = std::move(currentLink), hostEffect = std::move(hostEffect)](Host &host,
                                                                                      const KeyEvent &event) {
        if (FlightGearLink *link = currentLink(); link && link->carryOut(event, host)) {
            link->feed(host);
            return;
        }
        if (hostEffect)
            hostEffect(host, event);
    };
}

} // namespace host::link
