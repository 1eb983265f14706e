// The two link transfer threads: A serves bridge channel A (queries and
// responses), B serves channel B (the packet stream both ways).
#ifndef KORVA_USB_THREADS_H
#define KORVA_USB_THREADS_H

#include <cstdint>

#include "state/GD_Thread.h"
#include "state/M_GlobalData.h"
#include "usb/USB_Drain.h"

// Sticky bits of TUSB_ED.ChybaThread.
enum : uint32_t {
    USB_ERROR_A_READ = 1,   // channel-A status query or read failed
    USB_ERROR_A_WRITE = 2,  // channel-A write failed
    USB_ERROR_B_READ = 4,   // channel-B status query or read failed
    USB_ERROR_B_WRITE = 8,  // channel-B write failed
};

class TUSB_ThreadA : public TGD_Thread {
public:
    TUSB_ThreadA();
    // Queue levels of the last successful status query.
    uint32_t Rx = 0;
    uint32_t Tx = 0;
    TUSB_KZA_Buf Buf{};
    void ReportFailure() noexcept override;

protected:
    void Execute() override;
};

class TUSB_ThreadB : public TGD_Thread {
public:
    TUSB_ThreadB();
    uint32_t Rx = 0;
    uint32_t Tx = 0;
    TUSB_Drain Drain;  // the transmit queue's pace
    TUSB_KZB_Buf Buf{};
    void ReportFailure() noexcept override;

protected:
    void Execute() override;
};

#endif
