/*
 * Reads "variable" and "flightgear" declaration lines into a VariableTable and prints them back.
 * declareLines splits each line with lineWords. declareLine sends the words to parseVariable or
 * parseFlightGear, then to VariableTable::declare or link, and prefixes any error with FILE:LINE.
 * The table keeps variables in declaration order with an id-to-index map, and a flightgear line
 * must name a variable the table already holds. The constructor reads the host's own lines through
 * the same path and clears their places, so messages call them the host's own.
 */
#include "variable_table.h"

#include "host_error.h"
#include "numbers.h"
#include "suggest.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <istream>
#include <sstream>

namespace host {
namespace {

bool isName(const std::string &word)
{
    // A name starts with a letter or _, followed by letters, digits and _ as isalnum sees them.
    if (word.empty() || std::isdigit(static_cast<unsigned char>(word[0])))
        return false;
    for (const char c : word)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            return false;
    return true;
}

std::string expectName(const std::string &word, const char *what)
{
    if (!isName(word))
        throw HostError(std::string(what) + " \"" + word + "\" is not a name (letters, digits and _, not starting with a digit)");
    return word;
}

// Parse errors are reworded with the caller's label; nan and inf parse but are refused here.
double finiteValue(const std::string &word, const char *what)
{
    double value = 0.0;
    try {
        value = parseValue(word);
    } catch (const NumberError &) {
        throw HostError(std::string(what) + " \"" + word + "\" is not a number");
    }
    if (!std::isfinite(value))
        throw HostError(std::string(what) + " must be a finite number, not " + word);
    return value;
}

int32_t variableNumber(const std::string &word)
{
    int64_t id = 0;
    try {
        id = parseInteger(word);
    } catch (const NumberError &) {
        throw HostError("\"" + word + "\" is not a variable number (decimal, or hexadecimal after 0x)");
    }
    // Example: 0x80000000 parses to 2147483648 and is refused as wider than 32 bits.
    if (id < INT32_MIN || id > INT32_MAX)
        throw HostError("the variable number " + word + " does not fit 32 bits");
    if (id == 0)
        throw HostError("0 is no variable's number: a gauge's 0 binds nothing");
    return static_cast<int32_t>(id);
}

const std::string VariableUsage = "variable NAME NUMBER UNIT MIN MAX [int32|float64] [initial VALUE] [MEANING...]";
const std::string FlightGearUsage = "flightgear NAME PROPERTY [scale S] [offset O]";

VariableInfo parseVariable(const std::vector<std::string> &words)
{
    // words[0] is the keyword, and NAME through MAX are words 1 to 5.
    if (words.size() < 6)
        throw HostError("expected " + VariableUsage);
    VariableInfo info;
    info.name = expectName(words[1], "the variable name");
    info.id = variableNumber(words[2]);
    info.unit = words[3];
    info.minimum = finiteValue(words[4], "MIN");
    info.maximum = finiteValue(words[5], "MAX");
    // Written as !(a < b), this also refuses equal bounds.
    if (!(info.minimum < info.maximum))
        throw HostError("the range " + words[4] + " to " + words[5] + " is empty (MIN must be below MAX)");
    bool typed = false, initialised = false;
    size_t i = 6;
    // Options come in any order, each taken once. The first word that is not an unused option
    // starts the meaning, so a repeated int32 lands at the hint check below at distance 0 and
    // throws.
    for (; i < words.size(); ++i) {
        const std::string &word = words[i];
        if ((word == "int32" || word == "float64") && !typed) {
            info.int32 = word == "int32";
            typed = true;
        } else if (word == "initial" && !initialised) {
            if (i + 1 >= words.size())
                throw HostError("initial needs a value");
            info.initial = finiteValue(words[++i], "the initial value");
            initialised = true;
        } else if (word == "pilot" && info.pilotName.empty()) {
            // pilot takes three words; adding 3 here, plus the loop's increment, moves past them.
            if (i + 3 >= words.size())
                throw HostError("pilot needs NAME UNIT SCALE");
            info.pilotName = expectName(words[i + 1], "the pilot's name");
            info.pilotUnit = words[i + 2];
            info.pilotScale = finiteValue(words[i + 3], "the pilot's scale");
            if (info.pilotScale == 0.0)
                throw HostError("the pilot's scale must not be 0");
            i += 3;
        } else {
            break;
        }
    }
    // A slip in a keyword would otherwise pass silently into the meaning.
    if (i < words.size()) {
        const std::string hint = didYouMean(words[i], {"int32", "float64", "initial"});
        if (!hint.empty())
            throw HostError("\"" + words[i] + "\" is neither a type (int32, float64) nor initial" + hint);
    }
    for (; i < words.size(); ++i)
        info.meaning += (info.meaning.empty() ? "" : " ") + words[i];
    // The range check runs after all options, so it covers the initial value whether or not an
    // initial option was given.
    if (info.initial < info.minimum || info.initial > info.maximum)
        throw HostError("the initial value " + shortNumber(info.initial) + " lies outside " + words[4] + " to " +
                        words[5]);
    return info;
}

PropertyDeclaration parseFlightGear(const VariableTable &table, const std::vector<std::string> &words)
{
    if (words.size() < 3)
        throw HostError("expected " + FlightGearUsage);
    PropertyDeclaration declaration;
    const VariableInfo *info = nullptr;
    // Only variable names match here, not pilot names, and the last variable with the name wins.
    for (const VariableInfo &known : table.all())
        info = known.name == words[1] ? &known : info;
    if (!info) {
        std::vector<std::string> names;
        for (const VariableInfo &known : table.all())
            names.push_back(known.name);
        throw HostError("unknown host variable \"" + words[1] + "\"" + didYouMean(words[1], names) +
                        " (a variable line declares it)");
    }
    declaration.id = info->id;
    declaration.name = info->name;
    declaration.property = words[2];
    // A property path needs a leading / and at least one more character.
    if (declaration.property.size() < 2 || declaration.property[0] != '/')
        throw HostError("\"" + words[2] + "\" is not a FlightGear property path (/engines/engine[0]/rpm, say)");
    bool scaled = false, offset = false;
    // Options are read in pairs. An unknown word, a repeated option, or a trailing word with no
    // value other than scale or offset reaches the else branch and throws.
    for (size_t i = 3; i < words.size(); i += 2) {
        const std::string &word = words[i];
        if (i + 1 >= words.size() && (word == "scale" || word == "offset"))
            throw HostError(word + " needs a value");
        if (word == "scale" && !scaled) {
            declaration.scale = finiteValue(words[i + 1], "the scale");
            if (declaration.scale == 0.0)
                throw HostError("scale 0 would leave the variable at the offset whatever the property says");
            scaled = true;
        } else if (word == "offset" && !offset) {
            declaration.offset = finiteValue(words[i + 1], "the offset");
            offset = true;
        } else {
            throw HostError("\"" + word + "\" is neither scale nor offset" + didYouMean(word, {"scale", "offset"}) +
                            "; expected " + FlightGearUsage);
        }
    }
    return declaration;
}

// "NAME (declared at FILE:LINE)" or "the host's own NAME".
std::string whose(const VariableInfo &info)
{
    if (info.declaredAt.empty())
        return "the host's own " + info.name;
    return info.name + ", declared at " + info.declaredAt;
}

} // namespace

VariableTable::VariableTable(std::string_view ownLines)
{
    std::istringstream lines{std::string(ownLines)};
    // The host's lines are read as a non-panel file, so any line that is not a declaration throws.
    declareLines(*this, lines, "the host's variables", false);
    // The host's own were declared by no file.
    for (VariableInfo &info : variables_)
        info.declaredAt.clear();
}

const VariableInfo *VariableTable::info(int32_t id) const
{
    const auto found = byId_.find(id);
    return found == byId_.end() ? nullptr : &variables_[found->second];
}

const VariableInfo *VariableTable::named(const std::string &name) const
{
    // This is a linear search in declaration order, matching either a variable's name or its pilot
    // name.
    for (const VariableInfo &info : variables_)
        if (info.name == name || (!info.pilotName.empty() && info.pilotName == name))
            return &info;
    return nullptr;
}

std::vector<std::string> VariableTable::names() const
{
    std::vector<std::string> names;
    for (const VariableInfo &info : variables_) {
        names.push_back(info.name);
        if (!info.pilotName.empty())
            names.push_back(info.pilotName);
    }
    return names;
}

void VariableTable::declare(const VariableInfo &info)
{
    // When the id is taken, the same name and type means a redeclaration that replaces the entry.
    // The same name with another type throws, and so does another name.
    if (const VariableInfo *same = this->info(info.id)) {
        if (same->name == info.name && same->int32 == info.int32) {
            // The same variable again (the host's own, or a file read twice):
            // its unit, range, initial value and meaning are the new line's.
            VariableInfo &kept = variables_[byId_.at(info.id)];
            // The earlier pilot fields are saved, so a new line without pilot keeps them instead
            // of clearing them.
            const std::string pilotName = kept.pilotName, pilotUnit = kept.pilotUnit;
            const double pilotScale = kept.pilotScale;
            kept = info;
            if (kept.pilotName.empty()) {
                kept.pilotName = pilotName;
                kept.pilotUnit = pilotUnit;
                kept.pilotScale = pilotScale;
            }
            return;
        }
        if (same->name == info.name)
            throw HostError(whose(*same) + (same->declaredAt.empty() ? "" : ",") + " is " + (same->int32 ? "int32" : "float64") + "; this line says " +
                            (info.int32 ? "int32" : "float64"));
        throw HostError("number " + hexNumber(info.id) + " is " + whose(*same) + "; pick another number");
    }
    // A new variable's name and pilot name must each be unused as any variable's name or pilot
    // name.
    for (const std::string &name : {info.name, info.pilotName}) {
        if (const VariableInfo *other = name.empty() ? nullptr : named(name))
            throw HostError("the name " + name + " is " + whose(*other) + " (" + hexNumber(other->id) +
                            "); pick another name");
    }
    if (!info.pilotName.empty() && info.pilotName == info.name)
        throw HostError("the pilot's name must differ from the variable's");
    // The index is taken before push_back, so it equals the new element's position.
    byId_[info.id] = variables_.size();
    variables_.push_back(info);
}

void VariableTable::link(const PropertyDeclaration &declaration)
{
    // Each variable follows at most one property. An identical line again is accepted silently; a
    // different one throws, naming the first line's place.
    for (const PropertyDeclaration &other : links_) {
        if (other.id != declaration.id)
            continue;
        if (other.property == declaration.property && other.scale == declaration.scale &&
            other.offset == declaration.offset)
            return;
        throw HostError(declaration.name + " follows " + other.property + " already, by the line at " +
                        other.declaredAt);
    }
    links_.push_back(declaration);
}

bool declareLine(VariableTable &table, const std::vector<std::string> &words, const std::string &where,
                 std::vector<VariableInfo> *declared)
{
    // false tells the caller the line is not a declaration, which lets panel files carry other
    // lines.
    if (words.empty() || (words[0] != "variable" && words[0] != "flightgear"))
        return false;
    try {
        if (words[0] == "variable") {
            VariableInfo info = parseVariable(words);
            info.declaredAt = where;
            table.declare(info);
            if (declared)
                declared->push_back(info);
        } else {
            PropertyDeclaration declaration = parseFlightGear(table, words);
            declaration.declaredAt = where;
            table.link(declaration);
        }
    } catch (const HostError &error) {
        // Every parse or table error gets the FILE:LINE prefix here, and only here.
        throw HostError(where + ": " + error.what());
    }
    return true;
}

std::vector<std::string> lineWords(std::string text)
{
    // # starts a comment anywhere, even in the middle of a word.
    if (const auto hash = text.find('#'); hash != std::string::npos)
        text.erase(hash);
    std::istringstream stream(text);
    std::vector<std::string> words;
    for (std::string word; stream >> word;)
        words.push_back(word);
    return words;
}

void declareLines(VariableTable &table, std::istream &in, const std::string &name, bool panelFile,
                  std::vector<VariableInfo> *declared)
{
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
        const std::vector<std::string> words = lineWords(text);
        if (words.empty())
            continue;
        const std::string where = name + ":" + std::to_string(line);
        // In a panel file other lines are skipped; in other files they throw with a suggestion.
        if (declareLine(table, words, where, declared) || panelFile)
            continue;
        throw HostError(where + ": expected a variable or flightgear line, not \"" + words[0] + "\"" +
                        didYouMean(words[0], {"variable", "flightgear"}));
    }
}

std::string hexNumber(int32_t id)
{
    // The cast makes a negative id print as its 32-bit pattern.
    return hex(static_cast<uint32_t>(id));
}

std::string variableLine(const VariableInfo &info)
{
    // The type and initial value are always printed, in the order parseVariable accepts them.
    std::string line = "variable " + info.name + " " + hexNumber(info.id) + " " + info.unit + " " +
                       shortNumber(info.minimum) + " " + shortNumber(info.maximum) + " " +
                       (info.int32 ? "int32" : "float64") + " initial " + shortNumber(info.initial);
    if (!info.pilotName.empty())
        line += " pilot " + info.pilotName + " " + info.pilotUnit + " " + shortNumber(info.pilotScale);
    if (!info.meaning.empty())
        line += " " + info.meaning;
    return line;
}

std::string flightGearLine(const PropertyDeclaration &declaration)
{
    std::string line = "flightgear " + declaration.name + " " + declaration.property;
    // A scale of 1 and an offset of 0 are omitted.
    if (declaration.scale != 1.0)
        line += " scale " + shortNumber(declaration.scale);
    if (declaration.offset != 0.0)
        line += " offset " + shortNumber(declaration.offset);
    return line;
}

std::string declarationHint(int32_t id)
{
    // The line carries the id, with the rest left as the usage's placeholders.
    return "variable NAME " + hexNumber(id) + " UNIT MIN MAX float64";
}

} // namespace host
