// Whole numbers in hexadecimal as every part of the host writes them for
// people: 0x and lower-case digits.
#pragma once

#include <concepts>
#include <cstdint>
#include <cstdio>
#include <string>

namespace formats {

// 0x and the magnitude's hexadecimal digits in lower case, zero-padded to at
// least minDigits; a negative number keeps its sign in front ("-0x10").
inline std::string hexDigits(uint64_t magnitude, bool negative, int minDigits)
{
    char text[32];
    std::snprintf(text, sizeof text, "%s0x%0*llx", negative ? "-" : "", minDigits,
                  static_cast<unsigned long long>(magnitude));
    return text;
}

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

} // namespace formats
