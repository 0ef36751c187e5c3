// FlightGear's generic protocol: a protocol file (XML, FlightGear's
// Docs/README.protocol) names the properties FlightGear writes (<output>)
// or reads (<input>) and how: one text line, or one binary record, of chunks
// a record. This file reads such a file by FlightGear's own rules, refuses
// with FILE:LINE and the reason what FlightGear would silently misread
// (docs/generic-protocol.md lists every difference), and turns records into
// property values and back. Nothing here opens a socket or a device.
//
// Values are always the property's own, as FlightGear's property tree holds
// it: an <output> record carries property x factor + offset, so decoding
// one undoes that; an <input> record is what FlightGear multiplies by factor
// and adds offset to, so encoding one undoes that. decode(encode(v)) == v
// to the format's precision, whichever the direction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host::link::generic {

// <input>: records FlightGear reads (a board or the host writes them).
// <output>: records FlightGear writes.
enum class Direction { Input, Output };
const char *directionName(Direction direction); // "input", "output"

// The chunk types FlightGear knows. A missing type is int, as FlightGear
// has it; an unknown one is refused (FlightGear reads it as int).
enum class ChunkType { Int, Bool, Float, Double, Fixed, String, Byte, Word };
const char *typeName(ChunkType type); // "int", "bool", ...

// One field of a record.
struct Chunk {
    std::string name; // for people; never sent
    // The property path; "/null" when the file names none, as FlightGear
    // has it (a chunk of constant text).
    std::string node = "/null";
    ChunkType type = ChunkType::Int;
    // The printf format of a text record, unescaped; FlightGear's default
    // "%d" when the file gives none. Binary records ignore it.
    std::string format = "%d";
    bool formatGiven = false;
    double factor = 1.0;
    double offset = 0.0;
    // The format has no conversion: the chunk is constant text and carries
    // no value.
    bool constant = false;
    int line = 0; // the <chunk> tag's line in the file
};

// Where a binary record's footer is, and what it holds.
enum class Footer { None, Length, Magic };
// Network is big-endian, FlightGear's default; host is this machine's (little-endian).
enum class ByteOrder { Network, Host };

// One <input> or <output> block.
struct Section {
    Direction direction = Direction::Output;
    int line = 0;
    bool binary = false;

    // Text records: chunks joined by varSeparator, each record ended by
    // lineSeparator (named separators already turned into their
    // characters). FlightGear appends "\n" to an <input>'s line separator
    // that does not end in one; lineSeparator holds the result.
    std::string varSeparator;
    std::string lineSeparator;
    // Written once when an <output> opens and once when it closes.
    std::string preamble;
    std::string postamble;
    // The separators as the file writes them ("newline", "\t", ","), for people.
    std::string varSeparatorWritten;
    std::string lineSeparatorWritten;

    // Binary records: chunks packed without gaps in byteOrder (bool 1 byte,
    // byte 1, word 2, int/float/fixed 4, double 8), then the footer (4 bytes)
    // when there is one.
    Footer footer = Footer::None;
    uint32_t magic = 0;
    ByteOrder byteOrder = ByteOrder::Network;
    // The chunks' bytes; for an <input>, the file's record_length when it is
    // larger (FlightGear reads that many bytes a record, and writes the
    // chunks alone). The footer is not counted, as FlightGear counts it.
    size_t recordLength = 0;

    std::vector<Chunk> chunks;

    // The longest record this section can make, separators and footer
    // included, at most the 16384 bytes FlightGear holds: what a reader
    // must be ready to hold.
    size_t longestRecord() const;
    // The chunks that carry a value (not constant text).
    size_t valueChunks() const;
};

struct ProtocolFile {
    std::string path;
    std::optional<Section> input;
    std::optional<Section> output;
    const Section *section(Direction direction) const { return direction == Direction::Input ? (input ? &*input : nullptr) : (output ? &*output : nullptr); }
};

// Why a file was refused: where and what. message() is "FILE:LINE: reason".
struct ReadError {
    std::string file;
    int line = 0;
    std::string reason;
    std::string message() const;
};

// Reads a protocol file. A file FlightGear would read as it means is read;
// one it would refuse, crash on or silently misread is refused: nullopt,
// with error set.
std::optional<ProtocolFile> readProtocolFile(const std::string &path, ReadError &error);
// The same for text in memory; name stands for the file in messages.
std::optional<ProtocolFile> readProtocolText(std::string_view text, const std::string &name, ReadError &error);

// The value of one chunk in a record.
struct Value {
    // The property's value (bool 0 or 1); NaN for a constant chunk or a
    // string chunk.
    double number = std::numeric_limits<double>::quiet_NaN();
    std::string text; // a string chunk's text
};

// Reads one record (a text line with its line separator, or a binary record
// with its footer) into one value per chunk of the section. False, with the
// reason in why, for a record that does not fit the section: too short or
// long, a field that is not a number, constant text or a footer that
// differs.
bool decodeRecord(const Section &section, std::string_view record, std::vector<Value> &values, std::string &why);

// Writes one record, as FlightGear would write it for an <output> and as
// FlightGear wants to read it for an <input>: values holds one per chunk
// (constant chunks' entries are ignored; missing ones count as 0 or "").
std::string encodeRecord(const Section &section, const std::vector<Value> &values);

// Cuts a byte stream into records. For UDP, where one datagram is one
// record, decodeRecord takes the datagram itself; a serial line or a TCP
// stream brings records in pieces, broken anywhere, and this puts them
// together; where the line separator is empty, each piece fed is one
// record. Bytes that make no record (a line longer than the section's
// longest, noise before a binary footer, an <output>'s preamble) are
// dropped and counted.
class RecordSplitter {
public:
    explicit RecordSplitter(const Section &section);

    // Adds bytes as read; whole records become available to next().
    void feed(std::string_view bytes);
    // The next whole record, oldest first; nullopt when none is complete.
    std::optional<std::string> next();
    // Forgets a partial record (after the device was reopened).
    void reset();

    struct Counts {
        uint64_t records = 0;      // handed out by next()
        uint64_t overlong = 0;     // text lines longer than any record, dropped
        uint64_t droppedBytes = 0; // bytes dropped, overlong lines included
    };
    const Counts &counts() const { return counts_; }

private:
    void splitText();
    void splitBinary();

    const Section section_;
    size_t longest_;
    std::string pending_;
    // True while the rest of an overlong line is being skipped.
    bool skipping_ = false;
    bool preambleChecked_ = false;
    std::vector<std::string> ready_;
    size_t readyTaken_ = 0;
    Counts counts_;
};

// Text in double quotes, its control characters as C escapes: how
// separators and formats are shown in messages and listings.
std::string quoted(std::string_view text);

// The section written back as a protocol file FlightGear reads (used to
// write the panel's own protocol file).
std::string protocolXml(const Section &section);

} // namespace host::link::generic
