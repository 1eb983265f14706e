#include "usb/USB_Drain.h"

#include <algorithm>

namespace {

// A sample shorter than this says more about the clock and the bridge's USB
// transfers than about the pace.
constexpr uint64_t USB_DRAIN_SAMPLE_NS = 50000;
// A queue that took nothing over a sample is twice as slow as thought, at
// least; a slower pace than this waits the longest wait anyway.
constexpr double USB_DRAIN_SLOWEST_NS_PER_BYTE = 1.0e6;

void StartSample(TUSB_Drain &d, uint64_t nowNs, uint32_t level)
{
    d.SampleNs = nowNs;
    d.SampleLevel = level;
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
        if (d.NsPerByte > 0)
            d.NsPerByte = std::min(d.NsPerByte * 2, USB_DRAIN_SLOWEST_NS_PER_BYTE);
    } else {
        const double sample = spanNs / drained;
        d.NsPerByte = d.NsPerByte == 0 ? sample : (d.NsPerByte + sample) / 2;
    }
}

}  // namespace

void USB_DrainSeen(TUSB_Drain &d, uint64_t nowNs, uint32_t level)
{
    d.SeenNs = nowNs;
    d.Level = level;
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

void USB_DrainWritten(TUSB_Drain &d, uint32_t bytes)
{
    d.Level += bytes;
    d.SampleLevel += bytes;
}

uint32_t USB_DrainWaitUs(const TUSB_Drain &d, uint64_t nowNs)
{
    if (d.Level <= USB_DRAIN_ROOM)
        return 0;
    if (d.NsPerByte == 0)
        return USB_DRAIN_UNKNOWN_WAIT_US;
    const double dueNs = static_cast<double>(d.SeenNs) + (d.Level - USB_DRAIN_ROOM) * d.NsPerByte;
    const double leftUs = (dueNs - static_cast<double>(nowNs)) / 1000.0;
    return static_cast<uint32_t>(std::clamp(leftUs, double{USB_DRAIN_MIN_WAIT_US}, double{USB_DRAIN_MAX_WAIT_US}));
}
