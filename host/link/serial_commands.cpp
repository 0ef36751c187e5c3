/*
 * Registers the script's serial command over one SerialBoards shared by its handler, and reads the
 * serial lines of a panel file. The first board that opens installs a frame feed, which feeds the
 * boards and prints their log, and a finisher, which prints the log and closes every board. Both
 * hold only weak references, so they do nothing once the boards are gone. The wait form runs
 * frames until every board reaches a state or the time runs out.
 */
#include "serial_commands.h"

#include "host_error.h"
#include "json.h"
#include "numbers.h"
#include "paths.h"
#include "script.h"
#include "serial_boards.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <cmath>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

namespace host::link {
namespace {

using Clock = std::chrono::steady_clock;

// Each line gets a "serial: " prefix in front of the link's own "DEVICE: " prefix.
void printLog(SerialBoards &boards)
{
    for (const std::string &line : boards.takeLog())
        std::cerr << "serial: " << line << "\n";
}

void openBoard(ScriptRunner &script, const ScriptRunner::Arguments &arguments, const std::shared_ptr<SerialBoards> &boards)
{
    // first is taken before open, so a failed first open leaves boards empty and the next
    // successful open installs the feed and finisher; later opens add none, so the boards are fed
    // once per frame however many there are.
    const bool first = boards->empty();
    try {
        boards->open(script.host(), arguments[0], arguments[1], script.sourcePath(arguments[2]));
    } catch (const std::exception &failure) {
        // Any exception from open, including a HostError about a chunk or the baud rate, becomes a
        // ScriptError with the same message.
        throw ScriptError(failure.what());
    }
    if (!first)
        return;
    script.addFrameFeed([&script, weak = std::weak_ptr<SerialBoards>(boards)] {
        if (const auto held = weak.lock()) {
            held->feed(script.host());
            printLog(*held);
        }
    });
    script.addFinisher([weak = std::weak_ptr<SerialBoards>(boards)] {
        if (const auto held = weak.lock()) {
            printLog(*held);
            held->closeAll();
        }
    });
}

void printBoards(ScriptRunner &script, SerialBoards &boards)
{
    printLog(boards);
    // Prints one JSON line with one object per board, in the order they were opened.
    script.out() << "{\"serial\":[";
    const std::vector<const SerialLink *> links = boards.links();
    for (size_t i = 0; i < links.size(); ++i) {
        const SerialLink &link = *links[i];
        const SerialLink::Counts counts = link.counts();
        script.out() << (i ? "," : "") << "{\"device\":" << json::string(link.device())
                     << ",\"state\":" << json::string(serialStateName(link.state())) << ",\"records\":" << counts.records
                     << ",\"broken\":" << counts.broken << ",\"overlong\":" << counts.overlong
                     << ",\"droppedBytes\":" << counts.droppedBytes << ",\"sent\":" << counts.sent << ",\"opens\":" << counts.opens
                     << "}";
    }
    script.out() << "]}\n";
    // Flushed so a program reading the output through a pipe gets the answer at once.
    script.out().flush();
}

// The caller guarantees three arguments with "wait" first and at least one board.
void waitForBoards(ScriptRunner &script, const ScriptRunner::Arguments &arguments, SerialBoards &boards)
{
    SerialState wanted;
    if (arguments[1] == "open")
        wanted = SerialState::Open;
    else if (arguments[1] == "closed")
        wanted = SerialState::Closed;
    else if (arguments[1] == "refused")
        wanted = SerialState::Refused;
    else
        throw ScriptError("a serial board's states are open, closed and refused, not \"" + arguments[1] + "\"");
    const double seconds = parseValue(arguments[2]);
    if (!(seconds >= 0.0 && seconds <= 3600.0))
        throw ScriptError("\"" + arguments[2] + "\" is not a time from 0 to 3600 seconds");
    // With "2.5" the deadline is 2.5 s from now; with 0, the wait succeeds only if every board is
    // already in the state.
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const auto allThere = [&] {
        const std::vector<const SerialLink *> links = boards.links();
        // all_of is true for an empty list, which is why the caller refuses wait when there are no
        // boards.
        return std::all_of(links.begin(), links.end(), [&](const SerialLink *link) { return link->state() == wanted; });
    };
    while (!allThere()) {
        if (Clock::now() >= deadline) {
            printLog(boards);
            throw ScriptError("a serial board is not " + arguments[1] + " after " + arguments[2] + " s");
        }
        script.runFrame();
        // Each pass also sleeps one frame period (about 16.7 ms at 60 frames a second), so the
        // wait spans wall-clock time for the devices to change state.
        std::this_thread::sleep_for(std::chrono::duration<double>(1.0 / script.frameRate()));
    }
    printBoards(script, boards);
}

} // namespace

// Scans every line, numbered from 1 for the "FILE:LINE" text; only lines whose first word is
// serial count, and their protocol file is resolved relative to the panel's folder.
std::vector<SerialLine> readSerialLines(const std::string &panelFile)
{
    std::ifstream in(panelFile);
    if (!in)
        throw HostError("cannot open the panel " + panelFile);
    std::vector<SerialLine> lines;
    std::string text;
    for (int number = 1; std::getline(in, text); ++number) {
        const std::vector<std::string> fields = lineWords(text);
        if (fields.empty() || fields[0] != "serial")
            continue;
        const std::string where = panelFile + ":" + std::to_string(number);
        if (fields.size() != 4)
            throw HostError(where + ": expected serial DEVICE BAUD PROTOCOL-FILE");
        lines.push_back({.device = fields[1], .baud = fields[2], .protocolFile = besideFile(fields[3], folderOf(panelFile)), .where = where});
    }
    return lines;
}

void registerSerialCommands(ScriptRunner &script)
{
    auto boards = std::make_shared<SerialBoards>();
    script.addCommand("serial", "serial [DEVICE BAUD PROTOCOL-FILE | wait open|closed|refused SECONDS]",
                      [boards](ScriptRunner &s, const ScriptRunner::Arguments &a) {
                          // No arguments prints the boards; any other count must be exactly three,
                          // and a first word of "wait" selects the wait form rather than a device.
                          if (a.empty())
                              return printBoards(s, *boards);
                          s.expectArguments(a, 3, 3);
                          if (a[0] == "wait") {
                              if (boards->empty())
                                  throw ScriptError("no serial board (use: serial DEVICE BAUD PROTOCOL-FILE)");
                              return waitForBoards(s, a, *boards);
                          }
                          openBoard(s, a, boards);
                      });
}

} // namespace host::link
