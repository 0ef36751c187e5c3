// FlightGear's generic protocol: files read as FlightGear reads them (every
// file FlightGear ships, and a table of broken ones), records decoded and
// encoded byte for byte, and streams cut into records.
#include "generic_protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>

using namespace host::link::generic;

namespace {

namespace fs = std::filesystem;

// Where Debian's flightgear-data puts FlightGear's protocol files; the test
// set of tools/install-packages.sh installs it.
const fs::path FlightGearProtocols = "/usr/share/games/flightgear/Protocol";

std::string text(const std::string &section)
{
    return "<?xml version=\"1.0\"?>\n<PropertyList>\n<generic>\n" + section + "</generic>\n</PropertyList>\n";
}

// Reports a bad read as a non-fatal failure, with the reader's message and the whole text, and
// returns an empty ProtocolFile so the test goes on; callers check the section they need before
// using it.
ProtocolFile readOrFail(const std::string &xml)
{
    ReadError error;
    auto file = readProtocolText(xml, "test.xml", error);
    if (!file)
        ADD_FAILURE() << error.message() << "\nin\n" << xml;
    return file.value_or(ProtocolFile{});
}

// Builds values that carry only a number; their text keeps its default, which is all the numeric
// chunks need.
std::vector<Value> numbers(std::initializer_list<double> values)
{
    std::vector<Value> out;
    for (double value : values)
        out.push_back(Value{.number = value});
    return out;
}

// Spells each byte as two lowercase hex digits so binary records can be compared as readable
// strings.
std::string hexOf(const std::string &bytes)
{
    std::string out;
    // Two digits and snprintf's terminating zero need three bytes; four leaves room.
    char two[4];
    // Going through unsigned char keeps bytes above 0x7f as two digits such as "ff", where a
    // signed char could widen to a negative int.
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

// ---- FlightGear's own files ------------------------------------------------------

// What this reader makes of each file FlightGear 2020.3 ships: read, or
// refused at a line for a reason.
struct ShippedFile {
    const char *name;
    // A non-zero line marks the file as one the reader must refuse, at that line.
    int refusedAt; // 0: read
    // Only a piece of the reason is given; the test looks for it as a substring of the reader's
    // reason.
    const char *reason;
};

// The table must name every .xml file in the directory: an unknown file fails the test, and the
// count checked at the end catches a file that has gone.
const ShippedFile Shipped[] = {
    {"acms.xml", 0, ""},
    {"aura-act.xml", 0, ""},
    {"aura-gps.xml", 0, ""},
    {"aura-imu.xml", 0, ""},
    {"aura-pilot.xml", 0, ""},
    {"avare.xml", 0, ""},
    {"bintest.xml", 0, ""},
    {"f1serial.xml", 0, ""},
    {"fgcom.xml", 0, ""},
    {"foreflight-xatt.xml", 0, ""},
    {"foreflight-xgps.xml", 0, ""},
    {"insgns-gps.xml", 0, ""},
    {"insgns-imu.xml", 0, ""},
    {"insgns-truth.xml", 0, ""},
    // Its hydraulics chunks are floats printed through FlightGear's default
    // %d: the fields carry whatever an int register holds.
    {"playback.xml", 263, "the float chunk has no <format>: FlightGear prints it through its default %d"},
};

TEST(GenericProtocol, readsOrRefusesEveryFileFlightGearShips)
{
    ASSERT_TRUE(fs::is_directory(FlightGearProtocols))
        << FlightGearProtocols << " is missing: tools/install-packages.sh test installs FlightGear's data";
    // Pointers into the static table stay valid for the whole test, so the map can hold them
    // rather than copies.
    std::map<std::string, const ShippedFile *> expected;
    for (const ShippedFile &file : Shipped)
        expected[file.name] = &file;
    // Counts only .xml files; other files in the directory are skipped and not counted.
    int seen = 0;
    for (const fs::directory_entry &entry : fs::directory_iterator(FlightGearProtocols)) {
        if (entry.path().extension() != ".xml")
            continue;
        ++seen;
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        ReadError error;
        const auto file = readProtocolFile(entry.path().string(), error);
        const auto found = expected.find(name);
        // A file missing from the table stops the test and says whether the reader read or refused
        // it, so a new entry can be written from the message.
        ASSERT_NE(found, expected.end()) << "a file this test does not know; it reads as: "
                                         << (file ? "read" : error.message());
        if (found->second->refusedAt) {
            ASSERT_FALSE(file);
            EXPECT_EQ(error.line, found->second->refusedAt);
            EXPECT_NE(error.reason.find(found->second->reason), std::string::npos) << error.reason;
            // rfind with a start of 0 tests for a prefix: the message must begin with the file's
            // path, the line and ": ".
            EXPECT_EQ(error.message().rfind(entry.path().string() + ":" + std::to_string(error.line) + ": ", 0), 0u);
            continue;
        }
        // Every file not marked refused must read, and both of its sections, where present, are
        // then round-tripped.
        ASSERT_TRUE(file) << error.message();
        // Every section's records make the round trip: what is encoded
        // decodes to the values it was made from, to the format's precision.
        for (const Direction direction : {Direction::Input, Direction::Output}) {
            const Section *section = file->section(direction);
            if (!section)
                continue;
            // Bools get 1 because a bool can only carry 0 or 1; every other chunk gets 12 plus its
            // index so no two chunks hold the same number, and each text is "N" and the index.
            std::vector<Value> values;
            for (size_t i = 0; i < section->chunks.size(); ++i)
                values.push_back(Value{.number = section->chunks[i].type == ChunkType::Bool ? 1.0 : 12.0 + static_cast<double>(i),
                                       .text = "N" + std::to_string(i)});
            const std::string record = encodeRecord(*section, values);
            // The splitter takes longestRecord as the bound past which a line is overlong, so
            // every record encodeRecord can make must fit within it.
            EXPECT_LE(record.size(), section->longestRecord());
            std::vector<Value> back;
            std::string why;
            ASSERT_TRUE(decodeRecord(*section, record, back, why)) << why << "\n" << record;
            for (size_t i = 0; i < section->chunks.size(); ++i) {
                const Chunk &chunk = section->chunks[i];
                // A constant chunk writes fixed text and takes nothing from the values, so there
                // is nothing of ours to compare.
                if (chunk.constant)
                    continue;
                // The tolerance is one step of the stored field: with factor 57.29578 and 13, the
                // int holds 744 of 744.845, which decodes to about 12.985, within 1/57.3 of 13.
                if (chunk.type == ChunkType::String)
                    EXPECT_EQ(back[i].text, values[i].text);
                else
                    EXPECT_NEAR(back[i].number, values[i].number, 1.0 / std::fabs(chunk.factor)) << chunk.name; // an int truncates
            }
            // One stream of three records, cut anywhere, gives the three.
            RecordSplitter splitter(*section);
            // Feeding 7 bytes at a time puts the cuts inside fields and separators; the last piece
            // may be shorter, as substr clamps to the stream's end.
            const std::string stream = record + record + record;
            for (size_t at = 0; at < stream.size(); at += 7)
                splitter.feed(std::string_view(stream).substr(at, 7));
            int records = 0;
            // next yields one complete record at a time and nothing once only a partial record is
            // left, which ends the loop.
            while (const auto next = splitter.next()) {
                EXPECT_EQ(*next, record);
                ++records;
            }
            // Exactly three: nothing may be dropped or merged at the cuts.
            EXPECT_EQ(records, 3);
        }
    }
    // Since every name seen is in the table, equal counts mean each entry's file was seen too.
    EXPECT_EQ(seen, static_cast<int>(std::size(Shipped)));
}

TEST(GenericProtocol, readsWhatFlightGearsFilesSay)
{
    ReadError error;
    // f1serial has only an output; these checks pin down what a chunk without <type> gets.
    const auto f1 = readProtocolFile((FlightGearProtocols / "f1serial.xml").string(), error);
    ASSERT_TRUE(f1) << error.message();
    ASSERT_TRUE(f1->output);
    EXPECT_FALSE(f1->input);
    const Section &out = *f1->output;
    EXPECT_EQ(out.varSeparator, "\n");
    EXPECT_EQ(out.lineSeparator, "\n");
    ASSERT_EQ(out.chunks.size(), 7u);
    EXPECT_EQ(out.chunks[1].name, "heading");
    EXPECT_EQ(out.chunks[1].node, "/orientation/heading-deg");
    EXPECT_EQ(out.chunks[1].type, ChunkType::Int); // no <type>: int
    EXPECT_EQ(out.chunks[1].format, "H=%02d");
    EXPECT_DOUBLE_EQ(out.chunks[1].factor, 57.29578);
    // Chunks record the line they were read from, which the reader's errors and this check rely
    // on.
    EXPECT_EQ(out.chunks[1].line, 17);

    const auto bin = readProtocolFile((FlightGearProtocols / "bintest.xml").string(), error);
    ASSERT_TRUE(bin) << error.message();
    EXPECT_TRUE(bin->output->binary);
    EXPECT_EQ(bin->output->footer, Footer::Magic);
    EXPECT_EQ(bin->output->magic, 0x12345678u);
    EXPECT_EQ(bin->output->byteOrder, ByteOrder::Network);
    // longestRecord is 4 bytes above the record_length here, the size of the 32-bit magic footer
    // the section has.
    EXPECT_EQ(bin->output->recordLength, 17u); // README.protocol's own count
    EXPECT_EQ(bin->output->longestRecord(), 21u);

    const auto avare = readProtocolFile((FlightGearProtocols / "avare.xml").string(), error);
    ASSERT_TRUE(avare) << error.message();
    EXPECT_TRUE(avare->output->chunks[0].constant); // "XGPS", its node empty and unread
}

// ---- Broken files ---------------------------------------------------------------

struct Broken {
    const char *what;
    std::string xml;
    int line;
    const char *reason;
};

// Each case must be refused at a given line with a given reason.
TEST(GenericProtocol, refusesWhatFlightGearWouldMisread)
{
    const auto output = [](const std::string &inside) { return text("<output>\n<var_separator>,</var_separator>\n" + inside + "</output>\n"); };
    const auto chunk = [&](const std::string &inside) { return output("<chunk>\n" + inside + "</chunk>\n"); };
    const Broken cases[] = {
        {"an unclosed tag", text("<output>\n<chunk>\n<node>/a</node>\n</output>\n"), 5, "<chunk> is not closed"},
        {"a file cut short", "<PropertyList>\n<generic>\n<output>\n", 3, "not well-formed XML from here on"},
        {"unknown type", chunk("<node>/a</node>\n<type>integer</type>\n"), 8, "unknown type \"integer\": FlightGear reads it as int"},
        {"a type with blanks", chunk("<node>/a</node>\n<type> float </type>\n<format>%f</format>\n"), 8, "unknown type \" float \""},
        {"a real format for an int", chunk("<node>/a</node>\n<format>%5.1f</format>\n"), 8, "prints a real number (%f) but the chunk's type is int"},
        {"an integer format for a float", chunk("<node>/a</node>\n<type>float</type>\n<format>%d</format>\n"), 9,
         "prints an integer (%d) but the chunk's type is float"},
        {"a float without a format", chunk("<node>/a</node>\n<type>double</type>\n"), 6, "has no <format>"},
        {"a huge factor", chunk("<node>/a</node>\n<factor>1e10</factor>\n"), 8, "larger than any int holds"},
        {"a factor beyond float", chunk("<node>/a</node>\n<type>float</type>\n<format>%f</format>\n<factor>1e39</factor>\n"), 10,
         "larger than any float holds"},
        {"a factor that is no number", chunk("<node>/a</node>\n<factor>1,5</factor>\n"), 8, "not a number: FlightGear would read 0"},
        {"a factor of 0", chunk("<node>/a</node>\n<factor>0</factor>\n"), 8, "the <factor> is 0"},
        {"an empty node", chunk("<node></node>\n<format>%d</format>\n"), 7, "the <node> is empty"},
        {"no node for a value", chunk("<format>%d</format>\n"), 7, "no <node>"},
        {"a node that is no path", chunk("<node>/a b/c</node>\n"), 7, "is no property path"},
        {"%n", chunk("<node>/a</node>\n<format>x%n</format>\n"), 8, "has %n"},
        {"%s where a number goes", chunk("<node>/a</node>\n<format>%s</format>\n"), 8, "has %s where a number goes"},
        {"two conversions", chunk("<node>/a</node>\n<format>%d %d</format>\n"), 8, "has 2 conversions"},
        {"a width from an argument", chunk("<node>/a</node>\n<format>%*d</format>\n"), 8, "(*)"},
        {"a long double", chunk("<node>/a</node>\n<type>double</type>\n<format>%Lf</format>\n"), 9, "the size L"},
        {"a field wider than any record", chunk("<node>/a</node>\n<format>%300d</format>\n"), 8, "a field of 300 characters"},
        {"a precision wider than any record", chunk("<node>/a</node>\n<type>float</type>\n<format>%.260f</format>\n"), 9,
         "asks for 260 digits"},
        {"a misspelt tag", chunk("<node>/a</node>\n<fromat>%d</fromat>\n"), 8, "<fromat> in <chunk>: FlightGear ignores it"},
        {"a repeated tag", chunk("<node>/a</node>\n<node>/b</node>\n"), 8, "a second <node> in <chunk> (line 7 has one)"},
        {"a second output", text("<output>\n<chunk><node>/a</node></chunk>\n</output>\n<output>\n</output>\n"), 7, "a second <output>"},
        {"a root that is no property list", "<?xml version=\"1.0\"?>\n<generic/>\n", 2, "FlightGear reads only a <PropertyList>"},
        {"no generic", "<PropertyList>\n<output/>\n</PropertyList>\n", 1, "no <generic>"},
        {"no chunk", text("<output>\n</output>\n"), 4, "has no <chunk>"},
        {"fields without a separator", text("<output>\n<chunk><node>/a</node></chunk>\n<chunk><node>/b</node></chunk>\n</output>\n"), 4,
         "no var_separator between 2 chunks"},
        {"semicolon by name", text("<output>\n<var_separator>semicolon</var_separator>\n<chunk><node>/a</node></chunk>\n</output>\n"), 5,
         "\"semicolon\" is no name FlightGear knows"},
        {"carriagereturn between fields", text("<output>\n<var_separator>carriagereturn</var_separator>\n<chunk><node>/a</node></chunk>\n</output>\n"), 5,
         "FlightGear 2020.3 leaves its field separator empty"},
        {"an unknown escape", output("<line_separator>\\q</line_separator>\n<chunk><node>/a</node></chunk>\n"), 6, "the escape \\q"},
        {"a field break in an input", text("<input>\n<var_separator>newline</var_separator>\n<chunk><node>/a</node></chunk>\n</input>\n"), 5,
         "each field would arrive as a record of its own"},
        {"binary_mode yes", text("<output>\n<binary_mode>yes</binary_mode>\n<chunk><node>/a</node></chunk>\n</output>\n"), 5,
         "FlightGear reads that as false"},
        {"an unknown footer", text("<output>\n<binary_mode>true</binary_mode>\n<binary_footer>crc</binary_footer>\n<chunk><node>/a</node></chunk>\n</output>\n"),
         6, "unknown binary_footer \"crc\""},
        {"magic without its number", text("<output>\n<binary_mode>true</binary_mode>\n<binary_footer>magic</binary_footer>\n<chunk><node>/a</node></chunk>\n</output>\n"),
         6, "FlightGear stops on it"},
        {"a footer on a binary input", text("<input>\n<binary_mode>true</binary_mode>\n<binary_footer>length</binary_footer>\n<chunk><node>/a</node></chunk>\n</input>\n"),
         6, "a footer on a binary <input>"},
        {"an unknown byte order", text("<output>\n<binary_mode>true</binary_mode>\n<byte_order>little</byte_order>\n<chunk><node>/a</node></chunk>\n</output>\n"),
         6, "unknown byte_order \"little\""},
        {"a short record_length", text("<input>\n<binary_mode>true</binary_mode>\n<record_length>3</record_length>\n<chunk><node>/a</node></chunk>\n</input>\n"),
         6, "shorter than the chunks' 4 bytes"},
        {"a string in a binary record", text("<output>\n<binary_mode>true</binary_mode>\n<chunk><node>/a</node><type>string</type></chunk>\n</output>\n"),
         6, "a string chunk in a binary <output>"},
        {"a factor on a bool", chunk("<node>/a</node>\n<type>bool</type>\n<factor>2</factor>\n"), 9, "no factor or offset to a bool"},
        {"an include", text("<output include=\"other.xml\">\n<chunk><node>/a</node></chunk>\n</output>\n"), 4, "the attribute include="},
        // The blanks kept in the separator leave later lines where they were.
        {"a fault after a blank separator", text("<output>\n<var_separator>\n \n</var_separator>\n<chunk>\n<node>/a</node>\n<type>nothing</type>\n</chunk>\n</output>\n"),
         10, "unknown type \"nothing\""},
    };
    for (const Broken &broken : cases) {
        SCOPED_TRACE(broken.what);
        ReadError error;
        const auto file = readProtocolText(broken.xml, "broken.xml", error);
        // A refused text must give no file; the XML is printed if one is read.
        ASSERT_FALSE(file) << broken.xml;
        EXPECT_EQ(error.line, broken.line) << error.message();
        // The reason need only contain the expected words, so its wording can grow without
        // breaking the test.
        EXPECT_NE(error.reason.find(broken.reason), std::string::npos) << error.message();
        // Unlike the reason, the message is checked exactly: the name given to readProtocolText, a
        // colon, the line, a colon and a blank, then the reason.
        EXPECT_EQ(error.message(), "broken.xml:" + std::to_string(error.line) + ": " + error.reason);
    }
}

TEST(GenericProtocol, acceptsWhatFlightGearAccepts)
{
    // Each case gives a section to wrap with text() and a check to run on whichever section it
    // declares.
    struct Accepted {
        const char *what;
        std::string section;
        std::function<void(const Section &)> check;
    };
    // Every case must read; a refusal shows up through readOrFail and then the null-section
    // assert.
    const Accepted cases[] = {
        {"boolean for bool, FlightGear's default %d",
         "<output><var_separator>tab</var_separator><chunk><node>/a</node><type>boolean</type></chunk>"
         "<chunk><node>/b</node></chunk></output>",
         [](const Section &s) {
             // "boolean" is taken as the name of the bool type.
             EXPECT_EQ(s.chunks[0].type, ChunkType::Bool);
             EXPECT_EQ(s.chunks[1].format, "%d");
             // formatGiven tells a default %d from one the file wrote.
             EXPECT_FALSE(s.chunks[1].formatGiven);
             EXPECT_EQ(s.varSeparator, "\t");
             // A section without a <line_separator> ends its records with nothing.
             EXPECT_EQ(s.lineSeparator, "");
         }},
        {"a blank kept as the separator, carriagereturn ending lines",
         "<output><var_separator> </var_separator><line_separator>carriagereturn</line_separator>"
         "<chunk><node>a/b[2]</node><type>float</type><format>%.3f</format></chunk><chunk><node>/c</node></chunk></output>",
         [](const Section &s) {
             EXPECT_EQ(s.varSeparator, " ");
             EXPECT_EQ(s.lineSeparator, "\r");
             // 1.5 printed %.3f gives "1.500" and 7 through the default %d gives "7", joined by
             // the blank and ended by "\r".
             EXPECT_EQ(encodeRecord(s, numbers({1.5, 7})), "1.500 7\r");
         }},
        {"literal separators with escapes; an input's newline appended",
         "<input><var_separator>;;</var_separator><line_separator>\\r</line_separator>"
         "<chunk><node>/a</node></chunk><chunk><node>/b</node><type>double</type></chunk></input>",
         [](const Section &s) {
             EXPECT_EQ(s.varSeparator, ";;");
             // The file gives only "\r", but an input's line separator reads as "\r\n", as this
             // case's name says.
             EXPECT_EQ(s.lineSeparator, "\r\n");
             EXPECT_EQ(s.varSeparatorWritten, ";;");
         }},
        {"a longer record_length for a binary input",
         "<input><binary_mode>1</binary_mode><record_length>12</record_length><byte_order>host</byte_order>"
         "<chunk><node>/a</node><type>word</type></chunk></input>",
         [](const Section &s) {
             EXPECT_TRUE(s.binary);
             // A record_length longer than the chunks need is accepted for a binary input.
             EXPECT_EQ(s.recordLength, 12u);
             EXPECT_EQ(s.byteOrder, ByteOrder::Host);
         }},
        {"type attributes and comments",
         "<output><comment>notes</comment><binary_mode type=\"bool\">false</binary_mode>"
         "<chunk><name>n</name><node>/a</node><factor type=\"double\">2</factor><offset>-1</offset><format>%%%d%%</format></chunk></output>",
         [](const Section &s) {
             EXPECT_FALSE(s.binary);
             // The factor is applied before the offset: 4 x 2 - 1 is 7, where (4 - 1) x 2 would be
             // 6; each "%%" prints one "%" around it.
             EXPECT_EQ(encodeRecord(s, numbers({4})), "%7%");
         }},
    };
    for (const Accepted &accepted : cases) {
        SCOPED_TRACE(accepted.what);
        const ProtocolFile file = readOrFail(text(accepted.section));
        // Output is taken first, then input; only one of the two is declared in any case.
        const Section *section = file.output ? &*file.output : file.input ? &*file.input : nullptr;
        ASSERT_NE(section, nullptr);
        accepted.check(*section);
    }
}

// ---- Records ------------------------------------------------------------------------

TEST(GenericProtocol, decodesTextAsFlightGearWritesIt)
{
    ReadError error;
    const auto f1 = readProtocolFile((FlightGearProtocols / "f1serial.xml").string(), error);
    ASSERT_TRUE(f1) << error.message();
    const Section &out = *f1->output;
    // Heading 1.5 rad x 57.29578 = 85.9 degrees, printed %02d as FlightGear does.
    const std::string record = encodeRecord(out, numbers({120, 1.5, 3000, -5.5, 2.25, -10, 2400}));
    // Heading 85.94 prints 85, and R -5.5 prints -5: the int field drops the fraction toward zero.
    EXPECT_EQ(record, "V=120\nH=85\nA=3000\nR=-5\nP=002.2\nB=-10.0\nE=2400\n");
    std::vector<Value> values;
    std::string why;
    ASSERT_TRUE(decodeRecord(out, "V=99\nH=90\nA=12\nR=0\nP=-01.5\nB=003.0\nE=700\n", values, why)) << why;
    EXPECT_DOUBLE_EQ(values[0].number, 99);
    // The field's 90 is divided by the factor to give back the property's value.
    EXPECT_NEAR(values[1].number, 90 / 57.29578, 1e-12); // the factor undone
    EXPECT_DOUBLE_EQ(values[4].number, -1.5);

    // Each record must be refused with a reason containing the given words.
    const struct {
        const char *record;
        const char *why;
    } broken[] = {
        {"V=99\nH=90\n", "has 2 fields where the protocol has 7"},
        {"V=99\nH=90\nA=12\nR=0\nP=-01.5\nB=003.0\nE=700", "does not end with the line separator"},
        {"V=99\nH=ninety\nA=12\nR=0\nP=-01.5\nB=003.0\nE=700\n", "chunk 2 (heading): the field \"H=ninety\" is not a number"},
        {"V=99\nX=90\nA=12\nR=0\nP=-01.5\nB=003.0\nE=700\n", "does not fit the format \"H=%02d\""},
    };
    for (const auto &[bad, reason] : broken) {
        // why is overwritten on each failure, so every reason is checked against the call just
        // made.
        EXPECT_FALSE(decodeRecord(out, bad, values, why)) << bad;
        EXPECT_NE(why.find(reason), std::string::npos) << why;
    }
}

TEST(GenericProtocol, readsInputRecordsAsFlightGearDoes)
{
    const ProtocolFile file = readOrFail(text("<input><var_separator>,</var_separator><line_separator>newline</line_separator>"
                                              "<chunk><node>/a</node><factor>10</factor><offset>1</offset></chunk>"
                                              "<chunk><node>/b</node><type>bool</type></chunk>"
                                              "<chunk><node>/c</node><type>string</type></chunk></input>"));
    const Section &in = *file.input;
    std::vector<Value> values;
    std::string why;
    // atoi for the int: 2.9 is 2, and the property is 1 + 2 x 10.
    ASSERT_TRUE(decodeRecord(in, "2.9,0.5,hello world\n", values, why)) << why;
    EXPECT_DOUBLE_EQ(values[0].number, 21);
    EXPECT_DOUBLE_EQ(values[1].number, 1);
    EXPECT_EQ(values[2].text, "hello world");
    // A record with fewer fields than chunks is refused, not filled with defaults.
    EXPECT_FALSE(decodeRecord(in, "2,1\n", values, why));
    EXPECT_NE(why.find("2 fields where the protocol has 3"), std::string::npos) << why;
    // Encoding undoes the factor: FlightGear makes 41 of 4.
    std::vector<Value> sent = numbers({41, 0, 0});
    sent[2].text = "x";
    // The string field is written as given, and the record ends with "\n", which
    // <line_separator>newline sets.
    EXPECT_EQ(encodeRecord(in, sent), "4,0,x\n");
}

TEST(GenericProtocol, packsBinaryRecordsByteForByte)
{
    const ProtocolFile network = readOrFail(text(
        "<output><binary_mode>true</binary_mode><binary_footer>magic,0x12345678</binary_footer>"
        "<chunk><node>/i</node><type>int</type></chunk><chunk><node>/b</node><type>bool</type></chunk>"
        "<chunk><node>/f</node><type>float</type></chunk><chunk><node>/x</node><type>fixed</type></chunk>"
        "<chunk><node>/d</node><type>double</type></chunk><chunk><node>/w</node><type>word</type></chunk>"
        "<chunk><node>/y</node><type>byte</type></chunk></output>"));
    const Section &out = *network.output;
    // One value per chunk, in chunk order: int, bool, float, fixed, double, word, byte.
    const std::string record = encodeRecord(out, numbers({100, 1, 1.5, 1.5, -2, 258, -1}));
    // int, bool, float, fixed 16.16, double big-endian; FlightGear writes the
    // word in this machine's order whatever byte_order says; the magic.
    EXPECT_EQ(hexOf(record), "00000064" "01" "3fc00000" "00018000" "c000000000000000" "0201" "ff" "12345678");
    std::vector<Value> values;
    std::string why;
    ASSERT_TRUE(decodeRecord(out, record, values, why)) << why;
    const double wanted[] = {100, 1, 1.5, 1.5, -2, 258, -1};
    for (size_t i = 0; i < std::size(wanted); ++i)
        EXPECT_DOUBLE_EQ(values[i].number, wanted[i]) << i;
    std::string wrongMagic = record;
    // Changing the last byte from 0x78 to 0x79 changes only the footer, which decoding must check
    // against the magic.
    wrongMagic.back() = 0x79;
    EXPECT_FALSE(decodeRecord(out, wrongMagic, values, why));
    EXPECT_NE(why.find("the footer is 0x12345679"), std::string::npos) << why;
    // Without its first byte the record is one byte short and must not decode.
    EXPECT_FALSE(decodeRecord(out, record.substr(1), values, why));

    const ProtocolFile host = readOrFail(text("<output><binary_mode>true</binary_mode><byte_order>host</byte_order>"
                                              "<binary_footer>length</binary_footer><chunk><node>/i</node><factor>2</factor></chunk></output>"));
    // 100 times the factor 2 is 200, 0xc8, written low byte first as the host is taken to be
    // little-endian; the length footer then holds 4, the record's length before it.
    EXPECT_EQ(hexOf(encodeRecord(*host.output, numbers({100}))), "c8000000" "04000000");
}

// ---- Streams ------------------------------------------------------------------------

TEST(GenericProtocol, cutsStreamsIntoRecords)
{
    const ProtocolFile file = readOrFail(text("<output><var_separator>,</var_separator><line_separator>newline</line_separator>"
                                              "<preamble>HELLO\\n</preamble>"
                                              "<chunk><node>/a</node></chunk><chunk><node>/b</node></chunk></output>"));
    const Section &out = *file.output;
    // Bytes go one at a time, so the splitter must keep partial records across feeds.
    RecordSplitter splitter(out);
    // The preamble, a record a byte at a time, then a line longer than any
    // record, then a record again.
    const std::string overlong(out.longestRecord() + 10, '7');
    // The preamble's "HELLO\n" is not a record and must be dropped too.
    const std::string stream = "HELLO\n1,2\n" + overlong + "\n3,4\n";
    for (const char c : stream)
        splitter.feed(std::string_view(&c, 1));
    std::vector<std::string> records;
    // Only the two well-formed lines come out; the preamble and the overlong line do not.
    while (auto record = splitter.next())
        records.push_back(*record);
    EXPECT_EQ(records, (std::vector<std::string>{"1,2\n", "3,4\n"}));
    EXPECT_EQ(splitter.counts().overlong, 1u);
    // The dropped bytes are the 6 of "HELLO\n", the whole overlong line and its newline.
    EXPECT_EQ(splitter.counts().droppedBytes, 6u + overlong.size() + 1);
    EXPECT_EQ(splitter.counts().records, 2u);

    // Newline between fields and after each record: a record is as many
    // lines as there are chunks.
    ReadError error;
    const auto f1 = readProtocolFile((FlightGearProtocols / "f1serial.xml").string(), error);
    ASSERT_TRUE(f1) << error.message();
    // With newline as the field separator too, a newline does not end a record; the splitter
    // counts one line per chunk, seven here.
    RecordSplitter lines(*f1->output);
    const std::string one = "V=1\nH=2\nA=3\nR=4\nP=005.0\nB=006.0\nE=7\n";
    // The first 9 bytes of the second record stop inside its third line.
    lines.feed(one + one.substr(0, 9));
    EXPECT_EQ(lines.next(), one);
    // A partial record is held, not given out, until the rest arrives.
    EXPECT_FALSE(lines.next());
    lines.feed(one.substr(9));
    EXPECT_EQ(lines.next(), one);

    // No line separator: each piece read is a record, unless longer than any.
    const ProtocolFile bare = readOrFail(text("<output><chunk><node>/a</node><format>%3d</format></chunk></output>"));
    // This section has no line separator, so the splitter takes each piece fed as one record.
    RecordSplitter pieces(*bare.output);
    pieces.feed(" 42");
    // One byte past longestRecord: this piece is counted overlong and dropped, and the pieces on
    // either side come through.
    pieces.feed(std::string(bare.output->longestRecord() + 1, '7'));
    pieces.feed("  7");
    EXPECT_EQ(pieces.next(), " 42");
    EXPECT_EQ(pieces.next(), "  7");
    EXPECT_FALSE(pieces.next());
    EXPECT_EQ(pieces.counts().overlong, 1u);

    // Binary with a magic footer: noise before a record is skipped.
    const ProtocolFile binary = readOrFail(text("<output><binary_mode>true</binary_mode><binary_footer>magic,0xCAFE</binary_footer>"
                                                "<chunk><node>/a</node></chunk></output>"));
    // With a magic footer the splitter can find where a record ends and skip what comes before it.
    RecordSplitter packets(*binary.output);
    const std::string record = encodeRecord(*binary.output, numbers({5}));
    // Three noise bytes then 5 bytes of the record: too little to make a record yet.
    packets.feed("\x01\x02\x03" + record.substr(0, 5));
    EXPECT_FALSE(packets.next());
    packets.feed(record.substr(5) + record);
    EXPECT_EQ(packets.next(), record);
    EXPECT_EQ(packets.next(), record);
    // Only the three noise bytes are dropped; both records come out whole.
    EXPECT_EQ(packets.counts().droppedBytes, 3u);
}

// protocolXml turns a Section into a file, and reading it back must give the same section.
TEST(GenericProtocol, writesFilesThatReadBack)
{
    Section section{.direction = Direction::Output, .varSeparator = "\t", .lineSeparator = "\r\n"};
    // The name holds "<", ">" and "&", which the written XML must escape for it to read back
    // unchanged.
    section.chunks.push_back(Chunk{.name = "a <b> & c", .node = "/sim/time/elapsed-sec", .type = ChunkType::Double,
                                   .format = "t=%.12g", .formatGiven = true, .factor = 2, .offset = -1});
    section.chunks.push_back(Chunk{.name = "on", .node = "/a/b[1]", .type = ChunkType::Bool});
    const ProtocolFile file = readOrFail(protocolXml(section));
    ASSERT_TRUE(file.output);
    const Section &back = *file.output;
    EXPECT_EQ(back.varSeparator, "\t");
    EXPECT_EQ(back.lineSeparator, "\r\n");
    ASSERT_EQ(back.chunks.size(), 2u);
    EXPECT_EQ(back.chunks[0].name, "a <b> & c");
    EXPECT_EQ(back.chunks[0].format, "t=%.12g");
    EXPECT_EQ(back.chunks[0].factor, 2);
    EXPECT_EQ(back.chunks[0].offset, -1);
    EXPECT_EQ(back.chunks[1].node, "/a/b[1]");
    // 10.25 x 2 - 1 is 19.5, printed "t=19.5" by %.12g, then the tab, the bool as "1", and "\r\n"
    // to end the record.
    EXPECT_EQ(encodeRecord(back, numbers({10.25, 1})), "t=19.5\t1\r\n");
}

} // namespace
