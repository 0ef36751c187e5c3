/*
 * Builds native copies of a module's records, read from emulated 32-bit memory, so the host can
 * use them in its own layout, and keeps the two copies in step. Each record read becomes a Block
 * that holds its zeroed native storage, the bytes last seen in emulated memory, and Fields pairing
 * emulated with native offsets; pointers between records become pointers to native copies, and
 * emulated function addresses become native thunks from fixed pools that forward through
 * EmulatedCalls. readLinkage and the readers it reaches register each block before following its
 * pointers, so a chain leading back to a record ends. pushTo writes the fields the host changed
 * into emulated memory, pullFrom copies what the program changed into the native records, and
 * emulatedAddress, emulatedRange and emulatedFunction map native pointers back to emulated
 * addresses.
 */
#include "record_mirror.h"

#include "host.h"
#include "machine.h"
#include "numbers.h"
#include "record_layout.h"
#include "record_limits.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

namespace host::emu {

using formats::abi32;

namespace {

// Bounds on every walk through the records, so that a list that never ends
// cannot hang the host. They lie well past the host's (record_limits.h), so
// that a list the host would stop reading still mirrors whole and the
// validator, not the load, says what is wrong with it.
constexpr size_t MaxNextEntries = 64;
constexpr size_t MaxMirroredFailureRecords = 16 * MaxFailureRecords;
constexpr size_t MaxMirroredMouseRecords = 16 * MaxMouseRecords;
// A needle declaring more points than this is not a fault: table clamps its count to this bound
// and mirrors only the first points.
constexpr int32_t MaxMirroredTablePoints = 4 * MaxTablePoints;
// Passed to readText as the longest tooltip it accepts; a longer or unterminated text makes text()
// fault.
constexpr size_t MaxTooltipLength = 16 * MaxNameLength;

// Reads four bytes at offset in host byte order; callers keep offset + 4 within bytes, and nothing
// here checks it.
uint32_t word(const std::vector<unsigned char> &bytes, uint32_t offset)
{
    uint32_t value;
    std::memcpy(&value, &bytes[offset], 4);
    return value;
}

// The same four bytes as a two's-complement value, so 0xffffffff reads as -1; used for kinds,
// counts and keys, where a negative value must stay negative.
int32_t signedWord(const std::vector<unsigned char> &bytes, uint32_t offset)
{
    return static_cast<int32_t>(word(bytes, offset));
}

// ---------------------------------------------------------------- thunks
//
// A native function pointer cannot carry data, so each callback type has a
// pool of distinct native functions; slot N of a pool forwards to whatever
// emulated function is bound to slot N.

constexpr size_t ThunkSlots = 512;

// One pool per native callback type; PoolCount sizes the slot tables below.
enum Pool { GaugePool, ValuePool, MousePool, RoutinePool, RoutineArgumentPool, PoolCount };

// A slot's binding: calls is null while the slot is free or after its mirror has let it go, which
// target() treats as an error.
struct Target {
    EmulatedCalls *calls = nullptr;
    uint32_t function = 0;
};

// Shared by every RecordMirror in the process, so the 512 slots of a type are divided among all
// mirrors, not given to each; slotUsed marks the taken ones.
Target targets[PoolCount][ThunkSlots];
bool slotUsed[PoolCount][ThunkSlots];

// A native thunk pointer can outlive the mirror that bound it, so a call through an unbound slot
// throws rather than reaching a stale EmulatedCalls.
Target &target(Pool pool, size_t slot)
{
    Target &bound = targets[pool][slot];
    if (!bound.calls)
        throw HostError("x86 emulator: a callback of a module that is no longer loaded was called");
    return bound;
}

// Each N makes a separate function with its own address; it passes its arguments unchanged to
// whatever emulated function slot N of the gauge pool holds.
template <size_t N>
void GAUGE_CALL gaugeThunk(GaugeHeader *gauge, int32_t service, uint32_t extra)
{
    Target &t = target(GaugePool, N);
    t.calls->callGauge(t.function, gauge, service, extra);
}
// Returns the emulated callback's result as the double the host expects from a value callback.
template <size_t N>
double GAUGE_CALL valueThunk(ElementHeader *element)
{
    Target &t = target(ValuePool, N);
    return t.calls->callValue(t.function, element);
}
template <size_t N>
int32_t GAUGE_CALL mouseThunk(MousePosition *position, uint32_t flags)
{
    Target &t = target(MousePool, N);
    return t.calls->callMouse(t.function, position, flags);
}
template <size_t N>
void GAUGE_CALL routineThunk()
{
    Target &t = target(RoutinePool, N);
    t.calls->callRoutine(t.function);
}
template <size_t N>
void GAUGE_CALL routineArgumentThunk(uint32_t argument)
{
    Target &t = target(RoutineArgumentPool, N);
    t.calls->callRoutineWithArgument(t.function, argument);
}

template <size_t... I>
constexpr std::array<GaugeCallback, sizeof...(I)> gaugeThunks(std::index_sequence<I...>)
{
    return {{&gaugeThunk<I>...}};
}
template <size_t... I>
constexpr std::array<ValueCallback, sizeof...(I)> valueThunks(std::index_sequence<I...>)
{
    return {{&valueThunk<I>...}};
}
template <size_t... I>
constexpr std::array<MouseFunction, sizeof...(I)> mouseThunks(std::index_sequence<I...>)
{
    return {{&mouseThunk<I>...}};
}
template <size_t... I>
constexpr std::array<GaugeRoutine, sizeof...(I)> routineThunks(std::index_sequence<I...>)
{
    return {{&routineThunk<I>...}};
}
template <size_t... I>
constexpr std::array<GaugeRoutineWithArgument, sizeof...(I)> routineArgumentThunks(std::index_sequence<I...>)
{
    return {{&routineArgumentThunk<I>...}};
}

// Built at compile time: each table holds ThunkSlots entries, one per slot, and the position in
// the table is the slot number.
constexpr auto GaugeThunks = gaugeThunks(std::make_index_sequence<ThunkSlots>{});
constexpr auto ValueThunks = valueThunks(std::make_index_sequence<ThunkSlots>{});
constexpr auto MouseThunks = mouseThunks(std::make_index_sequence<ThunkSlots>{});
constexpr auto RoutineThunks = routineThunks(std::make_index_sequence<ThunkSlots>{});
constexpr auto RoutineArgumentThunks = routineArgumentThunks(std::make_index_sequence<ThunkSlots>{});

// Maps a callback's function type to its pool and its thunk table, so thunk<Function> picks both
// from the type alone.
template <typename Function>
struct PoolOf;
template <>
struct PoolOf<GaugeCallback> {
    static constexpr Pool pool = GaugePool;
    static GaugeCallback at(size_t slot) { return GaugeThunks[slot]; }
};
template <>
struct PoolOf<ValueCallback> {
    static constexpr Pool pool = ValuePool;
    static ValueCallback at(size_t slot) { return ValueThunks[slot]; }
};
template <>
struct PoolOf<MouseFunction> {
    static constexpr Pool pool = MousePool;
    static MouseFunction at(size_t slot) { return MouseThunks[slot]; }
};
template <>
struct PoolOf<GaugeRoutine> { // also ModuleHook: the same type
    static constexpr Pool pool = RoutinePool;
    static GaugeRoutine at(size_t slot) { return RoutineThunks[slot]; }
};
template <>
struct PoolOf<GaugeRoutineWithArgument> {
    static constexpr Pool pool = RoutineArgumentPool;
    static GaugeRoutineWithArgument at(size_t slot) { return RoutineArgumentThunks[slot]; }
};

// Typed storage for a native record or array, zeroed.
template <typename T>
T *create(std::shared_ptr<void> &storage, size_t count = 1)
{
    // The trailing () value-initialises the array, so every field not copied from the module (the
    // unfilled gauge slots, the closing null of a list) starts at zero.
    T *records = new T[count]();
    // The deleter casts back to T so delete[] runs with the array's real type; the block's storage
    // owns the records for as long as the block lives.
    storage = std::shared_ptr<void>(records, [](void *p) { delete[] static_cast<T *>(p); });
    return records;
}

} // namespace

// ---------------------------------------------------------------- mirror

RecordMirror::RecordMirror(Machine &machine, EmulatedCalls &calls, std::string name)
    : machine_(machine), calls_(calls), name_(std::move(name))
{
}

// Frees every slot this mirror bound, so other mirrors can reuse them and any thunk pointer the
// host still holds reaches the throw in target().
RecordMirror::~RecordMirror()
{
    for (const auto &[pool, slot] : thunks_) {
        targets[pool][slot] = {};
        slotUsed[pool][slot] = false;
    }
}

// Always throws; the message starts with the module's name.
void RecordMirror::fault(const std::string &message) const
{
    throw HostError("module " + name_ + ": " + message);
}

// Turns an emulated function address into a native thunk of type Function; address 0 gives null,
// so an absent routine stays absent natively.
template <typename Function>
Function RecordMirror::thunk(uint32_t address)
{
    if (address == 0)
        return nullptr;
    // Within this mirror one emulated function gets one slot per pool: binding the same address
    // twice returns the same thunk, which keeps emulatedFunction's search unambiguous.
    const Pool pool = PoolOf<Function>::pool;
    for (const auto &[usedPool, slot] : thunks_)
        if (usedPool == pool && targets[pool][slot].function == address)
            return PoolOf<Function>::at(slot);
    // Otherwise the lowest free slot of the pool, across every mirror; when all ThunkSlots are
    // taken, fault throws and nothing is bound.
    for (size_t slot = 0; slot < ThunkSlots; ++slot)
        if (!slotUsed[pool][slot]) {
            slotUsed[pool][slot] = true;
            targets[pool][slot] = {&calls_, address};
            thunks_.emplace_back(pool, slot);
            return PoolOf<Function>::at(slot);
        }
    fault("holds more callbacks of one type than the host can bind (" + std::to_string(ThunkSlots) + ")");
}

// Blocks live in blocks_ in the order they are read, which is the order pushTo and pullFrom visit
// them, and are looked up by kind and address together, so one address can back blocks of
// different kinds.
RecordMirror::Block &RecordMirror::add(Kind kind, uint32_t address, uint32_t size, size_t nativeSize)
{
    auto block = std::make_unique<Block>();
    block->kind = kind;
    block->address = address;
    block->size = size;
    block->nativeSize = nativeSize;
    Block &added = *block;
    blocks_.push_back(std::move(block));
    byAddress_[{static_cast<int>(kind), address}] = &added;
    return added;
}

// Null when no block of that kind starts at that address; a block is found only by its start, not
// by an address inside it.
RecordMirror::Block *RecordMirror::find(Kind kind, uint32_t address) const
{
    const auto found = byAddress_.find({static_cast<int>(kind), address});
    return found == byAddress_.end() ? nullptr : found->second;
}

// Checks the whole range is readable first, so a bad pointer from the module becomes a fault that
// names the record instead of an error from the machine.
std::vector<unsigned char> RecordMirror::readRecord(uint32_t address, uint32_t size, const std::string &what) const
{
    if (!machine_.mapped(address, size, PermissionRead))
        fault(what + " at " + hex(address, 8) + " lies outside the module's memory");
    return machine_.readBytes(address, size);
}

namespace {

// Copies a field into the native record and notes it for synchronising.
template <typename Block, typename Field>
void copyField(Block &block, const std::vector<unsigned char> &bytes, uint32_t emulated, size_t native, uint32_t size)
{
    // Copies size bytes from the emulated image into native storage and records the pairing, which
    // pushTo, pullFrom and emulatedAddress all go by; the caller keeps both ranges inside their
    // buffers.
    std::memcpy(static_cast<unsigned char *>(block.storage.get()) + native, &bytes[emulated], size);
    block.fields.push_back(Field{emulated, static_cast<uint32_t>(native), size});
}

} // namespace

// Expects locals named block and bytes in the caller, the block being filled and its emulated
// image.
#define MIRROR_FIELD(emulated, native, size) \
    copyField<Block, Field>(block, bytes, (emulated), (native), (size))

// Copies the whole variable as one field and registers its emulated address, so moduleVar() can
// later find the native copy inside this block.
ModuleVar &RecordMirror::fillModuleVar(Block &block, uint32_t emulatedOffset, size_t nativeOffset)
{
    // ModuleVar has no pointers, and the same layout in both.
    static_assert(abi32.ModuleVar.size == sizeof(ModuleVar) && abi32.ModuleVar.value == offsetof(ModuleVar, value));
    const std::vector<unsigned char> &bytes = block.image;
    MIRROR_FIELD(emulatedOffset, nativeOffset, abi32.ModuleVar.size);
    // Keyed by the variable's own emulated address, so a module address passed back by the program
    // can be matched to the native variable.
    moduleVars_[block.address + emulatedOffset] = {&block, nativeOffset};
    return *reinterpret_cast<ModuleVar *>(static_cast<unsigned char *>(block.storage.get()) + nativeOffset);
}

// Texts are cached by address, so every record naming the same text shares one native copy;
// readText reads up to maxLength characters and the block's size counts the NUL, so "abc" gives a
// block of 4 bytes.
const char *RecordMirror::text(uint32_t address, const std::string &what, size_t maxLength)
{
    if (address == 0)
        return nullptr;
    if (Block *known = find(Kind::Text, address))
        return static_cast<const char *>(known->storage.get());
    const auto found = machine_.readText(address, maxLength);
    if (!found)
        fault(what + " at " + hex(address, 8) + " is not a NUL-terminated text of at most " +
              std::to_string(maxLength) + " characters inside the module's memory");
    const uint32_t size = static_cast<uint32_t>(found->size() + 1);
    Block &block = add(Kind::Text, address, size, size);
    char *native = create<char>(block.storage, size);
    block.image = readRecord(address, size, what);
    std::memcpy(native, found->c_str(), size);
    // One field spans the whole text, NUL included, so a change the host makes is written back in
    // one piece.
    block.fields.push_back({0, 0, size});
    byNative_[reinterpret_cast<uintptr_t>(native)] = &block;
    return native;
}

// Unlike the other readers, this one does not look for an existing block first: each call reads
// and registers the linkage anew.
ModuleLinkage *RecordMirror::readLinkage(uint32_t address)
{
    Block &block = add(Kind::Linkage, address, abi32.ModuleLinkage.size, sizeof(ModuleLinkage));
    auto *linkage = create<ModuleLinkage>(block.storage);
    byNative_[reinterpret_cast<uintptr_t>(linkage)] = &block;
    const auto bytes = block.image = readRecord(address, abi32.ModuleLinkage.size, "Linkage");
    MIRROR_FIELD(abi32.ModuleLinkage.moduleId, offsetof(ModuleLinkage, moduleId), 4);
    MIRROR_FIELD(abi32.ModuleLinkage.reserved, offsetof(ModuleLinkage, reserved), 8);
    MIRROR_FIELD(abi32.ModuleLinkage.moduleVersion, offsetof(ModuleLinkage, moduleVersion), 4);
    // The init and deinit hooks become routine-pool thunks, and their slots are pointer fields, so
    // pullFrom faults if the program repoints them.
    linkage->moduleInit = thunk<ModuleHook>(word(bytes, abi32.ModuleLinkage.moduleInit));
    linkage->moduleDeinit = thunk<ModuleHook>(word(bytes, abi32.ModuleLinkage.moduleDeinit));
    block.pointerFields = {abi32.ModuleLinkage.moduleInit, abi32.ModuleLinkage.moduleDeinit};
    // The gauge list as the host reads it: up to its null entry.
    bool ended = false;
    for (uint32_t i = 0; i < abi32.LinkageGaugeSlots; ++i) {
        const uint32_t at = abi32.ModuleLinkage.gauges + 4 * i;
        block.pointerFields.push_back(at);
        const uint32_t header = word(bytes, at);
        ended = ended || header == 0;
        if (!ended)
            linkage->gauges[i] = gauge(header);
    }
    return linkage;
}

// Mirrors only the ids of entries 0 and 1; entry 0's services pointer is set natively to the
// host's table and is not a field, so it is never written to emulated memory.
ModuleImports *RecordMirror::readImports(uint32_t address, PanelServices *services)
{
    Block &block = add(Kind::Imports, address, abi32.ModuleImportsSize, sizeof(ModuleImports));
    auto *imports = create<ModuleImports>(block.storage);
    byNative_[reinterpret_cast<uintptr_t>(imports)] = &block;
    const auto bytes = block.image = readRecord(address, abi32.ModuleImportsSize, "ImportTable");
    MIRROR_FIELD(0, offsetof(ModuleImports, entries[0].id), 4);
    MIRROR_FIELD(abi32.ImportEntry.size, offsetof(ModuleImports, entries[1].id), 4);
    imports->entries[0].services = services;
    return imports;
}

// The block is registered before any pointer is followed, so an element whose gauge pointer leads
// back here finds this header instead of reading it again.
GaugeHeader *RecordMirror::gauge(uint32_t address)
{
    if (address == 0)
        return nullptr;
    if (Block *known = find(Kind::Gauge, address))
        return static_cast<GaugeHeader *>(known->storage.get());
    Block &block = add(Kind::Gauge, address, abi32.GaugeHeader.size, sizeof(GaugeHeader));
    auto *header = create<GaugeHeader>(block.storage);
    byNative_[reinterpret_cast<uintptr_t>(header)] = &block;
    const auto bytes = block.image = readRecord(address, abi32.GaugeHeader.size, "a GaugeHeader");
    const auto &G = abi32.GaugeHeader;
    MIRROR_FIELD(G.version, offsetof(GaugeHeader, version), 4);
    MIRROR_FIELD(G.sizeMm, offsetof(GaugeHeader, sizeMm), 4);
    // Every pointer slot of the header is listed, so pullFrom faults if the program changes any of
    // them after the mirror is built.
    block.pointerFields = {G.name,          G.elements,        G.queryRoutine, G.installRoutine, G.initializeRoutine,
                           G.updateRoutine, G.generateRoutine, G.drawRoutine,  G.killRoutine,    G.mouseRects,
                           G.callback};
    // A null name pointer gives a null native name; a non-null one must end within MaxNameLength
    // characters or text() faults.
    header->name = text(word(bytes, G.name), "the name of the GaugeHeader at " + hex(address, 8), MaxNameLength);
    header->queryRoutine = thunk<GaugeRoutine>(word(bytes, G.queryRoutine));
    header->installRoutine = thunk<GaugeRoutineWithArgument>(word(bytes, G.installRoutine));
    header->initializeRoutine = thunk<GaugeRoutine>(word(bytes, G.initializeRoutine));
    header->updateRoutine = thunk<GaugeRoutine>(word(bytes, G.updateRoutine));
    header->generateRoutine = thunk<GaugeRoutineWithArgument>(word(bytes, G.generateRoutine));
    header->drawRoutine = thunk<GaugeRoutine>(word(bytes, G.drawRoutine));
    header->killRoutine = thunk<GaugeRoutine>(word(bytes, G.killRoutine));
    header->callback = thunk<GaugeCallback>(word(bytes, G.callback));
    // Mouse rectangles are read before the elements, so their thunks are bound in that order.
    header->mouseRects = mouseList(word(bytes, G.mouseRects));
    // The host reads entry 0 of the element list, the root; a list may hold
    // nothing else (vantrel's has no null entry after it).
    header->elements = elementList(word(bytes, G.elements), true, "the element list of " + hex(address, 8));
    return header;
}

// A root list reads only entry 0; a next list reads until its null entry, at most MaxNextEntries
// words, and faults without one.
ElementHeader **RecordMirror::elementList(uint32_t address, bool rootOnly, const std::string &what)
{
    if (address == 0)
        return nullptr;
    // Root and next lists are different kinds, so an address read both ways gets two blocks, each
    // with its own length.
    const Kind kind = rootOnly ? Kind::RootList : Kind::ElementList;
    if (Block *known = find(kind, address))
        return static_cast<ElementHeader **>(known->storage.get());
    std::vector<uint32_t> entries;
    bool ended = false;
    for (size_t i = 0; i < (rootOnly ? 1 : MaxNextEntries); ++i) {
        // Each word is read separately, so a list that runs into unreadable memory faults at the
        // first word it cannot read.
        const uint32_t entry = word(readRecord(address + 4 * static_cast<uint32_t>(i), 4, what), 0);
        if (entry == 0) {
            ended = true;
            break;
        }
        entries.push_back(entry);
    }
    if (!rootOnly && !ended)
        fault(what + " at " + hex(address, 8) + " has no null entry among its first " + std::to_string(MaxNextEntries));
    // The words read: the entries, and a next list's null entry.
    const uint32_t size = static_cast<uint32_t>(4 * (entries.size() + (ended ? 1 : 0)));
    // The native list has one slot more than its entries, left null by create, so it always ends
    // in a null pointer.
    Block &block = add(kind, address, size, sizeof(ElementHeader *) * (entries.size() + 1));
    auto *list = create<ElementHeader *>(block.storage, entries.size() + 1);
    byNative_[reinterpret_cast<uintptr_t>(list)] = &block;
    block.image = readRecord(address, size, what);
    // Every word read, the closing null included, is a pointer field that the program may not
    // change.
    for (uint32_t i = 0; i < size / 4; ++i)
        block.pointerFields.push_back(4 * i);
    // The entries are followed only after the list is registered, so an element whose next list
    // leads back here ends the walk.
    for (size_t i = 0; i < entries.size(); ++i)
        list[i] = element(entries[i]);
    return list;
}

ElementHeader *RecordMirror::element(uint32_t address)
{
    if (address == 0)
        return nullptr;
    if (Block *known = find(Kind::Element, address))
        return static_cast<ElementHeader *>(known->storage.get());
    // The kind is read from a header-sized read first, because the full size of the element
    // depends on it.
    const int32_t kind = signedWord(readRecord(address, abi32.ElementHeader.size, "an element"), 0);
    const uint32_t size = abi32.elementSize(kind);
    // The host writes fields of its own into every element (and a needle's
    // or string's variable), so an element must lie in writable memory.
    if (!machine_.mapped(address, size, PermissionWrite))
        fault("the element at " + hex(address, 8) + " lies in read-only memory, where the host writes its fields");
    // The native size is not known until the kind has chosen the native type, so the switch below
    // sets it.
    Block &block = add(Kind::Element, address, size, 0);
    block.image = readRecord(address, size, "an element of kind " + std::to_string(kind));
    const std::vector<unsigned char> bytes = block.image;
    ElementHeader *header = nullptr;
    switch (kind) {
    case KindNeedle: header = &create<Needle>(block.storage)->header; block.nativeSize = sizeof(Needle); break;
    case KindString: header = &create<StringElement>(block.storage)->header; block.nativeSize = sizeof(StringElement); break;
    case KindSlider: header = &create<Slider>(block.storage)->header; block.nativeSize = sizeof(Slider); break;
    case KindIcon: header = &create<Icon>(block.storage)->header; block.nativeSize = sizeof(Icon); break;
    case KindSprite: header = &create<Sprite>(block.storage)->header; block.nativeSize = sizeof(Sprite); break;
    // An unknown kind still mirrors, as a bare header, and elementSize decides how much of its
    // emulated record is watched.
    default: header = create<ElementHeader>(block.storage); block.nativeSize = sizeof(ElementHeader); break;
    }
    // Registered under the native header's address, which emulatedAddress uses to map the header
    // back to the element.
    byNative_[reinterpret_cast<uintptr_t>(header)] = &block;

    const auto &E = abi32.ElementHeader;
    MIRROR_FIELD(E.kind, offsetof(ElementHeader, kind), 4);
    MIRROR_FIELD(E.resourceId, offsetof(ElementHeader, resourceId), 4);
    MIRROR_FIELD(E.position, offsetof(ElementHeader, position), 8);
    MIRROR_FIELD(E.offset, offsetof(ElementHeader, offset), 8);
    MIRROR_FIELD(E.imageFlags, offsetof(ElementHeader, imageFlags), 4);
    // The gauge, next and failure pointers are watched; each kind adds its own pointer slots
    // below.
    block.pointerFields = {E.gauge, E.next, E.failures};

    switch (kind) {
    case KindNeedle: {
        auto *needle = reinterpret_cast<Needle *>(header);
        const auto &N = abi32.Needle;
        // The source variable is registered by its emulated address, so the host can later reach
        // it through moduleVar().
        fillModuleVar(block, N.source, offsetof(Needle, source));
        MIRROR_FIELD(N.nonlinearityCount, offsetof(Needle, nonlinearityCount), 4);
        MIRROR_FIELD(N.maxRate, offsetof(Needle, maxRate), 4);
        block.pointerFields.insert(block.pointerFields.end(), {N.nonlinearity, N.callback});
        needle->callback = thunk<ValueCallback>(word(bytes, N.callback));
        // The table's point count comes from the needle's own count field; table clamps it.
        needle->nonlinearity = table(word(bytes, N.nonlinearity), signedWord(bytes, N.nonlinearityCount));
        break;
    }
    case KindString: {
        auto *string = reinterpret_cast<StringElement *>(header);
        const auto &S = abi32.StringElement;
        fillModuleVar(block, S.source, offsetof(StringElement, source));
        MIRROR_FIELD(S.boxSize, offsetof(StringElement, boxSize), 8);
        MIRROR_FIELD(S.foreground, offsetof(StringElement, foreground), 4);
        MIRROR_FIELD(S.background, offsetof(StringElement, background), 4);
        MIRROR_FIELD(S.highlight, offsetof(StringElement, highlight), 4);
        MIRROR_FIELD(S.fontFace, offsetof(StringElement, fontFace), abi32.FontFaceLength);
        MIRROR_FIELD(S.fontWeight, offsetof(StringElement, fontWeight), 4);
        MIRROR_FIELD(S.charSet, offsetof(StringElement, charSet), 4);
        MIRROR_FIELD(S.textFormat, offsetof(StringElement, textFormat), 4);
        MIRROR_FIELD(S.maxLength, offsetof(StringElement, maxLength), 4);
        block.pointerFields.push_back(S.callback);
        string->callback = thunk<ValueCallback>(word(bytes, S.callback));
        // The text buffer is the host's: it supplies one before evaluating.
        block.hasText = true;
        break;
    }
    case KindSlider: {
        auto *slider = reinterpret_cast<Slider *>(header);
        const auto &S = abi32.Slider;
        fillModuleVar(block, S.sourceX, offsetof(Slider, sourceX));
        MIRROR_FIELD(S.scaleX, offsetof(Slider, scaleX), 8);
        fillModuleVar(block, S.sourceY, offsetof(Slider, sourceY));
        MIRROR_FIELD(S.scaleY, offsetof(Slider, scaleY), 8);
        block.pointerFields.insert(block.pointerFields.end(), {S.callbackX, S.callbackY});
        slider->callbackX = thunk<ValueCallback>(word(bytes, S.callbackX));
        slider->callbackY = thunk<ValueCallback>(word(bytes, S.callbackY));
        break;
    }
    case KindIcon: {
        auto *icon = reinterpret_cast<Icon *>(header);
        const auto &I = abi32.Icon;
        fillModuleVar(block, I.source, offsetof(Icon, source));
        MIRROR_FIELD(I.iconMode, offsetof(Icon, iconMode), 4);
        MIRROR_FIELD(I.iconCount, offsetof(Icon, iconCount), 4);
        block.pointerFields.push_back(I.callback);
        icon->callback = thunk<ValueCallback>(word(bytes, I.callback));
        break;
    }
    case KindSprite: {
        auto *sprite = reinterpret_cast<Sprite *>(header);
        const auto &S = abi32.Sprite;
        fillModuleVar(block, S.sourceX, offsetof(Sprite, sourceX));
        MIRROR_FIELD(S.scaleX, offsetof(Sprite, scaleX), 8);
        fillModuleVar(block, S.sourceY, offsetof(Sprite, sourceY));
        MIRROR_FIELD(S.scaleY, offsetof(Sprite, scaleY), 8);
        fillModuleVar(block, S.sourceRotation, offsetof(Sprite, sourceRotation));
        MIRROR_FIELD(S.scaleRotation, offsetof(Sprite, scaleRotation), 8);
        MIRROR_FIELD(S.textureScaleX, offsetof(Sprite, textureScaleX), 4);
        MIRROR_FIELD(S.textureScaleY, offsetof(Sprite, textureScaleY), 4);
        block.pointerFields.insert(block.pointerFields.end(), {S.callbackX, S.callbackY, S.callbackRotation});
        sprite->callbackX = thunk<ValueCallback>(word(bytes, S.callbackX));
        sprite->callbackY = thunk<ValueCallback>(word(bytes, S.callbackY));
        sprite->callbackRotation = thunk<ValueCallback>(word(bytes, S.callbackRotation));
        break;
    }
    default:
        break;
    }
    // Records the element points at, read after the element itself is known
    // so that a chain leading back to it ends.
    header->failures = failureList(word(bytes, E.failures));
    // The gauge an element points at has usually been read already, so this finds its block
    // instead of reading it again.
    header->gauge = gauge(word(bytes, E.gauge));
    // The next list is followed last, after this element is registered, so a list leading back to
    // this element ends.
    header->next = elementList(word(bytes, E.next), false, "the next list of the element at " + hex(address, 8));
    return header;
}

// Counts records up to and including the one whose key is 0: two records and the end record give a
// count of 3.
FailureRecord *RecordMirror::failureList(uint32_t address)
{
    if (address == 0)
        return nullptr;
    if (Block *known = find(Kind::FailureList, address))
        return static_cast<FailureRecord *>(known->storage.get());
    static_assert(abi32.FailureRecord.size == sizeof(FailureRecord));
    size_t count = 0;
    while (true) {
        const auto record = readRecord(address + abi32.FailureRecord.size * static_cast<uint32_t>(count),
                                       abi32.FailureRecord.size, "a failure list");
        ++count;
        if (signedWord(record, abi32.FailureRecord.key) == 0)
            break;
        // The end record must appear within MaxMirroredFailureRecords records, the end record
        // included, or the read faults.
        if (count >= MaxMirroredFailureRecords)
            fault("the failure list at " + hex(address, 8) + " has no end record among its first " +
                  std::to_string(MaxMirroredFailureRecords));
    }
    const uint32_t size = static_cast<uint32_t>(count * abi32.FailureRecord.size);
    Block &block = add(Kind::FailureList, address, size, size);
    auto *list = create<FailureRecord>(block.storage, count);
    byNative_[reinterpret_cast<uintptr_t>(list)] = &block;
    const auto bytes = block.image = readRecord(address, size, "a failure list");
    // Both layouts are the same size, so the whole list, end record included, is one field copied
    // byte for byte; it holds no pointer fields.
    MIRROR_FIELD(0, 0, size);
    return list;
}

NonlinearityPoint *RecordMirror::table(uint32_t address, int32_t count)
{
    if (address == 0)
        return nullptr;
    if (Block *known = find(Kind::Table, address))
        return static_cast<NonlinearityPoint *>(known->storage.get());
    static_assert(abi32.NonlinearityPoint.size == sizeof(NonlinearityPoint) &&
                  abi32.NonlinearityPoint.degrees == offsetof(NonlinearityPoint, degrees));
    // The points the needle declares, bounded; storage for at least one so
    // that a table of none is still a table.
    const int32_t points = count < 0 ? 0 : count > MaxMirroredTablePoints ? MaxMirroredTablePoints : count;
    const uint32_t size = static_cast<uint32_t>(points) * abi32.NonlinearityPoint.size;
    if (!machine_.mapped(address, size, PermissionWrite))
        fault("the needle table at " + hex(address, 8) + " lies in read-only memory, where the host writes its fields");
    Block &block = add(Kind::Table, address, size, size);
    // Zero points still get one zeroed point of storage, so the needle's table pointer is not null
    // while the emulated pointer is not.
    auto *list = create<NonlinearityPoint>(block.storage, points > 0 ? static_cast<size_t>(points) : 1);
    byNative_[reinterpret_cast<uintptr_t>(list)] = &block;
    // An empty table has no image or fields, and pullFrom skips it because its size is 0.
    if (size) {
        const auto bytes = block.image = readRecord(address, size, "a needle table of " + std::to_string(points) + " points");
        MIRROR_FIELD(0, 0, size);
    }
    return list;
}

// The eight bytes a mouse record's data pointer names, copied unchanged as two words; cached by
// address like texts.
const void *RecordMirror::words(uint32_t address)
{
    if (address == 0)
        return nullptr;
    if (Block *known = find(Kind::Words, address))
        return known->storage.get();
    Block &block = add(Kind::Words, address, 8, 8);
    auto *data = create<uint32_t>(block.storage, 2);
    byNative_[reinterpret_cast<uintptr_t>(data)] = &block;
    const auto bytes = block.image = readRecord(address, 8, "a mouse record's data");
    MIRROR_FIELD(0, 0, 8);
    return data;
}

MouseRect *RecordMirror::mouseList(uint32_t address)
{
    if (address == 0)
        return nullptr;
    if (Block *known = find(Kind::MouseList, address))
        return static_cast<MouseRect *>(known->storage.get());
    const auto &M = abi32.MouseRect;
    size_t count = 0;
    while (true) {
        // Counts records up to and including the one whose kind is MouseEnd, bounded by
        // MaxMirroredMouseRecords as the failure list is.
        const auto record = readRecord(address + M.size * static_cast<uint32_t>(count), M.size, "a mouse list");
        ++count;
        if (signedWord(record, M.kind) == MouseEnd)
            break;
        if (count >= MaxMirroredMouseRecords)
            fault("the mouse list at " + hex(address, 8) + " has no end record among its first " +
                  std::to_string(MaxMirroredMouseRecords));
    }
    const uint32_t size = static_cast<uint32_t>(count * M.size);
    // The native record differs in layout, so the native size comes from sizeof(MouseRect) and
    // each record's fields are paired one by one.
    Block &block = add(Kind::MouseList, address, size, sizeof(MouseRect) * count);
    auto *list = create<MouseRect>(block.storage, count);
    byNative_[reinterpret_cast<uintptr_t>(list)] = &block;
    const auto bytes = block.image = readRecord(address, size, "a mouse list");
    for (size_t i = 0; i < count; ++i) {
        const uint32_t at = static_cast<uint32_t>(i * M.size);
        const size_t native = i * sizeof(MouseRect);
        MIRROR_FIELD(at + M.kind, native + offsetof(MouseRect, kind), 4);
        MIRROR_FIELD(at + M.box, native + offsetof(MouseRect, box), 16);
        MIRROR_FIELD(at + M.cursor, native + offsetof(MouseRect, cursor), 4);
        MIRROR_FIELD(at + M.helpId, native + offsetof(MouseRect, helpId), 4);
        MIRROR_FIELD(at + M.mouseFlags, native + offsetof(MouseRect, mouseFlags), 4);
        MIRROR_FIELD(at + M.eventId, native + offsetof(MouseRect, eventId), 4);
        // The function and data slots of every record are watched, the end record's included.
        block.pointerFields.insert(block.pointerFields.end(), {at + M.function, at + M.data});
    }
    // Pointers are followed only after every field is paired and the block registered, so records
    // reached from here that lead back find it.
    for (size_t i = 0; i < count; ++i) {
        const uint32_t at = static_cast<uint32_t>(i * M.size);
        const uint32_t pointer = word(bytes, at + M.function);
        // On a tooltip record the function slot holds the tooltip's text.
        if (signedWord(bytes, at + M.kind) == MouseTooltipText)
            list[i].tooltipText =
                text(pointer, "the tooltip text of the mouse list at " + hex(address, 8), MaxTooltipLength);
        else
            list[i].function = thunk<MouseFunction>(pointer);
        list[i].data = words(word(bytes, at + M.data));
    }
    return list;
}

#undef MIRROR_FIELD

// ---------------------------------------------------------------- addresses

uint32_t RecordMirror::emulatedAddress(const void *record) const
{
    // A null record maps to 0, the emulated null.
    if (!record)
        return 0;
    const uintptr_t at = reinterpret_cast<uintptr_t>(record);
    // The block whose native storage starts at or below the pointer; the pointer must fall inside
    // it, at its start or at the start of a copied field.
    auto found = byNative_.upper_bound(at);
    if (found != byNative_.begin()) {
        --found;
        const Block &block = *found->second;
        const size_t offset = at - found->first;
        if (offset < block.nativeSize) {
            // An offset of 0 gives the record's own address; otherwise a pointer to a Needle's
            // source, say, gives the needle's address plus the source's emulated offset.
            if (offset == 0)
                return block.address;
            for (const Field &field : block.fields)
                if (field.native == offset)
                    return block.address + field.emulated;
        }
    }
    // Reached for pointers outside every block, and for pointers inside one but not at a field's
    // start.
    throw HostError("module " + name_ + ": the host passed a record the x86 emulator did not read from the module");
}

std::optional<std::pair<uint32_t, uint32_t>> RecordMirror::emulatedRange(const void *address, size_t size) const
{
    // Gives the whole block's emulated address and size, not a sub-range, when the native range
    // lies inside one block's storage; null and unknown pointers give no value.
    const uintptr_t at = reinterpret_cast<uintptr_t>(address);
    auto found = byNative_.upper_bound(at);
    if (!address || found == byNative_.begin())
        return std::nullopt;
    --found;
    const Block &block = *found->second;
    if (at - found->first + size > block.nativeSize || size > block.nativeSize)
        return std::nullopt;
    return std::pair{block.address, block.size};
}

uint32_t RecordMirror::emulatedFunction(const void *function) const
{
    // Searches only this mirror's bound slots, so a function pointer that did not come from this
    // mirror, or null, gives 0.
    for (const auto &[pool, slot] : thunks_) {
        const void *thunk = nullptr;
        switch (pool) {
        case GaugePool: thunk = reinterpret_cast<const void *>(GaugeThunks[slot]); break;
        case ValuePool: thunk = reinterpret_cast<const void *>(ValueThunks[slot]); break;
        case MousePool: thunk = reinterpret_cast<const void *>(MouseThunks[slot]); break;
        case RoutinePool: thunk = reinterpret_cast<const void *>(RoutineThunks[slot]); break;
        case RoutineArgumentPool: thunk = reinterpret_cast<const void *>(RoutineArgumentThunks[slot]); break;
        default: break;
        }
        if (thunk == function)
            return targets[pool][slot].function;
    }
    return 0;
}

ModuleVar *RecordMirror::moduleVar(uint32_t address)
{
    // Finds only variables registered by fillModuleVar; any other address gives null.
    const auto found = moduleVars_.find(address);
    if (found == moduleVars_.end())
        return nullptr;
    return reinterpret_cast<ModuleVar *>(static_cast<unsigned char *>(found->second.first->storage.get()) +
                                         found->second.second);
}

std::vector<uint32_t> RecordMirror::textBuffers() const
{
    std::vector<uint32_t> buffers;
    for (const auto &block : blocks_)
        if (block->textBuffer)
            buffers.push_back(block->textBuffer);
    return buffers;
}

// ---------------------------------------------------------------- synchronising

void RecordMirror::pushTo(const std::function<uint32_t(uint32_t)> &allocate)
{
    // Only a field whose native bytes differ from the image last seen in emulated memory is
    // written, and the image is updated too, so pullFrom does not take the host's change for the
    // program's.
    for (const auto &owned : blocks_) {
        Block &block = *owned;
        const auto *native = static_cast<const unsigned char *>(block.storage.get());
        for (const Field &field : block.fields) {
            if (std::memcmp(native + field.native, &block.image[field.emulated], field.size) == 0)
                continue;
            const uint32_t target = block.address + field.emulated;
            // A field the host changed in a record kept in read-only memory faults instead of
            // writing.
            if (!machine_.mapped(target, field.size, PermissionWrite))
                fault("the host writes into the record at " + hex(block.address, 8) +
                      ", which the module keeps in read-only memory");
            machine_.write(target, native + field.native, field.size);
            std::memcpy(&block.image[field.emulated], native + field.native, field.size);
        }
        if (!block.hasText)
            continue;
        auto *string = static_cast<StringElement *>(block.storage.get());
        // Only a new buffer pointer copies text across; the same pointer as last time leaves the
        // emulated buffer as it is.
        if (string->text == block.nativeText)
            continue;
        // The host handed a new buffer: its twin in emulated memory gets the
        // buffer's bytes, guard bytes included, and the record its address.
        block.nativeText = string->text;
        uint32_t pointer = 0;
        if (string->text) {
            // The host's maxLength plus its NUL and the guard bytes, a negative length counting as
            // 0: a maxLength of 31 gives 32 bytes plus StringGuardBytes.
            const uint32_t size = static_cast<uint32_t>(std::max(string->maxLength, 0)) + 1 + StringGuardBytes;
            // A new emulated buffer is allocated only when there is none yet or the size has
            // changed; otherwise the last one is reused.
            if (!block.textBuffer || block.textSize != size) {
                block.textBuffer = allocate(size);
                block.textSize = size;
            }
            // Reads size bytes from the host's buffer, so the host's buffer must hold at least
            // maxLength + 1 + StringGuardBytes bytes.
            block.textImage.assign(string->text, string->text + size);
            machine_.write(block.textBuffer, block.textImage.data(), size);
            pointer = block.textBuffer;
        }
        // A null host buffer writes a null pointer; in both cases the image takes the new pointer,
        // so pullFrom does not fault on the change the host made.
        const uint32_t slot = block.address + abi32.StringElement.text;
        if (!machine_.mapped(slot, 4, PermissionWrite))
            fault("the host supplies a text buffer to the element at " + hex(block.address, 8) +
                  ", which the module keeps in read-only memory");
        machine_.write32(slot, pointer);
        std::memcpy(&block.image[abi32.StringElement.text], &pointer, 4);
    }
}

void RecordMirror::pullFrom()
{
    for (const auto &owned : blocks_) {
        Block &block = *owned;
        // Blocks of size 0, such as an empty needle table, have nothing to read.
        if (block.size == 0)
            continue;
        const std::vector<unsigned char> bytes = machine_.readBytes(block.address, block.size);
        // A string element with a host buffer is always visited, even when its record is
        // unchanged, so writes into its text buffer are still found.
        if (bytes == block.image && !(block.hasText && block.nativeText))
            continue;
        // Faults before anything is copied, so the native records keep their previous values when
        // the program changes a pointer.
        for (uint32_t offset : block.pointerFields)
            if (std::memcmp(&bytes[offset], &block.image[offset], 4) != 0)
                fault("the program changed a pointer at offset " + std::to_string(offset) + " of the record at " +
                      hex(block.address, 8) + "; records point at one another as built");
        // The text slot is not among the pointer fields, so it is checked here; only pushTo may
        // change it.
        if (block.hasText && std::memcmp(&bytes[abi32.StringElement.text], &block.image[abi32.StringElement.text], 4))
            fault("the program changed the text pointer of the element at " + hex(block.address, 8) +
                  "; the text buffer is the host's");
        auto *native = static_cast<unsigned char *>(block.storage.get());
        // Every paired field is copied, changed or not, and then the whole record becomes the new
        // image.
        for (const Field &field : block.fields)
            std::memcpy(native + field.native, &bytes[field.emulated], field.size);
        block.image = bytes;
        if (block.hasText && block.nativeText && block.textBuffer) {
            // Copied back only when the program wrote into it, so that a
            // buffer the host has since let go of is never touched.
            auto written = machine_.readBytes(block.textBuffer, block.textSize);
            // Compares against the bytes last written or read, so only bytes the program changed
            // are copied into the host's buffer, all textSize of them.
            if (written != block.textImage) {
                std::memcpy(block.nativeText, written.data(), written.size());
                block.textImage = std::move(written);
            }
        }
    }
}

} // namespace host::emu
