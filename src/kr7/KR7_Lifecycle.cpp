/*
 * Brings the protocol layer up and down: KR7_Open resets the section, then starts thread A and
 * then thread B. Only when both have started does it switch on the link's four channel directions
 * and record OK in StatusInit. A start that times out ends the open with that thread's code, and
 * the logged line goes into StatusInit. KR7_Done switches the directions off before stopping B and
 * then A.
 */
#include "kr7/KR7_Lifecycle.h"

#include <cstdio>
#include <string>

#include "kr7/KR7_Stream.h"
#include "kr7/KR7_Thread.h"
#include "kr7/M_KR7.h"
#include "log/M_Log.h"

void KR7_ResetData(TPGD GD) { GD_ResetKR7(GD, true); }

static void KR7_SetStatusInit(TPGD GD, TKR7_OpenResult status, std::u16string text)
{
    GD_Store(GD->KR7.ED.StatusInit, int32_t{status});
    GD_SetText(GD, GD->KR7.ED.StatusInitText, std::move(text));
}

// Starts one thread; a start that times out is also the protocol's start
// status, its text the line logged, and false.
static bool KR7_StartThread(TPGD GD, TGD_Thread *thread, TGD_ThreadRef &field, TKR7_OpenResult failure)
{
    const uint32_t pauses = GD_ThreadStartOrWarn(GD, thread, field, GD_THREAD_START_TIMEOUT);
    // A start that took GD_THREAD_START_PAUSES pauses or more counts as timed out.
    if (pauses < GD_THREAD_START_PAUSES)
        return true;
    char line[96];
    std::snprintf(line, sizeof line, GD_THREAD_START_TIMEOUT, thread->Info.Letter, pauses);
    KR7_SetStatusInit(GD, failure, PL_Utf8ToUnicode(line));
    return false;
}

static void KR7_SetDirections(TPGD GD, bool on)
{
    TUSB_ED &link = GD->USB.ED;
    for (TGD_Flag *flag : {&link.StartAI, &link.StartAO, &link.StartBI, &link.StartBO})
        GD_Switch(*flag, on);
}

TKR7_OpenResult KR7_Open(TPGD GD)
{
    KR7_ResetData(GD);
    TKR7_ID &id = GD->KR7.ID;
    if (!KR7_StartThread(GD, new TKR7_ThreadA, id.ThreadA, KR7_OPEN_THREAD_A))
        return KR7_OPEN_THREAD_A;
    if (!KR7_StartThread(GD, new TKR7_ThreadB, id.ThreadB, KR7_OPEN_THREAD_B))
        return KR7_OPEN_THREAD_B;
    KR7_SetDirections(GD, true);
    KR7_SetStatusInit(GD, KR7_OPEN_OK, u"OK");
    return KR7_OPEN_OK;
}

uint32_t KR7_Done(TPGD GD)
{
    KR7_SetDirections(GD, false);
    GD_ThreadStop(GD->KR7.ID.ThreadB);
    GD_ThreadStop(GD->KR7.ID.ThreadA);
    KR7_SetStatusInit(GD, KR7_OPEN_OK, u"OK");
    return 0;
}

LOG_DEFINE_HELPER(KR7_Log, LOG_KR7, LOG_TAG_KR7)
