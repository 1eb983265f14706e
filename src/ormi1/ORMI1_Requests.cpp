#include "ormi1/ORMI1_Requests.h"

#include <cstring>
#include <limits>
#include <mutex>

#include "kr7/M_KR7.h"
#include "log/M_Log.h"
#include "ormi1/M_ORMI1.h"
#include "ormi1/ORMI1_Common.h"

namespace {

// The flags of one forward: the request and the protocol record it goes to.
struct TORMI1_Forward {
    TGD_Word *Stav;
    TGD_Word *Status;
    TGD_Word *PovelStav;
    TGD_Word *PovelGeneration;
    TGD_Word *PovelStatus;
};

template <typename Request, typename Povel>
TORMI1_Forward ForwardOf(Request &request, Povel &povel)
{
    return TORMI1_Forward{&request.Stav, &request.Status, &povel.Stav, &povel.Generation, &povel.Status};
}

// The completion callback a command request asks thread C for.
struct TORMI1_Completion {
    TORMI1_CallBack TORMI1_ThreadC::*Slot;
    uint32_t TypeCB;
    bool AfterTimeout;  // a device command is reported also when it timed out
    uint32_t (*CommandID)(TPGD GD);
};

struct TORMI1_Request {
    const char *Name;  // as in "Thread A - povel <Name>"
    TORMI1_Forward (*Records)(TPGD GD);
    void (*Prepare)(TPGD GD);     // clears the results, copies the inputs
    void (*CopyBack)(TPGD GD);    // results of a completed forward
    uint32_t (*OwnTimeout)(TPGD GD);  // added to the wait of 1100 ms
    const TORMI1_Completion *Completion;
};

// ---- What the requests differ in --------------------------------------------------

void ClearTexts(TPGD GD, TKR7_PovelInfo &info)
{
    GD_SetText(GD, info.Typ, {});
    GD_SetText(GD, info.VyrCislo, {});
    for (std::u16string &text : info.Text)
        GD_SetText(GD, text, {});
}

void CopyInfo(TPGD GD, TKR7_PovelInfo &to, const TKR7_PovelInfo &from)
{
    GD_SetText(GD, to.Typ, GD_GetText(GD, from.Typ));
    GD_SetText(GD, to.VyrCislo, GD_GetText(GD, from.VyrCislo));
    for (uint32_t i = 0; i < GD_INFO_TEXTS; ++i)
        GD_SetText(GD, to.Text[i], GD_GetText(GD, from.Text[i]));
}

// Every field but the flag and the executor's request number.
void CopyPovel(TKR7_PovelXX &to, const TKR7_PovelXX &from)
{
    GD_StoreAll(to.Dotaz, from.Dotaz, sizeof to.Dotaz);
    to.DotazPocet.store(from.DotazPocet.load(std::memory_order_relaxed), std::memory_order_relaxed);
    GD_StoreAll(to.Odpoved, from.Odpoved, sizeof to.Odpoved);
    to.OdpovedPocet.store(from.OdpovedPocet.load(std::memory_order_relaxed), std::memory_order_relaxed);
    to.Timeout.store(from.Timeout.load(std::memory_order_relaxed), std::memory_order_relaxed);
    to.Status.store(from.Status.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

void Nothing(TPGD) {}
uint32_t NoOwnTimeout(TPGD) { return 0; }

// ---- Each request's records, preparation, copy back and own time-out ------------

TORMI1_Forward ImpRecords(TPGD GD) { return ForwardOf(GD->ORMI1.Modul.Imp, GD->KR7.ED.PovelImp); }
void ImpClear(TPGD GD) { GD_StoreImplementace(GD->ORMI1.Modul.Imp.Implementace, TKR7_Implementace{}); }
void ImpCopyBack(TPGD GD)
{
    GD_StoreImplementace(GD->ORMI1.Modul.Imp.Implementace, GD->KR7.ED.PovelImp.Implementace);
}

TORMI1_Forward InfoRecords(TPGD GD) { return ForwardOf(GD->ORMI1.Modul.Info, GD->KR7.ED.PovelInfo); }
void InfoClear(TPGD GD) { ClearTexts(GD, GD->ORMI1.Modul.Info); }
void InfoCopyBack(TPGD GD) { CopyInfo(GD, GD->ORMI1.Modul.Info, GD->KR7.ED.PovelInfo); }

TORMI1_Forward StartFWRecords(TPGD GD) { return ForwardOf(GD->ORMI1.Modul.StartFW, GD->KR7.ED.PovelStartFW); }

TORMI1_Forward ResetRecords(TPGD GD) { return ForwardOf(GD->ORMI1.Modul.Reset, GD->KR7.ED.PovelReset); }

// GetStatus asks the module's Info and keeps only its own copy of the answer.
TORMI1_Forward GetStatusRecords(TPGD GD) { return ForwardOf(GD->ORMI1.Modul.GetStatus, GD->KR7.ED.PovelInfo); }
void GetStatusClear(TPGD GD) { ClearTexts(GD, GD->ORMI1.Modul.GetStatus); }
void GetStatusCopyBack(TPGD GD) { CopyInfo(GD, GD->ORMI1.Modul.GetStatus, GD->KR7.ED.PovelInfo); }

TORMI1_Forward SendRecords(TPGD GD) { return ForwardOf(GD->ORMI1.Modul.Send.PovelXX, GD->KR7.ED.PovelXX); }
void SendPrepare(TPGD GD)
{
    GD->ORMI1.Modul.Send.PovelXX.OdpovedPocet.store(0, std::memory_order_relaxed);
    CopyPovel(GD->KR7.ED.PovelXX, GD->ORMI1.Modul.Send.PovelXX);
}
void SendCopyBack(TPGD GD)
{
    CopyPovel(GD->ORMI1.Modul.Send.PovelXX, GD->KR7.ED.PovelXX);
    ORMI1_VerifySendResponse(GD);
}
uint32_t SendTimeout(TPGD GD) { return GD->ORMI1.Modul.Send.PovelXX.Timeout.load(std::memory_order_relaxed); }
uint32_t SendCommandID(TPGD GD) { return GD_Load(GD->ORMI1.Modul.Send.CommandID); }

TORMI1_Forward SendKR7Records(TPGD GD) { return ForwardOf(GD->ORMI1.Modul.SendKR7.PovelRAW, GD->KR7.ED.PovelRAW); }
void SendKR7Prepare(TPGD GD) { CopyPovel(GD->KR7.ED.PovelRAW, GD->ORMI1.Modul.SendKR7.PovelRAW); }
void SendKR7CopyBack(TPGD GD)
{
    CopyPovel(GD->ORMI1.Modul.SendKR7.PovelRAW, GD->KR7.ED.PovelRAW);
    ORMI1_CopySendKR7Response(GD);
}
uint32_t SendKR7Timeout(TPGD GD) { return GD->ORMI1.Modul.SendKR7.PovelRAW.Timeout.load(std::memory_order_relaxed); }
uint32_t SendKR7CommandID(TPGD GD) { return GD_Load(GD->ORMI1.Modul.SendKR7.CommandID); }

const TORMI1_Completion SendCompletion{
    .Slot = &TORMI1_ThreadC::CB_Send,
    .TypeCB = VELTA3_CALLBACK_COMMAND,
    .AfterTimeout = true,
    .CommandID = SendCommandID,
};
const TORMI1_Completion SendKR7Completion{
    .Slot = &TORMI1_ThreadC::CB_SendKR7,
    .TypeCB = VELTA3_CALLBACK_KR7COMMAND,
    .AfterTimeout = false,
    .CommandID = SendKR7CommandID,
};

// In the order thread A serves them.
const TORMI1_Request Requests[] = {
    {.Name = "Implementace", .Records = ImpRecords, .Prepare = ImpClear, .CopyBack = ImpCopyBack,
     .OwnTimeout = NoOwnTimeout, .Completion = nullptr},
    {.Name = "Info", .Records = InfoRecords, .Prepare = InfoClear, .CopyBack = InfoCopyBack,
     .OwnTimeout = NoOwnTimeout, .Completion = nullptr},
    {.Name = "StartFW", .Records = StartFWRecords, .Prepare = Nothing, .CopyBack = Nothing,
     .OwnTimeout = NoOwnTimeout, .Completion = nullptr},
    {.Name = "Reset", .Records = ResetRecords, .Prepare = Nothing, .CopyBack = Nothing,
     .OwnTimeout = NoOwnTimeout, .Completion = nullptr},
    {.Name = "GetStatus", .Records = GetStatusRecords, .Prepare = GetStatusClear, .CopyBack = GetStatusCopyBack,
     .OwnTimeout = NoOwnTimeout, .Completion = nullptr},
    {.Name = "Send", .Records = SendRecords, .Prepare = SendPrepare, .CopyBack = SendCopyBack,
     .OwnTimeout = SendTimeout, .Completion = &SendCompletion},
    {.Name = "SendKR7", .Records = SendKR7Records, .Prepare = SendKR7Prepare, .CopyBack = SendKR7CopyBack,
     .OwnTimeout = SendKR7Timeout, .Completion = &SendKR7Completion},
};

// ---- The forward ----------------------------------------------------------------------

void Line(uint32_t severity, const TORMI1_Request &r, const char *suffix)
{
    Log_Printf(LOG_ORMI1 | severity, LOG_TAG_ORMI1, "Thread A - povel %s%s", r.Name, suffix);
}

// 1100 ms plus the command's own time-out, the sum held at the largest value.
uint32_t WaitLimit(uint32_t ownTimeout)
{
    constexpr uint32_t largest = std::numeric_limits<uint32_t>::max();
    return ownTimeout > largest - ORMI1_REQUEST_TIMEOUT ? largest : ownTimeout + ORMI1_REQUEST_TIMEOUT;
}

void PostCallback(TPGD GD, const TORMI1_Request &r, uint32_t commandID)
{
    Line(LOG_INFO, r, " - callback");
    auto *c = static_cast<TORMI1_ThreadC *>(GD->ORMI1.ID.ThreadC.load(std::memory_order_acquire));
    if (!c)
        return;
    std::lock_guard<std::mutex> lock(c->CallBackLock);
    TORMI1_CallBack &slot = c->*r.Completion->Slot;
    slot.CommandID = commandID;
    slot.TypeCB = r.Completion->TypeCB;
    slot.Volat = true;
}

// Forwards one raised request and waits for it; false when the thread must
// stop serving (told to terminate or held).
bool Serve(TPGD GD, const TORMI1_Request &r, const TGD_Thread &self)
{
    const TORMI1_Forward f = r.Records(GD);
    Line(LOG_INFO, r, "");
    // Taken now: once Stav falls, the application may post the next command.
    const uint32_t commandID = r.Completion ? r.Completion->CommandID(GD) : 0;
    r.Prepare(GD);
    GD_Raise(*f.PovelStav);
    const TORMI1_Wait waited = ORMI1_WaitWhileRaised({f.PovelStav}, WaitLimit(r.OwnTimeout(GD)), &self);
    if (waited == ORMI1_WAIT_LEFT) {
        // A stop leaves the request raised; a hold gives the forward up, the
        // holder resets the request.
        if (!self.Terminated())
            KR7_AbandonPovel(GD, *f.PovelStav, *f.PovelGeneration);
        return false;
    }
    const bool timedOut = waited == ORMI1_WAIT_TIMEOUT;
    if (timedOut) {
        Line(LOG_WARNING, r, " - TIMEOUT");
        KR7_AbandonPovel(GD, *f.PovelStav, *f.PovelGeneration);
        f.Status->store(ORMI1_STATUS_TIMEOUT, std::memory_order_relaxed);
    } else {
        // The copy may judge the answer and fail the request after all.
        f.Status->store(f.PovelStatus->load(std::memory_order_relaxed), std::memory_order_relaxed);
        r.CopyBack(GD);
    }
    GD_Lower(*f.Stav);
    if (r.Completion && (!timedOut || r.Completion->AfterTimeout))
        PostCallback(GD, r, commandID);
    Line(LOG_INFO, r, " - OK");
    return true;
}

// Takes a pending slot and clears it in one step; false when none is pending.
bool TakeSlot(TORMI1_ThreadC &thread, TORMI1_CallBack &slot, TORMI1_CallBack &taken)
{
    std::lock_guard<std::mutex> lock(thread.CallBackLock);
    if (!slot.Volat)
        return false;
    taken = slot;
    slot.Volat = false;
    return true;
}

void Deliver(TORMI1_ThreadC &thread, TORMI1_CallBack &slot, const char *name)
{
    TPGD GD = thread.GD;
    const TORMI1_DriverCallback callback = GD->ORMI1.ID.DrvCallback.load(std::memory_order_acquire);
    TORMI1_CallBack taken{};
    if (!callback || !TakeSlot(thread, slot, taken))
        return;
    Log_Printf(LOG_ORMI1 | LOG_INFO, LOG_TAG_ORMI1, "Thread C - callback %s", name);
    callback(GD->Global.HNDL, taken.TypeCB, taken.CommandID);
    Log_Printf(LOG_ORMI1 | LOG_INFO, LOG_TAG_ORMI1, "Thread C - callback %s - OK", name);
}

}  // namespace

void ORMI1_ServeRequests(TPGD GD, const TGD_Thread &self)
{
    for (const TORMI1_Request &r : Requests) {
        if (self.Terminated() || GD_ThreadHeld(&self))
            return;
        if (GD_Raised(*r.Records(GD).Stav) && !Serve(GD, r, self))
            return;
    }
}

void ORMI1_DeliverCallbacks(TORMI1_ThreadC &thread)
{
    Deliver(thread, thread.CB_Send, "Send");
    if (!thread.Terminated())
        Deliver(thread, thread.CB_SendKR7, "SendKR7");
}
