// A pass tests the terminate request after each step, and a step after its
// bridge call, so that bytes just read are dropped; the loops test it before
// every pass.  Thread B's pass also ends when its status query or its write
// failed.
#include "usb/USB_Threads.h"

#include <algorithm>

#include "log/M_Log.h"
#include "state/GD_Ring.h"
#include "usb/M_USB.h"
#include "usb/USB_Channels.h"
#include "usb/USB_Rings.h"

namespace {

const TGD_ThreadInfo ThreadInfoA{LOG_USB, LOG_TAG_USB, 'A'};
const TGD_ThreadInfo ThreadInfoB{LOG_USB, LOG_TAG_USB, 'B'};

void SetErrorBit(TPGD GD, uint32_t bit) { GD_SetBits(GD->USB.ED.ChybaThread, bit); }

void Fault(TPGD GD, uint32_t bit, const char *what, uint32_t status)
{
    SetErrorBit(GD, bit);
    USB_Log(LOG_WARNING, "%s - Status=0x%08X", what, status);
}

// What a step's bridge call came to.  Cut short: the thread is to end, and
// nothing of the call is kept.
enum TUSB_CallResult { USB_CALL_DONE, USB_CALL_FAILED, USB_CALL_CUT_SHORT };

// The queue levels into t.Rx and t.Tx; a failed query sets its bit and is
// logged, and leaves them as they were.
template <typename Thread>
TUSB_CallResult QueryQueues(Thread &t, uint32_t (*pocetDat)(TPGD, uint32_t &, uint32_t &), uint32_t bit,
                            const char *what)
{
    TPGD GD = t.GD;
    uint32_t rx = 0, tx = 0;
    const uint32_t status = pocetDat(GD, rx, tx);
    if (t.Terminated())
        return USB_CALL_CUT_SHORT;
    if (status != FT_OK) {
        Fault(GD, bit, what, status);
        return USB_CALL_FAILED;
    }
    t.Rx = rx;
    t.Tx = tx;
    return USB_CALL_DONE;
}

// ---- Thread A --------------------------------------------------------------

void ThreadA_Read(TUSB_ThreadA &t)
{
    TPGD GD = t.GD;
    TUSB_KZA &kzai = GD->USB.ID.KZAI;
    const uint32_t volno = GD_RingFree(kzai);
    if (t.Rx == 0 || volno == 0)
        return;
    const uint32_t n = std::min({t.Rx, uint32_t{FTDI_A_MAX_BYTES}, volno});
    uint32_t got = 0;
    const uint32_t status = FTDI_A_Cteni(GD, t.Buf, n, got);
    if (t.Terminated())
        return;
    if (status == FT_OK) {
        uint32_t put = 0;
        USB_WriteKZA(kzai, t.Buf, got, put);
    } else {
        Fault(GD, USB_ERROR_A_READ, "Thread AI - chyba FTDI_A_Cteni", status);
    }
    USB_Log(LOG_DETAIL, "Thread AI - pocet/precist/precteno = %u/%u/%u, KZAI pocet/volno = %u/%u", t.Rx, n, got,
            GD_RingCount(kzai), GD_RingFree(kzai));
}

// After a failed query the pass goes on with its output step.
void ThreadA_Input(TUSB_ThreadA &t)
{
    if (GD_On(t.GD->USB.ED.StartAI) &&
        QueryQueues(t, FTDI_A_PocetDat, USB_ERROR_A_READ, "Thread AI - chyba FTDI_A_PocetDat") == USB_CALL_DONE)
        ThreadA_Read(t);
}

// One write attempt of what waits in KZAO; what the bridge did not take
// stays.
TUSB_CallResult ThreadA_Write(TUSB_ThreadA &t, uint32_t m)
{
    TPGD GD = t.GD;
    TUSB_KZA &kzao = GD->USB.ID.KZAO;
    GD_RingPeek(kzao, t.Buf, m);
    uint32_t w = 0;
    const uint32_t status = FTDI_A_Zapis(GD, t.Buf, m, w);
    if (t.Terminated())
        return USB_CALL_CUT_SHORT;
    if (status != FT_OK) {
        Fault(GD, USB_ERROR_A_WRITE, "Thread AO - chyba FTDI_A_Zapis", status);
        return USB_CALL_FAILED;
    }
    if (w > 0) {
        GD_RingSkip(kzao, w);
        USB_Log(LOG_DETAIL, "Thread AO - zapsat/zapsano = %u/%u, KZAO pocet/volno = %u/%u", m, w, GD_RingCount(kzao),
                GD_RingFree(kzao));
    }
    return USB_CALL_DONE;
}

// A send request is served by one write attempt, failed or not.
void ThreadA_Output(TUSB_ThreadA &t)
{
    TUSB_ID &id = t.GD->USB.ID;
    if (!GD_On(t.GD->USB.ED.StartAO) || !GD_On(id.VyslatAO))
        return;
    const uint32_t m = std::min(GD_RingCount(id.KZAO), uint32_t{FTDI_A_MAX_BYTES});
    if (m > 0 && ThreadA_Write(t, m) == USB_CALL_CUT_SHORT)
        return;
    GD_Switch(id.VyslatAO, false);
}

void ThreadA_Pause(const TUSB_ThreadA &t)
{
    TPGD GD = t.GD;
    const TUSB_ED &ed = GD->USB.ED;
    const bool busy = (GD_On(ed.StartAI) && t.Rx > 0) || (GD_On(ed.StartAO) && GD_RingCount(GD->USB.ID.KZAO) > 0);
    if (!busy)
        GD_Pause();
}

void ThreadA_Pass(TUSB_ThreadA &t)
{
    ThreadA_Input(t);
    if (t.Terminated())
        return;
    ThreadA_Output(t);
    if (t.Terminated())
        return;
    ThreadA_Pause(t);
}

// ---- Thread B --------------------------------------------------------------

// The queue levels, logged when there is traffic.
TUSB_CallResult ThreadB_Status(TUSB_ThreadB &t)
{
    TPGD GD = t.GD;
    const TUSB_CallResult query = QueryQueues(t, FTDI_B_PocetDat, USB_ERROR_B_READ, "Thread B  - chyba FTDI_B_PocetDat");
    if (query != USB_CALL_DONE)
        return query;
    USB_DrainSeen(t.Drain, PL_TimeNs(), t.Tx);
    if (t.Rx > 0 || t.Tx > 0) {
        const TUSB_KZB &id = GD->USB.ID.KZBI;
        const TUSB_KZB &ed = GD->USB.ED.KZBI;
        USB_Log(LOG_DETAIL,
                "Thread B  - FrontaRx/FrontaTx = %u / %u, GD.USB.ID.KZBI.Pocet/Volno = %u / %u, "
                "GD.USB.ED.KZBI.Pocet/Volno = %u / %u",
                t.Rx, t.Tx, GD_RingCount(id), GD_RingFree(id), GD_RingCount(ed), GD_RingFree(ed));
    }
    return USB_CALL_DONE;
}

// The receive queue is drained also while input is off; the bytes are dropped then.
void ThreadB_Read(TUSB_ThreadB &t)
{
    TPGD GD = t.GD;
    TUSB_KZB &kzbi = GD->USB.ID.KZBI;
    const uint32_t volno = GD_RingFree(kzbi);
    if (t.Rx == 0 || volno == 0)
        return;
    uint32_t got = 0;
    const uint32_t status = FTDI_B_Cteni(GD, t.Buf, std::min(t.Rx, volno), got);
    if (t.Terminated())
        return;
    if (status != FT_OK) {
        Fault(GD, USB_ERROR_B_READ, "Thread BI - chyba FTDI_B_Cteni", status);
        return;
    }
    if (GD_On(GD->USB.ED.StartBI)) {
        uint32_t put = 0;
        USB_WriteKZB(kzbi, t.Buf, got, put);
    } else {
        USB_ClearKZB(kzbi);
    }
}

void ThreadB_HandOver(TPGD GD)
{
    TUSB_KZB &kzbi = GD->USB.ID.KZBI;
    if (GD_RingCount(kzbi) == 0)
        return;
    if (GD_On(GD->USB.ED.StartBI)) {
        uint32_t moved = 0;
        USB_Presun_KZBI_ID_ED(GD, moved);
        if (moved > 0)
            PL_EventSignal(GD->KR7.ED.WakeB);  // work for the protocol stream thread
    } else {
        USB_ClearKZB(kzbi);
    }
}

// The input step: the bridge's bytes into ID.KZBI, whole packets on to the
// protocol stream thread.  What remains is whether the thread is behind
// the stream: the bridge held more than a packet, and ID.KZBI has room for
// more (a full one waits for the protocol stream thread to take the batch
// before it, whose room signal ends the pause).  Dropped input hurries
// nothing.
bool ThreadB_Input(TUSB_ThreadB &t)
{
    ThreadB_Read(t);
    if (t.Terminated())
        return false;
    ThreadB_HandOver(t.GD);
    return GD_On(t.GD->USB.ED.StartBI) && t.Rx > GD_PACKET_SIZE && GD_RingFree(t.GD->USB.ID.KZBI) > 0;
}

void ThreadB_TakeBatch(TPGD GD)
{
    TUSB_ED &ed = GD->USB.ED;
    if (GD_On(ed.StartBO) && GD_On(ed.DataKZBO) && GD_RingCount(GD->USB.ID.KZBO) == 0) {
        USB_Presun_KZBO_ED_ID(GD);
        GD_Switch(ed.DataKZBO, false);
        PL_EventSignal(GD->KR7.ED.WakeB);  // room for the next output batch
    }
}

// At most one packet, and only while the bridge's transmit queue holds at
// most its room (USB_Drain.h): the next packet waits there behind those
// draining, so a wake that comes late costs the output no pace.  `left`:
// the bytes in ID.KZBO for the bridge, none while output is off.
TUSB_CallResult ThreadB_Write(TUSB_ThreadB &t, uint32_t &left)
{
    TPGD GD = t.GD;
    TUSB_KZB &kzbo = GD->USB.ID.KZBO;
    left = GD_On(GD->USB.ED.StartBO) ? GD_RingCount(kzbo) : 0;
    if (left == 0 || t.Tx > USB_DrainRoom(t.Drain))
        return USB_CALL_DONE;
    const uint32_t m = std::min(left, uint32_t{GD_PACKET_SIZE});
    GD_RingPeek(kzbo, t.Buf, m);
    uint32_t w = 0;
    const uint32_t status = FTDI_B_Zapis(GD, t.Buf, m, w);
    if (t.Terminated())
        return USB_CALL_CUT_SHORT;
    if (status != FT_OK) {
        SetErrorBit(GD, USB_ERROR_B_WRITE);
        // Not Fault's "Status=0x" form: this line has always shown the bare digits, and log readers match it so.
        USB_Log(LOG_WARNING, "Thread BO - chyba FTDI_B_Zapis - %08X", status);
        return USB_CALL_FAILED;
    }
    if (w == 0)
        return USB_CALL_DONE;
    USB_DrainWritten(t.Drain, w);
    GD_Capture(GD, GD->Global.Diag_FSDAFT, t.Buf, std::min(w, m));
    GD_RingSkip(kzbo, w);
    const TUSB_KZB &ed = GD->USB.ED.KZBO;
    USB_Log(LOG_DETAIL, "Thread BO - zapsat/zapsano = %u/%u, ED.KZBO pocet/volno = %u/%u, ID.KZBO pocet/volno = %u/%u",
            m, w, GD_RingCount(ed), GD_RingFree(ed), GD_RingCount(kzbo), GD_RingFree(kzbo));
    left = GD_RingCount(kzbo);
    return USB_CALL_DONE;
}

// The output step: the next batch taken over once ID.KZBO is empty, then
// the write.  `left`: the bytes that remain for the bridge, also those of a
// batch handed over while the last packet of the one before was written
// (its signal was spent on a drain wait).
TUSB_CallResult ThreadB_Output(TUSB_ThreadB &t, uint32_t &left)
{
    left = 0;
    ThreadB_TakeBatch(t.GD);
    if (t.Terminated())
        return USB_CALL_CUT_SHORT;
    const TUSB_CallResult write = ThreadB_Write(t, left);
    const TUSB_ED &ed = t.GD->USB.ED;
    if (left == 0 && GD_On(ed.StartBO) && GD_On(ed.DataKZBO))
        left = GD_RingCount(ed.KZBO);
    return write;
}

// Behind the input stream, the next pass comes at once.  Output that
// remains waits about the time the bridge's transmit queue needs to drain
// to its room (no wait once it has); the queue signals nothing, the
// thread's neighbours still may.  Otherwise the stream pause.
void ThreadB_Pause(TUSB_ThreadB &t, bool behind, uint32_t outputLeft)
{
    PL_Event &wake = t.GD->USB.ED.WakeB;
    if (behind)
        return;
    if (outputLeft == 0) {
        GD_StreamPause(wake);
        return;
    }
    const uint64_t nowNs = PL_TimeNs();
    if (const uint32_t us = USB_DrainWaitUs(t.Drain, nowNs)) {
        USB_DrainWaiting(t.Drain, nowNs, us);
        PL_EventWaitUs(wake, us);
    }
}

// A failed query or write ends the pass with the pause of an idle one:
// without the queue levels the pass can do nothing else, and a write that
// failed fails again at once (a bridge error, an unplug).  True when the
// pass goes on.
bool ThreadB_GoesOn(TUSB_CallResult call)
{
    if (call == USB_CALL_FAILED)
        GD_Pause();
    return call == USB_CALL_DONE;
}

void ThreadB_Pass(TUSB_ThreadB &t)
{
    if (!ThreadB_GoesOn(ThreadB_Status(t)))
        return;
    const bool behind = ThreadB_Input(t);
    if (t.Terminated())
        return;
    uint32_t outputLeft = 0;
    if (ThreadB_GoesOn(ThreadB_Output(t, outputLeft)) && !t.Terminated())
        ThreadB_Pause(t, behind, outputLeft);
}

}  // namespace

TUSB_ThreadA::TUSB_ThreadA() : TGD_Thread(ThreadInfoA) {}
TUSB_ThreadB::TUSB_ThreadB() : TGD_Thread(ThreadInfoB) {}

// A held thread makes no pass: the clear of the output rings holds thread B
// while it resets them.
void TUSB_ThreadA::Execute() { GD_ThreadRun(*this, ThreadA_Pass); }
void TUSB_ThreadB::Execute() { GD_ThreadRun(*this, ThreadB_Pass, GD_StreamThreadBegin); }

// A failure lost what the thread moved on its channel, both ways: that is a
// failure of the channel's reads and writes.
void TUSB_ThreadA::ReportFailure() noexcept
{
    TGD_Thread::ReportFailure();
    SetErrorBit(GD, USB_ERROR_A_READ | USB_ERROR_A_WRITE);
}

void TUSB_ThreadB::ReportFailure() noexcept
{
    TGD_Thread::ReportFailure();
    SetErrorBit(GD, USB_ERROR_B_READ | USB_ERROR_B_WRITE);
}
