// What the substitute host knows of the aircraft: the host variables the
// gauges read, by number and name, and what each key event the gauges send
// does to them. One table each, in host_model.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host {

class Host;
struct KeyEvent;

struct VariableInfo {
    int32_t id;
    const char *name;
    bool int32; // kept as an integer; reaches a module as int32
    const char *meaning;
    // The unit a person sets it in, and the range a control offers (a
    // script may set any value).
    const char *unit;
    double minimum, maximum;
    // A second name in a pilot's unit, where the gauge's own factor makes
    // the host's unit odd: pilot value = host value x pilotScale.
    const char *pilotName = nullptr;
    const char *pilotUnit = nullptr;
    double pilotScale = 1.0;
};

// A variable as a script names it: by its own name or number (scale 1), or
// by its pilot's name (the value is divided by scale before it is stored).
struct VariableName {
    int32_t id;
    double scale = 1.0;
    double toHost(double value) const { return value / scale; }
};

struct KeyEventInfo {
    uint32_t id;
    const char *name;
    const char *effect;
    void (*apply)(Host &host, double parameter);
};

const std::vector<VariableInfo> &knownVariables();
const std::vector<KeyEventInfo> &knownKeyEvents();
// The key event of that number, or null.
const KeyEventInfo *keyEventInfo(uint32_t id);

// A variable by number (decimal or 0x hex) or by name; nullopt when the host
// has no such variable.
std::optional<int32_t> findVariable(const std::string &word);
// The same, the pilot's names too.
std::optional<VariableName> findVariableName(const std::string &word);
const VariableInfo *variableInfo(int32_t id);
// "unknown host variable "word"", with the nearest names the host knows.
std::string unknownVariableMessage(const std::string &word);

// Applies a key event to the host variables; unknown events change nothing.
void applyKeyEvent(Host &host, const KeyEvent &event);

// The panel lights: lit artwork is shown while both variables are non-zero.
constexpr int32_t PanelLightsVariable = 0x0a;
constexpr int32_t PanelPowerVariable = 0x16c;
// Both on or both off.
void setPanelLights(Host &host, bool on);
// True while both are non-zero (not-a-number counts as zero), as the lit
// gauges decide.
bool panelLit(const Host &host);

// Host variables the key events drive that no gauge reads.
constexpr int32_t FlapsHandleVariable = 0x9c;

} // namespace host
