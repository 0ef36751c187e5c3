#include "generic_protocol.h"

namespace host::link::generic {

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
    return "int";
}

size_t Section::longestRecord() const
{
    return 0; // FIXME: being written
}

size_t Section::valueChunks() const
{
    size_t count = 0;
    for (const Chunk &chunk : chunks)
        count += chunk.constant ? 0 : 1;
    return count;
}

std::string ReadError::message() const
{
    return file + ":" + std::to_string(line) + ": " + reason;
}

std::optional<ProtocolFile> readProtocolFile(const std::string &path, ReadError &error)
{
    error = {.file = path, .line = 0, .reason = "not read yet"};
    return std::nullopt;
}

std::optional<ProtocolFile> readProtocolText(std::string_view, const std::string &name, ReadError &error)
{
    error = {.file = name, .line = 0, .reason = "not read yet"};
    return std::nullopt;
}

bool decodeRecord(const Section &, std::string_view, std::vector<Value> &, std::string &why)
{
    why = "not decoded yet";
    return false;
}

std::string encodeRecord(const Section &, const std::vector<Value> &)
{
    return {};
}

RecordSplitter::RecordSplitter(const Section &section) : section_(section), longest_(section.longestRecord()) {}

void RecordSplitter::feed(std::string_view bytes)
{
    pending_.append(bytes);
}

std::optional<std::string> RecordSplitter::next()
{
    return std::nullopt;
}

void RecordSplitter::reset()
{
    pending_.clear();
    skipping_ = false;
}

void RecordSplitter::splitText() {}
void RecordSplitter::splitBinary() {}

std::string protocolXml(const Section &)
{
    return {};
}

} // namespace host::link::generic
