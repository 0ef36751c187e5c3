// The calls every gauge makes into the host, through the services address
// the host stored in ImportTable (defined once per module by registration.cpp).
#pragma once

#include "gauge_abi.h"

#include <cstdint>

namespace gauge {

// The host's services as the host stored them, read afresh on every call so
// that a host may move its table; null until the host has set it.
inline PanelServices *panelServices()
{
    return ImportTable.entries[0].services;
}

// Refreshes variable's value from the host.
inline void readVariable(ModuleVar &variable)
{
    if (PanelServices *services = panelServices(); services && services->readVariable)
        services->readVariable(&variable);
}

// Asks the host to carry out a key event.
inline void sendKeyEvent(uint32_t eventId, uint32_t parameter)
{
    if (PanelServices *services = panelServices(); services && services->sendKeyEvent)
        services->sendKeyEvent(eventId, parameter);
}

} // namespace gauge
