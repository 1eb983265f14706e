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

void TORMI1_ThreadA::Execute()
{
    GD_ThreadBegin(this);
    GD_ThreadRunning(this);
    while (!Terminated()) {
        PL_Sleep(1);
        if (GD_ThreadPass(this))
            ORMI1_ServeRequests(GD, *this);
    }
    GD_ThreadEnd(this);
}

void TORMI1_ThreadB::Execute()
{
    GD_ThreadBegin(this);
    GD_ThreadRunning(this);
    while (!Terminated())
        if (GD_ThreadPass(this))
            ORMI1_DataPass(GD, *this);
    GD_ThreadEnd(this);
}

void TORMI1_ThreadC::Execute()
{
    GD_ThreadBegin(this);
    {
        std::lock_guard<std::mutex> lock(CallBackLock);
        CB_Send = TORMI1_CallBack{};
        CB_SendKR7 = TORMI1_CallBack{};
    }
    GD_ThreadRunning(this);
    while (!Terminated()) {
        PL_Sleep(1);
        if (!Terminated())
            ORMI1_DeliverCallbacks(*this);
    }
    GD_ThreadEnd(this);
}
