// libFuzzer target: the input is a panel file. It is read as `gaugehost`
// reads one; a panel that reads is built from the native modules (their
// gauges loaded, created and placed) and drawn once. A malformed panel gives
// the host's error (HostError); a crash, a sanitizer report or another
// exception is a finding. Module files are named as in the shipped panels,
// beside the panel: an input with a '/' is passed over, so that nothing
// outside the module folder is opened.
#include "fuzz_modules.h"
#include "host.h"
#include "host_model.h"
#include "panel.h"
#include "platform.h"

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>

using namespace host;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::holdModules();
    // Module paths in a panel are relative; they resolve in the module folder.
    if (chdir(fuzz::moduleFolder().c_str()) != 0) {
        std::perror("module folder");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    if (text.find('/') != std::string_view::npos)
        return -1;
    std::istringstream in{std::string(text)};
    try {
        const std::vector<render::PanelEntry> entries = render::parsePanel(in, "input");
        Host host{hostModel()};
        render::BitmapLibrary bitmaps;
        render::Panel panel(host, entries, bitmaps);
        host.frame();
        panel.render();
    } catch (const HostError &) {
    }
    return 0;
}
