/*
 * Writes the two JSON values the host's output needs: a number, either in its shortest exact text
 * or as a quoted "nan", "inf" or "-inf", and a quoted string with quotes, backslashes and
 * non-printable bytes escaped.
 */
#include "json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace host::json {

std::string number(double value)
{
    if (std::isnan(value))
        return "\"nan\"";
    if (std::isinf(value))
        return value > 0 ? "\"inf\"" : "\"-inf\"";
    char buffer[32];
    // With no format given, to_chars writes the shortest text that reads back as the same double,
    // which fits in 32 bytes.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string string(std::string_view text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20 || byte >= 0x7f) {
            // Control bytes, and bytes a module wrote that are not ASCII, read as Latin-1.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            quoted += escape;
        } else {
            quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

} // namespace host::json
