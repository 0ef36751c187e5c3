// libFuzzer target: the input is what pages send the live panel, one
// message a line, played against the default panel with a frame after each.
// A message the panel refuses must leave its state as it was; nothing may
// crash, leak or read out of bounds (the sanitizers watch that).
#include "fuzz_modules.h"
#include "live_panel.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

struct Discard : host::serve::Outbox {
    void send(host::serve::ClientId, host::serve::MessagePtr) override {}
};

Discard *outbox;
host::serve::LivePanel *live;

[[noreturn]] void invariantBroken(const std::string &what)
{
    std::fprintf(stderr, "serve_fuzz: %s\n", what.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::holdModules();
    std::filesystem::current_path(fuzz::moduleFolder());
    outbox = new Discard;
    live = new host::serve::LivePanel(host::serve::LiveOptions{.panelFile = "default.panel"}, *outbox);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);
    size_t start = 0;
    for (int messages = 0; start <= input.size() && messages < 64; ++messages) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos)
            end = input.size();
        const std::string message = input.substr(start, end - start);
        start = end + 1;
        const std::string before = live->stateText();
        if (live->handle(1, message) && live->stateText() != before)
            invariantBroken("a refused message changed the state: " + message.substr(0, 200));
        live->tick();
    }
    return 0;
}
