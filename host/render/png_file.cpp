/*
 * Writes and reads PNG files through libpng. writePng and writePalettePng each describe their
 * pixels as a PngRows and pass it to writeRows. writeRows opens the file and routes every libpng
 * error through pngError, which jumps back to a setjmp point. On any failure it deletes a partly
 * written regular file before throwing. readPng takes only 8-bit RGB or RGBA pictures no wider or
 * taller than MaxBitmapSide, and turns them into premultiplied pixels. The failures checked here
 * are reported as HostError naming the path.
 */
#include "png_file.h"

#include "host_error.h"
#include "resources.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace host::render {

// readPng's side limit is this namespace's MaxBitmapSide; this keeps it equal to the host's own
// limit.
static_assert(MaxBitmapSide == host::MaxBitmapSide, "the drawing library takes every bitmap the host reads");

namespace {

// Closes the stream when a File goes out of scope. writeRows releases the stream to close it
// itself, because only then can it check the result of fclose.
struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// libpng's error callback. It copies the message into the string given as the error pointer (the
// caller's problem), then jumps to the setjmp in writeRows or readPng. It must not return to
// libpng.
[[noreturn]] void pngError(png_structp png, png_const_charp message)
{
    auto *text = static_cast<std::string *>(png_get_error_ptr(png));
    if (text)
        *text = message;
    png_longjmp(png, 1);
}

// Warnings are dropped; only errors stop a read or write.
void pngWarning(png_structp, png_const_charp) {}

// A picture that could not be written whole is not left behind as if it
// were; what is not a plain file (a device, a pipe) is left alone.
[[noreturn]] void writeFailed(File &file, const std::string &path, const std::string &why)
{
    // Closes the stream before the path is examined and removed. After fclose(file.release()) the
    // File is already empty and this does nothing.
    file.reset();
    struct stat status;
    if (stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode))
        std::remove(path.c_str());
    // A libpng error that set no message leaves why empty, and the message then ends at the path.
    throw HostError("cannot write " + path + (why.empty() ? "" : ": " + why));
}

} // namespace

namespace {

// The rows of one picture as libpng takes them: channels bytes a pixel, and
// for a palette picture its colours.
struct PngRows {
    // bytes holds height rows of width * channels bytes each, back to back with no padding.
    // palette stays empty except for palette pictures.
    int width = 0;
    int height = 0;
    int colourType = PNG_COLOR_TYPE_RGB;
    int channels = 3;
    const uint8_t *bytes = nullptr;
    std::span<const PaletteColour> palette;
};

void writeRows(const std::string &path, const PngRows &picture)
{
    // Checked before fopen, so an empty picture neither creates nor truncates the file.
    if (picture.width <= 0 || picture.height <= 0)
        throw HostError("cannot write " + path + ": the picture is empty");
    File file(std::fopen(path.c_str(), "wb"));
    if (!file)
        throw HostError("cannot write " + path + ": " + std::strerror(errno));
    std::string problem;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &problem, pngError, pngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, nullptr);
        writeFailed(file, path, "out of memory");
    }
    // For example, a 100-pixel-wide RGBA picture has 400 bytes a row, and row y starts at byte y *
    // 400.
    const size_t rowBytes = static_cast<size_t>(picture.width) * picture.channels;
    std::vector<png_bytep> rows(static_cast<size_t>(picture.height));
    for (size_t y = 0; y < rows.size(); ++y)
        rows[y] = const_cast<png_bytep>(picture.bytes + y * rowBytes); // libpng only reads them
    // The rows and colours are filled before setjmp, so no object that needs destroying is created
    // between the jump point and a libpng failure.
    std::vector<png_color> colours;
    for (const PaletteColour &c : picture.palette)
        colours.push_back({c.r, c.g, c.b});
    // setjmp returns nonzero when pngError jumps here. libpng's structures are freed, and then
    // writeFailed removes the partial file and throws.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        writeFailed(file, path, problem);
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height), 8,
                 picture.colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Only writePalettePng passes a palette; writePng's pictures carry none.
    if (!colours.empty())
        png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // A full disk shows only when the buffered rest is written out.
    if (std::ferror(file.get()) || std::fflush(file.get()) != 0 || std::fclose(file.release()) != 0)
        writeFailed(file, path, std::strerror(errno));
}

} // namespace

// Uses RGB when every pixel's top byte (alpha) is 0xff, otherwise RGBA. An empty image counts as
// opaque and is then refused by writeRows.
void writePng(const std::string &path, const Image &image)
{
    const bool opaqueOnly =
        std::all_of(image.pixels.begin(), image.pixels.end(), [](uint32_t p) { return (p >> 24) == 0xff; });
    const std::vector<uint8_t> rgba = straightRgba(image);
    const int channels = opaqueOnly ? 3 : 4;
    std::vector<uint8_t> bytes(image.pixels.size() * channels);
    // rgba is read as four bytes a pixel. Only the first channels bytes of each pixel are kept, so
    // two opaque pixels make six bytes.
    for (size_t i = 0, o = 0; i < image.pixels.size(); ++i)
        for (int c = 0; c < channels; ++c)
            bytes[o++] = rgba[i * 4 + c];
    writeRows(path, {.width = image.width,
                     .height = image.height,
                     .colourType = opaqueOnly ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA,
                     .channels = channels,
                     .bytes = bytes.data()});
}

// One byte a pixel, each an index into the bitmap's own palette, which writeRows turns into
// libpng's colours.
void writePalettePng(const std::string &path, const BitmapResource &bitmap)
{
    writeRows(path, {.width = bitmap.width,
                     .height = bitmap.height,
                     .colourType = PNG_COLOR_TYPE_PALETTE,
                     .channels = 1,
                     .bytes = bitmap.pixels.data(),
                     .palette = bitmap.palette});
}

Image readPng(const std::string &path)
{
    File file(std::fopen(path.c_str(), "rb"));
    if (!file)
        throw HostError("cannot read " + path);
    std::string problem;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &problem, pngError, pngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        throw HostError("cannot read " + path + ": out of memory");
    }
    Image image;
    std::vector<uint8_t> bytes;
    std::vector<png_bytep> rows;
    // A libpng failure while reading lands here, with problem set by pngError.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw HostError("cannot read " + path + ": " + problem);
    }
    png_init_io(png, file.get());
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int type = png_get_color_type(png, info);
    // Palette, grey and 16-bit pictures are refused, so a palette PNG such as writePalettePng
    // writes is not read back here.
    if (png_get_bit_depth(png, info) != 8 || (type != PNG_COLOR_TYPE_RGB && type != PNG_COLOR_TYPE_RGBA) ||
        width == 0 || height == 0 || width > MaxBitmapSide || height > MaxBitmapSide) {
        png_destroy_read_struct(&png, &info, nullptr);
        throw HostError("cannot read " + path + ": not an 8-bit RGB or RGBA picture");
    }
    const int channels = type == PNG_COLOR_TYPE_RGBA ? 4 : 3;
    // The size is computed in size_t. With both sides limited to MaxBitmapSide, the product stays
    // within range.
    bytes.resize(static_cast<size_t>(width) * height * channels);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = bytes.data() + static_cast<size_t>(y) * width * channels;
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);

    image = Image(static_cast<int>(width), static_cast<int>(height));
    // Each channel is premultiplied by alpha with rounding. For a = 128, channel 255 becomes
    // (32640 + 127) / 255 = 128 and channel 100 becomes 50. For a = 255 every channel is kept.
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        const uint8_t *p = &bytes[i * channels];
        const uint32_t a = channels == 4 ? p[3] : 255;
        auto premultiply = [a](uint32_t c) { return (c * a + 127) / 255; };
        image.pixels[i] = (a << 24) | (premultiply(p[0]) << 16) | (premultiply(p[1]) << 8) | premultiply(p[2]);
    }
    return image;
}

} // namespace host::render
