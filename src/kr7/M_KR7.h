// Module protocol: channel-A framing and exchange, the protocol commands,
// the command thread and the stream thread.
#ifndef KORVA_M_KR7_H
#define KORVA_M_KR7_H

#include <cstdint>

#include "kr7/KR7_Commands.h"
#include "kr7/KR7_Exchange.h"
#include "kr7/KR7_Lifecycle.h"
#include "kr7/KR7_Stream.h"
#include "kr7/KR7_Thread.h"
#include "log/M_Log.h"

// A line of the protocol's log category and tag at `level`.
LOG_HELPER(KR7_Log);

#endif
