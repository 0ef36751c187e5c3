// The stress checks: a gauge driven by seeded random host actions (values
// at the edges of float64 and int32, every service number, clicks around
// every area, several instances at once) with invariants checked after every
// action.
#include "host_model.h"
#include "validate_internal.h"

#include "platform.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <optional>

namespace host::validate {
namespace {

using Clock = std::chrono::steady_clock;

// Random service actions pick numbers from 0 to 20 inclusive.
constexpr int32_t MaxServiceNumber = 20;

// The SplitMix64 output step; it spreads small changes in the input over every bit.
uint64_t mix(uint64_t value)
{
    value += 0x9e3779b97f4a7c15ull;
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ull;
    value = (value ^ (value >> 27)) * 0x94d049bb133111ebull;
    return value ^ (value >> 31);
}

uint64_t hashText(uint64_t hash, const std::string &text)
{
    // An FNV-1a step with the 64-bit prime, starting from the hash passed in rather than the usual
    // offset.
    for (unsigned char c : text)
        hash = (hash ^ c) * 0x100000001b3ull;
    return hash;
}

std::string number(double value)
{
    char text[40];
    // %.17g prints enough digits for the value to be read back as exactly the same double, so a
    // logged set action can be repeated.
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// Values at the edges of what a host variable can hold.
std::vector<double> edgeValues()
{
    using limits = std::numeric_limits<double>;
    return {
        limits::quiet_NaN(), -limits::quiet_NaN(), limits::infinity(), -limits::infinity(), 0.0, -0.0,
        limits::denorm_min(), -limits::denorm_min(), limits::min() / 2, limits::min(), 1e308, -1e308, limits::max(),
        -limits::max(), 2147483647.0, -2147483648.0, 2147483648.0, -2147483649.0, 4294967296.0, 9.2233720368547758e18,
        -9.2233720368547758e18, 1.8446744073709552e19, 1.0, -1.0, 2.0, 3.0, 4.0, 5.0, 0.5, -0.5, 0.9999999999999999,
        100.0, 99.999, 25000.0, 25000.5, 16384.0, 65536.0, 1e6, -1e6,
    };
}

// Whether each caller may use each services entry: routines their element
// services, mouse functions sendKeyEvent and readVariable, gauge and value
// callbacks readVariable; module hooks nothing.
bool allowed(Caller caller, int slot)
{
    // The slot numbers are those of the probe tables. Any caller missing from the switch, None and
    // ModuleHook included, may call no entry.
    switch (caller) {
    case Caller::Routine: return (slot >= 24 && slot <= 29) || slot == 31;
    case Caller::MouseFunction: return slot == 36 || slot == 40;
    case Caller::GaugeCallback:
    case Caller::ValueCallback: return slot == 40;
    default: return false;
    }
}

// This is a running total over all callers. checkInvariants compares it between actions to find
// new disallowed calls.
uint64_t disallowedCalls(const ServiceProbe::Counts &counts)
{
    uint64_t sum = 0;
    for (int caller = 0; caller < static_cast<int>(Caller::Count); ++caller)
        for (int slot = 0; slot < ServiceProbe::SlotCount; ++slot)
            if (!allowed(static_cast<Caller>(caller), slot))
                sum += counts.calls[caller][slot];
    return sum;
}

std::string describeDisallowed(const ServiceProbe::Counts &now, const ServiceProbe::Counts &before)
{
    // Returns the first disallowed cell whose count changed, or an empty string if none did.
    for (int caller = 0; caller < static_cast<int>(Caller::Count); ++caller)
        for (int slot = 0; slot < ServiceProbe::SlotCount; ++slot)
            if (!allowed(static_cast<Caller>(caller), slot) && now.calls[caller][slot] != before.calls[caller][slot])
                return std::string(callerName(static_cast<Caller>(caller))) + " called " + slotName(slot) +
                       " (services entry " + std::to_string(slot) + ")";
    return "";
}

// One gauge under test: its host, its records and the checks it feeds.
class GaugeBench {
public:
    // The Check references point into a std::deque, whose push_back at the ends keeps references
    // to existing elements valid, so adding more checks later does not move these.
    GaugeBench(Host &host, Module &module, const GaugeMap &map, uint64_t seed, std::deque<Check> &checks)
        : host_(host), module_(module), map_(map), random_(seed),
          records_(addCheck(checks, map.name, "stress: records unchanged")),
          strings_(addCheck(checks, map.name, "stress: string buffers")),
          icons_(addCheck(checks, map.name, "stress: icon pictures")),
          entries_(addCheck(checks, map.name, "stress: host entries")), values_(edgeValues())
    {
        // The services pointer in the import table may change because switchTable rewrites it.
        // take() then records the baseline that every later changes() call is measured against.
        addGaugeRecords(snapshot_, map);
        snapshot_.add(&module.linkage(), sizeof(ModuleLinkage), "Linkage");
        snapshot_.add(&module.imports(), sizeof(ModuleImports), "ImportTable");
        snapshot_.allow(offsetof(ModuleImports, entries[0].services), sizeof(PanelServices *));
        snapshot_.take();
        for (int32_t id : map.variableIds)
            variables_.push_back(id);
        for (int32_t id : LightingVariables)
            variables_.push_back(id);
        variables_.push_back(0x7fff); // one no gauge reads
    }

    // Adds the variables the gauge was seen to read for itself.
    void learnVariables()
    {
        // Id 0 and ids already listed are skipped.
        for (int32_t id : ServiceProbe::variablesRead)
            if (id && std::find(variables_.begin(), variables_.end(), id) == variables_.end())
                variables_.push_back(id);
    }

    GaugeInstance &addInstance()
    {
        // guardSeen_ is kept parallel to instances_ so the guard fault is reported once for each
        // instance.
        GaugeInstance &instance = host_.createGauge(module_, map_.name);
        instances_.push_back(&instance);
        guardSeen_.push_back(false);
        return instance;
    }

    size_t instanceCount() const { return instances_.size(); }

    void service(size_t instance, int32_t number)
    {
        run("service " + std::to_string(number) + " on instance " + std::to_string(instance), [&] {
            // The scope marks calls made inside it as GaugeCallback, so the allowed table judges
            // them as such.
            CallerScope scope(Caller::GaugeCallback);
            host_.service(*instances_[instance], number);
        });
    }

    void evaluate(size_t instance)
    {
        GaugeInstance &gauge = *instances_[instance];
        // Visibility is recorded before the eval; checkEvaluation skips elements that were hidden
        // before it.
        std::vector<bool> shown;
        for (const ElementState &state : gauge.elements())
            shown.push_back(!(state.element->imageFlags & HiddenFlag));
        run("eval on instance " + std::to_string(instance), [&] {
            CallerScope scope(Caller::ValueCallback);
            host_.evaluate(gauge);
        });
        checkEvaluation(instance, shown);
    }

    void click(size_t instance, int32_t x, int32_t y)
    {
        run("click " + std::to_string(x) + " " + std::to_string(y) + " on instance " + std::to_string(instance), [&] {
            CallerScope scope(Caller::MouseFunction);
            host_.click(*instances_[instance], x, y);
        });
    }

    void set(int32_t id, double value)
    {
        run("set " + std::to_string(id) + " " + number(value), [&] { host_.variables().set(id, value); });
    }

    // One random action; services limited to those allowed.
    void randomAction(bool lifecycleServices)
    {
        // The pick gives 30% set, 25% eval, 20% service, 22% click and 3% routine.
        const size_t instance = random_() % instances_.size();
        const unsigned pick = random_() % 100;
        if (pick < 30) {
            set(variables_[random_() % variables_.size()], randomValue());
        } else if (pick < 55) {
            evaluate(instance);
        } else if (pick < 75) {
            int32_t number = static_cast<int32_t>(random_() % (MaxServiceNumber + 1));
            // Pass 1 keeps first use and take-down out of the random actions, replacing them with
            // a frame service.
            if (!lifecycleServices && (number == ServiceFirstUse || number == ServiceTakeDown))
                number = ServiceFrame;
            service(instance, number);
        } else if (pick < 97) {
            const auto [x, y] = randomPoint();
            click(instance, x, y);
        } else {
            static const char *names[] = {"query", "install", "initialize", "update", "generate", "draw", "kill"};
            const char *name = names[random_() % 7];
            const uint32_t argument = static_cast<uint32_t>(random_());
            run(std::string("routine ") + name + " " + std::to_string(argument), [&] {
                CallerScope scope(Caller::Routine);
                host_.routine(*instances_[instance], name, argument);
            });
        }
    }

    size_t actions() const { return actions_; }
    std::mt19937_64 &random() { return random_; }

private:
    template <typename Action>
    void run(const std::string &description, Action &&action)
    {
        ++actions_;
        // The action number in description_ counts over the whole run, across both passes, and
        // appears in every fault and in the crash note.
        description_ = "action " + std::to_string(actions_) + " (" + description + ")";
        noteAction(map_.name + " " + description_);
        action();
        // Invariants are checked after every action, so a fault is tied to the action that caused
        // it.
        checkInvariants();
    }

    double randomValue()
    {
        // 50% edge values, 20% random bit patterns (any double, NaNs and denormals included), 20%
        // uniform in plus or minus 40000, and 10% integers: random % 21 minus 5 gives -5 to 15.
        const unsigned pick = random_() % 10;
        if (pick < 5)
            return values_[random_() % values_.size()];
        if (pick < 7) {
            const uint64_t bits = random_();
            double value;
            std::memcpy(&value, &bits, sizeof value);
            return value;
        }
        if (pick < 9)
            return std::uniform_real_distribution<double>(-40000.0, 40000.0)(random_);
        return static_cast<double>(static_cast<int64_t>(random_() % 21) - 5);
    }

    // A point inside, on the edges of, or outside one of the click areas.
    std::pair<int32_t, int32_t> randomPoint()
    {
        constexpr int32_t Far[] = {std::numeric_limits<int32_t>::min(), -100000, -1, 0, 1, 100000,
                                   std::numeric_limits<int32_t>::max()};
        // When there are no click areas, or on one draw in eight, both coordinates are far values.
        if (map_.clickAreas.empty() || random_() % 8 == 0)
            return {Far[random_() % 7], Far[random_() % 7]};
        const Box &box = map_.clickAreas[random_() % map_.clickAreas.size()].box;
        auto along = [&](int32_t start, int32_t size) -> int32_t {
            // last is computed in 64 bits, and a size of 0 or less is treated as 1. For x 10 and
            // width 5, the pick is 9, 10, 14, 15, or a random point from 10 to 14 (cases 4 and 5
            // both take the default).
            const int64_t last = int64_t(start) + std::max(size, 1) - 1;
            int64_t at;
            switch (random_() % 6) {
            case 0: at = start - 1; break;
            case 1: at = start; break;
            case 2: at = last; break;
            case 3: at = last + 1; break;
            default: at = start + int64_t(random_() % uint64_t(std::max(size, 1))); break;
            }
            // The clamp keeps start - 1 and last + 1 inside int32 at the extremes.
            return static_cast<int32_t>(std::clamp<int64_t>(at, INT32_MIN, INT32_MAX));
        };
        return {along(box.x, box.width), along(box.y, box.height)};
    }

    void checkInvariants()
    {
        // After a change is reported, a new baseline is taken, so each change is reported once.
        const auto changed = snapshot_.changes();
        if (!changed.empty()) {
            for (const std::string &change : changed)
                records_.fail("after " + description_ + ": " + change);
            snapshot_.take();
        }
        const ServiceProbe::Counts &now = ServiceProbe::counts(activeTable_);
        const uint64_t disallowed = disallowedCalls(now);
        // Only a rise in the disallowed total is reported, naming the first cell that changed; the
        // new total becomes the baseline.
        if (disallowed != disallowedBefore_) {
            entries_.fail("after " + description_ + ": " + describeDisallowed(now, countsBefore_));
            disallowedBefore_ = disallowed;
        }
        countsBefore_ = now;
    }

    void checkEvaluation(size_t instance, const std::vector<bool> &shown)
    {
        GaugeInstance &gauge = *instances_[instance];
        for (size_t i = 0; i < gauge.elements().size(); ++i) {
            const ElementState &state = gauge.elements()[i];
            ElementHeader *element = state.element;
            if (!shown[i])
                continue;
            if (element->kind == KindString) {
                const auto *string = reinterpret_cast<const StringElement *>(element);
                const std::vector<char> &buffer = *gauge.textBuffer(i);
                // The buffer holds maxLength + 1 text bytes followed by StringGuardBytes guard
                // bytes. Finding no NUL within the text bytes means the text fills them all.
                const size_t capacity = buffer.size() - StringGuardBytes;
                const size_t length = strnlen(buffer.data(), capacity);
                if (length == capacity)
                    strings_.fail("after " + description_ + ": " + elementName(i, element) +
                                  ": text has no NUL within maxLength + 1 bytes");
                else if (length > static_cast<size_t>(std::max(string->maxLength, 0)))
                    strings_.fail("after " + description_ + ": " + elementName(i, element) + ": text of " +
                                  std::to_string(length) + " characters, more than maxLength " +
                                  std::to_string(string->maxLength));
                if (gauge.guardOverwritten() && !guardSeen_[instance]) {
                    guardSeen_[instance] = true;
                    strings_.fail("after " + description_ + ": " + elementName(i, element) +
                                  ": wrote past maxLength + 1 bytes of its text buffer (maxLength " +
                                  std::to_string(string->maxLength) + ", text \"" +
                                  std::string(buffer.data(), strnlen(buffer.data(), buffer.size())) + "\")");
                }
            } else if (element->kind == KindIcon) {
                const auto *icon = reinterpret_cast<const Icon *>(element);
                const bool hidden = element->imageFlags & HiddenFlag;
                const double value = state.value;
                // The picture must be finite and lie between -1 and iconCount, both excluded. With
                // iconCount 3, 2.5 and -0.5 pass while 3.0 and NaN fail.
                if (!hidden && !(std::isfinite(value) && value > -1.0 && value < icon->iconCount))
                    icons_.fail("after " + description_ + ": " + elementName(i, element) + ": picture " +
                                number(value) + " of " + std::to_string(icon->iconCount) +
                                " pictures, and the element is shown");
            }
        }
    }

    Host &host_;
    Module &module_;
    const GaugeMap &map_;
    std::mt19937_64 random_;
    Check &records_;
    Check &strings_;
    Check &icons_;
    Check &entries_;
    std::vector<double> values_;
    std::vector<int32_t> variables_;
    std::vector<GaugeInstance *> instances_;
    std::vector<bool> guardSeen_;
    RecordSnapshot snapshot_;
    size_t actions_ = 0;
    std::string description_;
    uint64_t disallowedBefore_ = 0;
    ServiceProbe::Counts countsBefore_{};

    int activeTable_ = 0; // which probe table ImportTable points at

public:
    // The host moves its services table: the module is handed the other
    // counting table, and counting goes on there.
    void switchTable(Module &module, int table)
    {
        // storeServices writes the new pointer into the import table, which the snapshot allows.
        // The baselines are taken from the new table so that its earlier counts are not reported
        // again.
        storeServices(module, ServiceProbe::table(table));
        activeTable_ = table;
        countsBefore_ = ServiceProbe::counts(table);
        disallowedBefore_ = disallowedCalls(countsBefore_);
    }
    int activeTable() const { return activeTable_; }
};

// The seven routines, each with several arguments: one call into the host,
// to its own entry, with the first gauge's root and the argument unchanged.
void checkRoutines(Host &host, Module &module, GaugeInstance &instance, std::mt19937_64 &random, Check &check)
{
    const GaugeHeader &header = instance.header();
    // Without a query routine the check is left as it is, with only a detail.
    if (!header.queryRoutine) {
        check.detail = "the gauge has no routines";
        return;
    }
    GaugeHeader *first = module.linkage().gauges[0];
    // firstRoot is null when the first gauge has no element list.
    ElementHeader *firstRoot = first && first->elements ? first->elements[0] : nullptr;
    const struct {
        const char *name;
        const char *entry;
        bool argument;
    } routines[] = {{"query", "queryElements", false},   {"install", "installElements", true},
                    {"initialize", "initializeElements", false}, {"update", "updateElements", false},
                    {"generate", "generateElements", true}, {"draw", "drawElements", false},
                    {"kill", "killElements", false}};
    // Only install and generate take an argument. The others stop after the first argument, so the
    // loop makes 2 × 6 + 5 = 17 calls.
    const uint32_t arguments[] = {0, 1, 0x7fffffff, 0x80000000, 0xffffffff, static_cast<uint32_t>(random())};
    size_t calls = 0;
    for (const auto &routine : routines) {
        for (uint32_t argument : arguments) {
            noteAction(instance.name() + " routine " + routine.name + " " + std::to_string(argument));
            std::vector<ElementCall> made;
            {
                CallerScope scope(Caller::Routine);
                // The scope ends before the checks, so the checks run outside the Routine caller.
                made = host.routine(instance, routine.name, argument);
            }
            ++calls;
            const std::string what = std::string(routine.name) + " routine" +
                                     (routine.argument ? " (argument " + std::to_string(argument) + ")" : "");
            // Exactly one call is expected. A call of the wrong count skips the remaining tests
            // for that argument.
            if (made.size() != 1) {
                check.fail(what + ": made " + std::to_string(made.size()) + " calls into the host, not 1");
                continue;
            }
            if (made[0].entry != routine.entry)
                check.fail(what + ": called " + made[0].entry + ", not " + routine.entry);
            if (made[0].root != firstRoot)
                check.fail(what + ": passed a root element other than the module's first gauge's root");
            if (routine.argument && (!made[0].hasArgument || made[0].argument != argument))
                check.fail(what + ": passed the argument as " + std::to_string(made[0].argument));
            if (!routine.argument)
                break;
        }
    }
    check.detail = std::to_string(calls) + " routine calls";
}

std::set<std::string> difference(const std::set<std::string> &after, const std::set<std::string> &before)
{
    std::set<std::string> added;
    for (const std::string &object : after)
        if (!before.count(object))
            added.insert(object);
    return added;
}

} // namespace

// The same seed, module base name and gauge name always give the same stream of actions, which is
// what makes --seed replay an action.
uint64_t derivedSeed(uint64_t seed, const std::string &moduleFile, const std::string &gauge)
{
    return mix(hashText(hashText(mix(seed), moduleFile) * 31, gauge));
}

void behaviourChild(const std::string &path, const std::string &gaugeName, const Options &options,
                    ChildResult &result)
{
    std::deque<Check> checks;
    Check &crash = addCheck(checks, gaugeName, "stress: no crash");
    // finish copies every check into the result and is run on every way out of this function.
    auto finish = [&] {
        result.checks.insert(result.checks.end(), checks.begin(), checks.end());
    };

    noteAction("loading " + path);
    Host host{hostModel()};
    Module &module = host.loadModule(path);
    const auto image = ModuleImage::of(module);
    if (!image) {
        crash.fail("the module's records lie in no loaded object that the validator can see");
        finish();
        return;
    }
    // The structural checks are made here only to find the gauge map; their results are dropped in
    // this child.
    std::vector<Check> scratch;
    const ModuleMap map = checkStructure(&module.linkage(), &module.imports(), *image, scratch);
    const GaugeMap *gauge = nullptr;
    for (const GaugeMap &candidate : map.gauges)
        if (candidate.name == gaugeName)
            gauge = &candidate;
    // A gauge with a faulty chain or mouse list is skipped with a Warn rather than driven.
    if (!gauge || !gauge->chainSound || !gauge->mouseSound) {
        crash.level = Level::Warn;
        crash.detail = "skipped: the gauge's chain or mouse list has faults, see above";
        finish();
        return;
    }

    // The counts start at zero, matching the bench's zeroed countsBefore_, and the module is
    // pointed at table 0 before the bench takes its snapshot.
    ServiceProbe::reset();
    storeServices(module, ServiceProbe::table(0));
    GaugeBench bench(host, module, *gauge, derivedSeed(options.seed, baseName(path), gaugeName), checks);
    Check &routines = addCheck(checks, gaugeName, "routines");
    Check &fresh = addCheck(checks, gaugeName, "services table read afresh");
    Check &references = addCheck(checks, gaugeName, "library references");

    const auto started = Clock::now();
    // At least one instance is always made.
    const size_t instances = std::max<size_t>(options.instances, 1);
    // The libraries loaded where the module runs: this process, or the
    // backend's own (the x86 emulator's emulated process).
    ModuleProcess *process = moduleProcess(host);
    const std::set<std::string> objectsAtStart = loadedLibraries(host);

    // Pass 1, a well-formed life: first use, reset, random actions without
    // first use and take-down, then a take-down for every instance.
    for (size_t i = 0; i < instances; ++i)
        bench.addInstance();
    // The routines are checked on the first instance before any first-use service.
    checkRoutines(host, module, *host.instances().front(), bench.random(), routines);
    for (size_t i = 0; i < instances; ++i) {
        bench.service(i, ServiceFirstUse);
        bench.service(i, ServiceReset);
    }
    // The libraries loaded by first use and reset; pass 2 holds a reference on each of them.
    const std::set<std::string> loadedByGauge = difference(loadedLibraries(host), objectsAtStart);
    // Learn the variables the gauge reads for itself, so they are varied too.
    for (size_t i = 0; i < instances; ++i) {
        bench.service(i, ServiceFrame);
        bench.evaluate(i);
    }
    // The gauge's own reads are learnt after a frame and an eval on every instance.
    bench.learnVariables();
    // A number the host does not know works (it is kept as float64 from 0),
    // but nothing names, ranges or links it until a line declares it.
    Check &known = addCheck(checks, gaugeName, "host variables known");
    // The variable files are declared first, so a read that they declare gets no warning.
    for (const std::string &file : options.variableFiles)
        host.variables().declareFromFile(file, true);
    for (const int32_t id : undeclaredReads(host))
        known.warn(hexNumber(id) + " is none of the host's variables; a panel file declares it with: " +
                   declarationHint(id));
    // Pass 1's random actions leave out first use and take-down, so each instance gets exactly one
    // of each.
    for (size_t n = 0; n < options.actions; ++n)
        bench.randomAction(false);
    for (size_t i = 0; i < instances; ++i)
        bench.service(i, ServiceTakeDown);
    for (const std::string &object : difference(loadedLibraries(host), objectsAtStart))
        references.fail(baseName(object) + " is still loaded after every instance's take-down (service 12)");

    // Pass 2: any service in any order, more instances, and the host moves
    // its services table half-way. The validator holds its own reference on
    // every library the gauge loaded; the gauge must never give that back.
    std::map<std::string, void *> held;
    // A reference is held through the module's process when there is one, or through dlopen in
    // this process. A failed hold leaves the library out of the check.
    for (const std::string &object : loadedByGauge) {
        if (process) {
            if (process->holdLibrary(object))
                held[object] = nullptr;
        } else if (void *handle = dlopen(object.c_str(), RTLD_NOW)) {
            held[object] = handle;
        }
    }
    for (size_t i = 0; i < instances; ++i)
        bench.addInstance();
    const size_t total = bench.instanceCount();
    for (size_t n = 0; n < options.actions; ++n) {
        // With 0 actions the loop never runs and the table is never switched. With 1 action, the
        // switch happens before the only action.
        if (n == options.actions / 2)
            bench.switchTable(module, 1);
        // Any rise in table 0's total after the switch means the module kept using the old
        // pointer.
        const uint64_t oldTableCalls = ServiceProbe::counts(0).total();
        bench.randomAction(true);
        if (bench.activeTable() == 1 && ServiceProbe::counts(0).total() != oldTableCalls)
            fresh.fail("after the host moved its services table, a call still reached the old one (action " +
                       std::to_string(bench.actions()) + ")");
    }
    for (size_t i = 0; i < total; ++i)
        bench.service(i, ServiceTakeDown);
    for (auto &[object, handle] : held) {
        // If the library is gone, the gauge unloaded more references than it took, so the
        // validator's own hold is not released.
        if (!(process ? host.backend().libraryLoaded(object) : libraryLoaded(object))) {
            references.fail("the gauge gave back a reference on " + baseName(object) +
                            " that it did not take; the library was unloaded under its other user");
            continue;
        }
        if (process)
            process->releaseLibrary(object);
        else
            dlclose(handle);
    }
    fresh.detail = std::to_string(ServiceProbe::counts(1).total()) + " calls reached the new table";
    if (loadedByGauge.empty())
        references.detail = "the gauge loaded no library";
    else if (references.level == Level::Pass)
        references.detail = std::to_string(loadedByGauge.size()) + " library loaded by the gauge, references balanced";

    // These add to the totals already in result, as deserialise does.
    result.stressActions += bench.actions();
    result.stressSeconds += std::chrono::duration<double>(Clock::now() - started).count();
    crash.detail = std::to_string(bench.actions()) + " actions on " + std::to_string(total) + " instances";
    finish();
}

} // namespace host::validate
