// The validator's parts, shared by its source files: its instruments, and
// running a piece of work in a child process.
#pragma once

#include "instruments.h"
#include "validate.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace host::validate {

// Bounds beyond the host's own (record_limits.h) on what a sound record
// holds; beyond them a record is failed rather than driven.
constexpr int32_t MaxIconCount = 4096;
constexpr int32_t MaxStringLength = 4096;
constexpr int64_t MaxCoordinate = 1 << 20; // pixels, any box field

// A new check of a gauge, kept where later checks do not move it.
inline Check &addCheck(std::deque<Check> &checks, const std::string &gauge, const std::string &name)
{
    checks.push_back(Check{.gauge = gauge, .name = name});
    return checks.back();
}

// ---------------------------------------------------------------- processes

// Process resources that a leak would make grow.
struct ProcessUsage {
    long residentKiB = 0;
    long heapBytes = -1; // in use by malloc, -1 when the allocator does not say
    long openFiles = 0;
    long mappings = 0;
    long loadedObjects = 0;
};
ProcessUsage processUsage();

// What a child sends back: checks and counters, as text lines.
struct ChildResult {
    std::vector<Check> checks;
    size_t stressActions = 0;
    double stressSeconds = 0.0;
    size_t loadCycles = 0;
};

// The action a child is carrying out, kept where the parent can read it
// after the child died.
void noteAction(const std::string &action);

// Runs work in a child process (or in this one when isolate is false).
// A child that crashes, exits early or hangs adds a FAIL check named
// crashName for gauge, with the last noted action and how to replay.
ChildResult runIsolated(const std::function<void(ChildResult &)> &work, bool isolate, unsigned timeoutSeconds,
                        const std::string &gauge, const std::string &crashName, uint64_t seed);

// ---------------------------------------------------------------- behaviour

// The host variables that switch the lit gauges' lighting.
constexpr int32_t LightingVariables[] = {0x0a, 0x16c};

// Whether the shared object at path is loaded in this process now.
bool libraryLoaded(const std::string &path);

// Deterministic seed for one module file and gauge from the run's seed.
uint64_t derivedSeed(uint64_t seed, const std::string &moduleFile, const std::string &gauge);

// Structure checks of a module, in a fresh process: the module is loaded
// there first, so that whatever its loading does is seen.
void structureChild(const std::string &path, ChildResult &result);
// Behaviour checks of one gauge.
void behaviourChild(const std::string &path, const std::string &gauge, const Options &options,
                    ChildResult &result);
// Load cycling of a module.
void loadCycleChild(const std::string &path, const Options &options, ChildResult &result);

// The file name part of a path.
std::string baseName(const std::string &path);

} // namespace host::validate
