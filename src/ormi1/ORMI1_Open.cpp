// Device open and close: the device-service reset, the checks of the chosen
// table entry, bringing the link and the protocol layer up, the module's
// firmware start, capabilities and identification, its buffer sizes, and
// the capture files of the channel-B stream.
#include <string>

#include "kr7/M_KR7.h"
#include "log/M_Log.h"
#include "ormi1/M_ORMI1.h"
#include "ormi1/ORMI1_Common.h"
#include "ormi1/ORMI1_Requests.h"
#include "usb/M_USB.h"

namespace {

const char NAME[] = "Open";

// OtevrenStatus after an open attempt.
enum TORMI1_OpenStatus : uint32_t {
    ORMI1_OPEN_OK = 0,
    ORMI1_OPEN_NOT_FOUND = 3,
    ORMI1_OPEN_LINK = 4,
    ORMI1_OPEN_MODULE = 6,
};

// Only the first entries of the device table can be opened.
enum : uint32_t { ORMI1_OPENABLE_DEVICES = 8 };

const char MSG_NOT_FOUND[] = "ZARIZENI NENALEZENO";

// Sizes the first two characters of the sixth identification line stand for.
const uint32_t BufferSizes[] = {0, 256u * 1024u, 512u * 1024u, 1024u * 1024u, 2048u * 1024u, 4096u * 1024u};

uint32_t BufferSize(char16_t c)
{
    const size_t i = static_cast<size_t>(c - u'0');
    return c >= u'0' && i < std::size(BufferSizes) ? BufferSizes[i] : 0;
}

// No message: the failure has been logged already.
uint32_t Failed(TPGD GD, TORMI1_OpenStatus openStatus, const char *message, uint32_t result)
{
    GD_Store(GD->ORMI1.Modul.Otevren, 0);
    GD_Store(GD->ORMI1.Modul.OtevrenStatus, openStatus);
    if (message)
        ORMI1_Warning(NAME, message);
    return result;
}

// Runs a step that may raise an error (no thread or memory to be had):
// false, with the error logged, when it did.
template <typename Step>
bool Attempted(Step step)
{
    try {
        step();
        return true;
    } catch (...) {
        ORMI1_Exception(NAME);
        return false;
    }
}

// The module did not start or describe itself: the open is taken down.
uint32_t ModuleFailed(TPGD GD, const char *message)
{
    KR7_Done(GD);
    USB_Close(GD);
    return Failed(GD, ORMI1_OPEN_MODULE, message, VELTA3_DEVICE_FAILURE);
}

bool InTable(uint32_t count, const TUSB_DeviceNode &node, uint32_t index)
{
    if (count == 0 || index >= count || index >= ORMI1_OPENABLE_DEVICES)
        return false;
    return node.IndexA != GD_NONE && node.IndexB != GD_NONE;
}

// Both channels report the entry's serial number with their letter, now.
bool SerialsMatch(TPGD GD, const TUSB_DeviceNode &node)
{
    std::string a, b;
    return USB_GetSerNoAB(GD, node.IndexA, node.IndexB, a, b) == 0 && a == node.SerNo + "A" && b == node.SerNo + "B";
}

void CreateCaptureFiles(TPGD GD)
{
    const auto streams = GD_CaptureStreams(GD->Global);
    for (size_t i = 0; i < streams.size(); ++i)
        streams[i]->store(PL_FileCreateShared(GD_CAPTURE_FILES[i].Name), std::memory_order_release);
}

}  // namespace

void ORMI1_ResetData(TPGD GD)
{
    TORMI1_Data &o = GD->ORMI1;
    GD_SetTransfer(o.ID.StartPrenosuAD, 0);
    GD_SetTransfer(o.ID.StartPrenosuDA, 0);
    // Thread A gives up what it forwards and the data thread leaves the host
    // rings before the records and rings are reset under them.
    TGD_Thread *forwarder = GD_ThreadHold(o.ID.ThreadA);
    TGD_Thread *data = GD_ThreadHold(o.ID.ThreadB);
    // Counted before any record changes, so that a waiter that sees a reset
    // record also sees the count moved.
    o.ID.ResetCount.fetch_add(1, std::memory_order_seq_cst);
    ORMI1_ResetSection(GD);
    GD_ThreadResume(data);
    GD_ThreadResume(forwarder);
}

void ORMI1_SetMaxBuf(TPGD GD)
{
    if (!GD)
        return;
    TORMI1_Modul &m = GD->ORMI1.Modul;
    const std::u16string line = GD_GetText(GD, m.Info.Text[GD_INFO_TEXTS - 1]);
    // A line shorter than a whole one gives no sizes.
    const bool sized = line.size() >= GD_INFO_LINE;
    GD_Store(m.MaxBufG, sized ? BufferSize(line[0]) : 0);
    GD_Store(m.MaxBufM, sized ? BufferSize(line[1]) : 0);
}

uint32_t ORMI1_Open(uint32_t hndl, uint32_t index, TORMI1_DriverCallback callback)
{
    ORMI1_Log(LOG_DETAIL, "Open (hndl=0x%08X, index=%u)", hndl, index);
    TPGD GD = ORMI1_Handle(hndl, NAME);
    if (!GD)
        return VELTA3_INVALID_HANDLE;
    TORMI1_Modul &m = GD->ORMI1.Modul;
    TGD_Guard lifecycle(GD->ORMI1.ID.LifecycleLock);
    // A second open would reset sections and start threads that are in use.
    if (GD_Load(m.Otevren) == 1) {
        ORMI1_Warning(NAME, "ZARIZENI JE JIZ OTEVRENO");
        return VELTA3_NOT_POSSIBLE_NOW;
    }
    ORMI1_ResetData(GD);
    // The entry as it stands now: a rescan on another thread may replace the table.
    TUSB_DeviceNode node{};
    const uint32_t count = USB_CopyDeviceNode(GD, index, node);
    if (!InTable(count, node, index) || !SerialsMatch(GD, node))
        return Failed(GD, ORMI1_OPEN_NOT_FOUND, MSG_NOT_FOUND, VELTA3_DEVICE_NOT_FOUND);
    ORMI1_Detail(NAME, "USB_Open");
    uint32_t linked = 0;
    if (!Attempted([&] { linked = USB_Open(GD, index); }) || linked != 0)
        return Failed(GD, ORMI1_OPEN_LINK, "ZARIZENI NELZE OTEVRIT", VELTA3_DEVICE_NOT_OPENED);
    GD->ORMI1.ID.DrvCallback.store(callback, std::memory_order_release);
    if (!SerialsMatch(GD, node)) {
        USB_Close(GD);
        return Failed(GD, ORMI1_OPEN_NOT_FOUND, MSG_NOT_FOUND, VELTA3_DEVICE_NOT_FOUND);
    }
    ORMI1_Detail(NAME, "KR7_Open");
    // Thread A gives up a request it forwards while the protocol records are
    // reset, and forwards it afresh afterwards.
    TGD_Thread *forwarder = GD_ThreadHold(GD->ORMI1.ID.ThreadA);
    const bool opened = Attempted([&] { KR7_Open(GD); });
    GD_ThreadResume(forwarder);
    if (!opened)
        return ModuleFailed(GD, nullptr);

    GD_Raise(m.StartFW.Stav);
    if (ORMI1_WaitWhileRaised({&m.StartFW.Stav}, ORMI1_REQUEST_TIMEOUT) == ORMI1_WAIT_TIMEOUT)
        return ModuleFailed(GD, "povel StartFW - TIMEOUT");
    // Each request is judged by its own Status, as thread A copied it: the
    // protocol's identification record also serves the status query, which
    // thread A may forward before this wait ends.
    if (GD_Load(m.StartFW.Status) != GD_STATUS_OK)
        return ModuleFailed(GD, "povel StartFW - CHYBNA ODPOVED");
    // Thread A serves the capabilities first (the identification first when
    // its pass comes between the two raises); both share one wait.
    GD_Raise(m.Imp.Stav);
    GD_Raise(m.Info.Stav);
    if (ORMI1_WaitWhileRaised({&m.Imp.Stav, &m.Info.Stav}, ORMI1_REQUEST_TIMEOUT) == ORMI1_WAIT_TIMEOUT)
        return ModuleFailed(GD, "povel Info - TIMEOUT");
    if (GD_Load(m.Imp.Status) != GD_STATUS_OK || GD_Load(m.Info.Status) != GD_STATUS_OK)
        return ModuleFailed(GD, "povel Info - CHYBNA ODPOVED");

    if (!Attempted([&] { ORMI1_SetMaxBuf(GD); }))
        return ModuleFailed(GD, nullptr);
    GD_Store(m.Otevren, 1);
    GD_Store(m.OtevrenStatus, ORMI1_OPEN_OK);
    if (GD->Global.Diag != 0)
        CreateCaptureFiles(GD);
    return VELTA3_OK;
}

uint32_t ORMI1_Close(uint32_t hndl)
{
    static const char CLOSE[] = "Close";
    TPGD GD = ORMI1_Enter(hndl, CLOSE);
    if (!GD)
        return VELTA3_INVALID_HANDLE;
    // A second Close, also one from the callback, runs after this one and
    // finds nothing running.
    TGD_Guard lifecycle(GD->ORMI1.ID.LifecycleLock);
    ORMI1_Detail(CLOSE, "KR7_Done");
    KR7_Done(GD);
    ORMI1_Detail(CLOSE, "USB_Close");
    USB_Close(GD);
    // The writers of the capture files have stopped with the two layers.
    if (GD->Global.Diag != 0)
        ORMI1_CloseCaptureFiles(GD);
    GD_Store(GD->ORMI1.Modul.Otevren, 0);
    GD_Store(GD->ORMI1.Modul.OtevrenStatus, ORMI1_OPEN_OK);
    return VELTA3_OK;
}
