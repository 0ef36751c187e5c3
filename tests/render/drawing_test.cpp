// The drawing primitives against the plain drawing they replace: the row
// kernels on every instruction set this machine runs, the bilinear blit
// through a table of maps, and an area redrawn alone against the whole.
#include "plain_drawing.h"
#include "render_image.h"
#include "render_kernels.h"
#include "synthetic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

using host::render::Affine;
using host::render::Bitmap;
using host::render::Image;
using host::render::IRect;
namespace kernels = host::render::kernels;

// What a test leaves in pixels nothing should write.
constexpr uint32_t Unwritten = 0x12345678u;

// A premultiplied pixel: clear, opaque or translucent in even measure.
uint32_t anyPixel(std::mt19937 &random)
{
    const uint32_t kind = random() % 3;
    if (kind == 0)
        return 0;
    const uint32_t a = kind == 1 ? 255 : random() % 256;
    uint32_t p = a << 24;
    for (int shift = 0; shift < 24; shift += 8)
        p |= (a ? random() % (a + 1) : 0) << shift;
    return p;
}

// Runs body once with the kernels of each instruction set, then goes back to
// the best.
template <typename Body>
void onEveryTarget(Body body)
{
    const std::vector<std::string> targets = kernels::availableTargets();
    ASSERT_FALSE(targets.empty());
    for (const std::string &target : targets) {
        kernels::chooseTarget(target);
        ASSERT_EQ(kernels::currentTarget(), target);
        SCOPED_TRACE(target);
        body();
    }
    kernels::chooseTarget("");
}

TEST(Kernels, EveryInstructionSetComposesAsThePlainLoop)
{
    onEveryTarget([] {
        std::mt19937 random(11);
        for (size_t count = 0; count < 70; ++count) {
            std::vector<uint32_t> src(count), dst(count);
            for (size_t i = 0; i < count; ++i) {
                // Runs of one kind, so that whole vectors are opaque or clear.
                src[i] = i % 24 < 8 ? 0xff000000u | random() % 0x1000000 : i % 24 < 16 ? 0 : anyPixel(random);
                dst[i] = anyPixel(random);
            }
            std::vector<uint32_t> want = dst;
            for (size_t i = 0; i < count; ++i)
                want[i] = kernels::over(want[i], src[i]);
            const std::vector<uint32_t> under = want;
            kernels::overRow(dst.data(), src.data(), count);
            ASSERT_EQ(dst, want) << count << " pixels";
            // Over a row below: the result whatever dst held.
            for (size_t i = 0; i < count; ++i)
                want[i] = kernels::over(under[i], src[i]);
            std::fill(dst.begin(), dst.end(), Unwritten);
            kernels::overRow(dst.data(), src.data(), count, under.data());
            ASSERT_EQ(dst, want) << count << " pixels over a row below";
        }
    });
}

TEST(Kernels, EveryInstructionSetSamplesAsThePlainLoop)
{
    // Texels with clear holes, even patches and translucent edges.
    constexpr int W = 13, H = 9;
    std::mt19937 random(5);
    std::vector<uint32_t> padded(static_cast<size_t>(W + 2) * (H + 2), 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            padded[static_cast<size_t>(y + 1) * (W + 2) + x + 1] =
                x > 8 ? 0xff204080u : (x + y) % 5 == 0 ? 0 : anyPixel(random);
    onEveryTarget([&] {
        std::mt19937 steps(3);
        std::uniform_int_distribution<int32_t> start(-3 * 65536, (W + 2) * 65536);
        std::uniform_int_distribution<int32_t> step(-3 * 65536, 3 * 65536);
        for (int run = 0; run < 100; ++run) {
            const kernels::BilinearMap map{.texels = padded.data() + (W + 2) + 1,
                                           .stride = W + 2,
                                           .du = run % 4 == 0 ? 65536 / 3 : step(steps),
                                           .dv = run % 4 == 0 ? 0 : step(steps) / 4,
                                           .uLimit = W,
                                           .vLimit = H};
            // Spans of every length up to a few vectors, end to end in one
            // row that ends where its buffer does; every other one drawn
            // over a row below rather than over its own pixels.
            std::vector<kernels::BilinearSpan> spans;
            std::vector<uint32_t> dst(static_cast<size_t>(run % 7) * 53 / 3 + 1), under(dst.size());
            for (size_t i = 0; i < dst.size(); ++i) {
                dst[i] = anyPixel(steps);
                under[i] = anyPixel(steps);
            }
            for (size_t at = 0; at < dst.size();) {
                const size_t count = std::min<size_t>(dst.size() - at, 1 + steps() % 41);
                spans.push_back({dst.data() + at, spans.size() % 2 ? under.data() + at : nullptr,
                                 static_cast<int32_t>(count), start(steps), start(steps) % (H * 65536)});
                at += count;
            }
            std::vector<uint32_t> want = dst;
            for (kernels::BilinearSpan span : spans) {
                span.dst = want.data() + (span.dst - dst.data());
                kernels::bilinearSpanPlain(map, span);
            }
            kernels::bilinearSpans(map, spans.data(), spans.size());
            ASSERT_EQ(dst, want) << "run " << run << " of " << dst.size() << " pixels";
        }
    });
}

// A 23 x 17 bitmap: a clear border and hole, a solid block and a gradient.
Bitmap testBitmap()
{
    return synthetic::picture(1, 23, 17, [](int x, int y) -> uint32_t {
        if (x == 0 || y == 0 || x == 22 || (x > 9 && x < 13 && y > 6 && y < 10))
            return 0;
        if (x < 8)
            return 0xd03010;
        return static_cast<uint32_t>(x * 11) << 16 | static_cast<uint32_t>(y * 15) << 8 | 0x40;
    });
}

// Maps that reach every path: whole-pixel moves, fractional moves, turns,
// growing, shrinking to the halved copies, mirroring, and pieces off the
// picture's edge.
std::vector<Affine> testMaps()
{
    const Affine centre = Affine::translation(-11.5, -8.5);
    std::vector<Affine> maps = {
        Affine::translation(5, 7),
        Affine::translation(-9, 40),
        Affine::translation(5.25, 7.5),
        Affine::translation(30, 20) * Affine::scaling(2.46, 2.455) * centre,
        Affine::translation(30, 20) * Affine::scaling(0.6, 0.599) * centre,
        Affine::translation(30, 20) * Affine::scaling(0.3, 0.3) * centre,
        Affine::translation(30, 20) * Affine::scaling(0.1, 0.12) * centre,
        Affine::translation(30, 20) * Affine::scaling(-1, 1) * centre,
        Affine::translation(58, 3) * Affine::rotation(200) * centre,
    };
    for (double degrees : {0.0, 1e-7, 33.3, 89.99, 90.0, 135.0, 181.7, 270.0, 333.0})
        for (double scale : {1.0, 0.96, 2.46})
            maps.push_back(Affine::translation(30.5, 25.25) * Affine::rotation(degrees) *
                           Affine::scaling(scale, scale) * centre);
    // Larger than the picture, so that rows are long enough to be looked
    // at for stretches over the hole.
    maps.push_back(Affine::translation(32, 24) * Affine::rotation(12) * Affine::scaling(7, 7) * centre);
    return maps;
}

Image background()
{
    Image image(64, 48);
    std::mt19937 random(9);
    for (uint32_t &p : image.pixels)
        p = anyPixel(random);
    return image;
}

TEST(Drawing, TheBlitDrawsThePlainPixelsThroughAnyMap)
{
    const Bitmap bitmap = testBitmap();
    for (const IRect clip : {IRect{0, 0, 64, 48}, IRect{7, 3, 41, 30}}) {
        for (const Affine &m : testMaps()) {
            Image plain = background();
            Image drawn = plain;
            host::render::plain::drawBitmap(plain, clip, bitmap, m);
            host::render::drawBitmap(drawn, clip, bitmap, m);
            ASSERT_EQ(drawn.pixels, plain.pixels) << "map " << m.a << " " << m.b << " " << m.c << " " << m.d << " "
                                                  << m.e << " " << m.f << " clip " << clip.x;
        }
    }
}

// An area redrawn alone (as update() redraws where something moved) comes
// out as the whole drawing there and leaves the rest alone; drawnArea holds
// every pixel the drawing changes.
TEST(Drawing, AnAreaRedrawnAloneMatchesTheWhole)
{
    const Bitmap bitmap = testBitmap();
    const IRect frame{2, 1, 60, 45};
    const IRect areas[] = {{0, 0, 64, 48}, {20, 10, 9, 13}, {31, 0, 1, 48}, {2, 24, 60, 1}, {40, 30, 30, 30}};
    for (const Affine &m : testMaps()) {
        const Image before = background();
        Image whole = before;
        host::render::drawBitmap(host::render::PixelArea::of(whole), frame, frame, bitmap, m);
        const IRect reach = host::render::drawnArea(frame, bitmap, m);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                if (whole.at(x, y) != before.at(x, y)) {
                    ASSERT_FALSE(host::render::intersect(reach, {x, y, 1, 1}).empty())
                        << "changed outside drawnArea at " << x << "," << y << " map " << m.a << " " << m.b;
                }
            }
        for (const IRect &area : areas) {
            Image part = before;
            host::render::drawBitmap(host::render::PixelArea::of(part), frame, area, bitmap, m);
            for (int y = 0; y < 48; ++y)
                for (int x = 0; x < 64; ++x) {
                    const bool inside = !host::render::intersect(area, {x, y, 1, 1}).empty();
                    ASSERT_EQ(part.at(x, y), inside ? whole.at(x, y) : before.at(x, y))
                        << x << "," << y << " area " << area.x << "," << area.y << " map " << m.a << " " << m.b;
                }
        }
        // Drawn over what lies below instead of over dst: every pixel of the
        // area written, as copying below there first would leave it.
        Image below = before;
        const host::render::PixelArea under = host::render::PixelArea::of(below);
        for (const IRect &area : areas) {
            Image part(64, 48, Unwritten);
            host::render::drawBitmap(host::render::PixelArea::of(part), frame, area, bitmap, m, &under);
            const IRect written = host::render::intersect(area, frame);
            for (int y = 0; y < 48; ++y)
                for (int x = 0; x < 64; ++x) {
                    const bool inside = !host::render::intersect(written, {x, y, 1, 1}).empty();
                    ASSERT_EQ(part.at(x, y), inside ? whole.at(x, y) : Unwritten)
                        << x << "," << y << " area " << area.x << "," << area.y << " over below, map " << m.a;
                }
        }
        // The same drawn into a window of the picture kept apart.
        Image window(30, 20);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 30; ++x)
                window.pixels[static_cast<size_t>(y) * 30 + x] = before.at(x + 17, y + 13);
        host::render::drawBitmap(host::render::PixelArea::of(window, 17, 13), frame, frame, bitmap, m);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 30; ++x)
                ASSERT_EQ(window.at(x, y), whole.at(x + 17, y + 13)) << x << "," << y << " map " << m.a;
    }
}

TEST(Drawing, CompositingMatchesThePlainLoop)
{
    Image over(37, 21);
    std::mt19937 random(2);
    for (uint32_t &p : over.pixels)
        p = anyPixel(random);
    for (const IRect clip : {IRect{0, 0, 64, 48}, IRect{10, 5, 3, 30}, IRect{-5, -5, 20, 20}}) {
        for (const auto &[x, y] : {std::pair{0, 0}, std::pair{-7, 3}, std::pair{40, 30}, std::pair{13, -2}}) {
            Image plain = background();
            Image drawn = plain;
            host::render::plain::compositeOver(plain, clip, over, x, y);
            host::render::compositeOver(drawn, clip, over, x, y);
            ASSERT_EQ(drawn.pixels, plain.pixels) << x << "," << y;
            // Over what lies below: all of the clip written.
            Image below = background();
            const host::render::PixelArea under = host::render::PixelArea::of(below);
            Image part(64, 48, Unwritten);
            host::render::compositeOver(host::render::PixelArea::of(part), clip, over, x, y, &under);
            for (int row = 0; row < 48; ++row)
                for (int col = 0; col < 64; ++col) {
                    const bool inside = !host::render::intersect(clip, {col, row, 1, 1}).empty();
                    ASSERT_EQ(part.at(col, row), inside ? plain.at(col, row) : Unwritten) << col << "," << row;
                }
        }
    }
}

} // namespace
