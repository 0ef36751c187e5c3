/*
 * Builds the property list a FlightGear link reads and the text output section that carries it.
 * linkedProperties gathers each property once, first from the table's rows that no panel line
 * replaces and then from the panel's own lines. panelProtocol puts the record time first and makes
 * each path a double chunk named after its last path element.
 */
#include "panel_protocol.h"

#include "flightgear_table.h"

#include <algorithm>

namespace host::link {

const char *const RecordTimeProperty = "/sim/time/elapsed-sec";

std::vector<std::string> linkedProperties(const std::vector<PropertyDeclaration> &lines)
{
    std::vector<std::string> paths;
    auto add = [&](const char *property) {
        // Paths are compared normalized, so two spellings of one property give a single entry; a
        // row without a second property passes null and is skipped.
        if (property && std::find(paths.begin(), paths.end(), normalizedPath(property)) == paths.end())
            paths.push_back(normalizedPath(property));
    };
    for (const PropertyLink &row : flightGearTable())
        if (std::none_of(lines.begin(), lines.end(), [&](const auto &line) { return line.id == row.variable; })) {
            add(row.property);
            add(row.second);
        }
    for (const PropertyDeclaration &line : lines)
        add(line.property.c_str());
    return paths;
}

generic::Section panelProtocol(const std::vector<PropertyDeclaration> &lines)
{
    generic::Section section{
        .direction = generic::Direction::Output,
        .binary = false,
        .varSeparator = ",",
        .lineSeparator = "\n",
        .varSeparatorWritten = ",",
        .lineSeparatorWritten = "newline",
    };
    std::vector<std::string> paths = linkedProperties(lines);
    // Removing and then inserting keeps the time first and only once: paths [a, time, b] become
    // [time, a, b].
    paths.erase(std::remove(paths.begin(), paths.end(), RecordTimeProperty), paths.end());
    paths.insert(paths.begin(), RecordTimeProperty);
    for (const std::string &path : paths)
        section.chunks.push_back({.name = path.substr(path.rfind('/') + 1),
                                  .node = path,
                                  .type = generic::ChunkType::Double,
                                  .format = "%.12g",
                                  .formatGiven = true});
    return section;
}

} // namespace host::link
