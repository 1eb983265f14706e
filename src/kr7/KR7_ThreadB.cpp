// Protocol thread B, the stream thread: whole input packets from the link's
// shared ring, decoded into the protocol's input ring, and output payload
// from the protocol's output ring, packed for the link.
#include <algorithm>

#include "kr7/KR7_Thread.h"
#include "kr7/M_KR7.h"
#include "log/M_Log.h"
#include "state/GD_Ring.h"

static const TGD_ThreadInfo KR7_THREAD_B{LOG_KR7, LOG_TAG_KR7, 'B'};

TKR7_ThreadB::TKR7_ThreadB() : TGD_Thread(KR7_THREAD_B) {}

static void KR7_GoodPacket(TPGD GD, const TKR7_PaketB &P)
{
    TKR7_ED &ed = GD->KR7.ED;
    GD_Store(GD->ORMI1.Modul.ZaplneniM, P.ZaplneniM);
    GD_Store(GD->ORMI1.Modul.ZaplneniG, P.ZaplneniG);
    if (P.W & KR7_W_MODULE_ERROR)
        GD_SetBits(ed.ChybaThread, KR7_ERROR_MODULE_AD | KR7_ERROR_MODULE_DA);
    if (P.Pocet == 0)
        return;
    uint32_t put = 0;
    KR7_WriteKZB(GD, ed.KZBI, P.Data, P.Pocet, put);
    if (put < P.Pocet)
        GD_SetBits(ed.ChybaThread, KR7_ERROR_INPUT_RING_FULL);
    GD_Capture(GD, GD->Global.Diag_FSADKR7D, P.Data, P.Pocet);
}

// Only the first bad packet is latched; this thread alone sets the bit, so
// a clear bit cannot be set by anyone between the test and the OR.
static void KR7_BadPacket(TPGD GD, const TKR7_PaketB &P)
{
    TKR7_ED &ed = GD->KR7.ED;
    if (GD_Bits(ed.ChybaThread) & KR7_ERROR_BAD_PACKET)
        return;
    GD_Store(ed.ChybaPaketB, P.Errors);
    GD_SetBits(ed.ChybaThread, KR7_ERROR_BAD_PACKET);
}

static void KR7_InputPacket(TKR7_ThreadB &t)
{
    TPGD GD = t.GD;
    uint32_t taken = 0;
    USB_ReadEDKZBI(GD, t.Packet, GD_PACKET_SIZE, taken);
    GD_Capture(GD, GD->Global.Diag_FSADKR7, t.Packet, taken);
    TKR7_ID &id = GD->KR7.ID;
    // Thread B alone writes the flag while it runs, and the reset holds it.
    const bool expected = GD_Load(id.ExpectID_BI);
    GD_Store(id.ExpectID_BI, true);
    const uint8_t expectedID = expected ? GD_Load(id.PaketID_BI) : KR7_PaketID(t.Packet);
    KR7_DecodePaketBI(GD, t.Packet, expectedID, t.P);
    GD_Store(id.PaketID_BI, static_cast<uint8_t>(t.P.ID + 1));
    GD_Store(GD->KR7.ED.StatusPaketB, t.P.W);
    if (t.P.Errors == 0)
        KR7_GoodPacket(GD, t.P);
    else
        KR7_BadPacket(GD, t.P);
}

// The whole packets of the link that an input batch takes now: only into an
// empty protocol input ring.
static uint32_t KR7_InputPackets(TPGD GD)
{
    const uint32_t a = GD_RingCount(GD->USB.ED.KZBI);
    const uint32_t e = GD_RingCount(GD->KR7.ED.KZBI);
    const uint32_t v = GD_RingFree(GD->KR7.ED.KZBI);
    if (a < GD_PACKET_SIZE || e != 0)
        return 0;
    return std::min(a / GD_PACKET_SIZE, v / GD_PACKET_SIZE);
}

// Whole packets from the link, into an empty protocol input ring; what
// remains is the packets a next batch would take at once.
static uint32_t KR7_InputBatch(TKR7_ThreadB &t)
{
    TPGD GD = t.GD;
    const uint32_t n = KR7_InputPackets(GD);
    if (n == 0)
        return 0;
    bool bad = false;
    for (uint32_t i = 0; i < n; ++i) {
        if (t.Terminated())
            return 0;
        KR7_InputPacket(t);
        bad = bad || t.P.Errors != 0;
    }
    // Room matters to link thread B only when it holds packets for the ring
    // (at the stream's pace it hands each one over as it comes).
    if (GD_RingCount(GD->USB.ID.KZBI) >= GD_PACKET_SIZE)
        PL_EventSignal(GD->USB.ED.WakeB);
    PL_EventSignal(GD->ORMI1.ED.WakeB);  // work for the data thread
    // Bad packets cost one pause per batch: one per packet would stall the
    // stream long enough behind a burst for the bridge's queue to overflow.
    if (bad)
        GD_Pause();
    const TKR7_KZB &ring = GD->KR7.ED.KZBI;
    KR7_Log(LOG_DETAIL,
            "Thread BI - zpracovany pakety %u - GD.KR7.ED.KZBI.Pocet/Volno = %u / %u, modul buffer M/G = %u / %u", n,
            GD_RingCount(ring), GD_RingFree(ring), GD_Load(GD->ORMI1.Modul.ZaplneniM),
            GD_Load(GD->ORMI1.Modul.ZaplneniG));
    return KR7_InputPackets(GD);
}

// The packets an output batch builds now: none until the link has taken
// the last batch, then as many as the payload waiting fills and the link's
// ring holds.
static uint32_t KR7_OutputPackets(TPGD GD)
{
    const TUSB_ED &link = GD->USB.ED;
    if (!GD_TransferRuns(GD->KR7.ID.StartPrenosuDA) || GD_On(link.DataKZBO))
        return 0;
    const uint32_t waiting = GD_RingCount(GD->KR7.ED.KZBO);
    return std::min((waiting + USB_PACKET_DATA - 1) / USB_PACKET_DATA, GD_RingFree(link.KZBO) / GD_PACKET_SIZE);
}

// Output payload into packets for the link; what remains is the packets a
// next batch would build at once.
static uint32_t KR7_OutputBatch(TKR7_ThreadB &t)
{
    TPGD GD = t.GD;
    TUSB_ED &link = GD->USB.ED;
    TKR7_ED &ed = GD->KR7.ED;
    const uint32_t n = KR7_OutputPackets(GD);
    if (n == 0)
        return 0;
    KR7_Log(LOG_INFO, "Thread BO - doplneni USB.ED.KZBO - pocet paketu %u", n);
    for (uint32_t i = 0; i < n; ++i) {
        if (t.Terminated())
            return 0;
        uint32_t k = 0;
        KR7_ReadKZB(GD, ed.KZBO, t.Block, USB_PACKET_DATA, k);
        if (k == 0)
            continue;
        KR7_BuildPaketBO(GD, t.Block, k, t.Packet);
        uint32_t put = 0;
        USB_WriteEDKZBO(GD, t.Packet, GD_PACKET_SIZE, put);
    }
    KR7_Log(LOG_INFO, "Thread BO - doplnen USB.ED.KZBO - pocet/volno = %u/%u", GD_RingCount(link.KZBO),
            GD_RingFree(link.KZBO));
    GD_Switch(link.DataKZBO, true);
    GD_Switch(ed.DataKZBO, false);
    PL_EventSignal(link.WakeB);          // a batch for link thread B
    PL_EventSignal(GD->ORMI1.ED.WakeB);  // room for the data thread's next batch
    return KR7_OutputPackets(GD);
}

// The thread pauses when neither step leaves work behind it: a batch that
// waits for the input ring to be emptied, or for the link to take the last
// output batch, is no work; the stage that frees the ring ends the pause.
static void KR7_ThreadBPass(TKR7_ThreadB &t)
{
    const uint32_t inputLeft = KR7_InputBatch(t);
    if (t.Terminated())
        return;
    const uint32_t outputLeft = KR7_OutputBatch(t);
    if (t.Terminated())
        return;
    if (inputLeft == 0 && outputLeft == 0)
        GD_StreamPause(t.GD->KR7.ED.WakeB);
}

// A held thread makes no pass and touches no ring, so the buffer clear can
// reset them.
void TKR7_ThreadB::Execute() { GD_ThreadRun(*this, KR7_ThreadBPass, GD_StreamThreadBegin); }
