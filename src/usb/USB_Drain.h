// How fast the bridge drains channel B's transmit queue, learnt from its
// levels at the status queries, and how late the output's own waits end.
// The next packet is written while the queue holds at most its room: one
// packet, plus what drains while a wait comes as late as the latest of the
// last quarter to half second.  The wait between writes lasts about the time
// the queue needs to drain to that room, so a late wake still finds packets
// there, and no status query is made in vain.
#ifndef KORVA_USB_DRAIN_H
#define KORVA_USB_DRAIN_H

#include <cstdint>

#include "state/M_GlobalData.h"

enum : uint32_t {
    USB_DRAIN_MIN_ROOM = GD_PACKET_SIZE,       // the room of a pace not learnt yet, or of a slow bridge
    USB_DRAIN_MAX_ROOM = 16 * GD_PACKET_SIZE,  // never more waiting when the next packet is written
    USB_DRAIN_MAX_ROOM_US = 2000,              // nor more than this much of the queue's drain
    USB_DRAIN_UNKNOWN_WAIT_US = 100,           // the wait while the pace is not known yet
    USB_DRAIN_MIN_WAIT_US = 10,                // a queue late on its estimate is looked at this much later
    USB_DRAIN_MAX_WAIT_US = 1000,              // no longer than an idle pause
};

struct TUSB_Drain {
    uint64_t SeenNs = 0;    // the last status query
    uint32_t Level = 0;     // bytes in the queue then, and written since
    uint64_t SampleNs = 0;  // where the current sample of the pace began (0: none)
    uint32_t SampleLevel = 0;
    double NsPerByte = 0;   // the pace learnt; 0 while unknown
    // The wait's lateness: from where a wait was due to end to the next
    // status query, the latest of the current window and of the one before.
    uint64_t DueNs = 0;     // the end of the wait begun last (0: none since the last query)
    uint64_t WindowNs = 0;  // where the current window began
    uint64_t LateNs = 0;
    uint64_t LateBeforeNs = 0;
};

// The queue's level at a status query.
void USB_DrainSeen(TUSB_Drain &drain, uint64_t nowNs, uint32_t level);
// Bytes the bridge took into the queue after the last query.
void USB_DrainWritten(TUSB_Drain &drain, uint32_t bytes);
// The most bytes the queue may hold when the next packet is written.
uint32_t USB_DrainRoom(const TUSB_Drain &drain);
// How long to wait from nowNs until the queue holds at most its room; 0
// when it does already.
uint32_t USB_DrainWaitUs(const TUSB_Drain &drain, uint64_t nowNs);
// A wait of `us` begins at nowNs; the next query tells how late it ended.
void USB_DrainWaiting(TUSB_Drain &drain, uint64_t nowNs, uint32_t us);

#endif
