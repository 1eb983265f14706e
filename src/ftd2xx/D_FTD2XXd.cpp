/*
 * Loads the D2XX library at run time, fills each typed entry-point field of TFTD_Data from the
 * exported name in EntryPoints, and wraps each call the driver makes. FTD_Init clears the table,
 * loads the library and resolves every listed name. If any name is missing it frees the library,
 * clears the table again and stores the failure in FT_InitStatus. FTD_Done frees the library and
 * clears the table. Each wrapper checks its field before calling, so a call made before Init,
 * after a failed Init or after Done returns FTD_MISSING instead of calling a null pointer.
 */
#include "ftd2xx/D_FTD2XXd.h"

#include <type_traits>

#include "log/M_Log.h"

namespace {

// One row per entry point, in table order: its exported name and the store
// into its typed field (a null address clears the field).
struct EntryPoint {
    const char *Name;
    void (*Store)(TFTD_Data &ftd, void *address);
};

// One instantiation per member pointer: the target type is taken from the field itself, so a table
// row needs no cast of its own and each store converts to exactly that field's function-pointer
// type.
template <auto Field>
void StoreEntry(TFTD_Data &ftd, void *address)
{
    using Pointer = std::remove_reference_t<decltype(ftd.*Field)>;
    ftd.*Field = reinterpret_cast<Pointer>(address);
}

// The name is stringized, so each exported name and its TFTD_Data member are one token; a row only
// compiles if the member is spelled exactly as the export.
#define FTD_ENTRY(name) EntryPoint{#name, &StoreEntry<&TFTD_Data::name>}

// These are the names FTD_Init requires, resolved in this order; FT_SetVIDPID is absent because it
// is looked up separately and is optional.
const EntryPoint EntryPoints[] = {
    FTD_ENTRY(FT_GetLibraryVersion), FTD_ENTRY(FT_GetDriverVersion), FTD_ENTRY(FT_CreateDeviceInfoList),
    FTD_ENTRY(FT_GetDeviceInfoList), FTD_ENTRY(FT_GetDeviceInfoDetail), FTD_ENTRY(FT_ListDevices),
    FTD_ENTRY(FT_Open),              FTD_ENTRY(FT_Close),               FTD_ENTRY(FT_Read),
    FTD_ENTRY(FT_Write),             FTD_ENTRY(FT_ResetDevice),         FTD_ENTRY(FT_Purge),
    FTD_ENTRY(FT_SetTimeouts),       FTD_ENTRY(FT_SetFlowControl),      FTD_ENTRY(FT_GetQueueStatus),
    FTD_ENTRY(FT_GetStatus),         FTD_ENTRY(FT_SetLatencyTimer),     FTD_ENTRY(FT_GetLatencyTimer),
    FTD_ENTRY(FT_SetUSBParameters),  FTD_ENTRY(FT_SetBitMode),
};

#undef FTD_ENTRY

// A line of the bridge library's log category and tag at `level`.
LOG_DEFINE_HELPER(FTD_Log, LOG_FTD2XX, LOG_TAG_FTD2XX)

void ClearTable(TFTD_Data &ftd)
{
    // The handle is only nulled, not freed: callers free the library before clearing.
    ftd.FT_LibHandle = nullptr;
    for (const EntryPoint &e : EntryPoints)
        e.Store(ftd, nullptr);
}

bool ResolveAll(TFTD_Data &ftd)
{
    bool complete = true;
    // The loop does not stop at the first miss, so every field is written, with null for a missing
    // export; one miss is enough to make the result false.
    for (const EntryPoint &e : EntryPoints) {
        void *address = PL_LibrarySymbol(ftd.FT_LibHandle, e.Name);
        e.Store(ftd, address);
        complete = complete && address != nullptr;
    }
    return complete;
}

// ftd is null when there is no record to store the code in.
TFTD_InitResult InitFailed(TFTD_Data *ftd, TFTD_InitResult code)
{
    FTD_Log(LOG_ERROR, "Init - chyba=%u", code);
    if (ftd)
        ftd->FT_InitStatus = code;
    return code;
}

// Announced to D2XX libraries that only list standard product IDs otherwise.
void AnnounceDeviceIds(PL_Library lib)
{
    // An absent FT_SetVIDPID is not an error, and its status is ignored.
    auto setVidPid = reinterpret_cast<TFT_SetVIDPID>(PL_LibrarySymbol(lib, "FT_SetVIDPID"));
    if (setVidPid)
        setVidPid(FTD_MODULE_VID, FTD_MODULE_PID);
}

}  // namespace

TFTD_InitResult FTD_Init(TPGD GD)
{
    FTD_Log(LOG_INFO, "Init");
    if (!GD)
        return InitFailed(nullptr, FTD_NO_STATE);
    TFTD_Data &ftd = GD->FTD;
    // Clearing first drops pointers left from an earlier load, so a failure below leaves nothing
    // bound.
    ClearTable(ftd);
    ftd.FT_LibHandle = PL_LibraryLoad(PL_D2XX_LIBRARY);
    if (!ftd.FT_LibHandle)
        return InitFailed(&ftd, FTD_NO_LIBRARY);
    if (!ResolveAll(ftd)) {
        // The library is freed before ClearTable, which nulls the handle that PL_LibraryFree
        // needs.
        PL_LibraryFree(ftd.FT_LibHandle);
        ClearTable(ftd);
        return InitFailed(&ftd, FTD_NO_ENTRY_POINT);
    }
    AnnounceDeviceIds(ftd.FT_LibHandle);
    ftd.FT_InitStatus = FTD_LOADED;
    return FTD_LOADED;
}

TFTD_InitResult FTD_Done(TPGD GD)
{
    FTD_Log(LOG_INFO, "Done");
    if (!GD)
        return FTD_NO_STATE;
    TFTD_Data &ftd = GD->FTD;
    // FTD_RELEASED has the same value, 0, as FTD_LOADED, so FT_InitStatus alone does not tell a
    // loaded library from a released one.
    PL_LibraryFree(ftd.FT_LibHandle);
    ClearTable(ftd);
    ftd.FT_InitStatus = FTD_RELEASED;
    return FTD_RELEASED;
}

// Each wrapper answers FTD_MISSING without touching its outputs when the
// record or its entry point is missing.
#define FTD_INVOKE(GD, name, ...) \
    ((!(GD) || !(GD)->FTD.name) ? FTD_MISSING : static_cast<FT_STATUS>((GD)->FTD.name(__VA_ARGS__)))

uint32_t FTD_GetLibraryVersion(TPGD GD, uint32_t *lpdwDLLVersion)
{
    return FTD_INVOKE(GD, FT_GetLibraryVersion, lpdwDLLVersion);
}

uint32_t FTD_CreateDeviceInfoList(TPGD GD, uint32_t *lpdwNumDevs)
{
    return FTD_INVOKE(GD, FT_CreateDeviceInfoList, lpdwNumDevs);
}

uint32_t FTD_GetDeviceInfoDetail(TPGD GD, uint32_t dwIndex, uint32_t *lpdwFlags, uint32_t *lpdwType,
                                 uint32_t *lpdwID, uint32_t *lpdwLocId, void *pcSerialNumber, void *pcDescription,
                                 FT_HANDLE *pftHandle)
{
    return FTD_INVOKE(GD, FT_GetDeviceInfoDetail, dwIndex, lpdwFlags, lpdwType, lpdwID, lpdwLocId, pcSerialNumber,
                    pcDescription, pftHandle);
}

uint32_t FTD_Open(TPGD GD, int32_t iDevice, FT_HANDLE *pftHandle) { return FTD_INVOKE(GD, FT_Open, iDevice, pftHandle); }

uint32_t FTD_Close(TPGD GD, FT_HANDLE ftHandle) { return FTD_INVOKE(GD, FT_Close, ftHandle); }

uint32_t FTD_Read(TPGD GD, FT_HANDLE ftHandle, void *lpBuffer, uint32_t dwBytesToRead, uint32_t *lpdwBytesReturned)
{
    return FTD_INVOKE(GD, FT_Read, ftHandle, lpBuffer, dwBytesToRead, lpdwBytesReturned);
}

uint32_t FTD_Write(TPGD GD, FT_HANDLE ftHandle, void *lpBuffer, uint32_t dwBytesToWrite, uint32_t *lpdwBytesWritten)
{
    return FTD_INVOKE(GD, FT_Write, ftHandle, lpBuffer, dwBytesToWrite, lpdwBytesWritten);
}

uint32_t FTD_SetTimeouts(TPGD GD, FT_HANDLE ftHandle, uint32_t dwReadTimeout, uint32_t dwWriteTimeout)
{
    return FTD_INVOKE(GD, FT_SetTimeouts, ftHandle, dwReadTimeout, dwWriteTimeout);
}

uint32_t FTD_SetFlowControl(TPGD GD, FT_HANDLE ftHandle, uint16_t usFlowControl, uint8_t uXon, uint8_t uXoff)
{
    return FTD_INVOKE(GD, FT_SetFlowControl, ftHandle, usFlowControl, uXon, uXoff);
}

uint32_t FTD_Purge(TPGD GD, FT_HANDLE ftHandle, uint32_t dwMask) { return FTD_INVOKE(GD, FT_Purge, ftHandle, dwMask); }

uint32_t FTD_GetStatus(TPGD GD, FT_HANDLE ftHandle, uint32_t *lpdwAmountInRxQueue, uint32_t *lpdwAmountInTxQueue,
                       uint32_t *lpdwEventStatus)
{
    return FTD_INVOKE(GD, FT_GetStatus, ftHandle, lpdwAmountInRxQueue, lpdwAmountInTxQueue, lpdwEventStatus);
}

uint32_t FTD_SetUSBParameters(TPGD GD, FT_HANDLE ftHandle, uint32_t ulInTransferSize, uint32_t ulOutTransferSize)
{
    // TFT_SetUSBParameters returns int32_t; FTD_INVOKE converts it to FT_STATUS like the other
    // results.
    return FTD_INVOKE(GD, FT_SetUSBParameters, ftHandle, ulInTransferSize, ulOutTransferSize);
}
