/*
 * Reads a FlightGear generic-protocol XML file into a ProtocolFile of input and output Sections,
 * refusing with a line and a reason anything FlightGear would read otherwise than it looks, and
 * then decodes and encodes records in that protocol. readProtocolText shields blank-only text,
 * parses with tinyxml2 and walks PropertyList, generic, input/output and chunk through readSection
 * and readChunk. The Element wrapper checks names, attributes, truth values and numbers there.
 * Records go chunk by chunk through wireOf and propertyOf in the text or binary layout, and
 * RecordSplitter cuts a byte stream into records no longer than Section::longestRecord.
 * protocolXml writes a Section back as XML.
 */
#include "generic_protocol.h"

#include <tinyxml2.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

namespace host::link::generic {
namespace {

// FlightGear formats each text field into a buffer of this many bytes, so a
// field is cut at one less; and a whole record into one of FgMaxMessage.
constexpr size_t FieldBuffer = 255;
// One byte of the buffer holds the terminating NUL, so 254 characters are the most a field keeps.
constexpr size_t LongestField = FieldBuffer - 1;
// The cap on a whole record, used by longestRecord, by the record_length check and by the
// shortest-record check.
constexpr size_t FgMaxMessage = 16384;
// A footer is one 32-bit number, in both decoding and splitting.
constexpr size_t FooterBytes = 4;

// ---- Reading the property list ---------------------------------------------

struct Refusal {
    // Line of the element at fault, as tinyxml2 counts from 1.
    int line;
    std::string reason;
};

// tinyxml2 drops an element's text when it is only blanks, but FlightGear
// keeps it (a var_separator of one space). Such text is written as character
// references before parsing, and the line breaks it held are put back after
// the closing tag, so that every later line keeps its number.
std::string keepBlankText(std::string_view text)
{
    // Copies the text, and where an opening tag is followed only by blanks and then its own
    // closing tag, those blanks become character references. "<var_separator> </var_separator>"
    // becomes "<var_separator>&#32;</var_separator>", and "<x>\n</x>" becomes "<x>&#10;</x>"
    // followed by one line break, so the line count is kept.
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        const size_t open = text.find('<', at);
        if (open == std::string_view::npos) {
            out.append(text.substr(at));
            break;
        }
        out.append(text.substr(at, open - at));
        at = open;
        const size_t close = text.find('>', open);
        // An opening tag starts with a letter or underscore and is not self-closing; closing tags,
        // comments, declarations and processing instructions start otherwise and are passed
        // through.
        const bool opening = close != std::string_view::npos && open + 1 < text.size() &&
                             (std::isalpha(static_cast<unsigned char>(text[open + 1])) || text[open + 1] == '_') &&
                             text[close - 1] != '/';
        // Not an opening tag: only the '<' is copied and the scan goes on at the next character.
        if (!opening) {
            out.push_back('<');
            ++at;
            continue;
        }
        size_t nameEnd = open + 1;
        // The name ends at the first blank, so attributes do not enter the closing tag looked for.
        while (nameEnd < close && !std::isspace(static_cast<unsigned char>(text[nameEnd])))
            ++nameEnd;
        const std::string_view name = text.substr(open + 1, nameEnd - open - 1);
        size_t blankEnd = close + 1;
        while (blankEnd < text.size() && std::strchr(" \t\r\n", text[blankEnd]))
            ++blankEnd;
        const std::string closing = "</" + std::string(name) + ">";
        out.append(text.substr(open, close + 1 - open));
        at = close + 1;
        // Only blank text that runs straight into the matching closing tag is rewritten; blanks
        // before a child element stay as they are.
        if (blankEnd == close + 1 || text.substr(blankEnd, closing.size()) != closing)
            continue;
        int lineBreaks = 0;
        for (size_t i = close + 1; i < blankEnd; ++i) {
            switch (text[i]) {
            case ' ': out += "&#32;"; break;
            case '\t': out += "&#9;"; break;
            case '\n': out += "&#10;"; ++lineBreaks; break;
            default: break; // \r: XML reads \r\n as \n
            }
        }
        out += closing;
        out.append(static_cast<size_t>(lineBreaks), '\n');
        // Scanning resumes after the closing tag, which has already been written.
        at = blankEnd + closing.size();
    }
    return out;
}

// An element's value as FlightGear's property reader takes it: the text of
// a leaf, untrimmed.
std::string leafText(const tinyxml2::XMLElement &element)
{
    // All text pieces of the element are joined untrimmed, so text split by a comment keeps both
    // parts.
    std::string text;
    for (const tinyxml2::XMLNode *child = element.FirstChild(); child; child = child->NextSibling())
        if (const tinyxml2::XMLText *piece = child->ToText())
            text += piece->Value();
    return text;
}

std::string_view trimmed(std::string_view text)
{
    // All-blank text gives an empty view, which callers read as no value.
    const size_t first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
}

// A whole decimal number (blanks around it allowed, as strtod skips them),
// or nullopt.
std::optional<double> wholeNumber(std::string_view text)
{
    // strtod needs a terminated string, so the trimmed text is copied. The whole word must be
    // consumed, and an out-of-range word like "1e999" is refused through ERANGE.
    const std::string word(trimmed(text));
    if (word.empty())
        return std::nullopt;
    errno = 0;
    char *end = nullptr;
    const double value = std::strtod(word.c_str(), &end);
    if (end != word.c_str() + word.size() || errno == ERANGE)
        return std::nullopt;
    return value;
}

// FlightGear's escapes in formats, separators, preamble and postamble.
bool unescape(std::string_view text, std::string &out, std::string &why)
{
    // Decodes C-style escapes: the simple ones from the table, \x with one or two hex digits, and
    // one to three octal digits ("\12" gives 10). A lone trailing backslash or an unknown escape
    // fails with why set.
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out.push_back(text[i]);
            continue;
        }
        if (++i == text.size()) {
            why = "ends in a lone backslash";
            return false;
        }
        const char c = text[i];
        static const std::map<char, char> simple = {{'n', '\n'}, {'t', '\t'}, {'r', '\r'}, {'f', '\f'},
                                                    {'v', '\v'}, {'a', '\a'}, {'b', '\b'}, {'\\', '\\'},
                                                    {'\'', '\''}, {'"', '"'}, {'?', '?'}};
        if (const auto found = simple.find(c); found != simple.end()) {
            out.push_back(found->second);
        } else if (c == 'x' && i + 1 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
            // \x needs at least one hex digit after it; "\xg" falls through to the unknown-escape
            // refusal.
            int value = 0;
            int digits = 0;
            while (digits < 2 && i + 1 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
                const char d = text[++i];
                // A hex digit's value: '0'-'9' as they are, letters of either case from 10 up.
                value = value * 16 + (std::isdigit(static_cast<unsigned char>(d)) ? d - '0' : (std::tolower(d) - 'a' + 10));
                ++digits;
            }
            out.push_back(static_cast<char>(value));
        } else if (c >= '0' && c <= '7') {
            // Up to three octal digits in all, the first already read.
            int value = c - '0';
            for (int digits = 1; digits < 3 && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7'; ++digits)
                value = value * 8 + (text[++i] - '0');
            out.push_back(static_cast<char>(value));
        } else {
            why = std::string("has the escape \\") + c + ", which FlightGear does not know";
            return false;
        }
    }
    return true;
}

// The children of a property-list element that FlightGear reads by name
// (the first of each name), checked against what it knows.
class Element {
public:
    // Keeps a reference to the tinyxml2 element, so the document must outlive the Element; what
    // names the element in refusal messages.
    Element(const tinyxml2::XMLElement &element, std::string what) : element_(element), what_(std::move(what)) {}

    int line() const { return element_.GetLineNum(); }

    // Refuses children FlightGear would ignore (a misspelt tag reads as a
    // missing one) and repeated ones (FlightGear reads the first only),
    // and the property-list attributes this reader does not follow.
    std::optional<Refusal> check(std::initializer_list<const char *> known, std::initializer_list<const char *> repeatable) const
    {
        // First line of each name seen, so a duplicate's message can point at the first.
        std::map<std::string, int> seen;
        for (const tinyxml2::XMLElement *child = element_.FirstChildElement(); child; child = child->NextSiblingElement()) {
            const std::string name = child->Name();
            // Notes for people: FlightGear reads neither, and its own
            // playback.xml has a <name> astray between chunks.
            if (name == "comment" || name == "name")
                continue;
            // A child's attributes are checked before its name, so a bad attribute is refused even
            // on a known child.
            if (const auto refusal = checkAttributes(*child))
                return refusal;
            const auto isIn = [&](std::initializer_list<const char *> names) {
                return std::any_of(names.begin(), names.end(), [&](const char *n) { return name == n; });
            };
            if (!isIn(known)) {
                std::string list;
                for (const char *n : known)
                    list += std::string(list.empty() ? "" : ", ") + "<" + n + ">";
                return Refusal{child->GetLineNum(), "<" + name + "> in " + what_ + ": FlightGear ignores it (it knows " + list + ")"};
            }
            // Names in repeatable (<chunk> in a section) may appear any number of times.
            if (!isIn(repeatable) && seen.count(name))
                return Refusal{child->GetLineNum(), "a second <" + name + "> in " + what_ + " (line " + std::to_string(seen[name]) +
                                                        " has one): FlightGear reads the first only"};
            seen.emplace(name, child->GetLineNum());
        }
        return std::nullopt;
    }

    const tinyxml2::XMLElement *child(const char *name) const { return element_.FirstChildElement(name); }

    // A leaf's text; nullopt when absent. A child with elements inside is
    // refused: FlightGear reads it as empty.
    std::optional<Refusal> text(const char *name, std::optional<std::string> &value) const
    {
        // Reset first, so an absent child leaves nullopt even when the caller reuses the variable.
        value.reset();
        const tinyxml2::XMLElement *leaf = child(name);
        if (!leaf)
            return std::nullopt;
        // A child holding elements is refused before any text is read from it.
        if (leaf->FirstChildElement())
            return Refusal{leaf->GetLineNum(), std::string("<") + name + "> holds elements: FlightGear reads it as empty"};
        value = leafText(*leaf);
        return std::nullopt;
    }

    int lineOf(const char *name) const
    {
        const tinyxml2::XMLElement *leaf = child(name);
        // Falls back to the parent's line when the child is absent, so every refusal has a line.
        return leaf ? leaf->GetLineNum() : line();
    }

    // A leaf read as FlightGear's getBoolValue does; values it would read
    // as false by accident ("yes", "True") are refused.
    std::optional<Refusal> boolean(const char *name, bool &value) const
    {
        std::optional<std::string> text;
        if (auto refusal = this->text(name, text))
            return refusal;
        // An absent child reads as false without refusal.
        value = false;
        if (!text)
            return std::nullopt;
        const std::string_view word = trimmed(*text);
        // Only "true", "false" and numbers pass, after trimming. " 1 " is true and "0.0" false,
        // while "yes" and "True" are refused.
        if (word == "true" || word == "false" || wholeNumber(word)) {
            value = word == "true" || (word != "false" && *wholeNumber(word) != 0.0);
            return std::nullopt;
        }
        return Refusal{lineOf(name), std::string("<") + name + "> is " + generic::quoted(*text) +
                                         ": FlightGear reads that as false; write true or false"};
    }

    // A leaf read as a number; FlightGear reads what is not one as 0.
    std::optional<Refusal> number(const char *name, std::optional<double> &value) const
    {
        std::optional<std::string> text;
        if (auto refusal = this->text(name, text))
            return refusal;
        value.reset();
        if (!text)
            return std::nullopt;
        // wholeNumber accepts "inf" and "nan" through strtod, so finiteness is checked here.
        value = wholeNumber(*text);
        if (!value || !std::isfinite(*value))
            return Refusal{lineOf(name), std::string("<") + name + "> is " + generic::quoted(*text) + ", not a number: FlightGear would read 0"};
        return std::nullopt;
    }

private:
    static std::optional<Refusal> checkAttributes(const tinyxml2::XMLElement &element)
    {
        // A type= attribute must name one of the listed property types, while n=, include=, alias=
        // and omit-node= are refused outright. Any other attribute passes.
        for (const tinyxml2::XMLAttribute *attribute = element.FirstAttribute(); attribute; attribute = attribute->Next()) {
            const std::string name = attribute->Name();
            if (name == "type") {
                static const char *const types[] = {"bool", "int", "long", "float", "double", "string", "unspecified"};
                if (std::none_of(std::begin(types), std::end(types), [&](const char *t) { return name == "type" && std::strcmp(attribute->Value(), t) == 0; }))
                    return Refusal{element.GetLineNum(), std::string("type=\"") + attribute->Value() + "\" is no property type FlightGear knows"};
            } else if (name == "n" || name == "include" || name == "alias" || name == "omit-node") {
                return Refusal{element.GetLineNum(), "the attribute " + name + "= is not followed here: write the elements out"};
            }
            // The access flags (read, write, archive, ...) change nothing here.
        }
        return std::nullopt;
    }

    const tinyxml2::XMLElement &element_;
    std::string what_;
};

// ---- Formats -----------------------------------------------------------------

// One printf conversion in a format, and the literal text around it.
struct FormatShape {
    // Built by shapeOf. With more than one conversion, the fields describe the last one and after
    // collects all text after the first; formatProblem only uses such a shape to refuse it.
    int conversions = 0;
    char conversion = 0;     // d, f, s, ...
    std::string length;      // h, l, ll, L, ...
    bool starred = false;    // * width or precision
    int width = 0;
    int precision = -1;
    std::string before, after; // literal text, %% as %
    size_t literalLength = 0;
};

bool shapeOf(const std::string &format, FormatShape &shape, std::string &why)
{
    // Walks the format, copying literal text into before until the first conversion and into after
    // from then on.
    shape = {};
    std::string *literal = &shape.before;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            literal->push_back(format[i]);
            continue;
        }
        // "%%" is literal text, one '%'.
        if (i + 1 < format.size() && format[i + 1] == '%') {
            literal->push_back('%');
            ++i;
            continue;
        }
        size_t j = i + 1;
        // Flag characters are skipped; they change neither type nor length checks.
        while (j < format.size() && std::strchr("-+ #0'I", format[j]))
            ++j;
        // '*' marks the shape as starred instead of giving a number. Digits are capped at 1000000
        // so a long run cannot overflow. "%8.3f" gives width 8, precision 3.
        auto digits = [&](int &into) {
            if (j < format.size() && format[j] == '*') {
                shape.starred = true;
                ++j;
                return;
            }
            long value = 0;
            while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j]))) {
                value = std::min(value * 10 + (format[j] - '0'), 1000000L);
                ++j;
            }
            into = static_cast<int>(value);
        };
        digits(shape.width);
        // A '.' with no digits after it leaves precision 0, as printf reads it.
        if (j < format.size() && format[j] == '.') {
            ++j;
            shape.precision = 0;
            digits(shape.precision);
        }
        const size_t lengthStart = j;
        // The length modifiers are kept as text for formatProblem's size check.
        while (j < format.size() && std::strchr("hlLqjzZt", format[j]))
            ++j;
        shape.length = format.substr(lengthStart, j - lengthStart);
        // A format such as "%5" ends before its conversion character and is refused.
        if (j == format.size()) {
            why = "the format " + generic::quoted(format) + " ends inside a conversion";
            return false;
        }
        shape.conversion = format[j];
        ++shape.conversions;
        // From here on all literal text goes to after.
        literal = &shape.after;
        i = j;
    }
    // Literal text only; a conversion's own output is not counted.
    shape.literalLength = shape.before.size() + shape.after.size();
    return true;
}

// The chunk types passed to snprintf as an int.
bool isIntegerType(ChunkType type)
{
    return type == ChunkType::Int || type == ChunkType::Bool || type == ChunkType::Byte || type == ChunkType::Word;
}

// The chunk types passed to snprintf as a double; fixed counts here.
bool isRealType(ChunkType type)
{
    return type == ChunkType::Float || type == ChunkType::Double || type == ChunkType::Fixed;
}

// The longest text a conversion makes, before FlightGear cuts it.
size_t conversionLength(const Chunk &chunk, const FormatShape &shape)
{
    // An upper bound on one conversion's output, then widened to the width. A float chunk with
    // "%.2f" gives 40 + 2 + 2 = 44, and a string conversion takes the whole LongestField.
    size_t natural = 0;
    const size_t precision = shape.precision < 0 ? 6 : static_cast<size_t>(shape.precision);
    switch (shape.conversion) {
    case 'd': case 'i': case 'u': natural = std::max<size_t>(11, precision + 1); break;
    case 'o': natural = std::max<size_t>(12, precision + 1); break;
    case 'x': case 'X': natural = std::max<size_t>(10, precision + 2); break;
    case 'c': natural = 1; break;
    // A double chunk's %f allows far more digits than a float's.
    case 'f': case 'F': natural = (chunk.type == ChunkType::Double ? 310 : 40) + precision + 2; break;
    case 'e': case 'E': natural = precision + 8; break;
    case 'g': case 'G': natural = precision + 8; break;
    case 'a': case 'A': natural = precision + 12 + 14; break;
    default: natural = LongestField; break; // strings
    }
    return std::max(natural, static_cast<size_t>(shape.width));
}

// Checks an <output> chunk's format against its type, as FlightGear hands
// snprintf one value: an int for int, bool, byte and word, a double for
// float, double and fixed, a char * for a string.
std::optional<std::string> formatProblem(Chunk &chunk)
{
    // Takes the chunk by reference because it sets chunk.constant when the format has no
    // conversion. The checks run in order and the first failing one is returned.
    FormatShape shape;
    std::string why;
    if (!shapeOf(chunk.format, shape, why))
        return why;
    const std::string format = generic::quoted(chunk.format);
    // Refused before the length checks, whatever the rest of the format.
    if (shape.conversions > 1)
        return "the format " + format + " has " + std::to_string(shape.conversions) +
               " conversions: FlightGear passes one value, so the others print whatever lies in memory";
    if (shape.literalLength > LongestField)
        return "the format " + format + " is longer than the " + std::to_string(LongestField) +
               " characters FlightGear keeps of a field";
    if (shape.conversions == 0) {
        // Constant text: the node, if any, is not read.
        chunk.constant = true;
        return std::nullopt;
    }
    const char c = shape.conversion;
    // %n is refused before the type checks, and * before them too.
    if (c == 'n')
        return "the format " + format + " has %n, which writes to memory instead of printing: FlightGear drops such a format";
    if (shape.starred)
        return "the format " + format + " takes its width or precision from an argument (*), which FlightGear does not pass";
    // 'c' counts as an integer conversion; letters in neither set (p, for one) give the "no
    // conversion" refusal below.
    const bool integer = std::strchr("diouxXc", c) != nullptr;
    const bool real = std::strchr("fFeEgGaA", c) != nullptr;
    if (c == 's' && chunk.type != ChunkType::String)
        return "the format " + format + " has %s where a number goes (the chunk's type is " + typeName(chunk.type) +
               "): FlightGear passes a number, which %s reads as a pointer";
    if (!integer && !real && c != 's')
        return "the format " + format + " has %" + std::string(1, c) + ", which is no conversion FlightGear can pass a value to";
    if (chunk.type == ChunkType::String && c != 's')
        return "the format " + format + " prints a number where the string chunk's text goes: write %s";
    if (isIntegerType(chunk.type) && !integer)
        return "the format " + format + " prints a real number (%" + std::string(1, c) + ") but the chunk's type is " +
               typeName(chunk.type) + ", which FlightGear passes as an int: write %d, or type float";
    if (isRealType(chunk.type) && !real)
        return "the format " + format + " prints an integer (%" + std::string(1, c) + ") but the chunk's type is " +
               typeName(chunk.type) + ", which FlightGear passes as a double: write %f, or type int";
    // An int-passed chunk accepts h or hh, a double-passed one only l. So "%lf" fits a double
    // chunk, while "%ld" on an int chunk is refused.
    const bool lengthFits = shape.length.empty() || (isIntegerType(chunk.type) && (shape.length == "h" || shape.length == "hh")) ||
                            (isRealType(chunk.type) && shape.length == "l");
    if (!lengthFits)
        return "the format " + format + " has the size " + shape.length + ", which does not fit the " + typeName(chunk.type) +
               " FlightGear passes";
    // Reached only for formats that print a value, since constant text returned earlier.
    if (chunk.node == "/null")
        return "the chunk has no <node> but its format prints a value: FlightGear would print its empty /null";
    // "%300d" makes a field of 300 characters, over 254, and is refused.
    if (shape.width + shape.literalLength > LongestField)
        return "the format " + format + " makes a field of " + std::to_string(shape.width + shape.literalLength) +
               " characters, longer than the " + std::to_string(LongestField) + " FlightGear keeps of a field: it cuts every record there";
    // The precision alone, with two characters to spare beside the literal text, must fit a field.
    if (shape.precision >= 0 && static_cast<size_t>(shape.precision) + shape.literalLength + 2 > LongestField)
        return "the format " + format + " asks for " + std::to_string(shape.precision) + " digits, more than the " +
               std::to_string(LongestField) + " characters FlightGear keeps of a field: it cuts every record there";
    return std::nullopt;
}

// The longest a field can be. An input field is taken up to LongestField, as is a field whose
// format does not parse. An output field is its literal text plus conversionLength, capped at
// LongestField.
size_t fieldLength(const Section &section, const Chunk &chunk)
{
    if (section.direction == Direction::Input)
        return LongestField;
    FormatShape shape;
    std::string why;
    if (!shapeOf(chunk.format, shape, why))
        return LongestField;
    if (shape.conversions == 0)
        return std::min(shape.literalLength, LongestField);
    return std::min(shape.literalLength + conversionLength(chunk, shape), LongestField);
}

// The shortest a field can be: its literal text and what its width and
// precision ask for, whatever the value.
size_t fieldFloor(const Section &section, const Chunk &chunk)
{
    // Input fields and formats that do not parse count 1, constant text its literal length.
    // Otherwise the larger of the width and precision + 1 is added to the literal length: "%08.3f"
    // gives max(8, 4) = 8.
    FormatShape shape;
    std::string why;
    if (section.direction == Direction::Input || !shapeOf(chunk.format, shape, why))
        return 1;
    if (shape.conversions == 0)
        return shape.literalLength;
    const size_t asked = std::max<size_t>(static_cast<size_t>(shape.width), shape.precision > 0 ? static_cast<size_t>(shape.precision) + 1 : 1);
    return std::min(shape.literalLength + asked, LongestField);
}

// A string takes no bytes, so it adds nothing to a binary record's length; int, float and fixed
// take four.
size_t binaryBytes(ChunkType type)
{
    switch (type) {
    case ChunkType::Bool:
    case ChunkType::Byte: return 1;
    case ChunkType::Word: return 2;
    case ChunkType::Double: return 8;
    case ChunkType::String: return 0;
    default: return 4;
    }
}

// The largest factor that can still carry a value of 1 in the type.
double largestFactor(ChunkType type)
{
    // readChunk refuses a factor whose size is beyond this, since 1 times that factor no longer
    // fits the type.
    switch (type) {
    case ChunkType::Int: return 2147483647.0;
    case ChunkType::Byte: return 127.0;
    case ChunkType::Word: return 32767.0;
    case ChunkType::Fixed: return 32767.0;
    case ChunkType::Float: return 3.4e38;
    default: return 1.7e308;
    }
}

// Property paths as FlightGear's property tree parses them: names of
// letters, digits, _ - . with an optional [index], joined by /.
std::optional<std::string> pathProblem(const std::string &path)
{
    // Accepts an optional leading '/' and then components of letters, digits, '_', '-' and '.',
    // each with an optional [digits]. "/a/b[2]" passes. "/a/[2]" (no name), "/a/b[]", "/1a" (digit
    // first), "." or ".." and "/a/b/" are refused.
    if (path.empty())
        return "the <node> is empty: FlightGear would read and write its property tree's root";
    std::string_view rest = path;
    if (rest.front() == '/')
        rest.remove_prefix(1);
    if (rest.empty())
        return "the <node> is \"/\", the property tree's root, which holds no value";
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        const std::string_view component = rest.substr(0, slash);
        // The component is cut at the next '/', and rest keeps what follows it.
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        size_t i = 0;
        while (i < component.size() && (std::isalnum(static_cast<unsigned char>(component[i])) || std::strchr("_-.", component[i])))
            ++i;
        const std::string_view name = component.substr(0, i);
        bool fine = !name.empty() && name != "." && name != ".." && !std::isdigit(static_cast<unsigned char>(name[0]));
        if (fine && i < component.size()) {
            // After the name only an index may follow: '[' right after it, ']' last, and at least
            // one character between.
            fine = component[i] == '[' && component.back() == ']' && component.size() > i + 2;
            for (size_t d = i + 1; fine && d + 1 < component.size(); ++d)
                fine = std::isdigit(static_cast<unsigned char>(component[d])) != 0;
        }
        if (!fine)
            return "the <node> " + generic::quoted(path) + " is no property path (" + generic::quoted(component) +
                   "): FlightGear stops with an error on it";
        // A '/' was found but nothing follows it: a trailing slash.
        if (slash != std::string_view::npos && rest.empty())
            return "the <node> " + generic::quoted(path) + " ends in /";
    }
    return std::nullopt;
}

// Exact, case-sensitive names; "boolean" is a second name for bool.
std::optional<ChunkType> typeNamed(std::string_view name)
{
    static const std::pair<const char *, ChunkType> names[] = {
        {"int", ChunkType::Int},     {"bool", ChunkType::Bool},     {"boolean", ChunkType::Bool}, {"float", ChunkType::Float},
        {"double", ChunkType::Double}, {"fixed", ChunkType::Fixed}, {"string", ChunkType::String}, {"byte", ChunkType::Byte},
        {"word", ChunkType::Word}};
    for (const auto &[word, type] : names)
        if (name == word)
            return type;
    return std::nullopt;
}

// The order matters. Names are checked first, the type before the factor because largestFactor
// depends on it, and formatProblem before the constant test because it sets chunk.constant.
// Nothing after a refusal is read.
std::optional<Refusal> readChunk(const Element &element, Section &section, Chunk &chunk)
{
    chunk.line = element.line();
    if (auto refusal = element.check({"name", "node", "type", "format", "factor", "offset", "min", "max", "wrap", "relative", "const"}, {}))
        return refusal;
    std::optional<std::string> text;
    if (auto refusal = element.text("name", text))
        return refusal;
    chunk.name = text.value_or("");
    // A <const> child is refused whatever else the chunk holds.
    if (element.child("const"))
        return Refusal{element.lineOf("const"), "<const> is not followed here: give the value a property and a <node>"};
    if (auto refusal = element.text("node", text))
        return refusal;
    if (text)
        chunk.node = *text;
    if (auto refusal = element.text("type", text))
        return refusal;
    if (text) {
        const auto type = typeNamed(*text);
        if (!type)
            return Refusal{element.lineOf("type"), "unknown type " + generic::quoted(*text) +
                                                       ": FlightGear reads it as int (it knows int, bool, float, double, fixed, string, byte, word)"};
        chunk.type = *type;
    }
    if (auto refusal = element.text("format", text))
        return refusal;
    if (text) {
        std::string why;
        if (!unescape(*text, chunk.format, why))
            return Refusal{element.lineOf("format"), "the <format> " + why};
        // Recorded so that protocolXml writes a <format> back only when the file gave one.
        chunk.formatGiven = true;
    }
    std::optional<double> number;
    if (auto refusal = element.number("factor", number))
        return refusal;
    if (number) {
        chunk.factor = *number;
        // A factor of 0 is refused here, so propertyOf and wireOf never divide by zero for a
        // section read through this file.
        if (chunk.factor == 0.0)
            return Refusal{element.lineOf("factor"), "the <factor> is 0: every record would carry the offset alone, whatever the property holds"};
        if (std::fabs(chunk.factor) > largestFactor(chunk.type))
            return Refusal{element.lineOf("factor"), "the <factor> " + std::string(trimmed(leafText(*element.child("factor")))) +
                                                         " is larger than any " + typeName(chunk.type) + " holds: every value but 0 would overflow"};
    }
    if (auto refusal = element.number("offset", number))
        return refusal;
    if (number)
        chunk.offset = *number;
    // Checked on the children's presence, so even a factor of 1 on a bool chunk is refused.
    if ((chunk.type == ChunkType::Bool || chunk.type == ChunkType::String) && (element.child("factor") || element.child("offset")))
        return Refusal{element.lineOf(element.child("factor") ? "factor" : "offset"),
                       std::string("FlightGear applies no factor or offset to a ") + typeName(chunk.type) + " chunk"};
    // Each of these children is refused when present at all.
    for (const char *name : {"min", "max", "wrap", "relative"})
        if (element.child(name))
            return Refusal{element.lineOf(name), std::string("<") + name + "> is not followed here"};

    // The node of constant text is not read: FlightGear's own files leave it empty.
    const auto nodeProblem = [&]() -> std::optional<Refusal> {
        if (auto problem = pathProblem(chunk.node))
            return Refusal{element.lineOf("node"), *problem};
        return std::nullopt;
    };
    // Binary chunks print nothing, so their formats are not checked; their node always is, and a
    // string chunk is refused.
    if (section.binary) {
        if (auto refusal = nodeProblem())
            return refusal;
        if (chunk.type == ChunkType::String)
            return Refusal{chunk.line, section.direction == Direction::Input
                                           ? "a string chunk in a binary <input>: FlightGear skips its reading but not its bytes, "
                                             "so every later chunk is read from the wrong place"
                                           : "a string chunk in a binary <output>: FlightGear writes its length in the wrong byte "
                                             "order and copies that many bytes; not read here"};
        return std::nullopt;
    }
    if (section.direction == Direction::Output) {
        // Output chunks with no <format> are allowed only for the int-passed types; any other is
        // refused.
        if (!chunk.formatGiven && chunk.type != ChunkType::Int && chunk.type != ChunkType::Bool && chunk.type != ChunkType::Byte &&
            chunk.type != ChunkType::Word)
            return Refusal{chunk.line, std::string("the ") + typeName(chunk.type) +
                                           " chunk has no <format>: FlightGear prints it through its default %d, which reads no " +
                                           typeName(chunk.type) + "; give one (%f, %s)"};
        // The refusal points at the <format>, or at the chunk when there is none.
        if (auto problem = formatProblem(chunk))
            return Refusal{element.lineOf("format"), *problem};
    }
    // A constant text chunk's node is never read, so it is not checked.
    if (!chunk.constant)
        return nodeProblem();
    return std::nullopt;
}

struct NamedSeparator {
    const char *name;
    const char *characters;
};

// The names FlightGear 2020.3 turns into characters; any other text is
// taken as written.
constexpr NamedSeparator NamedSeparators[] = {{"newline", "\n"},       {"tab", "\t"},       {"space", " "},
                                              {"formfeed", "\f"},      {"carriagereturn", "\r"}, {"verticaltab", "\v"}};

// The text is unescaped first and then matched whole against the names, so "tab" and "\t" both
// give a tab. An absent tag gives an empty separator; text that is no name stays as written.
std::optional<Refusal> readSeparator(const Element &element, const char *tag, std::string &written, std::string &separator)
{
    std::optional<std::string> text;
    if (auto refusal = element.text(tag, text))
        return refusal;
    written = text.value_or("");
    std::string why;
    if (!unescape(written, separator, why))
        return Refusal{element.lineOf(tag), std::string("the <") + tag + "> " + why};
    for (const NamedSeparator &named : NamedSeparators)
        if (separator == named.name) {
            // Refused for var_separator only; carriagereturn is accepted as a line_separator.
            if (std::strcmp(tag, "var_separator") == 0 && separator == "carriagereturn")
                return Refusal{element.lineOf(tag), "var_separator carriagereturn: FlightGear 2020.3 leaves its field separator empty for "
                                                    "this name (a slip in its reader) and runs the fields together; write \\r"};
            separator = named.characters;
            return std::nullopt;
        }
    // Common names that are no names here are refused with what to write instead, such as "," for
    // comma.
    static const std::pair<const char *, const char *> unknownNames[] = {{"semicolon", ";"}, {"comma", ","}, {"colon", ":"},
                                                                        {"pipe", "|"}, {"return", "\\r"}, {"cr", "\\r"},
                                                                        {"lf", "\\n"}, {"crlf", "\\r\\n"}};
    for (const auto &[name, write] : unknownNames)
        if (separator == name)
            return Refusal{element.lineOf(tag), std::string("the <") + tag + "> \"" + name +
                                                    "\" is no name FlightGear knows: it would put the word itself between fields; write " + write};
    return std::nullopt;
}

std::optional<Refusal> readBinaryParameters(const Element &element, Section &section)
{
    std::optional<std::string> text;
    if (auto refusal = element.text("binary_footer", text))
        return refusal;
    if (text) {
        const std::string footer(*text);
        if (footer == "length") {
            section.footer = Footer::Length;
        } else if (footer.rfind("magic", 0) == 0) {
            // FlightGear reads the number after "magic," (any one character
            // in place of the comma) in C's bases: 0x hexadecimal, 0 octal.
            const std::string digits = footer.size() > 6 ? footer.substr(6) : "";
            // strtoll with base 0 reads the C bases: "magic,0x1F" gives 31, "magic,017" gives 15.
            char *end = nullptr;
            errno = 0;
            const long long value = digits.empty() ? 0 : std::strtoll(digits.c_str(), &end, 0);
            // "magic" alone is refused before the number is looked at; "magic," leaves no digits
            // and is refused by the next check.
            if (footer.size() < 6)
                return Refusal{element.lineOf("binary_footer"), "binary_footer \"magic\" without its number: FlightGear stops on it; write magic,0x12345678"};
            // Accepts INT32_MIN to UINT32_MAX, so a negative magic keeps its 32 bits: -1 is kept
            // as 0xffffffff.
            if (digits.empty() || *end != '\0' || errno == ERANGE || value < INT32_MIN || value > UINT32_MAX)
                return Refusal{element.lineOf("binary_footer"), "binary_footer " + generic::quoted(footer) + ": the magic number is not a 32-bit number"};
            section.footer = Footer::Magic;
            section.magic = static_cast<uint32_t>(value);
        } else if (footer != "none") {
            return Refusal{element.lineOf("binary_footer"), "unknown binary_footer " + generic::quoted(footer) + ": FlightGear sends no footer; write length, magic,NUMBER or none"};
        }
        // A footer is refused on an input section, whatever kind it is.
        if (section.footer != Footer::None && section.direction == Direction::Input)
            return Refusal{element.lineOf("binary_footer"), "a footer on a binary <input>: FlightGear reads record_length bytes a record "
                                                            "without it, so on a serial line or TCP each record after the first starts "
                                                            "in the footer before it"};
    }
    if (auto refusal = element.text("byte_order", text))
        return refusal;
    if (text) {
        // Compared exactly: " network" with a blank is refused.
        if (*text == "network")
            section.byteOrder = ByteOrder::Network;
        else if (*text == "host")
            section.byteOrder = ByteOrder::Host;
        else
            return Refusal{element.lineOf("byte_order"), "unknown byte_order " + generic::quoted(*text) +
                                                             ": FlightGear says it uses host order but keeps network order; write network or host"};
    }
    if (element.child("wrapper"))
        return Refusal{element.lineOf("wrapper"), "<wrapper> (KISS or STX/ETX framing) is not followed here"};
    return std::nullopt;
}

std::optional<Refusal> readSection(const Element &element, Direction direction, Section &section)
{
    section.direction = direction;
    section.line = element.line();
    if (auto refusal = element.check({"binary_mode", "var_separator", "line_separator", "preamble", "postamble", "binary_footer",
                                      "record_length", "byte_order", "wrapper", "chunk"},
                                     {"chunk"}))
        return refusal;
    if (auto refusal = element.boolean("binary_mode", section.binary))
        return refusal;
    if (!section.binary) {
        for (const auto &[tag, into] : {std::pair<const char *, std::string *>{"preamble", &section.preamble}, {"postamble", &section.postamble}}) {
            std::optional<std::string> text;
            if (auto refusal = element.text(tag, text))
                return refusal;
            std::string why;
            if (!unescape(text.value_or(""), *into, why))
                return Refusal{element.lineOf(tag), std::string("the <") + tag + "> " + why};
        }
        if (auto refusal = readSeparator(element, "var_separator", section.varSeparatorWritten, section.varSeparator))
            return refusal;
        if (auto refusal = readSeparator(element, "line_separator", section.lineSeparatorWritten, section.lineSeparator))
            return refusal;
        // An input's line separator always ends in a line break: "\r" becomes "\r\n", and an empty
        // one becomes "\n".
        if (direction == Direction::Input && (section.lineSeparator.empty() || section.lineSeparator.back() != '\n'))
            section.lineSeparator.push_back('\n');
        // Checked after the line separator is fixed, on the var separator as unescaped.
        if (direction == Direction::Input && section.varSeparator.find('\n') != std::string::npos)
            return Refusal{element.lineOf("var_separator"), "a field separator with a line break in an <input>: FlightGear reads one line "
                                                            "at a time, so each field would arrive as a record of its own"};
    } else if (auto refusal = readBinaryParameters(element, section)) {
        return refusal;
    }

    // Chunks are read in file order, and the first refusal ends the read.
    for (const tinyxml2::XMLElement *child = element.child("chunk"); child; child = child->NextSiblingElement("chunk")) {
        Chunk chunk;
        if (auto refusal = readChunk(Element(*child, "<chunk>"), section, chunk))
            return refusal;
        section.chunks.push_back(std::move(chunk));
    }
    if (section.chunks.empty())
        return Refusal{section.line, std::string("the <") + directionName(direction) + "> has no <chunk>"};
    // Text sections with more than one chunk need a separator between them; a single chunk needs
    // none.
    if (!section.binary && section.chunks.size() > 1 && section.varSeparator.empty())
        return Refusal{element.lineOf("var_separator"), "no var_separator between " + std::to_string(section.chunks.size()) +
                                                            " chunks: FlightGear refuses such a protocol"};

    // The chunks' own byte count, which is a binary record's length by default: int, double and
    // bool give 4 + 8 + 1 = 13.
    size_t chunkBytes = 0;
    for (const Chunk &chunk : section.chunks)
        chunkBytes += binaryBytes(chunk.type);
    section.recordLength = chunkBytes;
    // Read only in binary mode and only when present; a text section's record_length is ignored.
    if (section.binary && element.child("record_length")) {
        std::optional<double> length;
        if (auto refusal = element.number("record_length", length))
            return refusal;
        // A whole number from 0 to FgMaxMessage.
        if (*length != std::floor(*length) || *length < 0 || *length > FgMaxMessage)
            return Refusal{element.lineOf("record_length"), "record_length " + std::string(trimmed(leafText(*element.child("record_length")))) +
                                                                " is no byte count up to " + std::to_string(FgMaxMessage)};
        // A length shorter than the chunks need is refused.
        if (static_cast<size_t>(*length) < chunkBytes)
            return Refusal{element.lineOf("record_length"), "record_length " + std::to_string(static_cast<long>(*length)) +
                                                                " is shorter than the chunks' " + std::to_string(chunkBytes) +
                                                                " bytes: FlightGear uses " + std::to_string(chunkBytes)};
        // FlightGear reads that many bytes a record, and writes the chunks alone.
        if (direction == Direction::Input)
            section.recordLength = static_cast<size_t>(*length);
    }
    // The shortest record any values can make: the line separator, each field's floor, and a var
    // separator between fields. Only text sections are refused on it.
    size_t shortest = section.lineSeparator.size();
    for (size_t i = 0; i < section.chunks.size(); ++i)
        shortest += fieldFloor(section, section.chunks[i]) + (i ? section.varSeparator.size() : 0);
    if (!section.binary && shortest > FgMaxMessage)
        return Refusal{section.line, "every record is at least " + std::to_string(shortest) + " bytes long, more than the " +
                                         std::to_string(FgMaxMessage) + " FlightGear holds"};
    return std::nullopt;
}

// ---- Records -------------------------------------------------------------------

bool bigEndianOnWire(const Section &section, const Chunk *chunk)
{
    // FlightGear writes a byte or word without swapping, in this machine's
    // order, whatever byte_order says; it reads a word swapped.
    if (chunk && chunk->type == ChunkType::Word && section.direction == Direction::Output)
        return false;
    // Only an output's word chunks ignore byte_order; a null chunk stands for the footer, which
    // follows byte_order.
    return section.byteOrder == ByteOrder::Network;
}

// Reads size bytes from at as one unsigned number. Bytes 01 02 give 258 big-endian and 513
// little-endian; the caller makes sure the bytes are there.
uint64_t readUnsigned(std::string_view bytes, size_t at, size_t size, bool bigEndian)
{
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i) {
        const uint64_t byte = static_cast<unsigned char>(bytes[at + (bigEndian ? i : size - 1 - i)]);
        value = (value << 8) | byte;
    }
    return value;
}

// The inverse of readUnsigned, appending size bytes.
void writeUnsigned(std::string &out, uint64_t value, size_t size, bool bigEndian)
{
    for (size_t i = 0; i < size; ++i) {
        const size_t shift = 8 * (bigEndian ? size - 1 - i : i);
        out.push_back(static_cast<char>((value >> shift) & 0xff));
    }
}

// A double into an integer type the way the machine's conversion does for
// values in range; out-of-range values are clamped rather than undefined.
template <typename T> T toInteger(double value)
{
    // NaN becomes 0.
    if (std::isnan(value))
        return 0;
    const double low = static_cast<double>(std::numeric_limits<T>::min());
    const double high = static_cast<double>(std::numeric_limits<T>::max());
    // Truncated toward zero, then clamped: 3.9 gives 3, -3.9 gives -3, and 1e10 as int32_t gives
    // 2147483647.
    return static_cast<T>(std::clamp(std::trunc(value), low, high));
}

// A double as a float, beyond the float's range infinite (as the machine
// rounds it) rather than undefined.
float asFloat(double value)
{
    // Values beyond float's range become infinities of their sign; any other value is rounded to
    // float.
    constexpr double largest = std::numeric_limits<float>::max();
    if (value > largest)
        return std::numeric_limits<float>::infinity();
    if (value < -largest)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

// What FlightGear makes of a property value on the way out: for a number,
// property x factor + offset, truncated to the type's precision.
double outgoing(const Chunk &chunk, double property)
{
    // A bool carries only 0 or 1, with neither factor nor offset.
    if (chunk.type == ChunkType::Bool)
        return property != 0.0 ? 1.0 : 0.0;
    const double value = chunk.offset + property * chunk.factor;
    switch (chunk.type) {
    case ChunkType::Float:
    // Float and fixed values pass through float, so the result has float's precision.
    case ChunkType::Fixed: return asFloat(value);
    default: return value;
    }
}

// The property value FlightGear would set from the wire value, or had when
// it wrote it.
double propertyOf(const Section &section, const Chunk &chunk, double wire)
{
    // The inverse of FlightGear's arithmetic on each side. For a bool it is the truth of the wire
    // value.
    if (chunk.type == ChunkType::Bool)
        return wire != 0.0 ? 1.0 : 0.0;
    // An output wrote offset + property x factor, so the property is undone from the wire value:
    // wire 150 with factor 100 gives 1.5.
    if (section.direction == Direction::Output)
        return (wire - chunk.offset) / chunk.factor;
    // An input sets offset + wire x factor, cut to a whole number for the integer types.
    const double value = chunk.offset + wire * chunk.factor;
    return isIntegerType(chunk.type) ? std::trunc(value) : value;
}

// The wire value that makes FlightGear set the property (an <input>) or
// that it writes for it (an <output>).
double wireOf(const Section &section, const Chunk &chunk, double property)
{
    // Output: what FlightGear would write for the property.
    if (section.direction == Direction::Output)
        return outgoing(chunk, property);
    if (chunk.type == ChunkType::Bool)
        return property != 0.0 ? 1.0 : 0.0;
    // Input: the wire value that makes FlightGear set the property, rounded for the integer types.
    // Property 25 with factor 10 gives 2.5, sent as 3, which FlightGear sets as 30.
    const double wire = (property - chunk.offset) / chunk.factor;
    return isIntegerType(chunk.type) ? std::round(wire) : wire;
}

// Reads one field of a text record into value: text for a string chunk, otherwise a number turned
// into the property's value by propertyOf. On an output the field must keep its format's literal
// text around the value. On failure why says so and value may be partly set.
bool decodeField(const Section &section, const Chunk &chunk, std::string_view field, Value &value, std::string &why)
{
    // A string input field is the whole field; an output one loses its literal text around the
    // value.
    if (chunk.type == ChunkType::String) {
        if (section.direction == Direction::Output) {
            FormatShape shape;
            shapeOf(chunk.format, shape, why);
            if (field.size() < shape.literalLength || field.substr(0, shape.before.size()) != shape.before ||
                field.substr(field.size() - shape.after.size()) != shape.after) {
                why = "the field " + generic::quoted(field) + " does not fit the format " + generic::quoted(chunk.format);
                return false;
            }
            field = field.substr(shape.before.size(), field.size() - shape.literalLength);
        }
        value.text = std::string(field);
        return true;
    }
    std::string_view number = field;
    int base = 10;
    if (section.direction == Direction::Output) {
        FormatShape shape;
        shapeOf(chunk.format, shape, why);
        if (field.size() < shape.literalLength || field.substr(0, shape.before.size()) != shape.before ||
            field.substr(field.size() - shape.after.size()) != shape.after) {
            why = "the field " + generic::quoted(field) + " does not fit the format " + generic::quoted(chunk.format);
            return false;
        }
        // A constant field must be its literal text exactly, with nothing where a value would go.
        if (chunk.constant)
            return field.size() == shape.literalLength ? true : (why = "the field " + generic::quoted(field) + " is not the constant " + generic::quoted(shape.before), false);
        number = field.substr(shape.before.size(), field.size() - shape.literalLength);
        // %c carries one character, whose byte value is the number.
        if (shape.conversion == 'c') {
            if (number.size() != 1) {
                why = "the field " + generic::quoted(field) + " holds no single character";
                return false;
            }
            value.number = propertyOf(section, chunk, static_cast<unsigned char>(number[0]));
            return true;
        }
        // Hex and octal fields are read with strtoull in their base; any other output and every
        // input field with strtod.
        base = shape.conversion == 'x' || shape.conversion == 'X' ? 16 : shape.conversion == 'o' ? 8 : 10;
    }
    const std::string word(trimmed(number));
    double wire = 0.0;
    char *end = nullptr;
    errno = 0;
    if (base == 10)
        wire = std::strtod(word.c_str(), &end);
    else
        wire = static_cast<double>(std::strtoull(word.c_str(), &end, base));
    if (word.empty() || end != word.c_str() + word.size()) {
        why = "the field " + generic::quoted(field) + " is not a number";
        return false;
    }
    // The truncation applies to int, byte and word, not to bool: "3.7" in an int field gives 3.
    if (section.direction == Direction::Input && isIntegerType(chunk.type) && chunk.type != ChunkType::Bool)
        wire = std::trunc(wire); // FlightGear reads an int field with atoi
    value.number = propertyOf(section, chunk, wire);
    return true;
}

// The record must end with the line separator, which is stripped. With one chunk the whole rest is
// the field. Otherwise it is split on the var separator, the last field taking all that remains,
// separators too. So with two chunks "1,2,3\n" gives "1" and "2,3", and the second fails as a
// number.
bool decodeText(const Section &section, std::string_view record, std::vector<Value> &values, std::string &why)
{
    if (record.size() < section.lineSeparator.size() || record.substr(record.size() - section.lineSeparator.size()) != section.lineSeparator) {
        why = "the record does not end with the line separator " + generic::quoted(section.lineSeparator);
        return false;
    }
    record.remove_suffix(section.lineSeparator.size());
    std::vector<std::string_view> fields;
    if (section.chunks.size() == 1) {
        fields.push_back(record);
    } else {
        size_t at = 0;
        for (;;) {
            const size_t next = record.find(section.varSeparator, at);
            // Stops splitting when the chunk count is reached, so later separators stay inside the
            // last field.
            if (next == std::string_view::npos || fields.size() + 1 == section.chunks.size()) {
                fields.push_back(record.substr(at));
                break;
            }
            fields.push_back(record.substr(at, next - at));
            at = next + section.varSeparator.size();
        }
    }
    if (fields.size() != section.chunks.size()) {
        why = "the record has " + std::to_string(fields.size()) + " fields where the protocol has " + std::to_string(section.chunks.size());
        return false;
    }
    // Every value is reset before the fields fill them.
    values.assign(section.chunks.size(), Value{});
    for (size_t i = 0; i < fields.size(); ++i) {
        if (!decodeField(section, section.chunks[i], fields[i], values[i], why)) {
            // Chunks are counted from 1 in the message, with the chunk's name.
            why = "chunk " + std::to_string(i + 1) + " (" + section.chunks[i].name + "): " + why;
            return false;
        }
    }
    return true;
}

// The record must be exactly recordLength plus the footer, if any; its footer must be the magic or
// the record length. Then each chunk is read at its offset, and bytes after the last chunk (a
// longer input record_length) are ignored.
bool decodeBinary(const Section &section, std::string_view record, std::vector<Value> &values, std::string &why)
{
    const size_t expected = section.recordLength + (section.footer == Footer::None ? 0 : FooterBytes);
    if (record.size() != expected) {
        why = "the record is " + std::to_string(record.size()) + " bytes where the protocol's are " + std::to_string(expected);
        return false;
    }
    // The footer follows byte_order whatever the chunks do.
    const bool footerBig = bigEndianOnWire(section, nullptr);
    if (section.footer != Footer::None) {
        const uint32_t footer = static_cast<uint32_t>(readUnsigned(record, section.recordLength, FooterBytes, footerBig));
        const uint32_t wanted = section.footer == Footer::Magic ? section.magic : static_cast<uint32_t>(section.recordLength);
        if (footer != wanted) {
            char text[64];
            std::snprintf(text, sizeof text, "the footer is 0x%08x where the protocol's is 0x%08x", footer, wanted);
            why = text;
            return false;
        }
    }
    values.assign(section.chunks.size(), Value{});
    size_t at = 0;
    for (size_t i = 0; i < section.chunks.size(); ++i) {
        const Chunk &chunk = section.chunks[i];
        const size_t size = binaryBytes(chunk.type);
        const uint64_t bits = readUnsigned(record, at, size, bigEndianOnWire(section, &chunk));
        at += size;
        double wire = 0.0;
        switch (chunk.type) {
        case ChunkType::Bool: wire = bits != 0 ? 1.0 : 0.0; break;
        // The casts to signed types sign-extend: one byte 0xff gives -1.
        case ChunkType::Byte: wire = static_cast<int8_t>(bits); break;
        case ChunkType::Word: wire = static_cast<int16_t>(bits); break;
        case ChunkType::Int: wire = static_cast<int32_t>(bits); break;
        // Fixed is a signed 16.16 number: 0x00018000 gives 98304 / 65536 = 1.5.
        case ChunkType::Fixed: wire = static_cast<int32_t>(bits) / 65536.0; break;
        case ChunkType::Float: wire = std::bit_cast<float>(static_cast<uint32_t>(bits)); break;
        case ChunkType::Double: wire = std::bit_cast<double>(bits); break;
        case ChunkType::String: break;
        }
        values[i].number = propertyOf(section, chunk, wire);
    }
    return true;
}

// Writes one field into a 255-byte buffer, so snprintf cuts any longer field to 254 characters, as
// the field limit says.
std::string encodeField(const Section &section, const Chunk &chunk, const Value &value)
{
    char field[FieldBuffer];
    if (section.direction == Direction::Input) {
        // FlightGear reads fields with atoi and strtod; its format is not used.
        if (chunk.type == ChunkType::String)
            return value.text;
        // Integer types go out as %d. Float and fixed pass through float before %.17g, so the text
        // holds the value the type can carry.
        const double wire = wireOf(section, chunk, value.number);
        if (isIntegerType(chunk.type))
            std::snprintf(field, sizeof field, "%d", toInteger<int32_t>(wire));
        else
            std::snprintf(field, sizeof field, "%.17g", chunk.type == ChunkType::Double ? wire : asFloat(wire));
        return field;
    }
    // Constant text is the format's literal part, cut to a field.
    if (chunk.constant) {
        FormatShape shape;
        std::string why;
        shapeOf(chunk.format, shape, why);
        return shape.before.substr(0, LongestField);
    }
    // The chunk's own format, checked when the file was read.
    const double wire = wireOf(section, chunk, std::isnan(value.number) ? 0.0 : value.number);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The file's own format gets one argument of the type formatProblem checked for: the text, an
    // int or a double.
    if (chunk.type == ChunkType::String)
        std::snprintf(field, sizeof field, chunk.format.c_str(), value.text.c_str());
    else if (isIntegerType(chunk.type))
        std::snprintf(field, sizeof field, chunk.format.c_str(), toInteger<int32_t>(wire));
    else
        std::snprintf(field, sizeof field, chunk.format.c_str(), wire);
#pragma GCC diagnostic pop
    return field;
}

// Missing and NaN values go out as 0.
std::string encodeBinary(const Section &section, const std::vector<Value> &values)
{
    std::string out;
    for (size_t i = 0; i < section.chunks.size(); ++i) {
        const Chunk &chunk = section.chunks[i];
        const double property = i < values.size() && !std::isnan(values[i].number) ? values[i].number : 0.0;
        const double wire = wireOf(section, chunk, property);
        const bool big = bigEndianOnWire(section, &chunk);
        switch (chunk.type) {
        case ChunkType::Bool: out.push_back(wire != 0.0 ? 1 : 0); break;
        case ChunkType::Byte: writeUnsigned(out, static_cast<uint8_t>(toInteger<int8_t>(wire)), 1, big); break;
        case ChunkType::Word: writeUnsigned(out, static_cast<uint16_t>(toInteger<int16_t>(wire)), 2, big); break;
        case ChunkType::Int: writeUnsigned(out, static_cast<uint32_t>(toInteger<int32_t>(wire)), 4, big); break;
        case ChunkType::Fixed: writeUnsigned(out, static_cast<uint32_t>(toInteger<int32_t>(wire * 65536.0)), 4, big); break;
        case ChunkType::Float: writeUnsigned(out, std::bit_cast<uint32_t>(asFloat(wire)), 4, big); break;
        case ChunkType::Double: writeUnsigned(out, std::bit_cast<uint64_t>(wire), 8, big); break;
        case ChunkType::String: break;
        }
    }
    // Pads with zero bytes to recordLength, which on an input may be longer than the chunks.
    out.resize(section.recordLength, '\0');
    // The footer goes after the padding: the magic or the record length, in byte_order.
    if (section.footer != Footer::None)
        writeUnsigned(out, section.footer == Footer::Magic ? section.magic : static_cast<uint32_t>(section.recordLength), FooterBytes,
                      bigEndianOnWire(section, nullptr));
    return out;
}

// Escapes for XML element text, and writes line breaks, tabs, carriage returns and backslashes as
// the backslash escapes unescape reads back. Quotes are left as they are.
std::string xmlEscaped(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\\': out += "\\\\"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

// %.17g gives back the same double when read again; a 32-bit magic prints as plain decimal digits.
std::string numberText(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

} // namespace

// C-style quoting for messages: the named escapes, other control bytes as \x with two hex digits,
// the rest as is.
std::string quoted(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\f': out += "\\f"; break;
        case '\v': out += "\\v"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
                out += hex;
            } else {
                out.push_back(c);
            }
        }
    }
    return out + "\"";
}

const char *directionName(Direction direction)
{
    return direction == Direction::Input ? "input" : "output";
}

const char *typeName(ChunkType type)
{
    switch (type) {
    case ChunkType::Int: return "int";
    case ChunkType::Bool: return "bool";
    case ChunkType::Float: return "float";
    case ChunkType::Double: return "double";
    case ChunkType::Fixed: return "fixed";
    case ChunkType::String: return "string";
    case ChunkType::Byte: return "byte";
    case ChunkType::Word: return "word";
    }
    // Reached only by a value outside the enumerators.
    return "int";
}

// A binary record is fixed: its length plus any footer. A text record's longest is its line
// separator plus each field's longest and the separators between, capped at FgMaxMessage. A "%d"
// and a float "%.2f" with "," and "\n" give 1 + 11 + 1 + 44 = 57. Preamble and postamble are not
// counted.
size_t Section::longestRecord() const
{
    if (binary)
        return recordLength + (footer == Footer::None ? 0 : FooterBytes);
    size_t length = lineSeparator.size();
    for (size_t i = 0; i < chunks.size(); ++i)
        length += fieldLength(*this, chunks[i]) + (i ? varSeparator.size() : 0);
    // FlightGear holds no longer record, writing or reading.
    return std::min(length, FgMaxMessage);
}

// Constant text chunks carry no value, so they are left out.
size_t Section::valueChunks() const
{
    return static_cast<size_t>(std::count_if(chunks.begin(), chunks.end(), [](const Chunk &chunk) { return !chunk.constant; }));
}

// "file:line: reason"; the line is 0 when the file could not be opened.
std::string ReadError::message() const
{
    return file + ":" + std::to_string(line) + ": " + reason;
}

// Each step either refuses, filling error and giving nullopt, or goes on; only a fully checked
// file is returned.
std::optional<ProtocolFile> readProtocolText(std::string_view text, const std::string &name, ReadError &error)
{
    // Returns nullopt_t, which each caller's return turns into an empty optional<ProtocolFile>.
    const auto refuse = [&](int line, std::string reason) {
        error = {.file = name, .line = line, .reason = std::move(reason)};
        return std::nullopt;
    };
    const std::string source = keepBlankText(text);
    // Entity processing turns keepBlankText's character references back into the blanks, and
    // whitespace is kept as written.
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document.Parse(source.c_str(), source.size()) != tinyxml2::XML_SUCCESS) {
        // tinyxml2's own words, less its restatement of the line.
        std::string reason = document.ErrorStr();
        // tinyxml2's message repeats the line; the part from " Line number=" up to the next ": "
        // is cut out.
        if (const size_t cut = reason.find(" Line number="); cut != std::string::npos) {
            const size_t after = reason.find(": ", cut);
            reason = reason.substr(0, cut) + (after == std::string::npos ? "" : reason.substr(after));
        }
        if (reason.rfind("Error=", 0) == 0)
            reason = reason.substr(6);
        // A message always has a line of at least 1.
        const int line = document.ErrorLineNum() > 0 ? document.ErrorLineNum() : 1;
        // For an unclosed element tinyxml2's reason carries "name=" and the element's name, which
        // the message takes as it stands.
        if (document.ErrorID() == tinyxml2::XML_ERROR_MISMATCHED_ELEMENT) {
            // tinyxml2 names the element that opens on the line it gives.
            const size_t named = reason.find("name=");
            const std::string element = named == std::string::npos ? "an element" : "<" + reason.substr(named + 5) + ">";
            return refuse(line, element + " is not closed: another tag closes first, or the file ends");
        }
        if (document.ErrorID() == tinyxml2::XML_ERROR_EMPTY_DOCUMENT)
            return refuse(line, "the file holds no XML");
        return refuse(line, std::string("the file is not well-formed XML from here on: a tag cut short or not closed (") +
                                document.ErrorName() + ")");
    }
    const tinyxml2::XMLElement *root = document.RootElement();
    if (!root || std::strcmp(root->Name(), "PropertyList") != 0)
        return refuse(root ? root->GetLineNum() : 1, std::string("the root element is <") + (root ? root->Name() : "") +
                                                          ">: FlightGear reads only a <PropertyList>");
    const Element list(*root, "<PropertyList>");
    // Other children of the property list are FlightGear's business elsewhere
    // (comments, notes); generic is the one this file is read for.
    const tinyxml2::XMLElement *generic = root->FirstChildElement("generic");
    // Only the first <generic> is read; other children of the root are not checked.
    if (!generic)
        return refuse(root->GetLineNum(), "no <generic> in the <PropertyList>: FlightGear finds no protocol here");
    if (const tinyxml2::XMLElement *second = generic->NextSiblingElement("generic"))
        return refuse(second->GetLineNum(), "a second <generic>: FlightGear reads the first only");
    const Element block(*generic, "<generic>");
    // The <generic> may hold <input> and <output>, each at most once.
    if (auto refusal = block.check({"input", "output"}, {}))
        return refuse(refusal->line, refusal->reason);
    ProtocolFile file{.path = name};
    // Input is read before output; an absent one leaves its optional empty.
    for (const Direction direction : {Direction::Input, Direction::Output}) {
        const tinyxml2::XMLElement *element = generic->FirstChildElement(directionName(direction));
        if (!element)
            continue;
        Section section;
        if (auto refusal = readSection(Element(*element, std::string("<") + directionName(direction) + ">"), direction, section))
            return refuse(refusal->line, refusal->reason);
        (direction == Direction::Input ? file.input : file.output) = std::move(section);
    }
    // At least one direction must be given.
    if (!file.input && !file.output)
        return refuse(generic->GetLineNum(), "the <generic> has neither <input> nor <output>");
    return file;
}

std::optional<ProtocolFile> readProtocolFile(const std::string &path, ReadError &error)
{
    // Read in binary mode, so the bytes reach the parser unchanged.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = {.file = path, .line = 0, .reason = "cannot open the file"};
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return readProtocolText(text.str(), path, error);
}

bool decodeRecord(const Section &section, std::string_view record, std::vector<Value> &values, std::string &why)
{
    return section.binary ? decodeBinary(section, record, values, why) : decodeText(section, record, values, why);
}

// Fields join with the var separator, and the record ends with the line separator; missing values
// take a default Value.
std::string encodeRecord(const Section &section, const std::vector<Value> &values)
{
    if (section.binary)
        return encodeBinary(section, values);
    std::string record;
    static const Value none;
    for (size_t i = 0; i < section.chunks.size(); ++i) {
        if (i)
            record += section.varSeparator;
        record += encodeField(section, section.chunks[i], i < values.size() ? values[i] : none);
    }
    return record + section.lineSeparator;
}

// Keeps a reference to the section, which must outlive the splitter; the longest record is worked
// out once here.
RecordSplitter::RecordSplitter(const Section &section) : section_(section), longest_(section.longestRecord()) {}

// Appends the bytes, drops a preamble at the start of the stream, then cuts what it can into ready
// records.
void RecordSplitter::feed(std::string_view bytes)
{
    pending_.append(bytes);
    // The preamble is looked for once, only at the stream's start. With a preamble "AB", a feed of
    // "A" waits, and a later "B1\n" drops "AB" and goes on.
    if (!preambleChecked_ && !section_.preamble.empty()) {
        const size_t compared = std::min(pending_.size(), section_.preamble.size());
        // The start differs from the preamble: the stream has none, and it is not looked for
        // again.
        if (pending_.compare(0, compared, section_.preamble, 0, compared) != 0) {
            preambleChecked_ = true;
        } else if (compared == section_.preamble.size()) {
            // The whole preamble has come: its bytes are dropped and counted.
            pending_.erase(0, compared);
            counts_.droppedBytes += compared;
            preambleChecked_ = true;
        } else {
            return; // the preamble may still be arriving
        }
    }
    // Set after any pass, so later feeds no longer look for the preamble.
    preambleChecked_ = true;
    if (section_.binary)
        splitBinary();
    else
        splitText();
}

// Gives ready records oldest first and counts each. When all are taken, the list is cleared and
// nullopt returned.
std::optional<std::string> RecordSplitter::next()
{
    if (readyTaken_ == ready_.size()) {
        ready_.clear();
        readyTaken_ = 0;
        return std::nullopt;
    }
    ++counts_.records;
    return std::move(ready_[readyTaken_++]);
}

// Starts a new stream: pending bytes go, and the preamble is looked for again. Ready records and
// counts stay.
void RecordSplitter::reset()
{
    pending_.clear();
    skipping_ = false;
    preambleChecked_ = false;
}

void RecordSplitter::splitText()
{
    const std::string &end = section_.lineSeparator;
    // With no line separator, each feed's bytes are one record.
    if (end.empty()) {
        // Records with no line separator: each piece read is one record
        // (a datagram), unless it is longer than any.
        if (pending_.size() > longest_) {
            ++counts_.overlong;
            counts_.droppedBytes += pending_.size();
            pending_.clear();
        } else if (!pending_.empty()) {
            ready_.push_back(std::exchange(pending_, {}));
        }
        return;
    }
    // When fields and records end alike (newline both), a record is as
    // many pieces as the section has chunks.
    const bool countFields = section_.varSeparator == end;
    // When the var separator equals the line separator, a record takes one piece a chunk: with
    // both "\n" and three chunks, "1\n2\n3\n" is one record.
    const size_t piecesARecord = countFields ? section_.chunks.size() : 1;
    size_t start = 0;
    size_t searchFrom = 0;
    size_t pieces = 0;
    for (;;) {
        const size_t found = pending_.find(end, searchFrom);
        if (found == std::string::npos)
            break;
        searchFrom = found + end.size();
        // The rest of a line whose start was dropped as overlong is dropped too, up to its
        // separator, and normal splitting resumes after it.
        if (skipping_) {
            counts_.droppedBytes += searchFrom - start;
            start = searchFrom;
            skipping_ = false;
            pieces = 0;
            continue;
        }
        // Waits until a record's count of pieces is in.
        if (++pieces < piecesARecord)
            continue;
        pieces = 0;
        // A whole record longer than any the section makes is dropped and counted, not returned.
        if (searchFrom - start > longest_) {
            ++counts_.overlong;
            counts_.droppedBytes += searchFrom - start;
        } else {
            ready_.push_back(pending_.substr(start, searchFrom - start));
        }
        start = searchFrom;
    }
    // Keeps only the unfinished tail for the next feed.
    pending_.erase(0, start);
    if (pending_.size() > longest_) {
        // A line longer than any record: dropped up to its end.
        if (!skipping_)
            ++counts_.overlong;
        counts_.droppedBytes += pending_.size();
        pending_.clear();
        // The overlong line is counted once, however many feeds it spans.
        skipping_ = true;
    }
}

// Binary records have one fixed size. Without a footer the bytes are cut every size bytes; with
// one, each candidate's footer must match, or the scan moves on one byte at a time.
void RecordSplitter::splitBinary()
{
    const size_t size = section_.longestRecord();
    // With a size of 0 the loop below would never end, so nothing is cut.
    if (size == 0)
        return;
    const bool big = bigEndianOnWire(section_, nullptr);
    size_t at = 0;
    // at never passes pending_.size(), so the subtraction cannot wrap.
    while (pending_.size() - at >= size) {
        if (section_.footer != Footer::None) {
            const uint32_t footer = static_cast<uint32_t>(readUnsigned(pending_, at + section_.recordLength, FooterBytes, big));
            const uint32_t wanted = section_.footer == Footer::Magic ? section_.magic : static_cast<uint32_t>(section_.recordLength);
            if (footer != wanted) {
                // Not a record's start: one byte on, until a footer lines up.
                ++at;
                ++counts_.droppedBytes;
                continue;
            }
        }
        // Each cut record keeps its footer; decodeBinary checks it again.
        ready_.push_back(pending_.substr(at, size));
        at += size;
    }
    pending_.erase(0, at);
}

// Writes one section as a protocol file. Default values (factor 1, offset 0) and a format the file
// did not give are left out; the node is always written.
std::string protocolXml(const Section &section)
{
    std::ostringstream out;
    const char *block = directionName(section.direction);
    out << "<?xml version=\"1.0\"?>\n<PropertyList>\n <generic>\n  <" << block << ">\n";
    if (section.binary) {
        out << "   <binary_mode>true</binary_mode>\n";
        out << "   <byte_order>" << (section.byteOrder == ByteOrder::Network ? "network" : "host") << "</byte_order>\n";
        if (section.footer == Footer::Length)
            out << "   <binary_footer>length</binary_footer>\n";
        else if (section.footer == Footer::Magic)
            out << "   <binary_footer>magic," << numberText(section.magic) << "</binary_footer>\n";
    } else {
        // Separators equal to a named one are written by name, except carriagereturn, which
        // readSeparator refuses as a var separator; others are written escaped, so "\r" comes out
        // as \r.
        const auto separator = [](const std::string &characters) {
            for (const NamedSeparator &named : NamedSeparators)
                if (characters == named.characters && std::strcmp(named.name, "carriagereturn") != 0)
                    return std::string(named.name);
            return xmlEscaped(characters);
        };
        out << "   <line_separator>" << separator(section.lineSeparator) << "</line_separator>\n";
        out << "   <var_separator>" << separator(section.varSeparator) << "</var_separator>\n";
        if (!section.preamble.empty())
            out << "   <preamble>" << xmlEscaped(section.preamble) << "</preamble>\n";
        if (!section.postamble.empty())
            out << "   <postamble>" << xmlEscaped(section.postamble) << "</postamble>\n";
    }
    for (const Chunk &chunk : section.chunks) {
        out << "\n   <chunk>\n";
        if (!chunk.name.empty())
            out << "    <name>" << xmlEscaped(chunk.name) << "</name>\n";
        out << "    <type>" << typeName(chunk.type) << "</type>\n";
        if (chunk.formatGiven)
            out << "    <format>" << xmlEscaped(chunk.format) << "</format>\n";
        out << "    <node>" << xmlEscaped(chunk.node) << "</node>\n";
        if (chunk.factor != 1.0)
            out << "    <factor>" << numberText(chunk.factor) << "</factor>\n";
        if (chunk.offset != 0.0)
            out << "    <offset>" << numberText(chunk.offset) << "</offset>\n";
        out << "   </chunk>\n";
    }
    out << "  </" << block << ">\n </generic>\n</PropertyList>\n";
    return out.str();
}

} // namespace host::link::generic
