/* A short tour of korva_velta3: start a handle with the diagnostic log,
 * show the interface version and the driver's state, release the handle. */
#include <stdio.h>

#include "korva_velta3.h"

static void VELTA3_CALL ListClear(void *context) { (void)context; }

static void VELTA3_CALL ListAdd(void *context, const char *line)
{
    (void)context;
    printf("  %s\n", line);
}

int main(void)
{
    uint32_t hndl = VELTA3_InitDiag();
    if (hndl == 0) {
        fprintf(stderr, "VELTA3_InitDiag failed (is DLL.log held by another program?)\n");
        return 1;
    }
    printf("interface version 0x%08X\n", (unsigned)VELTA3_InterfaceVersion());

    VELTA3_StringList list = {NULL, ListClear, ListAdd, '='};
    VELTA3_StringList *plist = &list;
    printf("driver state:\n");
    VELTA3_ListDiag(hndl, &plist);

    uint32_t rc = VELTA3_Done(hndl);
    printf("VELTA3_Done: %u\n", (unsigned)rc);
    return rc == VELTA3_OK ? 0 : 1;
}
