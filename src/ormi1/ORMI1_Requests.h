// Device-service thread A forwards the raised requests of the device service
// to the protocol layer's command records; thread C delivers the completion
// callbacks that thread A posts.
#ifndef KORVA_ORMI1_REQUESTS_H
#define KORVA_ORMI1_REQUESTS_H

#include "ormi1/ORMI1_Threads.h"

// One pass of thread A over the seven request kinds, in their fixed order.
// It ends early when the thread is told to terminate (a request being
// waited for then stays raised) or is held (the forward is given up).
void ORMI1_ServeRequests(TPGD GD, const TGD_Thread &self);

// Open's reset of the device-service section, while threads A and B are
// held.  A command still pending ends as one that thread A gave up (Status
// 9, its identifier kept), with the lines and the callback that this gets.
void ORMI1_ResetSection(TPGD GD);

// One pass of thread C over its two slots, while a callback is registered.
void ORMI1_DeliverCallbacks(TORMI1_ThreadC &thread);

#endif
