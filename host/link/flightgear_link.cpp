#include "flightgear_link.h"

#include "addresses.h"
#include "flightgear_messages.h"
#include "host_error.h"
#include "host_model.h"
#include "numbers.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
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
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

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
// After the link sets a property, values FlightGear sent before it took the
// set are ignored this long, unless one equals the value set.
constexpr auto EchoWait = std::chrono::milliseconds(1500);
// Bounds: one message, the sets waiting to go, log lines between takes.
constexpr size_t MessageLimit = 64 * 1024;
constexpr size_t OutboxLimit = 256;
constexpr size_t LogLimit = 200;

// Always there: asked for in every sweep, and last of the first requests,
// which FlightGear answers in order.
const std::string TimeProperty = "/sim/time/elapsed-sec";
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

std::pair<std::string, uint16_t> parseAddress(const std::string &word, const std::string &option)
{
    const size_t colon = word.rfind(':');
    if (colon == std::string::npos || colon == 0)
        throw HostError(option + " takes HOST:PORT, not \"" + word + "\"");
    int64_t port = 0;
    try {
        port = parseInteger(word.substr(colon + 1));
    } catch (const NumberError &) {
        throw HostError("\"" + word.substr(colon + 1) + "\" is not a port");
    }
    if (port < 1 || port > 65535)
        throw HostError("the port must be 1 to 65535, not " + word.substr(colon + 1));
    return {word.substr(0, colon), static_cast<uint16_t>(port)};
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
        bool probing = true;
        Clock::time_point opened, lastHeard;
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

    Impl(std::string host, uint16_t port, const std::vector<PropertyDeclaration> &lines)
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

    // Call with the mutex held: the first usable row of each variable.
    void chooseRows()
    {
        for (size_t i = 0; i < variables.size(); ++i) {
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
            const std::string name = nameOf(variables[i]);
            if (!chosen[i])
                log(name + ": this aircraft has no " + first->property + " (nor another property for it); the host's own value stands");
            else if (chosen[i] != first)
                log(name + " from " + chosen[i]->property + " (this aircraft has no " + first->property + ")");
            else if (!chosen[i]->toHost)
                log(name + " from " + chosen[i]->property + " " + chosen[i]->conversion);
        }
        probed = true;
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
        conn->opened = conn->lastHeard = Clock::now();
        {
            std::lock_guard lock(mutex);
            for (Slot &s : slots)
                s = Slot{};
        }
        // Which properties this aircraft has: FlightGear answers a get of
        // each that exists, in order, and says nothing of one that does not;
        // the time comes last and closes the list. (Listening to a property
        // would create it.)
        for (const std::string &path : paths)
            send(conn, getCommand(path));
        send(conn, getCommand(AircraftProperty));
        send(conn, getCommand(TimeProperty));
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
        if (message.path == TimeProperty) {
            if (conn->probing)
                probeAnswered(conn);
            return;
        }
        if (message.path == AircraftProperty) {
            aircraft = excerpt(message.text, 40);
            return;
        }
        const auto found = slotOf.find(message.path);
        if (found == slotOf.end())
            return problem("unexpected property", excerpt(message.path));
        if (message.hasValue && !message.number)
            problem("not a number", message.path + " = \"" + excerpt(message.text, 40) + "\"");
        std::lock_guard lock(mutex);
        Slot &s = slots[found->second];
        s.exists = true;
        s.isBool = message.isBool;
        if (!message.number)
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

    // The answers are in: choose each variable's row and listen to them.
    void probeAnswered(const ConnectionPtr &conn)
    {
        conn->probing = false;
        listened.clear();
        {
            std::lock_guard lock(mutex);
            // Back only to where it was live before: a FlightGear that could
            // not be reached at first is linked for the first time.
            log(std::string(wasLive ? "FlightGear is back at " : "linked to FlightGear at ") + address +
                (aircraft.empty() ? "" : ", aircraft " + aircraft));
            wasLive = true;
            chooseRows();
            for (const PropertyLink *row : chosen)
                if (row)
                    for (const char *property : {row->property, row->second})
                        if (property && std::find(listened.begin(), listened.end(), normalizedPath(property)) ==
                                            listened.end())
                            listened.push_back(normalizedPath(property));
            state = LinkState::Live;
        }
        failures = 0;
        send(conn, listenCommand(listened));
    }

    void sweep(const ConnectionPtr &conn)
    {
        conn->sweepTimer.expires_after(SweepInterval);
        conn->sweepTimer.async_wait([this, conn](error_code ec) {
            if (ec || conn != current)
                return;
            const auto now = Clock::now();
            if (conn->probing && now - conn->opened > SilenceLimit)
                return fail(conn, "no answer to the property requests");
            if (now - conn->lastHeard > SilenceLimit)
                return fail(conn, "no message for " + std::to_string(SilenceLimit.count()) + " s");
            // A sweep still being written is not followed by another.
            if (!conn->probing && conn->outbox.empty()) {
                for (const std::string &path : listened)
                    send(conn, getCommand(path));
                send(conn, getCommand(TimeProperty));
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

    // Shared with the panel thread, under the mutex.
    mutable std::mutex mutex;
    LinkState state = LinkState::Connecting;
    bool wasLive = false; // live at least once
    std::vector<Slot> slots;
    std::vector<const PropertyLink *> chosen; // by variable index; null: not in this aircraft
    bool probed = false;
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
    std::thread thread;
};

FlightGearLink::FlightGearLink(std::string host, uint16_t port, const std::vector<PropertyDeclaration> &lines)
    : impl_(std::make_unique<Impl>(std::move(host), port, lines))
{
    asio::post(impl_->io, [impl = impl_.get()] { impl->connect(); });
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
    return impl_->state;
}

bool FlightGearLink::drives(int32_t variable) const
{
    std::lock_guard lock(impl_->mutex);
    const size_t index = impl_->variableIndex(variable);
    return impl_->probed && index < impl_->chosen.size() && impl_->chosen[index];
}

void FlightGearLink::feed(Host &host)
{
    std::lock_guard lock(impl_->mutex);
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
