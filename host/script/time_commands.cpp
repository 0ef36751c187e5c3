// Scripted time: frames at a fixed rate, variables that change over time,
// the panel lights, picking a gauge, holding a button.
#include "host_model.h"
#include "script.h"
#include "suggest.h"

#include <cmath>

namespace host {
namespace {

// Parses a duration in seconds. The test is negated so that NaN fails too, which leaves only 0 to
// 3600.
double parseSeconds(const std::string &word)
{
    const double seconds = parseValue(word);
    if (!(seconds >= 0.0) || seconds > 3600.0)
        throw ScriptError("\"" + word + "\" is not a time from 0 to 3600 seconds");
    return seconds;
}

long frameCount(const ScriptRunner &script, double seconds)
{
    // Rounds to the nearest whole frame: 0.1 s at 18 frames per second is 1.8, which gives 2
    // frames. A time under half a frame gives 0.
    return std::lround(seconds * script.frameRate());
}

void rateCommand(ScriptRunner &script, const ScriptRunner::Arguments &arguments)
{
    script.expectArguments(arguments, 1, 1);
    const double rate = parseValue(arguments[0]);
    // The range is negated so that a NaN rate is refused as well.
    if (!(rate >= 1.0 && rate <= 100.0))
        throw ScriptError("rate takes 1 to 100 frames per second, not " + arguments[0]);
    // A recording's frames are timed by the rate it began with.
    if (script.watchingFrames())
        throw ScriptError("the rate cannot change while recording");
    script.setFrameRate(rate);
}

void frameCommand(ScriptRunner &script, const ScriptRunner::Arguments &arguments)
{
    script.expectArguments(arguments, 0, 0);
    script.runFrame();
}

void waitCommand(ScriptRunner &script, const ScriptRunner::Arguments &arguments)
{
    script.expectArguments(arguments, 1, 1);
    // wait 0 runs no frame, and wait 1 at 18 frames per second runs 18.
    for (long i = frameCount(script, parseSeconds(arguments[0])); i > 0; --i)
        script.runFrame();
}

void rampCommand(ScriptRunner &script, const ScriptRunner::Arguments &arguments)
{
    // The valid counts are 4, 7, 10 and so on (triples plus SECONDS). A bad count is never 4, so
    // the exact-4 check always throws and shows the usage.
    if (arguments.size() < 4 || (arguments.size() - 1) % 3 != 0)
        script.expectArguments(arguments, 4, 4); // reports the usage
    struct Ramp {
        int32_t variable;
        double from, to;
    };
    std::vector<Ramp> ramps;
    for (size_t i = 0; i + 1 < arguments.size(); i += 3) {
        const auto variable = findVariableName(script.host(), arguments[i]);
        if (!variable)
            throw ScriptError(unknownVariableMessage(script.host(), arguments[i]));
        // Both ends are converted with the variable's toHost before the ramp, so the interpolation
        // below works on host values.
        ramps.push_back({variable->id, variable->toHost(parseValue(arguments[i + 1])),
                         variable->toHost(parseValue(arguments[i + 2]))});
    }
    // At least one frame is run, so a ramp over 0 seconds still sets every variable to TO in a
    // single frame.
    const long frames = std::max(1L, frameCount(script, parseSeconds(arguments.back())));
    for (long frame = 1; frame <= frames; ++frame) {
        // Progress starts at 1/frames and reaches exactly 1 on the last frame. Over 2 s at 18
        // frames per second, the first frame sets FROM plus 1/36 of the distance and the 36th sets
        // TO.
        const double progress = static_cast<double>(frame) / static_cast<double>(frames);
        for (const Ramp &ramp : ramps)
            script.host().variables().set(ramp.variable, ramp.from + (ramp.to - ramp.from) * progress);
        script.runFrame();
    }
}

void lightsCommand(ScriptRunner &script, const ScriptRunner::Arguments &arguments)
{
    script.expectArguments(arguments, 1, 1);
    if (arguments[0] != "on" && arguments[0] != "off")
        throw ScriptError("lights takes on or off, not \"" + arguments[0] + "\"");
    setPanelLights(script.host(), arguments[0] == "on");
}

void selectCommand(ScriptRunner &script, const ScriptRunner::Arguments &arguments)
{
    script.expectArguments(arguments, 1, 2);
    // N counts gauges of that name from 1, in instance order. An N below 1 never matches, because
    // seen is already 1 at the first match.
    const int64_t wanted = arguments.size() > 1 ? parseInteger(arguments[1]) : 1;
    int64_t seen = 0;
    for (const auto &gauge : script.host().instances()) {
        if (gauge->name() == arguments[0] && ++seen == wanted) {
            script.setModule(gauge->module());
            script.setGauge(*gauge);
            return;
        }
    }
    // Every instance name is collected so that the error can suggest a close one.
    std::vector<std::string> names;
    for (const auto &gauge : script.host().instances())
        names.push_back(gauge->name());
    throw ScriptError("there is no gauge \"" + arguments[0] + "\"" +
                      (arguments.size() > 1 ? " number " + arguments[1] : std::string()) + " to select" +
                      didYouMean(arguments[0], names));
}

// repeat N COMMAND ...: the command, then one frame, N times over, as a
// finger held on a button would.
void repeatCommand(ScriptRunner &script, const ScriptRunner::Arguments &arguments)
{
    if (arguments.size() < 2)
        script.expectArguments(arguments, 2, 2);
    const int64_t times = parseInteger(arguments[0]);
    if (times < 0 || times > 100000)
        throw ScriptError("repeat takes 0 to 100000 times, not " + arguments[0]);
    // Only a directly named repeat is refused; the check looks at the command word alone.
    if (arguments[1] == "repeat")
        throw ScriptError("repeat cannot repeat itself");
    const ScriptRunner::Arguments rest(arguments.begin() + 2, arguments.end());
    // Each round runs the command and then one frame, so "repeat 3 frame" runs six frames.
    for (int64_t i = 0; i < times; ++i) {
        script.runCommand(arguments[1], rest);
        script.runFrame();
    }
}

} // namespace

void registerTimeCommands(ScriptRunner &script)
{
    // addCommand replaces any command of the same name, so registering twice leaves one entry per
    // name.
    script.addCommand("rate", "rate FPS", rateCommand);
    script.addCommand("frame", "frame", frameCommand);
    script.addCommand("wait", "wait SECONDS", waitCommand);
    script.addCommand("ramp", "ramp VAR FROM TO [VAR FROM TO ...] SECONDS", rampCommand);
    script.addCommand("lights", "lights on|off", lightsCommand);
    script.addCommand("select", "select NAME [N]", selectCommand);
    script.addCommand("repeat", "repeat N COMMAND [ARGUMENTS]", repeatCommand);
}

} // namespace host
