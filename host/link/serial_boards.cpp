/*
 * Ties serial boards' generic-protocol records to the host's variables and key events. open reads
 * a protocol file and binds each input chunk to a list of actions (set a variable, convert through
 * a table row, or carry out a key event) and each output chunk to a variable, then keeps the
 * board's SerialLink. feed runs once per frame. It applies every input record that has arrived,
 * then sends an output record built from the host's variables when that record differs from the
 * last one sent or a second has passed. All bindings are resolved at open, so feed only indexes
 * them by chunk position.
 */
#include "serial_boards.h"

#include "flightgear_table.h"
#include "generic_protocol.h"
#include "host.h"
#include "host_error.h"
#include "host_model.h"
#include "numbers.h"
#include "paths.h"
#include "suggest.h"
#include "variable_table.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace host::link {

// A board's ties to the host (outside the anonymous namespace, as
// SerialBoards::Board holds them). What one input chunk does to the host:
struct InputBinding {
    // bindInputs never pushes an Ignore binding; a chunk that does nothing has an empty action
    // list instead.
    enum class Kind { Ignore, Variable, Event, Row } kind = Kind::Ignore;
    int32_t variable = 0;
    // When the variable was written by its pilot name, this carries the pilot scale (see
    // variableNamed), and applyRecord passes values through its toHost.
    VariableName name{0};               // Variable: a name, perhaps a pilot's
    double scale = 1.0, offset = 0.0; // Variable from a flightgear line
    uint32_t event = 0;
    const PropertyLink *row = nullptr; // Row: the table's conversion
    // SIZE_MAX means the second property has no chunk; applyRecord then passes NaN as the second
    // value.
    size_t secondChunk = SIZE_MAX;     // Row: the chunk of its second property
};

// Where one output chunk's value comes from.
struct OutputBinding {
    int32_t variable = 0;
    VariableName name{0};
    double scale = 1.0, offset = 0.0; // property = (host - offset) / scale
};

namespace {

using Clock = std::chrono::steady_clock;
using generic::Value;

// Both binders test the normalized node with rfind(prefix, 0) == 0, a starts-with test, and strip
// the prefix to get the name.
constexpr const char *VariablePrefix = "/gaugehost/variable/";
constexpr const char *EventPrefix = "/gaugehost/event/";
// An output record goes out when what it carries changes, and at least
// this often, so that a board plugged in late learns the state.
constexpr auto ResendAfter = std::chrono::seconds(1);
// More steps than this in one record are a garbled field, not an encoder.
constexpr int LargestStepCount = 64;

// Numbers chunks from 1 for messages: index 0 named "rpm" gives "chunk 1 (rpm)", and an unnamed
// one gives "chunk 1".
std::string chunkName(size_t index, const generic::Chunk &chunk)
{
    return "chunk " + std::to_string(index + 1) + (chunk.name.empty() ? "" : " (" + chunk.name + ")");
}

// Returns the first panel line whose normalized property equals the path; the caller must pass an
// already normalized path.
const PropertyDeclaration *panelLine(const VariableTable &table, const std::string &property)
{
    for (const PropertyDeclaration &line : table.links())
        if (normalizedPath(line.property) == property)
            return &line;
    return nullptr;
}

VariableName variableNamed(const VariableTable &table, const std::string &name, const std::string &where)
{
    const VariableInfo *info = table.named(name);
    if (!info)
        throw HostError(where + ": the host has no variable \"" + name + "\"");
    // The pilot scale applies only when the name as written is the pilot name; the variable's
    // other name gives scale 1.0.
    return VariableName{info->id, info->pilotName == name ? info->pilotScale : 1.0};
}

// Returns one action list per input chunk, in chunk order, and throws a HostError prefixed
// "FILE:LINE: chunk N" for the first chunk it cannot tie.
std::vector<std::vector<InputBinding>> bindInputs(const generic::Section &input, const VariableTable &table, const std::string &file)
{
    std::vector<std::vector<InputBinding>> bindings(input.chunks.size());
    for (size_t i = 0; i < input.chunks.size(); ++i) {
        const generic::Chunk &chunk = input.chunks[i];
        const std::string node = normalizedPath(chunk.node);
        const std::string where = file + ":" + std::to_string(chunk.line) + ": " + chunkName(i, chunk);
        // The checks run in a fixed order: variable path, event path, panel line, and only then
        // the table's rows.
        if (node.rfind(VariablePrefix, 0) == 0) {
            const VariableName name = variableNamed(table, node.substr(std::strlen(VariablePrefix)), where);
            bindings[i].push_back({.kind = InputBinding::Kind::Variable, .variable = name.id, .name = name});
            continue;
        }
        if (node.rfind(EventPrefix, 0) == 0) {
            const std::string name = node.substr(std::strlen(EventPrefix));
            const auto &events = knownKeyEvents();
            // On a miss, the error suggests the nearest of all known key event names.
            const auto found = std::find_if(events.begin(), events.end(), [&](const KeyEventInfo &e) { return name == e.name; });
            if (found == events.end()) {
                std::vector<std::string> names;
                for (const KeyEventInfo &e : events)
                    names.push_back(e.name);
                throw HostError(where + ": \"" + name + "\" is no key event the host knows" + didYouMean(name, names));
            }
            bindings[i].push_back({.kind = InputBinding::Kind::Event, .event = found->id});
            continue;
        }
        // A panel line takes precedence: when one names the property, no table row is bound for
        // that chunk.
        if (const PropertyDeclaration *line = panelLine(table, node)) {
            bindings[i].push_back({.kind = InputBinding::Kind::Variable, .variable = line->id, .name = VariableName{line->id},
                                   .scale = line->scale, .offset = line->offset});
            continue;
        }
        // The table's rows for the property: the first row of each variable
        // whose properties the record carries.
        std::vector<int32_t> bound;
        // One chunk can gain several Row bindings, one for each distinct variable. A later row for
        // a variable that is already bound is skipped, so the first row wins.
        for (const PropertyLink &row : flightGearTable()) {
            if (normalizedPath(row.property) != node || std::find(bound.begin(), bound.end(), row.variable) != bound.end())
                continue;
            InputBinding binding{.kind = InputBinding::Kind::Row, .variable = row.variable, .row = &row};
            if (row.second) {
                // If the second property appears in more than one chunk, the last one found is
                // kept.
                for (size_t j = 0; j < input.chunks.size(); ++j)
                    if (normalizedPath(input.chunks[j].node) == normalizedPath(row.second))
                        binding.secondChunk = j;
                // A row whose second property the record lacks is dropped, and its variable stays
                // free for a later row of the same property.
                if (binding.secondChunk == SIZE_MAX)
                    continue;
            }
            bound.push_back(row.variable);
            bindings[i].push_back(binding);
        }
        // A chunk with no actions is accepted only when it is some row's second property, since
        // that value is read through secondChunk; any other such chunk makes open fail.
        if (bindings[i].empty() && !std::any_of(flightGearTable().begin(), flightGearTable().end(), [&](const PropertyLink &row) {
                return row.second && normalizedPath(row.second) == node;
            }))
            throw HostError(where + ": " + chunk.node + " is no property a host variable follows (a panel's flightgear line ties one; "
                              "or write " + VariablePrefix + "NAME or " + EventPrefix + "NAME)");
    }
    return bindings;
}

// Returns exactly one binding per output chunk, in order, so feed can fill values by position; a
// constant chunk gets a default binding with variable 0.
std::vector<OutputBinding> bindOutputs(const generic::Section &output, const VariableTable &table, const std::string &file)
{
    std::vector<OutputBinding> bindings;
    for (size_t i = 0; i < output.chunks.size(); ++i) {
        const generic::Chunk &chunk = output.chunks[i];
        const std::string node = normalizedPath(chunk.node);
        const std::string where = file + ":" + std::to_string(chunk.line) + ": " + chunkName(i, chunk);
        if (chunk.constant) {
            bindings.push_back({});
        } else if (node.rfind(VariablePrefix, 0) == 0) {
            const VariableName name = variableNamed(table, node.substr(std::strlen(VariablePrefix)), where);
            bindings.push_back({.variable = name.id, .name = name});
        } else if (const PropertyDeclaration *line = panelLine(table, node)) {
            bindings.push_back({.variable = line->id, .name = VariableName{line->id}, .scale = line->scale, .offset = line->offset});
        } else {
            // Table rows are not consulted here: an output chunk must be a variable path or a
            // panel line's property.
            throw HostError(where + ": the host cannot tell " + chunk.node + " from its variables (a panel's flightgear line "
                              "can, or write " + VariablePrefix + "NAME)");
        }
    }
    return bindings;
}

// Only positions present in both the record and the bindings are applied, so a record that is too
// short or too long still applies what it has.
void applyRecord(Host &host, const std::vector<std::vector<InputBinding>> &inputs, const std::vector<Value> &values)
{
    for (size_t i = 0; i < values.size() && i < inputs.size(); ++i) {
        for (const InputBinding &binding : inputs[i]) {
            const double value = values[i].number;
            switch (binding.kind) {
            case InputBinding::Kind::Variable:
                // A NaN field leaves the variable as it was. With scale 2, offset 1 and field 3,
                // the value 7 is passed to toHost.
                if (!std::isnan(value))
                    host.variables().set(binding.variable, binding.name.toHost(value * binding.scale + binding.offset));
                break;
            case InputBinding::Kind::Row: {
                const double second = binding.secondChunk < values.size() ? values[binding.secondChunk].number : NAN;
                if (!std::isnan(value))
                    host.variables().set(binding.variable, binding.row->convert(value, second));
                break;
            }
            case InputBinding::Kind::Event: {
                // Steps are truncated and clamped to 0..64: a field of 2.9 carries the event out
                // twice, -3 not at all, and 100 sixty-four times.
                const int steps = std::isnan(value) ? 0 : static_cast<int>(std::clamp(std::trunc(value), 0.0, double(LargestStepCount)));
                for (int step = 0; step < steps; ++step)
                    host.carryOut(binding.event, 0);
                break;
            }
            case InputBinding::Kind::Ignore: break;
            }
        }
    }
}

} // namespace

// Holds one board's link and bindings; lastSent and sentAt remember the last output record for
// change detection and the periodic resend.
struct SerialBoards::Board {
    std::unique_ptr<SerialLink> link;
    std::vector<std::vector<InputBinding>> inputs; // each chunk's actions
    std::vector<OutputBinding> outputs;
    std::vector<Value> lastSent;
    // With lastSent still empty, the first feed sends regardless, because the sizes differ.
    Clock::time_point sentAt{};
};

SerialBoards::SerialBoards() = default;
SerialBoards::~SerialBoards() = default;

void SerialBoards::open(const Host &host, const std::string &device, const std::string &baudText, const std::string &file)
{
    // Baud must be a whole number from 1 to 4000000; a NaN from parseValue fails the test because
    // every comparison with it is false.
    const double baud = parseValue(baudText);
    if (!(baud >= 1 && baud <= 4000000 && baud == std::floor(baud)))
        throw HostError("\"" + baudText + "\" is no baud rate");
    generic::ReadError error;
    auto protocol = generic::readProtocolFile(file, error);
    if (!protocol)
        throw HostError(error.message());
    const VariableTable &table = host.variables().table();
    auto board = std::make_unique<Board>();
    // Binding happens before the SerialLink is made, so a chunk error throws with boards_
    // unchanged.
    if (const generic::Section *input = protocol->section(generic::Direction::Input))
        board->inputs = bindInputs(*input, table, file);
    if (const generic::Section *output = protocol->section(generic::Direction::Output))
        board->outputs = bindOutputs(*output, table, file);
    // The protocol is moved into the link only after its sections have been read for binding.
    board->link = std::make_unique<SerialLink>(device, static_cast<int>(baud), std::move(*protocol));
    boards_.push_back(std::move(board));
}

void SerialBoards::feed(Host &host)
{
    const auto now = Clock::now();
    for (const std::unique_ptr<Board> &board : boards_) {
        for (const std::vector<Value> &record : board->link->takeRecords())
            applyRecord(host, board->inputs, record);
        if (board->outputs.empty())
            continue;
        std::vector<Value> values(board->outputs.size());
        for (size_t i = 0; i < board->outputs.size(); ++i) {
            const OutputBinding &binding = board->outputs[i];
            // Inverts the input mapping as (host × name.scale − offset) / scale: host 7, name
            // scale 1, offset 1 and scale 2 give 3. Constant chunks (variable 0) keep a
            // default-constructed Value.
            if (binding.variable)
                values[i].number = (host.variables().get(binding.variable) * binding.name.scale - binding.offset) / binding.scale;
        }
        // NaN counts as equal to NaN, so a field that stays NaN does not force a send every frame.
        const bool changed = values.size() != board->lastSent.size() ||
                             !std::equal(values.begin(), values.end(), board->lastSent.begin(), [](const Value &a, const Value &b) {
                                 return a.number == b.number || (std::isnan(a.number) && std::isnan(b.number));
                             });
        if (changed || now - board->sentAt >= ResendAfter) {
            board->link->send(values);
            board->lastSent = std::move(values);
            board->sentAt = now;
        }
    }
}

// Gathers the lines board by board in the order the boards were opened.
std::vector<std::string> SerialBoards::takeLog()
{
    std::vector<std::string> lines;
    for (const std::unique_ptr<Board> &board : boards_)
        for (std::string &line : board->link->takeLog())
            lines.push_back(std::move(line));
    return lines;
}

bool SerialBoards::empty() const
{
    return boards_.empty();
}

std::vector<const SerialLink *> SerialBoards::links() const
{
    std::vector<const SerialLink *> links;
    for (const std::unique_ptr<Board> &board : boards_)
        links.push_back(board->link.get());
    return links;
}

// Clearing destroys each Board and the SerialLink it owns.
void SerialBoards::closeAll()
{
    boards_.clear();
}

} // namespace host::link
