// Numbers as the host reads them from people (in scripts, panel files and
// command lines) and writes them for people (in messages and listings).
#pragma once

#include "hex.h"
#include "host_error.h"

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

// A number as people read it: 29.92, not 29.920000000000002 (ten
// significant digits).
std::string shortNumber(double value);

// Hexadecimal as the host writes it everywhere (hex.h, below the core).
using formats::hex;

// Degrees within [0, 360): -90 gives 270, 360 and -0.0 give 0, and a tiny
// negative angle that would round up to 360 gives 0 too. Not a number and
// the infinities give not a number: no angle stands for them, so each caller
// says what it shows instead.
double wrapDegrees(double degrees);

// A needle's drawn angle as the host prints it (eval, explain): to four
// decimals, so that it compares the same on every platform's maths library.
double printedAngle(double angle);

} // namespace host
