// Module protocol: channel-A framing and exchange, the protocol commands,
// the command thread and the stream thread.
#ifndef KORVA_M_KR7_H
#define KORVA_M_KR7_H

#include "kr7/KR7_Commands.h"
#include "kr7/KR7_Exchange.h"
#include "kr7/KR7_Lifecycle.h"
#include "kr7/KR7_Stream.h"
#include "kr7/KR7_Thread.h"

#endif
