// The data path of the device service: the two 20 MiB host rings, the data
// thread (device-service thread B: status word, input step, output step)
// and the six data exports.
//
// A ring reset touches both indexes, so it is done only while every thread
// that serves the ring is held (GD_ThreadHold): the data thread for the host
// rings, and for the output side also the protocol stream thread and link
// thread B.  The holds are bounded and never taken on the data thread.  The
// application's side of a host ring (the read or write export) takes the
// ring's AppSideLock, which its resets take too.
#include <algorithm>
#include <array>

#include "kr7/M_KR7.h"
#include "log/M_Log.h"
#include "ormi1/M_ORMI1.h"
#include "ormi1/ORMI1_Common.h"
#include "ormi1/ORMI1_Threads.h"
#include "state/GD_Ring.h"
#include "usb/M_USB.h"

namespace {

// Bits of GlobalStatus.
enum : uint32_t {
    ORMI1_GS_BAD_PACKET = VELTA3_GLOBAL_BAD_PACKET,
    ORMI1_GS_OVERFLOW = VELTA3_GLOBAL_OVERFLOW,
    ORMI1_GS_TRAILER_11 = VELTA3_GLOBAL_TRAILER_BIT11,
    ORMI1_GS_TRAILER_12 = VELTA3_GLOBAL_TRAILER_BIT12,
    ORMI1_GS_MODULE_ERROR = VELTA3_GLOBAL_MODULE_ERROR,
    ORMI1_GS_INPUT_BITS = 0x000000FF,   // cleared with the input side
    ORMI1_GS_OUTPUT_BITS = 0x0000FF00,  // cleared with the output side
};

// Bits of StatusPaketB that reach GlobalStatus.
enum : uint16_t { ORMI1_TRAILER_BIT_11 = 1u << 11, ORMI1_TRAILER_BIT_12 = 1u << 12 };

// The USB link's channel-B failures, after which the data exports refuse.
constexpr uint32_t ORMI1_CHANNEL_B_FAILURE = USB_ERROR_B_READ | USB_ERROR_B_WRITE;

// Moves up to n bytes from one ring to another as consumer of the first and
// producer of the second: the target takes the bytes first, then the source
// gives them up.
template <typename From, typename To>
uint32_t RingMove(From &from, To &to, uint32_t n)
{
    const uint32_t count = std::min({n, GD_RingCount(from), GD_RingFree(to)});
    const TGD_RingSpans waiting = GD_RingWaiting(from, count);
    GD_RingWrite(to, waiting.First.Bytes, waiting.First.Count);
    GD_RingWrite(to, waiting.Second.Bytes, waiting.Second.Count);
    return GD_RingSkip(from, count);
}

// What the data thread takes out of the protocol input ring frees it for the
// protocol stream thread's next batch; that matters to the protocol thread
// only while the link's packets wait for the ring.
void InputRoom(TPGD GD)
{
    if (GD_RingCount(GD->USB.ED.KZBI) >= GD_PACKET_SIZE)
        PL_EventSignal(GD->KR7.ED.WakeB);  // room for the protocol stream thread's next input batch
}

// True when it moved bytes into the host ring.
bool InputStep(TPGD GD)
{
    TKR7_KZB &kzbi = GD->KR7.ED.KZBI;
    if (!GD_TransferRuns(GD->ORMI1.ID.StartPrenosuAD)) {
        // Input stopped: the stream keeps being decoded, its data are dropped.
        if (GD_RingDiscard(kzbi) > 0)
            InputRoom(GD);
        return false;
    }
    TORMI1_BufData &ad = GD->ORMI1.ED.DataBufAD;
    const uint32_t n = std::min(GD_RingCount(kzbi), GD_RingFree(ad));
    if (n == 0)
        return false;
    RingMove(kzbi, ad, n);
    InputRoom(GD);
    ORMI1_Log(LOG_DETAIL, "Thread BI - nacteno %u - GD.ORMI1.ED.DataBufAD.Pocet/Volno = %u / %u, ZaplneniM = %u", n,
              GD_RingCount(ad), GD_RingFree(ad), GD_Load(GD->ORMI1.Modul.ZaplneniM));
    return true;
}

// The protocol output ring is filled only when it is empty.
bool OutputStep(TPGD GD)
{
    TORMI1_BufData &da = GD->ORMI1.ED.DataBufDA;
    TKR7_KZB &kzbo = GD->KR7.ED.KZBO;
    if (!GD_TransferRuns(GD->ORMI1.ID.StartPrenosuDA) || GD_RingCount(kzbo) != 0 || GD_RingCount(da) == 0)
        return false;
    RingMove(da, kzbo, std::min(KR7_GetKZBOVolno(GD), GD_RingCount(da)));
    GD_Switch(GD->KR7.ED.DataKZBO, true);
    PL_EventSignal(GD->KR7.ED.WakeB);  // work for the protocol stream thread: a batch to pack
    return true;
}

uint32_t ChannelBFailure(TPGD GD, const char *name)
{
    if ((GD_Bits(GD->USB.ED.ChybaThread) & ORMI1_CHANNEL_B_FAILURE) == 0)
        return VELTA3_OK;
    ORMI1_Warning(name, ORMI1_MSG_LINK_FAILURE);
    return VELTA3_DEVICE_FAILURE;
}

// What the two buffer-status exports report.
struct TORMI1_BuffersStatus {
    uint32_t OutSize, OutCount, OutFree, InSize, InCount, InFree;
};

TORMI1_BuffersStatus HostRings(TPGD GD)
{
    const TORMI1_ED &ed = GD->ORMI1.ED;
    return {GD_DATA_BUFFER_SIZE, GD_RingCount(ed.DataBufDA), GD_RingFree(ed.DataBufDA),
            GD_DATA_BUFFER_SIZE, GD_RingCount(ed.DataBufAD), GD_RingFree(ed.DataBufAD)};
}

// Fill levels above the size wrap, unclamped, as the module reported them.
TORMI1_BuffersStatus ModuleBuffers(TPGD GD)
{
    const TORMI1_Modul &m = GD->ORMI1.Modul;
    const uint32_t g = GD_Load(m.ZaplneniG), mm = GD_Load(m.ZaplneniM);
    const uint32_t sizeG = GD_Load(m.MaxBufG), sizeM = GD_Load(m.MaxBufM);
    return {sizeG, g, sizeG - g, sizeM, mm, sizeM - mm};
}

uint32_t BuffersStatus(const char *name, uint32_t hndl, TORMI1_BuffersStatus (*report)(TPGD GD),
                       uint32_t *outSize, uint32_t *outCount, uint32_t *outFree, uint32_t *inSize,
                       uint32_t *inCount, uint32_t *inFree, uint32_t *globalStatus)
{
    TPGD GD = ORMI1_Handle(hndl, name);
    if (!GD)
        return VELTA3_INVALID_HANDLE;
    if (!outSize || !outCount || !outFree || !inSize || !inCount || !inFree || !globalStatus) {
        ORMI1_Warning(name, ORMI1_MSG_PARAMETER_ERROR);
        return VELTA3_PARAMETER_ERROR;
    }
    if (const uint32_t failed = ChannelBFailure(GD, name))
        return failed;
    const TORMI1_BuffersStatus s = report(GD);
    *outSize = s.OutSize;
    *outCount = s.OutCount;
    *outFree = s.OutFree;
    *inSize = s.InSize;
    *inCount = s.InCount;
    *inFree = s.InFree;
    *globalStatus = GD_Load(GD->ORMI1.ED.GlobalStatus);
    return VELTA3_OK;
}

// The checks the read and write exports share.
TPGD DataRequest(const char *name, uint32_t hndl, const void *buffer, const uint32_t *count, uint32_t &result)
{
    TPGD GD = ORMI1_Handle(hndl, name);
    result = VELTA3_INVALID_HANDLE;
    if (!GD)
        return nullptr;
    result = VELTA3_PARAMETER_ERROR;
    if (!buffer || !count) {
        ORMI1_Warning(name, ORMI1_MSG_PARAMETER_ERROR);
        return nullptr;
    }
    result = ChannelBFailure(GD, name);
    return result == VELTA3_OK ? GD : nullptr;
}

// Of the protocol layer's error bits only the output side's module error
// stays: the packet faults belong to neither side and go with either clear,
// so clearing both sides clears the whole word.
void ClearInputSide(TPGD GD)
{
    ORMI1_ClearDataBufAD(GD);
    GD_Store(GD->ORMI1.Modul.ZaplneniM, 0);
    GD_KeepBits(GD->KR7.ED.ChybaThread, KR7_ERROR_MODULE_DA);
    GD_KeepBits(GD->ORMI1.ED.GlobalStatus, ~uint32_t{ORMI1_GS_INPUT_BITS});
}

// The result of the link's second clear, or of its first when that failed.
// The protocol and link rings are cleared again after the host ring: the
// threads may have moved bytes down while the first clears ran, and the
// second pass leaves nothing of the old output behind.  Of the protocol
// layer's error bits only the input side's module error stays, as with the
// input side's clear.
uint32_t ClearOutputSide(TPGD GD, bool &failed)
{
    const uint32_t first = USB_ClearKZBO(GD);
    failed = first != 0;
    if (failed)
        return first;
    KR7_ClearKZBO(GD);
    ORMI1_ClearDataBufDA(GD);
    KR7_ClearKZBO(GD);
    const uint32_t second = USB_ClearKZBO(GD);
    GD_Switch(GD->USB.ED.DataKZBO, false);
    GD_Switch(GD->KR7.ED.DataKZBO, false);
    GD_Store(GD->ORMI1.Modul.ZaplneniG, 0);
    GD_Store(GD->KR7.ID.PaketID_BO, 0);
    GD_KeepBits(GD->KR7.ED.ChybaThread, KR7_ERROR_MODULE_AD);
    GD_KeepBits(GD->ORMI1.ED.GlobalStatus, ~uint32_t{ORMI1_GS_OUTPUT_BITS});
    return second;
}

// The threads that serve the output rings.
std::array<TGD_ThreadRef *, 3> OutputThreads(TPGD GD)
{
    return {&GD->ORMI1.ID.ThreadB, &GD->KR7.ID.ThreadB, &GD->USB.ID.ThreadB};
}

}  // namespace

// ---- Host rings and the data thread ----------------------------------------------

void ORMI1_ClearDataBufAD(TPGD GD) { GD_ResetRing(GD->ORMI1.ED.DataBufAD); }
void ORMI1_ClearDataBufDA(TPGD GD) { GD_ResetRing(GD->ORMI1.ED.DataBufDA); }

uint32_t ORMI1_GlobalStatusWord(TPGD GD)
{
    const uint32_t chyba = GD_Bits(GD->KR7.ED.ChybaThread);
    const uint16_t trailer = GD_Load(GD->KR7.ED.StatusPaketB);
    uint32_t word = 0;
    if (chyba & KR7_ERROR_BAD_PACKET)
        word |= ORMI1_GS_BAD_PACKET;
    if ((chyba & KR7_ERROR_INPUT_RING_FULL) || GD_RingFree(GD->ORMI1.ED.DataBufAD) == 0)
        word |= ORMI1_GS_OVERFLOW;
    if (trailer & ORMI1_TRAILER_BIT_11)
        word |= ORMI1_GS_TRAILER_11;
    if (trailer & ORMI1_TRAILER_BIT_12)
        word |= ORMI1_GS_TRAILER_12;
    if (chyba & (KR7_ERROR_MODULE_AD | KR7_ERROR_MODULE_DA))
        word |= ORMI1_GS_MODULE_ERROR;
    return word;
}

static const TGD_ThreadInfo ThreadInfoB{LOG_ORMI1, LOG_TAG_ORMI1, 'B'};

TORMI1_ThreadB::TORMI1_ThreadB() : TGD_Thread(ThreadInfoB) {}

// The status word, then at most one move per direction; paced by the
// transfer words.
static void ORMI1_DataPass(TORMI1_ThreadB &t)
{
    TPGD GD = t.GD;
    GD_Store(GD->ORMI1.ED.GlobalStatus, ORMI1_GlobalStatusWord(GD));
    if (t.Terminated())
        return;
    const bool movedIn = InputStep(GD);
    if (t.Terminated())
        return;
    const bool movedOut = OutputStep(GD);
    // A pass that moved nothing waits as the other stream threads do, until
    // a neighbour signals (GD_StreamPause).  While input is stopped the same
    // cadence keeps the discard ahead of the stream.
    if (!movedIn && !movedOut)
        GD_StreamPause(GD->ORMI1.ED.WakeB);
}

void TORMI1_ThreadB::Execute() { GD_ThreadRun(*this, ORMI1_DataPass, GD_StreamThreadBegin); }

// ---- Data exports --------------------------------------------------------------------

uint32_t ORMI1_GetDataBuffersStatus(uint32_t hndl, uint32_t *outSize, uint32_t *outCount, uint32_t *outFree,
                                    uint32_t *inSize, uint32_t *inCount, uint32_t *inFree, uint32_t *globalStatus)
{
    return BuffersStatus("GetDataBuffersStatus", hndl, HostRings, outSize, outCount, outFree, inSize, inCount,
                         inFree, globalStatus);
}

uint32_t ORMI1_GetDeviceBuffersStatus(uint32_t hndl, uint32_t *outSize, uint32_t *outCount, uint32_t *outFree,
                                      uint32_t *inSize, uint32_t *inCount, uint32_t *inFree, uint32_t *globalStatus)
{
    return BuffersStatus("GetDeviceBuffersStatus", hndl, ModuleBuffers, outSize, outCount, outFree, inSize, inCount,
                         inFree, globalStatus);
}

uint32_t ORMI1_ReadDataBuffer(uint32_t hndl, uint8_t *buffer, uint32_t bytesToRead, uint32_t *bytesReturned)
{
    ORMI1_Log(LOG_DETAIL, "ReadDataBuffer (hndl=0x%08X, buffer=0x%08X, bytesToRead=%u)", hndl,
              static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer)), bytesToRead);
    uint32_t result = 0;
    TPGD GD = DataRequest("ReadDataBuffer", hndl, buffer, bytesReturned, result);
    if (!GD)
        return result;
    TORMI1_BufData &ad = GD->ORMI1.ED.DataBufAD;
    {
        TGD_Guard side(ad.AppSideLock);
        *bytesReturned = GD_RingRead(ad, buffer, bytesToRead);
    }
    // No signal: the room a read frees wakes nobody (GD_StreamPause says why).
    ORMI1_Log(LOG_DETAIL, "ReadDataBuffer - bytesReturned=%u", *bytesReturned);
    return VELTA3_OK;
}

uint32_t ORMI1_WriteDataBuffer(uint32_t hndl, const uint8_t *buffer, uint32_t bytesToWrite, uint32_t *bytesWriten)
{
    ORMI1_Log(LOG_DETAIL, "WriteDataBuffer (hndl=0x%08X, bytesToWrite=%u)", hndl, bytesToWrite);
    uint32_t result = 0;
    TPGD GD = DataRequest("WriteDataBuffer", hndl, buffer, bytesWriten, result);
    if (!GD)
        return result;
    TORMI1_BufData &da = GD->ORMI1.ED.DataBufDA;
    {
        TGD_Guard side(da.AppSideLock);
        *bytesWriten = GD_RingWrite(da, buffer, bytesToWrite);
    }
    if (*bytesWriten > 0)
        PL_EventSignal(GD->ORMI1.ED.WakeB);  // work for the data thread
    ORMI1_Log(LOG_DETAIL, "WriteDataBuffer - bytesWriten=%u, ORMI1.ED.DataBufDA.Pocet/Volno = %u / %u", *bytesWriten,
              GD_RingCount(da), GD_RingFree(da));
    return VELTA3_OK;
}

uint32_t ORMI1_StartStopDataBufferTransfer(uint32_t hndl, uint32_t startOut, uint32_t startIn)
{
    static const char NAME[] = "StartStopDataBufferTransfer";
    ORMI1_Log(LOG_DETAIL, "StartStopDataBufferTransfer (hndl=0x%08X, startOut=%u, startIn=%u)", hndl, startOut, startIn);
    TPGD GD = ORMI1_Handle(hndl, NAME);
    if (!GD)
        return VELTA3_INVALID_HANDLE;
    TORMI1_ID &id = GD->ORMI1.ID;
    // One step with an Open, which resets both layers' words one after the
    // other, and with a clear's test of them: a start during an Open waits
    // for it, then takes effect in both layers.  The callback may start
    // too: no holder of the lock waits for thread C.
    TGD_Guard lifecycle(id.LifecycleLock);
    if (const uint32_t failed = ChannelBFailure(GD, NAME))
        return failed;
    GD_SetTransfer(id.StartPrenosuAD, startIn);
    GD_SetTransfer(id.StartPrenosuDA, startOut);
    KR7_SetStartPrenosu(GD, startIn, startOut);
    // A started direction moves its first bytes at once.
    PL_EventSignal(GD->ORMI1.ED.WakeB);
    return VELTA3_OK;
}

uint32_t ORMI1_ClearDataBuffers(uint32_t hndl, uint32_t clearOut, uint32_t clearIn)
{
    static const char NAME[] = "ClearDataBuffers";
    TPGD GD = ORMI1_Enter(hndl, NAME);
    if (!GD)
        return VELTA3_INVALID_HANDLE;
    TORMI1_ID &id = GD->ORMI1.ID;
    // The threads held below are neither stopped nor replaced meanwhile.
    TGD_Guard lifecycle(id.LifecycleLock);
    const bool in = (clearIn & VELTA3_CLEAR_BIT) != 0, out = (clearOut & VELTA3_CLEAR_BIT) != 0;
    if ((out && GD_TransferRuns(id.StartPrenosuDA)) || (in && GD_TransferRuns(id.StartPrenosuAD))) {
        ORMI1_Warning(NAME, "NEZASTAVEN TRANSFER DAT");
        return VELTA3_NOT_POSSIBLE_NOW;
    }
    uint32_t logged = 0;
    bool failed = false;
    if (in) {
        TGD_Thread *data = GD_ThreadHold(id.ThreadB);
        ClearInputSide(GD);
        GD_ThreadResume(data);
    }
    if (out) {
        const std::array<TGD_ThreadRef *, 3> fields = OutputThreads(GD);
        std::array<TGD_Thread *, 3> held{};
        for (size_t i = 0; i < fields.size(); ++i)
            held[i] = GD_ThreadHold(*fields[i]);
        logged = ClearOutputSide(GD, failed);
        for (TGD_Thread *thread : held)
            GD_ThreadResume(thread);
    }
    ORMI1_Log(LOG_DETAIL, "ClearDataBuffers - ret=0x%08X", logged);
    return failed ? VELTA3_DEVICE_FAILURE : VELTA3_OK;
}
