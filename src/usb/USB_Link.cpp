/*
 * Opens and closes the USB link as one sequence: reset the shared link data, look up the device
 * node for the index, open channel A and then B, purge them, and start the two link threads. Each
 * failing step logs a warning and closes the channels opened so far before it returns its result.
 * Closing stops the threads before it closes the channels.
 */
#include "usb/USB_Link.h"

#include "log/M_Log.h"
#include "state/GD_Thread.h"
#include "usb/M_USB.h"
#include "usb/USB_Channels.h"
#include "usb/USB_Scan.h"
#include "usb/USB_Threads.h"

namespace {

// The three purges of an open, in their order, each with its failure message.
struct TUSB_Purge {
    uint32_t (*Purge)(TPGD GD);
    const char *Message;
};

const TUSB_Purge Purges[] = {
    {FTDI_A_Purge, "Modul (A) nelze vymazat"},
    {FTDI_B_PurgeAD, "Modul (B/AD) nelze vymazat"},
    {FTDI_B_PurgeDA, "Modul (B/DA) nelze vymazat"},
};

void Warn(const char *text) { Log_Write(LOG_USB | LOG_WARNING, LOG_TAG_USB, text); }

void CloseChannels(TPGD GD)
{
    FTDI_A_Close(GD);
    FTDI_B_Close(GD);
}

uint32_t OpenChannels(TPGD GD, const TUSB_DeviceNode &node)
{
    const uint32_t statusA = FTDI_A_Open(GD, node.IndexA);
    if (statusA != FT_OK) {
        Warn("Modul (A) nelze otevrit");
        return statusA;
    }
    const uint32_t statusB = FTDI_B_Open(GD, node.IndexB);
    if (statusB != FT_OK) {
        Warn("Modul (B) nelze otevrit");
        // A is closed again, so a failed open of B leaves neither channel open; B's own status is
        // returned.
        FTDI_A_Close(GD);
    }
    return statusB;
}

TUSB_OpenResult PurgeChannels(TPGD GD)
{
    // The first purge that fails closes both channels and ends the loop, so the later purges are
    // not tried.
    for (const TUSB_Purge &p : Purges) {
        if (p.Purge(GD) != FT_OK) {
            Warn(p.Message);
            CloseChannels(GD);
            return USB_OPEN_PURGE_FAILED;
        }
    }
    return USB_OPEN_OK;
}

}  // namespace

void USB_ResetData(TPGD GD)
{
    GD_ResetUSB_ED(GD);
    GD_ResetUSB_ID(GD->USB.ID, true);
}

TUSB_OpenResult USB_Open(TPGD GD, uint32_t index)
{
    USB_ResetData(GD);
    TUSB_Data &usb = GD->USB;
    TUSB_DeviceNode node{};
    // A result of zero means there is no node for this index, and nothing has been opened yet.
    if (USB_CopyDeviceNode(GD, index, node) == 0) {
        Warn("Modul nenalezen");
        return USB_OPEN_NO_DEVICES;
    }
    const uint32_t opened = OpenChannels(GD, node);
    if (opened != FT_OK)
        return TUSB_OpenResult{opened};
    GD_Store(usb.Modul.Index, static_cast<int32_t>(index));
    const TUSB_OpenResult purged = PurgeChannels(GD);
    if (purged != USB_OPEN_OK)
        return purged;
    // A thread the system cannot make leaves nothing open behind it; a start
    // that times out is only logged.
    try {
        GD_ThreadStartOrWarn(GD, new TUSB_ThreadA, usb.ID.ThreadA, GD_THREAD_START_TIMEOUT);
        GD_ThreadStartOrWarn(GD, new TUSB_ThreadB, usb.ID.ThreadB, GD_THREAD_START_TIMEOUT);
    } catch (...) {
        USB_Close(GD);
        throw;
    }
    GD_Store(usb.ED.StatusInit, 0);
    GD_SetText(GD, usb.ED.StatusInitText, u"OK");
    return USB_OPEN_OK;
}

uint32_t USB_Close(TPGD GD)
{
    // Thread B is stopped before thread A, and both are stopped before the channels are closed.
    GD_ThreadStop(GD->USB.ID.ThreadB);
    GD_ThreadStop(GD->USB.ID.ThreadA);
    CloseChannels(GD);
    // The index goes back to GD_NONE, and the result is 0 in every case.
    GD_Store(GD->USB.Modul.Index, static_cast<int32_t>(GD_NONE));
    return 0;
}

LOG_DEFINE_HELPER(USB_Log, LOG_USB, LOG_TAG_USB)
