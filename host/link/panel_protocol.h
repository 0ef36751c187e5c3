// The generic protocol a panel reads FlightGear through: one <output>
// record of every property the link's rows name (the table's, less those a
// panel line replaces, and the panel's own lines), the time first. The
// protocol file written for FlightGear and the link that reads its records
// both take it from here, so the two agree on the chunks and their order.
#pragma once

#include "generic_protocol.h"
#include "variable_table.h"

#include <string>
#include <vector>

namespace host::link {

// The property every record starts with: FlightGear's time, which grows
// from record to record, so that one out of order is known.
extern const char *const RecordTimeProperty;

// The properties of the rows in use, normalized, each once, in the table's
// order and then the lines'.
std::vector<std::string> linkedProperties(const std::vector<PropertyDeclaration> &lines);

// The panel's <output> section: text, chunks separated by commas, one
// record a line, each chunk a double as "%.12g" (FlightGear writes a bool
// or int property's value as a double, 0 or 1 for a bool). The time is the
// first chunk, and not repeated when a line names it.
generic::Section panelProtocol(const std::vector<PropertyDeclaration> &lines);

} // namespace host::link
