// Module protocol: channel-A framing and exchange, the protocol commands,
// the command thread and the stream thread.
#ifndef KORVA_M_KR7_H
#define KORVA_M_KR7_H

#include "state/M_GlobalData.h"

// Switches the link's channel directions off and stops protocol threads B and A.
uint32_t KR7_Done(TPGD GD);

#endif
