// Load cycling: a module loaded, used and unloaded many times over, with
// what its process holds compared between the halves of the run.
#include "host_model.h"
#include "validate_internal.h"

#include <algorithm>

namespace host::validate {

namespace {

// One life of the module in host: loaded, every gauge shown twice and used,
// then taken down; the module is unloaded when the host goes.
void loadCycle(Host &host, const std::string &path)
{
    Module &module = host.loadModule(path);
    for (GaugeHeader *header : module.gauges()) {
        std::vector<GaugeInstance *> instances;
        for (int i = 0; i < 2; ++i)
            instances.push_back(&host.createGauge(module, header->name));
        for (GaugeInstance *instance : instances) {
            host.service(*instance, ServiceFirstUse);
            host.service(*instance, ServiceReset);
            for (int32_t id : LightingVariables)
                host.variables().set(id, 1.0);
            host.service(*instance, ServiceFrame);
            host.evaluate(*instance);
            for (const ClickArea &area : clickAreas(header->mouseRects, MaxMouseRecords))
                host.click(*instance, area.box.x + area.box.width / 2, area.box.y + area.box.height / 2);
            host.routine(*instance, "update", 0);
        }
        for (GaugeInstance *instance : instances)
            host.service(*instance, ServiceTakeDown);
    }
}

// A backend lent to one host after another, so that their modules all run in
// one process of the backend's own.
class LentBackend : public ModuleBackend {
public:
    explicit LentBackend(ModuleBackend &backend) : backend_(backend) {}
    std::string name() const override { return backend_.name(); }
    std::unique_ptr<Module> loadModule(const std::string &path, PanelServices *services) override
    {
        return backend_.loadModule(path, services);
    }
    bool libraryLoaded(const std::string &name) override { return backend_.libraryLoaded(name); }

private:
    ModuleBackend &backend_;
};

std::string usageText(const ProcessUsage &usage)
{
    return std::to_string(usage.openFiles) + " files, " + std::to_string(usage.mappings) + " file mappings, " +
           std::to_string(usage.loadedObjects) + " objects, " +
           (usage.heapBytes >= 0 ? std::to_string(usage.heapBytes) + " heap bytes, " : std::string()) +
           std::to_string(usage.residentKiB) + " KiB resident";
}

std::string usageText(const ModuleProcess::Usage &usage)
{
    return std::to_string(usage.libraries) + " libraries, " + std::to_string(usage.mappedBytes / 1024) +
           " KiB mapped, " + std::to_string(usage.heapBytes) + " heap bytes, " + std::to_string(usage.hostFunctions) +
           " host functions";
}

// What grew in the module process between two looks; any growth is a leak,
// since nothing but the cycles runs there.
void compare(Check &check, const ModuleProcess::Usage &start, const ModuleProcess::Usage &end)
{
    const struct {
        const char *what;
        uint64_t before, after;
    } measures[] = {
        {"loaded libraries", start.libraries, end.libraries},
        {"mapped bytes", start.mappedBytes, end.mappedBytes},
        {"heap bytes in use", start.heapBytes, end.heapBytes},
        {"host functions", start.hostFunctions, end.hostFunctions},
    };
    for (const auto &measure : measures)
        if (measure.after > measure.before)
            check.fail(std::string("emulated process: ") + measure.what + " grew from " +
                       std::to_string(measure.before) + " to " + std::to_string(measure.after));
}

} // namespace

void loadCycleChild(const std::string &path, const Options &options, ChildResult &result)
{
    Check check{.name = "load cycling"};
    Check unload{.name = "unloads"};
    constexpr size_t WarmUp = 5;
    // A leak grows the heap in both halves of the run; noise does not.
    constexpr long HeapSlackBytes = 16 * 1024;
    constexpr long ResidentSlackKiB = 1024;
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer holds freed memory in quarantine, so resident memory
    // grows with every allocation a cycle makes and frees; the heap figure
    // still tells a leak.
    constexpr bool ResidentTellsLeaks = false;
#else
    constexpr bool ResidentTellsLeaks = true;
#endif
    const size_t half = std::max<size_t>(options.loadCycles / 2, 1);

    // A backend with a process of its own (the x86 emulator) serves every
    // cycle's host, so that what a cycle leaves behind there adds up. Every
    // cycle's host lives at one address, so the backend's twin of its
    // services table is made once and found again.
    std::unique_ptr<ModuleBackend> shared = makeDefaultBackend();
    ModuleProcess *process = dynamic_cast<ModuleProcess *>(shared.get());
    if (!process)
        shared.reset();
    std::optional<Host> host;

    size_t cycles = 0;
    auto run = [&](size_t count) {
        for (size_t i = 0; i < count; ++i) {
            noteAction("load cycle " + std::to_string(++cycles) + " of " + path);
            host.emplace(hostModel());
            if (shared)
                host->setBackend(std::make_unique<LentBackend>(*shared));
            loadCycle(*host, path);
            host.reset();
            const bool stays = shared ? shared->libraryLoaded(path)
                                      : libraryLoaded(path.find('/') == std::string::npos ? "./" + path : path);
            if (stays && unload.findingCount == 0)
                unload.warn("the module stays loaded after the host unloads it: its module-level state survives "
                            "into the next load");
        }
    };
    run(WarmUp);
    const ProcessUsage start = processUsage();
    const ModuleProcess::Usage emulatedStart = process ? process->usage() : ModuleProcess::Usage{};
    run(half);
    const ProcessUsage middle = processUsage();
    run(half);
    const ProcessUsage end = processUsage();
    const ModuleProcess::Usage emulatedEnd = process ? process->usage() : ModuleProcess::Usage{};

    if (end.openFiles > start.openFiles)
        check.fail("open files grew from " + std::to_string(start.openFiles) + " to " + std::to_string(end.openFiles));
    if (process) {
        // The module's libraries, mappings and heap are the module process's.
        // This process's heap and resident memory hold the x86 engine's cache
        // of code it translated, which grows with every load until the engine
        // flushes it: they say nothing about the module.
        compare(check, emulatedStart, emulatedEnd);
        check.detail = std::to_string(cycles) + " cycles in one emulated process; before: " +
                       usageText(emulatedStart) + "; after: " + usageText(emulatedEnd) + "; open files " +
                       std::to_string(start.openFiles) + " before, " + std::to_string(end.openFiles) +
                       " after; this process's heap, resident memory, file mappings and loaded objects: skipped "
                       "(emulated)";
        result.loadCycles += cycles;
        result.checks.push_back(check);
        result.checks.push_back(unload);
        return;
    }
    if (end.mappings > start.mappings)
        check.fail("file mappings grew from " + std::to_string(start.mappings) + " to " +
                   std::to_string(end.mappings));
    if (end.loadedObjects > start.loadedObjects)
        check.fail("loaded objects grew from " + std::to_string(start.loadedObjects) + " to " +
                   std::to_string(end.loadedObjects));
    if (start.heapBytes >= 0 && middle.heapBytes - start.heapBytes > HeapSlackBytes &&
        end.heapBytes - middle.heapBytes > HeapSlackBytes)
        check.fail("heap in use grew by " + std::to_string(end.heapBytes - start.heapBytes) + " bytes over " +
                   std::to_string(2 * half) + " cycles");
    if (ResidentTellsLeaks && middle.residentKiB - start.residentKiB > ResidentSlackKiB &&
        end.residentKiB - middle.residentKiB > ResidentSlackKiB)
        check.warn("resident memory grew by " + std::to_string(end.residentKiB - start.residentKiB) + " KiB over " +
                   std::to_string(2 * half) + " cycles");
    check.detail = std::to_string(cycles) + " cycles; before: " + usageText(start) + "; after: " + usageText(end);
    result.loadCycles += cycles;
    result.checks.push_back(check);
    result.checks.push_back(unload);
}

} // namespace host::validate
