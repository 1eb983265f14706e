// USB link: bridge channels, link rings, device scan, link open and close,
// and the two link threads.
#ifndef KORVA_M_USB_H
#define KORVA_M_USB_H

#include <cstdint>

#include "log/M_Log.h"
#include "usb/USB_Channels.h"
#include "usb/USB_Link.h"
#include "usb/USB_Rings.h"
#include "usb/USB_Scan.h"
#include "usb/USB_Threads.h"

// A line of the link's log category and tag at `level`.
LOG_HELPER(USB_Log);

#endif
