// The navigation and engine-control module's record; its gauges are of the
// newer generation (GaugeVersion800 headers).
#include "gauge_list.h"
#include "registration.h"

extern "C" {
GAUGE_EXPORT ModuleLinkage Linkage = {
    GAUGE_LINKAGE_HEADER(ModuleVersion800),
    .gauges = {&HsiGauge, &FuelSelectorGauge, &StartGauge, nullptr},
};
}
