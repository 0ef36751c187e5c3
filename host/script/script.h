// The host's scripting: one command per line, run against one Host, each
// result printed as one JSON line.
#pragma once

#include "host.h"
#include "numbers.h"

#include <functional>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace host {

// A script error; the runner adds the file and line.
struct ScriptError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class ScriptRunner {
public:
    using Arguments = std::vector<std::string>;
    using Handler = std::function<void(ScriptRunner &, const Arguments &)>;

    ScriptRunner(Host &host, std::ostream &out);

    // Adds or replaces a command; usage is shown when the arguments are wrong.
    void addCommand(const std::string &name, std::string usage, Handler handler);
    // Every command's usage, by name.
    std::vector<std::string> usages() const;
    // The command names, for suggestions.
    std::vector<std::string> commandNames() const;

    // Runs every line of in. Returns 0, or 1 after printing "name:line:
    // message" to err at the first failing line.
    int run(std::istream &in, const std::string &name, std::ostream &err);

    Host &host() { return *host_; }
    std::ostream &out() { return *out_; }
    // The current module and gauge; they throw ScriptError when there is none.
    Module &module();
    GaugeInstance &gauge();
    void setModule(Module &module) { module_ = &module; }
    void setGauge(GaugeInstance &gauge) { gauge_ = &gauge; }

    // Frames per second of the script's time (18 unless it says otherwise).
    double frameRate() const { return frameRate_; }
    void setFrameRate(double rate) { frameRate_ = rate; }
    // One host frame of every gauge, then whatever watches the frames.
    void runFrame();
    // Called before every frame the script runs: a link to another program
    // brings the host variables up to date there. Null for none.
    void setFrameFeed(std::function<void()> feed) { frameFeed_ = std::move(feed); }
    // Further feeds, run after that one in the order added: a second link
    // (a serial board) beside the first.
    void addFrameFeed(std::function<void()> feed) { extraFeeds_.push_back(std::move(feed)); }
    // Called after every frame the script runs (a recording); null for none.
    void setFrameWatcher(std::function<void()> watcher) { frameWatcher_ = std::move(watcher); }
    bool watchingFrames() const { return static_cast<bool>(frameWatcher_); }
    // Called once after the script's last line ran, in the order added: a
    // command finishes there what the script left open.
    void addFinisher(std::function<void()> finisher) { finishers_.push_back(std::move(finisher)); }
    // Called after every frame the script runs, after the watcher: a live
    // panel draws and keeps time there. Null for none.
    void setFramePacer(std::function<void()> pacer) { framePacer_ = std::move(pacer); }

    // Runs one command as a script line would.
    void runCommand(const std::string &name, const Arguments &arguments);

    // Files a script reads (modules, panels) are looked for beside the
    // script, in this folder, first (paths.h); empty for a script read from
    // standard input.
    void setSourceFolder(std::string folder) { sourceFolder_ = std::move(folder); }
    std::string sourcePath(const std::string &path) const;
    // Why sourcePath(path) leads to no file: where it was looked for
    // (paths.h); "" when the file is there.
    std::string missingSource(const std::string &path) const;

    // Files a script writes are taken relative to this folder; empty means
    // the working folder.
    void setOutputFolder(std::string folder) { outputFolder_ = std::move(folder); }
    std::string outputPath(const std::string &path) const;

    // Checks the argument count against a command's usage.
    void expectArguments(const Arguments &arguments, size_t least, size_t most) const;

    // Prints the gauge's last evaluation as one JSON line.
    void printEvaluation(GaugeInstance &gauge);

private:
    struct Command {
        std::string usage;
        Handler handler;
    };
    Host *host_;
    std::ostream *out_;
    Module *module_ = nullptr;
    GaugeInstance *gauge_ = nullptr;
    std::map<std::string, Command> commands_;
    const Command *current_ = nullptr;
    std::string outputFolder_;
    std::string sourceFolder_;
    double frameRate_ = 18.0;
    std::function<void()> frameFeed_;
    std::function<void()> frameWatcher_;
    std::function<void()> framePacer_;
    std::vector<std::function<void()>> extraFeeds_;
    std::vector<std::function<void()>> finishers_;
};

// Adds the commands of scripted time: rate, frame, wait, ramp, lights,
// select and repeat (timeline.cpp).
void registerTimeCommands(ScriptRunner &script);

} // namespace host
