// The bug dial module's record: one gauge. A module of several gauges lists
// them all here, as korvo0/module.cpp does.
#include "registration.h"

extern GaugeHeader BugDialGauge;

extern "C" {
GAUGE_EXPORT ModuleLinkage Linkage = {
    GAUGE_LINKAGE_HEADER(0x800),
    .gauges = {&BugDialGauge, nullptr},
};
}
