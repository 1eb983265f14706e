/*
 * Keeps two maps under one lock, handle to record and record to handle, so a handle can be checked
 * and a record's own handle found. Add gives out a handle and enters both directions; Find and
 * HandleOf look up; Remove drops both entries. On 32-bit Windows the handle is the record's
 * address; elsewhere it counts up from 0x100.
 */
#include "state/GD_Registry.h"

#include <new>
#include <unordered_map>

#include "platform/platform_seams.h"
#include "state/GD_Lock.h"

namespace {

TGD_Lock RegistryLock;
std::unordered_map<uint32_t, TGD *> Live GD_GUARDED_BY(RegistryLock);
std::unordered_map<const TGD *, uint32_t> HandleOf GD_GUARDED_BY(RegistryLock);
#if !defined(_WIN32) || defined(_WIN64)
// Handles count up, so a released handle is not handed out again soon.
uint32_t NextHandle GD_GUARDED_BY(RegistryLock) = 0x00000100u;
#endif

// Zero is never free, so it can serve as TakeHandle's value for failure.
bool HandleFree(uint32_t h) GD_REQUIRES(RegistryLock) { return h != 0 && Live.find(h) == Live.end(); }

uint32_t TakeHandle(TGD *GD) GD_REQUIRES(RegistryLock)
{
#if defined(_WIN32) && !defined(_WIN64)
    // The 32-bit library hands out the record's address.
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(GD));
#else
    (void)GD;
    // NextHandle wraps past 0xFFFFFFFF to zero, which HandleFree refuses; the loop gives up and
    // returns 0 only after trying the whole range.
    for (uint32_t tries = 0; tries < 0xFFFFFFFFu; ++tries) {
        const uint32_t h = NextHandle++;
        if (HandleFree(h))
            return h;
    }
    return 0;
#endif
}

}  // namespace

bool GD_RegistryAdd(TGD *GD)
{
    TGD_Guard lock(RegistryLock);
    const uint32_t h = TakeHandle(GD);
    // Refuses a handle still live, such as a 32-bit address that still maps to a record, and the 0
    // of an exhausted range.
    if (!HandleFree(h))
        return false;
    // The entries take memory; without it the record stays unregistered.
    try {
        PL_AllocationPoint();
        Live.emplace(h, GD);
        HandleOf.emplace(GD, h);
    } catch (const std::bad_alloc &) {
        Live.erase(h);
        return false;
    }
    return true;
}

void GD_RegistryRemove(TGD *GD)
{
    TGD_Guard lock(RegistryLock);
    const auto it = HandleOf.find(GD);
    if (it == HandleOf.end())
        return;
    // Both maps lose the entry, so GD_RegistryFind refuses the handle from here on.
    Live.erase(it->second);
    HandleOf.erase(it);
}

TGD *GD_RegistryFind(uint32_t hndl)
{
    TGD_Guard lock(RegistryLock);
    const auto it = Live.find(hndl);
    return it == Live.end() ? nullptr : it->second;
}

uint32_t GD_RegistryHandleOf(const TGD *GD)
{
    TGD_Guard lock(RegistryLock);
    const auto it = HandleOf.find(GD);
    return it == HandleOf.end() ? 0 : it->second;
}
