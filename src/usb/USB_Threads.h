#ifndef KORVA_USB_THREADS_H
#define KORVA_USB_THREADS_H

#include "state/M_GlobalData.h"

#endif
