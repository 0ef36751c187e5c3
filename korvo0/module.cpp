// The flight-instrument module's record. Its gauges are of the older
// generation (GaugeVersion700 headers), so the module says ModuleVersion700.
#include "gauge_list.h"
#include "registration.h"

extern "C" {
GAUGE_EXPORT ModuleLinkage Linkage = {
    GAUGE_LINKAGE_HEADER(ModuleVersion700),
    .gauges = {&VsiGauge, &AsiGauge, &RpmGauge, &AltimeterGauge, &TrimWheelGauge, nullptr},
};
}
