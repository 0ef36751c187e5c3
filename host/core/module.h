// A loaded module file and the gauges shown from it: the records as the
// host reads them, and what the host computes for each gauge instance.
// Nothing here reaches the host's variables or services; host.h drives them.
#pragma once

#include "element_state.h"
#include "gauge_abi.h"

#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace host {

// A loaded module file.
class Module {
public:
    Module(const std::string &path, PanelServices *services);
    virtual ~Module();
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;

    const std::string &path() const { return path_; }
    ModuleLinkage &linkage() const { return *linkage_; }
    ModuleImports &imports() const { return *imports_; }
    // The module's gauge of that name, or null.
    GaugeHeader *findGauge(const std::string &name) const;
    std::vector<GaugeHeader *> gauges() const;

protected:
    // For a backend that loads the file its own way: the records as the host
    // reads them, valid for the module's life, services already stored.
    Module(std::string path, ModuleLinkage *linkage, ModuleImports *imports);

private:
    std::string path_;
    void *library_ = nullptr;
    ModuleLinkage *linkage_ = nullptr;
    ModuleImports *imports_ = nullptr;
};

// Guard bytes after every string buffer the host hands to a module.
constexpr size_t StringGuardBytes = 16;
constexpr unsigned char StringGuardByte = 0xA5;

// One gauge shown by the host. Instances of one gauge share the module's
// static records; what the host computes for each is kept here.
class GaugeInstance {
public:
    GaugeInstance(Module &module, GaugeHeader &header);

    Module &module() const { return *module_; }
    GaugeHeader &header() const { return *header_; }
    const std::string &name() const { return name_; }
    // The chain, index 0 the root; stops at the first null entry and at an
    // element seen before, so a looping chain cannot hang the host.
    const std::vector<ElementState> &elements() const { return elements_; }
    std::vector<ElementState> &elements() { return elements_; }
    // The host-owned text buffer of chain index i (maxLength + 1 bytes, then
    // guard bytes), or null for elements that are not strings.
    std::vector<char> *textBuffer(size_t index);
    // True once a module wrote into a string buffer's guard bytes.
    bool guardOverwritten() const { return guardOverwritten_; }
    void noteGuardOverwritten() { guardOverwritten_ = true; }
    // True from the frame that brought the gauge into use until its take-down.
    bool inUse() const { return inUse_; }
    void setInUse(bool inUse) { inUse_ = inUse; }
    // While inspected, each evaluation keeps its trace in the element states
    // (what each callback was given, returned and read).
    bool inspected() const { return inspected_; }
    void setInspected(bool inspected) { inspected_ = inspected; }

private:
    Module *module_;
    GaugeHeader *header_;
    std::string name_;
    std::vector<ElementState> elements_;
    std::vector<std::vector<char>> textBuffers_;
    bool guardOverwritten_ = false;
    bool inUse_ = false;
    bool inspected_ = false;
};


// The host variables the chain's elements name as sources, ascending.
std::set<int32_t> chainSources(const GaugeInstance &gauge);
// Every failure key an element of the chain lists, ascending.
std::set<int32_t> failureKeys(const GaugeInstance &gauge);
// Night in a cockpit: a gauge's lit artwork is its lit set, a chain of
// 2n + 1 elements whose elements i and i + n (1 <= i <= n) are twins, of one
// kind, drawing bitmaps whose ids differ by one distance for every pair (a
// string's twin is told by its colours, not by a bitmap). Which elements of
// the chain belong to the lit set: all false for a gauge without one.
std::vector<bool> litSet(const GaugeInstance &gauge);

} // namespace host
