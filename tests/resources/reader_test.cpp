// The module bitmap reader on small synthetic files: BMP rows and
// palettes, the ELF section and blob, the PE resource tree, and malformed
// input of every kind, which must give a ResourceError and never a read
// outside the file.
#include "../formats/synthetic_pe.h"
#include "bitmap_blob.h"
#include "resources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using synthetic_pe::Bytes;
using synthetic_pe::dllWithBitmap;
using synthetic_pe::Pe;
using synthetic_pe::put16;
using synthetic_pe::put32;
using synthetic_pe::put64;

// A DIB: info header, palette of `colours` greys (entry i = i*10), rows of
// indices as given top-down, stored bottom-up unless topDown.
Bytes dib(int width, const std::vector<std::vector<uint8_t>> &rows, int bits, uint32_t colours, bool topDown = false)
{
    const int height = int(rows.size());
    // Each stored row is padded to a multiple of four bytes: three pixels at 8 bits are 24 bits,
    // giving (24 + 31) / 32 * 4 = 4 bytes, and at 1 bit they also round up to 4.
    const size_t stride = ((size_t(width) * bits + 31) / 32) * 4;
    Bytes b(40, 0);
    put32(b, 0, 40);
    put32(b, 4, uint32_t(width));
    // A negative height marks the rows as stored top-down; the cast keeps the two's-complement
    // bits of -2.
    put32(b, 8, uint32_t(topDown ? -height : height));
    put16(b, 12, 1);
    put16(b, 14, uint32_t(bits));
    // Offset 32 is the count of palette entries used; zero means the full 1 << bits.
    put32(b, 32, colours);
    // Each palette entry is four bytes, blue, green, red and a zero, all set to the grey i * 10,
    // so index 6 is the colour (60, 60, 60).
    for (uint32_t i = 0; i < (colours ? colours : (1u << bits)); ++i) {
        const uint8_t v = uint8_t(i * 10);
        b.insert(b.end(), {v, v, v, 0});
    }
    for (int r = 0; r < height; ++r) {
        // Bottom-up files store the last given row first, so row r of the file is rows[height - 1
        // - r].
        const auto &row = rows[size_t(topDown ? r : height - 1 - r)];
        Bytes packed(stride, 0);
        for (int x = 0; x < width; ++x) {
            // At 4 bits the even pixel takes the high nibble; at 1 bit pixels fill each byte from
            // its top bit down and only the low bit of each index is kept.
            if (bits == 8)
                packed[size_t(x)] = row[size_t(x)];
            else if (bits == 4)
                packed[size_t(x / 2)] |= uint8_t(row[size_t(x)] << (x % 2 ? 0 : 4));
            else
                packed[size_t(x / 8)] |= uint8_t((row[size_t(x)] & 1) << (7 - x % 8));
        }
        b.insert(b.end(), packed.begin(), packed.end());
    }
    return b;
}

Bytes bmpFile(const Bytes &info)
{
    // A 14-byte file header: the "BM" signature, the file size at 2 and the offset of the pixels
    // at 10.
    Bytes b{'B', 'M'};
    b.resize(14, 0);
    // Only the low byte of the depth and the low 16 bits of the colour count are read back, which
    // covers every value the tests write.
    const uint32_t bits = info[14];
    const uint32_t used = info[32] | (info[33] << 8);
    const uint32_t colours = used ? used : 1u << bits;
    put32(b, 2, uint32_t(14 + info.size()));
    // The pixels follow the file header, the 40-byte info header and the palette: 8 colours give
    // 14 + 40 + 32 = 86.
    put32(b, 10, 14 + 40 + 4 * colours);
    b.insert(b.end(), info.begin(), info.end());
    return b;
}

Bytes blob(const std::vector<std::pair<int32_t, Bytes>> &files)
{
    using namespace gauge_bitmaps;
    // The header and every index entry are zeroed up front, so each entry can point at the end of
    // the bytes written so far.
    Bytes b(HeaderSize + EntrySize * files.size(), 0);
    std::memcpy(b.data(), Magic, 4);
    put32(b, 4, FormatVersion);
    put32(b, 8, uint32_t(files.size()));
    for (size_t i = 0; i < files.size(); ++i) {
        // Each entry holds id, offset and size at +0, +4 and +8; the tests below patch 16 + 4 and
        // 16 + 8, the first entry's offset and size.
        put32(b, HeaderSize + EntrySize * i, uint32_t(files[i].first));
        put32(b, HeaderSize + EntrySize * i + 4, uint32_t(b.size()));
        put32(b, HeaderSize + EntrySize * i + 8, uint32_t(files[i].second.size()));
        b.insert(b.end(), files[i].second.begin(), files[i].second.end());
    }
    return b;
}

// A 64-bit ELF file holding nothing but a name table and the bitmap section.
Bytes elfWith(const Bytes &section)
{
    // The name table starts with an empty name, so ".shstrtab" lies at index 1 and the bitmap
    // section's name at index 11.
    const std::string names = std::string("\0.shstrtab\0", 11) + gauge_bitmaps::SectionName + '\0';
    Bytes b;
    // Room for all of it up front (which also keeps GCC 12 from a false
    // out-of-bounds warning about growing the vector).
    b.reserve(64 + names.size() + section.size() + 8 + 3 * 64);
    // The 64-byte ELF header is left zero except for the identification bytes and the section
    // table fields set at the end.
    b.resize(64, 0);
    b[0] = 0x7f;
    b[1] = 'E';
    b[2] = 'L';
    b[3] = 'F';
    b[4] = 2; // 64-bit
    b[5] = 1; // little-endian
    const size_t namesAt = b.size();
    b.insert(b.end(), names.begin(), names.end());
    const size_t dataAt = b.size();
    b.insert(b.end(), section.begin(), section.end());
    // The section header table starts on an 8-byte boundary.
    while (b.size() % 8)
        b.push_back(0);
    const size_t tableAt = b.size();
    // Three section headers of 64 bytes; header 0 stays all zero as the null section.
    b.resize(tableAt + 3 * 64, 0);
    // Only the name index (0), type (4), file offset (24) and size (32) of each section header are
    // filled.
    auto header = [&](int index, uint32_t name, uint32_t type, uint64_t offset, uint64_t size) {
        const size_t at = tableAt + size_t(index) * 64;
        put32(b, at, name);
        put32(b, at + 4, type);
        put64(b, at + 24, offset);
        put64(b, at + 32, size);
    };
    // Type 3 is a string table and type 1 is program data.
    header(1, 1, 3, namesAt, names.size());
    header(2, 11, 1, dataAt, section.size());
    // The section table's offset, entry size, entry count, and at 0x3E the index of the name
    // table.
    put64(b, 0x28, tableAt);
    put16(b, 0x3A, 64);
    put16(b, 0x3C, 3);
    put16(b, 0x3E, 1);
    return b;
}

// Every index is below 7, so it fits a palette of 7 or 8 entries as well as a 4-bit one.
const std::vector<std::vector<uint8_t>> Rows = {{1, 2, 3}, {4, 5, 6}};

TEST(BitmapReader, DecodesRowsPalettesAndDepths)
{
    struct Case {
        const char *name;
        int bits;
        uint32_t colours;
        bool topDown;
    };
    // Seven colours check a palette shorter than eight entries that still covers the largest
    // index, 6; zero colours at 4 bits means 16.
    const Case cases[] = {
        {"8-bit bottom-up", 8, 8, false},
        {"8-bit top-down", 8, 7, true},
        {"4-bit, full palette", 4, 0, false},
        {"1-bit", 1, 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<uint8_t>> rows = Rows;
        // A 1-bit picture can only hold indices 0 and 1.
        if (c.bits == 1)
            rows = {{1, 0, 1}, {0, 1, 1}};
        const host::BitmapResource b = host::decodeBmpFile(bmpFile(dib(3, rows, c.bits, c.colours, c.topDown)), 7);
        EXPECT_EQ(b.id, 7);
        EXPECT_EQ(b.width, 3);
        EXPECT_EQ(b.height, 2);
        EXPECT_EQ(b.bitsPerPixel, c.bits);
        EXPECT_EQ(b.paletteSize, int(c.colours ? c.colours : 1u << c.bits));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(b.at(x, y), rows[size_t(y)][size_t(x)]) << x << "," << y;
        // Pixel (2, 1) holds index 6, which the palette maps to grey 60.
        EXPECT_EQ(b.colourAt(2, 1), (host::PaletteColour{uint8_t(rows[1][2] * 10), uint8_t(rows[1][2] * 10),
                                                          uint8_t(rows[1][2] * 10)}));
    }
}

TEST(BitmapReader, FindsTheBlobInAnElfSection)
{
    // The ids are given in descending order so the result shows them sorted.
    const Bytes file = elfWith(blob({{0x101, bmpFile(dib(3, Rows, 8, 8))}, {0x100, bmpFile(dib(3, Rows, 8, 8))}}));
    const auto bitmaps = host::readModuleBitmaps(file, "test.gau");
    ASSERT_EQ(bitmaps.size(), 2u);
    EXPECT_EQ(bitmaps[0].id, 0x100); // in ascending id
    EXPECT_EQ(bitmaps[1].id, 0x101);
    // Pixel (0, 1) is the first of the second row, index 4.
    EXPECT_EQ(bitmaps[1].at(0, 1), 4);
}

TEST(BitmapReader, FindsBitmapResourcesInAPeFile)
{
    const auto bitmaps = host::readModuleBitmaps(dllWithBitmap(0x162, dib(3, Rows, 8, 8)).bytes, "test.gau");
    ASSERT_EQ(bitmaps.size(), 1u);
    EXPECT_EQ(bitmaps[0].id, 0x162);
    EXPECT_EQ(bitmaps[0].width, 3);
    EXPECT_EQ(bitmaps[0].at(2, 0), 3);
}

TEST(BitmapReader, AModuleWithoutBitmapsHasNone)
{
    Bytes elf = elfWith({});
    // Rename the bitmap section: the file then simply has no bitmaps.
    const auto at = std::search(elf.begin(), elf.end(), std::begin(gauge_bitmaps::SectionName),
                                std::end(gauge_bitmaps::SectionName) - 1);
    ASSERT_NE(at, elf.end());
    *(at + 1) = 'X';
    EXPECT_TRUE(host::readModuleBitmaps(elf, "test.gau").empty());
}

// A file that must be refused with a ResourceError.
void expectRefused(const Bytes &file, const char *what)
{
    SCOPED_TRACE(what);
    EXPECT_THROW(host::readModuleBitmaps(file, "bad.gau"), host::ResourceError);
}

TEST(BitmapReader, RefusesMalformedBitmaps)
{
    const Bytes good = bmpFile(dib(3, Rows, 8, 8));
    struct Case {
        const char *what;
        size_t at;
        uint32_t value;
        bool wide;
    };
    // Offsets past 14 fall in the info header: width 4, height 8, planes 12, depth 14, compression
    // 16 and colours used 32; offset 10 of the file header is where the pixels start and 14 is the
    // info header's own size.
    const Case cases[] = {
        {"zero width", 14 + 4, 0, true},
        {"huge width", 14 + 4, 0x7fffffff, true},
        {"height of INT32_MIN", 14 + 8, 0x80000000u, true},
        {"two planes", 14 + 12, 2, false},
        {"24 bits per pixel", 14 + 14, 24, false},
        {"compressed", 14 + 16, 1, true},
        {"more colours than 8 bits hold", 14 + 32, 300, true},
        {"palette too small for the pixels", 14 + 32, 3, true},
        {"pixel offset past the end", 10, 0xfffffff0u, true},
        {"pixel offset inside the header", 10, 20, true},
        {"header size past the end", 14, 0xffffff00u, true},
    };
    for (const Case &c : cases) {
        Bytes bad = good;
        if (c.wide)
            put32(bad, c.at, c.value);
        else
            put16(bad, c.at, c.value);
        expectRefused(elfWith(blob({{1, bad}})), c.what);
    }
    Bytes truncated = good;
    // Three bytes cut from the last stored row.
    truncated.resize(truncated.size() - 3);
    expectRefused(elfWith(blob({{1, truncated}})), "rows cut short");
}

TEST(BitmapReader, RefusesMalformedBlobsAndElfFiles)
{
    const Bytes good = blob({{1, bmpFile(dib(3, Rows, 8, 8))}});
    auto patched = [&](size_t at, uint32_t value) {
        Bytes b = good;
        put32(b, at, value);
        return b;
    };
    expectRefused(elfWith(patched(0, 0x12345678)), "bad magic");
    expectRefused(elfWith(patched(4, 2)), "unknown version");
    // A count of 0x40000000 entries makes the index alone far larger than the blob.
    expectRefused(elfWith(patched(8, 0x40000000)), "index larger than the blob");
    expectRefused(elfWith(patched(16 + 4, 0xfffffff0u)), "entry offset past the end");
    expectRefused(elfWith(patched(16 + 8, 0xffffffffu)), "entry size past the end");
    expectRefused(elfWith(blob({{5, bmpFile(dib(3, Rows, 8, 8))}, {5, bmpFile(dib(3, Rows, 8, 8))}})),
                  "an id listed twice");

    const Bytes elf = elfWith(good);
    Bytes bad = elf;
    // Each case patches one field of the ELF header: the section table's offset, the count at 0x3C
    // and the name table index at 0x3E.
    put64(bad, 0x28, 0xfffffffffffffff0ull);
    expectRefused(bad, "section table past the end");
    bad = elf;
    put16(bad, 0x3C, 0xffff);
    expectRefused(bad, "more sections than the file holds");
    bad = elf;
    put16(bad, 0x3E, 9);
    expectRefused(bad, "name table index out of range");
    bad = elf;
    // A section table offset of zero means the file has no section table, which is read as no
    // bitmaps rather than refused.
    put64(bad, 0x28, 0);
    EXPECT_TRUE(host::readModuleBitmaps(bad, "bad.gau").empty()) << "no section table, no bitmaps";
    // The bitmap section's offset and size lie in the third section header.
    const size_t third = size_t(elf[0x28] | (elf[0x29] << 8)) + 2 * 64;
    bad = elf;
    put64(bad, third + 24, 0xffffffffffff0000ull);
    expectRefused(bad, "section data past the end");
    bad = elf;
    put64(bad, third + 32, 0xffffffffffff0000ull);
    expectRefused(bad, "section size past the end");
    // Four bytes too short for even the ELF identification, and no known signature.
    expectRefused(Bytes{'n', 'o', 'p', 'e'}, "neither ELF nor PE");
    expectRefused(Bytes{0x7f, 'E', 'L', 'F'}, "ELF identification cut short");
}

TEST(BitmapReader, RefusesMalformedPeFiles)
{
    const Pe good = dllWithBitmap(0x162, dib(3, Rows, 8, 8));
    auto patched = [&](size_t at, uint32_t value) {
        Bytes b = good.bytes;
        put32(b, at, value);
        return b;
    };
    const size_t tree = good.directory(formats::PeResources);
    expectRefused(patched(0x3C, 0xfffffff0u), "PE header past the end");
    expectRefused(patched(Pe::Header, 0), "no PE signature");
    expectRefused(patched(tree, 0x9000), "resource tree in no section");
    expectRefused(patched(tree + 4, 0x100000), "resource tree larger than its section");
    expectRefused(patched(Pe::rsrc(0x88), 0x7ffffff0), "resource data in no section");
    expectRefused(patched(Pe::rsrc(0x8C), 0x100000), "resource data past its section");
    expectRefused(patched(Pe::rsrc(0x18) + 12, 0xffff0000u), "more directory entries than the tree holds");
    expectRefused(patched(Pe::rsrc(0x14), 0x80000000u | 0xfff0), "subdirectory past the tree");
}

// Every truncation of a real module file, and bytes flipped all over it,
// read either cleanly or with a ResourceError; the reader never reads
// outside the bytes (the sanitizer build would catch it).
TEST(BitmapReader, SurvivesCutAndDamagedModuleFiles)
{
    std::ifstream in(std::string(GAUGE_BIN_DIR) + "/Korvo6.gau", std::ios::binary);
    ASSERT_TRUE(in);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto survives = [](const Bytes &bytes) {
        try {
            host::readModuleBitmaps(bytes, "damaged.gau");
        } catch (const host::ResourceError &) {
        }
    };
    // The step grows with the length, about a seventh at a time: lengths 0 to 7 are all tried,
    // then 9, 11 and so on.
    for (size_t length = 0; length < file.size(); length += 1 + length / 7)
        survives(Bytes(file.begin(), file.begin() + long(length)));
    // A fixed seed makes every run damage the same bytes.
    uint32_t seed = 12345;
    for (int round = 0; round < 300; ++round) {
        Bytes damaged = file;
        for (int k = 0; k < 8; ++k) {
            // A linear congruential step; each round flips bits in 8 places.
            seed = seed * 1103515245u + 12345u;
            // The place comes from the bits above the lowest 8 and the mask from the top byte; the
            // | 1 keeps the mask nonzero, so every flip changes the byte.
            damaged[(seed >> 8) % damaged.size()] ^= uint8_t(seed >> 24 | 1);
        }
        survives(damaged);
    }
}

} // namespace
