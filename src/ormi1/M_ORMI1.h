// Device service: the implementations of the exported functions and the
// three device-service threads of a handle.
#ifndef KORVA_M_ORMI1_H
#define KORVA_M_ORMI1_H

#include <cstdint>

#include "korva_velta3.h"
#include "state/M_GlobalData.h"

// Lifecycle.
uint32_t ORMI1_Init();
uint32_t ORMI1_InitDiag();
uint32_t ORMI1_Done(uint32_t hndl);
uint32_t ORMI1_InterfaceVersion();
uint32_t ORMI1_Clear(uint32_t hndl);
void ORMI1_ListDiag(uint32_t hndl, VELTA3_StringList *list);

// Releases every capture file that is open.
void ORMI1_CloseCaptureFiles(TPGD GD);

// Driver version, device scan and the device-table queries.
uint32_t ORMI1_DriverVersion(uint32_t hndl, uint32_t *version);
uint32_t ORMI1_DevicesInSystem(uint32_t hndl, uint32_t *count);
uint32_t ORMI1_Device_VID(uint32_t hndl, uint32_t index, uint32_t *vid);
uint32_t ORMI1_Device_PID(uint32_t hndl, uint32_t index, uint32_t *pid);
uint32_t ORMI1_Device_Status(uint32_t hndl, uint32_t index, uint32_t *status);
uint32_t ORMI1_Device_SerNo(uint32_t hndl, uint32_t index, uint32_t *serNo);
uint32_t ORMI1_Device_TypeNo(uint32_t hndl, uint32_t index, uint32_t *typeNo);
uint32_t ORMI1_Device_TypeName(uint32_t hndl, uint32_t index, char *typeName);
uint32_t ORMI1_Device_Info(uint32_t hndl, uint32_t index, uint32_t *vid, uint32_t *pid, uint32_t *serNo,
                           uint32_t *typeNo, char *typeName, uint32_t *status);
uint32_t ORMI1_Device_InfoEx(uint32_t hndl, uint32_t index, uint32_t *vid, uint32_t *pid, uint32_t *serNo,
                             uint32_t *typeNo, char *typeName, uint32_t *status, uint32_t *indexA, uint32_t *indexB);

// Device open and close.
uint32_t ORMI1_Open(uint32_t hndl, uint32_t index, TORMI1_DriverCallback callback);
uint32_t ORMI1_Close(uint32_t hndl);
// Idle requests, empty host rings, both directions stopped, no callback.
void ORMI1_ResetData(TPGD GD);
// MaxBufG and MaxBufM from the sixth identification line.
void ORMI1_SetMaxBuf(TPGD GD);

// Description, status and reset requests.
uint32_t ORMI1_GetKR7Description(uint32_t hndl, uint32_t *impA, uint32_t *impB, uint32_t *impC, uint32_t *impD);
uint32_t ORMI1_GetDeviceDescription(uint32_t hndl, char *typ, char *vyrCislo, char *text0, char *text1, char *text2,
                                    char *text3, char *text4, char *text5);
uint32_t ORMI1_GetDeviceStatus(uint32_t hndl, uint32_t *status);
uint32_t ORMI1_DeviceReset(uint32_t hndl);
// The status word of characters 3 and 4 of the sixth identification line.
uint32_t ORMI1_StatusWord(const std::u16string &text5);

// Device commands and raw protocol commands.
uint32_t ORMI1_SendCommand(uint32_t hndl, uint32_t commandID, const uint32_t *commandBuf, uint32_t commandLen);
uint32_t ORMI1_ReadCommandResponse(uint32_t hndl, uint32_t timeout, uint32_t *commandID, uint32_t *responseBuf,
                                   uint32_t *responseLen, uint32_t *responseStatus);
uint32_t ORMI1_SendKR7Command(uint32_t hndl, uint32_t commandID, const uint8_t *commandBuf, uint32_t commandLen,
                              uint32_t responseLen, uint32_t timeout);
uint32_t ORMI1_ReadKR7CommandResponse(uint32_t hndl, uint32_t timeout, uint32_t *commandID, uint8_t *responseBuf,
                                      uint32_t *responseLen, uint32_t *responseStatus);
// 0, or 2 for a refusal.
uint32_t ORMI1_PrepareSend(TPGD GD, const uint32_t *words, uint32_t count);
uint32_t ORMI1_BuildSendResponse(TPGD GD);
// A finished device command whose answer holds fewer bytes than it has read
// words failed (GD_STATUS_FAILED): run by device-service thread A as it copies back,
// with the protocol layer's Status; the command's Status.
uint32_t ORMI1_VerifySendResponse(TPGD GD, uint32_t status);
uint32_t ORMI1_PrepareSendKR7(TPGD GD, const uint8_t *bytes, uint32_t count, uint32_t responseLen,
                              uint32_t timeout);
uint32_t ORMI1_CopySendKR7Response(TPGD GD);

// Data exports and the host rings.
uint32_t ORMI1_GetDataBuffersStatus(uint32_t hndl, uint32_t *outSize, uint32_t *outCount, uint32_t *outFree,
                                    uint32_t *inSize, uint32_t *inCount, uint32_t *inFree, uint32_t *globalStatus);
uint32_t ORMI1_GetDeviceBuffersStatus(uint32_t hndl, uint32_t *outSize, uint32_t *outCount, uint32_t *outFree,
                                      uint32_t *inSize, uint32_t *inCount, uint32_t *inFree, uint32_t *globalStatus);
uint32_t ORMI1_ReadDataBuffer(uint32_t hndl, uint8_t *buffer, uint32_t bytesToRead, uint32_t *bytesReturned);
uint32_t ORMI1_WriteDataBuffer(uint32_t hndl, const uint8_t *buffer, uint32_t bytesToWrite, uint32_t *bytesWriten);
uint32_t ORMI1_StartStopDataBufferTransfer(uint32_t hndl, uint32_t startOut, uint32_t startIn);
uint32_t ORMI1_ClearDataBuffers(uint32_t hndl, uint32_t clearOut, uint32_t clearIn);
// Empty the input or output host ring; only while the data thread is held.
void ORMI1_ClearDataBufAD(TPGD GD);
void ORMI1_ClearDataBufDA(TPGD GD);
// The global status word from the protocol's bits and the input ring.
uint32_t ORMI1_GlobalStatusWord(TPGD GD);

#endif
