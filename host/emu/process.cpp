/*
 * Keeps the emulated process's modules and heap: a list of images, some built in memory for
 * host-provided libraries and the rest loaded from 32-bit PE files, plus a first-fit heap in
 * emulated memory. Loading runs from loadLibrary or loadFile through loadAndInitialise to
 * mapImage. mapImage copies headers and sections, relocates, reads exports, resolves imports
 * (loading dependent libraries recursively), sets up thread-local storage and protects the pages;
 * the attach notification follows. Images carry reference counts, which freeLibrary, unload and
 * the destructor wind back. loadLibrary reports its outcome through the Windows last-error value,
 * which is kept in the emulated thread block.
 */
#include "process.h"

#include "file_bytes.h"
#include "host_error.h"
#include "numbers.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

namespace host::emu {
namespace {

constexpr uint32_t ImageAlignment = 0x10000; // images start on 64 KiB, as on Windows
// The heap is mapped in 1 MiB steps whenever heapTop_ passes heapMapped_.
constexpr uint32_t HeapStep = 0x100000;
// Caps the entries read from one import lookup table.
constexpr uint32_t MaxImports = 4096;
// Caps the TLS callbacks read from one image's list.
constexpr uint32_t MaxTlsCallbacks = 64;

// Rounds in 64 bits so values near 2^32 do not wrap before the division: roundUp(0x1234, 0x1000)
// is 0x2000. A result of 2^32 or more truncates, possibly to 0, which allocate tests for;
// alignment must be non-zero.
uint32_t roundUp(uint32_t value, uint32_t alignment)
{
    return static_cast<uint32_t>((uint64_t(value) + alignment - 1) / alignment * alignment);
}

std::string lower(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Either slash counts, so a name containing a path is looked up by path rather than by library
// name.
bool hasSeparator(const std::string &name)
{
    return name.find('/') != std::string::npos || name.find('\\') != std::string::npos;
}

// A library name as LoadLibraryA reads it: ".dll" added where the file name
// has no extension; a trailing point means "no extension".
std::string libraryFileName(std::string name)
{
    // Only the last path part decides: "kernel32" becomes "kernel32.dll", "plain." becomes
    // "plain", "a.b" stays as it is, and "dir.x/lib" still gets ".dll".
    const std::string file = fileNameOf(name);
    if (!file.empty() && file.back() == '.')
        name.pop_back();
    else if (file.find('.') == std::string::npos)
        name += ".dll";
    return name;
}

std::string hostPath(std::string path)
{
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

std::string absolutePath(const std::string &path)
{
    // Falls back to the path as given when realpath fails, for example for a file that does not
    // exist, so comparisons by path still have a value.
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved))
        return resolved;
    return path;
}

bool isFile(const std::string &path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The file of that name in folder, compared without regard to case as the
// Windows file system does; empty when there is none.
std::string findInFolder(const std::string &folder, const std::string &name)
{
    const std::string exact = folder + "/" + name;
    // The exact name is tried first; only when it misses is the folder scanned, and the first
    // regular file matching without case is taken.
    if (isFile(exact))
        return exact;
    std::string found;
    if (DIR *dir = opendir(folder.c_str())) {
        while (dirent *entry = readdir(dir))
            if (sameLibraryName(entry->d_name, name) && isFile(folder + "/" + entry->d_name)) {
                found = folder + "/" + entry->d_name;
                break;
            }
        closedir(dir);
    }
    return found;
}

std::string folderOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    // "a/b.dll" gives "a", "/b.dll" gives "/" and "b.dll" gives ".".
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Every section is at least readable; write and execute come from the section's flags.
uint32_t permissionsOf(uint32_t characteristics)
{
    uint32_t permissions = PermissionRead;
    if (characteristics & formats::PeSection::Write)
        permissions |= PermissionWrite;
    if (characteristics & formats::PeSection::Execute)
        permissions |= PermissionExecute;
    return permissions;
}

// A file the loader could not take as an image: LoadLibraryA answers null.
struct BadImage : HostError {
    using HostError::HostError;
};

// Throws BadImage rather than plain HostError, so loadLibrary turns an unreadable file into a null
// result.
std::vector<uint8_t> readFile(const std::string &path)
{
    std::optional<std::vector<uint8_t>> bytes = formats::readFileBytes(path);
    if (!bytes)
        throw BadImage("cannot open " + path + ": " + std::strerror(errno));
    return std::move(*bytes);
}

// The image of a module file, if it is one the loader can map: a 32-bit x86
// PE32 image whose headers and sections fit its declared size.
formats::PeImage loadableImage(const std::string &path)
{
    std::vector<uint8_t> bytes = readFile(path);
    auto fault = [&](const std::string &what) { return BadImage(path + " " + what); };
    // ELF is tested before parsing so that it gets its own message.
    if (bytes.size() >= 4 && bytes[0] == 0x7f && bytes[1] == 'E' && bytes[2] == 'L' && bytes[3] == 'F')
        throw fault("is an ELF file, not a 32-bit Windows image (the x86 emulator runs the i686 builds)");
    // The lambda turns a parser error into BadImage and keeps the parser's text in the message.
    formats::PeImage file = [&] {
        try {
            return formats::PeImage(std::move(bytes));
        } catch (const formats::PeError &error) {
            throw fault(std::string("is not a valid Windows image: ") + error.what());
        }
    }();
    if (file.machine() == formats::PeMachineAmd64)
        throw fault("is a 64-bit x86 image; the x86 emulator runs 32-bit modules");
    if (file.machine() != formats::PeMachineI386)
        throw fault("is built for machine type " + std::to_string(file.machine()) + ", not 32-bit x86");
    if (file.magic() != formats::PeMagic32)
        throw fault("has no PE32 optional header");
    // 0x10000000 bytes (256 MiB) bound the image the loader will try to map.
    if (file.sizeOfImage() == 0 || file.sizeOfImage() > 0x10000000)
        throw fault("declares an image size of " + std::to_string(file.sizeOfImage()) + " bytes");
    const uint32_t alignment = file.sectionAlignment();
    if (alignment == 0 || (alignment & (alignment - 1)))
        throw fault("has a section alignment that is not a power of two");
    if (file.sizeOfHeaders() > file.sizeOfImage() || file.sizeOfHeaders() > file.bytes().size())
        throw fault("has headers larger than the image or the file");
    // Each section is checked against sizeOfImage in 64 bits so that mapImage can copy it without
    // leaving the mapping.
    for (const formats::PeSection &section : file.sections())
        if (uint64_t(section.virtualAddress) + section.virtualSize > file.sizeOfImage())
            throw fault("has section " + section.name + " beyond the image size");
    return file;
}

} // namespace

std::string fileNameOf(const std::string &path)
{
    const size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

// Library names compare without regard to ASCII case.
bool sameLibraryName(const std::string &a, const std::string &b)
{
    return lower(a) == lower(b);
}

// ---------------------------------------------------------------- process

Process::Process()
{
    // Lets the machine name addresses as module plus offset in its messages.
    machine_.describeAddress = [this](uint32_t address) { return describe(address); };
    // The application itself: a stand-in image for GetModuleHandleA(null).
    auto application = std::make_unique<Image>();
    application->name = "gaugehost.exe";
    application->system = true;
    // System images take successive 64 KiB slots from nextSystemBase_, each with one read-only
    // page that begins with "MZ".
    application->base = nextSystemBase_;
    application->size = ImageAlignment;
    application->references = 1;
    nextSystemBase_ += ImageAlignment;
    machine_.map(application->base, PageSize, PermissionRead);
    machine_.write(application->base, "MZ", 2);
    application_ = application->base;
    images_.push_back(std::move(application));
    machine_.write32(Machine::ProcessBlock + 0x08, application_); // image base of the process
    addSystemLibraries(*this);
}

Process::~Process()
{
    // Set first so that any unload triggered during these detach calls passes 1 as the reserved
    // value, as at process end.
    ending_ = true;
    // Process end: the images still loaded hear it, the last loaded first.
    for (auto image = images_.rbegin(); image != images_.rend(); ++image) {
        // System images have no code to notify, and an image that never finished its attach hears
        // no detach. Nothing is unmapped here; an error from one image is printed and the rest
        // still hear the detach.
        if ((*image)->system || !(*image)->initialised)
            continue;
        try {
            notify(**image, ProcessDetach, 1);
        } catch (const std::exception &error) {
            std::cerr << "gaugehost: " << error.what() << "\n";
        }
    }
}

// The pointers stay valid until the image they point to is unloaded.
std::vector<Image *> Process::images() const
{
    std::vector<Image *> list;
    for (const auto &image : images_)
        list.push_back(image.get());
    return list;
}

// A handle is an image's base address; only an exact base matches.
Image *Process::imageAt(uint32_t handle) const
{
    for (const auto &image : images_)
        if (image->base == handle)
            return image.get();
    return nullptr;
}

// Returns the first image whose range holds the address; system images count too.
Image *Process::imageContaining(uint32_t address) const
{
    for (const auto &image : images_)
        if (image->contains(address))
            return image.get();
    return nullptr;
}

std::string Process::describe(uint32_t address) const
{
    const Image *image = imageContaining(address);
    // Gives the image name, a plus sign and the hex offset, or an empty string for an address in
    // no image, which missingImportStub turns into "the program".
    return image ? image->name + "+" + hex(address - image->base) : std::string();
}

// ---------------------------------------------------------------- system libraries

Image *Process::systemLibrary(const std::string &name) const
{
    for (const auto &image : images_)
        if (image->system && sameLibraryName(image->name, name))
            return image.get();
    return nullptr;
}

// Creates the library's system image on first use; a later call with the same export name replaces
// the earlier address.
void Process::addSystemData(const std::string &library, const std::string &name, uint32_t address)
{
    Image *image = systemLibrary(library);
    if (!image) {
        auto created = std::make_unique<Image>();
        created->name = library;
        created->system = true;
        created->base = nextSystemBase_;
        created->size = ImageAlignment;
        created->references = 1;
        nextSystemBase_ += ImageAlignment;
        machine_.map(created->base, PageSize, PermissionRead);
        machine_.write(created->base, "MZ", 2);
        image = created.get();
        images_.push_back(std::move(created));
    }
    image->exports[name] = address;
}

void Process::addSystemFunction(const std::string &library, const std::string &name, Convention convention,
                                uint32_t argumentCount, HostFunction function)
{
    // The host function is named "library!name", and its address becomes the export that imports
    // resolve to.
    const uint32_t address =
        machine_.addHostFunction(library + "!" + name, convention, argumentCount, std::move(function));
    addSystemData(library, name, address);
}

uint32_t Process::missingImportStub(const std::string &library, const std::string &name)
{
    const std::string full = library + "!" + name;
    // Keyed by the lowercased "library!name", so each distinct import gets one stub however many
    // images ask for it and however they spell its case.
    if (auto found = missingStubs_.find(lower(full)); found != missingStubs_.end())
        return found->second;
    // The stub takes no arguments and fails the machine only when called, naming the caller's
    // module and offset; loading still succeeds.
    const uint32_t address = machine_.addHostFunction(full, Convention::Cdecl, 0, [this, full](HostCall &call) {
        std::string caller = describe(call.returnAddress());
        machine_.fail("x86 emulator: " + (caller.empty() ? std::string("the program") : caller) + " called " + full +
                      ", which the emulator does not provide");
    });
    missingStubs_[lower(full)] = address;
    return address;
}

// ---------------------------------------------------------------- loading

Image &Process::mapImage(const std::string &path, const std::string &name)
{
    const formats::PeImage file = loadableImage(path);
    // Only DLLs load; a program is rejected as BadImage, which loadLibrary reports as a failed
    // initialisation.
    if (!file.isDll())
        throw BadImage(path + " is a program, not a library");

    const uint32_t preferredBase = static_cast<uint32_t>(file.imageBase()); // a PE32 base has 32 bits
    const uint32_t size = roundUp(file.sizeOfImage(), PageSize);
    const bool movable = !file.relocationsStripped() && file.directory(formats::PeRelocations).size != 0;
    // A movable image goes where the loader chooses, as address-space layout
    // randomisation has it, so that its relocations are applied every time;
    // one without relocations can only go to its preferred base.
    std::optional<uint32_t> base;
    // A fixed image gets its preferred base only if that base is 64 KiB aligned and the free range
    // searched for within exactly [preferredBase, preferredBase + size) starts there.
    if (movable)
        base = machine_.findFree(size, ImageAlignment, ImageFloor, ImageLimit);
    else if (preferredBase % ImageAlignment == 0 &&
             machine_.findFree(size, ImageAlignment, preferredBase, preferredBase + size) == preferredBase)
        base = preferredBase;
    if (!base)
        throw HostError(path + ": no room for its image of " + std::to_string(size) + " bytes" +
                        (movable ? "" : " at its fixed base " + hex(preferredBase)));

    auto owned = std::make_unique<Image>();
    Image &image = *owned;
    image.path = path;
    image.name = name;
    image.base = *base;
    image.size = size;
    image.preferredBase = preferredBase;
    image.sections = file.sections();
    // An entry point of 0 means no entry hook, and notify then skips it.
    image.entry = file.entryPoint() ? *base + file.entryPoint() : 0;

    // Mapped writable first so that headers, sections, relocations and import addresses can be
    // written; protectSections sets the final permissions last.
    machine_.map(image.base, size, PermissionRead | PermissionWrite);
    // Listed before the steps below so that imageContaining and dependent loads can see it; the
    // catch removes it again.
    images_.push_back(std::move(owned));
    try {
        machine_.write(image.base, file.bytes().data(), file.sizeOfHeaders());
        for (const formats::PeSection &section : file.sections()) {
            // Copies no more than the raw data, and no more than the virtual size rounded to the
            // smaller of section alignment and page size; the rest of the mapping is not written.
            // Example: raw 0x600 and virtual 0x400 with alignment 0x200 below the page size copy
            // 0x400.
            const uint32_t length = std::min(
                section.rawSize, roundUp(section.virtualSize, std::min<uint32_t>(file.sectionAlignment(), PageSize)));
            if (length)
                machine_.write(image.base + section.virtualAddress, file.bytes().data() + section.rawOffset, length);
        }
        // delta is taken modulo 2^32, so an image placed below its preferred base still adds
        // correctly.
        if (image.base != preferredBase)
            relocate(image, file, image.base - preferredBase);
        readExports(image, file);
        resolveImports(image, file);
        // The TLS directory holds absolute addresses, so setUpTls must follow relocation;
        // protectSections must come last because every step before it writes into the image.
        setUpTls(image, file);
        protectSections(image, file);
    } catch (...) {
        // Unwinding releases the libraries resolveImports loaded, unmaps and drops the image, then
        // rethrows the original error.
        for (Image *dependency : image.dependencies)
            freeLibrary(dependency->base);
        machine_.unmap(image.base, image.size);
        images_.erase(std::find_if(images_.begin(), images_.end(), [&](const auto &i) { return i.get() == &image; }));
        throw;
    }
    return image;
}

void Process::relocate(Image &image, const formats::PeImage &file, uint32_t delta)
{
    const formats::PeDirectory directory = file.directory(formats::PeRelocations);
    if (directory.size == 0)
        throw HostError(image.path + " has no base relocations to move it from " + hex(image.preferredBase));
    uint32_t at = image.base + directory.rva;
    const uint32_t end = at + directory.size;
    // Each block is an 8-byte header (page RVA, then block size including the header) followed by
    // 16-bit entries; a block size under 8 or one running past the directory stops the load.
    while (at + 8 <= end) {
        const uint32_t page = machine_.read32(at);
        const uint32_t blockSize = machine_.read32(at + 4);
        if (blockSize < 8 || at + blockSize > end)
            throw HostError(image.path + " has a malformed base relocation block at " + hex(at - image.base));
        for (uint32_t entry = at + 8; entry + 2 <= at + blockSize; entry += 2) {
            uint16_t word = 0;
            machine_.read(entry, &word, 2);
            // The top 4 bits are the type and the low 12 bits the offset in the page: 0x3123 in
            // the block for page 0x2000 patches the 32-bit word at base + 0x2123.
            const uint32_t type = word >> 12;
            const uint32_t target = image.base + page + (word & 0xfff);
            // Padding entries are not checked; every other entry's target must lie in the image.
            if (type != 0 && !image.contains(target))
                throw HostError(image.path + " relocates an address outside its image");
            switch (type) {
            case 0: // padding
                break;
            case 3: // the whole 32-bit word
                machine_.write32(target, machine_.read32(target) + delta);
                break;
            case 1: { // the high half
                uint16_t half = 0;
                machine_.read(target, &half, 2);
                // Type 1 adds the high 16 bits of delta: a move of 0x00230000 adds 0x23.
                half = static_cast<uint16_t>(half + (delta >> 16));
                machine_.write(target, &half, 2);
                break;
            }
            case 2: { // the low half
                uint16_t half = 0;
                machine_.read(target, &half, 2);
                // Type 2 adds only the low 16 bits of delta.
                half = static_cast<uint16_t>(half + (delta & 0xffff));
                machine_.write(target, &half, 2);
                break;
            }
            default:
                throw HostError(image.path + " uses base relocation type " + std::to_string(type) +
                                ", which 32-bit x86 images do not");
            }
        }
        at += blockSize;
    }
}

void Process::readExports(Image &image, const formats::PeImage &file)
{
    const formats::PeDirectory directory = file.directory(formats::PeExports);
    if (directory.size == 0)
        return;
    // Export directory fields: ordinal base at 16, counts at 20 and 24, and the RVAs of the
    // address, name and name-ordinal tables at 28, 32 and 36.
    const uint32_t table = image.base + directory.rva;
    const uint32_t ordinalBase = machine_.read32(table + 16);
    const uint32_t functionCount = machine_.read32(table + 20);
    const uint32_t nameCount = machine_.read32(table + 24);
    const uint32_t functions = image.base + machine_.read32(table + 28);
    const uint32_t names = image.base + machine_.read32(table + 32);
    const uint32_t nameOrdinals = image.base + machine_.read32(table + 36);
    // Bounds the count so the name vector stays small; there cannot be more names than functions.
    if (functionCount > 65536 || nameCount > functionCount)
        throw HostError(image.path + " has a malformed export table");
    std::vector<std::string> nameOf(functionCount);
    // Each name-ordinal entry is a 16-bit index into the address table, not an ordinal, and it
    // must be below functionCount.
    for (uint32_t i = 0; i < nameCount; ++i) {
        uint16_t index = 0;
        machine_.read(nameOrdinals + 2 * i, &index, 2);
        auto name = machine_.readText(image.base + machine_.read32(names + 4 * i), 4096);
        if (!name || index >= functionCount)
            throw HostError(image.path + " has a malformed export name");
        nameOf[index] = *name;
    }
    for (uint32_t i = 0; i < functionCount; ++i) {
        const uint32_t rva = machine_.read32(functions + 4 * i);
        // A zero entry is an unused ordinal and exports nothing.
        if (rva == 0)
            continue;
        // Unnamed exports are keyed as "#" plus their ordinal, so index 2 with base 1 gives "#3",
        // the same form resolveImports uses for ordinal imports.
        const std::string name = nameOf[i].empty() ? "#" + std::to_string(ordinalBase + i) : nameOf[i];
        image.ordinals[ordinalBase + i] = name;
        // An address inside the export directory points to a forwarder string rather than code.
        // That string goes into forwarders and the export is stored as 0, which procAddress reads
        // as a cue to follow the forwarder. ordinalAddresses gets no entry for it, so a lookup by
        // ordinal goes through the name.
        if (rva >= directory.rva && rva < directory.rva + directory.size) {
            auto target = machine_.readText(image.base + rva, 4096);
            image.forwarders[name] = target.value_or("");
            image.exports[name] = 0;
        } else {
            image.exports[name] = image.base + rva;
            image.ordinalAddresses[ordinalBase + i] = image.base + rva;
        }
    }
}

void Process::resolveImports(Image &image, const formats::PeImage &file)
{
    const formats::PeDirectory directory = file.directory(formats::PeImports);
    if (directory.size == 0)
        return;
    // Import descriptors are 20 bytes: lookup table RVA at 0, name RVA at 12 and address table RVA
    // at 16. The list ends at an entry with neither a name nor an address table.
    for (uint32_t descriptor = image.base + directory.rva;; descriptor += 20) {
        const uint32_t lookup = machine_.read32(descriptor);
        const uint32_t nameAddress = machine_.read32(descriptor + 12);
        const uint32_t addresses = machine_.read32(descriptor + 16);
        if (nameAddress == 0 && addresses == 0)
            break;
        const auto library = machine_.readText(image.base + nameAddress, 4096);
        if (!library)
            throw HostError(image.path + " has a malformed import table");
        // Host-provided libraries are matched first, by name without case; only otherwise is a
        // file loaded.
        Image *source = systemLibrary(*library);
        if (!source) {
            // Another library of files: loaded (and initialised) first, and
            // held while this image lives.
            source = loadLibrary(*library, image.base);
            // loadLibrary has already counted the reference, and keeping it in dependencies is
            // what lets unload release it. A library that is not found leaves source null, so
            // every import from it gets a stub.
            if (source)
                image.dependencies.push_back(source);
        }
        // Names come from the lookup table when there is one, otherwise from the address table
        // itself, which is then overwritten entry by entry.
        const uint32_t names = image.base + (lookup ? lookup : addresses);
        for (uint32_t i = 0; i < MaxImports; ++i) {
            const uint32_t entry = machine_.read32(names + 4 * i);
            if (entry == 0)
                break;
            std::string name;
            uint32_t address = 0;
            // With the high bit set, the low 16 bits are an ordinal. Otherwise the entry is the
            // RVA of a hint/name record, whose name starts after the 2-byte hint.
            if (entry & 0x80000000u) {
                const uint32_t ordinal = entry & 0xffff;
                name = "#" + std::to_string(ordinal);
                if (source)
                    address = procAddress(*source, ordinal);
            } else {
                auto text = machine_.readText(image.base + entry + 2, 4096);
                if (!text)
                    throw HostError(image.path + " has a malformed import name");
                name = *text;
                if (source)
                    address = procAddress(*source, name);
            }
            // Anything unresolved gets a stub that fails only if called, and is recorded in
            // missingImports.
            if (!address) {
                address = missingImportStub(*library, name);
                image.missingImports.push_back(*library + "!" + name);
            }
            machine_.write32(image.base + addresses + 4 * i, address);
        }
    }
}

void Process::setUpTls(Image &image, const formats::PeImage &file)
{
    const formats::PeDirectory directory = file.directory(formats::PeTls);
    // A 32-bit TLS directory is 24 bytes; a shorter one counts as no TLS.
    if (directory.size < 24)
        return;
    const uint32_t at = image.base + directory.rva;
    // start, end, the index address and the callback list are absolute addresses that relocate has
    // already moved.
    const uint32_t start = machine_.read32(at), end = machine_.read32(at + 4);
    const uint32_t indexAddress = machine_.read32(at + 8), callbacks = machine_.read32(at + 12);
    const uint32_t zeroFill = machine_.read32(at + 16);
    // The template and the zero fill are each limited to 1 MiB.
    if (end < start || end - start > 0x100000 || zeroFill > 0x100000)
        throw HostError(image.path + " has a malformed thread-local storage directory");
    size_t index = 0;
    // Takes the lowest free index, growing the list by one when all are in use, up to
    // TlsSlotCount.
    while (index < tlsIndexes_.size() && tlsIndexes_[index])
        ++index;
    if (index >= Machine::TlsSlotCount)
        throw HostError(image.path + ": no thread-local storage index left");
    if (index == tlsIndexes_.size())
        tlsIndexes_.push_back(false);
    tlsIndexes_[index] = true;
    image.tlsIndex = static_cast<int>(index);
    // The block holds the template followed by the zero-fill area, and is at least 4 bytes; only
    // the template is copied in.
    image.tlsBlock = allocate(std::max<uint32_t>(end - start + zeroFill, 4));
    if (!image.tlsBlock)
        throw HostError(image.path + ": no memory for its thread-local storage");
    if (end > start)
        machine_.write(image.tlsBlock, machine_.readBytes(start, end - start).data(), end - start);
    // Publishes the block in the TLS array at the image's index, then stores the index where the
    // image asked for it.
    machine_.write32(Machine::TlsArray + 4 * static_cast<uint32_t>(index), image.tlsBlock);
    if (indexAddress)
        machine_.write32(indexAddress, static_cast<uint32_t>(index));
    // The callback list ends at a zero entry and is read for at most 64 entries.
    for (uint32_t i = 0; callbacks && i < MaxTlsCallbacks; ++i) {
        const uint32_t callback = machine_.read32(callbacks + 4 * i);
        if (callback == 0)
            break;
        image.tlsCallbacks.push_back(callback);
    }
}

void Process::protectSections(Image &image, const formats::PeImage &file)
{
    if (file.sectionAlignment() < PageSize) {
        // Sections share pages: the whole image is one writable, executable range.
        machine_.protect(image.base, image.size, PermissionRead | PermissionWrite | PermissionExecute);
        return;
    }
    // Otherwise headers and gaps become read-only, and each section gets its own flags, with its
    // size rounded up to whole pages.
    machine_.protect(image.base, image.size, PermissionRead);
    for (const formats::PeSection &section : file.sections()) {
        const uint32_t begin = image.base + section.virtualAddress;
        const uint32_t size = roundUp(section.virtualSize, PageSize);
        if (size)
            machine_.protect(begin, size, permissionsOf(section.characteristics));
    }
}

void Process::notify(Image &image, DllReason reason, uint32_t reserved)
{
    // Arguments as for DllMain: module handle, reason and reserved, where reserved is 1 at process
    // end.
    const std::vector<uint32_t> arguments{image.base, reason, reserved};
    const char *what = reason == ProcessAttach ? "process attach" : "process detach";
    // On attach the TLS callbacks run before the entry hook; on detach they run after it.
    if (reason == ProcessAttach)
        for (uint32_t callback : image.tlsCallbacks)
            callStdcall(callback, arguments, image.name + " thread-local storage callback (" + what + ")");
    if (image.entry) {
        const uint32_t result = callStdcall(image.entry, arguments, image.name + " entry hook (" + what + ")");
        // Only an attach that returns 0 is refused; the result of a detach is ignored.
        if (reason == ProcessAttach && result == 0)
            throw BadImage(image.path + ": its entry hook refused the process attach (returned 0)");
    }
    if (reason == ProcessDetach)
        for (uint32_t callback : image.tlsCallbacks)
            callStdcall(callback, arguments, image.name + " thread-local storage callback (" + what + ")");
}

Image &Process::loadAndInitialise(const std::string &path)
{
    // The name is the file part of the path, and the path becomes absolute so that later loads of
    // the same file find this image.
    Image &image = mapImage(path, fileNameOf(path));
    image.path = absolutePath(path);
    image.references = 1;
    try {
        notify(image, ProcessAttach, 0);
    } catch (const BadImage &) {
        // Refused: the image hears the detach and goes away again.
        image.initialised = true;
        try {
            notify(image, ProcessDetach, 0);
        } catch (...) {
        }
        image.initialised = false;
        unload(image);
        throw;
    } catch (...) {
        // Any other failure unloads without a detach, since initialised is still false.
        unload(image);
        throw;
    }
    image.initialised = true;
    return image;
}

Image &Process::loadFile(const std::string &path)
{
    // Takes a host path with either slash. A file already loaded from the same absolute path is
    // shared and its count raised; otherwise it is loaded with one reference.
    const std::string file = hostPath(path);
    if (!isFile(file))
        throw HostError("cannot open " + path + ": no such file");
    const std::string absolute = absolutePath(file);
    for (const auto &image : images_)
        if (!image->system && image->path == absolute) {
            ++image->references;
            return *image;
        }
    return loadAndInitialise(file);
}

Image *Process::findFile(const std::string &fileName, uint32_t callerAddress)
{
    // Searches the calling image's folder first, when the caller is a loaded file, then the
    // current directory.
    std::vector<std::string> folders;
    if (const Image *caller = imageContaining(callerAddress); caller && !caller->system)
        folders.push_back(folderOf(caller->path));
    char here[PATH_MAX];
    if (getcwd(here, sizeof here))
        folders.push_back(here);
    // A found file is loaded fresh; loadLibrary has already checked the loaded names before
    // calling this.
    for (const std::string &folder : folders) {
        const std::string found = findInFolder(folder, fileName);
        if (!found.empty())
            return &loadAndInitialise(found);
    }
    return nullptr;
}

Image *Process::loadLibrary(const std::string &name, uint32_t callerAddress)
{
    // Sets the last error on each outcome it returns: invalid parameter for an empty name, not
    // found, success, or initialisation failure for BadImage. Any other HostError propagates.
    if (name.empty()) {
        setLastError(ErrorInvalidParameter);
        return nullptr;
    }
    const std::string file = libraryFileName(hostPath(name));
    try {
        Image *image = nullptr;
        // A name with a slash is resolved as a path and matched against loaded files by absolute
        // path. A bare name is matched by file name, system libraries included, and only then
        // searched for.
        if (hasSeparator(name)) {
            const std::string absolute = absolutePath(file);
            for (const auto &loaded : images_)
                if (!loaded->system && loaded->path == absolute)
                    image = loaded.get();
            if (image)
                ++image->references;
            else if (isFile(file))
                image = &loadAndInitialise(file);
        } else if ((image = loadedLibrary(file))) {
            // System images also have their count raised here, though freeLibrary never lowers it.
            ++image->references;
        } else {
            image = findFile(file, callerAddress);
        }
        if (!image) {
            setLastError(ErrorModNotFound);
            return nullptr;
        }
        setLastError(ErrorSuccess);
        return image;
    } catch (const BadImage &error) {
        // A file that is no loadable image, or whose entry hook refused:
        // the call fails as LoadLibraryA fails.
        setLastError(ErrorDllInitFailed);
        return nullptr;
    }
}

Image *Process::loadedLibrary(const std::string &name) const
{
    if (name.empty())
        return nullptr;
    // Normalised as in loadLibrary, so "user32" matches an image named "USER32.dll".
    const std::string file = libraryFileName(hostPath(name));
    if (hasSeparator(name)) {
        const std::string absolute = absolutePath(file);
        for (const auto &image : images_)
            if (!image->system && image->path == absolute)
                return image.get();
        return nullptr;
    }
    for (const auto &image : images_)
        if (sameLibraryName(image->name, fileNameOf(file)))
            return image.get();
    return nullptr;
}

uint32_t Process::procAddress(Image &image, const std::string &name)
{
    const auto found = image.exports.find(name);
    if (found == image.exports.end())
        return 0;
    if (found->second)
        return found->second;
    // A forwarder: "LIBRARY.name" or "LIBRARY.#ordinal".
    const std::string &target = image.forwarders[name];
    const size_t dot = target.find('.');
    if (dot == std::string::npos)
        return 0;
    // The library part gets ".dll" added by loadedLibrary and loadLibrary, and when absent it is
    // loaded with this image's folder searched first.
    Image *library = loadedLibrary(target.substr(0, dot));
    if (!library)
        library = loadLibrary(target.substr(0, dot), image.base);
    if (!library)
        return 0;
    const std::string entry = target.substr(dot + 1);
    // A "#" entry is an ordinal: "LIB.#12" goes to ordinal 12.
    if (!entry.empty() && entry[0] == '#')
        return procAddress(*library, static_cast<uint32_t>(std::strtoul(entry.c_str() + 1, nullptr, 10)));
    return procAddress(*library, entry);
}

uint32_t Process::procAddress(Image &image, uint32_t ordinal)
{
    // Direct addresses come first; forwarded and other entries known only by name go through the
    // name lookup.
    if (auto found = image.ordinalAddresses.find(ordinal); found != image.ordinalAddresses.end())
        return found->second;
    if (auto named = image.ordinals.find(ordinal); named != image.ordinals.end())
        return procAddress(image, named->second);
    return 0;
}

bool Process::freeLibrary(uint32_t handle)
{
    Image *image = imageAt(handle);
    if (!image) {
        setLastError(ErrorInvalidHandle);
        return false;
    }
    // System images are never counted down or unloaded.
    if (image->system)
        return true;
    // The image is unloaded when its count reaches zero, after which its handle no longer matches
    // any image.
    if (--image->references == 0)
        unload(*image);
    return true;
}

void Process::unload(Image &image)
{
    // Unmapped whatever the detach does; its error still reaches the caller.
    std::exception_ptr error;
    // Cleared before the detach so that the detach is sent at most once.
    if (image.initialised) {
        image.initialised = false;
        try {
            notify(image, ProcessDetach, ending_ ? 1 : 0);
        } catch (...) {
            error = std::current_exception();
        }
    }
    // The TLS slot is emptied and marked free, and its block goes back to the heap.
    if (image.tlsIndex >= 0) {
        machine_.write32(Machine::TlsArray + 4 * static_cast<uint32_t>(image.tlsIndex), 0);
        tlsIndexes_[static_cast<size_t>(image.tlsIndex)] = false;
        release(image.tlsBlock);
    }
    // Copied because erasing the image from images_ destroys it; the dependencies are released
    // afterwards, so a library is unmapped only after the images that use it.
    const std::vector<Image *> dependencies = image.dependencies;
    machine_.unmap(image.base, image.size);
    images_.erase(std::find_if(images_.begin(), images_.end(), [&](const auto &i) { return i.get() == &image; }));
    for (Image *dependency : dependencies)
        freeLibrary(dependency->base);
    if (error)
        std::rethrow_exception(error);
}

// ---------------------------------------------------------------- heap

uint32_t Process::allocate(uint32_t size)
{
    // Sizes round up to 16, so 1 gives 16 and 20 gives 32; a size near 2^32 rounds to 0 and fails
    // here.
    size = roundUp(std::max<uint32_t>(size, 1), 16);
    if (size == 0 || size > HeapLimit - HeapBase)
        return 0;
    // First fit over the free blocks in address order; whatever a larger block has left over stays
    // free just past the part taken.
    for (auto block = heapFree_.begin(); block != heapFree_.end(); ++block) {
        if (block->second < size)
            continue;
        const uint32_t address = block->first;
        const uint32_t left = block->second - size;
        heapFree_.erase(block);
        if (left)
            heapFree_[address + size] = left;
        heapUsed_[address] = size;
        return address;
    }
    // When no free block fits, the top grows and further 1 MiB steps are mapped until the mapping
    // covers it.
    if (heapTop_ + uint64_t(size) > HeapLimit)
        return 0;
    const uint32_t address = heapTop_;
    heapTop_ += size;
    while (heapMapped_ < heapTop_) {
        machine_.map(heapMapped_, HeapStep, PermissionRead | PermissionWrite);
        heapMapped_ += HeapStep;
    }
    heapUsed_[address] = size;
    return address;
}

bool Process::release(uint32_t address)
{
    // Only the start of a live allocation is accepted; any other address returns false and changes
    // nothing.
    const auto used = heapUsed_.find(address);
    if (used == heapUsed_.end())
        return false;
    uint32_t begin = address, size = used->second;
    heapUsed_.erase(used);
    // Merge with the free neighbours.
    if (auto after = heapFree_.find(begin + size); after != heapFree_.end()) {
        size += after->second;
        heapFree_.erase(after);
    }
    if (auto before = heapFree_.lower_bound(begin); before != heapFree_.begin()) {
        --before;
        if (before->first + before->second == begin) {
            begin = before->first;
            size += before->second;
            heapFree_.erase(before);
        }
    }
    heapFree_[begin] = size;
    return true;
}

// Returns 0 for an address that does not start a live block.
uint32_t Process::allocationSize(uint32_t address) const
{
    const auto used = heapUsed_.find(address);
    return used == heapUsed_.end() ? 0 : used->second;
}

uint64_t Process::heapInUse() const
{
    uint64_t bytes = 0;
    for (const auto &[address, size] : heapUsed_)
        bytes += size;
    return bytes;
}

uint32_t Process::lastError() const
{
    // The last error lives in the emulated thread block at TebLastError, not in the Process.
    return machine_.read32(Machine::ThreadBlock + Machine::TebLastError);
}

void Process::setLastError(uint32_t error)
{
    machine_.write32(Machine::ThreadBlock + Machine::TebLastError, error);
}

} // namespace host::emu
