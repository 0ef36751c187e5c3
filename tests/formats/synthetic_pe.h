// A small synthetic DLL, built as PE32 or PE32+, for the tests of the readers
// of PE files: the PE image reader (tests/formats) and the module bitmap
// reader (tests/resources). Each test patches the bytes it wants malformed.
#pragma once

#include "pe_image.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace synthetic_pe {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes &b, size_t at, uint32_t v)
{
    b.at(at) = uint8_t(v);
    b.at(at + 1) = uint8_t(v >> 8);
}

inline void put32(Bytes &b, size_t at, uint32_t v)
{
    put16(b, at, v & 0xffff);
    put16(b, at + 2, v >> 16);
}

inline void put64(Bytes &b, size_t at, uint64_t v)
{
    put32(b, at, uint32_t(v));
    put32(b, at + 4, uint32_t(v >> 32));
}

inline void putText(Bytes &b, size_t at, const char *text)
{
    std::memcpy(&b.at(at), text, std::strlen(text) + 1);
}

// Where things lie in the synthetic file. Three sections: .text at rva
// 0x1000, .data (exports and imports) at 0x2000, .rsrc at 0x3000, each with
// 0x200 bytes of file data from 0x400 on.
struct Pe {
    static constexpr size_t Header = 0x80;       // "PE\0\0"
    static constexpr size_t Coff = Header + 4;
    static constexpr size_t Optional = Coff + 20;
    static constexpr uint64_t Base32 = 0x10000000, Base64 = 0x180000000;

    bool wide = false;
    Bytes bytes;

    size_t directories() const { return Optional + (wide ? 112 : 96); }
    size_t directory(uint32_t index) const { return directories() + 8 * index; }
    size_t section(int index) const { return directories() + 16 * 8 + 40 * size_t(index); }
    // The file offset of an rva in .data or .rsrc.
    static size_t data(uint32_t rva) { return 0x600 + (rva - 0x2000); }
    static size_t rsrc(uint32_t offset) { return 0x800 + offset; }
};

inline Pe dll(bool wide)
{
    Pe pe;
    pe.wide = wide;
    Bytes &b = pe.bytes;
    b.assign(0xA00, 0);
    b[0] = 'M';
    b[1] = 'Z';
    put32(b, 0x3C, Pe::Header);
    putText(b, Pe::Header, "PE");
    put16(b, Pe::Coff, wide ? formats::PeMachineAmd64 : formats::PeMachineI386);
    put16(b, Pe::Coff + 2, 3);
    put16(b, Pe::Coff + 16, uint32_t(pe.section(0) - Pe::Optional));
    put16(b, Pe::Coff + 18, 0x2002); // an executable DLL
    put16(b, Pe::Optional, wide ? formats::PeMagic64 : formats::PeMagic32);
    put32(b, Pe::Optional + 16, 0x1000);
    if (wide)
        put64(b, Pe::Optional + 24, Pe::Base64);
    else
        put32(b, Pe::Optional + 28, Pe::Base32);
    put32(b, Pe::Optional + 32, 0x1000);
    put32(b, Pe::Optional + 36, 0x200);
    put32(b, Pe::Optional + 56, 0x4000);
    put32(b, Pe::Optional + 60, 0x400);
    put32(b, pe.directories() - 4, 16);
    put32(b, pe.directory(formats::PeExports), 0x2000);
    put32(b, pe.directory(formats::PeExports) + 4, 0x80);
    put32(b, pe.directory(formats::PeImports), 0x2080);
    put32(b, pe.directory(formats::PeImports) + 4, 40);
    put32(b, pe.directory(formats::PeResources), 0x3000);
    put32(b, pe.directory(formats::PeResources) + 4, 0xB0);

    const struct {
        const char *name;
        uint32_t virtualSize, rva, fileAt, characteristics;
    } sections[] = {
        {".text", 0x10, 0x1000, 0x400, 0x60000020},
        {".data", 0x120, 0x2000, 0x600, 0xC0000040},
        {".rsrc", 0, 0x3000, 0x800, 0x40000040}, // no virtual size: its raw size counts
    };
    for (int i = 0; i < 3; ++i) {
        const size_t at = pe.section(i);
        std::memcpy(&b[at], sections[i].name, std::strlen(sections[i].name));
        put32(b, at + 8, sections[i].virtualSize);
        put32(b, at + 12, sections[i].rva);
        put32(b, at + 16, 0x200);
        put32(b, at + 20, sections[i].fileAt);
        put32(b, at + 36, sections[i].characteristics);
    }
    b[0x400] = 0xC3;

    // Exports: "Run" (ordinal 16), one without a name (17), and "Fwd", which
    // forwards to another library.
    put32(b, Pe::data(0x2000) + 16, 16);
    put32(b, Pe::data(0x2000) + 20, 3);
    put32(b, Pe::data(0x2000) + 24, 2);
    put32(b, Pe::data(0x2000) + 28, 0x2040);
    put32(b, Pe::data(0x2000) + 32, 0x2050);
    put32(b, Pe::data(0x2000) + 36, 0x2058);
    put32(b, Pe::data(0x2040), 0x1000);
    put32(b, Pe::data(0x2044), 0x1001);
    put32(b, Pe::data(0x2048), 0x2070);
    put32(b, Pe::data(0x2050), 0x2060);
    put32(b, Pe::data(0x2054), 0x2068);
    put16(b, Pe::data(0x2058), 0);
    put16(b, Pe::data(0x205A), 2);
    putText(b, Pe::data(0x2060), "Run");
    putText(b, Pe::data(0x2068), "Fwd");
    putText(b, Pe::data(0x2070), "K32.Sleep");

    // Imports from user32.dll: wsprintfA by name, and ordinal 5.
    put32(b, Pe::data(0x2080), 0x20C0);
    put32(b, Pe::data(0x2080) + 12, 0x20B0);
    put32(b, Pe::data(0x2080) + 16, 0x20E0);
    putText(b, Pe::data(0x20B0), "user32.dll");
    const uint32_t thunk = wide ? 8 : 4;
    for (uint32_t table : {0x20C0u, 0x20E0u}) {
        put32(b, Pe::data(table), 0x2100);
        if (wide)
            put64(b, Pe::data(table + thunk), (1ull << 63) | 5);
        else
            put32(b, Pe::data(table + thunk), 0x80000005u);
    }
    putText(b, Pe::data(0x2100) + 2, "wsprintfA");

    // Resources: BITMAP "LOGO" and BITMAP 0x65, both in language 0x409.
    put16(b, Pe::rsrc(0x00) + 14, 1);
    put32(b, Pe::rsrc(0x10), formats::PeResourceBitmap);
    put32(b, Pe::rsrc(0x14), 0x80000000u | 0x18);
    put16(b, Pe::rsrc(0x18) + 12, 1); // named entries come first
    put16(b, Pe::rsrc(0x18) + 14, 1);
    put32(b, Pe::rsrc(0x28), 0x80000000u | 0x38);
    put32(b, Pe::rsrc(0x2C), 0x80000000u | 0x48);
    put32(b, Pe::rsrc(0x30), 0x65);
    put32(b, Pe::rsrc(0x34), 0x80000000u | 0x60);
    put16(b, Pe::rsrc(0x38), 4);
    for (int c = 0; c < 4; ++c)
        put16(b, Pe::rsrc(0x3A) + 2 * c, uint8_t("LOGO"[c]));
    for (uint32_t table : {0x48u, 0x60u}) {
        put16(b, Pe::rsrc(table) + 14, 1);
        put32(b, Pe::rsrc(table) + 16, 0x409);
        put32(b, Pe::rsrc(table) + 20, table == 0x48 ? 0x78 : 0x88);
    }
    put32(b, Pe::rsrc(0x78), 0x30A0);
    put32(b, Pe::rsrc(0x7C), 4);
    put32(b, Pe::rsrc(0x88), 0x30A4);
    put32(b, Pe::rsrc(0x8C), 8);
    return pe;
}

// The same DLL (PE32) whose numbered BITMAP resource has the given id and
// holds dibBytes (a DIB, as a BITMAP resource stores it), placed after the
// resource tree in .rsrc.
inline Pe dllWithBitmap(uint32_t id, const Bytes &dibBytes)
{
    Pe pe = dll(false);
    constexpr uint32_t DibAt = 0xB0;
    for (size_t i = 0; i < dibBytes.size(); ++i)
        pe.bytes.at(Pe::rsrc(DibAt) + i) = dibBytes[i]; // within the file, or it throws
    put32(pe.bytes, Pe::rsrc(0x30), id);
    put32(pe.bytes, Pe::rsrc(0x88), 0x3000 + DibAt);
    put32(pe.bytes, Pe::rsrc(0x8C), uint32_t(dibBytes.size()));
    return pe;
}

} // namespace synthetic_pe
