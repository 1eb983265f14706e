#ifndef KORVA_GD_LISTDIAG_H
#define KORVA_GD_LISTDIAG_H

#include "korva_velta3.h"
#include "state/M_GlobalData.h"

// Clears the application's list and fills it with name=value lines of the
// whole record.
void GD_ListDiag(TPGD GD, VELTA3_StringList *list);

#endif
