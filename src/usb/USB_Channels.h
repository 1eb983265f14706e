#ifndef KORVA_USB_CHANNELS_H
#define KORVA_USB_CHANNELS_H

#include "state/M_GlobalData.h"

#endif
