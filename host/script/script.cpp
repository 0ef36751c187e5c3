/*
 * Runs a script of text commands against a Host, writing one JSON line for each command that
 * reports something. run reads the script line by line, drops anything after '#', splits the line
 * into words and passes them to runCommand. runCommand finds the handler registered under the
 * first word and runs it. The module and gauge commands store the state that later commands need;
 * calls that come before them throw with a hint. runFrame is the single place where a frame
 * advances: it runs the feeds, the host's frame, the watcher and the pacer, in that order. The
 * first failing line stops the run, and the finishers run only when every line has succeeded.
 */
#include "script.h"

#include "host_model.h"
#include "json.h"
#include "module_backend.h"
#include "paths.h"
#include "suggest.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <istream>
#include <optional>
#include <ostream>
#include <sstream>

namespace host {

namespace {

int32_t parseInt32(const std::string &word)
{
    // The value is parsed as 64 bits first, so any out-of-range value is caught here.
    const int64_t value = parseInteger(word);
    if (value < INT32_MIN || value > INT32_MAX)
        throw ScriptError("\"" + word + "\" does not fit 32 bits");
    return static_cast<int32_t>(value);
}

uint32_t parseUint32(const std::string &word)
{
    const int64_t value = parseInteger(word);
    // Negative values down to INT32_MIN are also allowed, and the cast turns them into their
    // two's-complement bit pattern. For example, "-1" gives 4294967295.
    if (value < INT32_MIN || value > UINT32_MAX)
        throw ScriptError("\"" + word + "\" does not fit 32 bits");
    return static_cast<uint32_t>(value);
}

std::string rootName(const ElementHeader *root)
{
    if (root && root->gauge && root->gauge->name)
        return root->gauge->name;
    // Returns "null" for a missing root and "?" for a root whose gauge has no name.
    return root ? "?" : "null";
}

void moduleCommand(ScriptRunner &script, const ScriptRunner::Arguments &arguments)
{
    script.expectArguments(arguments, 1, 1);
    // Checks that the file exists first, so that a missing module gets a message that names where
    // it was searched for.
    if (const std::string missing = script.missingSource(arguments[0]); !missing.empty())
        throw ScriptError("cannot load module " + arguments[0] + ": " + missing);
    // Paths are resolved next to the script file, not against the working directory.
    script.setModule(script.host().loadModule(script.sourcePath(arguments[0])));
}

void gaugeCommand(ScriptRunner &script, const ScriptRunner::Arguments &arguments)
{
    script.expectArguments(arguments, 1, 1);
    script.setGauge(script.host().createGauge(script.module(), arguments[0]));
}

void setCommand(ScriptRunner &script, const ScriptRunner::Arguments &arguments)
{
    script.expectArguments(arguments, 2, 2);
    const auto variable = findVariableName(script.host(), arguments[0]);
    if (!variable)
        throw ScriptError(unknownVariableMessage(script.host(), arguments[0]));
    // The argument is parsed as a number, then converted by the variable's own toHost before it is
    // stored.
    script.host().variables().set(variable->id, variable->toHost(parseValue(arguments[1])));
}

void serviceCommand(ScriptRunner &script, const ScriptRunner::Arguments &arguments)
{
    script.expectArguments(arguments, 1, 1);
    script.host().service(script.gauge(), parseInt32(arguments[0]));
}

void evalCommand(ScriptRunner &script, const ScriptRunner::Arguments &arguments)
{
    script.expectArguments(arguments, 0, 0);
    script.host().evaluate(script.gauge());
    script.printEvaluation(script.gauge());
}

void showCommand(ScriptRunner &script, const ScriptRunner::Arguments &arguments)
{
    script.expectArguments(arguments, 0, 0);
    script.printEvaluation(script.gauge());
}

std::string eventList(const std::vector<KeyEvent> &events)
{
    std::string list = "[";
    for (size_t i = 0; i < events.size(); ++i) {
        // Adds a comma before every entry except the first. Unknown event ids get an empty name
        // instead of failing.
        list += i ? "," : "";
        const KeyEventInfo *info = keyEventInfo(events[i].id);
        list += "{\"id\":" + std::to_string(events[i].id) + ",\"param\":" + std::to_string(events[i].parameter) +
                ",\"name\":" + json::string(info ? info->name : "") + "}";
    }
    return list + "]";
}

// A press at (x, y) of the current gauge, held for seconds (none: let go at
// once), then let go; printed as one line, with what the host's springs did
// on release when they did anything.
void pressAndRelease(ScriptRunner &script, const char *command, int32_t x, int32_t y, std::optional<double> seconds)
{
    const auto events = script.host().click(script.gauge(), x, y);
    // The hold lasts lround(seconds * frame rate) frames. For example, 0.5 seconds at 30 frames a
    // second gives 15 frames.
    if (seconds)
        for (long i = std::lround(*seconds * script.frameRate()); i > 0; --i)
            script.runFrame();
    // Springs are released only after the held frames have run, so the gauge sees the press for
    // the whole hold.
    const auto released = releaseSprings(script.host(), springsHeldBy(events));
    std::string line = std::string("{\"") + command + "\":[" + std::to_string(x) + "," + std::to_string(y) + "]";
    if (seconds)
        line += ",\"seconds\":" + json::number(*seconds);
    line += ",\"events\":" + eventList(events);
    if (!released.empty())
        line += ",\"released\":" + eventList(released);
    script.out() << line << "}\n";
}

void clickCommand(ScriptRunner &script, const ScriptRunner::Arguments &arguments)
{
    script.expectArguments(arguments, 2, 2);
    pressAndRelease(script, "click", parseInt32(arguments[0]), parseInt32(arguments[1]), std::nullopt);
}

void holdCommand(ScriptRunner &script, const ScriptRunner::Arguments &arguments)
{
    script.expectArguments(arguments, 3, 3);
    const double seconds = parseValue(arguments[2]);
    // Written as !(seconds >= 0.0) so that NaN is rejected too.
    if (!(seconds >= 0.0) || seconds > 3600.0)
        throw ScriptError("\"" + arguments[2] + "\" is not a time from 0 to 3600 seconds");
    pressAndRelease(script, "hold", parseInt32(arguments[0]), parseInt32(arguments[1]), seconds);
}

void routineCommand(ScriptRunner &script, const ScriptRunner::Arguments &arguments)
{
    script.expectArguments(arguments, 1, 2);
    // The argument defaults to 0 when none is given.
    const uint32_t argument = arguments.size() > 1 ? parseUint32(arguments[1]) : 0;
    const auto calls = script.host().routine(script.gauge(), arguments[0], argument);
    std::string line = "{\"routine\":" + json::string(arguments[0]) + ",\"calls\":[";
    for (size_t i = 0; i < calls.size(); ++i) {
        line += i ? "," : "";
        line += "{\"entry\":" + json::string(calls[i].entry) + ",\"root\":" + json::string(rootName(calls[i].root));
        // arg appears only for calls that took an argument.
        if (calls[i].hasArgument)
            line += ",\"arg\":" + std::to_string(calls[i].argument);
        line += "}";
    }
    script.out() << line << "]}\n";
}

void libraryCommand(ScriptRunner &script, const ScriptRunner::Arguments &arguments)
{
    script.expectArguments(arguments, 1, 1);
    const bool loaded = script.host().backend().libraryLoaded(arguments[0]);
    script.out() << "{\"library\":" << json::string(arguments[0]) << ",\"loaded\":" << (loaded ? "true" : "false")
                 << "}\n";
}

// Every host variable the host knows, by name, on one line: its own, the
// declared ones, and by number those a loaded gauge reads undeclared.
void varsCommand(ScriptRunner &script, const ScriptRunner::Arguments &arguments)
{
    script.expectArguments(arguments, 0, 0);
    std::ostream &out = script.out();
    const Variables &variables = script.host().variables();
    out << "{\"variables\":{";
    bool first = true;
    auto print = [&](const std::string &name, int32_t id) {
        // Host variables are printed first, then undeclared reads under their hex number. Every
        // value is read at the moment it is printed.
        out << (first ? "" : ",") << json::string(name) << ":" << json::number(variables.get(id));
        first = false;
    };
    for (const VariableInfo &info : variables.table().all())
        print(info.name, info.id);
    // Lists the ids the loaded gauge reads without their being declared.
    for (const int32_t id : undeclaredReads(script.host()))
        print(hexNumber(id), id);
    out << "}}\n";
}

// Declares the variables of a file of variable and flightgear lines.
void variablesCommand(ScriptRunner &script, const ScriptRunner::Arguments &arguments)
{
    script.expectArguments(arguments, 1, 1);
    // The file is resolved next to the script, the same way as module paths.
    script.host().variables().declareFromFile(script.sourcePath(arguments[0]), false);
}

// Failure keys are the host's numbers that the elements' failure lists name.
void failCommand(ScriptRunner &script, const ScriptRunner::Arguments &arguments)
{
    script.expectArguments(arguments, 2, 2);
    // Only the exact words "on" and "off" are accepted.
    if (arguments[1] != "on" && arguments[1] != "off")
        throw ScriptError("fail takes a key and on or off, not \"" + arguments[1] + "\"");
    script.host().setFailure(parseInt32(arguments[0]), arguments[1] == "on");
}

} // namespace

ScriptRunner::ScriptRunner(Host &host, std::ostream &out) : host_(&host), out_(&out)
{
    // Each usage string is the text that expectArguments puts in its error and that usages lists.
    addCommand("module", "module PATH", moduleCommand);
    addCommand("gauge", "gauge NAME", gaugeCommand);
    addCommand("set", "set VAR VALUE (VAR a number, a name or a pilot's name: gaugehost variables)", setCommand);
    addCommand("service", "service N", serviceCommand);
    addCommand("eval", "eval", evalCommand);
    addCommand("show", "show", showCommand);
    addCommand("click", "click X Y (a press, let go at once)", clickCommand);
    addCommand("hold", "hold X Y SECONDS (a press held for SECONDS of frames, then let go)", holdCommand);
    addCommand("routine", "routine NAME [ARG]", routineCommand);
    addCommand("library", "library NAME", libraryCommand);
    addCommand("fail", "fail KEY on|off", failCommand);
    addCommand("vars", "vars", varsCommand);
    addCommand("variables", "variables FILE (variable and flightgear lines: docs/host.md)", variablesCommand);
    // Registers the remaining commands through the same addCommand.
    registerTimeCommands(*this);
}

std::vector<std::string> ScriptRunner::usages() const
{
    std::vector<std::string> lines;
    for (const auto &[name, command] : commands_)
        lines.push_back(command.usage);
    return lines;
}

std::vector<std::string> ScriptRunner::commandNames() const
{
    std::vector<std::string> names;
    for (const auto &[name, command] : commands_)
        names.push_back(name);
    return names;
}

void ScriptRunner::addCommand(const std::string &name, std::string usage, Handler handler)
{
    // Registering a name that already exists replaces its usage and handler.
    commands_[name] = Command{std::move(usage), std::move(handler)};
}

Module &ScriptRunner::module()
{
    if (!module_)
        throw ScriptError("no module loaded yet (use: module PATH)");
    return *module_;
}

GaugeInstance &ScriptRunner::gauge()
{
    if (!gauge_)
        throw ScriptError("no gauge created yet (use: gauge NAME)");
    return *gauge_;
}

void ScriptRunner::runCommand(const std::string &name, const Arguments &arguments)
{
    // An unknown name gets the didYouMean suggestion from the registered names.
    const auto found = commands_.find(name);
    if (found == commands_.end())
        throw ScriptError("unknown command \"" + name + "\"" + didYouMean(name, commandNames()));
    // Saves the enclosing command, so that a handler which runs another command gets its own usage
    // back afterwards.
    const Command *outer = current_;
    current_ = &found->second;
    found->second.handler(*this, arguments);
    current_ = outer;
}

void ScriptRunner::runFrame()
{
    // The order is: feeds set inputs, the host runs its frame, then the watcher sees the result
    // and the pacer waits.
    if (frameFeed_)
        frameFeed_();
    for (const auto &feed : extraFeeds_)
        feed();
    host_->frame();
    if (frameWatcher_)
        frameWatcher_();
    if (framePacer_)
        framePacer_();
}

std::string ScriptRunner::sourcePath(const std::string &path) const
{
    return besideFile(path, sourceFolder_);
}

std::string ScriptRunner::missingSource(const std::string &path) const
{
    return notFoundMessage(path, sourceFolder_, "the script");
}

std::string ScriptRunner::outputPath(const std::string &path) const
{
    // Absolute paths and empty paths are used as they stand. Only relative paths go under the
    // output folder.
    if (outputFolder_.empty() || path.empty() || path[0] == '/')
        return path;
    return outputFolder_ + "/" + path;
}

void ScriptRunner::expectArguments(const Arguments &arguments, size_t least, size_t most) const
{
    // Outside any command, the usage in the message is "?".
    if (arguments.size() < least || arguments.size() > most)
        throw ScriptError("wrong arguments; usage: " + (current_ ? current_->usage : std::string("?")));
}

void ScriptRunner::printEvaluation(GaugeInstance &gauge)
{
    std::string line = "{\"gauge\":" + json::string(gauge.name()) + ",\"elements\":[";
    const auto &elements = gauge.elements();
    for (size_t i = 0; i < elements.size(); ++i) {
        const ElementState &state = elements[i];
        const ElementHeader &element = *state.element;
        line += i ? "," : "";
        // Every element gets index, kind, resourceId and hidden; the switch below adds the fields
        // that depend on the kind.
        line += "{\"index\":" + std::to_string(i) + ",\"kind\":\"" + kindName(element.kind) +
                "\",\"resourceId\":" + std::to_string(element.resourceId) +
                ",\"hidden\":" + ((element.imageFlags & HiddenFlag) ? "true" : "false");
        switch (element.kind) {
        case KindNeedle:
            // Needles print the angle as printedAngle gives it, not the raw state.angle.
            line += ",\"value\":" + json::number(state.value) + ",\"angle\":" + json::number(printedAngle(state.angle));
            break;
        case KindIcon:
            line += ",\"value\":" + json::number(state.value);
            break;
        case KindString:
            line += ",\"value\":" + json::number(state.value) + ",\"text\":" + json::string(state.text);
            break;
        case KindSlider:
            line += ",\"x\":" + json::number(state.x) + ",\"y\":" + json::number(state.y);
            break;
        case KindSprite:
            line += ",\"x\":" + json::number(state.x) + ",\"y\":" + json::number(state.y) +
                    ",\"rotation\":" + json::number(state.rotation);
            break;
        default:
            break;
        }
        line += "}";
    }
    *out_ << line << "]}\n";
}

int ScriptRunner::run(std::istream &in, const std::string &name, std::ostream &err)
{
    std::string text;
    // Every line counts toward lineNumber, blank and comment lines included, so error positions
    // match the file.
    for (int lineNumber = 1; std::getline(in, text); ++lineNumber) {
        if (const auto hash = text.find('#'); hash != std::string::npos)
            text.erase(hash);
        std::istringstream words(text);
        std::string command;
        // A line with nothing left after the comment is removed is skipped.
        if (!(words >> command))
            continue;
        Arguments arguments;
        for (std::string word; words >> word;)
            arguments.push_back(word);
        try {
            runCommand(command, arguments);
        } catch (const std::exception &error) {
            // Flushes the output first, so that everything printed before the error comes out
            // ahead of the error message.
            out_->flush();
            // Reports as name:line: message and stops; any later lines and the finishers never
            // run.
            err << name << ":" << lineNumber << ": " << error.what() << "\n";
            return 1;
        }
    }
    // Finishers run only after every line has succeeded; an error in one is reported without a
    // line number.
    try {
        for (const auto &finisher : finishers_)
            finisher();
    } catch (const std::exception &error) {
        out_->flush();
        err << name << ": at the end: " << error.what() << "\n";
        return 1;
    }
    out_->flush();
    return 0;
}

} // namespace host
