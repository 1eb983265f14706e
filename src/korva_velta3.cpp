// The export table: each VELTA3_ function hands its arguments to the device
// service's function of the same name.
#include "korva_velta3.h"

#include "ormi1/M_ORMI1.h"

extern "C" {

uint32_t VELTA3_CALL VELTA3_Init(void) { return ORMI1_Init(); }
uint32_t VELTA3_CALL VELTA3_InitDiag(void) { return ORMI1_InitDiag(); }
uint32_t VELTA3_CALL VELTA3_Done(uint32_t hndl) { return ORMI1_Done(hndl); }
uint32_t VELTA3_CALL VELTA3_InterfaceVersion(void) { return ORMI1_InterfaceVersion(); }
uint32_t VELTA3_CALL VELTA3_Clear(uint32_t hndl) { return ORMI1_Clear(hndl); }

void VELTA3_CALL VELTA3_ListDiag(uint32_t hndl, VELTA3_StringList **list)
{
    if (list)
        ORMI1_ListDiag(hndl, *list);
}

}  // extern "C"
