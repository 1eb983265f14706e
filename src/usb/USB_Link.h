// Link open and close: both bridge channels of one device-table entry and the
// two link transfer threads.
#ifndef KORVA_USB_LINK_H
#define KORVA_USB_LINK_H

#include <cstdint>

#include "state/M_GlobalData.h"

// USB_Open results besides 0 and the D2XX status of a channel open.
enum : uint32_t {
    USB_OPEN_NO_DEVICES = 1,
    USB_OPEN_PURGE_FAILED = 4,
};

// Every ring, flag and status of the link empty or off; the device table,
// the open module and the thread references stay.
void USB_ResetData(TPGD GD);
// Opens, configures and purges both channels of Devices.Tab[index] and starts
// link threads A and B; on failure nothing stays open.
uint32_t USB_Open(TPGD GD, uint32_t index);
// Stops link threads B and A and closes both channels; harmless when closed.
uint32_t USB_Close(TPGD GD);

#endif
