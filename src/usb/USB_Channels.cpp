/*
 * Drives the two channels of the bridge module through one set of helpers, with each public
 * FTDI_A_ or FTDI_B_ function passing its TUSB_Channel, which picks the handle slot in
 * GD->USB.Modul, the write timeout and the per-call byte limit. An open closes any earlier handle,
 * then stores and configures the new one; a failed configuration closes it again, so the slot
 * holds either null or a configured handle. Every other call works on the stored handle, so the
 * open must come first.
 */
#include "usb/USB_Channels.h"

#include <algorithm>

#include "ftd2xx/D_FTD2XXd.h"
#include "platform/platform.h"

namespace {

// What tells the two channels apart.
struct TUSB_Channel {
    // Pointer to member that chooses which handle slot of the module this channel uses.
    FT_HANDLE TUSB_Modul::*Handle;
    uint32_t WriteTimeout;  // ms
    uint32_t MaxBytes;
};

const TUSB_Channel ChannelA{&TUSB_Modul::HNDL_A, 0, FTDI_A_MAX_BYTES};
const TUSB_Channel ChannelB{&TUSB_Modul::HNDL_B, 1, FTDI_B_MAX_BYTES};

// Configuration shared by both channels.
enum : uint32_t {
    USB_TRANSFER_SIZE = 65536,
    USB_READ_TIMEOUT = 1,  // ms
    USB_PURGE_PAUSE = 50,  // ms
};
enum : uint16_t { USB_FLOW_CONTROL = FT_FLOW_RTS_CTS };
enum : uint8_t { USB_XON = 0x11, USB_XOFF = 0x13 };

// Channel A purges both directions in one call, while channel B has a separate purge for its
// receive side and for its transmit side.
enum : uint32_t { PURGE_A = FT_PURGE_RX | FT_PURGE_TX, PURGE_B_AD = FT_PURGE_RX, PURGE_B_DA = FT_PURGE_TX };

// All bits set; an open that returns this value is refused, and the handle is never stored.
const FT_HANDLE InvalidHandle = reinterpret_cast<FT_HANDLE>(~uintptr_t{0});

FT_HANDLE &HandleOf(TPGD GD, const TUSB_Channel &ch) { return GD->USB.Modul.*ch.Handle; }

void ChannelClose(TPGD GD, const TUSB_Channel &ch)
{
    FT_HANDLE &handle = HandleOf(GD, ch);
    // Null is never passed to the close, and the slot is cleared even after a failed close, so a
    // second close does nothing.
    if (handle)
        FTD_Close(GD, handle);
    GD_Store<FT_HANDLE>(handle, nullptr);
}

uint32_t ChannelConfigure(TPGD GD, const TUSB_Channel &ch, FT_HANDLE handle)
{
    // Each step runs only while the last one returned FT_OK; the first failing status is returned
    // and the later steps are skipped.
    uint32_t status = FTD_SetUSBParameters(GD, handle, USB_TRANSFER_SIZE, USB_TRANSFER_SIZE);
    if (status == FT_OK)
        status = FTD_SetTimeouts(GD, handle, USB_READ_TIMEOUT, ch.WriteTimeout);
    if (status == FT_OK)
        status = FTD_SetFlowControl(GD, handle, USB_FLOW_CONTROL, USB_XON, USB_XOFF);
    return status;
}

uint32_t ChannelOpen(TPGD GD, const TUSB_Channel &ch, uint32_t index)
{
    // Any handle left from an earlier open is closed first, so reopening never leaves one behind.
    ChannelClose(GD, ch);
    FT_HANDLE handle = nullptr;
    const uint32_t status = FTD_Open(GD, static_cast<int32_t>(index), &handle);
    if (status != FT_OK)
        return status;
    if (handle == InvalidHandle)
        return USB_OPEN_INVALID_HANDLE;
    // Stored before configuring, so the close that follows a failed step finds the handle and
    // clears it.
    GD_Store(HandleOf(GD, ch), handle);
    const uint32_t configured = ChannelConfigure(GD, ch, handle);
    if (configured != FT_OK)
        ChannelClose(GD, ch);
    return configured;
}

uint32_t ChannelPurge(TPGD GD, const TUSB_Channel &ch, uint32_t mask)
{
    const uint32_t status = FTD_Purge(GD, HandleOf(GD, ch), mask);
    if (status == FT_OK)
        PL_Sleep(USB_PURGE_PAUSE);
    return status;
}

uint32_t ChannelQueueLevels(TPGD GD, const TUSB_Channel &ch, uint32_t &rx, uint32_t &tx)
{
    // The event word that the status call fills is discarded.
    uint32_t events = 0;
    return FTD_GetStatus(GD, HandleOf(GD, ch), &rx, &tx, &events);
}

uint32_t ChannelRead(TPGD GD, const TUSB_Channel &ch, uint8_t *buf, uint32_t count, uint32_t &read)
{
    // The count is cut to the channel's limit: asking channel A for 5000 bytes reads at most 1000,
    // and `read` tells how many arrived.
    return FTD_Read(GD, HandleOf(GD, ch), buf, std::min(count, ch.MaxBytes), &read);
}

uint32_t ChannelWrite(TPGD GD, const TUSB_Channel &ch, uint8_t *buf, uint32_t count, uint32_t &written)
{
    return FTD_Write(GD, HandleOf(GD, ch), buf, std::min(count, ch.MaxBytes), &written);
}

}  // namespace

uint32_t FTDI_A_Open(TPGD GD, uint32_t index) { return ChannelOpen(GD, ChannelA, index); }
uint32_t FTDI_B_Open(TPGD GD, uint32_t index) { return ChannelOpen(GD, ChannelB, index); }

uint32_t FTDI_A_Purge(TPGD GD) { return ChannelPurge(GD, ChannelA, PURGE_A); }
uint32_t FTDI_B_PurgeAD(TPGD GD) { return ChannelPurge(GD, ChannelB, PURGE_B_AD); }
uint32_t FTDI_B_PurgeDA(TPGD GD) { return ChannelPurge(GD, ChannelB, PURGE_B_DA); }

uint32_t FTDI_A_PocetDat(TPGD GD, uint32_t &rx, uint32_t &tx) { return ChannelQueueLevels(GD, ChannelA, rx, tx); }
uint32_t FTDI_B_PocetDat(TPGD GD, uint32_t &rx, uint32_t &tx) { return ChannelQueueLevels(GD, ChannelB, rx, tx); }

uint32_t FTDI_A_Cteni(TPGD GD, TUSB_KZA_Buf &buf, uint32_t count, uint32_t &read)
{
    return ChannelRead(GD, ChannelA, buf, count, read);
}

uint32_t FTDI_B_Cteni(TPGD GD, TUSB_KZB_Buf &buf, uint32_t count, uint32_t &read)
{
    return ChannelRead(GD, ChannelB, buf, count, read);
}

uint32_t FTDI_A_Zapis(TPGD GD, TUSB_KZA_Buf &buf, uint32_t count, uint32_t &written)
{
    return ChannelWrite(GD, ChannelA, buf, count, written);
}

uint32_t FTDI_B_Zapis(TPGD GD, TUSB_KZB_Buf &buf, uint32_t count, uint32_t &written)
{
    return ChannelWrite(GD, ChannelB, buf, count, written);
}

void FTDI_A_Close(TPGD GD) { ChannelClose(GD, ChannelA); }
void FTDI_B_Close(TPGD GD) { ChannelClose(GD, ChannelB); }
