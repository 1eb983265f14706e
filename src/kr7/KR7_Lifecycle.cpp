#include "kr7/M_KR7.h"

#include "state/GD_Thread.h"

uint32_t KR7_Done(TPGD GD)
{
    TUSB_ED &link = GD->USB.ED;
    link.StartAI = false;
    link.StartAO = false;
    link.StartBI = false;
    link.StartBO = false;
    GD_ThreadStop(GD->KR7.ID.ThreadB);
    GD_ThreadStop(GD->KR7.ID.ThreadA);
    return 0;
}
