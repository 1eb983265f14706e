// The three device-service threads of a handle, each in its own file: A
// forwards the requests (ORMI1_Requests.cpp), B is the data thread
// (ORMI1_Data.cpp), C delivers the callbacks (ORMI1_ThreadC.cpp).
#ifndef KORVA_ORMI1_THREADS_H
#define KORVA_ORMI1_THREADS_H

#include "state/GD_Lock.h"
#include "state/GD_Thread.h"

// A post of thread A into thread C: a callback to deliver once.
struct TORMI1_CallBack {
    bool Volat;
    uint32_t CommandID;
    uint32_t TypeCB;
};

class TORMI1_ThreadA : public TGD_Thread {
public:
    TORMI1_ThreadA();

protected:
    void Execute() override;
};

class TORMI1_ThreadB : public TGD_Thread {
public:
    TORMI1_ThreadB();

protected:
    void Execute() override;
};

class TORMI1_ThreadC : public TGD_Thread {
public:
    TORMI1_ThreadC();
    // Guards the two posts, and makes a take one step with the callback it
    // is taken for.  Lock order: GD_LOCK_ORDER (state/M_GlobalData.h).
    TGD_Lock CallBackLock;
    TORMI1_CallBack CB_Send GD_GUARDED_BY(CallBackLock){};
    TORMI1_CallBack CB_SendKR7 GD_GUARDED_BY(CallBackLock){};

protected:
    void Execute() override;
};

#endif
