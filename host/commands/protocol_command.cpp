/*
 * Runs gaugehost protocol in one of two modes. Given a FILE, it reads a FlightGear generic
 * protocol file and prints its input section, then its output section, as text or as one JSON
 * object. Given --panel, it builds the output section whose chunks come from the links in the
 * variable table after the panel file's declarations. It checks that the XML made from that
 * section reads back, writes it under DIR/Protocol by a rename, and prints the fgfs options that
 * use it. protocolCommand parses the arguments and picks the mode; the helpers above it do the
 * work.
 */
#include "protocol_command.h"

#include "flightgear_table.h"
#include "generic_protocol.h"
#include "host.h"
#include "host_model.h"
#include "info_commands.h"
#include "json.h"
#include "numbers.h"
#include "panel.h"
#include "panel_protocol.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

namespace host {
namespace {

namespace fs = std::filesystem;
using namespace link::generic;

// Printed to stderr for any malformed command line, always with exit code 2.
constexpr const char *ProtocolUsage =
    "usage: gaugehost protocol FILE [--json]\n"
    "       gaugehost protocol --panel PANEL [--name NAME] [--out DIR] [--hz N] [--port N]\n";

// The rate and port the printed fgfs options name unless told otherwise.
// Asked for its own frame rate, FlightGear sent in only about half its
// frames; asked for twice the 60 frames a second of a served panel, it sent
// in 59 of 60 (docs/flightgear.md).
constexpr int DefaultHz = 120;
constexpr int DefaultPort = 5510;

// Shared by the text and JSON views, so both spell footers alike; any footer other than Length or
// Magic is shown as "none".
const char *footerName(Footer footer)
{
    switch (footer) {
    case Footer::Length: return "length";
    case Footer::Magic: return "magic";
    default: return "none";
    }
}

// The first line says whether FlightGear writes or reads the section and whether it is binary.
// Binary sections then show byte order, footer and record length. Text sections show separators
// and any preamble or postamble. Then comes one numbered line per chunk.
void printSection(const Section &section, std::ostream &out)
{
    out << directionName(section.direction) << " (line " << section.line << "): "
        << (section.direction == Direction::Output ? "FlightGear writes" : "FlightGear reads") << ", "
        << (section.binary ? "binary" : "text") << "\n";
    if (section.binary) {
        out << "  byte order " << (section.byteOrder == ByteOrder::Network ? "network (big-endian)" : "host (little-endian)")
            << ", footer " << footerName(section.footer);
        if (section.footer == Footer::Magic) {
            char magic[16];
            // %08x pads to at least eight hex digits, so a magic of 0x2a prints as 0x0000002a; the
            // 11 characters fit the 16-byte buffer with room to spare.
            std::snprintf(magic, sizeof magic, "0x%08x", section.magic);
            out << " " << magic;
        }
        out << ", " << section.recordLength << " bytes a record before the footer\n";
    } else {
        // Each separator is shown twice, as the file gives it and as it is written into records,
        // since the two spellings can differ.
        out << "  var_separator " << quoted(section.varSeparator) << " (written " << quoted(section.varSeparatorWritten) << ")"
            << ", line_separator " << quoted(section.lineSeparator) << " (written " << quoted(section.lineSeparatorWritten) << ")\n";
        if (!section.preamble.empty())
            out << "  preamble " << quoted(section.preamble) << "\n";
        if (!section.postamble.empty())
            out << "  postamble " << quoted(section.postamble) << "\n";
        out << "  longest record " << section.longestRecord() << " bytes\n";
    }
    // Chunks are numbered from 1 by the pre-increment, so the first prints as "1.".
    int index = 0;
    for (const Chunk &chunk : section.chunks) {
        out << "  " << ++index << ". " << (chunk.name.empty() ? "(no name)" : chunk.name) << ": " << chunk.node << ", "
            << typeName(chunk.type);
        // A format only matters for text records; one the file leaves out is shown with the
        // default FlightGear uses, and is marked as such.
        if (!section.binary)
            out << ", format " << quoted(chunk.format) << (chunk.formatGiven ? "" : " (FlightGear's default)");
        if (chunk.constant)
            out << ", constant text";
        out << ", factor " << shortNumber(chunk.factor) << ", offset " << shortNumber(chunk.offset) << "\n";
    }
}

// Builds the JSON object by hand. Binary sections carry byteOrder, footer, magic (in decimal here,
// not hex as in the text view) and recordLength; text sections carry the four separator strings.
// longestRecord and the chunk list appear in both.
std::string sectionJson(const Section &section)
{
    std::ostringstream out;
    out << "{\"line\":" << section.line << ",\"binary\":" << (section.binary ? "true" : "false");
    if (section.binary) {
        out << ",\"byteOrder\":" << json::string(section.byteOrder == ByteOrder::Network ? "network" : "host")
            << ",\"footer\":" << json::string(footerName(section.footer)) << ",\"magic\":" << section.magic
            << ",\"recordLength\":" << section.recordLength;
    } else {
        out << ",\"varSeparator\":" << json::string(section.varSeparator) << ",\"lineSeparator\":" << json::string(section.lineSeparator)
            << ",\"preamble\":" << json::string(section.preamble) << ",\"postamble\":" << json::string(section.postamble);
    }
    out << ",\"longestRecord\":" << section.longestRecord() << ",\"chunks\":[";
    for (size_t i = 0; i < section.chunks.size(); ++i) {
        const Chunk &chunk = section.chunks[i];
        // A comma goes before every chunk but the first; each chunk keeps its own source line so
        // tools can point back into the file.
        out << (i ? "," : "") << "{\"name\":" << json::string(chunk.name) << ",\"node\":" << json::string(chunk.node)
            << ",\"type\":" << json::string(typeName(chunk.type)) << ",\"format\":" << json::string(chunk.format)
            << ",\"formatGiven\":" << (chunk.formatGiven ? "true" : "false") << ",\"constant\":" << (chunk.constant ? "true" : "false")
            << ",\"factor\":" << json::number(chunk.factor) << ",\"offset\":" << json::number(chunk.offset) << ",\"line\":" << chunk.line
            << "}";
    }
    out << "]}";
    return out.str();
}

// A refused file gives exit 1 and the reader's message, nothing on stdout. Otherwise the sections
// print input first, then output, each keyed by directionName, and a direction the file lacks is
// left out.
int describeFile(const std::string &path, bool asJson)
{
    ReadError error;
    const auto file = readProtocolFile(path, error);
    if (!file) {
        std::cerr << error.message() << "\n";
        return 1;
    }
    if (asJson) {
        std::cout << "{\"file\":" << json::string(path);
        for (const Direction direction : {Direction::Input, Direction::Output})
            if (const Section *section = file->section(direction))
                std::cout << ",\"" << directionName(direction) << "\":" << sectionJson(*section);
        std::cout << "}\n";
        return 0;
    }
    std::cout << path << "\n";
    for (const Direction direction : {Direction::Input, Direction::Output})
        if (const Section *section = file->section(direction))
            printSection(*section, std::cout);
    return 0;
}

// The <output> a panel needs: the link's own (panel_protocol.h), so that
// the link reads the records FlightGear sends by this file chunk for chunk.
Section panelSection(const std::string &panelFile)
{
    // A fresh Host built from the host model, so its variable table holds only the model's
    // variables plus what this panel file declares.
    Host host{hostModel()};
    // Both this call and gaugeReaders below are kept only for what they throw; their results are
    // dropped. Any exception reaches writePanelProtocol's catch, which prints it and returns 1.
    render::readPanelFile(panelFile); // its gauge lines' faults, by line
    host.variables().declareFromFile(panelFile, true);
    gaugeReaders(panelFile);          // its modules' and gauges' faults
    // The chunks follow the table's links as they stand after the panel's declarations.
    return link::panelProtocol(host.variables().table().links());
}

// Writes the file beside its final name, then renames it over: a FlightGear
// starting meanwhile reads the old file or the new, never half of one.
bool writeAtomically(const fs::path &path, const std::string &text, std::string &why)
{
    // The error_code overloads turn filesystem failures into messages in `why` instead of
    // exceptions.
    std::error_code error;
    // An existing directory is not an error, so repeated runs into the same DIR succeed.
    fs::create_directories(path.parent_path(), error);
    if (error) {
        why = "cannot make " + path.parent_path().string() + ": " + error.message();
        return false;
    }
    // The temporary sits in the same folder as the target, e.g. Protocol/gaugehost.xml.tmp, so the
    // rename below stays within one directory.
    const fs::path temporary = path.string() + ".tmp";
    {
        // Binary mode writes the text byte for byte, and trunc discards any stale temporary from
        // an earlier run. The enclosing block closes the file before the rename.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        // A stream that failed to open also fails here, so one check covers both opening and
        // writing.
        if (!out.flush()) {
            why = "cannot write " + temporary.string();
            return false;
        }
    }
    // fs::rename replaces an existing target in one step, which is what keeps a reader from seeing
    // a half-written file.
    fs::rename(temporary, path, error);
    if (error) {
        why = "cannot rename " + temporary.string() + " to " + path.string() + ": " + error.message();
        return false;
    }
    return true;
}

// Accepts only letters, digits, _, - and ., and no leading dot. "gaugehost" and "my.panel-2" pass;
// ".x", "a/b" and "" fail, so the name cannot carry a directory part or make a hidden file.
bool validName(const std::string &name)
{
    if (name.empty())
        return false;
    for (const char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.')
            return false;
    return name.front() != '.';
}

// Steps run in order: build the section, refuse an empty one, render the XML, read it back, then
// write. Any failure returns 1 before the later steps run.
int writePanelProtocol(const std::string &panelFile, const std::string &name, const std::string &outDir, int hz, int port)
{
    Section section;
    try {
        section = panelSection(panelFile);
    } catch (const std::exception &error) {
        std::cerr << "gaugehost protocol: " << error.what() << "\n";
        return 1;
    }
    // No chunks means nothing for FlightGear to send, so no file is written.
    if (section.chunks.empty()) {
        std::cerr << "gaugehost protocol: " << panelFile << ": its gauges read no FlightGear property and it has no flightgear line\n";
        return 1;
    }
    // For example, --out build --name gh gives build/Protocol/gh.xml.
    const fs::path path = fs::path(outDir) / "Protocol" / (name + ".xml");
    const std::string text = protocolXml(section);
    // What is written must read back as written.
    ReadError error;
    // The check runs on the text before anything touches the disk, with the target path as the
    // name in messages, so a refused file never replaces a good one.
    if (!readProtocolText(text, path.string(), error)) {
        std::cerr << "gaugehost protocol: the protocol made for " << panelFile << " does not read back: " << error.message() << "\n";
        return 1;
    }
    std::string why;
    if (!writeAtomically(path, text, why)) {
        std::cerr << "gaugehost protocol: " << why << "\n";
        return 1;
    }
    std::error_code ignored;
    // --data must name the folder that holds Protocol, so it is printed absolute and normalised:
    // --out ../x run from /work/run prints /work/x.
    const fs::path dataDir = fs::absolute(outDir, ignored);
    std::cout << "--data=" << dataDir.lexically_normal().string() << "\n"
              << "--generic=socket,out," << hz << ",127.0.0.1," << port << ",udp," << name << "\n";
    return 0;
}

// The whole text must be a base-10 integer from 1 to largest. "", "12x" and "0" fail. strtol
// clamps an overflowing number to LONG_MAX, which is above largest, so it fails too. value is left
// untouched on failure.
bool positiveNumber(const char *text, int largest, int &value)
{
    char *end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || parsed < 1 || parsed > largest)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

} // namespace

// Each word is an option or the one FILE. Value options repeated later override earlier ones. --hz
// and --port are checked as soon as they are read, and the exit code is 2 for every usage fault.
int protocolCommand(int argc, char **argv)
{
    std::string file, panel, name = "gaugehost", outDir = ".";
    bool asJson = false;
    int hz = DefaultHz, port = DefaultPort;
    for (int i = 0; i < argc; ++i) {
        const std::string word = argv[i];
        const bool hasValue = i + 1 < argc;
        if (word == "--json") {
            asJson = true;
        } else if (word == "--panel" && hasValue) {
            panel = argv[++i];
        } else if (word == "--name" && hasValue) {
            name = argv[++i];
        } else if (word == "--out" && hasValue) {
            outDir = argv[++i];
        } else if (word == "--hz" && hasValue) {
            if (!positiveNumber(argv[++i], 1000, hz)) {
                std::cerr << "gaugehost protocol: --hz takes 1 to 1000\n";
                return 2;
            }
        } else if (word == "--port" && hasValue) {
            if (!positiveNumber(argv[++i], 65535, port)) {
                std::cerr << "gaugehost protocol: --port takes 1 to 65535\n";
                return 2;
            }
        } else if (word.rfind("--", 0) != 0 && file.empty()) {
            file = word;
        } else {
            std::cerr << ProtocolUsage;
            return 2;
        }
    }
    // Exactly one of FILE and --panel must be given; both or neither is a usage error.
    if (file.empty() == panel.empty()) {
        std::cerr << ProtocolUsage;
        return 2;
    }
    // In FILE mode the panel options are parsed but ignored, and in panel mode --json is.
    if (!file.empty())
        return describeFile(file, asJson);
    // The name is checked only in panel mode, where it becomes both a file name and a field of the
    // printed option.
    if (!validName(name)) {
        std::cerr << "gaugehost protocol: --name " << name << ": FlightGear takes a protocol's name as a file name and the "
                  << "--generic option's last field; use letters, digits, _ - .\n";
        return 2;
    }
    return writePanelProtocol(panel, name, outDir, hz, port);
}

} // namespace host
