/* The D2XX library's binary interface as far as this project uses it: types,
 * status codes, flags and one function-pointer type per entry point.
 * Shared by the run-time binding and by the simulated library. */
#ifndef KORVA_FT_ABI_H
#define KORVA_FT_ABI_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
/* On 32-bit Windows the library's exports use __stdcall, and every function-pointer type below
   carries FT_CALL so that calls match it; other targets use the default convention. */
#define FT_CALL __stdcall
#else
#define FT_CALL
#endif

typedef uint32_t FT_STATUS;
/* The handle is opaque: it is only received from FT_Open and passed back. */
typedef void *FT_HANDLE;

/* Status codes as the library numbers them. */
enum {
    FT_OK = 0,
    FT_INVALID_HANDLE = 1,
    FT_DEVICE_NOT_FOUND = 2,
    FT_DEVICE_NOT_OPENED = 3,
    FT_IO_ERROR = 4,
    FT_INSUFFICIENT_RESOURCES = 5,
    FT_INVALID_PARAMETER = 6,
    /* Codes between 6 and 18 are not named here. */
    FT_OTHER_ERROR = 18
};

/* Device-information flags. */
enum { FT_FLAGS_OPENED = 1, FT_FLAGS_HISPEED = 2 };

/* Purge masks. */
enum { FT_PURGE_RX = 1, FT_PURGE_TX = 2 };

/* Flow control. */
enum { FT_FLOW_RTS_CTS = 0x0100 };

/* Sizes of the caller buffers of FT_GetDeviceInfoDetail. */
enum { FT_SERIAL_BUF = 16, FT_DESCRIPTION_BUF = 64 };

/* The layout must match the library's, since FT_GetDeviceInfoList fills an array of these; the
   string fields have the fixed sizes FT_SERIAL_BUF and FT_DESCRIPTION_BUF. */
typedef struct FT_DeviceListInfoNode {
    uint32_t Flags;
    uint32_t Type;
    uint32_t ID;
    uint32_t LocId;
    char SerialNumber[FT_SERIAL_BUF];
    char Description[FT_DESCRIPTION_BUF];
    FT_HANDLE ftHandle;
} FT_DeviceListInfoNode;

/* One pointer type per exported function. TFTD_Data fields have these types, and StoreEntry
   converts resolved addresses to them, so each must match the export's parameters exactly. */
typedef FT_STATUS(FT_CALL *TFT_GetLibraryVersion)(uint32_t *lpdwDLLVersion);
typedef FT_STATUS(FT_CALL *TFT_GetDriverVersion)(FT_HANDLE ftHandle, uint32_t *lpdwDriverVersion);
typedef FT_STATUS(FT_CALL *TFT_CreateDeviceInfoList)(uint32_t *lpdwNumDevs);
typedef FT_STATUS(FT_CALL *TFT_GetDeviceInfoList)(FT_DeviceListInfoNode *pDest, uint32_t *lpdwNumDevs);
typedef FT_STATUS(FT_CALL *TFT_GetDeviceInfoDetail)(uint32_t dwIndex, uint32_t *lpdwFlags, uint32_t *lpdwType,
                                                    uint32_t *lpdwID, uint32_t *lpdwLocId, void *pcSerialNumber,
                                                    void *pcDescription, FT_HANDLE *pftHandle);
typedef FT_STATUS(FT_CALL *TFT_ListDevices)(void *pArg1, void *pArg2, uint32_t Flags);
typedef FT_STATUS(FT_CALL *TFT_Open)(int32_t iDevice, FT_HANDLE *pftHandle);
typedef FT_STATUS(FT_CALL *TFT_Close)(FT_HANDLE ftHandle);
typedef FT_STATUS(FT_CALL *TFT_Read)(FT_HANDLE ftHandle, void *lpBuffer, uint32_t dwBytesToRead,
                                     uint32_t *lpdwBytesReturned);
typedef FT_STATUS(FT_CALL *TFT_Write)(FT_HANDLE ftHandle, void *lpBuffer, uint32_t dwBytesToWrite,
                                      uint32_t *lpdwBytesWritten);
typedef FT_STATUS(FT_CALL *TFT_ResetDevice)(FT_HANDLE ftHandle);
typedef FT_STATUS(FT_CALL *TFT_Purge)(FT_HANDLE ftHandle, uint32_t dwMask);
typedef FT_STATUS(FT_CALL *TFT_SetTimeouts)(FT_HANDLE ftHandle, uint32_t dwReadTimeout, uint32_t dwWriteTimeout);
typedef FT_STATUS(FT_CALL *TFT_SetFlowControl)(FT_HANDLE ftHandle, uint16_t usFlowControl, uint8_t uXon,
                                               uint8_t uXoff);
typedef FT_STATUS(FT_CALL *TFT_GetQueueStatus)(FT_HANDLE ftHandle, uint32_t *lpdwAmountInRxQueue);
typedef FT_STATUS(FT_CALL *TFT_GetStatus)(FT_HANDLE ftHandle, uint32_t *lpdwAmountInRxQueue,
                                          uint32_t *lpdwAmountInTxQueue, uint32_t *lpdwEventStatus);
/* These three return int32_t rather than FT_STATUS, with the same width. */
typedef int32_t(FT_CALL *TFT_SetLatencyTimer)(FT_HANDLE ftHandle, uint8_t ucLatency);
typedef int32_t(FT_CALL *TFT_GetLatencyTimer)(FT_HANDLE ftHandle, uint8_t *pucLatency);
typedef int32_t(FT_CALL *TFT_SetUSBParameters)(FT_HANDLE ftHandle, uint32_t ulInTransferSize,
                                               uint32_t ulOutTransferSize);
typedef FT_STATUS(FT_CALL *TFT_SetBitMode)(FT_HANDLE ftHandle, uint8_t ucMask, uint8_t ucMode);
/* FT_SetVIDPID is looked up on its own and called only if present. */
typedef FT_STATUS(FT_CALL *TFT_SetVIDPID)(uint32_t dwVID, uint32_t dwPID);

#endif
