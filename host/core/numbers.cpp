/*
 * Parses numbers from people's text strictly and prints them compactly. parseInteger checks every
 * character itself before handing the digits to strtoull, so signs, spaces or suffixes that
 * strtoull would accept never pass. parseValue accepts the words nan and inf, sends hexadecimal to
 * parseInteger and decimals to strtod. wrapDegrees and printedAngle normalise angles so that equal
 * angles print the same.
 */
#include "numbers.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace host {

int64_t parseInteger(const std::string &word)
{
    const bool negative = !word.empty() && word[0] == '-';
    const std::string digits = negative ? word.substr(1) : word;
    // Requiring more than two characters means "0x" alone is read as decimal and fails the digit
    // check.
    const bool hex = digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
    const std::string body = hex ? digits.substr(2) : digits;
    if (body.empty() || body.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
        throw NumberError("\"" + word + "\" is not a whole number");
    errno = 0;
    const unsigned long long magnitude = std::strtoull(body.c_str(), nullptr, hex ? 16 : 10);
    // A negative word may reach 2^63: "-0x8000000000000000" gives INT64_MIN, because 0 - magnitude
    // wraps in unsigned before the conversion.
    if (errno == ERANGE || magnitude > (negative ? 0x8000000000000000ull : 0x7fffffffffffffffull))
        throw NumberError("\"" + word + "\" is out of range");
    return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

double parseValue(const std::string &word)
{
    if (word == "nan")
        return std::nan("");
    if (word == "-nan")
        return -std::nan("");
    if (word == "inf")
        return INFINITY;
    if (word == "-inf")
        return -INFINITY;
    const std::string digits = !word.empty() && word[0] == '-' ? word.substr(1) : word;
    if (digits.size() > 1 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        return static_cast<double>(parseInteger(word));
    // This check only rejects foreign characters; strtod must still consume the whole word, so
    // "1e" and "1.2.3" fail below.
    if (digits.empty() || digits.find_first_not_of("0123456789.eE+-") != std::string::npos)
        throw NumberError("\"" + word + "\" is not a number");
    char *end = nullptr;
    const double value = std::strtod(word.c_str(), &end);
    if (end != word.c_str() + word.size())
        throw NumberError("\"" + word + "\" is not a number");
    return value;
}

std::string shortNumber(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

double wrapDegrees(double degrees)
{
    const double wrapped = std::fmod(degrees, 360.0);
    if (wrapped < 0.0) {
        const double turned = wrapped + 360.0;
        // Example: -1e-20 plus 360 rounds to exactly 360.0, which is returned as 0.
        return turned >= 360.0 ? 0.0 : turned;
    }
    return wrapped + 0.0; // -0.0 becomes 0
}

double printedAngle(double angle)
{
    // Adding 0.0 turns a rounded -0.0 into 0, so it prints without a sign.
    return std::round(angle * 1e4) / 1e4 + 0.0;
}

} // namespace host
