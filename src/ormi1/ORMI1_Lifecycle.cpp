// Start-up and release of a handle, and the exports that need no device.
#include <exception>
#include <string>

#include "ftd2xx/D_FTD2XXd.h"
#include "kr7/M_KR7.h"
#include "log/M_Log.h"
#include "ormi1/M_ORMI1.h"
#include "ormi1/ORMI1_Common.h"
#include "ormi1/ORMI1_Threads.h"
#include "state/GD_ListDiag.h"
#include "usb/M_USB.h"

static const std::string START_LINE = "Start programu " + std::string(53, '-');
static const std::string STOP_LINE = "Stop programu " + std::string(54, '-');

static void LogProgram(const std::string &line) { Log_Write(LOG_HP | LOG_INFO, LOG_TAG_HP, line); }

// A start that times out is only logged; the handle is made all the same.
static const char THREAD_TIMEOUT_LINE[] = "Init - THREAD %c TIMEOUT = %u ms";

// Device-service threads are stopped C, B, A, and released only when all
// three have ended, since A posts its callbacks into C (a post that finds
// the reference taken is dropped, as one into a stopped thread would be).
static void StopServiceThreads(TPGD GD)
{
    TORMI1_ID &id = GD->ORMI1.ID;
    TGD_Thread *const threads[] = {GD_ThreadTake(id.ThreadC), GD_ThreadTake(id.ThreadB), GD_ThreadTake(id.ThreadA)};
    for (TGD_Thread *thread : threads)
        GD_ThreadTerminateAndWait(thread);
    for (TGD_Thread *thread : threads)
        GD_ThreadRelease(thread);
}

static uint32_t InitFailed(TPGD GD)
{
    ORMI1_Exception("Init");
    // Nothing of a failed start-up may outlive it: no handle is returned.
    if (GD) {
        StopServiceThreads(GD);
        FTD_Done(GD);
        GD_Done(GD);
    }
    LogProgram(STOP_LINE);
    Log_Close();
    PL_TimerEnd();
    return 0;
}

static uint32_t InitHandle(uint32_t enabled)
{
    PL_TimerBegin();
    TPGD GD = nullptr;
    try {
        TLog_CFG cfg = Log_DefaultCFG();
        cfg.Povoleno = enabled;
        if (Log_Open(cfg) != 0)
            return InitFailed(nullptr);
        LogProgram(START_LINE);
        GD = GD_Init();
        if (!GD) {
            LogProgram(STOP_LINE);
            Log_Close();
            PL_TimerEnd();
            return 0;
        }
        if (enabled != 0)
            GD->Global.Diag = 1;
        TORMI1_ID &id = GD->ORMI1.ID;
        GD_ThreadStartOrWarn(GD, new TORMI1_ThreadA, id.ThreadA, THREAD_TIMEOUT_LINE);
        GD_ThreadStartOrWarn(GD, new TORMI1_ThreadB, id.ThreadB, THREAD_TIMEOUT_LINE);
        GD_ThreadStartOrWarn(GD, new TORMI1_ThreadC, id.ThreadC, THREAD_TIMEOUT_LINE);
        FTD_Init(GD);
        ORMI1_Log(LOG_DETAIL, "Init - hndl=0x%08X", GD->Global.HNDL);
        return GD->Global.HNDL;
    } catch (...) {
        return InitFailed(GD);
    }
}

uint32_t ORMI1_Init() { return InitHandle(0); }

uint32_t ORMI1_InitDiag() { return InitHandle(LOG_EVERY_LEVEL); }

uint32_t ORMI1_Done(uint32_t hndl)
{
    ORMI1_Log(LOG_INFO, "Done (hndl=0x%08X)", hndl);
    TPGD GD = GD_CheckHandle(hndl);
    if (!GD) {
        // The handle is Done's only parameter, so a wrong one is logged as a
        // parameter error; the result is the invalid handle's all the same.
        ORMI1_Log(LOG_WARNING, "Done - CHYBA PARAMETRU");
        return VELTA3_INVALID_HANDLE;
    }
    // A worker thread of the handle (the callback runs on one) cannot wait
    // for its own end; the release is refused and nothing changes.  The
    // refusal keeps result 1, the invalid handle's: callers test for it.
    if (GD_ThreadRecord() == GD) {
        ORMI1_Log(LOG_WARNING, "Done - NELZE VOLAT Z CALLBACKU");
        return VELTA3_INVALID_HANDLE;
    }
    StopServiceThreads(GD);
    ORMI1_Log(LOG_DETAIL, "Done - KR7_Done");
    KR7_Done(GD);
    ORMI1_Log(LOG_DETAIL, "Done - USB_Close");
    USB_Close(GD);
    ORMI1_CloseCaptureFiles(GD);
    ORMI1_Log(LOG_DETAIL, "Done - FTD_Done");
    FTD_Done(GD);
    LogProgram(STOP_LINE);
    Log_Close();
    // The stop line is the file's last: GD_Done's own "Done" line comes
    // after the close and reaches no file (a failed start-up writes it).
    GD_Done(GD);
    PL_TimerEnd();
    return VELTA3_OK;
}

uint32_t ORMI1_InterfaceVersion()
{
    ORMI1_Log(LOG_DETAIL, "InterfaceVersion - version=0x%08X", GD_API_VERSION);
    return GD_API_VERSION;
}

uint32_t ORMI1_Clear(uint32_t /*hndl*/) { return VELTA3_OK; }

// A list that cannot take lines (no clear or no add) is no list.
void ORMI1_ListDiag(uint32_t hndl, VELTA3_StringList *list)
{
    TPGD GD = GD_CheckHandle(hndl);
    if (GD && list && list->clear && list->add)
        GD_ListDiag(GD, list);
}

void ORMI1_CloseCaptureFiles(TPGD GD)
{
    for (TGD_Stream *s : GD_CaptureStreams(GD->Global))
        PL_FileClose(s->exchange(nullptr, std::memory_order_acq_rel));
}
