/*
 * Turns one text frame of FlightGear's property WebSocket into a PropertyMessage or one fixed
 * reason, and writes the get, addListener and set commands back as JSON text. parsePropertyMessage
 * checks the frame's shape first (JSON, an object, a non-empty path string), then reads the value
 * as a truth value, a number or text, where a text that spells a number also gives one. It refuses
 * values that are NaN or beyond LargestValue. excerpt readies any frame for a log line.
 */
#include "flightgear_messages.h"

#include "flightgear_table.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace host::link {
namespace {

// FlightGear before 2020 sent every value as text; a number in text counts.
std::optional<double> numberInText(const std::string &text)
{
    // These two words come before strtod, which reads neither; any other text over 64 characters
    // is refused without parsing.
    if (text == "true")
        return 1.0;
    if (text == "false")
        return 0.0;
    if (text.empty() || text.size() > 64)
        return std::nullopt;
    char *end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // The whole text must be the number: "12 kt" stops strtod early and counts as text only, and
    // "1e999" sets ERANGE.
    if (end != text.c_str() + text.size() || errno == ERANGE)
        return std::nullopt;
    return value;
}

} // namespace

ParsedMessage parsePropertyMessage(std::string_view text)
{
    // Parsed without exceptions, so text that is not JSON comes back as a discarded value instead
    // of throwing.
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded())
        return {std::nullopt, "not JSON"};
    if (!parsed.is_object())
        return {std::nullopt, "not a JSON object"};
    const auto path = parsed.find("path");
    if (path == parsed.end() || !path->is_string() || path->get_ref<const std::string &>().empty())
        return {std::nullopt, "no property path"};
    PropertyMessage message;
    message.path = normalizedPath(path->get_ref<const std::string &>());
    if (const auto type = parsed.find("type"); type != parsed.end() && type->is_string())
        message.isBool = *type == "bool";
    const auto value = parsed.find("value");
    // An absent or null value is no error: the message goes out with hasValue false, an existing
    // but empty property.
    if (value == parsed.end() || value->is_null())
        return {message};
    message.hasValue = true;
    if (value->is_boolean()) {
        message.number = value->get<bool>() ? 1.0 : 0.0;
    } else if (value->is_number()) {
        message.number = value->get<double>();
    } else if (value->is_string()) {
        message.text = value->get<std::string>();
        message.number = numberInText(message.text);
    } else {
        return {std::nullopt, "the value is neither a number nor text"};
    }
    if (message.number && std::isnan(*message.number))
        return {std::nullopt, "the value is not a number"};
    // Written as a negated <= so that an infinite value is refused as well.
    if (message.number && !(std::abs(*message.number) <= LargestValue))
        return {std::nullopt, "the value is out of range"};
    return {message};
}

std::string getCommand(const std::string &path)
{
    return nlohmann::json{{"command", "get"}, {"node", path}}.dump();
}

std::string listenCommand(const std::vector<std::string> &paths)
{
    return nlohmann::json{{"command", "addListener"}, {"nodes", paths}}.dump();
}

std::string setCommand(const std::string &path, double value, bool isBool)
{
    nlohmann::json command = {{"command", "set"}, {"node", path}};
    // Any non-zero value sets a bool property true, so 0.5 is sent as true.
    if (isBool)
        command["value"] = value != 0.0;
    else
        command["value"] = value;
    return command.dump();
}

std::string excerpt(std::string_view text, size_t length)
{
    std::string out;
    for (const char c : text.substr(0, length))
        out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    return text.size() > length ? out + "..." : out;
}

} // namespace host::link
