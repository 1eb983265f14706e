// The test seams, the same on every system.
#include "platform/platform_seams.h"

#include <atomic>
#include <new>

#include "platform/platform.h"

namespace {

// The n-th occasion from the arming is the armed one; 0: none armed.
struct PL_Countdown {
    // Counts down the occasions still to come, and the occasion that takes it from 1 to 0 fires.
    // Example: armed with 3, the first two due checks leave 2 and 1 and return false, and the
    // third leaves 0 and returns true.
    std::atomic<uint32_t> Left{0};
    // The one thread whose occasions count; no thread: every thread's.
    std::atomic<std::thread::id> Thread{};
};

PL_Countdown Faults[PL_FAULT_COUNT];
PL_Countdown Stalls[PL_STALL_COUNT];
// True while a stalled thread waits in PL_StallPoint; PL_StallRelease clears it.
std::atomic<bool> StallWaiting[PL_STALL_COUNT];

void CountdownArm(PL_Countdown &c, uint32_t nth, std::thread::id thread)
{
    c.Thread.store(thread);
    // The thread is stored before the count, so a checker that loads the new count also reads the
    // new thread.
    c.Left.store(nth);
}

bool CountdownDue(PL_Countdown &c)
{
    uint32_t left = c.Left.load();
    if (left == 0)
        return false;
    const std::thread::id only = c.Thread.load();
    if (only != std::thread::id() && only != std::this_thread::get_id())
        return false;
    // A failed exchange reloads `left`; a count already at 0 ends the loop untouched, so among
    // racing threads only one takes the 1-to-0 step.
    while (left != 0 && !c.Left.compare_exchange_weak(left, left - 1)) {
    }
    return left == 1;
}

}  // namespace

void PL_FaultArmOn(PL_Fault fault, uint32_t nth, std::thread::id thread)
{
    CountdownArm(Faults[fault], nth, thread);
}

void PL_FaultArm(PL_Fault fault, uint32_t nth) { PL_FaultArmOn(fault, nth, std::thread::id()); }

bool PL_FaultDue(PL_Fault fault) { return CountdownDue(Faults[fault]); }

void PL_AllocationPoint()
{
    if (PL_FaultDue(PL_FAULT_ALLOCATION))
        throw std::bad_alloc();
}

void PL_StallArm(PL_Stall stall, uint32_t nth) { CountdownArm(Stalls[stall], nth, std::thread::id()); }

void PL_StallPoint(PL_Stall stall)
{
    if (!CountdownDue(Stalls[stall]))
        return;
    StallWaiting[stall].store(true);
    // Polls each millisecond until PL_StallRelease clears the flag.
    while (StallWaiting[stall].load())
        PL_Sleep(1);
}

bool PL_Stalled(PL_Stall stall) { return StallWaiting[stall].load(); }

void PL_StallRelease(PL_Stall stall)
{
    PL_StallArm(stall, 0);
    StallWaiting[stall].store(false);
}
