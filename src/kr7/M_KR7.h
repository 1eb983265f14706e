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

// A line of the protocol's log category and tag at `level`.
void KR7_Log(uint32_t level, const char *format, ...) noexcept __attribute__((format(printf, 2, 3)));

#endif
