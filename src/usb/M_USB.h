// USB link: bridge channels, link rings, device scan, link open and close,
// and the two link threads.
#ifndef KORVA_M_USB_H
#define KORVA_M_USB_H

#include "usb/USB_Channels.h"
#include "usb/USB_Link.h"
#include "usb/USB_Rings.h"
#include "usb/USB_Scan.h"
#include "usb/USB_Threads.h"

#endif
