#include "link_commands.h"

#include "flightgear_link.h"
#include "json.h"
#include "script.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

namespace host::link {
namespace {

using Clock = std::chrono::steady_clock;

// A frame later than this behind its time starts the clock afresh rather
// than running the frames it missed back to back.
constexpr auto LargestLag = std::chrono::seconds(1);

// What a script's link holds between commands.
struct Session {
    std::unique_ptr<FlightGearLink> link;
    // The key events' effect before the link took them; restored at the end.
    KeyEventEffect hostEffect;
    bool effectTaken = false;
    Clock::time_point nextFrame;
    bool clockStarted = false;
};

void printLog(Session &session)
{
    if (!session.link)
        return;
    for (const std::string &line : session.link->takeLog())
        std::cerr << "flightgear: " << line << "\n";
}

// Keeps frames in wall-clock time: each frame waits for its turn.
void pace(Session &session, double frameRate)
{
    const auto now = Clock::now();
    if (!session.clockStarted || now > session.nextFrame + LargestLag) {
        session.nextFrame = now;
        session.clockStarted = true;
    } else {
        std::this_thread::sleep_until(session.nextFrame);
    }
    session.nextFrame += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / frameRate));
}

void printState(ScriptRunner &script, LinkState state)
{
    script.out() << "{\"link\":" << json::string(stateName(state)) << "}\n";
    // A program driving the script through a pipe reads each answer as it comes.
    script.out().flush();
}

void flightgearCommand(ScriptRunner &script, const ScriptRunner::Arguments &arguments,
                       const std::shared_ptr<Session> &session)
{
    if (arguments.size() != 1 && arguments.size() != 3)
        script.expectArguments(arguments, 1, 1);
    const auto [host, port] = parseAddress(arguments[0], "flightgear");
    uint16_t genericPort = 0;
    if (arguments.size() == 3) {
        if (arguments[1] != "generic")
            throw ScriptError("flightgear takes HOST:PORT [generic UDPPORT], not \"" + arguments[1] + "\"");
        genericPort = parsePort(arguments[2]);
    }
    printLog(*session);
    session->link.reset(); // a second flightgear line links anew
    session->link =
        std::make_unique<FlightGearLink>(host, port, script.host().variables().table().links(), genericPort);
    if (session->effectTaken)
        return;
    // Key events with a FlightGear effect go to FlightGear; the rest, and all
    // of them once the script has ended, to the host as before.
    Host &scriptHost = script.host();
    session->hostEffect = scriptHost.keyEventEffect;
    session->effectTaken = true;
    // The script holds the session (its frame feed and finisher below) for
    // as long as key events can come.
    scriptHost.keyEventEffect = linkedEffect(
        [weak = std::weak_ptr<Session>(session)]() -> FlightGearLink * {
            const auto s = weak.lock();
            return s ? s->link.get() : nullptr;
        },
        session->hostEffect);
    script.setFrameFeed([&script, session] {
        if (!session->link)
            return;
        pace(*session, script.frameRate());
        session->link->feed(script.host());
        printLog(*session);
    });
    script.addFinisher([&script, session] {
        printLog(*session);
        session->link.reset();
        script.host().keyEventEffect = session->hostEffect;
    });
}

void linkCommand(ScriptRunner &script, const ScriptRunner::Arguments &arguments, Session &session)
{
    if (arguments.size() != 0 && arguments.size() != 3)
        script.expectArguments(arguments, 0, 0);
    if (!session.link)
        throw ScriptError("no FlightGear link (use: flightgear HOST:PORT)");
    if (arguments.empty()) {
        printLog(session);
        script.out() << "{\"link\":" << session.link->report().dump() << "}\n";
        script.out().flush();
        return;
    }
    if (arguments[0] != "wait")
        throw ScriptError("link takes nothing or wait STATE SECONDS, not \"" + arguments[0] + "\"");
    LinkState wanted;
    if (arguments[1] == "connecting")
        wanted = LinkState::Connecting;
    else if (arguments[1] == "live")
        wanted = LinkState::Live;
    else if (arguments[1] == "lost")
        wanted = LinkState::Lost;
    else
        throw ScriptError("the link's states are connecting, live and lost, not \"" + arguments[1] + "\"");
    const double seconds = parseValue(arguments[2]);
    if (!(seconds >= 0.0 && seconds <= 3600.0))
        throw ScriptError("\"" + arguments[2] + "\" is not a time from 0 to 3600 seconds");
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (session.link->state() != wanted) {
        if (Clock::now() >= deadline) {
            printLog(session);
            throw ScriptError(std::string("the FlightGear link is still ") + stateName(session.link->state()) +
                              " after " + arguments[2] + " s, not " + arguments[1]);
        }
        script.runFrame();
    }
    printLog(session);
    printState(script, wanted);
}

} // namespace

void registerLinkCommands(ScriptRunner &script)
{
    auto session = std::make_shared<Session>();
    script.addCommand("flightgear", "flightgear HOST:PORT [generic UDPPORT]",
                      [session](ScriptRunner &s, const ScriptRunner::Arguments &a) { flightgearCommand(s, a, session); });
    script.addCommand("link", "link [wait connecting|live|lost SECONDS]",
                      [session](ScriptRunner &s, const ScriptRunner::Arguments &a) { linkCommand(s, a, *session); });
}

} // namespace host::link
