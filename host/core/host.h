// The substitute host: loads gauge modules, keeps the host variables, hands
// the modules its table of panel services, evaluates gauges, turns clicks
// into key events or mouse-function calls, and records every call a module
// makes into it.
#pragma once

#include "gauge_abi.h"
#include "host_error.h"
#include "module.h"
#include "mouse_list.h"
#include "variable_table.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace host {

// The host variables. Most are float64; a few the host keeps as int32, and
// those reach a ModuleVar as an int32 in the first four bytes of its value.
// The host's own are declared by the lines it is built with and start at
// their initial values; a panel may declare more (variable_table.h).
class Variables {
public:
    explicit Variables(std::string_view ownLines);

    bool isInt32(int32_t id) const;
    // The variables the host knows: its own and the declared ones.
    const VariableTable &table() const { return table_; }
    // Reads the variable and flightgear lines of a file (a panel file's
    // other lines are left alone); each variable new to the host starts at
    // its initial value. Throws HostError "FILE:LINE: message".
    void declareFrom(std::istream &in, const std::string &name, bool panelFile);
    void declareFromFile(const std::string &path, bool panelFile);

    // Stores value; an int32 variable takes it truncated toward zero
    // (not-a-number and out-of-range values give 0).
    void set(int32_t id, double value);
    // The current value; a variable never set reads its initial value, 0
    // when it has no declaration.
    double get(int32_t id) const;
    // Fills variable's value as readVariable does; id 0 is left alone.
    void fill(ModuleVar &variable);
    // Every variable a module has read so far, for controls that offer them.
    const std::set<int32_t> &readIds() const { return read_; }

private:
    VariableTable table_;
    std::unordered_map<int32_t, double> values_;
    std::set<int32_t> read_;
};

struct KeyEvent {
    uint32_t id;
    int32_t parameter; // as the module passed it, read as two's complement
};

class Host;
class ModuleBackend; // module_backend.h

// What carrying out a key event does to the host.
using KeyEventEffect = std::function<void(Host &, const KeyEvent &)>;

// What a host is built with, from the layer that knows the aircraft
// (host_model.h): the lines that declare the host's own variables, and what
// its key events do until someone changes keyEventEffect.
struct HostModel {
    std::string_view variableLines;
    KeyEventEffect keyEventEffect;
};

// One call a module made into the host's element services (entries 24..31).
struct ElementCall {
    std::string entry;         // "updateElements" ...
    ElementHeader *root;       // the root element passed
    bool hasArgument;
    uint32_t argument;
};

class Host {
public:
    explicit Host(const HostModel &model);
    ~Host();
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    // The host whose services the modules currently reach.
    static Host *active();

    PanelServices *services() { return &services_; }
    // How module files are loaded and run: the default backend
    // (module_backend.h) unless another is set, which must happen before the
    // first module is loaded.
    void setBackend(std::unique_ptr<ModuleBackend> backend);
    ModuleBackend &backend() { return *backend_; }
    Variables &variables() { return variables_; }
    const Variables &variables() const { return variables_; }

    // Loads a module file (a path, relative to the working folder or
    // absolute), checks its records and hands it the services table.
    Module &loadModule(const std::string &path);
    GaugeInstance &createGauge(Module &module, const std::string &name);
    // The module loaded from exactly that path, or null.
    Module *findModule(const std::string &path) const;
    // Takes down the module's gauges that frames brought into use (service
    // 12), last created first, drops all its instances and unloads it. A
    // take-down that fails still lets the others run and the module go; the
    // first failure is thrown after that.
    void unloadModule(Module &module);
    // Takes down every gauge in use, last created first, the same way. A
    // command calls it before it ends, so that a take-down that fails is its
    // error; the destructor can only do it quietly.
    void takeDownAll();
    const std::vector<std::unique_ptr<GaugeInstance>> &instances() const { return instances_; }

    // Calls the gauge callback, if any, with a service number.
    void service(GaugeInstance &gauge, int32_t number);
    // One host frame over the given gauges, as a real host drives them: a
    // gauge new to frames first gets its first-use service (4) and its
    // one-time reset (10); then every gauge gets the frame service (6) and,
    // after that, one evaluation of its chain.
    void frame(std::span<GaugeInstance *const> gauges);
    // The same over every gauge instance, in creation order.
    void frame();
    // Takes down a gauge that frames brought into use (service 12); gauges
    // never in use are left alone.
    void takeDown(GaugeInstance &gauge);
    // Evaluates the gauge's chain once.
    void evaluate(GaugeInstance &gauge);
    // Clicks at gauge pixel (x, y); returns the key events carried out.
    std::vector<KeyEvent> click(GaugeInstance &gauge, int32_t x, int32_t y);
    // The click area that takes a press at gauge pixel (x, y), the first in
    // list order that holds the point, as its place in clickAreas().
    std::optional<size_t> areaAt(const GaugeInstance &gauge, int32_t x, int32_t y) const;
    // The pointer, held since a press on the given area, moved to gauge
    // pixel (x, y): a drag area's function (MouseDrag) is called with the
    // point kept inside the area, as a lever's slot bounds its handle, and
    // MouseDrag as its flags. Any other area, or one the gauge no longer
    // has, is left alone. Returns the key events carried out.
    std::vector<KeyEvent> drag(GaugeInstance &gauge, size_t area, int32_t x, int32_t y);
    // Calls one of the header's seven routines by name ("query", ...);
    // returns the element-service calls it made. Throws on an unknown name.
    std::vector<ElementCall> routine(GaugeInstance &gauge, const std::string &name, uint32_t argument);

    // Failures, by the keys the elements' failure lists name. While a
    // failure is active, an element that lists it is evaluated by the
    // action listed with it (failureAction); the first active entry of a
    // list counts.
    void setFailure(int32_t key, bool active);
    bool failureActive(int32_t key) const { return activeFailures_.count(key) != 0; }
    const std::set<int32_t> &activeFailures() const { return activeFailures_; }

    // Carries out a key event: records it, then applies its effect.
    void carryOut(uint32_t id, uint32_t parameter);
    // What carrying out a key event does to the host variables.
    KeyEventEffect keyEventEffect;

    // Everything the modules sent or called, in order, since the last take.
    std::vector<KeyEvent> takeKeyEvents();
    std::vector<ElementCall> takeElementCalls();
    // Called with every ModuleVar a module refreshes.
    void readVariable(ModuleVar &variable);
    void recordElementCall(const char *entry, ElementHeader *root, bool hasArgument, uint32_t argument);

private:
    template <typename Gauges>
    void runFrame(const Gauges &gauges);
    // Calls a value callback, or takes the source's value where there is
    // none; for an inspected gauge, keeps the call's trace in state.
    double axisValue(ElementState &state, bool inspected, const char *axis, ValueCallback callback,
                     ElementHeader *element, const ModuleVar &source);
    // Takes down the chosen gauges, last created first; the first failure.
    std::exception_ptr takeDownWhere(const std::function<bool(const GaugeInstance &)> &chosen);

    PanelServices services_{};
    Variables variables_;
    std::unique_ptr<ModuleBackend> backend_; // outlives the modules it loaded
    std::vector<std::unique_ptr<Module>> modules_;
    std::vector<std::unique_ptr<GaugeInstance>> instances_;
    std::vector<KeyEvent> keyEvents_;
    std::vector<ElementCall> elementCalls_;
    std::set<int32_t> activeFailures_;
    Host *previous_ = nullptr;
    // Where the variables a traced callback reads go, while one runs.
    std::vector<int32_t> *readsTraced_ = nullptr;
};

// What the host does to an element while a failure it lists is active, by
// the FailureAction of gauge_abi.h: FailureFreeze and FailureStuck keep what
// the element last showed, FailureZero shows it as if every value were 0; any
// other action has no effect.
enum class FailureEffect { None, Freeze, Zero };
FailureEffect failureEffect(int32_t action);
// The name of an element kind as the host prints it.
const char *kindName(int32_t kind);

} // namespace host
