// gaugehost protocol --panel: the protocol file written for a panel reads
// back through the protocol reader, holds the properties of what the
// panel's gauges read (a panel's flightgear line replacing the table's
// choices for its variable), and the fgfs options name it.
#include "generic_protocol.h"
#include "host.h"
#include "host_model.h"
#include "panel_protocol.h"
#include "protocol_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace host::link::generic;

// A scratch folder of the test's own, removed at the end.
struct Scratch {
    fs::path path = fs::temp_directory_path() / ("protocol-command-" + std::to_string(getpid()));
    Scratch() { fs::create_directories(path); }
    ~Scratch()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// Runs the command with its standard output kept.
int run(std::vector<std::string> words, std::string &printed)
{
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    std::ostringstream out;
    std::streambuf *kept = std::cout.rdbuf(out.rdbuf());
    const int status = host::protocolCommand(static_cast<int>(argv.size()), argv.data());
    std::cout.rdbuf(kept);
    printed = out.str();
    return status;
}

TEST(ProtocolCommand, writesThePanelsProtocolAndTheOptionsThatSendIt)
{
    Scratch scratch;
    // Module files are looked for in the working folder, the modules' own.
    const fs::path panel = scratch.path / "two.panel";
    std::ofstream(panel) << "korvo0.gau Asi 20 20 290 290\n"
                            "Korvo6.gau hsi 320 330 290 275\n"
                            "variable sim_time 0x1000 s 0 1000000000 float64 time since FlightGear started\n"
                            "flightgear sim_time /sim/time/elapsed-sec\n"
                            "flightgear airspeed /velocities/airspeed-kt\n";
    const fs::path out = scratch.path / "data";
    std::string printed;
    ASSERT_EQ(run({"--panel", panel.string(), "--out", out.string(), "--name", "cockpit", "--hz", "50", "--port", "6001"}, printed), 0);
    EXPECT_EQ(printed, "--data=" + out.string() + "\n--generic=socket,out,50,127.0.0.1,6001,udp,cockpit\n");

    ReadError error;
    const auto file = readProtocolFile((out / "Protocol" / "cockpit.xml").string(), error);
    ASSERT_TRUE(file) << error.message();
    ASSERT_TRUE(file->output);
    EXPECT_FALSE(file->input);
    std::set<std::string> nodes;
    for (const Chunk &chunk : file->output->chunks) {
        EXPECT_TRUE(nodes.insert(chunk.node).second) << chunk.node << " twice";
        EXPECT_EQ(chunk.type, ChunkType::Double);
    }
    // The panel's own lines, its line for the airspeed instead of the
    // table's two choices, and both properties of a two-property row; the
    // link's protocol chunk for chunk, the time first (the link orders
    // records by it).
    for (const char *wanted : {"/sim/time/elapsed-sec", "/velocities/airspeed-kt", "/instrumentation/nav/to-flag",
                               "/instrumentation/nav/from-flag", "/autopilot/settings/heading-bug-deg"})
        EXPECT_TRUE(nodes.count(wanted)) << wanted;
    for (const char *unwanted : {"/instrumentation/airspeed-indicator/indicated-speed-kt"})
        EXPECT_FALSE(nodes.count(unwanted)) << unwanted;
    host::Host host{host::hostModel()};
    host.variables().declareFromFile(panel.string(), true);
    const Section linked = host::link::panelProtocol(host.variables().table().links());
    ASSERT_EQ(file->output->chunks.size(), linked.chunks.size());
    for (size_t i = 0; i < linked.chunks.size(); ++i)
        EXPECT_EQ(file->output->chunks[i].node, linked.chunks[i].node) << i;
    EXPECT_EQ(linked.chunks.front().node, "/sim/time/elapsed-sec");
    // Nothing left behind but the file.
    EXPECT_EQ(std::distance(fs::directory_iterator(out / "Protocol"), fs::directory_iterator()), 1);
}

TEST(ProtocolCommand, refusesAPanelItCannotRead)
{
    Scratch scratch;
    const fs::path panel = scratch.path / "broken.panel";
    std::ofstream(panel) << "korvo0.gau NoSuchGauge 20 20 290 290\n";
    std::string printed;
    EXPECT_EQ(run({"--panel", panel.string(), "--out", scratch.path.string()}, printed), 1);
    EXPECT_FALSE(fs::exists(scratch.path / "Protocol" / "gaugehost.xml"));
    EXPECT_EQ(run({"--panel", panel.string(), "--name", "../x"}, printed), 2);
}

} // namespace
