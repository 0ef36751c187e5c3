/*
 * Writes rendered frames into a looping animated GIF through giflib. The first add opens the file
 * at that frame's size and writes the screen description and the loop extension. Each new frame is
 * turned from premultiplied colour into plain RGB, reduced to a 256-colour palette and held as
 * pending; identical frames that follow only lengthen how long the pending frame is shown.
 * writePending writes the held frame once its length is known, and finish flushes it, closes the
 * file and checks that it is still the file that was opened. A failure closes the file and removes
 * it when it is a regular file, and the destructor does the same when finish never completed.
 */
#include "animation.h"

#include "host_error.h"

#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {
namespace {

// An animation that was not finished is not left behind as if it were; what
// is not a plain file (a device such as /dev/full, a pipe) is left alone.
void removeUnfinished(const std::string &path)
{
    struct stat status;
    if (stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode))
        std::remove(path.c_str());
}

} // namespace

// A rate of zero or less falls back to 18 frames a second.
GifAnimation::GifAnimation(std::string path, double framesPerSecond)
    : path_(std::move(path)), framesPerSecond_(framesPerSecond > 0 ? framesPerSecond : 18.0)
{
}

// gif_ is still set only when finish has not completed, so the partial file is removed.
GifAnimation::~GifAnimation()
{
    if (gif_) {
        int error = 0;
        EGifCloseFile(gif_, &error);
        removeUnfinished(path_);
    }
}

// Reads errno before the close can change it, and clears gif_ so that the destructor does not
// close the file a second time; this method always throws.
void GifAnimation::fail(const std::string &what)
{
    // A write the system refused (a full disk) says why.
    const bool refused = gif_ && (gif_->Error == E_GIF_ERR_WRITE_FAILED || gif_->Error == E_GIF_ERR_DISK_IS_FULL);
    const std::string reason = refused ? std::strerror(errno) : "";
    if (gif_) {
        int error = 0;
        EGifCloseFile(gif_, &error);
        gif_ = nullptr;
        removeUnfinished(path_);
    }
    throw HostError("cannot write " + path_ + ": " + what + (reason.empty() ? "" : ": " + reason));
}

void GifAnimation::open(int width, int height)
{
    // Opened here rather than by giflib, which would make the file private.
    const int file = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (file < 0)
        throw HostError("cannot write " + path_ + ": " + std::strerror(errno));
    struct stat status;
    // The identity recorded here lets finish detect that the path was replaced while the file was
    // being written.
    if (fstat(file, &status) == 0) {
        device_ = status.st_dev;
        inode_ = status.st_ino;
    }
    int error = 0;
    // On success giflib owns the descriptor; on failure it is closed here.
    gif_ = EGifOpenFileHandle(file, &error);
    if (!gif_) {
        ::close(file);
        throw HostError("cannot write " + path_ + ": " + GifErrorString(error));
    }
    width_ = width;
    height_ = height;
    EGifSetGifVersion(gif_, true);
    // There is no global colour map; each frame carries its own palette.
    if (EGifPutScreenDesc(gif_, width, height, 8, 0, nullptr) == GIF_ERROR)
        fail("screen description");
    // Loop forever.
    static const GifByteType netscape[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    static const GifByteType loop[] = {1, 0, 0};
    if (EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(gif_, sizeof netscape, netscape) == GIF_ERROR ||
        EGifPutExtensionBlock(gif_, sizeof loop, loop) == GIF_ERROR || EGifPutExtensionTrailer(gif_) == GIF_ERROR)
        fail("loop extension");
}

void GifAnimation::add(const render::Image &image)
{
    if (image.width <= 0 || image.height <= 0)
        throw HostError("cannot record an empty picture");
    if (!gif_)
        open(image.width, image.height);
    else if (image.width != width_ || image.height != height_)
        throw HostError("every recorded frame must have the size of the first");
    // framesAdded_ counts every call, repeated frames included.
    ++framesAdded_;
    // A frame identical to the last converted one only raises pendingRepeats_, so three equal
    // frames in a row become one frame in the file shown for the time of three.
    if (pendingRepeats_ && image.pixels == lastSource_) {
        ++pendingRepeats_;
        return;
    }
    // The previous frame is written only now, because its display time is known only once a
    // different frame arrives.
    writePending();
    lastSource_ = image.pixels;

    const size_t count = image.pixels.size();
    std::vector<GifByteType> red(count), green(count), blue(count);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t pixel = image.pixels[i];
        const uint32_t alpha = pixel >> 24;
        // Premultiplied colour back to plain; transparent reads as black.
        auto channel = [&](int shift) -> GifByteType {
            const uint32_t value = (pixel >> shift) & 0xff;
            return static_cast<GifByteType>(alpha == 0 ? 0 : std::min<uint32_t>(255, value * 255 / alpha));
        };
        red[i] = channel(16);
        green[i] = channel(8);
        blue[i] = channel(0);
    }
    int paletteSize = 256;
    std::vector<GifColorType> palette(256);
    pendingIndices_.assign(count, 0);
    // The quantizer may lower paletteSize; the unused entries stay zero from the vector's initial
    // values, and all 256 are written.
    if (GifQuantizeBuffer(static_cast<unsigned>(width_), static_cast<unsigned>(height_), &paletteSize, red.data(),
                          green.data(), blue.data(), pendingIndices_.data(), palette.data()) == GIF_ERROR)
        fail("a frame cannot be reduced to 256 colours");
    pendingPalette_.clear();
    for (const GifColorType &colour : palette) {
        pendingPalette_.push_back(colour.Red);
        pendingPalette_.push_back(colour.Green);
        pendingPalette_.push_back(colour.Blue);
    }
    pendingRepeats_ = 1;
}

void GifAnimation::writePending()
{
    if (!pendingRepeats_)
        return;
    // Display times in hundredths, rounded on the running total so that the
    // animation keeps the host's pace over its whole length.
    const auto start = std::lround(static_cast<double>(framesWritten_) * 100.0 / framesPerSecond_);
    framesWritten_ += pendingRepeats_;
    const auto end = std::lround(static_cast<double>(framesWritten_) * 100.0 / framesPerSecond_);
    pendingRepeats_ = 0;

    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSE_DO_NOT;
    // Delays never go below 2 hundredths; at 60 frames a second a frame spanning 2 to 3 is given
    // 2, so such a run plays slower than the host.
    control.DelayTime = static_cast<int>(std::max(2L, end - start));
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType extension[4];
    const size_t length = EGifGCBToExtension(&control, extension);
    std::vector<GifColorType> colours(256);
    for (size_t i = 0; i < colours.size(); ++i)
        colours[i] = {pendingPalette_[3 * i], pendingPalette_[3 * i + 1], pendingPalette_[3 * i + 2]};
    ColorMapObject *map = GifMakeMapObject(256, colours.data());
    const bool ok = map &&
                    EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) != GIF_ERROR &&
                    EGifPutImageDesc(gif_, 0, 0, width_, height_, false, map) != GIF_ERROR;
    // The map is freed whether or not the header writes succeeded.
    GifFreeMapObject(map);
    if (!ok)
        fail("frame header");
    for (int y = 0; y < height_; ++y)
        if (EGifPutLine(gif_, pendingIndices_.data() + static_cast<size_t>(y) * static_cast<size_t>(width_), width_) ==
            GIF_ERROR)
            fail("frame pixels");
}

// gif_ is cleared before the close, so neither a failed close nor the destructor closes the file
// again.
void GifAnimation::finish()
{
    if (!gif_)
        throw HostError("nothing was recorded for " + path_);
    writePending();
    int error = 0;
    GifFileType *gif = gif_;
    gif_ = nullptr;
    if (EGifCloseFile(gif, &error) == GIF_ERROR) {
        const bool refused =
            error == E_GIF_ERR_CLOSE_FAILED || error == E_GIF_ERR_WRITE_FAILED || error == E_GIF_ERR_DISK_IS_FULL;
        const std::string reason = refused ? std::strerror(errno) : GifErrorString(error);
        removeUnfinished(path_);
        throw HostError("cannot finish " + path_ + ": " + reason);
    }
    struct stat status;
    // Compares the file now at the path with the one opened; a deletion or replacement during
    // writing is reported even though giflib closed its file without error.
    if (stat(path_.c_str(), &status) != 0 || status.st_dev != device_ || status.st_ino != inode_)
        throw HostError("cannot finish " + path_ + ": the file was removed or replaced while it was written");
}

} // namespace host
