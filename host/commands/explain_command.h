// gaugehost explain: why a gauge draws what it draws (render/gauge_explanation.h),
// on the command line.
#pragma once

namespace host {

// gaugehost explain MODULE GAUGE [--panel FILE] [--set NAME=VALUE ...]
//                   [--night LEVEL] [--at X,Y] [--json]
// One frame of the gauge with the variables set, then its chain: each
// element's values, callbacks, table, drawing and artwork; with --at, where
// a press at that gauge pixel goes and what a click there did.
int explainCommand(int argc, char **argv);

} // namespace host
