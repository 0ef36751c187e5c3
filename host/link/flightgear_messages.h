// The messages of FlightGear's property WebSocket (/PropertyListener), as its
// 2020.3 server writes and reads them: each pushed or answered property is
// one JSON object {"path", "name", "value", "type", "index", "ts", ...};
// the commands are {"command": "get" | "set" | "addListener", ...}.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host::link {

// Values beyond this (either sign) are refused, as the live panel refuses them.
constexpr double LargestValue = 1e9;

struct PropertyMessage {
    std::string path;             // normalized (normalizedPath)
    bool hasValue = false;        // false: the property exists but is empty
    std::optional<double> number; // the value as a number, when it is one
    std::string text;             // the value as FlightGear's text (strings)
    bool isBool = false;          // FlightGear's type is bool
};

// One message from FlightGear, or the reason it is not one the link can use:
// not JSON, not an object, no path, or a value that is neither a number,
// a truth value nor text (a number not finite or beyond LargestValue).
struct ParsedMessage {
    std::optional<PropertyMessage> message;
    const char *error = nullptr; // one of a few fixed reasons; null when message is set
};
ParsedMessage parsePropertyMessage(std::string_view text);

// The commands, as FlightGear reads them.
std::string getCommand(const std::string &path);
std::string listenCommand(const std::vector<std::string> &paths);
// A bool property is set with true or false, any other with the number.
std::string setCommand(const std::string &path, double value, bool isBool);

// A message cut to a length fit for a log line.
std::string excerpt(std::string_view text, size_t length = 80);

} // namespace host::link
