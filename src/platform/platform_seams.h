// The platform layer's test seams: faults and stalls that only a test arms.
// The driver places their points; nothing else arms one, so in use each
// point is one test of a counter that stays 0.
#ifndef KORVA_PLATFORM_SEAMS_H
#define KORVA_PLATFORM_SEAMS_H

#include <cstdint>
#include <thread>

// --- Faults -------------------------------------------------------------------

// A test arms a fault for the n-th occasion from now (1: the next one); it
// happens once and disarms itself; 0 disarms it.
enum PL_Fault : uint32_t {
    PL_FAULT_THREAD_CREATE,  // PL_Thread::Start cannot make the thread
    PL_FAULT_THREAD_SILENT,  // the thread is made but never reaches its body
    PL_FAULT_ALLOCATION,     // PL_AllocationPoint runs out of memory
    PL_FAULT_COUNT
};
void PL_FaultArm(PL_Fault fault, uint32_t nth);
// The same, counting only the occasions on one thread.
void PL_FaultArmOn(PL_Fault fault, uint32_t nth, std::thread::id thread);
// Counts one occasion of the fault; true when it is the armed one.
bool PL_FaultDue(PL_Fault fault);
// Placed where the driver allocates what a test makes run out: raises
// std::bad_alloc when the allocation fault is due.
void PL_AllocationPoint();

// --- Stalls -------------------------------------------------------------------

// Where a test stops a thread, to let another one overtake it.
enum PL_Stall : uint32_t {
    PL_STALL_FORWARD_WAITED,  // device-service thread A after a forward's wait, before it copies the result back
    PL_STALL_RESULT_STORED,   // the same thread after it stored a result, before it reports the end
    PL_STALL_EXPORT_WAITED,   // a read or status export after its wait, before it reads its request
    PL_STALL_COUNT
};
// Armed as a fault is: the n-th occasion from now stops, on any thread.
void PL_StallArm(PL_Stall stall, uint32_t nth);
// Placed where a test stops a thread: when the stall is due, the thread
// waits there until the test releases it.  PL_Stalled tells that a thread
// waits; PL_StallRelease disarms the stall and lets a waiting thread go on.
void PL_StallPoint(PL_Stall stall);
bool PL_Stalled(PL_Stall stall);
void PL_StallRelease(PL_Stall stall);

#endif
