// USB link: bridge channels, link rings, device scan, link open and close,
// and the two link threads.
#ifndef KORVA_M_USB_H
#define KORVA_M_USB_H

#include "state/M_GlobalData.h"

// Stops link threads B and A and closes both channels; harmless when closed.
uint32_t USB_Close(TPGD GD);

#endif
