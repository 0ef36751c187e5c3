// gaugehost commands that tell a panel author what there is to place and
// script: the host's variables, and the gauges of a module.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace host {

// Which gauges of a panel file read each host variable (module paths as the
// panel file gives them), found by flying each gauge alone. Throws
// HostError when the panel or a module cannot be read.
std::map<int32_t, std::vector<std::string>> gaugeReaders(const std::string &panelFile);

// gaugehost variables [--json | --markdown]: every host variable the host
// model knows: name, number, unit, range, a pilot's name where there is one,
// and which gauges of the bundled modules read it.
int variablesCommand(int argc, char **argv);

// gaugehost info MODULE [GAUGE]: the module's gauges (or one) with their
// sizes, the variables each reads, whether it has lit artwork, and its click
// areas with their key events and cursors.
int infoCommand(int argc, char **argv);

// gaugehost screens PANEL [--json]: the panel file's screens, its own
// ("panel") first, each with its size, paint and gauges' rectangles.
int screensCommand(int argc, char **argv);

} // namespace host
