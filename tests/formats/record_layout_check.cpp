// Holds the compiler at hand to the record layout table (record_layout.h)
// for its pointer size, record by record and field by field. It is compiled
// into the native tests and the Windows tests, and alone by the i686 and
// x86-64 Windows compilers in the native build (see CMakeLists.txt), so the
// emulator's 32-bit table and the Windows tests' 64-bit one are both what a
// real compiler lays out.
#include "gauge_abi.h"
#include "record_layout.h"

#include <cstddef>

namespace {

// Built at compile time for this compiler's pointer size, so every static_assert below compares
// the table's numbers for that size with this compiler's own layout of the records.
constexpr formats::RecordLayouts L = formats::recordLayouts(sizeof(void *));

// The build that compiles this file alone says which target it meant.
#ifdef GAUGE_LAYOUT_POINTER_SIZE
static_assert(sizeof(void *) == GAUGE_LAYOUT_POINTER_SIZE, "the compiler of another target");
#endif

// Checks a record's size and alignment against the table entry of the same name, so L must have a
// member named after each record checked.
#define CHECK_RECORD(record)                                                                                   \
    static_assert(sizeof(record) == L.record.size, "the size of " #record);                                   \
    static_assert(alignof(record) == L.record.alignment, "the alignment of " #record)
// Checks one field's offset against the table member named after the field; a mismatch stops the
// build with the record and field as its message.
#define CHECK_FIELD(record, field) static_assert(offsetof(record, field) == L.record.field, #record "." #field)

CHECK_RECORD(Point);
CHECK_FIELD(Point, x);
CHECK_FIELD(Point, y);
CHECK_RECORD(Size);
// Size's fields are width and height, while the table names them x and y, so their offsets are
// compared by hand.
static_assert(offsetof(Size, width) == L.Size.x && offsetof(Size, height) == L.Size.y, "Size.width, Size.height");
CHECK_RECORD(MousePosition);
CHECK_FIELD(MousePosition, x);
CHECK_FIELD(MousePosition, y);
CHECK_RECORD(Box);
CHECK_FIELD(Box, x);
CHECK_FIELD(Box, y);
CHECK_FIELD(Box, width);
CHECK_FIELD(Box, height);

CHECK_RECORD(ModuleVar);
CHECK_FIELD(ModuleVar, id);
CHECK_FIELD(ModuleVar, hostWords);
CHECK_FIELD(ModuleVar, value);
CHECK_FIELD(ModuleVar, previousValue);

CHECK_RECORD(NonlinearityPoint);
CHECK_FIELD(NonlinearityPoint, x);
CHECK_FIELD(NonlinearityPoint, y);
CHECK_FIELD(NonlinearityPoint, value);
CHECK_FIELD(NonlinearityPoint, degrees);

CHECK_RECORD(FailureRecord);
CHECK_FIELD(FailureRecord, key);
CHECK_FIELD(FailureRecord, action);
CHECK_FIELD(FailureRecord, reserved);

CHECK_RECORD(MouseRect);
CHECK_FIELD(MouseRect, kind);
CHECK_FIELD(MouseRect, box);
CHECK_FIELD(MouseRect, cursor);
CHECK_FIELD(MouseRect, helpId);
CHECK_FIELD(MouseRect, mouseFlags);
CHECK_FIELD(MouseRect, eventId);
CHECK_FIELD(MouseRect, function);
// tooltipText is held to the table's function offset: both fields must start at the same byte.
static_assert(offsetof(MouseRect, tooltipText) == L.MouseRect.function, "MouseRect.tooltipText");
CHECK_FIELD(MouseRect, data);

CHECK_RECORD(ElementHeader);
CHECK_FIELD(ElementHeader, kind);
CHECK_FIELD(ElementHeader, resourceId);
CHECK_FIELD(ElementHeader, position);
CHECK_FIELD(ElementHeader, offset);
CHECK_FIELD(ElementHeader, gauge);
CHECK_FIELD(ElementHeader, next);
CHECK_FIELD(ElementHeader, failures);
CHECK_FIELD(ElementHeader, imageFlags);

CHECK_RECORD(Needle);
CHECK_FIELD(Needle, source);
CHECK_FIELD(Needle, nonlinearity);
CHECK_FIELD(Needle, nonlinearityCount);
CHECK_FIELD(Needle, maxRate);
CHECK_FIELD(Needle, callback);

CHECK_RECORD(StringElement);
CHECK_FIELD(StringElement, source);
CHECK_FIELD(StringElement, text);
CHECK_FIELD(StringElement, boxSize);
CHECK_FIELD(StringElement, foreground);
CHECK_FIELD(StringElement, background);
CHECK_FIELD(StringElement, highlight);
CHECK_FIELD(StringElement, fontFace);
// Beyond its offset, fontFace's length in bytes must equal the table's FontFaceLength.
static_assert(sizeof(StringElement::fontFace) == L.FontFaceLength, "StringElement.fontFace length");
CHECK_FIELD(StringElement, fontWeight);
CHECK_FIELD(StringElement, charSet);
CHECK_FIELD(StringElement, textFormat);
CHECK_FIELD(StringElement, maxLength);
CHECK_FIELD(StringElement, callback);

CHECK_RECORD(Slider);
CHECK_FIELD(Slider, sourceX);
CHECK_FIELD(Slider, scaleX);
CHECK_FIELD(Slider, sourceY);
CHECK_FIELD(Slider, scaleY);
CHECK_FIELD(Slider, callbackX);
CHECK_FIELD(Slider, callbackY);

CHECK_RECORD(Icon);
CHECK_FIELD(Icon, source);
CHECK_FIELD(Icon, iconMode);
CHECK_FIELD(Icon, iconCount);
CHECK_FIELD(Icon, callback);

CHECK_RECORD(Sprite);
CHECK_FIELD(Sprite, sourceX);
CHECK_FIELD(Sprite, scaleX);
CHECK_FIELD(Sprite, sourceY);
CHECK_FIELD(Sprite, scaleY);
CHECK_FIELD(Sprite, sourceRotation);
CHECK_FIELD(Sprite, scaleRotation);
CHECK_FIELD(Sprite, textureScaleX);
CHECK_FIELD(Sprite, textureScaleY);
CHECK_FIELD(Sprite, callbackX);
CHECK_FIELD(Sprite, callbackY);
CHECK_FIELD(Sprite, callbackRotation);

// The host reads an element as the record of its kind.
static_assert(L.elementSize(KindNeedle) == sizeof(Needle) && L.elementSize(KindString) == sizeof(StringElement) &&
                  L.elementSize(KindSlider) == sizeof(Slider) && L.elementSize(KindIcon) == sizeof(Icon) &&
                  L.elementSize(KindSprite) == sizeof(Sprite) &&
                  L.elementSize(KindStaticImage) == sizeof(StaticImage),
              "element sizes by kind");

CHECK_RECORD(GaugeHeader);
CHECK_FIELD(GaugeHeader, version);
CHECK_FIELD(GaugeHeader, name);
CHECK_FIELD(GaugeHeader, elements);
CHECK_FIELD(GaugeHeader, queryRoutine);
CHECK_FIELD(GaugeHeader, installRoutine);
CHECK_FIELD(GaugeHeader, initializeRoutine);
CHECK_FIELD(GaugeHeader, updateRoutine);
CHECK_FIELD(GaugeHeader, generateRoutine);
CHECK_FIELD(GaugeHeader, drawRoutine);
CHECK_FIELD(GaugeHeader, killRoutine);
CHECK_FIELD(GaugeHeader, sizeMm);
CHECK_FIELD(GaugeHeader, mouseRects);
CHECK_FIELD(GaugeHeader, callback);

// PanelServices is checked by its whole size and, below, by the offsets of its named entries only.
static_assert(sizeof(PanelServices) == L.PanelServicesSize, "the size of PanelServices");
// Nine entries are checked, each against the offset the table gives for its index: 24 to 29, then
// 31, 36 and 40.
static_assert(offsetof(PanelServices, queryElements) == L.panelServicesEntry(24) &&
                  offsetof(PanelServices, installElements) == L.panelServicesEntry(25) &&
                  offsetof(PanelServices, initializeElements) == L.panelServicesEntry(26) &&
                  offsetof(PanelServices, updateElements) == L.panelServicesEntry(27) &&
                  offsetof(PanelServices, generateElements) == L.panelServicesEntry(28) &&
                  offsetof(PanelServices, drawElements) == L.panelServicesEntry(29) &&
                  offsetof(PanelServices, killElements) == L.panelServicesEntry(31) &&
                  offsetof(PanelServices, sendKeyEvent) == L.panelServicesEntry(36) &&
                  offsetof(PanelServices, readVariable) == L.panelServicesEntry(40),
              "PanelServices slots");

CHECK_RECORD(ModuleLinkage);
CHECK_FIELD(ModuleLinkage, moduleId);
CHECK_FIELD(ModuleLinkage, moduleInit);
CHECK_FIELD(ModuleLinkage, moduleDeinit);
CHECK_FIELD(ModuleLinkage, reserved);
CHECK_FIELD(ModuleLinkage, moduleVersion);
CHECK_FIELD(ModuleLinkage, gauges);
// The gauges array's capacity constant must equal the table's slot count, beyond the array's
// offset.
static_assert(LinkageGaugeCapacity == L.LinkageGaugeSlots, "ModuleLinkage.gauges slots");

CHECK_RECORD(ImportEntry);
CHECK_FIELD(ImportEntry, id);
CHECK_FIELD(ImportEntry, services);
// ModuleImports is checked by its size alone.
static_assert(sizeof(ModuleImports) == L.ModuleImportsSize, "the size of ModuleImports");

} // namespace
