/*
 * Parses a PE image held wholly in memory and answers what it exports, imports and carries as
 * resources. The constructor checks the MZ and PE headers, keeps chosen optional-header fields and
 * the data directories, and builds the section table, rejecting any section whose raw data leaves
 * the file. Every later lookup turns an address into file bytes through sectionAt, fileOffset and
 * bytesAt, so that constructor check is what lets bytesAt slice bytes_ without another bounds
 * test. exports, imports and resources return nothing when their directory is absent and throw
 * PeError on any count, offset or name that does not fit, with fixed caps bounding the work.
 */
#include "pe_image.h"

#include "byte_reader.h"
#include "file_bytes.h"
#include "hex.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace formats {
namespace {

// Limits a forged file cannot push us past. The Windows loader takes no
// more than 96 sections; real modules come nowhere near the others.
constexpr size_t MaxSections = 96;
// Caps the export function count and the number of import descriptors and thunks walked, so loops
// driven by untrusted counts or missing terminators end.
constexpr uint32_t MaxEntries = 65536;
// cString looks at no more than MaxName + 1 bytes, so a name of MaxName characters plus its zero
// fits and a longer one throws.
constexpr size_t MaxName = 4096;
// Counted over every table the resource walk reads, not per table; entries that all point at one
// large table would otherwise multiply the work at each of the three levels.
constexpr size_t MaxResourceEntries = 1u << 18;
// At most this many data directories are kept, whatever count the header lists.
constexpr size_t DirectorySlots = 16;

// Reads that throw PeError when they do not fit.
using Bytes = ByteReader<PeError>;

// "#<ordinal>", the name of an entry known by its number only. Appended, not
// written "#" + ..., which GCC 12 wrongly warns of (-Wrestrict).
std::string ordinalName(uint64_t ordinal)
{
    std::string name = "#";
    name += std::to_string(ordinal);
    return name;
}

// Both fields must be nonzero; an address without a size, or a size without an address, counts as
// absent.
bool present(PeDirectory directory)
{
    return directory.rva != 0 && directory.size != 0;
}

} // namespace

// readFileBytes leaves errno set when it fails, which gives the message its reason.
PeImage PeImage::fromFile(const std::string &path)
{
    std::optional<std::vector<uint8_t>> bytes = formats::readFileBytes(path);
    if (!bytes)
        throw PeError("cannot open " + path + ": " + std::strerror(errno));
    return PeImage(std::move(*bytes));
}

PeImage::PeImage(std::vector<uint8_t> bytes) : bytes_(std::move(bytes))
{
    const Bytes in(bytes_, "file");
    // The PE header offset is a 64-bit value, so the sums built on it below cannot wrap.
    if (bytes_.size() < 0x40 || bytes_[0] != 'M' || bytes_[1] != 'Z')
        throw PeError("no MZ header");
    const uint64_t pe = in.u32(0x3c, "PE header offset");
    if (in.u32(pe, "PE signature") != 0x00004550)
        throw PeError("no PE signature");
    const uint64_t coff = pe + 4;
    machine_ = in.u16(coff, "file header");
    const uint16_t sectionCount = in.u16(coff + 2, "file header");
    const uint16_t optionalSize = in.u16(coff + 16, "file header");
    characteristics_ = in.u16(coff + 18, "file header");

    // The file header is 20 bytes, so the optional header follows it directly.
    const uint64_t optional = coff + 20;
    magic_ = in.u16(optional, "optional header");
    if (magic_ != PeMagic32 && magic_ != PeMagic64)
        throw PeError("unknown optional header magic " + hex(magic_));
    const bool wide = magic_ == PeMagic64;
    // The fixed fields come before the data directories.
    const uint32_t fixedSize = wide ? 112 : 96;
    // Without this the directory count read at fixedSize - 4 could lie beyond the optional header.
    if (optionalSize < fixedSize)
        throw PeError("truncated optional header");
    in.require(optional, optionalSize, "optional header");
    entryPoint_ = in.u32(optional + 16, "entry point");
    // PE32+ holds an 8-byte image base at 24; PE32 holds a 4-byte one at 28.
    imageBase_ = wide ? in.u64(optional + 24, "image base") : in.u32(optional + 28, "image base");
    sectionAlignment_ = in.u32(optional + 32, "section alignment");
    sizeOfImage_ = in.u32(optional + 56, "image size");
    sizeOfHeaders_ = in.u32(optional + 60, "header size");
    // As the Windows loader does, read the directories that are both listed
    // and inside the optional header; any others count as absent.
    const uint64_t listed = in.u32(optional + fixedSize - 4, "directory count");
    // For example, 16 listed in a PE32 header of 200 bytes gives (200 - 96) / 8 = 13 directories;
    // with 224 bytes all 16 are read.
    const uint64_t count = std::min<uint64_t>({listed, DirectorySlots, (optionalSize - fixedSize) / 8u});
    for (uint64_t i = 0; i < count; ++i)
        directories_.push_back({in.u32(optional + fixedSize + 8 * i, "data directory"),
                                in.u32(optional + fixedSize + 8 * i + 4, "data directory")});

    if (sectionCount > MaxSections)
        throw PeError(std::to_string(sectionCount) + " sections, more than the " + std::to_string(MaxSections) +
                      " a loader takes");
    // The table starts after the optional header's declared size, not after fixedSize.
    const uint64_t table = optional + optionalSize;
    // The whole table is checked first because the name below is taken through bytes_ iterators,
    // which do no bounds checks of their own.
    in.require(table, 40ull * sectionCount, "section table");
    for (uint64_t at = table; at < table + 40ull * sectionCount; at += 40) {
        PeSection section;
        const auto name = bytes_.begin() + static_cast<std::ptrdiff_t>(at);
        // The name ends at the first zero; a name of all 8 bytes has none and keeps all 8.
        section.name.assign(name, std::find(name, name + 8, 0));
        section.virtualSize = in.u32(at + 8, "section header");
        section.virtualAddress = in.u32(at + 12, "section header");
        section.rawSize = in.u32(at + 16, "section header");
        section.rawOffset = in.u32(at + 20, "section header");
        section.characteristics = in.u32(at + 36, "section header");
        // A section without a virtual size maps its raw data, as Windows has it.
        if (section.virtualSize == 0)
            section.virtualSize = section.rawSize;
        // A section with no raw data is not checked, so its rawOffset may hold any value.
        if (section.rawSize &&
            (section.rawOffset > bytes_.size() || section.rawSize > bytes_.size() - section.rawOffset))
            throw PeError("the data of section " + section.name + " lies outside the file");
        sections_.push_back(std::move(section));
    }
}

PeDirectory PeImage::directory(PeDirectoryIndex which) const
{
    // A directory past those read comes back zeroed, which present treats as absent.
    return which < directories_.size() ? directories_[which] : PeDirectory{};
}

const PeSection *PeImage::sectionAt(uint32_t rva) const
{
    // The first section that holds the address wins; the test subtracts instead of adding so
    // virtualAddress + virtualSize cannot overflow.
    for (const PeSection &section : sections_)
        if (rva >= section.virtualAddress && rva - section.virtualAddress < section.virtualSize)
            return &section;
    return nullptr;
}

uint64_t PeImage::fileOffset(uint32_t rva, uint32_t size) const
{
    const PeSection *section = sectionAt(rva);
    if (!section)
        throw PeError("address " + hex(rva) + " lies in no section");
    const uint32_t inside = rva - section->virtualAddress;
    // An address can lie in the section's virtual size yet past its raw data: with rawSize 0x200,
    // inside 0x1f0 and size 0x20, only 0x10 bytes remain, so this throws.
    if (inside > section->rawSize || section->rawSize - inside < size)
        throw PeError(std::to_string(size) + " bytes at " + hex(rva) + " run past the data of section " +
                      section->name);
    // The constructor saw the section's data lie within the file.
    return uint64_t(section->rawOffset) + inside;
}

std::span<const uint8_t> PeImage::bytesAt(uint32_t rva, uint32_t size) const
{
    return std::span<const uint8_t>(bytes_).subspan(static_cast<size_t>(fileOffset(rva, size)), size);
}

std::string PeImage::cString(uint32_t rva) const
{
    const PeSection *section = sectionAt(rva);
    const uint32_t inside = section ? rva - section->virtualAddress : 0;
    if (!section || inside >= section->rawSize)
        throw PeError("name at " + hex(rva) + " lies outside the section data");
    // Takes what is left of the raw data or MaxName + 1 bytes, whichever is less; a name with no
    // zero in that span throws below.
    const std::span<const uint8_t> rest = bytesAt(rva, std::min<uint32_t>(section->rawSize - inside, MaxName + 1));
    const auto end = std::find(rest.begin(), rest.end(), 0);
    if (end == rest.end())
        throw PeError("name at " + hex(rva) + " does not end");
    return std::string(rest.begin(), end);
}

std::vector<PeExport> PeImage::exports() const
{
    const PeDirectory directory = this->directory(PeExports);
    if (!present(directory))
        return {};
    // Only the 40-byte directory table is read from directory.rva; the three tables it names are
    // read one slot at a time.
    const Bytes table(bytesAt(directory.rva, 40), "export directory");
    const uint32_t ordinalBase = table.u32(16, "ordinal base");
    const uint32_t functionCount = table.u32(20, "function count");
    const uint32_t nameCount = table.u32(24, "name count");
    const uint32_t functions = table.u32(28, "function table");
    const uint32_t names = table.u32(32, "name table");
    const uint32_t ordinals = table.u32(36, "ordinal table");
    // Each name maps to one function, so more names than functions is refused.
    if (functionCount > MaxEntries || nameCount > functionCount)
        throw PeError("implausible export counts");
    auto function = [&](uint32_t index) {
        const uint32_t rva = Bytes(bytesAt(functions + 4 * index, 4), "export table").u32(0, "export");
        // The flag is set when the address falls inside the export directory's own range.
        return PeExport{"", rva, rva >= directory.rva && rva - directory.rva < directory.size};
    };
    std::vector<PeExport> result;
    std::vector<bool> named(functionCount);
    for (uint32_t i = 0; i < nameCount; ++i) {
        // The ordinal table holds indexes into the function table, not biased by ordinalBase.
        const uint16_t index = Bytes(bytesAt(ordinals + 2 * i, 2), "export table").u16(0, "export ordinal");
        if (index >= functionCount)
            throw PeError("export ordinal out of range");
        PeExport entry = function(index);
        entry.name = cString(Bytes(bytesAt(names + 4 * i, 4), "export table").u32(0, "export name"));
        named[index] = true;
        result.push_back(std::move(entry));
    }
    // Entries reachable by ordinal only have no name; report them too.
    for (uint32_t i = 0; i < functionCount; ++i) {
        if (named[i])
            continue;
        PeExport entry = function(i);
        // A zero address is an unused slot in the ordinal range and is not reported.
        if (!entry.rva)
            continue;
        // With ordinalBase 1, the unnamed function at index 4 is reported as "#5".
        entry.name = ordinalName(uint64_t(ordinalBase) + i);
        result.push_back(std::move(entry));
    }
    return result;
}

std::vector<PeImport> PeImage::imports() const
{
    const PeDirectory directory = this->directory(PeImports);
    if (!present(directory))
        return {};
    const uint32_t thunkSize = pointerSize();
    // The top bit of a thunk, bit 63 or bit 31 by pointer size, marks an import by ordinal.
    const uint64_t byOrdinal = thunkSize == 8 ? 1ull << 63 : 1ull << 31;
    std::vector<PeImport> result;
    for (uint32_t entry = 0;; ++entry) {
        if (entry > MaxEntries)
            throw PeError("import directory does not end");
        const Bytes descriptor(bytesAt(directory.rva + entry * 20, 20), "import directory");
        const uint32_t lookup = descriptor.u32(0, "import lookup table");
        const uint32_t name = descriptor.u32(12, "import library name");
        const uint32_t firstThunk = descriptor.u32(16, "import address table");
        // An all-zero descriptor ends the directory; only these three fields are tested for it.
        if (!lookup && !name && !firstThunk)
            break;
        PeImport library;
        library.library = cString(name);
        // The lookup table is preferred; a zero there falls back to the address table.
        const uint32_t thunks = lookup ? lookup : firstThunk;
        for (uint32_t i = 0;; ++i) {
            if (i > MaxEntries)
                throw PeError("import list of " + library.library + " does not end");
            const Bytes slot(bytesAt(thunks + i * thunkSize, thunkSize), "import list");
            const uint64_t thunk = thunkSize == 8 ? slot.u64(0, "import") : slot.u32(0, "import");
            if (!thunk)
                break;
            // An ordinal keeps the thunk's low 16 bits; otherwise the low 31 bits address a 2-byte
            // hint, and the name starts after it.
            if (thunk & byOrdinal)
                library.functions.push_back(ordinalName(thunk & 0xffff));
            else // a hint word, then the name
                library.functions.push_back(cString(static_cast<uint32_t>(thunk & 0x7fffffff) + 2));
        }
        result.push_back(std::move(library));
    }
    return result;
}

std::vector<PeResource> PeImage::resources() const
{
    const PeDirectory directory = this->directory(PeResources);
    if (!present(directory))
        return {};
    // Offsets in the tree count from its root.
    const Bytes tree(bytesAt(directory.rva, directory.size), "resource directory");
    // In an entry's first word this bit marks a string name; in its second, a subtable rather than
    // a data entry.
    constexpr uint32_t Subdirectory = 0x80000000u;
    struct Entry {
        uint32_t number;
        std::string name;
        uint32_t target;
    };
    size_t visited = 0;
    auto table = [&](uint32_t at) {
        // Named entries and id entries are counted separately and summed; 2 and 3 give 5 entries
        // of 8 bytes each.
        const uint32_t count = uint32_t(tree.u16(uint64_t(at) + 12, "resource table")) +
                               tree.u16(uint64_t(at) + 14, "resource table");
        tree.require(uint64_t(at) + 16, 8ull * count, "resource table entries");
        // visited accumulates across every call to table, so the cap limits the whole tree.
        visited += count;
        if (visited > MaxResourceEntries)
            throw PeError("resource tree of more than " + std::to_string(MaxResourceEntries) + " entries");
        std::vector<Entry> entries;
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t entryAt = uint64_t(at) + 16 + 8 * i;
            Entry entry{tree.u32(entryAt, "resource entry"), {}, tree.u32(entryAt + 4, "resource entry")};
            if (entry.number & Subdirectory) {
                // A counted UTF-16 name; its low bytes are enough to report it.
                const uint64_t nameAt = entry.number & ~Subdirectory;
                const uint16_t length = tree.u16(nameAt, "resource name");
                tree.require(nameAt + 2, 2ull * length, "resource name");
                for (uint64_t c = 0; c < length; ++c)
                    entry.name += static_cast<char>(tree.u16(nameAt + 2 + 2 * c, "resource name") & 0xff);
                // A named entry has number 0, and its name carries it instead.
                entry.number = 0;
            }
            entries.push_back(std::move(entry));
        }
        return entries;
    };
    // Types and ids lead to tables, languages to data entries.
    auto below = [&](const Entry &entry, bool leaf) {
        // Tables must lead to tables at the type and id levels and to data entries at the language
        // level; anything else throws.
        const bool isTable = entry.target & Subdirectory;
        if (isTable == leaf)
            throw PeError("resource tree is not three levels deep");
        return entry.target & ~Subdirectory;
    };

    std::vector<PeResource> result;
    for (const Entry &type : table(0))
        for (const Entry &id : table(below(type, false)))
            for (const Entry &language : table(below(id, false))) {
                const uint32_t dataAt = below(language, true);
                // A data entry starts with the data's address, then its size.
                PeResource resource{type.number, id.number, id.name, language.number,
                                    tree.u32(dataAt, "resource data entry"),
                                    tree.u32(uint64_t(dataAt) + 4, "resource data entry")};
                // Called only for its check: it throws unless the resource's data lies within one
                // section's raw data.
                fileOffset(resource.dataRva, resource.dataSize);
                result.push_back(std::move(resource));
            }
    return result;
}

} // namespace formats
