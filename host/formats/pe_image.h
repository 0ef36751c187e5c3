// The PE image file of a Windows module (PE32 and PE32+), read without
// loading it: its headers, sections and data directories, and on request
// its exports, imports and resources. The emulator's loader maps images from
// it, the bitmap reader finds BITMAP resources in it, and the Windows tests
// check the built module files with it.
//
// The file is untrusted input: every offset, count and size is checked
// before it is used, and a malformed file gives a PeError, never a read
// outside the bytes. The reader checks the file's structure only; whether
// an image suits a caller (its machine, its size) is the caller's question.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace formats {

// What is wrong with a file, without the file's name: callers add it.
struct PeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

constexpr uint16_t PeMachineI386 = 0x014c;
constexpr uint16_t PeMachineAmd64 = 0x8664;
constexpr uint16_t PeMagic32 = 0x010b;     // PE32
constexpr uint16_t PeMagic64 = 0x020b;     // PE32+
constexpr uint32_t PeResourceBitmap = 2;   // RT_BITMAP

enum PeDirectoryIndex : uint32_t {
    PeExports = 0,
    PeImports = 1,
    PeResources = 2,
    PeRelocations = 5,
    PeTls = 9,
};

struct PeSection {
    std::string name;
    uint32_t virtualAddress = 0; // relative to the image base
    uint32_t virtualSize = 0;    // the raw size where the file gives none
    uint32_t rawOffset = 0;      // in the file
    uint32_t rawSize = 0;
    uint32_t characteristics = 0;

    static constexpr uint32_t Code = 0x00000020, Execute = 0x20000000, Read = 0x40000000, Write = 0x80000000;

    bool executable() const { return characteristics & (Code | Execute); }
    bool writable() const { return characteristics & Write; }
};

struct PeDirectory {
    uint32_t rva = 0; // relative to the image base; 0 for none
    uint32_t size = 0;
};

struct PeExport {
    std::string name;       // "#<ordinal>" for an entry without a name
    uint32_t rva = 0;
    bool forwarded = false; // rva holds "LIBRARY.name" instead of code or data
};

struct PeImport {
    std::string library;
    std::vector<std::string> functions; // by name, or "#<ordinal>"
};

// One leaf of the resource tree (type, then id, then language). A named
// entry's number is 0 and its name is kept (the low bytes of its UTF-16).
struct PeResource {
    uint32_t type = 0;
    uint32_t id = 0;
    std::string name;
    uint32_t language = 0;
    uint32_t dataRva = 0;
    uint32_t dataSize = 0;
};

class PeImage {
public:
    // Reads the headers and the section table; throws PeError.
    explicit PeImage(std::vector<uint8_t> bytes);
    // Throws PeError when the file cannot be read, too.
    static PeImage fromFile(const std::string &path);

    std::span<const uint8_t> bytes() const { return bytes_; }
    uint16_t machine() const { return machine_; }
    uint16_t magic() const { return magic_; }
    uint16_t characteristics() const { return characteristics_; }
    bool isDll() const { return characteristics_ & 0x2000; }
    bool relocationsStripped() const { return characteristics_ & 0x0001; }
    uint32_t pointerSize() const { return magic_ == PeMagic64 ? 8 : 4; }
    uint32_t entryPoint() const { return entryPoint_; } // relative; 0 for none
    uint64_t imageBase() const { return imageBase_; }
    uint32_t sectionAlignment() const { return sectionAlignment_; }
    uint32_t sizeOfImage() const { return sizeOfImage_; }
    uint32_t sizeOfHeaders() const { return sizeOfHeaders_; }
    const std::vector<PeSection> &sections() const { return sections_; }
    // A directory the file does not list reads as none.
    PeDirectory directory(PeDirectoryIndex which) const;

    // The section whose mapped extent holds rva, or null.
    const PeSection *sectionAt(uint32_t rva) const;
    // size bytes at rva, all within one section's data in the file.
    std::span<const uint8_t> bytesAt(uint32_t rva, uint32_t size) const;

    std::vector<PeExport> exports() const;
    std::vector<PeImport> imports() const;
    // Every leaf in tree order; the whole tree must lie within the resource
    // directory's declared extent.
    std::vector<PeResource> resources() const;

private:
    uint64_t fileOffset(uint32_t rva, uint32_t size) const;
    std::string cString(uint32_t rva) const;

    std::vector<uint8_t> bytes_;
    uint16_t machine_ = 0;
    uint16_t magic_ = 0;
    uint16_t characteristics_ = 0;
    uint32_t entryPoint_ = 0;
    uint64_t imageBase_ = 0;
    uint32_t sectionAlignment_ = 0;
    uint32_t sizeOfImage_ = 0;
    uint32_t sizeOfHeaders_ = 0;
    std::vector<PeSection> sections_;
    std::vector<PeDirectory> directories_;
};

} // namespace formats
