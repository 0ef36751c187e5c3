/*
 * Adds the record and stop script commands, which turn the frames a script runs into an animated
 * GIF. registerRecordingCommands keeps one Timeline shared by both commands and by a finisher.
 * record fills the timeline's Recording and installs a frame watcher that calls recordFrame on
 * each frame. stop, or the finisher at the script's end, hands the recording to finishRecording,
 * which removes the watcher and finishes the file. With a panel loaded, each kept frame is the
 * panel's render; without one, it is the current gauge drawn alone.
 */
#include "recording_commands.h"

#include "animation.h"
#include "host_model.h"
#include "json.h"
#include "render.h"
#include "script.h"

#include <cmath>
#include <optional>
#include <ostream>

namespace host {
namespace {

// What the scenario commands keep between the lines of one script.
struct Timeline {
    // Shared with the drawing commands, and the panel is looked up on every frame, so a panel
    // loaded after record is picked up.
    std::shared_ptr<render::DrawingSession> drawing;
    struct Recording {
        std::string path;
        // A frame is kept when frames % every is 0, so every 3 keeps host frames 0, 3, 6 and so
        // on.
        int every = 1;
        bool half = false;
        long frames = 0; // host frames since the recording began
        std::unique_ptr<GifAnimation> animation;
        // Built lazily and kept across frames, together with the instance it was built for, so
        // that changing the current gauge forces a rebuild.
        std::unique_ptr<render::GaugeRenderer> gauge; // without a panel
        GaugeInstance *gaugeInstance = nullptr;
        // Buffers reused from frame to frame; halved is resized only when the picture's half size
        // changes.
        render::Image picture;
        render::Image halved;
    };
    std::optional<Recording> recording;
};

// A picture at half its size, each pixel the mean of a 2 x 2 block (the
// colour is premultiplied, so plain means are right).
void halve(const render::Image &source, render::Image &target)
{
    // Integer halving drops an odd last row or column: a 101 x 51 picture becomes 50 x 25.
    const int width = source.width / 2, height = source.height / 2;
    if (target.width != width || target.height != height)
        target = render::Image(width, height);
    for (int y = 0; y < height; ++y) {
        const uint32_t *upper = source.row(2 * y);
        const uint32_t *lower = source.row(2 * y + 1);
        uint32_t *out = target.row(y);
        for (int x = 0; x < width; ++x) {
            const uint32_t block[4] = {upper[2 * x], upper[2 * x + 1], lower[2 * x], lower[2 * x + 1]};
            uint32_t pixel = 0;
            // Each 8-bit channel is summed on its own, so at most 4 x 255 + 2 = 1022 and nothing
            // carries into the next channel.
            for (int shift = 0; shift < 32; shift += 8) {
                // Adding 2 before dividing by 4 rounds: channels 10, 10, 10, 11 give (41 + 2) / 4
                // = 10, and 10, 11, 11, 11 give (43 + 2) / 4 = 11.
                uint32_t sum = 2; // rounds to nearest
                for (uint32_t p : block)
                    sum += (p >> shift) & 0xff;
                pixel |= (sum / 4) << shift;
            }
            out[x] = pixel;
        }
    }
}

void addPicture(Timeline::Recording &recording, const render::Image &picture)
{
    if (!recording.half) {
        recording.animation->add(picture);
        return;
    }
    halve(picture, recording.halved);
    recording.animation->add(recording.halved);
}

void recordFrame(ScriptRunner &script, Timeline &timeline)
{
    Timeline::Recording &recording = *timeline.recording;
    // The post-increment counts every host frame, kept or skipped, so frames later gives the
    // recording's full length in host frames.
    if (recording.frames++ % recording.every != 0)
        return;
    if (timeline.drawing->panel) {
        addPicture(recording, timeline.drawing->panel->render());
        return;
    }
    GaugeInstance &gauge = script.gauge();
    // Rebuilt on the first frame and whenever the script's current gauge is a different instance;
    // the picture takes the new gauge's size.
    if (!recording.gauge || recording.gaugeInstance != &gauge) {
        recording.gauge = std::make_unique<render::GaugeRenderer>(gauge, timeline.drawing->bitmaps.of(gauge.module()));
        recording.gaugeInstance = &gauge;
        if (recording.gauge->width() == 0)
            throw ScriptError("gauge " + gauge.name() + " has no background bitmap to record");
        recording.gauge->place({0, 0, recording.gauge->width(), recording.gauge->height()});
        recording.picture = render::Image(recording.gauge->width(), recording.gauge->height());
    }
    // The picture is cleared to one fixed value before each draw, so nothing from the previous
    // frame shows through.
    std::fill(recording.picture.pixels.begin(), recording.picture.pixels.end(), 0xff000000u);
    recording.gauge->draw(recording.picture);
    addPicture(recording, recording.picture);
}


void recordCommand(ScriptRunner &script, Timeline &timeline, const ScriptRunner::Arguments &arguments)
{
    // --half is recognised only as the last argument. "record a.gif 5 --half" keeps every 5th
    // frame at half size, while "record a.gif --half 5" counts three arguments and fails with the
    // usage text.
    script.expectArguments(arguments, 1, 3);
    if (timeline.recording)
        throw ScriptError("a recording is running already (end it with: stop)");
    const bool half = arguments.size() > 1 && arguments.back() == "--half";
    const size_t counted = arguments.size() - (half ? 1 : 0);
    if (counted > 2)
        throw ScriptError("usage: record PATH [EVERY] [--half]");
    const int64_t every = counted > 1 ? parseInteger(arguments[1]) : 1;
    // every is 1 when no EVERY is given, so this message is reached only with arguments[1]
    // present.
    if (every < 1 || every > 100)
        throw ScriptError("record keeps every 1st to 100th frame, not every " + arguments[1]);
    if (!timeline.drawing->panel)
        script.gauge(); // without a panel the current gauge is recorded
    Timeline::Recording recording;
    recording.path = arguments[0];
    recording.every = static_cast<int>(every);
    recording.half = half;
    // The GIF's rate is the script's rate divided by every, so playback keeps script time: 60
    // frames a second with every 3 plays at 20.
    recording.animation = std::make_unique<GifAnimation>(script.outputPath(arguments[0]),
                                                         script.frameRate() / static_cast<double>(every));
    timeline.recording = std::move(recording);
    // The watcher captures references. The timeline stays alive through the shared_ptr held by the
    // command lambdas and the finisher.
    script.setFrameWatcher([&script, &timeline] { recordFrame(script, timeline); });
}

// Ends the recording and writes the file; `how` tells how it ended when the
// script did not say stop.
void finishRecording(ScriptRunner &script, Timeline &timeline, const char *how)
{
    // The recording is moved out, and the watcher removed, before anything can throw, so even the
    // "nothing was recorded" error leaves no recording running.
    Timeline::Recording recording = std::move(*timeline.recording);
    timeline.recording.reset();
    script.setFrameWatcher(nullptr);
    if (recording.frames == 0)
        throw ScriptError("nothing was recorded: no frame ran since record");
    recording.animation->finish();
    // seconds counts all host frames, not only kept ones: 90 frames at 60 a second gives 1.5.
    script.out() << "{\"record\":" << json::string(recording.path) << ",\"frames\":" << recording.frames
                 << ",\"seconds\":" << json::number(static_cast<double>(recording.frames) / script.frameRate());
    if (how)
        script.out() << ",\"finished\":" << json::string(how);
    script.out() << "}\n";
}

void stopCommand(ScriptRunner &script, Timeline &timeline, const ScriptRunner::Arguments &arguments)
{
    script.expectArguments(arguments, 0, 0);
    if (!timeline.recording)
        throw ScriptError("no recording is running (start one with: record PATH)");
    finishRecording(script, timeline, nullptr);
}

} // namespace

// One Timeline per script runner, holding the drawing session handed over by render registration.
void registerRecordingCommands(ScriptRunner &script, std::shared_ptr<render::DrawingSession> drawing)
{
    auto timeline = std::make_shared<Timeline>();
    timeline->drawing = std::move(drawing);
    // Adapts each plain command function into a runner command that carries the shared timeline.
    auto with = [timeline](void (*command)(ScriptRunner &, Timeline &, const ScriptRunner::Arguments &)) {
        return [timeline, command](ScriptRunner &s, const ScriptRunner::Arguments &a) { command(s, *timeline, a); };
    };
    script.addCommand("record", "record PATH [EVERY] [--half]", with(recordCommand));
    script.addCommand("stop", "stop", with(stopCommand));
    // A recording the script never stopped is finished when it ends.
    script.addFinisher([&script, timeline] {
        if (timeline->recording)
            finishRecording(script, *timeline, "at the end of the script");
    });
}

} // namespace host
