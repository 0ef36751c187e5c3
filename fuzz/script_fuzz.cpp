// libFuzzer target: the input is a host script, run by the script runner
// with every command `gaugehost run` has (the panel, drawing, recording and
// link commands included) against the native modules. Whatever the lines
// say, the runner ends with 0 or with its one-line error and 1; a crash, a
// sanitizer report or an exception other than the runner's is a finding.
//
// What the fuzzer may not do from here: name a file outside its folders (an
// input with a '/' is passed over: modules and panels are read from the
// module folder, files are written to a scratch folder emptied after every
// input), reach the network (the flightgear command checks its address and
// stops there), or run for long (a script stops after MaxFrames frames).
#include "flightgear_link.h"
#include "fuzz_modules.h"
#include "host.h"
#include "host_model.h"
#include "panel_commands.h"
#include "platform.h"
#include "script.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>

using namespace host;

namespace {

constexpr int MaxFrames = 200;

std::string *scratch;


} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::holdModules();
    char folder[] = "/tmp/script_fuzz.XXXXXX";
    if (!mkdtemp(folder) || chdir(folder) != 0) {
        std::perror("scratch folder");
        std::abort();
    }
    scratch = new std::string(folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    if (text.find('/') != std::string_view::npos)
        return -1;
    {
        Host host{hostModel()};
        std::ostringstream out;
        std::ostringstream errors;
        ScriptRunner script(host, out);
        registerPanelCommands(script);
        script.addCommand("flightgear", "flightgear HOST:PORT", [](ScriptRunner &s, const ScriptRunner::Arguments &a) {
            s.expectArguments(a, 1, 1);
            link::parseAddress(a[0], "flightgear");
            throw ScriptError("no connections from here");
        });
        script.setSourceFolder(fuzz::moduleFolder());
        script.setOutputFolder(*scratch);
        int frames = 0;
        script.setFramePacer([&frames] {
            if (++frames > MaxFrames)
                throw ScriptError("frame budget spent");
        });
        std::istringstream in{std::string(text)};
        if (script.run(in, "input", errors) == 0) {
            try {
                host.takeDownAll();
            } catch (const HostError &) {
            }
        }
    }
    std::error_code ignored;
    for (const auto &entry : std::filesystem::directory_iterator(*scratch, ignored))
        std::filesystem::remove_all(entry.path(), ignored);
    return 0;
}
