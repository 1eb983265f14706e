// How fast the bridge drains channel B's transmit queue, learnt from its
// levels at the status queries: the output write waits about the time the
// queue needs to drain to one packet, so that the next packet goes in while
// the one before it still drains, and no status query is made in vain.
#ifndef KORVA_USB_DRAIN_H
#define KORVA_USB_DRAIN_H

#include <cstdint>

#include "state/M_GlobalData.h"

enum : uint32_t {
    USB_DRAIN_ROOM = GD_PACKET_SIZE, // a packet is written while the queue holds at most this
    USB_DRAIN_UNKNOWN_WAIT_US = 100, // the wait while the pace is not known yet
    USB_DRAIN_MIN_WAIT_US = 10,      // a queue late on its estimate is looked at this much later
    USB_DRAIN_MAX_WAIT_US = 1000,    // no longer than an idle pause
};

struct TUSB_Drain {
    uint64_t SeenNs = 0;    // the last status query
    uint32_t Level = 0;     // bytes in the queue then, and written since
    uint64_t SampleNs = 0;  // where the current sample of the pace began (0: none)
    uint32_t SampleLevel = 0;
    double NsPerByte = 0;   // the pace learnt; 0 while unknown
};

// The queue's level at a status query.
void USB_DrainSeen(TUSB_Drain &drain, uint64_t nowNs, uint32_t level);
// Bytes the bridge took into the queue after the last query.
void USB_DrainWritten(TUSB_Drain &drain, uint32_t bytes);
// How long to wait from nowNs until the queue holds at most USB_DRAIN_ROOM
// bytes; 0 when it does already.
uint32_t USB_DrainWaitUs(const TUSB_Drain &drain, uint64_t nowNs);

#endif
