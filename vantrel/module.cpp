// The throttle quadrant module's record: one gauge of the newer generation
// (a GaugeVersion800 header), whose seven routines are null: the host sets
// its one element chain up with nothing to forward.
#include "gauge_list.h"
#include "registration.h"

extern "C" {
GAUGE_EXPORT ModuleLinkage Linkage = {
    GAUGE_LINKAGE_HEADER(ModuleVersion800),
    .gauges = {&VantrelGauge, nullptr},
};
}
