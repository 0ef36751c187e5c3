// The live panel's token, kept across restarts.
#pragma once

#include <cstdint>
#include <string>

namespace host::serve {

// The token a server needs, kept across restarts in the user's state folder
// ($XDG_STATE_HOME/gaugehost/token, else ~/.local/state/gaugehost/token),
// so that the pages and tablets that hold its cookie keep working: the one
// given (--token, GAUGEHOST_TOKEN), else the random one made before, else a
// new random one. A token other than the kept one is kept from then on,
// with a new epoch; the same token given again keeps its epoch. Where the
// folder cannot be written the token still serves, for this run.
struct KeptToken {
    std::string token;
    uint64_t epoch = 0;
    std::string problem; // why it could not be kept, for a warning; empty when kept
};
KeptToken keepToken(const std::string &given, const std::string &stateFolder);
// The user's state folder for gaugehost, from the environment.
std::string stateFolder();

} // namespace host::serve
