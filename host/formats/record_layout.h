// The records of gauge_abi.h as a Windows compiler lays them out, for four-
// byte pointers (i686, the deliverables, as the x86 emulator reads them) and
// eight-byte pointers (x86-64, as the Windows tests read the 64-bit twins):
// every field at the next multiple of its own alignment (four for int32,
// uint32 and float32, eight for float64, even on 32-bit x86 as the Windows
// ABI has it, the pointer size for pointers). A record is aligned as its most
// aligned field and its size is rounded up to that.
//
// The offsets are computed here from those rules, field by field in
// declaration order, never written down by hand; tests/formats holds the
// native, i686 and x86-64 compilers to them.
#pragma once

#include <cstdint>

namespace formats {

// Lays out one record, field after field.
class RecordBuilder {
public:
    explicit constexpr RecordBuilder(uint32_t pointerSize) : pointerSize_(pointerSize) {}

    // Places a field of that size and alignment; returns its offset.
    constexpr uint32_t add(uint32_t size, uint32_t alignment)
    {
        size_ = roundUp(size_, alignment);
        const uint32_t offset = size_;
        size_ += size;
        if (alignment > alignment_)
            alignment_ = alignment;
        return offset;
    }
    constexpr uint32_t int32() { return add(4, 4); }
    constexpr uint32_t float32() { return add(4, 4); }
    constexpr uint32_t float64() { return add(8, 8); }
    constexpr uint32_t pointer() { return add(pointerSize_, pointerSize_); }
    // A record as a field of another.
    template <typename Layout>
    constexpr uint32_t record(const Layout &layout)
    {
        return add(layout.size, layout.alignment);
    }
    // Sets the size and alignment of the record laid out.
    template <typename Layout>
    constexpr void finish(Layout &layout) const
    {
        layout.size = roundUp(size_, alignment_);
        layout.alignment = alignment_;
    }

    static constexpr uint32_t roundUp(uint32_t value, uint32_t alignment)
    {
        return (value + alignment - 1) / alignment * alignment;
    }

private:
    uint32_t pointerSize_;
    uint32_t size_ = 0;
    uint32_t alignment_ = 1;
};

struct RecordLayout {
    uint32_t size = 0;
    uint32_t alignment = 1;
};

struct PointLayout : RecordLayout {
    uint32_t x = 0, y = 0; // width and height of a Size
};
struct BoxLayout : RecordLayout {
    uint32_t x = 0, y = 0, width = 0, height = 0;
};
struct ModuleVarLayout : RecordLayout {
    uint32_t id = 0, hostWords = 0, value = 0, previousValue = 0;
};
struct NonlinearityPointLayout : RecordLayout {
    uint32_t x = 0, y = 0, value = 0, degrees = 0;
};
struct FailureRecordLayout : RecordLayout {
    uint32_t key = 0, action = 0, reserved = 0;
};
struct MouseRectLayout : RecordLayout {
    uint32_t kind = 0, box = 0, cursor = 0, helpId = 0, mouseFlags = 0, eventId = 0;
    uint32_t function = 0; // or tooltipText
    uint32_t data = 0;
};
struct ElementHeaderLayout : RecordLayout {
    uint32_t kind = 0, resourceId = 0, position = 0, offset = 0, gauge = 0, next = 0, failures = 0, imageFlags = 0;
};
struct NeedleLayout : RecordLayout {
    uint32_t source = 0, nonlinearity = 0, nonlinearityCount = 0, maxRate = 0, callback = 0;
};
struct StringElementLayout : RecordLayout {
    uint32_t source = 0, text = 0, boxSize = 0, foreground = 0, background = 0, highlight = 0, fontFace = 0,
             fontWeight = 0, charSet = 0, textFormat = 0, maxLength = 0, callback = 0;
};
struct SliderLayout : RecordLayout {
    uint32_t sourceX = 0, scaleX = 0, sourceY = 0, scaleY = 0, callbackX = 0, callbackY = 0;
};
struct IconLayout : RecordLayout {
    uint32_t source = 0, iconMode = 0, iconCount = 0, callback = 0;
};
struct SpriteLayout : RecordLayout {
    uint32_t sourceX = 0, scaleX = 0, sourceY = 0, scaleY = 0, sourceRotation = 0, scaleRotation = 0,
             textureScaleX = 0, textureScaleY = 0, callbackX = 0, callbackY = 0, callbackRotation = 0;
};
struct GaugeHeaderLayout : RecordLayout {
    uint32_t version = 0, name = 0, elements = 0, queryRoutine = 0, installRoutine = 0, initializeRoutine = 0,
             updateRoutine = 0, generateRoutine = 0, drawRoutine = 0, killRoutine = 0, sizeMm = 0, mouseRects = 0,
             callback = 0;
};
struct ModuleLinkageLayout : RecordLayout {
    uint32_t moduleId = 0, moduleInit = 0, moduleDeinit = 0, reserved = 0, moduleVersion = 0, gauges = 0;
};
struct ImportEntryLayout : RecordLayout {
    uint32_t id = 0, services = 0;
};

// Every record for one pointer size; members are named after the records.
struct RecordLayouts {
    static constexpr uint32_t FontFaceLength = 32;       // StringElement.fontFace
    static constexpr uint32_t LinkageGaugeSlots = 16;    // ModuleLinkage.gauges
    static constexpr uint32_t PanelServicesEntries = 41; // slots 0 to 40

    uint32_t pointerSize = 0;
    PointLayout Point, Size, MousePosition;
    BoxLayout Box;
    ModuleVarLayout ModuleVar;
    NonlinearityPointLayout NonlinearityPoint;
    FailureRecordLayout FailureRecord;
    MouseRectLayout MouseRect;
    ElementHeaderLayout ElementHeader;
    NeedleLayout Needle;
    StringElementLayout StringElement;
    SliderLayout Slider;
    IconLayout Icon;
    SpriteLayout Sprite;
    GaugeHeaderLayout GaugeHeader;
    ModuleLinkageLayout ModuleLinkage;
    ImportEntryLayout ImportEntry;
    uint32_t PanelServicesSize = 0; // a table of pointers
    uint32_t ModuleImportsSize = 0; // two entries

    constexpr uint32_t panelServicesEntry(uint32_t index) const { return index * pointerSize; }

    // The size of an element record of that kind; the bare header for a
    // kind the host does not know.
    constexpr uint32_t elementSize(int32_t kind) const
    {
        switch (kind) {
        case 1: return Needle.size;
        case 2: return StringElement.size;
        case 3: return Slider.size;
        case 4: return Icon.size;
        case 6: return Sprite.size;
        default: return ElementHeader.size;
        }
    }
};

constexpr RecordLayouts recordLayouts(uint32_t pointerSize)
{
    RecordLayouts r{};
    r.pointerSize = pointerSize;
    {
        RecordBuilder b(pointerSize);
        r.Point.x = b.int32();
        r.Point.y = b.int32();
        b.finish(r.Point);
        r.Size = r.MousePosition = r.Point;
    }
    {
        RecordBuilder b(pointerSize);
        r.Box.x = b.int32();
        r.Box.y = b.int32();
        r.Box.width = b.int32();
        r.Box.height = b.int32();
        b.finish(r.Box);
    }
    {
        RecordBuilder b(pointerSize);
        r.ModuleVar.id = b.int32();
        r.ModuleVar.hostWords = b.add(2 * 4, 4);
        r.ModuleVar.value = b.add(8, 8); // union of float64, int32 and eight bytes
        r.ModuleVar.previousValue = b.float64();
        b.finish(r.ModuleVar);
    }
    {
        RecordBuilder b(pointerSize);
        r.NonlinearityPoint.x = b.int32();
        r.NonlinearityPoint.y = b.int32();
        r.NonlinearityPoint.value = b.float64();
        r.NonlinearityPoint.degrees = b.float64();
        b.finish(r.NonlinearityPoint);
    }
    {
        RecordBuilder b(pointerSize);
        r.FailureRecord.key = b.int32();
        r.FailureRecord.action = b.int32();
        r.FailureRecord.reserved = b.int32();
        b.finish(r.FailureRecord);
    }
    {
        RecordBuilder b(pointerSize);
        MouseRectLayout &l = r.MouseRect;
        l.kind = b.int32();
        l.box = b.record(r.Box);
        l.cursor = b.int32();
        l.helpId = b.int32();
        l.mouseFlags = b.int32();
        l.eventId = b.int32();
        l.function = b.pointer();
        l.data = b.pointer();
        b.finish(l);
    }
    {
        RecordBuilder b(pointerSize);
        ElementHeaderLayout &l = r.ElementHeader;
        l.kind = b.int32();
        l.resourceId = b.int32();
        l.position = b.record(r.Point);
        l.offset = b.record(r.Point);
        l.gauge = b.pointer();
        l.next = b.pointer();
        l.failures = b.pointer();
        l.imageFlags = b.int32();
        b.finish(l);
    }
    // Every element kind begins with the element header as its first field.
    {
        RecordBuilder b(pointerSize);
        NeedleLayout &l = r.Needle;
        b.record(r.ElementHeader);
        l.source = b.record(r.ModuleVar);
        l.nonlinearity = b.pointer();
        l.nonlinearityCount = b.int32();
        l.maxRate = b.int32();
        l.callback = b.pointer();
        b.finish(l);
    }
    {
        RecordBuilder b(pointerSize);
        StringElementLayout &l = r.StringElement;
        b.record(r.ElementHeader);
        l.source = b.record(r.ModuleVar);
        l.text = b.pointer();
        l.boxSize = b.record(r.Size);
        l.foreground = b.int32();
        l.background = b.int32();
        l.highlight = b.int32();
        l.fontFace = b.add(RecordLayouts::FontFaceLength, 1);
        l.fontWeight = b.int32();
        l.charSet = b.int32();
        l.textFormat = b.int32();
        l.maxLength = b.int32();
        l.callback = b.pointer();
        b.finish(l);
    }
    {
        RecordBuilder b(pointerSize);
        SliderLayout &l = r.Slider;
        b.record(r.ElementHeader);
        l.sourceX = b.record(r.ModuleVar);
        l.scaleX = b.float64();
        l.sourceY = b.record(r.ModuleVar);
        l.scaleY = b.float64();
        l.callbackX = b.pointer();
        l.callbackY = b.pointer();
        b.finish(l);
    }
    {
        RecordBuilder b(pointerSize);
        IconLayout &l = r.Icon;
        b.record(r.ElementHeader);
        l.source = b.record(r.ModuleVar);
        l.iconMode = b.int32();
        l.iconCount = b.int32();
        l.callback = b.pointer();
        b.finish(l);
    }
    {
        RecordBuilder b(pointerSize);
        SpriteLayout &l = r.Sprite;
        b.record(r.ElementHeader);
        l.sourceX = b.record(r.ModuleVar);
        l.scaleX = b.float64();
        l.sourceY = b.record(r.ModuleVar);
        l.scaleY = b.float64();
        l.sourceRotation = b.record(r.ModuleVar);
        l.scaleRotation = b.float64();
        l.textureScaleX = b.float32();
        l.textureScaleY = b.float32();
        l.callbackX = b.pointer();
        l.callbackY = b.pointer();
        l.callbackRotation = b.pointer();
        b.finish(l);
    }
    {
        RecordBuilder b(pointerSize);
        GaugeHeaderLayout &l = r.GaugeHeader;
        l.version = b.int32();
        l.name = b.pointer();
        l.elements = b.pointer();
        l.queryRoutine = b.pointer();
        l.installRoutine = b.pointer();
        l.initializeRoutine = b.pointer();
        l.updateRoutine = b.pointer();
        l.generateRoutine = b.pointer();
        l.drawRoutine = b.pointer();
        l.killRoutine = b.pointer();
        l.sizeMm = b.int32();
        l.mouseRects = b.pointer();
        l.callback = b.pointer();
        b.finish(l);
    }
    r.PanelServicesSize = RecordLayouts::PanelServicesEntries * pointerSize;
    {
        RecordBuilder b(pointerSize);
        ModuleLinkageLayout &l = r.ModuleLinkage;
        l.moduleId = b.int32();
        l.moduleInit = b.pointer();
        l.moduleDeinit = b.pointer();
        l.reserved = b.add(2 * 4, 4);
        l.moduleVersion = b.int32();
        l.gauges = b.add(RecordLayouts::LinkageGaugeSlots * pointerSize, pointerSize);
        b.finish(l);
    }
    {
        RecordBuilder b(pointerSize);
        r.ImportEntry.id = b.int32();
        r.ImportEntry.services = b.pointer();
        b.finish(r.ImportEntry);
    }
    r.ModuleImportsSize = 2 * r.ImportEntry.size;
    return r;
}

// The i686 builds, as the x86 emulator reads them, and their x86-64 twins.
inline constexpr RecordLayouts abi32 = recordLayouts(4);
inline constexpr RecordLayouts abi64 = recordLayouts(8);

} // namespace formats
