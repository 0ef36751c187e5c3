/* Compiled, never run: the interface header is valid C. */
#include "gauge_abi.h"

#include <stddef.h>

/* Each offset is counted in pointer-sized slots from the start of PanelServices, so the checks
   hold for any pointer width. Adding, removing or reordering a member before one of these entries
   stops this file from building. */
_Static_assert(offsetof(PanelServices, queryElements) == 24 * sizeof(void *), "entry 24");
_Static_assert(offsetof(PanelServices, killElements) == 31 * sizeof(void *), "entry 31");
_Static_assert(offsetof(PanelServices, sendKeyEvent) == 36 * sizeof(void *), "entry 36");
_Static_assert(offsetof(PanelServices, readVariable) == 40 * sizeof(void *), "entry 40");
/* Tests read value both as a number and as its raw bytes, so it must stay exactly eight bytes
   wide. */
_Static_assert(sizeof(((ModuleVar *)0)->value) == 8, "a value is eight bytes");

/* The names stand for the host's own numbers. */
_Static_assert((ImageTransparent | ImageErase | ImageLit | ImageOwnSurface) == 0x87, "image flag bits");
_Static_assert((MouseLeftClick | MouseRepeat) == 0x20200000 && (MouseLeftClick | MouseDrag) == 0x20800000,
               "mouse flag bits");
_Static_assert(ServiceFirstUse == 4 && ServiceFrame == 6 && ServiceReset == 10 && ServiceTakeDown == 12,
               "service numbers");

int gauge_abi_c_check(void);
/* The prototype comes first so that the definition has a declaration in C. The designated
   initializer checks that MouseRect's named members can be used from C. */
int gauge_abi_c_check(void)
{
    MouseRect tooltip = {.kind = MouseTooltipText, .cursor = -1, .tooltipText = "text"};
    return tooltip.kind;
}
