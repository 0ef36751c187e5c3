// libFuzzer target: the input is a module file as the readers meet it, before
// any code of it runs. The PE reader reads its headers, sections, exports,
// imports and resource tree, and every resource's bytes; the bitmap reader
// decodes its bitmaps (from BITMAP resources, or from the bitmap section of
// an ELF module); and the input is decoded as a BMP file and a bare DIB too,
// so that small inputs reach the picture decoder directly. A malformed file
// gives PeError or ResourceError; anything else is a finding.
#include "pe_image.h"
#include "resources.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::span<const uint8_t> input(data, size);
    try {
        formats::PeImage image(std::vector<uint8_t>(data, data + size));
        (void)image.exports();
        (void)image.imports();
        for (const formats::PeResource &resource : image.resources()) {
            try {
                (void)image.bytesAt(resource.dataRva, resource.dataSize);
            } catch (const formats::PeError &) {
            }
        }
    } catch (const formats::PeError &) {
    }
    try {
        (void)host::readModuleBitmaps(input, "input");
    } catch (const host::ResourceError &) {
    }
    try {
        (void)host::decodeBmpFile(input, 1);
    } catch (const host::ResourceError &) {
    }
    try {
        (void)host::decodeDib(input, 1);
    } catch (const host::ResourceError &) {
    }
    return 0;
}
