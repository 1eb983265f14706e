// Device service: the implementations of the exported functions and the
// three device-service threads of a handle.
#ifndef KORVA_M_ORMI1_H
#define KORVA_M_ORMI1_H

#include <cstdint>

#include "korva_velta3.h"
#include "state/M_GlobalData.h"

// Lifecycle.
uint32_t ORMI1_Init();
uint32_t ORMI1_InitDiag();
uint32_t ORMI1_Done(uint32_t hndl);
uint32_t ORMI1_InterfaceVersion();
uint32_t ORMI1_Clear(uint32_t hndl);
void ORMI1_ListDiag(uint32_t hndl, VELTA3_StringList *list);

// Releases every capture file that is open.
void ORMI1_CloseCaptureFiles(TPGD GD);

#endif
