#include "ormi1/ORMI1_Requests.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>

#include "kr7/M_KR7.h"
#include "log/M_Log.h"
#include "ormi1/M_ORMI1.h"
#include "ormi1/ORMI1_Common.h"
#include "platform/platform_seams.h"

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
    TORMI1_CallBack TORMI1_ThreadC::*Post;  // where thread A posts it
    uint32_t TypeCB;
    bool AfterTimeout;  // a device command is reported also when it timed out
};

// Prepare and CopyBack run under the request's lock (RequestLock); CopyBack
// gets the protocol layer's Status and returns the request's.  A step a
// request has no use for is null.
struct TORMI1_Request {
    const char *Name;  // as in "Thread A - povel <Name>"
    TORMI1_Forward (*Records)(TPGD GD);
    TORMI1_CommandSlot (*Slot)(TPGD GD);  // a command's slot; null: a query
    void (*Prepare)(TPGD GD);  // clears the results, copies the inputs
    uint32_t (*CopyBack)(TPGD GD, uint32_t status);  // results of a completed forward; null: Status alone
    uint32_t (*OwnTimeout)(TPGD GD);  // added to the wait of 1100 ms; null: none
    const TORMI1_Completion *Completion;  // null: no callback
};

// ---- What the requests differ in --------------------------------------------------

// Binds a request's results to its Status: a command's slot lock, else
// the record's, under which Open's reset empties the queries' results.
TGD_Lock &RequestLock(TPGD GD, const TORMI1_Request &r)
{
    return r.Slot ? *r.Slot(GD).Lock : GD->TextAndResultLock;
}

void ClearTexts(TKR7_PovelInfo &info)
{
    info.Typ.clear();
    info.VyrCislo.clear();
    for (std::u16string &text : info.Text)
        text.clear();
}

void CopyInfo(TKR7_PovelInfo &to, const TKR7_PovelInfo &from)
{
    to.Typ = GD_TextUnderLock(from.Typ);
    to.VyrCislo = GD_TextUnderLock(from.VyrCislo);
    for (uint32_t i = 0; i < GD_INFO_TEXTS; ++i)
        to.Text[i] = GD_TextUnderLock(from.Text[i]);
}

void CopyWord(TGD_Word &to, const TGD_Word &from)
{
    GD_Store(to, GD_Load(from));
}

// The first count bytes of a 1000-byte buffer; a count beyond it copies the whole.
void CopyBytes(TKR7_BufA &to, const TKR7_BufA &from, const TGD_Word &count)
{
    GD_StoreAll(to, from, std::min<size_t>(GD_Load(count), sizeof to));
}

// Down to the protocol record: the query with its count, the expected answer
// length, the time-out and the request's Status (none yet).
void ForwardPovel(TKR7_PovelXX &to, const TKR7_PovelXX &from)
{
    CopyBytes(to.Dotaz, from.Dotaz, from.DotazPocet);
    CopyWord(to.DotazPocet, from.DotazPocet);
    CopyWord(to.OdpovedPocet, from.OdpovedPocet);
    CopyWord(to.Timeout, from.Timeout);
    CopyWord(to.Status, from.Status);
}

// Back from the protocol record: the answer's length, and its bytes when
// the protocol layer answered (GD_STATUS_OK); a failed command leaves the
// request's bytes as they were.
void CopyBackPovel(TKR7_PovelXX &to, const TKR7_PovelXX &from, uint32_t status)
{
    if (status == GD_STATUS_OK)
        CopyBytes(to.Odpoved, from.Odpoved, from.OdpovedPocet);
    CopyWord(to.OdpovedPocet, from.OdpovedPocet);
}

// ---- Each request's records, preparation, copy back and own time-out ------------

TORMI1_Forward ImpRecords(TPGD GD) { return ForwardOf(GD->ORMI1.Modul.Imp, GD->KR7.ED.PovelImp); }
void ImpClear(TPGD GD) { GD_StoreImplementace(GD->ORMI1.Modul.Imp.Implementace, TKR7_Implementace{}); }
uint32_t ImpCopyBack(TPGD GD, uint32_t status)
{
    GD_StoreImplementace(GD->ORMI1.Modul.Imp.Implementace, GD->KR7.ED.PovelImp.Implementace);
    return status;
}

TORMI1_Forward InfoRecords(TPGD GD) { return ForwardOf(GD->ORMI1.Modul.Info, GD->KR7.ED.PovelInfo); }
void InfoClear(TPGD GD) { ClearTexts(GD->ORMI1.Modul.Info); }
uint32_t InfoCopyBack(TPGD GD, uint32_t status)
{
    CopyInfo(GD->ORMI1.Modul.Info, GD->KR7.ED.PovelInfo);
    return status;
}

TORMI1_Forward StartFWRecords(TPGD GD) { return ForwardOf(GD->ORMI1.Modul.StartFW, GD->KR7.ED.PovelStartFW); }

TORMI1_Forward ResetRecords(TPGD GD) { return ForwardOf(GD->ORMI1.Modul.Reset, GD->KR7.ED.PovelReset); }

// GetStatus asks the module's Info and keeps only its own copy of the answer.
TORMI1_Forward GetStatusRecords(TPGD GD) { return ForwardOf(GD->ORMI1.Modul.GetStatus, GD->KR7.ED.PovelInfo); }
void GetStatusClear(TPGD GD) { ClearTexts(GD->ORMI1.Modul.GetStatus); }
uint32_t GetStatusCopyBack(TPGD GD, uint32_t status)
{
    CopyInfo(GD->ORMI1.Modul.GetStatus, GD->KR7.ED.PovelInfo);
    return status;
}

TORMI1_Forward SendRecords(TPGD GD) { return ForwardOf(GD->ORMI1.Modul.Send.PovelXX, GD->KR7.ED.PovelXX); }
void SendPrepare(TPGD GD)
{
    GD_Store(GD->ORMI1.Modul.Send.PovelXX.OdpovedPocet, 0);
    ForwardPovel(GD->KR7.ED.PovelXX, GD->ORMI1.Modul.Send.PovelXX);
}
uint32_t SendCopyBack(TPGD GD, uint32_t status)
{
    CopyBackPovel(GD->ORMI1.Modul.Send.PovelXX, GD->KR7.ED.PovelXX, status);
    return ORMI1_VerifySendResponse(GD, status);
}
uint32_t SendTimeout(TPGD GD) { return GD_Load(GD->ORMI1.Modul.Send.PovelXX.Timeout); }

TORMI1_Forward SendKR7Records(TPGD GD) { return ForwardOf(GD->ORMI1.Modul.SendKR7.PovelRAW, GD->KR7.ED.PovelRAW); }
void SendKR7Prepare(TPGD GD) { ForwardPovel(GD->KR7.ED.PovelRAW, GD->ORMI1.Modul.SendKR7.PovelRAW); }
uint32_t SendKR7CopyBack(TPGD GD, uint32_t status)
{
    CopyBackPovel(GD->ORMI1.Modul.SendKR7.PovelRAW, GD->KR7.ED.PovelRAW, status);
    ORMI1_CopySendKR7Response(GD);
    return status;
}
uint32_t SendKR7Timeout(TPGD GD) { return GD_Load(GD->ORMI1.Modul.SendKR7.PovelRAW.Timeout); }

const TORMI1_Completion SendCompletion{
    .Post = &TORMI1_ThreadC::CB_Send,
    .TypeCB = VELTA3_CALLBACK_COMMAND,
    .AfterTimeout = true,
};
const TORMI1_Completion SendKR7Completion{
    .Post = &TORMI1_ThreadC::CB_SendKR7,
    .TypeCB = VELTA3_CALLBACK_KR7COMMAND,
    .AfterTimeout = false,
};

const TORMI1_Request SendRequest{.Name = "Send", .Records = SendRecords, .Slot = ORMI1_SendSlot,
                                 .Prepare = SendPrepare, .CopyBack = SendCopyBack, .OwnTimeout = SendTimeout,
                                 .Completion = &SendCompletion};
const TORMI1_Request SendKR7Request{.Name = "SendKR7", .Records = SendKR7Records, .Slot = ORMI1_SendKR7Slot,
                                    .Prepare = SendKR7Prepare, .CopyBack = SendKR7CopyBack,
                                    .OwnTimeout = SendKR7Timeout, .Completion = &SendKR7Completion};

// In the order thread A serves them.
const TORMI1_Request Requests[] = {
    {.Name = "Implementace", .Records = ImpRecords, .Slot = nullptr, .Prepare = ImpClear,
     .CopyBack = ImpCopyBack, .OwnTimeout = nullptr, .Completion = nullptr},
    {.Name = "Info", .Records = InfoRecords, .Slot = nullptr, .Prepare = InfoClear, .CopyBack = InfoCopyBack,
     .OwnTimeout = nullptr, .Completion = nullptr},
    {.Name = "StartFW", .Records = StartFWRecords, .Slot = nullptr, .Prepare = nullptr, .CopyBack = nullptr,
     .OwnTimeout = nullptr, .Completion = nullptr},
    {.Name = "Reset", .Records = ResetRecords, .Slot = nullptr, .Prepare = nullptr, .CopyBack = nullptr,
     .OwnTimeout = nullptr, .Completion = nullptr},
    {.Name = "GetStatus", .Records = GetStatusRecords, .Slot = nullptr, .Prepare = GetStatusClear,
     .CopyBack = GetStatusCopyBack, .OwnTimeout = nullptr, .Completion = nullptr},
    SendRequest,
    SendKR7Request,
};

// ---- The forward ----------------------------------------------------------------------

void Line(uint32_t severity, const TORMI1_Request &r, const char *suffix)
{
    ORMI1_Log(severity, "Thread A - povel %s%s", r.Name, suffix);
}

// 1100 ms plus the command's own time-out, the sum held at the largest value.
uint32_t WaitLimit(TPGD GD, const TORMI1_Request &r)
{
    constexpr uint32_t largest = std::numeric_limits<uint32_t>::max();
    const uint32_t own = r.OwnTimeout ? r.OwnTimeout(GD) : 0;
    return own > largest - ORMI1_REQUEST_TIMEOUT ? largest : own + ORMI1_REQUEST_TIMEOUT;
}

// The request's Status after a forward the protocol layer completed.
uint32_t CopiedBack(TPGD GD, const TORMI1_Request &r, uint32_t status)
{
    return r.CopyBack ? r.CopyBack(GD, status) : status;
}

void PostCallback(TPGD GD, const TORMI1_Request &r, uint32_t commandID)
{
    Line(LOG_INFO, r, " - callback");
    auto *c = static_cast<TORMI1_ThreadC *>(GD->ORMI1.ID.ThreadC.load(std::memory_order_acquire));
    if (!c)
        return;
    TGD_Guard lock(c->CallBackLock);
    TORMI1_CallBack &post = c->*r.Completion->Post;
    post.CommandID = commandID;
    post.TypeCB = r.Completion->TypeCB;
    post.Volat = true;
}

// Under the request's lock, with the time-out's Status: its line comes first.
void TimedOut(const TORMI1_Request &r) { Line(LOG_WARNING, r, " - TIMEOUT"); }

// A request that has ended: the callback its kind asks for, then its final line.
void Ended(TPGD GD, const TORMI1_Request &r, bool timedOut, uint32_t commandID)
{
    if (r.Completion && (!timedOut || r.Completion->AfterTimeout))
        PostCallback(GD, r, commandID);
    Line(LOG_INFO, r, " - OK");
}

// How a forward ended for its request.
struct TORMI1_Outcome {
    bool Dropped;  // an Open's reset had ended the request already
    uint32_t CommandID;
    std::exception_ptr Failure;  // of the copy back, which ended the request as failed
};

// The results, then Status, then the flag, as one step for the readers of
// the results and for Open's reset.  A request that an Open has reset since
// it was forwarded has ended there: a later command may fill its slot.  The
// copy may judge the answer and fail the request after all; a copy that
// fails ends it as failed too, since the module has run the command.
TORMI1_Outcome StoreOutcome(TPGD GD, const TORMI1_Request &r, uint32_t resets, bool timedOut)
{
    const TORMI1_Forward f = r.Records(GD);
    TORMI1_Outcome o{};
    TGD_Guard lock(RequestLock(GD, r));
    if (ORMI1_Abandoned(GD, resets)) {
        o.Dropped = true;
        return o;
    }
    uint32_t status = GD_STATUS_TIMEOUT;
    if (timedOut) {
        TimedOut(r);
    } else {
        try {
            status = CopiedBack(GD, r, GD_Load(*f.PovelStatus));
        } catch (...) {
            status = GD_STATUS_FAILED;
            o.Failure = std::current_exception();
        }
    }
    GD_Store(*f.Status, status);
    GD_Lower(*f.Stav);
    // Taken with the result: once the lock is left, the next command may be posted.
    if (r.Slot)
        o.CommandID = GD_Load(*r.Slot(GD).CommandID);
    return o;
}

// Forwards one raised request and waits for it; false when the thread must
// stop serving (told to terminate or held).  A copy back that failed fails
// the pass once the request has ended.
bool Serve(const TORMI1_ThreadA &self, const TORMI1_Request &r)
{
    TPGD GD = self.GD;
    const TORMI1_Forward f = r.Records(GD);
    Line(LOG_INFO, r, "");
    uint32_t resets = 0;
    {
        // No result while the request is forwarded.
        TGD_Guard lock(RequestLock(GD, r));
        resets = ORMI1_ResetCount(GD);
        GD_Store(*f.Status, GD_STATUS_NONE);
        if (r.Prepare)
            r.Prepare(GD);
    }
    GD_Raise(*f.PovelStav);
    const TORMI1_Wait waited = ORMI1_WaitWhileRaised({f.PovelStav}, WaitLimit(GD, r), &self);
    if (waited == ORMI1_WAIT_LEFT) {
        // A stop leaves the request raised; a hold gives the forward up, the
        // holder resets the request.
        if (!self.Terminated())
            KR7_AbandonPovel(GD, *f.PovelStav, *f.PovelGeneration);
        return false;
    }
    PL_StallPoint(PL_STALL_FORWARD_WAITED);
    const bool timedOut = waited == ORMI1_WAIT_TIMEOUT;
    if (timedOut)
        KR7_AbandonPovel(GD, *f.PovelStav, *f.PovelGeneration);
    const TORMI1_Outcome o = StoreOutcome(GD, r, resets, timedOut);
    if (o.Dropped)
        return true;
    PL_StallPoint(PL_STALL_RESULT_STORED);
    Ended(GD, r, timedOut, o.CommandID);
    if (o.Failure)
        std::rethrow_exception(o.Failure);
    return true;
}

// A command that Open's reset found pending.
struct TORMI1_Pending {
    const TORMI1_Request *Request;
    bool Pending;
    uint32_t CommandID;
};

TORMI1_Pending PendingOf(TPGD GD, const TORMI1_Request &r)
{
    const TORMI1_CommandSlot slot = r.Slot(GD);
    return TORMI1_Pending{&r, GD_Raised(slot.Povel->Stav), GD_Load(*slot.CommandID)};
}

// Given up as by thread A: GD_STATUS_TIMEOUT under the command's own identifier.
void EndGivenUp(TPGD GD, const TORMI1_Pending &p)
{
    if (!p.Pending)
        return;
    const TORMI1_CommandSlot slot = p.Request->Slot(GD);
    TimedOut(*p.Request);
    GD_Store(slot.Povel->Status, GD_STATUS_TIMEOUT);
    GD_Store(*slot.CommandID, p.CommandID);
}

// Every 1 ms, the raised requests in their fixed order.  A pass ends early
// when the thread is told to terminate (a request being waited for then
// stays raised) or is held (the forward is given up).
void ThreadA_Pass(TORMI1_ThreadA &t)
{
    GD_Pause();
    for (const TORMI1_Request &r : Requests) {
        if (t.Terminated() || GD_ThreadHeld(&t))
            return;
        if (GD_Raised(*r.Records(t.GD).Stav) && !Serve(t, r))
            return;
    }
}

const TGD_ThreadInfo ThreadInfoA{LOG_ORMI1, LOG_TAG_ORMI1, 'A'};

}  // namespace

TORMI1_ThreadA::TORMI1_ThreadA() : TGD_Thread(ThreadInfoA) {}

void TORMI1_ThreadA::Execute() { GD_ThreadRun(*this, ThreadA_Pass); }

void ORMI1_ResetSection(TPGD GD)
{
    TORMI1_Pending pending[] = {{&SendRequest, false, 0}, {&SendKR7Request, false, 0}};
    {
        // Both command slots' locks, in GD_LOCK_ORDER.
        TGD_Guard send(RequestLock(GD, SendRequest));
        TGD_Guard raw(RequestLock(GD, SendKR7Request));
        for (TORMI1_Pending &p : pending)
            p = PendingOf(GD, *p.Request);
        GD_ResetORMI1(GD, true);
        for (const TORMI1_Pending &p : pending)
            EndGivenUp(GD, p);
    }
    // The old callback is dropped by now: thread C delivers to the new one.
    for (const TORMI1_Pending &p : pending)
        if (p.Pending)
            Ended(GD, *p.Request, true, p.CommandID);
}
