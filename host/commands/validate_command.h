// gaugehost validate: the module validator on the command line.
#pragma once

namespace host {

// gaugehost validate [--seed N] [--json] [--actions N] [--instances N]
//                    [--cycles N] [--timeout S] [--no-fork] MODULE...
// Exit status 0 when no check failed, 1 when one did, 2 on a usage error.
int validateCommand(int argc, char **argv);

} // namespace host
