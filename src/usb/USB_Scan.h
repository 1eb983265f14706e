#ifndef KORVA_USB_SCAN_H
#define KORVA_USB_SCAN_H

#include "state/M_GlobalData.h"

#endif
