// Numbers as the host reads them from people: in scripts, panel files and
// command lines.
#pragma once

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

} // namespace host
