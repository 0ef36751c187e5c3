// The PE image reader on a small synthetic DLL, built as PE32 and as PE32+:
// what it reads from a well-formed file, and a table of malformed files,
// each of which must give a PeError and never a read outside the bytes.
#include "pe_image.h"
#include "synthetic_pe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using synthetic_pe::Bytes;
using synthetic_pe::dll;
using synthetic_pe::Pe;
using synthetic_pe::put16;
using synthetic_pe::put32;
using synthetic_pe::put64;
using formats::PeError;
using formats::PeImage;

// Labels each pass of the loops in SCOPED_TRACE, so a failure says whether the PE32 or the PE32+
// build of the DLL broke.
std::string widthName(bool wide)
{
    return wide ? "PE32+" : "PE32";
}

TEST(PeImage, ReadsHeadersSectionsExportsImportsAndResources)
{
    // Both widths expect the same values except for the machine code, the pointer size and the
    // image base.
    for (bool wide : {false, true}) {
        SCOPED_TRACE(widthName(wide));
        const PeImage image(dll(wide).bytes);
        EXPECT_EQ(image.machine(), wide ? formats::PeMachineAmd64 : formats::PeMachineI386);
        EXPECT_EQ(image.pointerSize(), wide ? 8u : 4u);
        EXPECT_EQ(image.imageBase(), wide ? Pe::Base64 : Pe::Base32);
        EXPECT_TRUE(image.isDll());
        // The COFF characteristics 0x2002 carry the DLL and executable-image bits but not the
        // relocations-stripped bit, 0x0001.
        EXPECT_FALSE(image.relocationsStripped());
        EXPECT_EQ(image.entryPoint(), 0x1000u);
        EXPECT_EQ(image.sectionAlignment(), 0x1000u);
        EXPECT_EQ(image.sizeOfImage(), 0x4000u);
        EXPECT_EQ(image.sizeOfHeaders(), 0x400u);
        EXPECT_EQ(image.directory(formats::PeImports).rva, 0x2080u);
        // dll() never writes the relocations slot, so it keeps the zero of the zero-filled buffer.
        EXPECT_EQ(image.directory(formats::PeRelocations).size, 0u);

        ASSERT_EQ(image.sections().size(), 3u);
        EXPECT_EQ(image.sections()[2].name, ".rsrc");
        // The header gives .rsrc a virtual size of 0; 0x200 is its raw size, which the reader
        // takes in its place.
        EXPECT_EQ(image.sections()[2].virtualSize, 0x200u);
        EXPECT_TRUE(image.sections()[0].executable());
        EXPECT_TRUE(image.sections()[1].writable());
        // .data spans rva 0x2000 up to 0x2000 + 0x120 = 0x2120, so 0x200F falls in it.
        EXPECT_EQ(image.sectionAt(0x200F), &image.sections()[1]);
        // 0x2120 still lies within .data's 0x200 bytes of raw data, so the lookup goes by virtual
        // size, not raw size.
        EXPECT_EQ(image.sectionAt(0x2120), nullptr) << "past .data's virtual size";
        // rva 0x1000 maps to file offset 0x400, where dll() writes 0xC3.
        EXPECT_EQ(image.bytesAt(0x1000, 1)[0], 0xC3);
        // 0x1008 + 0x1F9 = 0x1201, one byte past 0x1200, the end of the 0x200 bytes of file data
        // mapped from 0x1000.
        EXPECT_THROW(image.bytesAt(0x1008, 0x1F9), PeError) << "past .text's file data";

        const std::vector<formats::PeExport> exports = image.exports();
        ASSERT_EQ(exports.size(), 3u);
        // Named exports come first: "Run" has name ordinal 0, so function slot 0 at rva 0x1000;
        // "Fwd" has name ordinal 2, whose rva 0x2070 lies inside the export directory (0x2000 to
        // 0x2080), which marks it forwarded.
        EXPECT_EQ(exports[0].name, "Run");
        EXPECT_EQ(exports[0].rva, 0x1000u);
        EXPECT_FALSE(exports[0].forwarded);
        EXPECT_EQ(exports[1].name, "Fwd");
        EXPECT_TRUE(exports[1].forwarded);
        // Function slot 1 has no name, so it is listed by its ordinal, base 16 plus 1, as "#17".
        EXPECT_EQ(exports[2].name, "#17");
        EXPECT_EQ(exports[2].rva, 0x1001u);

        const std::vector<formats::PeImport> imports = image.imports();
        ASSERT_EQ(imports.size(), 1u);
        EXPECT_EQ(imports[0].library, "user32.dll");
        // Each thunk table holds an entry pointing at 0x2100 (two hint bytes, then the name) and
        // one with the top bit set, read as ordinal 5.
        EXPECT_EQ(imports[0].functions, (std::vector<std::string>{"wsprintfA", "#5"}));

        const std::vector<formats::PeResource> resources = image.resources();
        ASSERT_EQ(resources.size(), 2u);
        // The named "LOGO" entry comes before the numbered 0x65 one; a named resource has id 0 and
        // a numbered one an empty name.
        EXPECT_EQ(resources[0].type, formats::PeResourceBitmap);
        EXPECT_EQ(resources[0].name, "LOGO");
        EXPECT_EQ(resources[0].id, 0u);
        // Data entry 0x78 gives rva 0x30A0 and size 4; entry 0x88, reached through id 0x65, gives
        // 0x30A4 and size 8.
        EXPECT_EQ(resources[0].dataRva, 0x30A0u);
        EXPECT_EQ(resources[1].id, 0x65u);
        EXPECT_EQ(resources[1].name, "");
        EXPECT_EQ(resources[1].language, 0x409u);
        EXPECT_EQ(resources[1].dataSize, 8u);
    }
}

TEST(PeImage, TakesWhatLoadersTakeLeniently)
{
    for (bool wide : {false, true}) {
        SCOPED_TRACE(widthName(wide));
        // More directories listed than there are slots: the sixteen are read.
        Pe pe = dll(wide);
        // The dword just before the directory slots is their count, 16 in dll().
        put32(pe.bytes, pe.directories() - 4, 100);
        EXPECT_EQ(PeImage(pe.bytes).directory(formats::PeResources).rva, 0x3000u);
        // Fewer listed: the rest are absent, and so are their contents.
        put32(pe.bytes, pe.directories() - 4, 2);
        // With a count of 2 only the exports and imports slots are read.
        const PeImage image(pe.bytes);
        EXPECT_EQ(image.directory(formats::PeResources).rva, 0u);
        EXPECT_TRUE(image.resources().empty());
        EXPECT_EQ(image.imports().size(), 1u);
    }
}

// Which part of the reader meets the fault.
enum class Stage { Headers, Exports, Imports, Resources };

TEST(PeImage, RefusesMalformedFiles)
{
    // Each case has a name for the trace, the stage that must refuse it, and the patch applied to
    // a fresh dll().
    const struct {
        const char *what;
        Stage stage;
        std::function<void(Pe &)> damage;
    } cases[] = {
        {"empty", Stage::Headers, [](Pe &f) { f.bytes.clear(); }},
        {"not MZ", Stage::Headers, [](Pe &f) { f.bytes[0] = 'X'; }},
        {"cut inside the headers", Stage::Headers, [](Pe &f) { f.bytes.resize(0x100); }},
        {"PE offset past the end", Stage::Headers, [](Pe &f) { put32(f.bytes, 0x3C, 0xfffffff0u); }},
        {"no PE signature", Stage::Headers, [](Pe &f) { put32(f.bytes, Pe::Header, 0); }},
        {"unknown optional header magic", Stage::Headers, [](Pe &f) { put16(f.bytes, Pe::Optional, 0x107); }},
        {"optional header shorter than its fixed part", Stage::Headers,
         [](Pe &f) { put16(f.bytes, Pe::Coff + 16, 0x40); }},
        {"optional header past the end", Stage::Headers, [](Pe &f) { put16(f.bytes, Pe::Coff + 16, 0xffff); }},
        {"more sections than a loader takes", Stage::Headers, [](Pe &f) { put16(f.bytes, Pe::Coff + 2, 97); }},
        {"section table past the end", Stage::Headers, [](Pe &f) { put16(f.bytes, Pe::Coff + 2, 90); }},
        {"section data past the end", Stage::Headers, [](Pe &f) { put32(f.bytes, f.section(2) + 20, 0x900); }},
        {"section data offset that wraps", Stage::Headers,
         [](Pe &f) { put32(f.bytes, f.section(2) + 20, 0xffffff00u); }},

        {"export directory in no section", Stage::Exports,
         [](Pe &f) { put32(f.bytes, f.directory(formats::PeExports), 0x9000); }},
        {"export directory past its section's data", Stage::Exports,
         [](Pe &f) { put32(f.bytes, f.section(1) + 16, 0x20); }},
        {"implausible export count", Stage::Exports, [](Pe &f) { put32(f.bytes, Pe::data(0x2000) + 20, 0x100000); }},
        {"more export names than functions", Stage::Exports, [](Pe &f) { put32(f.bytes, Pe::data(0x2000) + 24, 4); }},
        {"export ordinal out of range", Stage::Exports, [](Pe &f) { put16(f.bytes, Pe::data(0x205A), 7); }},
        {"function table in no section", Stage::Exports,
         [](Pe &f) { put32(f.bytes, Pe::data(0x2000) + 28, 0x9000); }},
        {"export name that does not end", Stage::Exports,
         [](Pe &f) {
             // 0xF0 bytes of 'A' from rva 0x2110 reach 0x2200, the end of .data's raw data (file
             // offset 0x800), with no terminating zero before .rsrc's bytes begin.
             std::memset(&f.bytes[Pe::data(0x2110)], 'A', 0xF0);
             // Points slot 0 of the name-pointer table, the name of "Run", at that unterminated
             // run.
             put32(f.bytes, Pe::data(0x2050), 0x2110);
         }},

        {"import descriptors cut short", Stage::Imports, [](Pe &f) { put32(f.bytes, f.section(1) + 16, 0x90); }},
        {"import library name in no section", Stage::Imports,
         [](Pe &f) { put32(f.bytes, Pe::data(0x2080) + 12, 0x9000); }},
        {"import name in no section", Stage::Imports, [](Pe &f) { put32(f.bytes, Pe::data(0x20C0), 0x21FF); }},

        {"resource directory in no section", Stage::Resources,
         [](Pe &f) { put32(f.bytes, f.directory(formats::PeResources), 0x9000); }},
        {"resource directory larger than its section's data", Stage::Resources,
         [](Pe &f) { put32(f.bytes, f.directory(formats::PeResources) + 4, 0x1000); }},
        {"more entries than the tree holds", Stage::Resources,
         [](Pe &f) { put16(f.bytes, Pe::rsrc(0x18) + 14, 0xffff); }},
        {"subdirectory past the tree", Stage::Resources,
         [](Pe &f) { put32(f.bytes, Pe::rsrc(0x14), 0x80000000u | 0xfff0); }},
        {"data entry where a table belongs", Stage::Resources, [](Pe &f) { put32(f.bytes, Pe::rsrc(0x14), 0x78); }},
        {"table where a data entry belongs", Stage::Resources,
         [](Pe &f) { put32(f.bytes, Pe::rsrc(0x48) + 20, 0x80000000u | 0x48); }},
        {"resource name longer than the tree", Stage::Resources,
         [](Pe &f) { put16(f.bytes, Pe::rsrc(0x38), 0x100); }},
        {"resource data in no section", Stage::Resources, [](Pe &f) { put32(f.bytes, Pe::rsrc(0x78), 0x9000); }},
        {"resource data past its section's data", Stage::Resources,
         [](Pe &f) { put32(f.bytes, Pe::rsrc(0x7C), 0x1000); }},
    };
    // Each case is applied to a freshly built file, so no damage carries over to the next case or
    // width.
    for (bool wide : {false, true})
        for (const auto &c : cases) {
            SCOPED_TRACE(widthName(wide) + ": " + c.what);
            Pe pe = dll(wide);
            c.damage(pe);
            // Header faults must stop the constructor; any other fault must let it succeed and
            // throw only from the reader of its own part.
            if (c.stage == Stage::Headers) {
                EXPECT_THROW(PeImage{pe.bytes}, PeError);
                continue;
            }
            const PeImage image(pe.bytes);
            switch (c.stage) {
            case Stage::Exports: EXPECT_THROW(image.exports(), PeError); break;
            case Stage::Imports: EXPECT_THROW(image.imports(), PeError); break;
            default: EXPECT_THROW(image.resources(), PeError); break;
            }
        }
    // A path that cannot be opened is reported as a PeError too.
    EXPECT_THROW(PeImage::fromFile("/nonexistent/module.gau"), PeError);
}

// A tree whose tables share their subtables would list far more leaves than
// it holds bytes; the reader stops it rather than list them all.
TEST(PeImage, RefusesAResourceTreeThatFansOut)
{
    Pe pe = dll(false);
    constexpr uint32_t Fan = 1000;
    // 0x10 root header + 8 for its one entry + 16 subtable header + 8 * 1000 entries = 8040, where
    // the shared table begins.
    constexpr uint32_t Shared = 0x10 + 8 + 16 + 8 * Fan; // after the id table
    // The shared table's header and 1000 entries, then one 16-byte data entry: 8040 + 16 + 8000 +
    // 16 = 16072 bytes.
    Bytes tree(Shared + 16 + 8 * Fan + 16, 0);
    put16(tree, 14, 1);
    put32(tree, 16, formats::PeResourceBitmap);
    // The root's only entry, type BITMAP, points at the subtable at 0x18; the top bit marks a
    // subtable.
    put32(tree, 20, 0x80000000u | 0x18);
    put16(tree, 0x18 + 14, Fan);
    put16(tree, Shared + 14, Fan);
    // Each of the 1000 entries at 0x18 points to the same shared table, and each of its 1000
    // entries to the one data entry: 1,000,000 leaves in 16072 bytes.
    for (uint32_t i = 0; i < Fan; ++i) {
        put32(tree, 0x18 + 16 + 8 * i, i + 1);
        put32(tree, 0x18 + 20 + 8 * i, 0x80000000u | Shared);
        put32(tree, Shared + 16 + 8 * i, i);
        put32(tree, Shared + 20 + 8 * i, Shared + 16 + 8 * Fan);
    }
    put32(tree, Shared + 16 + 8 * Fan, 0x3000);
    put32(tree, Shared + 20 + 8 * Fan, 4);
    // Rounds the raw size up to a multiple of 0x200: 16072 (0x3EC8) becomes 0x4000.
    const uint32_t rawSize = uint32_t((tree.size() + 0x1ff) & ~size_t(0x1ff));
    // .rsrc is the last section, at file offset 0x800, so the file grows to 0x800 + 0x4000 to hold
    // the tree.
    pe.bytes.resize(Pe::rsrc(0) + rawSize, 0);
    std::copy(tree.begin(), tree.end(), pe.bytes.begin() + long(Pe::rsrc(0)));
    // Both the section's raw size and the directory's size must cover the larger tree, or an
    // earlier size check would refuse it first.
    put32(pe.bytes, pe.section(2) + 16, rawSize);
    put32(pe.bytes, pe.directory(formats::PeResources) + 4, uint32_t(tree.size()));
    EXPECT_THROW(PeImage(pe.bytes).resources(), PeError);
}

// Every cut of the file reads cleanly or with a PeError; the reader never
// reads outside the bytes (the sanitizer build would catch it).
TEST(PeImage, SurvivesEveryTruncation)
{
    for (bool wide : {false, true}) {
        const Bytes whole = dll(wide).bytes;
        // Each prefix from 0 bytes up to one byte short of the whole 0xA00-byte file.
        for (size_t length = 0; length < whole.size(); ++length) {
            // Only PeError is caught, so any other exception fails the test.
            try {
                const PeImage image(Bytes(whole.begin(), whole.begin() + long(length)));
                image.exports();
                image.imports();
                image.resources();
            } catch (const PeError &) {
            }
        }
    }
}

} // namespace
