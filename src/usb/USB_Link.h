#ifndef KORVA_USB_LINK_H
#define KORVA_USB_LINK_H

#include "state/M_GlobalData.h"

// Stops link threads B and A and closes both channels; harmless when closed.
uint32_t USB_Close(TPGD GD);

#endif
