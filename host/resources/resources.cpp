/*
 * Extracts palette bitmaps from module files. readModuleBitmaps checks the magic bytes: an ELF
 * file goes to readElfBitmaps, which finds the bitmap section and passes it to readBitmapBlob, and
 * a PE file goes to readPeBitmaps. The blob's entries are BMP files, which decodeBmpFile handles;
 * the PE resources are bare DIBs, which decodeDib handles. Both reach decode, which checks the
 * header, the palette and every pixel index before building a BitmapResource. Every failure is a
 * ResourceError, and readModuleBitmaps prefixes the module's name to it.
 */
#include "resources.h"

#include "bitmap_blob.h"
#include "byte_reader.h"
#include "file_bytes.h"
#include "pe_image.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

namespace host {
namespace {

// Reads bitmap data: a field that does not fit, and anything else wrong
// with the data, is a ResourceError naming the data.
class Reader : public formats::ByteReader<ResourceError> {
public:
    using ByteReader::ByteReader;

    // where() is the label the Reader was built with ("ELF module", "BMP file", ...), so each
    // message names the data it came from.
    [[noreturn]] void fail(const std::string &message) const
    {
        throw ResourceError(std::string(where()) + ": " + message);
    }
};

// ---- Bitmaps ---------------------------------------------------------------

constexpr uint32_t BmpFileHeaderSize = 14;
constexpr uint32_t InfoHeaderSize = 40;

// Decodes a DIB whose info header starts at infoAt. pixelsAt is where the
// pixel rows begin, or 0 for "right after the palette" (a BITMAP resource).
BitmapResource decode(const Reader &in, uint64_t infoAt, uint64_t pixelsAt, int32_t id)
{
    // Only the 40-byte info header fields are read; larger headers are accepted and skipped, up to
    // 1024 bytes, because the palette starts at infoAt + headerSize.
    const uint32_t headerSize = in.u32(infoAt, "bitmap header size");
    if (headerSize < InfoHeaderSize || headerSize > 1024)
        in.fail("bitmap " + std::to_string(id) + " has an unsupported header size " + std::to_string(headerSize));
    const int64_t width = in.i32(infoAt + 4, "bitmap width");
    const int64_t rawHeight = in.i32(infoAt + 8, "bitmap height");
    const uint16_t planes = in.u16(infoAt + 12, "bitmap planes");
    const uint16_t bits = in.u16(infoAt + 14, "bitmap bits per pixel");
    const uint32_t compression = in.u32(infoAt + 16, "bitmap compression");
    const uint32_t coloursUsed = in.u32(infoAt + 32, "bitmap colour count");

    // A negative height means the rows are stored top-down; a positive height means bottom-up.
    const bool topDown = rawHeight < 0;
    const int64_t height = topDown ? -rawHeight : rawHeight;
    const std::string name = "bitmap " + std::to_string(id);
    // Both sides are capped at MaxBitmapSide before they are multiplied, so width * height is at
    // most 2^28 and cannot overflow int64.
    if (width <= 0 || height <= 0 || width > MaxBitmapSide || height > MaxBitmapSide ||
        static_cast<uint64_t>(width * height) > MaxBitmapPixels)
        in.fail(name + " has an unusable size " + std::to_string(width) + " x " + std::to_string(rawHeight));
    if (planes != 1)
        in.fail(name + " has " + std::to_string(planes) + " planes");
    if (bits != 1 && bits != 4 && bits != 8)
        in.fail(name + " has " + std::to_string(bits) + " bits per pixel; only palette bitmaps are read");
    if (compression != 0)
        in.fail(name + " is compressed");
    const uint32_t maxColours = 1u << bits;
    // A colour count of 0 means a full palette of 1 << bits. For example, 8 bits gives 256
    // entries.
    const uint32_t colours = coloursUsed == 0 ? maxColours : coloursUsed;
    if (colours > maxColours)
        in.fail(name + " claims " + std::to_string(coloursUsed) + " palette colours");

    BitmapResource bitmap;
    bitmap.id = id;
    bitmap.width = static_cast<int32_t>(width);
    bitmap.height = static_cast<int32_t>(height);
    bitmap.bitsPerPixel = bits;
    bitmap.paletteSize = static_cast<int>(colours);
    const uint64_t paletteAt = infoAt + headerSize;
    // Palette entries are four bytes stored blue, green, red, reserved, which is why they are read
    // back to front.
    const std::span<const uint8_t> palette = in.sub(paletteAt, 4ull * colours, "bitmap palette");
    for (uint32_t i = 0; i < colours; ++i)
        bitmap.palette.push_back({palette[4 * i + 2], palette[4 * i + 1], palette[4 * i]});

    // Rows are padded to whole 32-bit words. For example, a width of 10 at 4 bits is 40 bits,
    // which rounds up to 2 words, so the stride is 8 bytes.
    const uint64_t stride = ((static_cast<uint64_t>(width) * bits + 31) / 32) * 4;
    // A BITMAP resource has no pixel offset, so its rows start right after the palette.
    const uint64_t rowsAt = pixelsAt ? pixelsAt : paletteAt + 4ull * colours;
    const std::span<const uint8_t> rows = in.sub(rowsAt, stride * height, "bitmap pixels");
    bitmap.pixels.resize(static_cast<size_t>(width * height));
    for (int64_t y = 0; y < height; ++y) {
        // Bottom-up files are flipped here, so pixels always holds top-down rows.
        const uint8_t *row = rows.data() + stride * (topDown ? y : height - 1 - y);
        uint8_t *out = bitmap.pixels.data() + y * width;
        for (int64_t x = 0; x < width; ++x) {
            uint8_t index = 0;
            switch (bits) {
            case 8:
                index = row[x];
                break;
            case 4:
                // An even x takes the high nibble and an odd x the low one.
                index = (row[x / 2] >> (x % 2 ? 0 : 4)) & 0x0f;
                break;
            default:
                // The leftmost pixel is in the byte's most significant bit.
                index = (row[x / 8] >> (7 - x % 8)) & 0x01;
                break;
            }
            // Each index is checked against the palette, so colourAt never reads past the palette
            // vector.
            if (index >= colours)
                in.fail(name + " uses colour " + std::to_string(index) + " beyond its palette of " +
                        std::to_string(colours));
            out[x] = index;
        }
    }
    return bitmap;
}

// ---- ELF -------------------------------------------------------------------

constexpr uint32_t SectionTypeNoBits = 8;

struct ElfSection {
    uint32_t name;
    uint32_t type;
    uint64_t offset;
    uint64_t size;
    uint32_t link;
};

std::vector<BitmapResource> readElfBitmaps(std::span<const uint8_t> file)
{
    const Reader in(file, "ELF module");
    in.require(0, 16, "ELF identification");
    // Byte 4 gives the class (1 for 32-bit, 2 for 64-bit) and byte 5 the byte order; only
    // little-endian files are read.
    const uint8_t elfClass = file[4];
    if (elfClass != 1 && elfClass != 2)
        in.fail("unknown ELF class " + std::to_string(elfClass));
    if (file[5] != 1)
        in.fail("not a little-endian ELF file");
    const bool wide = elfClass == 2;

    // These are the standard ELF header fields for the section table's offset, entry size, entry
    // count and name-table index. Their positions depend on the class.
    const uint64_t tableAt = wide ? in.u64(0x28, "section table offset") : in.u32(0x20, "section table offset");
    const uint16_t entrySize = in.u16(wide ? 0x3A : 0x2E, "section entry size");
    uint64_t count = in.u16(wide ? 0x3C : 0x30, "section count");
    uint32_t namesIndex = in.u16(wide ? 0x3E : 0x32, "section name index");
    // A section table offset of 0 means the file has no sections, so there is nothing to find.
    if (tableAt == 0)
        return {};
    // The entry is checked against the full size of a section header, so that every field the
    // section lambda reads lies inside the entry.
    if (entrySize < (wide ? 64u : 40u))
        in.fail("section headers of " + std::to_string(entrySize) + " bytes");

    auto section = [&](uint64_t index) {
        const uint64_t at = tableAt + index * entrySize;
        in.require(at, entrySize, "section header");
        ElfSection s{};
        s.name = in.u32(at, "section name");
        s.type = in.u32(at + 4, "section type");
        // Offset and size are 8-byte fields in 64-bit files and 4-byte fields in 32-bit files.
        s.offset = wide ? in.u64(at + 24, "section offset") : in.u32(at + 16, "section offset");
        s.size = wide ? in.u64(at + 32, "section size") : in.u32(at + 20, "section size");
        s.link = in.u32(at + (wide ? 40 : 24), "section link");
        return s;
    };
    // Extended numbering: section 0 holds the real count and name index.
    if (count == 0)
        count = section(0).size;
    if (namesIndex == 0xffff)
        namesIndex = section(0).link;
    // The whole table is required to lie in the file before any index up to count is used.
    in.require(tableAt, count * entrySize, "section table");
    if (namesIndex >= count)
        in.fail("section name table index out of range");
    const ElfSection names = section(namesIndex);
    const std::span<const uint8_t> nameBytes = in.sub(names.offset, names.size, "section name table");

    const std::string wanted = gauge_bitmaps::SectionName;
    for (uint64_t i = 0; i < count; ++i) {
        const ElfSection s = section(i);
        // Names are offsets into the section name table. A name outside it, or one without a zero
        // before the end, is skipped instead of rejected.
        if (s.name >= nameBytes.size())
            continue;
        const auto *start = nameBytes.data() + s.name;
        const auto *end = std::find(start, nameBytes.data() + nameBytes.size(), 0);
        if (end == nameBytes.data() + nameBytes.size())
            continue; // an unterminated name is no name of ours
        if (std::string(reinterpret_cast<const char *>(start), end - start) != wanted)
            continue;
        // A section of type 8 takes no space in the file, so its offset and size describe no bytes
        // to read.
        if (s.type == SectionTypeNoBits)
            in.fail("section " + wanted + " holds no data");
        // The first section with the wanted name is used.
        return readBitmapBlob(in.sub(s.offset, s.size, "bitmap section"));
    }
    return {};
}

} // namespace

std::vector<BitmapResource> readPeBitmaps(std::span<const uint8_t> file)
{
    std::vector<BitmapResource> bitmaps;
    try {
        // PeImage takes its own copy of the bytes; its PeError is converted below so that callers
        // only see ResourceError.
        const formats::PeImage image(std::vector<uint8_t>(file.begin(), file.end()));
        std::set<int32_t> seen;
        for (const formats::PeResource &resource : image.resources()) {
            // Numbered bitmaps only, in the first language listed.
            if (resource.type != formats::PeResourceBitmap || !resource.name.empty() || resource.id > 0xffff)
                continue;
            const int32_t id = static_cast<int32_t>(resource.id);
            // If an id has more than one entry, only the first one listed is kept.
            if (!seen.insert(id).second)
                continue;
            bitmaps.push_back(decodeDib(image.bytesAt(resource.dataRva, resource.dataSize), id));
        }
    } catch (const formats::PeError &error) {
        throw ResourceError(std::string("PE module: ") + error.what());
    }
    // Sorts by id, so that the result is in ascending id order.
    std::sort(bitmaps.begin(), bitmaps.end(),
              [](const BitmapResource &a, const BitmapResource &b) { return a.id < b.id; });
    return bitmaps;
}

BitmapResource decodeBmpFile(std::span<const uint8_t> bytes, int32_t id)
{
    const Reader in(bytes, "BMP file");
    // 0x4D42 is "BM" read as a little-endian 16-bit value.
    if (in.u16(0, "BMP signature") != 0x4D42)
        in.fail("bitmap " + std::to_string(id) + " has no BMP signature");
    // Byte 10 holds where the pixel rows start. It must come after the 14-byte file header and the
    // 40-byte info header.
    const uint32_t pixelsAt = in.u32(10, "BMP pixel offset");
    if (pixelsAt < BmpFileHeaderSize + InfoHeaderSize)
        in.fail("bitmap " + std::to_string(id) + " has its pixels inside its header");
    return decode(in, BmpFileHeaderSize, pixelsAt, id);
}

BitmapResource decodeDib(std::span<const uint8_t> bytes, int32_t id)
{
    return decode(Reader(bytes, "bitmap resource"), 0, 0, id);
}

std::vector<BitmapResource> readBitmapBlob(std::span<const uint8_t> blob)
{
    using namespace gauge_bitmaps;
    const Reader in(blob, "bitmap section");
    in.require(0, HeaderSize, "blob header");
    // The blob starts with Magic, followed by the version at byte 4 and the entry count at byte 8;
    // the entries come after HeaderSize.
    if (!std::equal(std::begin(Magic), std::end(Magic), blob.begin()))
        in.fail("bad magic");
    const uint32_t version = in.u32(4, "blob version");
    if (version != FormatVersion)
        in.fail("unknown format version " + std::to_string(version));
    const uint32_t count = in.u32(8, "entry count");
    // The count is widened to 64 bits before it is multiplied, and the whole index is required to
    // lie in the blob before any entry is read.
    in.require(HeaderSize, uint64_t(count) * EntrySize, "blob index");
    std::vector<BitmapResource> bitmaps;
    std::set<int32_t> seen;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = HeaderSize + uint64_t(i) * EntrySize;
        const int32_t id = in.i32(at, "entry id");
        // Each entry's offset and size are relative to the blob's start, and sub checks that they
        // lie inside it.
        const uint32_t offset = in.u32(at + 4, "entry offset");
        const uint32_t size = in.u32(at + 8, "entry size");
        // Unlike the PE reader, which keeps the first of two duplicates, a blob that lists an id
        // twice is rejected.
        if (!seen.insert(id).second)
            in.fail("bitmap " + std::to_string(id) + " is listed twice");
        bitmaps.push_back(decodeBmpFile(in.sub(offset, size, "bitmap data"), id));
    }
    std::sort(bitmaps.begin(), bitmaps.end(),
              [](const BitmapResource &a, const BitmapResource &b) { return a.id < b.id; });
    return bitmaps;
}

std::vector<BitmapResource> readModuleBitmaps(std::span<const uint8_t> file, const std::string &name)
{
    try {
        // The magic bytes decide the format. A file too short for either magic, or one with
        // neither, falls through to the error below.
        if (file.size() >= 4 && file[0] == 0x7f && file[1] == 'E' && file[2] == 'L' && file[3] == 'F')
            return readElfBitmaps(file);
        if (file.size() >= 2 && file[0] == 'M' && file[1] == 'Z')
            return readPeBitmaps(file);
    } catch (const ResourceError &error) {
        // Prefixes the module's name; the message already names the part of the data that failed.
        throw ResourceError(name + ": " + error.what());
    }
    throw ResourceError(name + ": not a module file (neither ELF nor PE)");
}

std::vector<BitmapResource> readModuleBitmaps(const std::string &path)
{
    const std::optional<std::vector<uint8_t>> bytes = formats::readFileBytes(path);
    if (!bytes)
        throw ResourceError(path + ": cannot open the file");
    return readModuleBitmaps(*bytes, path);
}

} // namespace host
