// The error every layer of the host throws: the message says what and where,
// for the user to act on.
#pragma once

#include <stdexcept>

namespace host {

struct HostError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

} // namespace host
