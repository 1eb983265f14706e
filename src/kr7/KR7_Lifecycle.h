// Reset of the protocol section, and bringing protocol threads A and B up
// and down with the link's channel directions.
#ifndef KORVA_KR7_LIFECYCLE_H
#define KORVA_KR7_LIFECYCLE_H

#include <cstdint>

#include "state/M_GlobalData.h"

// Results of KR7_Open, also kept in StatusInit.
enum TKR7_OpenResult : int32_t { KR7_OPEN_OK = 0, KR7_OPEN_THREAD_A = 1, KR7_OPEN_THREAD_B = 2 };

// Resets the section; packet counters and thread references stay.
void KR7_ResetData(TPGD GD);
// Resets the section, starts threads A and B and enables the four channel
// directions: KR7_OPEN_OK, or the thread that did not start.
TKR7_OpenResult KR7_Open(TPGD GD);
// Switches the link's channel directions off and stops protocol threads B
// and A; harmless when they never ran.  Always 0.
uint32_t KR7_Done(TPGD GD);

#endif
