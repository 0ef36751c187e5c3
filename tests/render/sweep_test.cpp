// The renderer against the plain drawing on the bundled panel: every gauge
// swept over every host variable's range by day and by night, every click
// area clicked, every failure switched on and off. At each frame the panel
// kept up to date (and now and then redrawn whole) must be the plain drawing
// of the same frame pixel for pixel, and whatever changed on it must lie in
// the rectangles the panel reported. The same frames sent as draw lists
// (draw_list.h) must draw the same pixels again, natively and in the
// WebAssembly build under node.
#include "draw_stream.h"
#include "host_model.h"
#include "mouse_list.h"
#include "panel.h"
#include "plain_drawing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <unistd.h>

namespace {

using host::render::DrawItem;
using host::render::GaugeRenderer;
using host::render::Image;
using host::render::IRect;
using host::render::Panel;

// The panel as the renderer first drew it: each gauge's fixed run composed at
// its own size and scaled as a whole, then every other element over it, one
// pixel at a time.
class PlainPanel {
public:
    Image draw(const Panel &panel, uint32_t background)
    {
        Image image(panel.width(), panel.height(), background);
        for (const Panel::Slot &slot : panel.gauges()) {
            const GaugeRenderer &gauge = *slot.renderer;
            const std::vector<DrawItem> &items = gauge.items();
            const IRect rect = gauge.rect();
            host::render::plain::compositeOver(image, rect, fixedLayer(gauge), rect.x, rect.y);
            for (size_t i = gauge.fixedCount(); i < items.size(); ++i) {
                if (items[i].kind == DrawItem::Kind::Picture)
                    host::render::plain::drawBitmap(image, rect, *items[i].bitmap,
                                                    gauge.placement() * items[i].gaugeMap);
                else if (items[i].kind == DrawItem::Kind::Text)
                    host::render::plain::compositeOver(image, rect, gauge.textImage(i), gauge.textBox(i).x,
                                                       gauge.textBox(i).y);
            }
        }
        return image;
    }

private:
    // Kept while the fixed run stays as it is: scaling it is slow.
    const Image &fixedLayer(const GaugeRenderer &gauge)
    {
        Layer &layer = layers_[&gauge];
        const std::vector<DrawItem> run(gauge.items().begin(),
                                        gauge.items().begin() + static_cast<long>(gauge.fixedCount()));
        if (layer.run != run || layer.image.width == 0) {
            Image native(gauge.width(), gauge.height());
            for (const DrawItem &item : run)
                if (item.kind == DrawItem::Kind::Picture)
                    host::render::plain::drawBitmap(native, native.bounds(), *item.bitmap, item.gaugeMap);
            layer.image = host::render::resample(native, gauge.rect().width, gauge.rect().height);
            layer.run = run;
        }
        return layer.image;
    }

    struct Layer {
        std::vector<DrawItem> run;
        Image image;
    };
    std::map<const GaugeRenderer *, Layer> layers_;
};

// The frames of a sweep as a page receives them (DrawStream), each followed
// by the digest of the picture it must draw. Written to a file of records:
// a tag byte ('M' a frame message, 'D' a digest: u64, then the step's
// name), a u32 length and the bytes.
class DrawListRecording {
public:
    void start(const Panel &panel, const Image &picture)
    {
        stream_ = std::make_unique<host::render::DrawStream>(panel);
        record('M', stream_->start(panel, 0, Panel::Background));
        digest(picture, "the first frame");
    }

    void frame(const Panel &panel, uint32_t background, const Image &picture, const std::string &step)
    {
        ++frames_;
        if (std::vector<uint8_t> changes = stream_->next(panel, static_cast<uint32_t>(frames_), background);
            !changes.empty())
            record('M', changes);
        digest(picture, step);
    }

    // Draws the recording with the drawing library alone; returns the first
    // step whose picture differs, or "".
    std::string replay(double &secondsPerFrame) const
    {
        host::render::wire::PanelDrawing drawing;
        double seconds = 0;
        for (size_t at = 0; at < bytes_.size();) {
            const uint8_t tag = bytes_[at];
            uint32_t length = 0;
            for (int k = 0; k < 4; ++k)
                length |= uint32_t{bytes_[at + 1 + k]} << (8 * k);
            const std::span<const uint8_t> body(bytes_.data() + at + 5, length);
            at += 5 + length;
            if (tag == 'M') {
                const auto begin = std::chrono::steady_clock::now();
                if (std::string error = drawing.apply(body); !error.empty())
                    return "a frame is refused: " + error;
                seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
                continue;
            }
            uint64_t digest = 0;
            for (int k = 0; k < 8; ++k)
                digest |= uint64_t{body[k]} << (8 * k);
            if (host::render::wire::pixelDigest(drawing.image()) != digest)
                return std::string(body.begin() + 8, body.end());
        }
        secondsPerFrame = seconds / std::max(frames_, 1);
        return "";
    }

    void write(const std::filesystem::path &path) const
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char *>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
    }
    size_t size() const { return bytes_.size(); }

private:
    void digest(const Image &picture, const std::string &step)
    {
        std::vector<uint8_t> bytes(8);
        const uint64_t digest = host::render::wire::pixelDigest(picture);
        for (int k = 0; k < 8; ++k)
            bytes[k] = static_cast<uint8_t>(digest >> (8 * k));
        bytes.insert(bytes.end(), step.begin(), step.end());
        record('D', bytes);
    }
    void record(char tag, const std::vector<uint8_t> &bytes)
    {
        bytes_.push_back(static_cast<uint8_t>(tag));
        const auto length = static_cast<uint32_t>(bytes.size());
        for (int k = 0; k < 4; ++k)
            bytes_.push_back(static_cast<uint8_t>(length >> (8 * k)));
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    }

    std::unique_ptr<host::render::DrawStream> stream_;
    std::vector<uint8_t> bytes_;
    int frames_ = 0;
};

class Sweep : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::current_path(GAUGE_BIN_DIR);
        panel_ = std::make_unique<Panel>(host_, host::render::readPanelFile("default.panel"), library_);
        host_.frame();
        previous_ = panel_->render();
        stream_.start(*panel_, previous_);
    }

    // One host frame drawn by the panel, checked against the plain drawing.
    void frame(const std::string &step)
    {
        host_.frame();
        std::vector<IRect> changed;
        const Image &kept = whole_ ? panel_->renderAll() : panel_->render(&changed);
        const uint8_t level = panel_->night() ? host::render::ambientLevel(panel_->ambient()) : 255;
        const uint32_t background = host::render::shade(Panel::Background, level);
        const Image plain = plain_.draw(*panel_, background);
        stream_.frame(*panel_, background, kept, step);
        ASSERT_EQ(kept.width, plain.width);
        ASSERT_EQ(kept.height, plain.height);
        const size_t rowBytes = static_cast<size_t>(plain.width) * sizeof(uint32_t);
        for (int y = 0; y < plain.height; ++y) {
            // Most rows are as drawn and as before: compared whole, they
            // cost little even where nothing is optimised.
            if (std::memcmp(kept.row(y), plain.row(y), rowBytes) == 0 &&
                (whole_ || std::memcmp(kept.row(y), previous_.row(y), rowBytes) == 0))
                continue;
            for (int x = 0; x < plain.width; ++x) {
                if (kept.at(x, y) != plain.at(x, y))
                    FAIL() << step << (whole_ ? ", redrawn whole" : "") << ": at " << x << "," << y << " in "
                           << gaugeAt(x, y) << " " << std::hex << kept.at(x, y) << " is not " << plain.at(x, y);
                if (!whole_ && kept.at(x, y) != previous_.at(x, y)) {
                    const bool reported = std::any_of(changed.begin(), changed.end(), [&](const IRect &r) {
                        return !host::render::intersect(r, {x, y, 1, 1}).empty();
                    });
                    ASSERT_TRUE(reported) << step << ": " << x << "," << y << " changed unreported in "
                                          << gaugeAt(x, y);
                }
            }
        }
        previous_ = kept;
        for (const Panel::Slot &slot : panel_->gauges())
            for (const host::ElementState &state : slot.gauge->elements())
                (state.element->imageFlags & HiddenFlag ? hiddenSeen_ : shownSeen_).insert(state.element);
        ++frames_;
        // Every seventh frame afresh, and the next one kept up to date after it.
        whole_ = frames_ % 7 == 0;
    }

    std::string gaugeAt(int x, int y) const
    {
        for (const Panel::Slot &slot : panel_->gauges())
            if (!host::render::intersect(slot.entry.rect, {x, y, 1, 1}).empty())
                return slot.gauge->name();
        return "the margin";
    }

    // Each host variable through its range, a frame at each value; the
    // panel lights stay as they are.
    void sweepVariables(int steps, const char *when)
    {
        for (const host::VariableInfo &info : host::knownVariables()) {
            if (info.id == host::PanelLightsVariable || info.id == host::PanelPowerVariable)
                continue;
            const double was = host_.variables().get(info.id);
            for (int k = 0; k <= steps; ++k) {
                host_.variables().set(info.id, info.minimum + (info.maximum - info.minimum) * k / steps);
                frame(std::string(when) + ", " + info.name + " step " + std::to_string(k));
                if (HasFatalFailure())
                    return;
            }
            host_.variables().set(info.id, was);
        }
    }

    // The middle of every click area of every gauge, a frame after each.
    void clickEverything(const char *when)
    {
        for (const Panel::Slot &slot : panel_->gauges())
            for (const host::ClickArea &area : host::clickAreas(slot.gauge->header().mouseRects)) {
                host_.click(*slot.gauge, area.box.x + area.box.width / 2, area.box.y + area.box.height / 2);
                frame(std::string(when) + ", a click on " + slot.gauge->name() + " at " +
                      std::to_string(area.box.x) + "," + std::to_string(area.box.y));
                if (HasFatalFailure())
                    return;
            }
    }

    void failEverything()
    {
        std::set<int32_t> keys;
        for (const Panel::Slot &slot : panel_->gauges())
            for (int32_t key : host::failureKeys(*slot.gauge))
                keys.insert(key);
        for (int32_t key : keys)
            for (bool on : {true, false}) {
                host_.setFailure(key, on);
                for (int k = 0; k < 3; ++k) {
                    frame("failure " + std::to_string(key) + (on ? " on" : " off"));
                    if (HasFatalFailure())
                        return;
                }
            }
    }

    host::Host host_{host::hostModel()};
    host::render::BitmapLibrary library_;
    std::unique_ptr<Panel> panel_;
    PlainPanel plain_;
    DrawListRecording stream_;
    Image previous_;
    bool whole_ = false;
    int frames_ = 0;
    std::set<const ElementHeader *> hiddenSeen_, shownSeen_;
};

TEST_F(Sweep, EveryGaugeDrawsAsThePlainDrawingByDayAndNight)
{
    host::setPanelLights(host_, false);
    ASSERT_NO_FATAL_FAILURE(sweepVariables(6, "day"));
    ASSERT_NO_FATAL_FAILURE(clickEverything("day"));
    ASSERT_NO_FATAL_FAILURE(failEverything());

    host::setPanelLights(host_, true);
    ASSERT_NO_FATAL_FAILURE(frame("lights on"));
    ASSERT_TRUE(panel_->night());
    ASSERT_NO_FATAL_FAILURE(sweepVariables(3, "night"));
    ASSERT_NO_FATAL_FAILURE(clickEverything("night"));
    panel_->setAmbient(0.6);
    ASSERT_NO_FATAL_FAILURE(frame("a brighter ambient"));
    host::setPanelLights(host_, false);
    ASSERT_NO_FATAL_FAILURE(frame("lights off"));

    // The sweep reached elements both shown and hidden.
    std::set<const ElementHeader *> toggled;
    for (const ElementHeader *element : hiddenSeen_)
        if (shownSeen_.count(element))
            toggled.insert(element);
    EXPECT_GE(toggled.size(), 10u);
    EXPECT_GT(frames_, 250);

    // The same frames from their draw lists, by the drawing library here and
    // by its WebAssembly build.
    double nativeSeconds = 0;
    EXPECT_EQ(stream_.replay(nativeSeconds), "") << "drawn natively from the draw lists";
    std::printf("draw lists: %zu bytes for %d frames; drawn natively at %.2f ms a frame\n", stream_.size(), frames_,
                nativeSeconds * 1e3);
#ifdef GAUGE_DRAWING_JS
    const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                       ("sweep-draw-lists-" + std::to_string(::getpid()) + ".bin");
    stream_.write(file);
    const std::string command = "node '" GAUGE_SOURCE_DIR "/tests/render/draw_lists.mjs' '" GAUGE_DRAWING_JS "' '" +
                                file.string() + "'";
    const int status = std::system(command.c_str());
    std::filesystem::remove(file);
    EXPECT_EQ(status, 0) << "drawn by the WebAssembly build: " << command;
#else
    std::printf("the WebAssembly drawing is not built (no emcc): not run under node\n");
#endif
}

} // namespace
