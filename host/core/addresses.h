// How the host names this machine on the network: "localhost" is the IPv4
// loopback, 127.0.0.1, whatever a resolver would say, so that the server
// listens and the link connects by number only and never wherever a name
// service points.
#pragma once

#include <string>

namespace host {

constexpr const char *LoopbackAddress = "127.0.0.1";

// The numeric address a name stands for: localhost gives 127.0.0.1; any
// other name is returned as it is (to be read as a number, or refused).
inline std::string numericAddress(const std::string &name)
{
    return name == "localhost" ? LoopbackAddress : name;
}

} // namespace host
