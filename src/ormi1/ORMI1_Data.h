// The data thread's pass, for the body of device-service thread B.
#ifndef KORVA_ORMI1_DATA_H
#define KORVA_ORMI1_DATA_H

#include "state/GD_Thread.h"
#include "state/M_GlobalData.h"

// The status word, then at most one move per direction; paced by the
// transfer words.
void ORMI1_DataPass(TPGD GD, const TGD_Thread &self);

#endif
