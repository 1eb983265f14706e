/*
 * Gives each of the three device-service threads its log identity and a pass that GD_ThreadRun
 * repeats: A pauses and serves the raised requests, B runs the data pass with GD_StreamThreadBegin
 * as its extra step, and C pauses and delivers the posted callbacks, with ThreadC_EmptySlots as
 * its extra step.
 */
#include "ormi1/ORMI1_Threads.h"

#include "log/M_Log.h"
#include "ormi1/ORMI1_Data.h"
#include "ormi1/ORMI1_Requests.h"

static const TGD_ThreadInfo ThreadInfoA{LOG_ORMI1, LOG_TAG_ORMI1, 'A'};
static const TGD_ThreadInfo ThreadInfoB{LOG_ORMI1, LOG_TAG_ORMI1, 'B'};
static const TGD_ThreadInfo ThreadInfoC{LOG_ORMI1, LOG_TAG_ORMI1, 'C'};

TORMI1_ThreadA::TORMI1_ThreadA() : TGD_Thread(ThreadInfoA) {}
TORMI1_ThreadB::TORMI1_ThreadB() : TGD_Thread(ThreadInfoB) {}
TORMI1_ThreadC::TORMI1_ThreadC() : TGD_Thread(ThreadInfoC) {}

// Every 1 ms, the raised requests; a hold ends a forward early.
static void ThreadA_Pass(TORMI1_ThreadA &t)
{
    GD_Pause();
    ORMI1_ServeRequests(t.GD, t);
}

static void ThreadB_Pass(TORMI1_ThreadB &t) { ORMI1_DataPass(t.GD, t); }

static void ThreadC_EmptySlots(TORMI1_ThreadC &t)
{
    std::lock_guard<std::mutex> lock(t.CallBackLock);
    t.CB_Send = TORMI1_CallBack{};
    t.CB_SendKR7 = TORMI1_CallBack{};
}

// Every 1 ms, the pending callbacks.
static void ThreadC_Pass(TORMI1_ThreadC &t)
{
    GD_Pause();
    // A termination asked during the pause skips this pass's delivery.
    if (!t.Terminated())
        ORMI1_DeliverCallbacks(t);
}

void TORMI1_ThreadA::Execute() { GD_ThreadRun(*this, ThreadA_Pass); }
void TORMI1_ThreadB::Execute() { GD_ThreadRun(*this, ThreadB_Pass, GD_StreamThreadBegin); }
void TORMI1_ThreadC::Execute() { GD_ThreadRun(*this, ThreadC_Pass, ThreadC_EmptySlots); }
