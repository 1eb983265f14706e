// Run-time binding of the D2XX library: loading, the entry-point table and
// one thin wrapper per entry point the driver calls.
#ifndef KORVA_D_FTD2XXD_H
#define KORVA_D_FTD2XXD_H

#include "state/M_GlobalData.h"

// Vendor and product ID of the modules' bridge.
enum : uint16_t { FTD_MODULE_VID = 0x0403, FTD_MODULE_PID = 0xFB72 };

// FTD_Init and FTD_Done results (and FT_InitStatus).
enum TFTD_InitResult : uint32_t {
    FTD_LOADED = 0,
    FTD_RELEASED = 0,  // FTD_Done: nothing is bound any more
    FTD_NO_LIBRARY = 1,
    FTD_NO_ENTRY_POINT = 2,
    FTD_NO_STATE = 3,
};

// The D2XX status a wrapper answers when its record or entry point is missing.
constexpr FT_STATUS FTD_MISSING = 1;

TFTD_InitResult FTD_Init(TPGD GD);
TFTD_InitResult FTD_Done(TPGD GD);

uint32_t FTD_GetLibraryVersion(TPGD GD, uint32_t *lpdwDLLVersion);
uint32_t FTD_CreateDeviceInfoList(TPGD GD, uint32_t *lpdwNumDevs);
uint32_t FTD_GetDeviceInfoDetail(TPGD GD, uint32_t dwIndex, uint32_t *lpdwFlags, uint32_t *lpdwType,
                                 uint32_t *lpdwID, uint32_t *lpdwLocId, void *pcSerialNumber, void *pcDescription,
                                 FT_HANDLE *pftHandle);
uint32_t FTD_Open(TPGD GD, int32_t iDevice, FT_HANDLE *pftHandle);
uint32_t FTD_Close(TPGD GD, FT_HANDLE ftHandle);
uint32_t FTD_Read(TPGD GD, FT_HANDLE ftHandle, void *lpBuffer, uint32_t dwBytesToRead, uint32_t *lpdwBytesReturned);
uint32_t FTD_Write(TPGD GD, FT_HANDLE ftHandle, void *lpBuffer, uint32_t dwBytesToWrite,
                   uint32_t *lpdwBytesWritten);
uint32_t FTD_SetTimeouts(TPGD GD, FT_HANDLE ftHandle, uint32_t dwReadTimeout, uint32_t dwWriteTimeout);
uint32_t FTD_SetFlowControl(TPGD GD, FT_HANDLE ftHandle, uint16_t usFlowControl, uint8_t uXon, uint8_t uXoff);
uint32_t FTD_Purge(TPGD GD, FT_HANDLE ftHandle, uint32_t dwMask);
uint32_t FTD_GetStatus(TPGD GD, FT_HANDLE ftHandle, uint32_t *lpdwAmountInRxQueue, uint32_t *lpdwAmountInTxQueue,
                       uint32_t *lpdwEventStatus);
uint32_t FTD_SetUSBParameters(TPGD GD, FT_HANDLE ftHandle, uint32_t ulInTransferSize, uint32_t ulOutTransferSize);

#endif
