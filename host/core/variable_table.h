// The host variables a host knows: its own 24 and those a panel declares,
// all in one form, the line
//
//     variable NAME NUMBER UNIT MIN MAX [int32|float64] [initial VALUE]
//              [pilot NAME UNIT SCALE] MEANING...
//
// and the lines that tie a variable to a FlightGear property,
//
//     flightgear NAME PROPERTY [scale S] [offset O]
//
// (host value = property x S + O). A panel file holds them beside its
// gauges; a variables file holds nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace host {

struct VariableInfo {
    int32_t id = 0;
    std::string name;
    bool int32 = false; // kept as an integer; reaches a module as int32
    std::string meaning;
    // The unit a person sets it in, and the range a control offers (a
    // script may set any value).
    std::string unit;
    double minimum = 0.0, maximum = 0.0;
    // What the host holds before anything sets it.
    double initial = 0.0;
    // A second name in a pilot's unit, where the gauge's own factor makes
    // the host's unit odd: pilot value = host value x pilotScale. Empty: none.
    std::string pilotName;
    std::string pilotUnit;
    double pilotScale = 1.0;
    // "FILE:LINE" of the line that declared it; empty for the host's own.
    std::string declaredAt;
};

// A variable as a script names it: by its own name or number (scale 1), or
// by its pilot's name (the value is divided by scale before it is stored).
struct VariableName {
    int32_t id;
    double scale = 1.0;
    double toHost(double value) const { return value / scale; }
};

// A variable that follows a FlightGear property: host value = property x
// scale + offset.
struct PropertyDeclaration {
    int32_t id = 0;
    std::string name;
    std::string property;
    double scale = 1.0;
    double offset = 0.0;
    std::string declaredAt;
};

class VariableTable {
public:
    // No variables at all.
    VariableTable() = default;
    // The host's own variables, as ownLines declare them (in the form of a
    // variables file). Throws HostError for a line that is wrong.
    explicit VariableTable(std::string_view ownLines);

    // Every variable, the host's own first, then the declared ones in the
    // order of their lines.
    const std::vector<VariableInfo> &all() const { return variables_; }
    const VariableInfo *info(int32_t id) const;
    // By name or pilot's name; null when there is none.
    const VariableInfo *named(const std::string &name) const;
    // Every name and pilot's name, for suggestions.
    std::vector<std::string> names() const;
    const std::vector<PropertyDeclaration> &links() const { return links_; }

    // Adds a variable; throws HostError when its name or number is taken by
    // another, or its type differs. A line for a variable the table has
    // (same name, number and type: the host's own, or a file read twice)
    // gives it that line's unit, range, initial value and meaning.
    void declare(const VariableInfo &info);
    // Adds a FlightGear property for a variable; throws HostError when the
    // variable has one from another line.
    void link(const PropertyDeclaration &declaration);

private:
    std::vector<VariableInfo> variables_;
    std::unordered_map<int32_t, size_t> byId_;
    std::vector<PropertyDeclaration> links_;
};

// A line of a panel or variables file cut into its words, a # and what
// follows it left out.
std::vector<std::string> lineWords(std::string text);

// Reads one line's words, the first "variable" or "flightgear", into the
// table; returns false for any other first word. Throws HostError
// "where: message" for a line that is wrong.
bool declareLine(VariableTable &table, const std::vector<std::string> &words, const std::string &where,
                 std::vector<VariableInfo> *declared = nullptr);
// Reads every variable and flightgear line of a file; name is used in
// messages. In a panel file other lines are the gauges', left alone; in a
// variables file they are errors. The variables declared go to declared
// when given.
void declareLines(VariableTable &table, std::istream &in, const std::string &name, bool panelFile,
                  std::vector<VariableInfo> *declared = nullptr);

// The line that declares a variable, and the one that links it.
std::string variableLine(const VariableInfo &info);
std::string flightGearLine(const PropertyDeclaration &declaration);
// A line that would declare an unknown number, for messages.
std::string declarationHint(int32_t id);
// A number as the host writes it: 0x999.
std::string hexNumber(int32_t id);

} // namespace host
