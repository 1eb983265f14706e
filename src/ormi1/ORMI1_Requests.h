// Device-service thread A forwards the raised requests of the device service
// to the protocol layer's command records, and posts the completion
// callbacks that thread C (ORMI1_ThreadC.cpp) delivers.
#ifndef KORVA_ORMI1_REQUESTS_H
#define KORVA_ORMI1_REQUESTS_H

#include "ormi1/ORMI1_Threads.h"

// Open's reset of the device-service section, while threads A and B are
// held.  A command still pending ends as one that thread A gave up
// (GD_STATUS_TIMEOUT, its identifier kept), with the lines and the callback
// that this gets.
void ORMI1_ResetSection(TPGD GD);

#endif
