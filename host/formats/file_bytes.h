// A whole file as bytes, read in one go: module files are read again for
// every load of a load cycle, so a byte at a time through a stream's
// iterator is too slow where nothing inlines it.
#pragma once

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace formats {

// The file's bytes; nothing when it cannot be opened or read (errno says
// why), so that each reader reports it in its own words.
inline std::optional<std::vector<uint8_t>> readFileBytes(const std::string &path)
{
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file)
        return std::nullopt;
    const std::streamoff size = file.tellg();
    if (size < 0)
        return std::nullopt;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    file.seekg(0);
    if (!file.read(reinterpret_cast<char *>(bytes.data()), size))
        return std::nullopt;
    return bytes;
}

} // namespace formats
