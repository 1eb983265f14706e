// USB link: bridge channels, link rings, device scan, link open and close,
// and the two link threads.
#ifndef KORVA_M_USB_H
#define KORVA_M_USB_H

#include <cstdint>

#include "usb/USB_Channels.h"
#include "usb/USB_Link.h"
#include "usb/USB_Rings.h"
#include "usb/USB_Scan.h"
#include "usb/USB_Threads.h"

// A line of the link's log category and tag at `level`.
void USB_Log(uint32_t level, const char *format, ...) noexcept __attribute__((format(printf, 2, 3)));

#endif
