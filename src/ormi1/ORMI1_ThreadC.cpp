// Device-service thread C: delivers to the application's callback the
// completions that thread A posts into CB_Send and CB_SendKR7.

#include "log/M_Log.h"
#include "ormi1/ORMI1_Common.h"
#include "ormi1/ORMI1_Threads.h"

namespace {

const TGD_ThreadInfo ThreadInfoC{LOG_ORMI1, LOG_TAG_ORMI1, 'C'};

void EmptyPosts(TORMI1_ThreadC &t)
{
    TGD_Guard lock(t.CallBackLock);
    t.CB_Send = TORMI1_CallBack{};
    t.CB_SendKR7 = TORMI1_CallBack{};
}

// Takes a post and clears it in one step, with the callback it is taken
// for; false when none is posted or no callback is registered.
bool TakePost(TORMI1_ThreadC &thread, TORMI1_CallBack TORMI1_ThreadC::*post, TORMI1_CallBack &taken,
              TORMI1_DriverCallback &callback)
{
    TGD_Guard lock(thread.CallBackLock);
    callback = thread.GD->ORMI1.ID.DrvCallback.load(std::memory_order_acquire);
    TORMI1_CallBack &posted = thread.*post;
    if (!callback || !posted.Volat)
        return false;
    taken = posted;
    posted.Volat = false;
    return true;
}

void Deliver(TORMI1_ThreadC &thread, TORMI1_CallBack TORMI1_ThreadC::*post, const char *name)
{
    TPGD GD = thread.GD;
    TORMI1_DriverCallback callback = nullptr;
    TORMI1_CallBack taken{};
    if (!TakePost(thread, post, taken, callback))
        return;
    ORMI1_Log(LOG_INFO, "Thread C - callback %s", name);
    callback(GD->Global.HNDL, taken.TypeCB, taken.CommandID);
    ORMI1_Log(LOG_INFO, "Thread C - callback %s - OK", name);
}

// Every 1 ms, the posted callbacks, while a callback is registered.
void ThreadC_Pass(TORMI1_ThreadC &t)
{
    GD_Pause();
    if (t.Terminated())
        return;
    Deliver(t, &TORMI1_ThreadC::CB_Send, "Send");
    if (t.Terminated())
        return;
    Deliver(t, &TORMI1_ThreadC::CB_SendKR7, "SendKR7");
}

}  // namespace

TORMI1_ThreadC::TORMI1_ThreadC() : TGD_Thread(ThreadInfoC) {}

void TORMI1_ThreadC::Execute() { GD_ThreadRun(*this, ThreadC_Pass, EmptyPosts); }
