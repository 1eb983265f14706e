// Creation, initial values, release and validation of driver-state records.
#include <new>

#include "log/M_Log.h"
#include "platform/platform.h"
#include "platform/platform_seams.h"
#include "state/GD_Registry.h"
#include "state/M_GlobalData.h"

template <typename Ring>
static void ResetCounters(Ring &ring, uint32_t capacity)
{
    GD_Store(ring.Zapis, 0);
    GD_Store(ring.Cteni, 0);
    GD_Store(ring.Volno, capacity);
    // Pocet goes last with release order, as in the ring's own moves: a consumer that acquires
    // Pocet as zero also sees the reset indexes, and Volno equal to the capacity gives the
    // producer the whole buffer.
    ring.Pocet.store(0, std::memory_order_release);
}

// Each ring type resets to its own capacity, the same one GD_RingCapacity gives, e.g. 66560 for a
// USB ring B of 64 packets of 1040 bytes.
void GD_ResetRing(TUSB_KZA &ring) { ResetCounters(ring, GD_KZA_SIZE); }
void GD_ResetRing(TUSB_KZB &ring) { ResetCounters(ring, GD_KZB_SIZE); }
void GD_ResetRing(TKR7_KZB &ring) { ResetCounters(ring, GD_KR7_KZB_SIZE); }
// A host ring is reset only beside its application side, never under it.
void GD_ResetRing(TORMI1_BufData &ring)
{
    TGD_Guard side(ring.AppSideLock);
    ResetCounters(ring, GD_DATA_BUFFER_SIZE);
}

void GD_ResetPovel(TKR7_PovelImplementace &p)
{
    // A request record is emptied by lowering Stav, zeroing its results and setting Status to
    // GD_STATUS_NONE, so it shows no pending request and no result yet.
    GD_Lower(p.Stav);
    GD_StoreImplementace(p.Implementace, TKR7_Implementace{});
    GD_Store(p.Status, GD_STATUS_NONE);
}

void GD_ResetPovel(TKR7_PovelInfo &p)
{
    GD_Lower(p.Stav);
    p.Typ.clear();
    p.VyrCislo.clear();
    for (auto &text : p.Text)
        text.clear();
    GD_Store(p.Status, GD_STATUS_NONE);
}

void GD_ResetPovel(TKR7_PovelStartFW &p)
{
    GD_Lower(p.Stav);
    GD_Store(p.Status, GD_STATUS_NONE);
}

void GD_ResetPovel(TKR7_PovelReset &p)
{
    GD_Lower(p.Stav);
    GD_Store(p.Status, GD_STATUS_NONE);
}

// The caller picks the Status left behind: the protocol's own records take GD_STATUS_NONE, the
// device-service send slots GD_STATUS_OK. The Dotaz and Odpoved bytes stay; only their counts go
// to zero.
void GD_ResetPovel(TKR7_PovelXX &p, uint32_t status)
{
    GD_Lower(p.Stav);
    GD_Store(p.DotazPocet, 0);
    GD_Store(p.OdpovedPocet, 0);
    GD_Store(p.Timeout, 0);
    GD_Store(p.Status, status);
}

// Callers hold USB.DevicesLock, as GD_SetDefaults does. Every node is cleared, not only the first
// Pocet, with both channel indexes set to GD_NONE.
void GD_ResetDevices(TUSB_DevicesInSystem &devices)
{
    devices.Pocet = 0;
    for (auto &node : devices.Tab) {
        node.Status = 0;
        node.IndexA = GD_NONE;
        node.IndexB = GD_NONE;
        node.VID = 0;
        node.PID = 0;
        node.SerNo.clear();
        node.TypeNo.clear();
        node.TypeName.clear();
    }
}

void GD_ResetUSB_ED(TPGD GD)
{
    // The lock covers the two status texts cleared below; the rings, switches and words go by
    // their own ordered stores. WakeB is left as it is.
    TGD_Guard lock(GD->TextAndResultLock);
    TUSB_ED &ed = GD->USB.ED;
    GD_ResetRing(ed.KZBI);
    GD_ResetRing(ed.KZBO);
    GD_Switch(ed.DataKZBO, false);
    GD_Switch(ed.StartAI, false);
    GD_Switch(ed.StartAO, false);
    GD_Switch(ed.StartBI, false);
    GD_Switch(ed.StartBO, false);
    GD_Store(ed.StatusInit, 0);
    ed.StatusInitText.clear();
    GD_Store(ed.Status, 0);
    ed.StatusText.clear();
    GD_Store(ed.ChybaThread, 0);
}

void GD_ResetUSB_ID(TUSB_ID &id, bool keepThreads)
{
    GD_ResetRing(id.KZAI);
    GD_ResetRing(id.KZAO);
    GD_ResetRing(id.KZBI);
    GD_ResetRing(id.KZBO);
    GD_Switch(id.VyslatAO, false);
    // With keepThreads only the rings and the send switch are reset. Without it the two thread
    // references are cleared, which by itself neither stops nor releases those threads.
    if (!keepThreads) {
        id.ThreadA.store(nullptr, std::memory_order_release);
        id.ThreadB.store(nullptr, std::memory_order_release);
    }
}

void GD_ResetKR7(TPGD GD, bool keepCountersAndThreads)
{
    TGD_Guard lock(GD->TextAndResultLock);
    TKR7_Data &kr7 = GD->KR7;
    TKR7_ED &ed = kr7.ED;
    GD_ResetRing(ed.KZBI);
    GD_ResetRing(ed.KZBO);
    GD_Switch(ed.DataKZBO, false);
    GD_ResetPovel(ed.PovelImp);
    GD_ResetPovel(ed.PovelInfo);
    GD_ResetPovel(ed.PovelStartFW);
    GD_ResetPovel(ed.PovelReset);
    GD_ResetPovel(ed.PovelXX, GD_STATUS_NONE);
    GD_ResetPovel(ed.PovelRAW, GD_STATUS_NONE);
    GD_Store(ed.StatusInit, 0);
    ed.StatusInitText.clear();
    GD_Store(ed.Status, 0);
    ed.StatusText.clear();
    GD_Store(ed.ChybaThread, 0);
    GD_Store(ed.ChybaPaketB, 0);
    GD_Store(ed.StatusPaketB, 0);
    TKR7_ID &id = kr7.ID;
    // Keeping counters and threads leaves the packet numbers running and the references set;
    // otherwise all three numbers restart at zero and the references are cleared.
    if (!keepCountersAndThreads) {
        GD_Store(id.PaketID_A, 0);
        GD_Store(id.PaketID_BI, 0);
        GD_Store(id.PaketID_BO, 0);
        id.ThreadA.store(nullptr, std::memory_order_release);
        id.ThreadB.store(nullptr, std::memory_order_release);
    }
    // Cleared either way, so the next input packet's number is not checked against PaketID_BI.
    GD_Store(id.ExpectID_BI, false);
    // A zero word has bit 0 clear, so GD_TransferRuns reports both directions stopped.
    GD_SetTransfer(id.StartPrenosuAD, 0);
    GD_SetTransfer(id.StartPrenosuDA, 0);
}

static void ResetSend(TORMI1_PovelSend &send)
{
    // A send slot's request is reset with Status GD_STATUS_OK, unlike the protocol's own records.
    // Its identifier and lengths go to zero, and the command and response bytes stay.
    GD_ResetPovel(send.PovelXX, GD_STATUS_OK);
    GD_Store(send.CommandID, 0u);
    GD_Store(send.CommandBufLen, 0u);
    GD_Store(send.ResponseBufLen, 0u);
}

static void ResetSendKR7(TORMI1_PovelSendKR7 &send)
{
    GD_ResetPovel(send.PovelRAW, GD_STATUS_OK);
    GD_Store(send.CommandID, 0u);
    GD_Store(send.CommandBufLen, 0u);
    GD_Store(send.ResponseBufLen, 0u);
}

static void ResetModulBuf(TORMI1_BufModul &buf)
{
    GD_Store(buf.Pocet, 0u);
    GD_Store(buf.Volno, 0u);
}

void GD_ResetORMI1(TPGD GD, bool keepThreads)
{
    TORMI1_Data &ormi1 = GD->ORMI1;
    TORMI1_Modul &m = ormi1.Modul;
    {
        // The five queries' results and their Status are emptied together under TextAndResultLock,
        // so no reader sees one without the other. The send slots below are reset outside it.
        TGD_Guard lock(GD->TextAndResultLock);
        GD_ResetPovel(m.Imp);
        GD_ResetPovel(m.Info);
        GD_ResetPovel(m.StartFW);
        GD_ResetPovel(m.Reset);
        GD_ResetPovel(m.GetStatus);
    }
    ResetSend(m.Send);
    ResetSendKR7(m.SendKR7);
    GD_Store(m.ZaplneniM, 0);
    GD_Store(m.ZaplneniG, 0);
    GD_Store(m.MaxBufM, 0u);
    GD_Store(m.MaxBufG, 0u);
    GD_Store(m.Otevren, 0);
    GD_Store(m.OtevrenStatus, 0);
    GD_Store(m.Stav, 0u);
    TORMI1_ED &ed = ormi1.ED;
    GD_ResetRing(ed.DataBufAD);
    GD_ResetRing(ed.DataBufDA);
    ResetModulBuf(ed.ModulBufAD);
    ResetModulBuf(ed.ModulBufDA);
    GD_Store(ed.GlobalStatus, 0);
    TORMI1_ID &id = ormi1.ID;
    if (!keepThreads) {
        id.ThreadA.store(nullptr, std::memory_order_release);
        id.ThreadB.store(nullptr, std::memory_order_release);
        id.ThreadC.store(nullptr, std::memory_order_release);
    }
    // The driver callback is cleared whatever keepThreads says; ResetCount is left as it is.
    id.DrvCallback.store(nullptr, std::memory_order_release);
    GD_SetTransfer(id.StartPrenosuAD, 0);
    GD_SetTransfer(id.StartPrenosuDA, 0);
}

static void ResetGlobal(TGD_Data &g, uint32_t hndl)
{
    // Sets the values GD_CheckHandle tests: both markers, the interface version and the handle.
    // Diag at zero and every stream null turn capture off; no file is closed here.
    g.Znacka1 = GD_MARKER1;
    g.Znacka2 = GD_MARKER2;
    g.VerzeAPI = GD_API_VERSION;
    g.HNDL = hndl;
    g.Diag = 0;
    for (TGD_Stream *s : GD_CaptureStreams(g))
        s->store(nullptr, std::memory_order_release);
}

// Listed in the member order of TGD_Data, which GD_CaptureStreams keeps.
const std::array<TGD_CaptureFile, GD_CAPTURE_FILES_COUNT> GD_CAPTURE_FILES = {{
    {&TGD_Data::Diag_FSDAFT, "OdeslanePaketyDA_FT.bin"},
    {&TGD_Data::Diag_FSDAUSB, "OdeslanePaketyDA_USB.bin"},
    {&TGD_Data::Diag_FSDAUSBD, "OdeslanaDataDA_USB.bin"},
    {&TGD_Data::Diag_FSADUSB, "PrijatePaketyAD_USB.bin"},
    {&TGD_Data::Diag_FSADKR7, "PrijatePaketyAD_KR7.bin"},
    {&TGD_Data::Diag_FSADKR7D, "PrijataDataAD_KR7.bin"},
}};

std::array<TGD_Stream *, GD_CAPTURE_FILES_COUNT> GD_CaptureStreams(TGD_Data &g)
{
    std::array<TGD_Stream *, GD_CAPTURE_FILES_COUNT> streams{};
    // Resolves each member pointer of the table against g, so element i is the stream that
    // GD_CAPTURE_FILES[i] names.
    for (size_t i = 0; i < streams.size(); ++i)
        streams[i] = &(g.*GD_CAPTURE_FILES[i].Stream);
    return streams;
}

void GD_Capture(TPGD GD, const TGD_Stream &stream, const uint8_t *bytes, uint32_t count)
{
    PL_File *file = stream.load(std::memory_order_acquire);
    // Both tests must pass: with Diag at 0 nothing is written even to an open stream, and a null
    // stream is skipped whatever Diag says.
    if (GD->Global.Diag != 0 && file)
        PL_FileWrite(file, bytes, count);
}

// The small buffers start zeroed so that the listing shows defined bytes; the
// two host rings are left untouched, which keeps an idle handle's memory small.
static void ZeroSmallBuffers(TPGD GD)
{
    auto zero = [](auto &array) { std::fill(std::begin(array), std::end(array), 0); };
    for (TKR7_PovelXX *p : {&GD->KR7.ED.PovelXX, &GD->KR7.ED.PovelRAW, &GD->ORMI1.Modul.Send.PovelXX,
                            &GD->ORMI1.Modul.SendKR7.PovelRAW}) {
        zero(p->Dotaz);
        zero(p->Odpoved);
    }
    zero(GD->ORMI1.Modul.Send.CommandBuf);
    zero(GD->ORMI1.Modul.Send.ResponseBuf);
    zero(GD->ORMI1.Modul.SendKR7.CommandBuf);
    zero(GD->ORMI1.Modul.SendKR7.ResponseBuf);
}

void GD_SetDefaults(TPGD GD)
{
    // The handle comes from the registry, so the record must already be registered, as GD_Init
    // ensures; an unregistered record would get 0, which GD_CheckHandle refuses.
    ResetGlobal(GD->Global, GD_RegistryHandleOf(GD));
    // Value-initialisation leaves every D2XX function pointer null and FT_InitStatus zero.
    GD->FTD = TFTD_Data{};
    {
        TGD_Guard devices(GD->USB.DevicesLock);
        GD_ResetDevices(GD->USB.Devices);
    }
    // No module is open: Index holds GD_NONE as a signed value, and both D2XX handles are null.
    GD->USB.Modul = TUSB_Modul{static_cast<int32_t>(GD_NONE), nullptr, nullptr};
    GD_ResetUSB_ED(GD);
    // false for each section clears every thread reference, and for the protocol the packet
    // numbers too.
    GD_ResetUSB_ID(GD->USB.ID, false);
    GD_ResetKR7(GD, false);
    GD_ResetORMI1(GD, false);
}

// A line of the record's log category and tag at `level`.
namespace {
LOG_DEFINE_HELPER(GD_Log, LOG_GD, LOG_TAG_GD)
}  // namespace

// The record layer writes a handle in 16 hex digits, as the listing writes
// a channel handle; a handle has 32 bits, so the first eight are zeros.
#define GD_HANDLE_TEXT "0x00000000%08X"

// Allocates, registers, zeroes and defaults a record, in that order; registration must precede
// GD_SetDefaults, which reads the handle back. Returns null when allocation or registration fails.
TPGD GD_Init()
{
    GD_Log(LOG_INFO, "Init");
    TPGD GD = new (std::nothrow) TGD;
    if (!GD || !GD_RegistryAdd(GD)) {
        // delete on a null record does nothing, so one branch serves both failures.
        delete GD;
        // Logged as the start-up's own failure line, which every failure of
        // Init writes whatever layer it came from.
        Log_Write(LOG_ORMI1 | LOG_ERROR, LOG_TAG_ORMI1, "Init - EXCEPTION");
        return nullptr;
    }
    ZeroSmallBuffers(GD);
    GD_SetDefaults(GD);
    // The %08X takes the 32-bit handle, e.g. 0x100 is logged as 0x0000000000000100.
    GD_Log(LOG_DETAIL, "Init - hndl=" GD_HANDLE_TEXT, GD->Global.HNDL);
    return GD;
}

void GD_Done(TPGD GD)
{
    // The handle is read before the null test, and a null record is logged as 0.
    GD_Log(LOG_INFO, "Done (hndl=" GD_HANDLE_TEXT ")", GD ? GD->Global.HNDL : 0u);
    if (!GD)
        return;
    // Removed from the registry before the memory is freed, so GD_CheckHandle refuses its handle
    // from here on.
    GD_RegistryRemove(GD);
    delete GD;
}

TPGD GD_CheckHandle(uint32_t hndl)
{
    // Zero is never handed out, so it is refused without a lookup.
    if (hndl == 0)
        return nullptr;
    TPGD GD = GD_RegistryFind(hndl);
    if (!GD)
        return nullptr;
    const TGD_Data &g = GD->Global;
    // A record the registry returns must also carry both markers, the current interface version
    // and this same handle.
    if (g.Znacka1 != GD_MARKER1 || g.Znacka2 != GD_MARKER2 || g.VerzeAPI != GD_API_VERSION || g.HNDL != hndl)
        return nullptr;
    return GD;
}

std::u16string GD_TextUnderLock(const std::u16string &field)
{
    PL_AllocationPoint();
    // Returns a copy, so the caller holding TextAndResultLock gets a text that stays stable once
    // the lock is released.
    return field;
}

std::u16string GD_GetText(TPGD GD, const std::u16string &field)
{
    // The copy is made inside the lock, so a concurrent GD_SetText cannot change the text
    // mid-copy.
    TGD_Guard lock(GD->TextAndResultLock);
    return GD_TextUnderLock(field);
}

void GD_SetText(TPGD GD, std::u16string &field, std::u16string value)
{
    TGD_Guard lock(GD->TextAndResultLock);
    // value was copied by the caller before the lock; under it the field only takes that value
    // over by move.
    field = std::move(value);
}
