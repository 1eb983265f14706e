// The export table: each VELTA3_ function hands its arguments to the device
// service's function of the same name.
#include "korva_velta3.h"

#include "ormi1/M_ORMI1.h"
#include "ormi1/ORMI1_Common.h"

namespace {

// Its length without the NUL, sizeof EXPORT_PREFIX - 1 = 7, is the offset Guarded skips in each
// export's name, so "VELTA3_Open" is logged as "Open".
const char EXPORT_PREFIX[] = "VELTA3_";

// Runs an export's work; an exception that the work lets through is logged
// under the export's name without the prefix and answered with failure, so
// that none leaves the library.
template <typename Result, typename... Params, typename... Args>
Result Guarded(const char *exportName, Result failure, Result (*work)(Params...), Args... args) noexcept
{
    // Result is deduced from both failure and the work's return type, so the two must agree
    // exactly. Params and Args are deduced separately, so each argument converts to the work's
    // parameter type at the call. Arguments are taken by value and handed on unchanged.
    try {
        return work(args...);
    } catch (...) {
        // exportName is the caller's __func__, and every caller here is named with the prefix.
        // Adding 7 therefore lands on the rest of the name, e.g. "Done" for VELTA3_Done.
        ORMI1_Exception(exportName + (sizeof EXPORT_PREFIX - 1));
        // Each export chooses its own failure value. Most use FAILURE, but some answer 0, the
        // interface version or VELTA3_OK.
        return failure;
    }
}

// The listing has no result; 0 stands for it.
uint32_t ListDiagOf(uint32_t hndl, VELTA3_StringList **list)
{
    // A null list pointer skips the listing and still answers 0. Otherwise the pointer that list
    // points at is handed to the service.
    if (list)
        ORMI1_ListDiag(hndl, *list);
    // The constant result lets this adapter be passed to Guarded, which needs a work that returns
    // its Result.
    return 0;
}

const uint32_t FAILURE = VELTA3_DEVICE_FAILURE;

}  // namespace

extern "C" {

// Init and InitDiag take no handle and answer 0 when the service throws, rather than FAILURE.
uint32_t VELTA3_CALL VELTA3_Init(void) { return Guarded(__func__, 0u, ORMI1_Init); }
uint32_t VELTA3_CALL VELTA3_InitDiag(void) { return Guarded(__func__, 0u, ORMI1_InitDiag); }
uint32_t VELTA3_CALL VELTA3_Done(uint32_t hndl) { return Guarded(__func__, FAILURE, ORMI1_Done, hndl); }
uint32_t VELTA3_CALL VELTA3_InterfaceVersion(void)
{
    // When the service throws, this still answers the interface version from the library's own
    // header.
    return Guarded(__func__, VELTA3_INTERFACE_VERSION, ORMI1_InterfaceVersion);
}
// Clear is the one handle export whose failure answer is VELTA3_OK, so the caller receives
// VELTA3_OK whether or not the service throws.
uint32_t VELTA3_CALL VELTA3_Clear(uint32_t hndl) { return Guarded(__func__, VELTA3_OK, ORMI1_Clear, hndl); }

// Out-pointers pass through as given. This layer checks none of them, so null and buffer-size
// handling rest with the service.
uint32_t VELTA3_CALL VELTA3_DriverVersion(uint32_t hndl, uint32_t *version)
{
    return Guarded(__func__, FAILURE, ORMI1_DriverVersion, hndl, version);
}
uint32_t VELTA3_CALL VELTA3_DevicesInSystem(uint32_t hndl, uint32_t *count)
{
    return Guarded(__func__, FAILURE, ORMI1_DevicesInSystem, hndl, count);
}
uint32_t VELTA3_CALL VELTA3_Device_VID(uint32_t hndl, uint32_t index, uint32_t *vid)
{
    return Guarded(__func__, FAILURE, ORMI1_Device_VID, hndl, index, vid);
}
uint32_t VELTA3_CALL VELTA3_Device_PID(uint32_t hndl, uint32_t index, uint32_t *pid)
{
    return Guarded(__func__, FAILURE, ORMI1_Device_PID, hndl, index, pid);
}
uint32_t VELTA3_CALL VELTA3_Device_Status(uint32_t hndl, uint32_t index, uint32_t *status)
{
    return Guarded(__func__, FAILURE, ORMI1_Device_Status, hndl, index, status);
}
uint32_t VELTA3_CALL VELTA3_Device_SerNo(uint32_t hndl, uint32_t index, uint32_t *serNo)
{
    return Guarded(__func__, FAILURE, ORMI1_Device_SerNo, hndl, index, serNo);
}
uint32_t VELTA3_CALL VELTA3_Device_TypeNo(uint32_t hndl, uint32_t index, uint32_t *typeNo)
{
    return Guarded(__func__, FAILURE, ORMI1_Device_TypeNo, hndl, index, typeNo);
}
uint32_t VELTA3_CALL VELTA3_Device_TypeName(uint32_t hndl, uint32_t index, char *typeName)
{
    return Guarded(__func__, FAILURE, ORMI1_Device_TypeName, hndl, index, typeName);
}
// All eight out-parameters reach the service in the caller's order, and no size is passed with
// typeName.
uint32_t VELTA3_CALL VELTA3_Device_Info(uint32_t hndl, uint32_t index, uint32_t *vid, uint32_t *pid, uint32_t *serNo,
                                        uint32_t *typeNo, char *typeName, uint32_t *status)
{
    return Guarded(__func__, FAILURE, ORMI1_Device_Info, hndl, index, vid, pid, serNo, typeNo, typeName, status);
}
uint32_t VELTA3_CALL VELTA3_Device_InfoEx(uint32_t hndl, uint32_t index, uint32_t *vid, uint32_t *pid,
                                          uint32_t *serNo, uint32_t *typeNo, char *typeName, uint32_t *status,
                                          uint32_t *indexA, uint32_t *indexB)
{
    return Guarded(__func__, FAILURE, ORMI1_Device_InfoEx, hndl, index, vid, pid, serNo, typeNo, typeName, status,
                   indexA, indexB);
}

// The callback pointer is handed on unchanged, together with the handle and the device index.
uint32_t VELTA3_CALL VELTA3_Open(uint32_t hndl, uint32_t index, TORMI1_DriverCallback callback)
{
    return Guarded(__func__, FAILURE, ORMI1_Open, hndl, index, callback);
}
uint32_t VELTA3_CALL VELTA3_Close(uint32_t hndl) { return Guarded(__func__, FAILURE, ORMI1_Close, hndl); }
uint32_t VELTA3_CALL VELTA3_GetKR7Description(uint32_t hndl, uint32_t *impA, uint32_t *impB, uint32_t *impC,
                                              uint32_t *impD)
{
    return Guarded(__func__, FAILURE, ORMI1_GetKR7Description, hndl, impA, impB, impC, impD);
}
uint32_t VELTA3_CALL VELTA3_GetDeviceDescription(uint32_t hndl, char *typ, char *vyrCislo, char *text0, char *text1,
                                                 char *text2, char *text3, char *text4, char *text5)
{
    return Guarded(__func__, FAILURE, ORMI1_GetDeviceDescription, hndl, typ, vyrCislo, text0, text1, text2, text3,
                   text4, text5);
}
uint32_t VELTA3_CALL VELTA3_GetDeviceStatus(uint32_t hndl, uint32_t *status)
{
    return Guarded(__func__, FAILURE, ORMI1_GetDeviceStatus, hndl, status);
}
uint32_t VELTA3_CALL VELTA3_DeviceReset(uint32_t hndl) { return Guarded(__func__, FAILURE, ORMI1_DeviceReset, hndl); }

// commandLen travels beside commandBuf unchecked. The buffer holds 32-bit words here, unlike the
// byte buffer of VELTA3_SendKR7Command.
uint32_t VELTA3_CALL VELTA3_SendCommand(uint32_t hndl, uint32_t commandID, const uint32_t *commandBuf,
                                        uint32_t commandLen)
{
    return Guarded(__func__, FAILURE, ORMI1_SendCommand, hndl, commandID, commandBuf, commandLen);
}
uint32_t VELTA3_CALL VELTA3_ReadCommandResponse(uint32_t hndl, uint32_t timeout, uint32_t *commandID,
                                                uint32_t *responseBuf, uint32_t *responseLen,
                                                uint32_t *responseStatus)
{
    return Guarded(__func__, FAILURE, ORMI1_ReadCommandResponse, hndl, timeout, commandID, responseBuf, responseLen,
                   responseStatus);
}
// responseLen is an input here, given with the command, while VELTA3_ReadKR7CommandResponse
// returns the length through a pointer.
uint32_t VELTA3_CALL VELTA3_SendKR7Command(uint32_t hndl, uint32_t commandID, const uint8_t *commandBuf,
                                           uint32_t commandLen, uint32_t responseLen, uint32_t timeout)
{
    return Guarded(__func__, FAILURE, ORMI1_SendKR7Command, hndl, commandID, commandBuf, commandLen, responseLen,
                   timeout);
}
uint32_t VELTA3_CALL VELTA3_ReadKR7CommandResponse(uint32_t hndl, uint32_t timeout, uint32_t *commandID,
                                                   uint8_t *responseBuf, uint32_t *responseLen,
                                                   uint32_t *responseStatus)
{
    return Guarded(__func__, FAILURE, ORMI1_ReadKR7CommandResponse, hndl, timeout, commandID, responseBuf, responseLen,
                   responseStatus);
}

// Both buffer-status exports take seven out-pointers: the output side first (size, count, free),
// then the input side, then a global status.
uint32_t VELTA3_CALL VELTA3_GetDataBuffersStatus(uint32_t hndl, uint32_t *outSize, uint32_t *outCount,
                                                 uint32_t *outFree, uint32_t *inSize, uint32_t *inCount,
                                                 uint32_t *inFree, uint32_t *globalStatus)
{
    return Guarded(__func__, FAILURE, ORMI1_GetDataBuffersStatus, hndl, outSize, outCount, outFree, inSize, inCount,
                   inFree, globalStatus);
}
uint32_t VELTA3_CALL VELTA3_GetDeviceBuffersStatus(uint32_t hndl, uint32_t *outSize, uint32_t *outCount,
                                                   uint32_t *outFree, uint32_t *inSize, uint32_t *inCount,
                                                   uint32_t *inFree, uint32_t *globalStatus)
{
    return Guarded(__func__, FAILURE, ORMI1_GetDeviceBuffersStatus, hndl, outSize, outCount, outFree, inSize, inCount,
                   inFree, globalStatus);
}
uint32_t VELTA3_CALL VELTA3_ReadDataBuffer(uint32_t hndl, uint8_t *buffer, uint32_t bytesToRead,
                                           uint32_t *bytesReturned)
{
    return Guarded(__func__, FAILURE, ORMI1_ReadDataBuffer, hndl, buffer, bytesToRead, bytesReturned);
}
uint32_t VELTA3_CALL VELTA3_WriteDataBuffer(uint32_t hndl, const uint8_t *buffer, uint32_t bytesToWrite,
                                            uint32_t *bytesWriten)
{
    return Guarded(__func__, FAILURE, ORMI1_WriteDataBuffer, hndl, buffer, bytesToWrite, bytesWriten);
}
// startOut and startIn are handed on as separate values; what each nonzero value means is up to
// the service.
uint32_t VELTA3_CALL VELTA3_StartStopDataBufferTransfer(uint32_t hndl, uint32_t startOut, uint32_t startIn)
{
    return Guarded(__func__, FAILURE, ORMI1_StartStopDataBufferTransfer, hndl, startOut, startIn);
}
uint32_t VELTA3_CALL VELTA3_ClearDataBuffers(uint32_t hndl, uint32_t clearOut, uint32_t clearIn)
{
    return Guarded(__func__, FAILURE, ORMI1_ClearDataBuffers, hndl, clearOut, clearIn);
}

// The export returns nothing, so Guarded's 0 from ListDiagOf, or from an exception, is dropped. An
// exception is still logged as "ListDiag".
void VELTA3_CALL VELTA3_ListDiag(uint32_t hndl, VELTA3_StringList **list)
{
    Guarded(__func__, 0u, ListDiagOf, hndl, list);
}

}  // extern "C"
