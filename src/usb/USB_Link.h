// Link open and close: both bridge channels of one device-table entry and the
// two link transfer threads.
#ifndef KORVA_USB_LINK_H
#define KORVA_USB_LINK_H

#include <cstdint>

#include "state/M_GlobalData.h"

// USB_Open results; a failed channel open passes its D2XX status on.
enum TUSB_OpenResult : uint32_t {
    USB_OPEN_OK = 0,
    USB_OPEN_NO_DEVICES = 1,
    USB_OPEN_PURGE_FAILED = 4,
};

// Every ring, flag and status of the link empty or off; the device table,
// the open module and the thread references stay.
void USB_ResetData(TPGD GD);
// Opens, configures and purges both channels of Devices.Tab[index] and starts
// link threads A and B; on failure nothing stays open.
TUSB_OpenResult USB_Open(TPGD GD, uint32_t index);
// Stops link threads B and A and closes both channels; harmless when closed.
uint32_t USB_Close(TPGD GD);

#endif
