#include "usb/M_USB.h"

#include "state/GD_Thread.h"

uint32_t USB_Close(TPGD GD)
{
    GD_ThreadStop(GD->USB.ID.ThreadB);
    GD_ThreadStop(GD->USB.ID.ThreadA);
    return 0;
}
