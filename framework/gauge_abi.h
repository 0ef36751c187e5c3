/*
 * The gauge interface between a host and a gauge module: every record a
 * module exports or points at, the callback types the records hold, the
 * table of host services, and the numbers both sides agree on. C-compatible
 * so that a host written in any language, and the module validator, read
 * the same layout. This header is the whole contract; the framework's other
 * headers are conveniences of the modules built here.
 *
 * How one host, gaugehost, draws what the records describe (needle angles,
 * failures, text, sprites, the frame's order of calls) is in docs/host.md,
 * which points back here for the contract itself.
 *
 * How a host drives a module:
 *  1. It loads the library, finds the two exported records, stores the
 *     address of its PanelServices table in ImportTable entry 0 and calls
 *     Linkage.moduleInit. The module calls nothing before that.
 *  2. It takes gauges from Linkage.gauges by name as panels place them and
 *     calls their seven routines (GaugeHeader) to set up, draw and release
 *     their element chains.
 *  3. It calls each gauge's callback with the GaugeService numbers: 4 on a
 *     gauge's first use and 10 for its one-time reset, then 6 every frame,
 *     each followed by an evaluation of the chain (the host refreshes an
 *     element's ModuleVar sources, then calls its ValueCallbacks), and 12
 *     when the gauge is taken down.
 *  4. A click inside a click area makes the host send the area's key event,
 *     or call the area's MouseFunction.
 *  5. Before it unloads the library it calls Linkage.moduleDeinit.
 *
 * Ownership, in one place:
 *  - All records are static, initialised data of the module and live as long
 *    as the module is loaded. Nothing in them is allocated or freed.
 *  - The host owns the fields marked "host"; the module initialises them to
 *    zero and never reads them.
 *  - At run time the module writes only: a ModuleVar's value (through
 *    readVariable, or directly where a gauge derives its own reading), the
 *    HiddenFlag bit of an element's imageFlags, and a StringElement's text.
 *  - Every routine and callback is called by the host on its one panel
 *    thread, one call at a time. A null callback or routine means "not
 *    provided".
 *
 * Who may call what, and when (a host must accept each service from the
 * contexts listed; a module calls none from anywhere else):
 *
 *   called by the host        when                        may call services
 *   ----------------------    -------------------------   ------------------
 *   moduleInit, moduleDeinit  after load, before unload   none
 *   the seven GaugeRoutines   as the host sets a gauge    24 to 31, the entry
 *                             up, draws it, releases it   of its own name
 *   GaugeCallback             at the GaugeService points  readVariable
 *   ValueCallback             while the host evaluates    readVariable
 *                             the element that holds it
 *   MouseFunction             on a click (and while held  readVariable,
 *                             with MouseRepeat/MouseDrag) sendKeyEvent
 *
 * So a value callback never sends a key event: what a gauge shows follows
 * the host's variables, which change only between evaluations. No service
 * calls back into the module before it returns, so no callback is entered
 * twice.
 *
 * Numbers and their units:
 *  - Coordinates and sizes are int32 pixels of the gauge's background bitmap
 *    (its root element's): origin top left, x to the right, y downwards.
 *  - Angles are degrees clockwise from straight up (12 o'clock), except a
 *    sprite's rotation (below); no side wraps them into 0 to 360.
 *  - Values are float64; conversions to an integer truncate toward zero.
 *  - Colours are uint32 0x00BBGGRR (red in the lowest byte).
 */
#ifndef GAUGE_ABI_H
#define GAUGE_ABI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Calling convention of every function that crosses the host boundary. The
 * 32-bit Windows modules use stdcall; everywhere else the platform default. */
#if defined(_WIN32) && !defined(_WIN64)
#define GAUGE_CALL __stdcall
#else
#define GAUGE_CALL
#endif

/* Marks the two records a module exports; everything else stays hidden. */
#if defined(_WIN32)
#define GAUGE_EXPORT __declspec(dllexport)
#else
#define GAUGE_EXPORT __attribute__((visibility("default")))
#endif

typedef struct GaugeHeader GaugeHeader;
typedef struct ElementHeader ElementHeader;
typedef struct ModuleVar ModuleVar;

/* ------------------------------------------------------------------------
 * Numbers shared by host and modules
 * ------------------------------------------------------------------------ */

enum {
    ModuleIdentifier = 0x13,      /* Linkage.moduleId of every module */
    PanelServicesImportId = 0x0F, /* ImportTable entry 0's id */
    GaugeVersion700 = 700,        /* GaugeHeader.version: the older records */
    GaugeVersion800 = 800         /* GaugeHeader.version: the newer records */
};

/* ModuleLinkage.moduleVersion: which generation of gauge headers the module's
 * gauge list holds. Every header of a module is of the one generation. */
enum ModuleVersion {
    ModuleVersion700 = 0,    /* headers of GaugeVersion700 */
    ModuleVersion800 = 0x800 /* headers of GaugeVersion800 */
};

/* The element kinds; 5 is not used by any gauge. */
enum ElementKind {
    KindStaticImage = 0,
    KindNeedle = 1,
    KindString = 2,
    KindSlider = 3,
    KindIcon = 4,
    KindSprite = 6
};

/* Service numbers passed to a GaugeCallback, in the order a host sends
 * them. A gauge acts on those it needs and ignores every other number. */
enum GaugeService {
    ServiceFirstUse = 4,  /* once, before the gauge is first shown */
    ServiceReset = 10,    /* once after first use: reset the gauge's state */
    ServiceFrame = 6,     /* every frame while shown, before the evaluation */
    ServiceTakeDown = 12  /* once, when the gauge is taken off the panel */
};

/* ElementHeader.imageFlags: drawing options for the host. A module sets them
 * in its records and never changes them at run time, except HiddenFlag. What
 * each option does to the picture is the host's business. */
enum ImageFlag {
    ImageTransparent = 0x01, /* pure black in the bitmap is see-through */
    ImageErase = 0x02,       /* the host restores what lies under the element
                                before it draws the element again */
    ImageLit = 0x04,         /* lit (night) artwork: set on every element
                                of a lit set; gaugehost finds lit artwork
                                from the chain's twins, not from this bit */
    ImageOwnSurface = 0x80   /* the host keeps the element's picture on a
                                drawing surface of its own */
};

/* The imageFlags bit that hides an element; the only bit a module changes. */
#define HiddenFlag 0x40000000u

/* FailureRecord.action: what the host does to an element while a failure
 * that its list names is active (the first active entry of the list counts).
 * Other numbers do nothing. */
enum FailureAction {
    FailureFreeze = 0, /* the element keeps what it last showed: its sources
                          are not refreshed nor its callbacks called */
    FailureStuck = 1,  /* the same as FailureFreeze; the gauges give it to
                          needles and faces, FailureFreeze to switches */
    FailureZero = 2    /* the element shows as if every value were 0: no
                          callback is called, a string is empty */
};

/* StringElement.textFormat: where the text sits in its box, as bits.
 * Without TextCentre or TextRight it starts at the left; without TextMiddle
 * or TextBottom at the top. */
enum TextFormat {
    TextCentre = 0x01,    /* centred across the box */
    TextRight = 0x02,     /* against the right edge */
    TextMiddle = 0x04,    /* centred down the box */
    TextBottom = 0x08,    /* against the bottom edge */
    TextSingleLine = 0x20 /* one line, never wrapped */
};

/* StringElement.charSet: the character set the text's bytes are in. */
enum CharSet {
    CharSetDefault = 1 /* the host's default: gaugehost reads Latin-1 */
};
/* MouseRect.kind. */
enum MouseRectKind {
    MouseEnd = 0,        /* ends the list */
    MouseParent = 1,     /* opens an area; its children's boxes are relative
                            to it; helpId is its tooltip */
    MouseClickArea = 2,  /* sends eventId or calls function when clicked */
    MouseParentEnd = 3,  /* closes the innermost open parent */
    MouseTooltipText = 4 /* the tooltip of the enclosing parent, as text */
};

/* MouseRect.mouseFlags: the mouse actions a click area answers. */
enum MouseFlag {
    MouseLeftClick = 0x20000000, /* a press of the left button */
    MouseRepeat = 0x00200000,    /* again and again while the button is held
                                    (a knob keeps turning) */
    MouseDrag = 0x00800000       /* the pointer moving with the button held
                                    (a lever follows the pointer) */
};

/* MouseRect.cursor: the host's pointer shape over a click area. On a knob
 * or two-way switch the left half turns its quantity down, the right half
 * up. */
enum MouseCursor {
    CursorNone = -1, /* every record that is not a click area */
    CursorUp = 1,    /* right half: turns up, steps on */
    CursorDown = 2,  /* left half: turns down, steps back */
    CursorHand = 5   /* a handle to drag, or a position to pick */
};

/* ------------------------------------------------------------------------
 * Callback types
 * ------------------------------------------------------------------------ */

/* Called with the gauge's own header and a GaugeService number (see the
 * order under "How a host drives a module"). The third word is the host's;
 * no gauge reads it. May refresh variables through readVariable. */
typedef void(GAUGE_CALL *GaugeCallback)(GaugeHeader *gauge, int32_t service, uint32_t extra);

/* Called when the host evaluates the element that holds it, after the host
 * has refreshed the element's source variables. The result replaces the
 * source value for that axis: a needle looks it up in its table (or takes it
 * as degrees), an icon takes it as the picture index, a slider or sprite
 * multiplies it by the axis scale. It may change its own element (its
 * HiddenFlag, a string's text) and refresh module-level variables through
 * readVariable; it sends no key event. */
typedef double(GAUGE_CALL *ValueCallback)(ElementHeader *element);

typedef struct MousePosition {
    int32_t x; /* relative to the top-left corner of the clicked area */
    int32_t y;
} MousePosition;

/* Called when its click area is clicked (and, with MouseRepeat or
 * MouseDrag, again while the button is held). The second word is the
 * host's MouseFlag bits of the click (MouseLeftClick for a press); a gauge
 * need not read it. The result is handed back to the host, which may ignore
 * it: a gauge relies on nothing it does. The function acts through
 * sendKeyEvent (and may read variables first); what the gauge shows changes
 * only when the host's variables do. */
typedef int32_t(GAUGE_CALL *MouseFunction)(MousePosition *position, uint32_t mouseFlags);

typedef void(GAUGE_CALL *GaugeRoutine)(void);
typedef void(GAUGE_CALL *GaugeRoutineWithArgument)(uint32_t argument);

typedef void(GAUGE_CALL *ModuleHook)(void);

/* ------------------------------------------------------------------------
 * Records
 * ------------------------------------------------------------------------ */

typedef struct Point {
    int32_t x;
    int32_t y;
} Point;

typedef struct Size {
    int32_t width;
    int32_t height;
} Size;

typedef struct Box {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
} Box;

/* One host variable. As an element's source the host refreshes it before it
 * evaluates the element; as a module-level record the gauge refreshes it
 * itself through readVariable. value holds a float64, or, for a variable the
 * host keeps as an integer, an int32 in its first four bytes (read both with
 * the helpers in module_var.h). Which variables are int32 is the host's to
 * say, per variable id: of those these modules read, 0x2b (43, the TO/FROM
 * flag), 0x84 (132, the start switch) and 0x133 (307, the fuel selector)
 * are int32, every other one float64. id 0 binds nothing and leaves value
 * alone. */
struct ModuleVar {
    int32_t id;
    uint32_t hostWords[2]; /* host */
    union {
        double number;
        int32_t integer;
        unsigned char bytes[8];
    } value;
    double previousValue; /* host */
};

/* A point of a needle's scale: where the needle points for value. Tables
 * list their points in ascending value. */
typedef struct NonlinearityPoint {
    int32_t x;
    int32_t y;
    double value;
    double degrees; /* host */
} NonlinearityPoint;

/* A failure that affects an element; a list ends with key 0. */
typedef struct FailureRecord {
    int32_t key;    /* the host's failure number */
    int32_t action; /* a FailureAction: what the host does to the element
                       meanwhile */
    int32_t reserved; /* always 0 */
} FailureRecord;

/* One entry of a gauge's mouse list (kinds in MouseRectKind). A click area
 * names either eventId or function, never both. On a MouseTooltipText record
 * the pointer slot holds the tooltip text instead of a function, and data
 * points at a record of two zero words. */
typedef struct MouseRect {
    int32_t kind;
    Box box;             /* relative to the innermost open parent; all zeros on
                            a parent means the whole gauge */
    int32_t cursor;      /* MouseCursor over a click area; CursorNone elsewhere */
    int32_t helpId;      /* host tooltip number of a parent; 0 for none */
    uint32_t mouseFlags; /* MouseFlag bits of a click area; 0 elsewhere */
    uint32_t eventId;    /* key event the host sends on a click; 0 for none */
    union {
        MouseFunction function;
        const char *tooltipText;
    };
    const void *data;
} MouseRect;

/* The first fields of every element, whatever its kind. */
struct ElementHeader {
    int32_t kind;       /* ElementKind */
    int32_t resourceId; /* bitmap id in the module; -1 for a string */
    Point position;     /* top-left on the gauge; a needle's pivot */
    Point offset;       /* a needle's pivot inside its own bitmap; a sprite's
                           centre of turn on the gauge */
    GaugeHeader *gauge; /* the gauge that owns the element */
    ElementHeader **next;    /* null-terminated list of following elements,
                                or null for the last element */
    FailureRecord *failures; /* ended by key 0, or null */
    uint32_t imageFlags;     /* ImageFlag bits; HiddenFlag hides */
};

typedef struct StaticImage {
    ElementHeader header;
} StaticImage;

typedef struct Needle {
    ElementHeader header;
    ModuleVar source;
    NonlinearityPoint *nonlinearity; /* null: the value is an angle in
                                        degrees, clockwise from upright */
    int32_t nonlinearityCount;
    int32_t maxRate;    /* greatest turn in degrees per evaluation (per host
                           frame), applied by the host; 0 or less: none */
    ValueCallback callback;
} Needle;

typedef struct StringElement {
    ElementHeader header;
    ModuleVar source;
    char *text; /* supplied by the host before it evaluates the element;
                   holds at least maxLength characters and the NUL */
    Size boxSize;        /* the text box in pixels; position is its top left */
    uint32_t foreground; /* the text's colour, 0x00BBGGRR */
    uint32_t background; /* the box's colour */
    uint32_t highlight;  /* the colour a host may mark the text with when it
                            highlights it; gaugehost never does */
    char fontFace[32];   /* the font's name, NUL-terminated */
    int32_t fontWeight;  /* 100 to 900, 400 regular, 700 bold */
    int32_t charSet;     /* CharSet of the text's bytes */
    uint32_t textFormat; /* TextFormat bits */
    int32_t maxLength;   /* the most characters shown */
    ValueCallback callback; /* writes text; returns the source value */
} StringElement;

typedef struct Slider {
    ElementHeader header;
    ModuleVar sourceX;
    double scaleX; /* pixels to the right per unit of the x value */
    ModuleVar sourceY;
    double scaleY; /* pixels down per unit of the y value */
    ValueCallback callbackX;
    ValueCallback callbackY;
} Slider;

typedef struct Icon {
    ElementHeader header;
    ModuleVar source;
    int32_t iconMode;  /* a mode word for the host: 0 plain; other values
                          are the host's to interpret, and gaugehost draws
                          every icon alike */
    int32_t iconCount; /* pictures resourceId .. resourceId + iconCount - 1 */
    ValueCallback callback; /* returns the picture index */
} Icon;

/* A picture whose texture moves under a fixed centre (position + offset) and
 * turns about it. */
typedef struct Sprite {
    ElementHeader header;
    ModuleVar sourceX;
    double scaleX; /* pixels the texture moves per unit, along the sprite's
                      own axes */
    ModuleVar sourceY;
    double scaleY;
    ModuleVar sourceRotation;
    double scaleRotation; /* degrees COUNTERclockwise per unit of the
                             rotation value */
    float textureScaleX;  /* picture size, 1.0 natural */
    float textureScaleY;
    ValueCallback callbackX;
    ValueCallback callbackY;
    ValueCallback callbackRotation;
} Sprite;

/* One gauge. The seven routines take no gauge argument; the host calls them
 * as it sets the gauge's elements up, draws them and releases them, and each
 * may hand a root element to the PanelServices entry of the same name
 * (queryRoutine to queryElements, and so on). Each may be null: nothing to
 * do. */
struct GaugeHeader {
    int32_t version;          /* GaugeVersion700 or GaugeVersion800, as the
                                 module's moduleVersion says */
    const char *name;         /* by which a panel places the gauge */
    ElementHeader **elements; /* entry 0 is the root element */
    GaugeRoutine queryRoutine;                /* when the host queries the
                                                 gauge */
    GaugeRoutineWithArgument installRoutine;  /* when it installs the gauge on
                                                 a panel; the argument is the
                                                 host's */
    GaugeRoutine initializeRoutine;           /* after installing */
    GaugeRoutine updateRoutine;               /* on each update */
    GaugeRoutineWithArgument generateRoutine; /* when it generates the
                                                 pictures; the argument is the
                                                 host's */
    GaugeRoutine drawRoutine;                 /* on each drawing */
    GaugeRoutine killRoutine;                 /* when it takes the gauge
                                                 down */
    int32_t sizeMm;         /* default size on the panel, in millimetres */
    MouseRect *mouseRects;  /* the mouse list; every gauge has one */
    GaugeCallback callback; /* GaugeService calls, or null where the gauge
                               needs none */
};

/* ------------------------------------------------------------------------
 * Host services
 * ------------------------------------------------------------------------ */

typedef void(GAUGE_CALL *ElementService)(ElementHeader *root);
typedef void(GAUGE_CALL *ElementServiceWithArgument)(ElementHeader *root, uint32_t argument);
typedef void(GAUGE_CALL *SendKeyEventService)(uint32_t eventId, uint32_t parameter);
typedef void(GAUGE_CALL *ReadVariableService)(ModuleVar *variable);

/* The host's table of services. Slots keep their index forever and the table
 * only grows at its end; the slots the modules never call are reserved. The
 * modules use no result. Entries 24 to 31 serve only the gauge routines,
 * each taking a gauge's root element and acting on the chain that starts
 * there; 36 serves mouse functions; 40 gauge, value and mouse callbacks (the
 * table of contexts at the top). */
typedef struct PanelServices {
    void *reserved0[24];
    ElementService queryElements;                /* 24: the host queries the
                                                    chain */
    ElementServiceWithArgument installElements;  /* 25: installs the chain;
                                                    the argument is the install
                                                    routine's, unchanged */
    ElementService initializeElements;           /* 26: initialises it */
    ElementService updateElements;               /* 27: updates it */
    ElementServiceWithArgument generateElements; /* 28: generates its
                                                    pictures; the argument is
                                                    the generate routine's */
    ElementService drawElements;                 /* 29: draws it */
    void *reserved30;
    ElementService killElements;                 /* 31: releases it */
    void *reserved32[4];
    SendKeyEventService sendKeyEvent;            /* 36: carries out a key
                                                    event with its parameter,
                                                    as a click area's eventId
                                                    would; for mouse
                                                    functions */
    void *reserved37[3];
    ReadVariableService readVariable;            /* 40: on return the
                                                    ModuleVar's value holds
                                                    host variable id's current
                                                    value */
} PanelServices;

/* ------------------------------------------------------------------------
 * The two exported records
 * ------------------------------------------------------------------------ */

enum { LinkageGaugeCapacity = 16 };

/* The module record. The gauge list ends with a null entry. */
typedef struct ModuleLinkage {
    int32_t moduleId;        /* ModuleIdentifier */
    ModuleHook moduleInit;   /* after the host stored its services */
    ModuleHook moduleDeinit; /* before the library is unloaded */
    uint32_t reserved[2];    /* 0 */
    int32_t moduleVersion;   /* ModuleVersion700 or ModuleVersion800 */
    GaugeHeader *gauges[LinkageGaugeCapacity];
} ModuleLinkage;

typedef struct ImportEntry {
    int32_t id;
    PanelServices *services; /* written by the host; read afresh at every
                                call, never cached */
} ImportEntry;

/* Entry 0 receives the host's services; entry 1 ends the record. */
typedef struct ModuleImports {
    ImportEntry entries[2];
} ModuleImports;

/* What every module defines and exports, and nothing else: no function, no
 * other data. The framework defines ImportTable; each module its Linkage. */
extern GAUGE_EXPORT ModuleLinkage Linkage;
extern GAUGE_EXPORT ModuleImports ImportTable;

#ifdef __cplusplus
}

#include <cstddef>
#include <type_traits>

namespace gauge {

/* The record of the kind an element is. Every kind begins with its
 * ElementHeader, so the element's address is its record's. */
template <typename Record>
Record &recordOf(ElementHeader *element)
{
    static_assert(std::is_standard_layout_v<Record> && offsetof(Record, header) == 0,
                  "an element record begins with its header");
    return *reinterpret_cast<Record *>(element);
}

template <typename Record>
const Record &recordOf(const ElementHeader *element)
{
    return recordOf<Record>(const_cast<ElementHeader *>(element));
}

} // namespace gauge
#endif

#endif
