#ifndef KORVA_USB_RINGS_H
#define KORVA_USB_RINGS_H

#include "state/M_GlobalData.h"

#endif
