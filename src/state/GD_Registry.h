// Process-wide registry of live driver-state records: maps 32-bit handles to
// records, so that a stale or foreign handle is refused without touching memory.
#ifndef KORVA_GD_REGISTRY_H
#define KORVA_GD_REGISTRY_H

#include <cstdint>

struct TGD;

// Registers a new record and gives it a handle; false when none is free.
bool GD_RegistryAdd(TGD *GD);
void GD_RegistryRemove(TGD *GD);
TGD *GD_RegistryFind(uint32_t hndl);
uint32_t GD_RegistryHandleOf(const TGD *GD);

#endif
