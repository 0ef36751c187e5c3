/*
 * Loads a module file, checks its Linkage and ImportTable records and then stores the host's
 * services table in ImportTable entry 0. A GaugeInstance walks one gauge's element chain once,
 * when it is built, and gives each string element a buffer of its own, ending in guard bytes. The
 * free functions read that walked chain to find the variables its elements name as sources, the
 * failure keys they list and which elements form the lit set.
 */
#include "module.h"

#include "host_error.h"
#include "platform.h"
#include "record_limits.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace host {
namespace {

// A chain longer than this is taken to run on forever.
constexpr size_t MaxChainLength = 4096;

} // namespace

// ---------------------------------------------------------------- Module

Module::Module(const std::string &path, PanelServices *services) : path_(path)
{
    library_ = platform::loadLibraryFile(path.c_str());
    if (!library_)
        throw HostError("cannot load module " + path + ": " + platform::lastLoaderError());
    // The checks run in order and stop at the first problem: Linkage present, ImportTable present,
    // module id 19, then the services entry at index 0.
    linkage_ = static_cast<ModuleLinkage *>(platform::entryPoint(library_, "Linkage"));
    imports_ = static_cast<ModuleImports *>(platform::entryPoint(library_, "ImportTable"));
    std::string problem;
    if (!linkage_)
        problem = "exports no Linkage";
    else if (!imports_)
        problem = "exports no ImportTable";
    else if (linkage_->moduleId != ModuleIdentifier)
        problem = "Linkage has module id " + std::to_string(linkage_->moduleId) + ", not 19";
    else if (imports_->entries[0].id != PanelServicesImportId)
        problem = "ImportTable entry 0 is not the panel services entry";
    // The library is freed here because a constructor that throws never reaches the destructor.
    if (!problem.empty()) {
        platform::freeLibrary(library_);
        throw HostError("module " + path + " " + problem);
    }
    // The services table is stored only once every check has passed, so a module that is turned
    // away never receives it.
    imports_->entries[0].services = services;
}

// library_ stays null here: the backend that placed the records keeps the file they came from.
Module::Module(std::string path, ModuleLinkage *linkage, ModuleImports *imports)
    : path_(std::move(path)), linkage_(linkage), imports_(imports)
{
}

Module::~Module()
{
    platform::freeLibrary(library_);
}

std::vector<GaugeHeader *> Module::gauges() const
{
    std::vector<GaugeHeader *> list;
    // The list stops at the first null entry of the Linkage's gauge array, so any entries after it
    // are never listed.
    for (GaugeHeader *header : linkage_->gauges) {
        if (!header)
            break;
        list.push_back(header);
    }
    return list;
}

GaugeHeader *Module::findGauge(const std::string &name) const
{
    // A header with a null name never matches, even when the name asked for is empty.
    for (GaugeHeader *header : gauges())
        if (header->name && name == header->name)
            return header;
    return nullptr;
}

// ---------------------------------------------------------------- GaugeInstance

GaugeInstance::GaugeInstance(Module &module, GaugeHeader &header)
    : module_(&module), header_(&header), name_(header.name ? header.name : "")
{
    // The walk ends at a null link, at MaxChainLength elements or at an element already visited.
    // For a chain A -> B -> A it keeps A and B and then stops at the second A.
    std::unordered_set<ElementHeader *> seen;
    ElementHeader *element = header.elements ? header.elements[0] : nullptr;
    while (element && elements_.size() < MaxChainLength && seen.insert(element).second) {
        ElementState state;
        state.element = element;
        elements_.push_back(state);
        element = element->next ? element->next[0] : nullptr;
    }
    textBuffers_.resize(elements_.size());
    for (size_t i = 0; i < elements_.size(); ++i) {
        if (elements_[i].element->kind != KindString)
            continue;
        auto *string = reinterpret_cast<StringElement *>(elements_[i].element);
        // One byte more than maxLength holds the terminating NUL, and a negative maxLength counts
        // as 0. For maxLength 10 the buffer holds 11 + 16 bytes, all 0xA5 except a NUL at index 0.
        const size_t capacity = static_cast<size_t>(std::max(string->maxLength, 0)) + 1;
        textBuffers_[i].assign(capacity + StringGuardBytes, static_cast<char>(StringGuardByte));
        textBuffers_[i][0] = '\0';
    }
}

std::vector<char> *GaugeInstance::textBuffer(size_t index)
{
    // Elements that are not strings keep an empty buffer, and that empty buffer is how they are
    // told apart here.
    if (index >= textBuffers_.size() || textBuffers_[index].empty())
        return nullptr;
    return &textBuffers_[index];
}


std::set<int32_t> chainSources(const GaugeInstance &gauge)
{
    std::set<int32_t> ids;
    for (const ElementState &state : gauge.elements()) {
        ElementHeader *element = state.element;
        switch (element->kind) {
        case KindNeedle: ids.insert(reinterpret_cast<Needle *>(element)->source.id); break;
        case KindIcon: ids.insert(reinterpret_cast<Icon *>(element)->source.id); break;
        case KindString: ids.insert(reinterpret_cast<StringElement *>(element)->source.id); break;
        case KindSlider: {
            auto *slider = reinterpret_cast<Slider *>(element);
            ids.insert({slider->sourceX.id, slider->sourceY.id});
            break;
        }
        case KindSprite: {
            auto *sprite = reinterpret_cast<Sprite *>(element);
            ids.insert({sprite->sourceX.id, sprite->sourceY.id, sprite->sourceRotation.id});
            break;
        }
        default: break;
        }
    }
    // Id 0 is removed, so elements whose source is 0 (and unused slider or sprite axes set to 0)
    // add nothing to the set.
    ids.erase(0);
    return ids;
}

std::set<int32_t> failureKeys(const GaugeInstance &gauge)
{
    std::set<int32_t> keys;
    for (const ElementState &state : gauge.elements())
        for (size_t i = 0; state.element->failures && i < MaxFailureRecords && state.element->failures[i].key; ++i)
            keys.insert(state.element->failures[i].key);
    return keys;
}

std::vector<bool> litSet(const GaugeInstance &gauge)
{
    const auto &elements = gauge.elements();
    std::vector<bool> lit(elements.size(), false);
    // A lit set needs the root plus n lit and n day elements. A 5-element chain gives n = 2, with
    // twins (1, 3) and (2, 4).
    if (elements.size() < 3 || elements.size() % 2 == 0)
        return lit;
    const size_t n = elements.size() / 2;
    int64_t distance = 0;
    for (size_t i = 1; i <= n; ++i) {
        const ElementHeader &litElement = *elements[i].element;
        const ElementHeader &dayElement = *elements[i + n].element;
        if (litElement.kind != dayElement.kind)
            return lit;
        if (litElement.kind == KindString)
            continue; // twins by their text colour, not by a bitmap
        // The difference is taken in 64 bits so it cannot overflow. For lit ids 101 and 102 with
        // day ids 201 and 202, both pairs give -100, so elements 1 and 2 are marked lit.
        const int64_t d = int64_t{litElement.resourceId} - dayElement.resourceId;
        if (d == 0 || (distance != 0 && d != distance))
            return lit;
        distance = d;
    }
    // A chain whose twins are all strings never sets a distance, so it has no lit set.
    if (distance == 0)
        return lit;
    for (size_t i = 1; i <= n; ++i)
        lit[i] = true;
    return lit;
}

} // namespace host
