#include "usb/USB_Drain.h"

#include <algorithm>

namespace {

// A sample shorter than this says more about the clock and the bridge's USB
// transfers than about the pace.
constexpr uint64_t USB_DRAIN_SAMPLE_NS = 50000;
// A queue that took nothing over a sample is twice as slow as thought, at
// least; a slower pace than this waits the longest wait anyway.
constexpr double USB_DRAIN_SLOWEST_NS_PER_BYTE = 1.0e6;
// The lateness kept is the latest of the current window and the one
// before: a late wake is remembered a quarter to half a second, so one
// that comes now and then keeps its room, and a machine that got quiet
// gives it back soon.
constexpr uint64_t USB_DRAIN_LATENESS_WINDOW_NS = 250000000;
constexpr uint64_t USB_DRAIN_NS_PER_US = 1000;

void StartSample(TUSB_Drain &d, uint64_t nowNs, uint32_t level)
{
    d.SampleNs = nowNs;
    d.SampleLevel = level;
}

// A queue that took nothing over a sample: a pace learnt is at least twice
// as slow, and without one a byte takes longer than the whole sample.
double Stalled(const TUSB_Drain &d, double spanNs)
{
    const double slower = d.NsPerByte > 0 ? d.NsPerByte * 2 : spanNs;
    return std::min(slower, USB_DRAIN_SLOWEST_NS_PER_BYTE);
}

// What the sample since SampleNs says of the pace.  An empty queue may have
// emptied any time in the sample: only a bound, taken when the pace learnt
// is slower.
void Learn(TUSB_Drain &d, uint64_t nowNs, uint32_t level)
{
    const double spanNs = static_cast<double>(nowNs - d.SampleNs);
    const uint32_t drained = d.SampleLevel - level;
    if (level == 0) {
        const double bound = drained > 0 ? spanNs / drained : 0;
        if (bound > 0 && (d.NsPerByte == 0 || d.NsPerByte > bound))
            d.NsPerByte = bound;
    } else if (drained == 0) {
        d.NsPerByte = Stalled(d, spanNs);
    } else {
        const double sample = spanNs / drained;
        d.NsPerByte = d.NsPerByte == 0 ? sample : (d.NsPerByte + sample) / 2;
    }
}

void LearnPace(TUSB_Drain &d, uint64_t nowNs, uint32_t level)
{
    // A first look, or a queue that grew by more than was written (emptied
    // and refilled behind the thread's back): a new sample begins.
    if (d.SampleNs == 0 || level > d.SampleLevel || nowNs < d.SampleNs) {
        StartSample(d, nowNs, level);
        return;
    }
    if (level > 0 && nowNs - d.SampleNs < USB_DRAIN_SAMPLE_NS)
        return;
    Learn(d, nowNs, level);
    StartSample(d, nowNs, level);
}

// How late the last wait ended, counted to this query; a wait that a
// neighbour ended early was not late.
void LearnLateness(TUSB_Drain &d, uint64_t nowNs)
{
    // A window ends a quarter second after it began; it stays as the window
    // before only while no quarter second without a query has passed since.
    const uint64_t ageNs = nowNs - d.WindowNs;
    if (d.WindowNs == 0 || nowNs < d.WindowNs || ageNs >= USB_DRAIN_LATENESS_WINDOW_NS) {
        const bool justEnded = d.WindowNs != 0 && ageNs < 2 * USB_DRAIN_LATENESS_WINDOW_NS;
        d.LateBeforeNs = justEnded ? d.LateNs : 0;
        d.LateNs = 0;
        d.WindowNs = nowNs;
    }
    if (d.DueNs != 0 && nowNs > d.DueNs)
        d.LateNs = std::max(d.LateNs, nowNs - d.DueNs);
    d.DueNs = 0;
}

}  // namespace

void USB_DrainSeen(TUSB_Drain &d, uint64_t nowNs, uint32_t level)
{
    d.SeenNs = nowNs;
    d.Level = level;
    LearnPace(d, nowNs, level);
    LearnLateness(d, nowNs);
}

void USB_DrainWritten(TUSB_Drain &d, uint32_t bytes)
{
    d.Level += bytes;
    d.SampleLevel += bytes;
}

uint32_t USB_DrainRoom(const TUSB_Drain &d)
{
    if (d.NsPerByte == 0)
        return USB_DRAIN_MIN_ROOM;
    const double lateNs = static_cast<double>(std::max(d.LateNs, d.LateBeforeNs));
    const double room = double{USB_DRAIN_MIN_ROOM} + lateNs / d.NsPerByte;
    const double mostDrain = double{USB_DRAIN_MAX_ROOM_US * USB_DRAIN_NS_PER_US} / d.NsPerByte;
    const double most = std::max(double{USB_DRAIN_MIN_ROOM}, std::min(double{USB_DRAIN_MAX_ROOM}, mostDrain));
    return static_cast<uint32_t>(std::min(room, most));
}

uint32_t USB_DrainWaitUs(const TUSB_Drain &d, uint64_t nowNs)
{
    const uint32_t room = USB_DrainRoom(d);
    if (d.Level <= room)
        return 0;
    if (d.NsPerByte == 0)
        return USB_DRAIN_UNKNOWN_WAIT_US;
    const double dueNs = static_cast<double>(d.SeenNs) + (d.Level - room) * d.NsPerByte;
    const double leftUs = (dueNs - static_cast<double>(nowNs)) / double{USB_DRAIN_NS_PER_US};
    return static_cast<uint32_t>(std::clamp(leftUs, double{USB_DRAIN_MIN_WAIT_US}, double{USB_DRAIN_MAX_WAIT_US}));
}

void USB_DrainWaiting(TUSB_Drain &d, uint64_t nowNs, uint32_t us) { d.DueNs = nowNs + us * USB_DRAIN_NS_PER_US; }
