/*
 * Runs gauge modules: a Variables table holds host variable values, a services table of C entry
 * points goes to each loaded module, and Host creates gauge instances, runs frames, evaluates
 * elements and handles clicks, drags and routines. The service entries reach the Host through
 * activeHost, which each Host sets when built and puts back to the previous one when destroyed.
 * Key events and element calls pile up in lists; click, drag and routine empty them before and
 * after the module code, returning only what that code produced. Evaluation fills each element's
 * source variables and calls its callbacks, and keeps traces only for inspected gauges.
 */
#include "host.h"

#include "conversions.h"
#include "module_backend.h"
#include "module_var.h"
#include "needle_geometry.h"
#include "record_limits.h"
#include "suggest.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <utility>

namespace host {
namespace {

// The host the service entries forward to. While it is null, every entry does nothing.
Host *activeHost = nullptr;

// The services table's entries: each reaches the active host.
void GAUGE_CALL queryElements(ElementHeader *root)
{
    // The seven element entries only record the call with its name and root, plus the argument for
    // install and generate, so that routine can hand the calls back.
    if (Host *host = Host::active())
        host->recordElementCall("queryElements", root, false, 0);
}
void GAUGE_CALL installElements(ElementHeader *root, uint32_t argument)
{
    if (Host *host = Host::active())
        host->recordElementCall("installElements", root, true, argument);
}
void GAUGE_CALL initializeElements(ElementHeader *root)
{
    if (Host *host = Host::active())
        host->recordElementCall("initializeElements", root, false, 0);
}
void GAUGE_CALL updateElements(ElementHeader *root)
{
    if (Host *host = Host::active())
        host->recordElementCall("updateElements", root, false, 0);
}
void GAUGE_CALL generateElements(ElementHeader *root, uint32_t argument)
{
    if (Host *host = Host::active())
        host->recordElementCall("generateElements", root, true, argument);
}
void GAUGE_CALL drawElements(ElementHeader *root)
{
    if (Host *host = Host::active())
        host->recordElementCall("drawElements", root, false, 0);
}
void GAUGE_CALL killElements(ElementHeader *root)
{
    if (Host *host = Host::active())
        host->recordElementCall("killElements", root, false, 0);
}
void GAUGE_CALL sendKeyEvent(uint32_t id, uint32_t parameter)
{
    // A key event a module sends goes through carryOut, so it is both recorded and applied through
    // keyEventEffect.
    if (Host *host = Host::active())
        host->carryOut(id, parameter);
}
void GAUGE_CALL readVariable(ModuleVar *variable)
{
    // A null variable pointer from a module is ignored.
    if (Host *host = Host::active(); host && variable)
        host->readVariable(*variable);
}

} // namespace

// ---------------------------------------------------------------- Variables

Variables::Variables(std::string_view ownLines) : table_(ownLines)
{
    // Every variable the table declares starts at its initial value.
    for (const VariableInfo &info : table_.all())
        values_[info.id] = info.initial;
}

bool Variables::isInt32(int32_t id) const
{
    // An id the table does not know counts as a double variable.
    const VariableInfo *info = table_.info(id);
    return info && info->int32;
}

void Variables::declareFrom(std::istream &in, const std::string &name, bool panelFile)
{
    std::vector<VariableInfo> declared;
    // Only the lines newly declared here are reset to their initial values; this runs whether the
    // read ends well or throws.
    auto start = [&] {
        for (const VariableInfo &info : declared)
            set(info.id, info.initial);
    };
    // A line that fails leaves those before it declared, at their initial
    // values: read again once mended, the same lines change nothing.
    try {
        declareLines(table_, in, name, panelFile, &declared);
    } catch (const HostError &) {
        start();
        throw;
    }
    start();
}

void Variables::declareFromFile(const std::string &path, bool panelFile)
{
    std::ifstream file(path);
    if (!file)
        throw HostError("cannot open " + std::string(panelFile ? "the panel " : "the variables file ") + path);
    declareFrom(file, path, panelFile);
}

void Variables::set(int32_t id, double value)
{
    // An int32 variable is truncated when it is stored, so get returns the truncated value.
    values_[id] = isInt32(id) ? gauge::truncateToInt32(value) : value;
}

double Variables::get(int32_t id) const
{
    auto found = values_.find(id);
    // An id that was never set reads as 0.
    return found == values_.end() ? 0.0 : found->second;
}

void Variables::fill(ModuleVar &variable)
{
    // Id 0 means the element has no source: nothing is written and nothing is noted as read.
    if (variable.id == 0)
        return;
    // read_ gathers every id a module asked for.
    read_.insert(variable.id);
    // previousValue keeps what the variable held before this refill, and is taken before the store
    // below.
    variable.previousValue = gauge::variableNumber(variable);
    if (isInt32(variable.id))
        gauge::storeVariableInt32(variable, gauge::truncateToInt32(get(variable.id)));
    else
        gauge::storeVariableNumber(variable, get(variable.id));
}

// ---------------------------------------------------------------- Host

Host::Host(const HostModel &model)
    : variables_(model.variableLines), backend_(makeDefaultBackend()), previous_(activeHost)
{
    // These are free functions, not bound to this Host: a module calls them and they reach
    // whichever Host is active at that moment.
    services_.queryElements = host::queryElements;
    services_.installElements = host::installElements;
    services_.initializeElements = host::initializeElements;
    services_.updateElements = host::updateElements;
    services_.generateElements = host::generateElements;
    services_.drawElements = host::drawElements;
    services_.killElements = host::killElements;
    services_.sendKeyEvent = host::sendKeyEvent;
    services_.readVariable = host::readVariable;
    keyEventEffect = model.keyEventEffect;
    // previous_ was saved in the initializer list, so the destructor can restore it and nested
    // hosts stack.
    activeHost = this;
}

Host::~Host()
{
    // Gauges in use are taken down, last created first, before their modules
    // go. A module whose code fails here cannot be answered any more: the
    // error that ended the run is already on its way, or the command took
    // its gauges down itself (takeDownAll) and reported what failed there.
    try {
        // Errors from the take-down are dropped here, since a destructor cannot pass them on.
        takeDownAll();
    } catch (const std::exception &) {
    }
    // Instances go before modules, because each instance refers to its module's gauge header.
    instances_.clear();
    // Unload in reverse order of loading.
    while (!modules_.empty())
        modules_.pop_back();
    activeHost = previous_;
}

Host *Host::active()
{
    return activeHost;
}

void Host::setBackend(std::unique_ptr<ModuleBackend> backend)
{
    // All loaded modules must come from one backend.
    if (!modules_.empty())
        throw HostError("the module backend cannot change once modules are loaded");
    backend_ = std::move(backend);
}

Module &Host::loadModule(const std::string &path)
{
    // modules_ owns the module through a pointer, so the returned reference stays valid until
    // unloadModule or destruction.
    modules_.push_back(backend_->loadModule(path, &services_));
    return *modules_.back();
}

Module *Host::findModule(const std::string &path) const
{
    // Returns the first module loaded with exactly this path string, or nullptr if there is none.
    for (const auto &module : modules_)
        if (module->path() == path)
            return module.get();
    return nullptr;
}

void Host::unloadModule(Module &module)
{
    // The module's gauges are taken down first, then their instances and the module are removed. A
    // take-down failure is rethrown only once everything is gone, so a failing gauge never leaves
    // the module half removed.
    std::exception_ptr failure = takeDownWhere([&](const GaugeInstance &gauge) { return &gauge.module() == &module; });
    std::erase_if(instances_, [&](const auto &gauge) { return &gauge->module() == &module; });
    std::erase_if(modules_, [&](const auto &loaded) { return loaded.get() == &module; });
    if (failure)
        std::rethrow_exception(failure);
}

void Host::takeDownAll()
{
    if (std::exception_ptr failure = takeDownWhere([](const GaugeInstance &) { return true; }))
        std::rethrow_exception(failure);
}

std::exception_ptr Host::takeDownWhere(const std::function<bool(const GaugeInstance &)> &chosen)
{
    // Each gauge gets its take-down even when one before it failed.
    std::exception_ptr first;
    // Walking from the back takes gauges down last-created first. Only the first failure is kept,
    // and later ones are dropped.
    for (auto gauge = instances_.rbegin(); gauge != instances_.rend(); ++gauge) {
        if (!chosen(**gauge))
            continue;
        try {
            takeDown(**gauge);
        } catch (const std::exception &) {
            if (!first)
                first = std::current_exception();
        }
    }
    return first;
}

GaugeInstance &Host::createGauge(Module &module, const std::string &name)
{
    // Gauge header names may be null; those are skipped when suggesting a name for the error.
    GaugeHeader *header = module.findGauge(name);
    if (!header) {
        std::vector<std::string> names;
        for (const GaugeHeader *gauge : module.gauges())
            if (gauge->name)
                names.push_back(gauge->name);
        throw HostError("module " + module.path() + " has no gauge \"" + name + "\"" + didYouMean(name, names));
    }
    // Each instance lives behind a unique_ptr, so the returned reference survives later growth of
    // instances_.
    instances_.push_back(std::make_unique<GaugeInstance>(module, *header));
    return *instances_.back();
}

void Host::service(GaugeInstance &gauge, int32_t number)
{
    // A gauge without a callback is skipped; the third argument is always 0.
    if (GaugeCallback callback = gauge.header().callback)
        callback(&gauge.header(), number, 0);
}

namespace {

// These overloads let runFrame walk both a span of raw pointers and the owned list.
GaugeInstance &instance(GaugeInstance *gauge) { return *gauge; }
GaugeInstance &instance(const std::unique_ptr<GaugeInstance> &gauge) { return *gauge; }

} // namespace

// Allocates nothing: a frame runs many times a second.
template <typename Gauges>
void Host::runFrame(const Gauges &gauges)
{
    // The order is fixed: gauges not yet in use get first-use then reset; then every gauge gets
    // the frame service; only after that is any gauge evaluated.
    for (const auto &entry : gauges) {
        GaugeInstance &gauge = instance(entry);
        if (gauge.inUse())
            continue;
        gauge.setInUse(true);
        service(gauge, ServiceFirstUse);
        service(gauge, ServiceReset);
    }
    for (const auto &entry : gauges)
        service(instance(entry), ServiceFrame);
    for (const auto &entry : gauges)
        evaluate(instance(entry));
}

void Host::frame(std::span<GaugeInstance *const> gauges)
{
    runFrame(gauges);
}

void Host::frame()
{
    runFrame(instances_);
}

void Host::takeDown(GaugeInstance &gauge)
{
    // Taking down a gauge that is not in use does nothing, so a gauge already taken down is not
    // served again in the destructor.
    if (!gauge.inUse())
        return;
    gauge.setInUse(false);
    service(gauge, ServiceTakeDown);
}

void Host::readVariable(ModuleVar &variable)
{
    variables_.fill(variable);
    // readsTraced_ points at a list only while axisValue runs a traced callback.
    if (readsTraced_)
        readsTraced_->push_back(variable.id);
}

// An uninspected gauge gets the callback's value, or the source's value when there is no callback.
// An inspected one also appends an AxisTrace with the source, its value, the result and the ids
// read during the callback.
double Host::axisValue(ElementState &state, bool inspected, const char *axis, ValueCallback callback,
                       ElementHeader *element, const ModuleVar &source)
{
    if (!inspected)
        return callback ? callback(element) : gauge::variableNumber(source);
    // The trace's place, not a reference: nothing else grows the list
    // during the call, but a place stays true whatever happens to it.
    std::vector<AxisTrace> &axes = state.trace.axes;
    const size_t at = axes.size();
    axes.push_back({.axis = axis, .source = source.id, .given = gauge::variableNumber(source), .called = callback != nullptr});
    // Without a callback the returned value is the given value.
    if (!callback)
        return axes[at].returned = axes[at].given;
    std::vector<int32_t> reads;
    struct Tracing {
        std::vector<int32_t> *&into;
        std::vector<int32_t> *outer;
        ~Tracing() { into = outer; }
    } tracing{readsTraced_, std::exchange(readsTraced_, &reads)};
    const double value = callback(element);
    axes[at].returned = value;
    axes[at].reads = std::move(reads);
    return value;
}

FailureEffect failureEffect(int32_t action)
{
    switch (action) {
    // Freeze and stuck both freeze the element; any other action has no effect.
    case FailureFreeze:
    case FailureStuck: return FailureEffect::Freeze;
    case FailureZero: return FailureEffect::Zero;
    default: return FailureEffect::None;
    }
}

void Host::setFailure(int32_t key, bool active)
{
    if (active)
        activeFailures_.insert(key);
    else
        activeFailures_.erase(key);
}

namespace {

// The first active failure the element lists: its effect and key.
struct ActiveFailure {
    FailureEffect effect = FailureEffect::None;
    int32_t key = 0;
};

ActiveFailure activeFailure(const Host &host, const ElementHeader &element)
{
    // When no failure is active, the element's list is not scanned.
    if (host.activeFailures().empty())
        return {};
    // The scan stops at a null list, at MaxFailureRecords, or at the first zero key, and the first
    // active key wins.
    for (size_t i = 0; element.failures && i < MaxFailureRecords && element.failures[i].key; ++i)
        if (host.failureActive(element.failures[i].key))
            return {failureEffect(element.failures[i].action), element.failures[i].key};
    return {};
}

// An element shown as if every value it has were 0.
void zeroElement(GaugeInstance &gauge, size_t index)
{
    ElementState &state = gauge.elements()[index];
    state.value = state.x = state.y = state.rotation = 0.0;
    // The needle still advances, so per element_state.h its angle follows the value of 0 at most
    // maxRate per evaluation.
    if (state.element->kind == KindNeedle)
        advanceNeedle(state, *reinterpret_cast<Needle *>(state.element));
    if (state.element->kind == KindString) {
        state.text.clear();
        // The module's own text buffer is emptied too, when the element has one.
        if (std::vector<char> *buffer = gauge.textBuffer(index))
            (*buffer)[0] = '\0';
    }
}

} // namespace

void Host::evaluate(GaugeInstance &gauge)
{
    using Outcome = ElementTrace::Outcome;
    const bool inspected = gauge.inspected();
    auto &elements = gauge.elements();
    for (size_t i = 0; i < elements.size(); ++i) {
        ElementState &state = elements[i];
        ElementHeader *element = state.element;
        // A hidden element is neither refreshed nor called: it keeps what it
        // last showed until something shows it again.
        if (element->imageFlags & HiddenFlag) {
            if (inspected)
                state.trace.outcome = Outcome::Hidden;
            continue;
        }
        const ActiveFailure failure = activeFailure(*this, *element);
        // Freezing needs something to hold, so an element never yet evaluated is evaluated once
        // even under a freeze.
        if (failure.effect == FailureEffect::Freeze && state.evaluated) {
            // Its trace stays that of the evaluation that set what it shows.
            if (inspected) {
                state.trace.outcome = Outcome::Frozen;
                state.trace.failureKey = failure.key;
            }
            continue;
        }
        state.evaluated = true;
        // Each evaluation starts a fresh trace, so axes holds only this pass.
        if (inspected)
            state.trace = {.outcome = failure.effect == FailureEffect::Zero ? Outcome::Zeroed : Outcome::Evaluated,
                           .failureKey = failure.key,
                           .axes = {}};
        // A zeroed element has no variables filled and no callbacks called.
        if (failure.effect == FailureEffect::Zero) {
            zeroElement(gauge, i);
            continue;
        }
        switch (element->kind) {
        case KindNeedle: {
            auto *needle = reinterpret_cast<Needle *>(element);
            // The source is filled before the callback, so both the callback and the no-callback
            // fallback see the current host value.
            variables_.fill(needle->source);
            state.value = axisValue(state, inspected, "value", needle->callback, element, needle->source);
            advanceNeedle(state, *needle);
            break;
        }
        case KindIcon: {
            auto *icon = reinterpret_cast<Icon *>(element);
            variables_.fill(icon->source);
            state.value = axisValue(state, inspected, "value", icon->callback, element, icon->source);
            break;
        }
        case KindString: {
            auto *string = reinterpret_cast<StringElement *>(element);
            std::vector<char> &buffer = *gauge.textBuffer(i);
            // The text pointer is set to the instance's buffer on each evaluation, and the
            // callback writes its string there.
            string->text = buffer.data();
            variables_.fill(string->source);
            state.value = axisValue(state, inspected, "value", string->callback, element, string->source);
            // The last StringGuardBytes bytes are guards; each one that no longer holds
            // StringGuardByte is noted separately.
            const size_t capacity = buffer.size() - StringGuardBytes;
            for (size_t g = capacity; g < buffer.size(); ++g)
                if (static_cast<unsigned char>(buffer[g]) != StringGuardByte)
                    gauge.noteGuardOverwritten();
            // The text runs up to the first NUL within capacity, or fills the whole capacity when
            // there is no NUL.
            const auto end = std::find(buffer.begin(), buffer.begin() + static_cast<long>(capacity), '\0');
            state.text.assign(buffer.begin(), end);
            break;
        }
        case KindSlider: {
            auto *slider = reinterpret_cast<Slider *>(element);
            variables_.fill(slider->sourceX);
            variables_.fill(slider->sourceY);
            state.x = axisValue(state, inspected, "x", slider->callbackX, element, slider->sourceX);
            state.y = axisValue(state, inspected, "y", slider->callbackY, element, slider->sourceY);
            break;
        }
        case KindSprite: {
            auto *sprite = reinterpret_cast<Sprite *>(element);
            variables_.fill(sprite->sourceX);
            variables_.fill(sprite->sourceY);
            variables_.fill(sprite->sourceRotation);
            state.x = axisValue(state, inspected, "x", sprite->callbackX, element, sprite->sourceX);
            state.y = axisValue(state, inspected, "y", sprite->callbackY, element, sprite->sourceY);
            state.rotation = axisValue(state, inspected, "rotation", sprite->callbackRotation, element, sprite->sourceRotation);
            break;
        }
        // Other kinds, such as static images, take no values.
        default:
            break;
        }
    }
}

namespace {

// The first area in list order that holds gauge pixel (x, y).
std::optional<size_t> firstHolding(const std::vector<ClickArea> &areas, int32_t x, int32_t y)
{
    for (size_t i = 0; i < areas.size(); ++i) {
        const Box &box = areas[i].box;
        // The right and bottom edges are added in int64 so that box.x + width cannot overflow. The
        // box is half-open: x = box.x + width lies outside it.
        if (x >= box.x && y >= box.y && x < int64_t{box.x} + box.width && y < int64_t{box.y} + box.height)
            return i;
    }
    return std::nullopt;
}

} // namespace

std::vector<KeyEvent> Host::click(GaugeInstance &gauge, int32_t x, int32_t y)
{
    // Stale events are dropped, so the returned list holds only this click's. An area's event id
    // wins over its function, and the function gets a position relative to the area.
    takeKeyEvents();
    const std::vector<ClickArea> areas = clickAreas(gauge.header().mouseRects);
    if (const std::optional<size_t> taken = firstHolding(areas, x, y)) {
        const ClickArea &area = areas[*taken];
        if (area.rect->eventId)
            carryOut(area.rect->eventId, 0);
        else if (area.rect->function) {
            MousePosition position{x - area.box.x, y - area.box.y};
            area.rect->function(&position, MouseLeftClick);
        }
    }
    return takeKeyEvents();
}

std::optional<size_t> Host::areaAt(const GaugeInstance &gauge, int32_t x, int32_t y) const
{
    // The same hit test as click, without acting on it.
    return firstHolding(clickAreas(gauge.header().mouseRects), x, y);
}

std::vector<KeyEvent> Host::drag(GaugeInstance &gauge, size_t area, int32_t x, int32_t y)
{
    takeKeyEvents();
    const std::vector<ClickArea> areas = clickAreas(gauge.header().mouseRects);
    // area is an index such as areaAt returns. One that is out of range, not draggable or has an
    // empty box yields no events.
    if (area >= areas.size())
        return {};
    const ClickArea &held = areas[area];
    const Box &box = held.box;
    if (!(held.rect->mouseFlags & MouseDrag) || !held.rect->function || box.width <= 0 || box.height <= 0)
        return {};
    // The position is clamped inside the box: with box x 10 and width 20, x = 50 gives 19 and x =
    // 3 gives 0.
    const auto inside = [](int64_t at, int32_t from, int32_t size) {
        return static_cast<int32_t>(std::clamp<int64_t>(at - from, 0, int64_t{size} - 1));
    };
    MousePosition position{inside(x, box.x, box.width), inside(y, box.y, box.height)};
    held.rect->function(&position, MouseDrag);
    return takeKeyEvents();
}

std::vector<ElementCall> Host::routine(GaugeInstance &gauge, const std::string &name, uint32_t argument)
{
    GaugeHeader &header = gauge.header();
    // Earlier calls are dropped, so only this routine's element calls are returned. A known name
    // whose routine is missing returns an empty list.
    takeElementCalls();
    if (name == "query") {
        if (header.queryRoutine)
            header.queryRoutine();
    } else if (name == "install") {
        if (header.installRoutine)
            header.installRoutine(argument);
    } else if (name == "initialize") {
        if (header.initializeRoutine)
            header.initializeRoutine();
    } else if (name == "update") {
        if (header.updateRoutine)
            header.updateRoutine();
    } else if (name == "generate") {
        if (header.generateRoutine)
            header.generateRoutine(argument);
    } else if (name == "draw") {
        if (header.drawRoutine)
            header.drawRoutine();
    } else if (name == "kill") {
        if (header.killRoutine)
            header.killRoutine();
    } else {
        throw HostError("unknown routine \"" + name +
                        "\" (query, install, initialize, update, generate, draw or kill)");
    }
    return takeElementCalls();
}

void Host::carryOut(uint32_t id, uint32_t parameter)
{
    // The unsigned parameter is stored as int32_t.
    KeyEvent event{id, static_cast<int32_t>(parameter)};
    keyEvents_.push_back(event);
    // keyEventEffect lets the host model react to the event as it is recorded.
    if (keyEventEffect)
        keyEventEffect(*this, event);
}

std::vector<KeyEvent> Host::takeKeyEvents()
{
    // Hands back the collected events and leaves the list empty.
    return std::exchange(keyEvents_, {});
}

std::vector<ElementCall> Host::takeElementCalls()
{
    return std::exchange(elementCalls_, {});
}

void Host::recordElementCall(const char *entry, ElementHeader *root, bool hasArgument, uint32_t argument)
{
    elementCalls_.push_back({entry, root, hasArgument, argument});
}

const char *kindName(int32_t kind)
{
    switch (kind) {
    case KindStaticImage: return "StaticImage";
    case KindNeedle: return "Needle";
    case KindString: return "StringElement";
    case KindSlider: return "Slider";
    case KindIcon: return "Icon";
    case KindSprite: return "Sprite";
    default: return "Unknown";
    }
}

} // namespace host
