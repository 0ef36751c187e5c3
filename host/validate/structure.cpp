// The structure checks: every record a module exports or points at, walked
// from Linkage with bounds, each pointer checked against the module's memory
// before it is followed; and the child process that loads a module for them,
// where no module code runs but its two hooks.
#include "validate_internal.h"

#include "host_model.h"
#include "mouse_list.h"
#include "numbers.h"
#include "platform.h"

#include <cmath>
#include <cstdlib>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <map>

namespace host::validate {
namespace {

// Formats a box as "(x, y, width, height)" for the mouse-list messages; a box {4, -2, 10, 6} gives
// "(4, -2, 10, 6)".
std::string boxText(const Box &box)
{
    return "(" + std::to_string(box.x) + ", " + std::to_string(box.y) + ", " + std::to_string(box.width) + ", " +
           std::to_string(box.height) + ")";
}

// A function pointer found in a record: null, or code of the module.
bool soundFunction(const ModuleImage &image, const void *function)
{
    // A null pointer counts as sound here, so callers that need a function present test for null
    // themselves.
    return !function || image.executable(function);
}

// Adds a failure to the given check only for a non-null pointer that lies outside the module's
// executable memory; null passes silently.
void checkFunction(Check &check, const ModuleImage &image, const void *function, const std::string &what)
{
    if (!soundFunction(image, function))
        check.fail(what + " points outside the module's code");
}

void checkLinkage(ModuleLinkage *linkage, const ModuleImage &image, std::deque<Check> &checks)
{
    // An empty gauge name marks this check as belonging to the whole module rather than to one
    // gauge.
    Check &check = addCheck(checks, "", "linkage");
    if (linkage->moduleId != ModuleIdentifier)
        check.fail("Linkage: module id is " + hex(linkage->moduleId) + ", not 0x13");
    // The module version read here is also passed to checkHeader, which compares it with each
    // gauge header's version.
    if (linkage->moduleVersion != 0 && linkage->moduleVersion != 0x800)
        check.fail("Linkage: module version is " + hex(linkage->moduleVersion) + ", not 0 or 0x800");
    if (linkage->reserved[0] || linkage->reserved[1])
        check.warn("Linkage: the two words after module deinit are not 0");
    // A null hook is only a warning, while a non-null hook must be module code; checkLoadedModule
    // later skips the same null or non-executable hooks rather than call them.
    for (auto [hook, name] : {std::pair{linkage->moduleInit, "module init"}, {linkage->moduleDeinit, "module deinit"}}) {
        if (!hook)
            check.warn("Linkage: " + std::string(name) + " is null");
        else
            checkFunction(check, image, reinterpret_cast<const void *>(hook), std::string("Linkage: ") + name);
    }
}

void checkImports(ModuleImports *imports, const ModuleImage &image, std::deque<Check> &checks)
{
    Check &check = addCheck(checks, "", "import table");
    // The host stores its services pointer into entry 0, so the whole table must be writable; when
    // it is not, the entry checks below are skipped.
    if (!image.writable(imports, sizeof *imports)) {
        check.fail("ImportTable: not in the module's writable data; the host cannot store its services there");
        return;
    }
    if (imports->entries[0].id != PanelServicesImportId)
        check.fail("ImportTable: entry 0 has id " + hex(imports->entries[0].id) + ", not 0xf (panel services)");
    // A module mirrored from a process of its backend's own was loaded by the
    // host, which stored its table at once: the backend says what was there.
    const std::optional<bool> heldBefore =
        image.emulated() ? image.servicesHeldAtLoad() : std::optional<bool>(imports->entries[0].services != nullptr);
    // An empty optional means the emulated backend gave no answer, so the test is skipped with a
    // warning; true means a pointer was present before the host stored one. On the native path
    // this runs before checkLoadedModule's store call, so it sees only what the module itself put
    // there.
    if (!heldBefore)
        check.warn("ImportTable: whether entry 0 held a services address before the host stored one: skipped "
                   "(emulated; the backend does not say)");
    else if (*heldBefore)
        check.fail("ImportTable: entry 0 already holds a services address before the host stored one");
    // Entry 1 must be entirely zero, both id and pointer, to end the table.
    if (imports->entries[1].id || imports->entries[1].services)
        check.fail("ImportTable: entry 1 is not the zero end entry");
}

void checkHeader(GaugeMap &gauge, const ModuleImage &image, int32_t moduleVersion, std::deque<Check> &checks)
{
    Check &check = addCheck(checks, gauge.name, "header");
    const GaugeHeader &header = *gauge.header;
    // Only versions 700 and 800 are accepted; a mismatch with the module version only warns, e.g.
    // a header of 800 in a module of version 0.
    if (header.version != GaugeVersion700 && header.version != GaugeVersion800)
        check.fail("header: version is " + std::to_string(header.version) + ", not 700 or 800");
    else if ((moduleVersion == 0x800) != (header.version == GaugeVersion800))
        check.warn("header: version " + std::to_string(header.version) + " in a module of version " +
                   hex(moduleVersion));
    // Only the first slot of the elements array is read here; checkChain repeats the same test
    // because it runs whether or not this one passed.
    if (!header.elements || !image.readable(header.elements, sizeof(ElementHeader *)))
        check.fail("header: elements is null or outside the module");
    else if (!header.elements[0])
        check.fail("header: elements entry 0 (the root element) is null");
    // A null mouse list fails here and also fails checkMouseList's own check for the same gauge.
    if (!header.mouseRects)
        check.fail("header: mouseRects is null; every gauge has a mouse list");
    const void *routines[] = {
        reinterpret_cast<const void *>(header.queryRoutine),      reinterpret_cast<const void *>(header.installRoutine),
        reinterpret_cast<const void *>(header.initializeRoutine), reinterpret_cast<const void *>(header.updateRoutine),
        reinterpret_cast<const void *>(header.generateRoutine),   reinterpret_cast<const void *>(header.drawRoutine),
        reinterpret_cast<const void *>(header.killRoutine),
    };
    // The names line up index by index with the routines array above, and both are walked together
    // below.
    const char *routineNames[] = {"query", "install", "initialize", "update", "generate", "draw", "kill"};
    int set = 0;
    std::string missing;
    // Counts the non-null routines and joins the names of the null ones with commas, while still
    // checking each pointer against the module's code.
    for (int i = 0; i < 7; ++i) {
        if (routines[i])
            ++set;
        else
            missing += std::string(missing.empty() ? "" : ", ") + routineNames[i];
        checkFunction(check, image, routines[i], std::string("header: ") + routineNames[i] + " routine");
    }
    // Either all seven routines or none; with only query and draw set, set is 2 and missing reads
    // "install, initialize, update, generate, kill".
    if (set != 0 && set != 7)
        check.fail("header: " + std::to_string(set) + " of the seven routines are set; missing " + missing +
                   " (all seven or none)");
    checkFunction(check, image, reinterpret_cast<const void *>(header.callback), "header: gauge callback");
    if (header.sizeMm <= 0)
        check.warn("header: sizeMm is " + std::to_string(header.sizeMm));
}

// Walks the chain from the root: it must end, never loop, and each next list
// must hold exactly one element.
void checkChain(GaugeMap &gauge, const ModuleImage &image, std::deque<Check> &checks)
{
    // Fills gauge.chain, which checkElements then walks, and sets gauge.chainSound from this
    // check's final level.
    Check &check = addCheck(checks, gauge.name, "chain");
    const GaugeHeader &header = *gauge.header;
    if (!header.elements || !image.readable(header.elements, sizeof(ElementHeader *)) || !header.elements[0]) {
        check.fail("chain: no root element to start from");
        return;
    }
    // Maps each accepted element's address to its index, so a repeat is caught and the message can
    // name the element the chain returns to.
    std::map<const ElementHeader *, size_t> seen;
    ElementHeader *element = header.elements[0];
    while (element) {
        // The index is the number of elements accepted so far, which is also the position this
        // element would take.
        const size_t index = gauge.chain.size();
        // Bounds the walk even when the chain never repeats an address.
        if (index >= MaxChainElements) {
            check.fail("chain: does not end within " + std::to_string(MaxChainElements) + " elements");
            return;
        }
        // For A → B → A, the third step has index 2, finds A at index 0, and reports element 1 (B)
        // as leading back to element 0.
        if (auto found = seen.find(element); found != seen.end()) {
            check.fail(elementName(index - 1, gauge.chain.back()) + ": next leads back to element " +
                       std::to_string(found->second) + "; the chain loops");
            return;
        }
        // The common header is checked first so that kind can be read, then the full record for
        // that kind.
        if (!image.readable(element, sizeof(ElementHeader))) {
            check.fail("element " + std::to_string(index) + ": record lies outside the module");
            return;
        }
        const size_t size = elementSize(element->kind);
        if (!size) {
            check.fail(elementName(index, element) + ": unknown element kind " + std::to_string(element->kind));
            return;
        }
        // Every element appended to the chain has passed both readability tests for its kind's
        // size, so checkElements can read its kind's fields.
        if (!image.readable(element, size)) {
            check.fail(elementName(index, element) + ": record runs past the module's data");
            return;
        }
        // A read-only record fails the check but is still appended and the walk goes on.
        if (!image.writable(element, size))
            check.fail(elementName(index, element) +
                       ": record is read-only; the host writes its sources and the gauge its HiddenFlag");
        seen[element] = index;
        gauge.chain.push_back(element);
        // next points at a list of element pointers; only entry 0 is followed, and entry 1 must be
        // null.
        ElementHeader **next = element->next;
        // A null next list ends the chain with no message.
        if (!next)
            break;
        if (!image.readable(next, sizeof(ElementHeader *))) {
            check.fail(elementName(index, element) + ": next list lies outside the module");
            return;
        }
        // An empty next list also ends the chain, but with a warning.
        if (!next[0]) {
            check.warn(elementName(index, element) + ": next list is empty; the last element's next is null");
            break;
        }
        // An unreadable or non-null entry 1 fails, yet the walk still follows entry 0.
        if (!image.readable(next + 1, sizeof(ElementHeader *)) || next[1])
            check.fail(elementName(index, element) + ": next list holds more than one element (entry 1 is not null)");
        element = next[0];
    }
    // Any failure in this check, including a read-only record, makes the chain unsound; warnings
    // do not.
    gauge.chainSound = check.level != Level::Fail;
}

void checkFailureList(Check &check, GaugeMap &gauge, const ModuleImage &image, const FailureRecord *list,
                      const std::string &owner)
{
    // The failure list is optional; a null pointer adds nothing.
    if (!list)
        return;
    // Walks records until one with key 0, reading each only after checking it lies in the module.
    for (size_t i = 0; i < MaxFailureRecords; ++i) {
        if (!image.readable(list + i, sizeof *list)) {
            check.fail(owner + ": failure list runs outside the module at record " + std::to_string(i));
            return;
        }
        if (list[i].key == 0) {
            // The noted size includes the ending record: two records and then the key-0 record
            // give i of 2 and a span of three records.
            gauge.otherRecords.push_back({list, (i + 1) * sizeof *list, owner + " failure list"});
            return;
        }
        if (list[i].reserved)
            check.warn(owner + ": failure record " + std::to_string(i) + " has a non-zero third word");
    }
    // Reached only when no key-0 record is found within MaxFailureRecords records.
    check.fail(owner + ": failure list does not end (key 0) within " + std::to_string(MaxFailureRecords) +
               " records");
}

void checkTable(Check &check, GaugeMap &gauge, const ModuleImage &image, const Needle &needle, const std::string &owner)
{
    // The count is checked first so that the byte size computed below cannot be negative or exceed
    // MaxTablePoints points.
    if (needle.nonlinearityCount < 0 || needle.nonlinearityCount > MaxTablePoints) {
        check.fail(owner + ": nonlinearityCount is " + std::to_string(needle.nonlinearityCount));
        return;
    }
    // Negating both sides compares only presence: a table with count 0, or a count of 3 with a
    // null table, fails.
    if (!needle.nonlinearity != !needle.nonlinearityCount) {
        check.fail(owner + ": nonlinearity and nonlinearityCount disagree (" +
                   (needle.nonlinearity ? "a table" : "no table") + ", count " +
                   std::to_string(needle.nonlinearityCount) + ")");
        return;
    }
    if (!needle.nonlinearity)
        return;
    // A count of 5 gives 5 * sizeof(NonlinearityPoint) bytes, the span that must be readable.
    const size_t bytes = static_cast<size_t>(needle.nonlinearityCount) * sizeof(NonlinearityPoint);
    if (!image.readable(needle.nonlinearity, bytes)) {
        check.fail(owner + ": needle table runs outside the module");
        return;
    }
    // The table is noted before its values are checked, so it is recorded even when a value fails.
    gauge.otherRecords.push_back({needle.nonlinearity, bytes, owner + " needle table"});
    for (int32_t i = 0; i < needle.nonlinearityCount; ++i) {
        const double value = needle.nonlinearity[i].value;
        if (!std::isfinite(value)) {
            check.fail(owner + ": needle table point " + std::to_string(i) + " has a non-finite value");
            return;
        }
        // Values must be finite and strictly rising; 0, 10, 10 fails at point 2, since 10 is not
        // above 10.
        if (i > 0 && !(value > needle.nonlinearity[i - 1].value)) {
            // The message is built in a fixed buffer, which snprintf truncates if it runs past 160
            // characters.
            char text[160];
            std::snprintf(text, sizeof text, ": needle table point %d (value %g) is not above point %d (value %g)", i,
                          value, i - 1, needle.nonlinearity[i - 1].value);
            check.fail(owner + text);
            return;
        }
    }
}

void checkScale(Check &check, double scale, const std::string &owner, const char *field)
{
    // Only finiteness is tested; zero and negative scales pass.
    if (!std::isfinite(scale))
        check.fail(owner + ": " + field + " is not finite");
}

void noteSource(GaugeMap &gauge, const ModuleVar &variable)
{
    // An id of 0 is skipped as no variable; the set keeps one copy of an id shared by several
    // elements.
    if (variable.id)
        gauge.variableIds.insert(variable.id);
}

// The fields of each element, by kind.
void checkElements(GaugeMap &gauge, const ModuleImage &image, std::deque<Check> &checks)
{
    // The three checks are added in this order for every gauge, even one whose chain is empty.
    Check &fields = addCheck(checks, gauge.name, "element fields");
    Check &tables = addCheck(checks, gauge.name, "needle tables");
    Check &failures = addCheck(checks, gauge.name, "failure lists");
    for (size_t i = 0; i < gauge.chain.size(); ++i) {
        ElementHeader *element = gauge.chain[i];
        const std::string name = elementName(i, element);
        // Each element's gauge field must point back at the header this chain was reached from.
        if (element->gauge != gauge.header)
            fields.fail(name + ": gauge points at " +
                        (element->gauge ? "another header" : std::string("nothing")) + ", not its own header");
        if (element->imageFlags & HiddenFlag)
            fields.warn(name + ": starts with HiddenFlag set; elements start shown");
        // Only the root, at index 0, must be a StaticImage.
        if (i == 0 && element->kind != KindStaticImage)
            fields.fail(name + ": the root is not a StaticImage");
        // String elements are exempt here because they are expected to carry resourceId -1
        // instead, warned on below.
        if (element->kind != KindString && element->resourceId < 0)
            fields.fail(name + ": resourceId is " + std::to_string(element->resourceId) + "; it draws a bitmap");
        checkFailureList(failures, gauge, image, element->failures, name);
        // Kinds without a case, which after checkChain can only be StaticImage, get only the
        // common checks above.
        switch (element->kind) {
        case KindNeedle: {
            // checkChain found this record readable for sizeof(Needle), the size elementSize gives
            // for this kind.
            auto &needle = *reinterpret_cast<Needle *>(element);
            noteSource(gauge, needle.source);
            checkTable(tables, gauge, image, needle, name);
            if (needle.maxRate < 0)
                fields.warn(name + ": maxRate is negative");
            checkFunction(fields, image, reinterpret_cast<const void *>(needle.callback), name + ": callback");
            break;
        }
        case KindString: {
            auto &string = *reinterpret_cast<StringElement *>(element);
            noteSource(gauge, string.source);
            if (element->resourceId != -1)
                fields.warn(name + ": resourceId is " + std::to_string(element->resourceId) + ", not -1");
            if (string.maxLength < 0 || string.maxLength > MaxStringLength)
                fields.fail(name + ": maxLength is " + std::to_string(string.maxLength));
            // The text pointer is expected to be null here since the host supplies the buffer.
            if (string.text)
                fields.warn(name + ": text already points somewhere; the host supplies the buffer");
            // Any NUL anywhere in fontFace counts; 32 non-zero characters fail.
            bool terminated = false;
            for (char c : string.fontFace)
                terminated = terminated || c == '\0';
            if (!terminated)
                fields.fail(name + ": fontFace has no terminating NUL within its 32 characters");
            // A null callback only warns, and checkFunction then passes it.
            if (!string.callback)
                fields.warn(name + ": no callback; nothing writes the text");
            checkFunction(fields, image, reinterpret_cast<const void *>(string.callback), name + ": callback");
            break;
        }
        case KindSlider: {
            auto &slider = *reinterpret_cast<Slider *>(element);
            noteSource(gauge, slider.sourceX);
            noteSource(gauge, slider.sourceY);
            checkScale(fields, slider.scaleX, name, "scaleX");
            checkScale(fields, slider.scaleY, name, "scaleY");
            checkFunction(fields, image, reinterpret_cast<const void *>(slider.callbackX), name + ": callbackX");
            checkFunction(fields, image, reinterpret_cast<const void *>(slider.callbackY), name + ": callbackY");
            break;
        }
        case KindIcon: {
            auto &icon = *reinterpret_cast<Icon *>(element);
            noteSource(gauge, icon.source);
            // iconCount must lie from 1 to MaxIconCount; 0 fails.
            if (icon.iconCount < 1 || icon.iconCount > MaxIconCount)
                fields.fail(name + ": iconCount is " + std::to_string(icon.iconCount));
            checkFunction(fields, image, reinterpret_cast<const void *>(icon.callback), name + ": callback");
            break;
        }
        case KindSprite: {
            auto &sprite = *reinterpret_cast<Sprite *>(element);
            noteSource(gauge, sprite.sourceX);
            noteSource(gauge, sprite.sourceY);
            noteSource(gauge, sprite.sourceRotation);
            checkScale(fields, sprite.scaleX, name, "scaleX");
            checkScale(fields, sprite.scaleY, name, "scaleY");
            checkScale(fields, sprite.scaleRotation, name, "scaleRotation");
            checkScale(fields, sprite.textureScaleX, name, "textureScaleX");
            checkScale(fields, sprite.textureScaleY, name, "textureScaleY");
            checkFunction(fields, image, reinterpret_cast<const void *>(sprite.callbackX), name + ": callbackX");
            checkFunction(fields, image, reinterpret_cast<const void *>(sprite.callbackY), name + ": callbackY");
            checkFunction(fields, image, reinterpret_cast<const void *>(sprite.callbackRotation),
                          name + ": callbackRotation");
            break;
        }
        default:
            break;
        }
    }
}

std::string mouseName(size_t index, int32_t kind)
{
    return "mouse record " + std::to_string(index) + " (kind " + std::to_string(kind) + ")";
}

// The mouse list: parents balanced, ended, click areas well formed.
void checkMouseList(GaugeMap &gauge, const ModuleImage &image, std::deque<Check> &checks)
{
    // The list check covers structure and decides whether the gauge keeps its mouse data;
    // click-area failures go to a separate check and do not affect that.
    Check &list = addCheck(checks, gauge.name, "mouse list");
    Check &areas = addCheck(checks, gauge.name, "click areas");
    const MouseRect *rects = gauge.header->mouseRects;
    // checkHeader already failed on this; this check fails too so the mouse list reports its own
    // result.
    if (!rects) {
        list.fail("mouse list: the header has none");
        return;
    }
    MouseListWalk walk(rects);
    size_t count = 0;
    // count is the number of records examined, bounded by MaxMouseRecords so an unending list
    // stops.
    for (; count < MaxMouseRecords; ++count) {
        const MouseRect &rect = *walk.next();
        // Each record is checked readable before any of its fields is read.
        if (!image.readable(&rect, sizeof rect)) {
            list.fail("mouse record " + std::to_string(count) + ": lies outside the module");
            return;
        }
        // The int64_t casts below let std::abs take even the most negative value of a narrower
        // field.
        const std::string name = mouseName(count, rect.kind);
        // Coordinates beyond any gauge's size would overflow the host's
        // arithmetic when parents add up; the list is not driven then.
        if (std::abs(int64_t(rect.box.x)) > MaxCoordinate || std::abs(int64_t(rect.box.y)) > MaxCoordinate ||
            std::abs(int64_t(rect.box.width)) > MaxCoordinate || std::abs(int64_t(rect.box.height)) > MaxCoordinate) {
            list.fail(name + ": box " + boxText(rect.box) + " lies beyond any gauge's size");
            // An oversized record is passed over with skip instead of step, so its box never
            // enters the walk's parent arithmetic.
            walk.skip();
            continue;
        }
        // Taken before step so that, if this record ends the list, each parent still open can be
        // reported by index.
        const std::vector<size_t> openBefore = walk.openParents();
        const MouseListEntry entry = walk.step();
        // The end record is counted, so the length noted below covers it: parent, click area,
        // parent end, end gives a count of 4.
        if (walk.ended()) {
            for (size_t parent : openBefore)
                list.fail(mouseName(parent, MouseParent) + ": parent is never closed by a kind 3 record");
            ++count;
            break;
        }
        switch (rect.kind) {
        case MouseParent:
            // A first parent with an all-zero box passes; any non-zero field warns.
            if (count == 0 && (rect.box.x || rect.box.y || rect.box.width || rect.box.height))
                list.warn(name + ": the first parent does not cover the whole gauge");
            if (rect.box.width < 0 || rect.box.height < 0)
                list.fail(name + ": box " + boxText(rect.box) + " has a negative size");
            break;
        case MouseParentEnd:
            // Tested after step, this means the end record found no open parent to close.
            if (walk.unbalanced())
                list.fail(name + ": closes a parent area, but none is open");
            break;
        case MouseClickArea: {
            // A click area must lie inside some parent area.
            if (!entry.parent)
                areas.fail(name + ": click area outside any parent area");
            const bool hasEvent = rect.eventId != 0;
            const bool hasFunction = rect.function != nullptr;
            // Exactly one of a key event and a mouse function must be given.
            if (hasEvent && hasFunction)
                areas.fail(name + ": names both key event " + hex(rect.eventId) + " and a mouse function");
            else if (!hasEvent && !hasFunction)
                areas.fail(name + ": names neither a key event nor a mouse function");
            checkFunction(areas, image, reinterpret_cast<const void *>(rect.function), name + ": function");
            // The containment test runs only for a positive size and a parent that is not the
            // whole gauge.
            if (rect.box.width <= 0 || rect.box.height <= 0)
                areas.fail(name + ": box " + boxText(rect.box) + " has no area");
            else if (!entry.parentWhole) {
                const MouseArea &parent = entry.parentArea;
                // Offsets must be non-negative and the right and bottom edges must stay within the
                // parent: with a parent (10, 10, 100, 50) and entry.area.x of 105, a width of 10
                // gives 115 past 110 and fails.
                if (rect.box.x < 0 || rect.box.y < 0 || entry.area.x + rect.box.width > parent.x + parent.width ||
                    entry.area.y + rect.box.height > parent.y + parent.height)
                    areas.fail(name + ": box " + boxText(rect.box) + " reaches outside its parent, " +
                               mouseName(entry.parentIndex, MouseParent));
            }
            if (rect.mouseFlags == 0)
                areas.warn(name + ": mouseFlags is 0; the area answers no mouse action");
            break;
        }
        case MouseTooltipText: {
            // textLength gives no value for a null, outside or unterminated text, as the message
            // below lists; the noted span adds one byte for the NUL.
            const auto length = image.textLength(rect.tooltipText, MaxNameLength);
            if (!length)
                list.fail(name + ": tooltip text is null, outside the module or not NUL-terminated");
            else
                gauge.otherRecords.push_back({rect.tooltipText, *length + 1, name + " tooltip text"});
            // The data record must be readable as two 32-bit words or the record only warns.
            if (!rect.data || !image.readable(rect.data, 2 * sizeof(int32_t)))
                list.warn(name + ": data does not point at a record of two words");
            else
                gauge.otherRecords.push_back({rect.data, 2 * sizeof(int32_t), name + " data"});
            break;
        }
        default:
            list.fail(name + ": unknown mouse record kind");
            break;
        }
    }
    // A list with no end keeps no mouse data in the gauge.
    if (!walk.ended()) {
        list.fail("mouse list: does not end (kind 0) within " + std::to_string(MaxMouseRecords) + " records");
        return;
    }
    if (count > 0 && rects[0].kind != MouseParent)
        list.warn("mouse record 0: the list does not begin with a parent area");
    gauge.mouseRects = rects;
    gauge.mouseRecordCount = count;
    // Only failures in the list check make the list unsound; warnings and click-area failures do
    // not.
    gauge.mouseSound = list.level != Level::Fail;
    // The noted span covers every counted record, the end record included.
    gauge.otherRecords.push_back({rects, count * sizeof(MouseRect), "mouse list"});
    // Only a sound list is resolved: its boxes are small enough to add up.
    if (gauge.mouseSound)
        gauge.clickAreas = host::clickAreas(rects, count);
}

} // namespace

// Gives the record size for each known kind; 0 for any other kind is what checkChain rejects.
size_t elementSize(int32_t kind)
{
    switch (kind) {
    case KindStaticImage: return sizeof(StaticImage);
    case KindNeedle: return sizeof(Needle);
    case KindString: return sizeof(StringElement);
    case KindSlider: return sizeof(Slider);
    case KindIcon: return sizeof(Icon);
    case KindSprite: return sizeof(Sprite);
    default: return 0;
    }
}

std::string elementName(size_t index, const ElementHeader *element)
{
    // Builds "element <index> (<kindName of its kind>)", the prefix of the element messages.
    return "element " + std::to_string(index) + " (" + kindName(element->kind) + ")";
}

static ModuleMap walkModule(ModuleLinkage *linkage, ModuleImports *imports, const ModuleImage &image,
                     std::deque<Check> &checks)
{
    // The gauges vector starts empty and fills only with gauges whose header and name pass.
    ModuleMap map{linkage, imports, {}};
    checkLinkage(linkage, image, checks);
    checkImports(imports, image, checks);

    Check &list = addCheck(checks, "", "gauge list");
    bool ended = false;
    std::set<std::string> names;
    // The gauge array is read up to its capacity and must end with a null entry.
    for (size_t i = 0; i < LinkageGaugeCapacity; ++i) {
        GaugeHeader *header = linkage->gauges[i];
        if (!header) {
            ended = true;
            break;
        }
        // An unreadable header ends the whole walk, so no gauge, including any already listed,
        // gets the per-gauge checks.
        if (!image.readable(header, sizeof *header)) {
            list.fail("gauge list entry " + std::to_string(i) + ": header lies outside the module");
            return map;
        }
        // The name must be a non-empty, NUL-terminated string within MaxNameLength; a bad name
        // drops only this gauge and the loop goes on.
        const auto length = image.textLength(header->name, MaxNameLength);
        if (!length || *length == 0) {
            list.fail("gauge list entry " + std::to_string(i) + ": name is null, empty, outside the module or " +
                      "not NUL-terminated");
            continue;
        }
        GaugeMap gauge;
        gauge.header = header;
        gauge.name = header->name;
        gauge.otherRecords.push_back({header->name, *length + 1, "gauge name"});
        // A duplicate name fails, but the gauge is still kept, so two gauges then report checks
        // under the same name.
        if (!names.insert(gauge.name).second)
            list.fail("gauge list entry " + std::to_string(i) + ": a second gauge named \"" + gauge.name + "\"");
        map.gauges.push_back(std::move(gauge));
    }
    if (!ended)
        list.fail("gauge list: no null entry within its " + std::to_string(LinkageGaugeCapacity) + " entries");
    // Tested only when a null entry was found, so a list whose only fault is a missing end reports
    // just that.
    if (map.gauges.empty() && ended)
        list.fail("gauge list: holds no gauge");

    // checkChain must run before checkElements, which walks the chain it fills.
    for (GaugeMap &gauge : map.gauges) {
        checkHeader(gauge, image, linkage->moduleVersion, checks);
        checkChain(gauge, image, checks);
        checkElements(gauge, image, checks);
        checkMouseList(gauge, image, checks);
    }
    return map;
}

ModuleMap checkStructure(ModuleLinkage *linkage, ModuleImports *imports, const ModuleImage &image,
                         std::vector<Check> &results)
{
    // A deque keeps the references that the checks hold valid as more are added.
    std::deque<Check> checks;
    ModuleMap map = walkModule(linkage, imports, image, checks);
    // The checks are copied out only once the walk is done, after the last reference into the
    // deque is used.
    results.insert(results.end(), checks.begin(), checks.end());
    return map;
}

// ---------------------------------------------------------------- in a child process

namespace {

// The checks of a loaded module's records and of its two hooks, the module
// not yet called.
void checkLoadedModule(const std::string &path, ModuleLinkage *linkage, ModuleImports *imports,
                       const ModuleImage &image, const std::function<void(PanelServices *)> &store,
                       ChildResult &result)
{
    // Each phase is announced through noteAction before it runs.
    noteAction("walking the records of " + path);
    const ModuleMap map = checkStructure(linkage, imports, image, result.checks);
    noteAction("reading the bitmaps of " + path);
    // The bitmap checks work from the map the structure walk returned.
    checkBitmaps(path, map, result.checks);

    // The module has been loaded and its records read; nothing of it has
    // been called. Hand it the counting table, then run its two hooks: no
    // host service may be called by either.
    Check quiet{.name = "no host calls before the host calls in"};
    // The counters are reset, then table 0 is handed to the module through the caller's store, so
    // only calls made from this point on are counted.
    ServiceProbe::reset();
    store(ServiceProbe::table(0));
    for (auto [hook, name] : {std::pair{linkage->moduleInit, "module init"}, {linkage->moduleDeinit, "module deinit"}}) {
        // The same null or non-executable hooks that checkLinkage warned or failed on are skipped
        // rather than called.
        if (!hook || !image.executable(reinterpret_cast<const void *>(hook)))
            continue;
        noteAction("calling " + std::string(name) + " of " + path);
        // The counts are read below from the ModuleHook row, the caller this scope sets for the
        // hook call.
        CallerScope scope(Caller::ModuleHook);
        hook();
    }
    const auto &counts = ServiceProbe::counts(0);
    // Any services entry called a non-zero number of times by a hook fails the check, naming the
    // entry and its count.
    for (int slot = 0; slot < ServiceProbe::SlotCount; ++slot)
        if (uint64_t calls = counts.calls[static_cast<int>(Caller::ModuleHook)][slot])
            quiet.fail(std::string("module init or deinit called ") + slotName(slot) + " (services entry " +
                       std::to_string(slot) + ") " + std::to_string(calls) + " times");
    quiet.detail = "loading, module init and module deinit";
    // The hook check is added after the structure and bitmap checks.
    result.checks.push_back(quiet);
}

// A module of a backend that runs modules in a process of its own (the x86
// emulator): loaded through a host on that backend, whose account of the
// module's memory stands in for the program headers.
void emulatedStructureChild(const std::string &path, std::unique_ptr<ModuleBackend> backend, ChildResult &result)
{
    Check load{.name = "load"};
    load.detail = "loaded by the " + backend->name() + " through the host";
    // The host is built from hostModel and given the backend, which then loads and holds the
    // module.
    Host host{hostModel()};
    host.setBackend(std::move(backend));
    Module *module = nullptr;
    try {
        // A HostError while loading becomes the load failure and ends the child's work.
        module = &host.loadModule(path);
    } catch (const HostError &error) {
        load.fail(error.what());
        result.checks.push_back(load);
        return;
    }
    const auto image = ModuleImage::of(*module);
    // The emulated backend's account of memory is required, since the records are judged against
    // it instead of program headers.
    if (!image || !image->emulated())
        load.fail("the " + host.backend().name() + " does not say where the module's records lie");
    else if (!image->readable(&module->linkage(), sizeof(ModuleLinkage)) ||
             !image->readable(&module->imports(), sizeof(ModuleImports)))
        load.fail("Linkage or ImportTable is not wholly inside the module");
    result.checks.push_back(load);
    // The structure checks run only when the load check passed.
    if (load.level == Level::Fail)
        return;
    checkLoadedModule(path, &module->linkage(), &module->imports(), *image,
                      [&](PanelServices *services) { storeServices(*module, services); }, result);
}

} // namespace

void structureChild(const std::string &path, ChildResult &result)
{
    noteAction("loading " + path);
    // A ModuleProcess backend takes the emulated path; any other backend is dropped at the end of
    // this statement and the module is loaded into this process.
    if (std::unique_ptr<ModuleBackend> backend = makeDefaultBackend(); dynamic_cast<ModuleProcess *>(backend.get())) {
        emulatedStructureChild(path, std::move(backend), result);
        return;
    }
    Check load{.name = "load"};
    platform::LibraryHandle library = platform::loadLibraryFile(path.c_str());
    if (!library) {
        load.fail("cannot load the module: " + std::string(platform::lastLoaderError()));
        result.checks.push_back(load);
        return;
    }
    // Both records are found by their exported names; a missing one fails the load check.
    auto *linkage = static_cast<ModuleLinkage *>(platform::entryPoint(library, "Linkage"));
    auto *imports = static_cast<ModuleImports *>(platform::entryPoint(library, "ImportTable"));
    if (!linkage)
        load.fail("the module exports no Linkage");
    if (!imports)
        load.fail("the module exports no ImportTable");
    // The module's memory is located from the address of Linkage, so with no Linkage there is no
    // image.
    const auto image = linkage ? ModuleImage::containing(linkage) : std::nullopt;
    // Tested only when both records were found, since each missing one already failed above.
    if (linkage && imports && (!image || !image->readable(linkage, sizeof *linkage) ||
                               !image->readable(imports, sizeof *imports)))
        load.fail("Linkage or ImportTable is not wholly inside the module");
    result.checks.push_back(load);
    // Reaching past this return means Linkage and ImportTable were found and the image exists, so
    // *image below has a value.
    if (load.level == Level::Fail)
        return;
    checkLoadedModule(path, linkage, imports, *image,
                      [&](PanelServices *services) { imports->entries[0].services = services; }, result);
}

} // namespace host::validate
