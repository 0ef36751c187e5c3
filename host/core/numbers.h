// Numbers as the host reads them from people (in scripts, panel files and
// command lines) and writes them for people (in messages and listings).
#pragma once

#include "host_error.h"

#include <concepts>
#include <cstdint>
#include <string>

namespace host {

// A word that is not the number asked for.
struct NumberError : HostError {
    using HostError::HostError;
};

// A whole number: decimal, or hexadecimal after 0x.
int64_t parseInteger(const std::string &word);
// A value: a number, nan, inf, -inf or -0.0.
double parseValue(const std::string &word);

// 0x and the magnitude's hexadecimal digits in lower case, zero-padded to at
// least minDigits; a negative number keeps its sign in front ("-0x10").
std::string hexDigits(uint64_t magnitude, bool negative, int minDigits);

// A whole number as 0x1f, or 0x0000001f with minDigits 8. A signed type
// prints its sign; cast to an unsigned type first for two's complement.
template <std::integral Number>
std::string hex(Number value, int minDigits = 0)
{
    if constexpr (std::signed_integral<Number>)
        if (value < 0)
            return hexDigits(0 - static_cast<uint64_t>(value), true, minDigits);
    return hexDigits(static_cast<uint64_t>(value), false, minDigits);
}

// Degrees within [0, 360): -90 gives 270, 360 and -0.0 give 0, and a tiny
// negative angle that would round up to 360 gives 0 too. Not a number and
// the infinities give not a number: no angle stands for them, so each caller
// says what it shows instead.
double wrapDegrees(double degrees);

} // namespace host
