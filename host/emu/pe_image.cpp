/*
 * Reads a module file into memory and parses its MZ and PE headers into a PeFile. Along the way it
 * checks that the file is a 32-bit x86 PE32 image whose headers and sections fit inside both the
 * file and the declared image size. Every failure throws HostError with the path in front of the
 * message. parsePeFile takes the bytes by value and moves them into the returned PeFile, so the
 * result of readFile can be passed straight in.
 */
#include "pe_image.h"

#include "host_error.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace host::emu {
namespace {

// Little-endian: the bytes 0x4c, 0x01 at at give 0x014c. No bounds are tested here, so the caller
// must already know that at + 1 is in range.
uint16_t read16(const std::vector<unsigned char> &bytes, size_t at)
{
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// The same little-endian assembly over four bytes; at + 3 must be in range.
uint32_t read32(const std::vector<unsigned char> &bytes, size_t at)
{
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

} // namespace

std::vector<unsigned char> readFile(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw HostError("cannot open " + path + ": " + std::strerror(errno));
    // Reads the stream to its end; an empty file gives an empty vector, which parsePeFile rejects
    // for having no MZ header.
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(file), {});
}

PeFile parsePeFile(std::vector<unsigned char> bytes, const std::string &path)
{
    auto fault = [&](const std::string &what) { return HostError(path + " " + what); };
    // 0x40 bytes cover the MZ header up to and including the PE offset at 0x3c. An ELF file gets
    // its own message before the generic one.
    if (bytes.size() < 0x40 || bytes[0] != 'M' || bytes[1] != 'Z') {
        if (bytes.size() >= 4 && bytes[0] == 0x7f && bytes[1] == 'E' && bytes[2] == 'L' && bytes[3] == 'F')
            throw fault("is an ELF file, not a 32-bit Windows image (the x86 emulator runs the i686 builds)");
        throw fault("is not a Windows image (no MZ header)");
    }
    const uint32_t pe = read32(bytes, 0x3c);
    // The 64-bit sum keeps a huge offset from wrapping; the 24 bytes are the signature plus the
    // 20-byte file header whose fields are read next.
    if (uint64_t(pe) + 24 > bytes.size() || std::memcmp(&bytes[pe], "PE\0\0", 4) != 0)
        throw fault("is not a PE image (no PE signature)");
    PeFile file;
    const size_t header = pe + 4;
    file.machine = read16(bytes, header);
    const uint16_t sectionCount = read16(bytes, header + 2);
    const uint16_t optionalSize = read16(bytes, header + 16);
    file.characteristics = read16(bytes, header + 18);
    if (file.machine == PeFile::MachineAmd64)
        throw fault("is a 64-bit x86 image; the x86 emulator runs 32-bit modules");
    if (file.machine != PeFile::MachineI386)
        throw fault("is built for machine type " + std::to_string(file.machine) + ", not 32-bit x86");
    const size_t optional = header + 20;
    // 96 bytes reach the directory count at offset 92; the magic 0x10b marks a PE32 optional
    // header.
    if (optional + optionalSize > bytes.size() || optionalSize < 96)
        throw fault("has a truncated optional header");
    if (read16(bytes, optional) != 0x10b)
        throw fault("has no PE32 optional header");
    file.entryPoint = read32(bytes, optional + 16);
    file.imageBase = read32(bytes, optional + 28);
    file.sectionAlignment = read32(bytes, optional + 32);
    file.sizeOfImage = read32(bytes, optional + 56);
    file.sizeOfHeaders = read32(bytes, optional + 60);
    const uint32_t directoryCount = read32(bytes, optional + 92);
    // At most 16 directories are taken, and only those whose 8-byte entry lies wholly inside the
    // optional header; with optionalSize 224 all 16 fit, since 96 + 8 * 16 = 224.
    for (uint32_t i = 0; i < directoryCount && i < 16 && 96 + 8 * (i + 1) <= optionalSize; ++i) {
        file.directories[i].address = read32(bytes, optional + 96 + 8 * i);
        file.directories[i].size = read32(bytes, optional + 100 + 8 * i);
    }
    if (file.sizeOfImage == 0 || file.sizeOfImage > 0x10000000)
        throw fault("declares an image size of " + std::to_string(file.sizeOfImage) + " bytes");
    // x & (x - 1) is zero only for powers of two: 0x1000 passes, while 0x1800 leaves 0x800 and
    // fails.
    if (file.sectionAlignment == 0 || (file.sectionAlignment & (file.sectionAlignment - 1)))
        throw fault("has a section alignment that is not a power of two");
    if (file.sizeOfHeaders > file.sizeOfImage || file.sizeOfHeaders > bytes.size())
        throw fault("has headers larger than the image or the file");

    size_t table = optional + optionalSize;
    // Each section header is 40 bytes; the 64-bit product keeps a large count from wrapping.
    if (table + 40ull * sectionCount > bytes.size())
        throw fault("has a truncated section table");
    for (uint16_t i = 0; i < sectionCount; ++i, table += 40) {
        PeSection section;
        // The name field is 8 bytes and need not be terminated, so strnlen caps the name at 8.
        section.name.assign(reinterpret_cast<const char *>(&bytes[table]), strnlen(reinterpret_cast<const char *>(&bytes[table]), 8));
        section.virtualSize = read32(bytes, table + 8);
        section.virtualAddress = read32(bytes, table + 12);
        section.rawSize = read32(bytes, table + 16);
        section.rawOffset = read32(bytes, table + 20);
        section.characteristics = read32(bytes, table + 36);
        // A zero virtual size falls back to the raw size before the bounds checks, so the image
        // check covers the size actually used.
        if (section.virtualSize == 0)
            section.virtualSize = section.rawSize;
        if (uint64_t(section.virtualAddress) + section.virtualSize > file.sizeOfImage)
            throw fault("has section " + section.name + " beyond the image size");
        // A section with no raw data has nothing in the file to check.
        if (section.rawSize && uint64_t(section.rawOffset) + section.rawSize > bytes.size())
            throw fault("has section " + section.name + " beyond the end of the file");
        file.sections.push_back(section);
    }
    file.bytes = std::move(bytes);
    return file;
}

} // namespace host::emu
