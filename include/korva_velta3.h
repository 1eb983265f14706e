/* korva_velta3: driver library for ORMI data-acquisition modules behind an
 * FTDI dual-channel USB bridge.  The C interface of the library. */
#ifndef KORVA_VELTA3_H
#define KORVA_VELTA3_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define VELTA3_CALL __stdcall
#else
#define VELTA3_CALL
#endif

#if defined(_WIN32)
#if defined(VELTA3_BUILDING)
#define VELTA3_API __declspec(dllexport)
#else
#define VELTA3_API __declspec(dllimport)
#endif
#elif defined(VELTA3_BUILDING)
#define VELTA3_API __attribute__((visibility("default")))
#else
#define VELTA3_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Interface version returned by VELTA3_InterfaceVersion. */
#define VELTA3_INTERFACE_VERSION 0x00010003u

/* Result codes. */
#define VELTA3_OK 0u
#define VELTA3_INVALID_HANDLE 1u
#define VELTA3_PARAMETER_ERROR 2u
#define VELTA3_DEVICE_NOT_FOUND 101u
#define VELTA3_DEVICE_NOT_OPENED 102u
#define VELTA3_DEVICE_FAILURE 103u
#define VELTA3_NOT_POSSIBLE_NOW 201u

/* Text outputs are caller buffers of this size: up to 64 ANSI characters and a NUL. */
#define VELTA3_TEXT_BUFFER 65

/* Callback types. */
#define VELTA3_CALLBACK_COMMAND 0u     /* a device command has ended (also by time-out) */
#define VELTA3_CALLBACK_KR7COMMAND 1u  /* a raw command has been completed */

/* Completion callback; runs on a thread of the library. */
typedef void(VELTA3_CALL *TORMI1_DriverCallback)(uint32_t hndl, uint32_t typeCB, uint32_t commandID);

/* The application's string list filled by VELTA3_ListDiag; lines are UTF-8
 * "name<separator>value". */
typedef struct VELTA3_StringList {
    void *context;
    void(VELTA3_CALL *clear)(void *context);
    void(VELTA3_CALL *add)(void *context, const char *line);
    char separator;
} VELTA3_StringList;

/* Lifecycle. */
VELTA3_API uint32_t VELTA3_CALL VELTA3_Init(void);
VELTA3_API uint32_t VELTA3_CALL VELTA3_InitDiag(void);
VELTA3_API uint32_t VELTA3_CALL VELTA3_Done(uint32_t hndl);
VELTA3_API uint32_t VELTA3_CALL VELTA3_InterfaceVersion(void);

/* Device enumeration. */
VELTA3_API uint32_t VELTA3_CALL VELTA3_DriverVersion(uint32_t hndl, uint32_t *version);
VELTA3_API uint32_t VELTA3_CALL VELTA3_DevicesInSystem(uint32_t hndl, uint32_t *count);
VELTA3_API uint32_t VELTA3_CALL VELTA3_Device_VID(uint32_t hndl, uint32_t index, uint32_t *vid);
VELTA3_API uint32_t VELTA3_CALL VELTA3_Device_PID(uint32_t hndl, uint32_t index, uint32_t *pid);
VELTA3_API uint32_t VELTA3_CALL VELTA3_Device_Status(uint32_t hndl, uint32_t index, uint32_t *status);
VELTA3_API uint32_t VELTA3_CALL VELTA3_Device_SerNo(uint32_t hndl, uint32_t index, uint32_t *serNo);
VELTA3_API uint32_t VELTA3_CALL VELTA3_Device_TypeNo(uint32_t hndl, uint32_t index, uint32_t *typeNo);
VELTA3_API uint32_t VELTA3_CALL VELTA3_Device_TypeName(uint32_t hndl, uint32_t index, char *typeName);
VELTA3_API uint32_t VELTA3_CALL VELTA3_Device_Info(uint32_t hndl, uint32_t index, uint32_t *vid, uint32_t *pid,
                                                   uint32_t *serNo, uint32_t *typeNo, char *typeName,
                                                   uint32_t *status);
VELTA3_API uint32_t VELTA3_CALL VELTA3_Device_InfoEx(uint32_t hndl, uint32_t index, uint32_t *vid, uint32_t *pid,
                                                     uint32_t *serNo, uint32_t *typeNo, char *typeName,
                                                     uint32_t *status, uint32_t *indexA, uint32_t *indexB);

/* Device access. */
VELTA3_API uint32_t VELTA3_CALL VELTA3_Open(uint32_t hndl, uint32_t index, TORMI1_DriverCallback callback);
VELTA3_API uint32_t VELTA3_CALL VELTA3_GetKR7Description(uint32_t hndl, uint32_t *impA, uint32_t *impB,
                                                         uint32_t *impC, uint32_t *impD);
VELTA3_API uint32_t VELTA3_CALL VELTA3_GetDeviceDescription(uint32_t hndl, char *typ, char *vyrCislo, char *text0,
                                                            char *text1, char *text2, char *text3, char *text4,
                                                            char *text5);
VELTA3_API uint32_t VELTA3_CALL VELTA3_GetDeviceStatus(uint32_t hndl, uint32_t *status);
VELTA3_API uint32_t VELTA3_CALL VELTA3_DeviceReset(uint32_t hndl);
VELTA3_API uint32_t VELTA3_CALL VELTA3_Clear(uint32_t hndl);
VELTA3_API uint32_t VELTA3_CALL VELTA3_Close(uint32_t hndl);

/* Commands. */
VELTA3_API uint32_t VELTA3_CALL VELTA3_SendCommand(uint32_t hndl, uint32_t commandID, const uint32_t *commandBuf,
                                                   uint32_t commandLen);
VELTA3_API uint32_t VELTA3_CALL VELTA3_ReadCommandResponse(uint32_t hndl, uint32_t timeout, uint32_t *commandID,
                                                           uint32_t *responseBuf, uint32_t *responseLen,
                                                           uint32_t *responseStatus);
VELTA3_API uint32_t VELTA3_CALL VELTA3_SendKR7Command(uint32_t hndl, uint32_t commandID, const uint8_t *commandBuf,
                                                      uint32_t commandLen, uint32_t responseLen, uint32_t timeout);
VELTA3_API uint32_t VELTA3_CALL VELTA3_ReadKR7CommandResponse(uint32_t hndl, uint32_t timeout, uint32_t *commandID,
                                                              uint8_t *responseBuf, uint32_t *responseLen,
                                                              uint32_t *responseStatus);

/* Data. */
VELTA3_API uint32_t VELTA3_CALL VELTA3_GetDataBuffersStatus(uint32_t hndl, uint32_t *outSize, uint32_t *outCount,
                                                            uint32_t *outFree, uint32_t *inSize, uint32_t *inCount,
                                                            uint32_t *inFree, uint32_t *globalStatus);
VELTA3_API uint32_t VELTA3_CALL VELTA3_GetDeviceBuffersStatus(uint32_t hndl, uint32_t *outSize, uint32_t *outCount,
                                                              uint32_t *outFree, uint32_t *inSize, uint32_t *inCount,
                                                              uint32_t *inFree, uint32_t *globalStatus);
VELTA3_API uint32_t VELTA3_CALL VELTA3_ReadDataBuffer(uint32_t hndl, uint8_t *buffer, uint32_t bytesToRead,
                                                      uint32_t *bytesReturned);
VELTA3_API uint32_t VELTA3_CALL VELTA3_WriteDataBuffer(uint32_t hndl, const uint8_t *buffer, uint32_t bytesToWrite,
                                                       uint32_t *bytesWriten);
VELTA3_API uint32_t VELTA3_CALL VELTA3_StartStopDataBufferTransfer(uint32_t hndl, uint32_t startOut,
                                                                   uint32_t startIn);
VELTA3_API uint32_t VELTA3_CALL VELTA3_ClearDataBuffers(uint32_t hndl, uint32_t clearOut, uint32_t clearIn);

/* Diagnostics. */
VELTA3_API void VELTA3_CALL VELTA3_ListDiag(uint32_t hndl, VELTA3_StringList **list);

#ifdef __cplusplus
}
#endif

#endif
