// libFuzzer target: a shipped 32-bit module file, changed as the input says,
// loaded into the x86 emulator and flown for a few frames. The input is a
// list of changes to one of the real files (korvo0.gau, Korvo6.gau,
// vantrel.gau, or the GaugeSound.dll that vantrel loads), so that every
// input stays a whole file mostly as built and reaches the records and the
// code behind the headers:
//   byte 0: which file (mod 4)
//   then records of [operation][section][offset: 4 bytes LE][length][bytes]:
//     operation mod 4: 0 overwrites, 1 cuts the file there, 2 inserts,
//                      3 overwrites with a word pointing into the image;
//     section: the section whose file data the offset falls in (mod the
//              section count; 255: the whole file).
// The loaded module gets every gauge created, three frames, an evaluation
// and a click into each click area, then a take-down and unload. Whatever
// the file holds, this ends either normally or with the host's error
// (HostError); anything else (a crash, a sanitizer report, another
// exception escaping, a terminate) is a finding. The watchdog is shortened
// so that a file that spins costs a tenth of a second, not twenty.
//
// The real files come from GAUGE_FUZZ_X86_MODULES (the mingw32 build's bin
// folder); without them the target says so and ends at once (status 0).
#include "emulated_backend.h"
#include "host.h"
#include "host_model.h"
#include "host_error.h"
#include "machine.h"
#include "mouse_list.h"
#include "pe_image.h"
#include "process.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

using namespace host;

namespace {

constexpr const char *Files[] = {"korvo0.gau", "Korvo6.gau", "vantrel.gau", "GaugeSound.dll"};
constexpr size_t FileCount = sizeof Files / sizeof Files[0];
constexpr uint64_t TimeLimitMicroseconds = 100'000;
constexpr int Frames = 3;

struct RealFile {
    std::string name;
    std::vector<uint8_t> bytes;
    std::vector<formats::PeSection> sections;
    uint32_t imageBase = 0;
    uint32_t imageSize = 0;
};

std::vector<RealFile> *files;
std::string *folder; // where the changed files are written and loaded from

std::vector<uint8_t> readAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const std::string &path, const std::vector<uint8_t> &bytes)
{
    FILE *out = std::fopen(path.c_str(), "wb");
    if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0) {
        std::perror(path.c_str());
        std::abort();
    }
}

class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool done() const { return at_ >= size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t word()
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value |= static_cast<uint32_t>(byte()) << (8 * i);
        return value;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

// The real file with the input's changes.
std::vector<uint8_t> changedFile(const RealFile &real, Input &input)
{
    std::vector<uint8_t> bytes = real.bytes;
    while (!input.done() && !bytes.empty()) {
        const uint8_t operation = input.byte() % 4;
        const uint8_t section = input.byte();
        uint32_t offset = input.word();
        const uint8_t length = input.byte();
        if (section != 255 && !real.sections.empty()) {
            const formats::PeSection &chosen = real.sections[section % real.sections.size()];
            offset = chosen.rawOffset + (chosen.rawSize ? offset % chosen.rawSize : 0);
        }
        offset %= bytes.size();
        switch (operation) {
        case 0:
            for (uint8_t i = 0; i < length && offset + i < bytes.size(); ++i)
                bytes[offset + i] = input.byte();
            break;
        case 1:
            bytes.resize(offset);
            break;
        case 2: {
            std::vector<uint8_t> inserted;
            for (uint8_t i = 0; i < length; ++i)
                inserted.push_back(input.byte());
            bytes.insert(bytes.begin() + offset, inserted.begin(), inserted.end());
            break;
        }
        case 3: {
            // A pointer the records might hold: somewhere in the image as
            // loaded at its preferred base, or just outside it.
            const uint32_t pointer = real.imageBase + (real.imageSize ? (length * 977u) % (real.imageSize + 64) : 0);
            for (int i = 0; i < 4 && offset + i < bytes.size(); ++i)
                bytes[offset + i] = static_cast<uint8_t>(pointer >> (8 * i));
            break;
        }
        }
    }
    return bytes;
}

// Every gauge of the module shown for a few frames, evaluated and clicked.
void fly(Host &host, Module &module)
{
    std::vector<GaugeInstance *> gauges;
    for (GaugeHeader *header : module.gauges())
        if (header->name)
            gauges.push_back(&host.createGauge(module, header->name));
    for (int frame = 0; frame < Frames; ++frame)
        host.frame(gauges);
    for (GaugeInstance *gauge : gauges) {
        host.evaluate(*gauge);
        if (const MouseRect *rects = gauge->header().mouseRects)
            for (const ClickArea &area : clickAreas(rects, 64))
                host.click(*gauge, area.box.x + area.box.width / 2, area.box.y + area.box.height / 2);
    }
    host.unloadModule(module);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const char *source = std::getenv("GAUGE_FUZZ_X86_MODULES");
    if (!source || access((std::string(source) + "/korvo0.gau").c_str(), R_OK) != 0) {
        std::printf("SKIPPED: GAUGE_FUZZ_X86_MODULES names no folder of the i686 module files\n");
        std::exit(0);
    }
    char scratch[] = "/tmp/emulated_fuzz.XXXXXX";
    if (!mkdtemp(scratch)) {
        std::perror("mkdtemp");
        std::abort();
    }
    folder = new std::string(scratch);
    files = new std::vector<RealFile>;
    for (const char *name : Files) {
        RealFile file{.name = name, .bytes = readAll(std::string(source) + "/" + name)};
        formats::PeImage image(file.bytes);
        file.sections = image.sections();
        file.imageBase = static_cast<uint32_t>(image.imageBase());
        file.imageSize = image.sizeOfImage();
        writeAll(*folder + "/" + name, file.bytes);
        files->push_back(std::move(file));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input input(data, size);
    const size_t chosen = input.byte() % FileCount;
    const RealFile &real = (*files)[chosen];
    writeAll(*folder + "/" + real.name, changedFile(real, input));
    // The sound library is changed in place and loaded by vantrel.
    const std::string module = *folder + "/" + Files[chosen == 3 ? 2 : chosen];
    {
        Host host{hostModel()};
        auto backend = std::make_unique<emu::EmulatedBackend>();
        backend->process().machine().setTimeLimit(TimeLimitMicroseconds);
        host.setBackend(std::move(backend));
        try {
            fly(host, host.loadModule(module));
        } catch (const HostError &) {
            // The host's answer to a bad file: what this target expects.
        }
    }
    writeAll(*folder + "/" + real.name, real.bytes);
    return 0;
}
