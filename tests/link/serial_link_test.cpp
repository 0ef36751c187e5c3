// Serial boards through socat's pseudo-terminal pairs: one end is the
// board, written and read by the test, the other the port the link opens.
// Lines broken across reads, a line too long, garbage, a device that
// vanishes and comes back, a baud rate no port has, and the script's
// serial command setting variables and carrying out key events; a panel's
// serial lines opened by a script's panel and by the live panel.
#include "generic_protocol.h"
#include "host.h"
#include "host_model.h"
#include "host_error.h"
#include "live_panel.h"
#include "panel_commands.h"
#include "script.h"
#include "serial_link.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

extern char **environ;

using namespace host;
using namespace host::link;

namespace {

namespace fs = std::filesystem;

const char *const BoardProtocol = R"(<?xml version="1.0"?>
<PropertyList>
 <generic>
  <input>
   <line_separator>newline</line_separator>
   <var_separator>,</var_separator>
   <chunk><name>setting</name><node>/instrumentation/altimeter/setting-inhg</node><type>float</type></chunk>
   <chunk><name>knob steps up</name><node>/gaugehost/event/altimeter_setting_up</node></chunk>
   <chunk><name>lights switch</name><node>/gaugehost/variable/panel_lights</node><type>bool</type></chunk>
  </input>
  <output>
   <line_separator>newline</line_separator>
   <var_separator>,</var_separator>
   <chunk><name>setting</name><node>/gaugehost/variable/altimeter_setting</node><type>float</type><format>S=%.2f</format></chunk>
   <chunk><name>lamp</name><node>/gaugehost/variable/panel_lights</node><type>bool</type></chunk>
  </output>
 </generic>
</PropertyList>
)";

bool eventually(const std::function<bool()> &condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A pseudo-terminal pair from socat: `board` is the board's end, `port`
// the one the link opens. Stopped by its pid.
class PtyPair {
public:
    PtyPair(fs::path board, fs::path port) : board_(std::move(board)), port_(std::move(port)) { start(); }
    ~PtyPair() { stop(); }
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    void start()
    {
        const std::string a = "pty,raw,echo=0,link=" + board_.string();
        const std::string b = "pty,raw,echo=0,link=" + port_.string();
        const char *argv[] = {"socat", a.c_str(), b.c_str(), nullptr};
        ASSERT_EQ(posix_spawnp(&pid_, "socat", nullptr, nullptr, const_cast<char **>(argv), environ), 0)
            << "socat is missing: tools/install-packages.sh test installs it";
        ASSERT_TRUE(eventually([&] { return fs::exists(board_) && fs::exists(port_); }));
        boardFd_ = ::open(board_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(boardFd_, 0);
    }

    void stop()
    {
        if (boardFd_ >= 0)
            ::close(boardFd_);
        boardFd_ = -1;
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
        eventually([&] { return !fs::exists(port_); });
    }

    // The board sends.
    void write(const std::string &bytes)
    {
        ASSERT_EQ(::write(boardFd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // What the board has been sent so far.
    std::string read()
    {
        char buffer[4096];
        const ssize_t got = ::read(boardFd_, buffer, sizeof buffer);
        return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
    }

private:
    fs::path board_, port_;
    pid_t pid_ = -1;
    int boardFd_ = -1;
};

struct Scratch {
    fs::path path = fs::temp_directory_path() / ("serial-link-" + std::to_string(getpid()));
    Scratch()
    {
        fs::create_directories(path);
        std::ofstream(path / "board.xml") << BoardProtocol;
    }
    ~Scratch()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

generic::ProtocolFile boardProtocol()
{
    generic::ReadError error;
    auto file = generic::readProtocolText(BoardProtocol, "board.xml", error);
    EXPECT_TRUE(file) << error.message();
    return file.value_or(generic::ProtocolFile{});
}

// Every record taken until count have come (or the time is up).
std::vector<std::vector<generic::Value>> records(SerialLink &link, size_t count)
{
    std::vector<std::vector<generic::Value>> all;
    eventually([&] {
        for (auto &record : link.takeRecords())
            all.push_back(std::move(record));
        return all.size() >= count;
    });
    return all;
}

TEST(SerialLink, putsTogetherRecordsAndDropsWhatMakesNone)
{
    Scratch scratch;
    PtyPair pair(scratch.path / "board", scratch.path / "port");
    SerialLink link((scratch.path / "port").string(), 115200, boardProtocol());
    ASSERT_TRUE(eventually([&] { return link.state() == SerialState::Open; }));

    // A record broken across reads; then a line longer than any record;
    // then garbage; then a good record.
    pair.write("29.");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pair.write("5,2");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pair.write(",1\n" + std::string(5000, '9') + "\n\x01\xff" "junk\n30.1,0,0\n");
    const auto got = records(link, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_FLOAT_EQ(static_cast<float>(got[0][0].number), 29.5f);
    EXPECT_EQ(got[0][1].number, 2);
    EXPECT_EQ(got[0][2].number, 1);
    EXPECT_FLOAT_EQ(static_cast<float>(got[1][0].number), 30.1f);
    const SerialLink::Counts counts = link.counts();
    EXPECT_EQ(counts.records, 2u);
    EXPECT_EQ(counts.overlong, 1u);
    EXPECT_EQ(counts.droppedBytes, 5001u);
    EXPECT_EQ(counts.broken, 1u); // the garbage line

    // What the panel shows goes to the board as FlightGear would send it.
    link.send({generic::Value{.number = 29.92}, generic::Value{.number = 1}});
    std::string sent;
    ASSERT_TRUE(eventually([&] { return (sent += pair.read()).find('\n') != std::string::npos; }));
    EXPECT_EQ(sent, "S=29.92,1\n");
}

TEST(SerialLink, reopensADeviceThatVanishesAndComesBack)
{
    Scratch scratch;
    PtyPair pair(scratch.path / "board", scratch.path / "port");
    SerialLink link((scratch.path / "port").string(), 9600, boardProtocol());
    ASSERT_TRUE(eventually([&] { return link.state() == SerialState::Open; }));
    pair.write("29.5,");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    pair.stop(); // unplugged, half a record sent
    ASSERT_TRUE(eventually([&] { return link.state() == SerialState::Closed; }));
    pair.start();
    ASSERT_TRUE(eventually([&] { return link.state() == SerialState::Open; }));
    // The half record died with the device: the next line is a record of its own.
    pair.write("28.5,0,0\n");
    const auto got = records(link, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FLOAT_EQ(static_cast<float>(got[0][0].number), 28.5f);
    EXPECT_EQ(link.counts().opens, 2u);
    EXPECT_EQ(link.counts().broken, 0u);
    bool logged = false;
    for (const std::string &line : link.takeLog())
        logged = logged || line.find("closed:") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST(SerialLink, refusesABaudRateNoPortHas)
{
    try {
        SerialLink link("/dev/null", 12345, boardProtocol());
        FAIL() << "12345 baud taken";
    } catch (const HostError &error) {
        EXPECT_NE(std::string(error.what()).find("no serial port runs at 12345 baud"), std::string::npos) << error.what();
    }
    // A device that is no terminal takes no rate at all.
    SerialLink link("/dev/null", 9600, boardProtocol());
    ASSERT_TRUE(eventually([&] { return link.state() == SerialState::Refused; }));
    const auto log = link.takeLog();
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log[0].find("refuses 9600 baud"), std::string::npos) << log[0];
}

TEST(SerialLink, scriptCommandSetsVariablesAndCarriesOutKeyEvents)
{
    Scratch scratch;
    PtyPair pair(scratch.path / "board", scratch.path / "port");
    Host host{hostModel()};
    std::ostringstream out, err;
    ScriptRunner script(host, out);
    registerPanelCommands(script);
    script.setSourceFolder(scratch.path.string());
    // Line by line, as a script's run would end the link at its end.
    script.runCommand("serial", {(scratch.path / "port").string(), "57600", "board.xml"});
    script.runCommand("serial", {"wait", "open", "10"});
    EXPECT_NE(out.str().find("\"state\":\"open\""), std::string::npos) << out.str();
    // The setting 29.50, two steps of the knob up (a hundredth each), the
    // lights on.
    pair.write("29.5,2,1\n");
    ASSERT_TRUE(eventually([&] {
        script.runFrame();
        return host.variables().get(0x0a) == 1.0;
    }));
    EXPECT_NEAR(host.variables().get(0x4c), 29.52, 1e-4);
    std::string sent;
    ASSERT_TRUE(eventually([&] {
        script.runFrame();
        sent += pair.read();
        return sent.find("S=29.52,1\n") != std::string::npos;
    })) << sent;

    std::istringstream bad("serial " + (scratch.path / "port").string() + " 12345 board.xml\n");
    EXPECT_EQ(script.run(bad, "bad.gh", err), 1);
    EXPECT_NE(err.str().find("bad.gh:1: serial"), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("no serial port runs at 12345 baud"), std::string::npos) << err.str();
}

// The example board of docs/serial-board.md, as its protocol file says.
TEST(SerialLink, theExampleBoardTurnsTheKnobAndLightsTheLamp)
{
    Scratch scratch;
    PtyPair pair(scratch.path / "board", scratch.path / "port");
    Host host{hostModel()};
    std::ostringstream out;
    ScriptRunner script(host, out);
    registerPanelCommands(script);
    script.runCommand("serial", {(scratch.path / "port").string(), "9600", SOURCE_DIR "/examples/serial/altimeter_board.xml"});
    script.runCommand("serial", {"wait", "open", "10"});
    const double setting = host.variables().get(0x4c);
    pair.write("5,0,0\n0,2,1\n");
    ASSERT_TRUE(eventually([&] {
        script.runFrame();
        return host.variables().get(0x0a) == 1.0;
    }));
    EXPECT_NEAR(host.variables().get(0x4c), setting + 0.03, 1e-4);
    std::string sent;
    ASSERT_TRUE(eventually([&] {
        script.runFrame();
        sent += pair.read();
        return sent.find("S=29.95,1\n") != std::string::npos;
    })) << sent;
}

TEST(SerialLink, aPanelsSerialLineOpensItsBoard)
{
    Scratch scratch;
    PtyPair pair(scratch.path / "board", scratch.path / "port");
    // The protocol file beside the panel; the module in the working folder.
    const fs::path panel = scratch.path / "board.panel";
    std::ofstream(panel) << "korvo0.gau Altimetro 0 0 290 290\n"
                            "serial " << (scratch.path / "port").string() << " 19200 board.xml  # the altimeter's knob\n";
    Host host{hostModel()};
    std::ostringstream out;
    ScriptRunner script(host, out);
    registerPanelCommands(script);
    script.runCommand("panel", {panel.string()});
    script.runCommand("serial", {"wait", "open", "10"});
    pair.write("28.5,0,0\n");
    ASSERT_TRUE(eventually([&] {
        script.runFrame();
        return std::fabs(host.variables().get(0x4c) - 28.5) < 1e-4;
    }));

    const fs::path broken = scratch.path / "broken.panel";
    std::ofstream(broken) << "korvo0.gau Altimetro 0 0 290 290\n\nserial /dev/ttyUSB0 9600\n";
    Host other{hostModel()};
    ScriptRunner second(other, out);
    registerPanelCommands(second);
    try {
        second.runCommand("panel", {broken.string()});
        FAIL() << "a serial line without its protocol file read";
    } catch (const std::exception &error) {
        EXPECT_EQ(std::string(error.what()), broken.string() + ":3: expected serial DEVICE BAUD PROTOCOL-FILE");
    }
}

// The live panel flies a panel's boards as a script's panel does: what the
// board sends reaches the host before the next frame, and what it shows
// goes back to it. A board it cannot open stops the panel, with its line.
TEST(SerialLink, theLivePanelOpensAPanelsBoards)
{
    struct NoPages : serve::Outbox {
        void send(serve::ClientId, serve::MessagePtr) override {}
    } outbox;
    Scratch scratch;
    PtyPair pair(scratch.path / "board", scratch.path / "port");
    const fs::path panel = scratch.path / "board.panel";
    std::ofstream(panel) << "korvo0.gau Altimetro 0 0 290 290\n"
                            "serial " << (scratch.path / "port").string() << " 19200 board.xml\n";
    serve::LivePanel live(serve::LiveOptions{.panelFile = panel.string()}, outbox);
    std::string sent;
    ASSERT_TRUE(eventually([&] {
        pair.write("28.5,0,1\n");
        live.tick();
        sent += pair.read();
        return sent.find("S=28.50,1\n") != std::string::npos;
    })) << sent;

    const fs::path refused = scratch.path / "refused.panel";
    std::ofstream(refused) << "korvo0.gau Altimetro 0 0 290 290\n"
                              "serial " << (scratch.path / "port").string() << " 12345 board.xml\n";
    try {
        serve::LivePanel other(serve::LiveOptions{.panelFile = refused.string()}, outbox);
        FAIL() << "a board at a baud rate no port has was opened";
    } catch (const std::exception &error) {
        EXPECT_EQ(std::string(error.what()).rfind(refused.string() + ":2: ", 0), 0u) << error.what();
    }
}

} // namespace
