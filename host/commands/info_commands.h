// gaugehost commands that tell a panel author what there is to place and
// script: the host's variables, and the gauges of a module.
#pragma once

namespace host {

// gaugehost variables [--json | --markdown]: every host variable the host
// model knows: name, number, unit, range, a pilot's name where there is one,
// and which gauges of the bundled modules read it.
int variablesCommand(int argc, char **argv);

// gaugehost info MODULE [GAUGE]: the module's gauges (or one) with their
// sizes, the variables each reads, whether it has lit artwork, and its click
// areas with their key events and cursors.
int infoCommand(int argc, char **argv);

} // namespace host
