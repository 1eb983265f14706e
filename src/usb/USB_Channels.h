// The two bridge channels of the open module: open and configure, purge,
// queue levels, bounded read and write, close.  Each returns the D2XX status
// (0 success) and logs nothing; the callers report.
#ifndef KORVA_USB_CHANNELS_H
#define KORVA_USB_CHANNELS_H

#include <cstdint>

#include "state/M_GlobalData.h"

// Result of an open whose library handed back the invalid handle value.
enum : uint32_t { USB_OPEN_INVALID_HANDLE = 18 };

// Largest read or write per call.
enum : uint32_t {
    FTDI_A_MAX_BYTES = GD_KZA_SIZE,  // 1000
    FTDI_B_MAX_BYTES = GD_KZB_SIZE,  // 66560
};

uint32_t FTDI_A_Open(TPGD GD, uint32_t index);
uint32_t FTDI_B_Open(TPGD GD, uint32_t index);

// Each successful purge is followed by a 50 ms pause; a failed one returns at once.
uint32_t FTDI_A_Purge(TPGD GD);
uint32_t FTDI_B_PurgeAD(TPGD GD);
uint32_t FTDI_B_PurgeDA(TPGD GD);

// Bytes waiting in the bridge's receive and transmit queues.
uint32_t FTDI_A_PocetDat(TPGD GD, uint32_t &rx, uint32_t &tx);
uint32_t FTDI_B_PocetDat(TPGD GD, uint32_t &rx, uint32_t &tx);

uint32_t FTDI_A_Cteni(TPGD GD, TUSB_KZA_Buf &buf, uint32_t count, uint32_t &read);
uint32_t FTDI_B_Cteni(TPGD GD, TUSB_KZB_Buf &buf, uint32_t count, uint32_t &read);
uint32_t FTDI_A_Zapis(TPGD GD, TUSB_KZA_Buf &buf, uint32_t count, uint32_t &written);
uint32_t FTDI_B_Zapis(TPGD GD, TUSB_KZB_Buf &buf, uint32_t count, uint32_t &written);

// Closes the channel when open; harmless when closed.
void FTDI_A_Close(TPGD GD);
void FTDI_B_Close(TPGD GD);

#endif
