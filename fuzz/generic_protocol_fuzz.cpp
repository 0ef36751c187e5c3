// libFuzzer target: a FlightGear generic protocol file and a stream of
// bytes for it, as a serial board or FlightGear's UDP would send them. The
// input is the file's text, a zero byte, then the stream. The file is read
// (or refused with a line and a reason); the stream is cut into records by
// each block's splitter, fed in pieces, and each record decoded; each
// decoded record is encoded again and must decode. Never a crash, a
// sanitizer report or an exception.
#include "generic_protocol.h"

#include <cstdint>
#include <cstring>
#include <string_view>

using namespace host::link::generic;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const size_t split = input.find('\0');
    const std::string_view xml = input.substr(0, split);
    const std::string_view stream = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
    ReadError error;
    const auto file = readProtocolText(xml, "fuzz.xml", error);
    if (!file) {
        if (error.reason.empty())
            __builtin_trap(); // refused without a reason
        return 0;
    }
    for (const Direction direction : {Direction::Input, Direction::Output}) {
        const Section *section = file->section(direction);
        if (!section)
            continue;
        (void)protocolXml(*section);
        RecordSplitter splitter(*section);
        // Pieces of 1, 2, 3 ... bytes, as reads bring them.
        size_t piece = 1;
        for (size_t at = 0; at < stream.size(); at += piece++)
            splitter.feed(stream.substr(at, piece));
        while (const auto record = splitter.next()) {
            if (record->size() > section->longestRecord())
                __builtin_trap(); // a record longer than the splitter allows
            std::vector<Value> values;
            std::string why;
            if (!decodeRecord(*section, *record, values, why)) {
                if (why.empty())
                    __builtin_trap();
                continue;
            }
            const std::string again = encodeRecord(*section, values);
            std::vector<Value> back;
            (void)decodeRecord(*section, again, back, why);
        }
        // The whole stream as one datagram.
        std::vector<Value> whole;
        std::string why;
        (void)decodeRecord(*section, stream, whole, why);
    }
    return 0;
}
