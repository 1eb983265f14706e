/* korva_velta3: driver library for ORMI data-acquisition modules behind an
 * FTDI dual-channel USB bridge.  The C interface of the library.
 *
 * A handle (VELTA3_Init) owns the driver's state and three threads of the
 * library; VELTA3_Open attaches it to one module of its device table
 * (VELTA3_DevicesInSystem) and starts four more.  Commands go to the module
 * through channel A of the bridge, measured data come in and output data go
 * out through channel B and two host rings of 20 MiB.
 *
 * Result codes: every export but VELTA3_Init, VELTA3_InitDiag,
 * VELTA3_InterfaceVersion, VELTA3_Clear and VELTA3_ListDiag returns one of
 * the VELTA3_OK ... VELTA3_NOT_POSSIBLE_NOW codes below; each export names
 * the ones it returns.  A refusal with 1, or with 2 for a null pointer or a
 * value out of range, writes through no pointer and changes nothing.
 * Besides those, any export answers 103 when the system has no memory or no
 * thread to give (logged as "<name> - EXCEPTION"; the start-up exports
 * answer 0 then, VELTA3_Open 102 when the link cannot start): what the call
 * had taken is released and the handle stays usable.  No C++ exception
 * leaves an export.
 *
 * Threads: every export may be called from any thread, also several at once
 * on one handle and from the completion callback, with two duties left to
 * the caller:
 *  - no export of a handle while VELTA3_Done of that handle runs, nor after;
 *  - one reader and one writer: at most one thread at a time calls
 *    VELTA3_ReadDataBuffer of a handle and at most one VELTA3_WriteDataBuffer
 *    (each may run beside the other and beside every other export).
 * VELTA3_Open, VELTA3_Close, VELTA3_ClearDataBuffers and
 * VELTA3_DevicesInSystem of one handle run one at a time: a call waits while
 * another of them runs on another thread.
 *
 * Waits: the library waits in steps of 1 ms.  Only the exports that say so
 * block; the others return at once (taking at most a short lock). */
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
#define VELTA3_INVALID_HANDLE 1u     /* 0, never handed out, or released */
#define VELTA3_PARAMETER_ERROR 2u    /* a null pointer, a value out of its range, a word that cannot be encoded */
#define VELTA3_DEVICE_NOT_FOUND 101u /* no such entry in the device table, or not that module any more */
#define VELTA3_DEVICE_NOT_OPENED 102u /* the module's bridge cannot be opened */
#define VELTA3_DEVICE_FAILURE 103u   /* the D2XX library, the bridge's channel B or the module failed */
#define VELTA3_NOT_POSSIBLE_NOW 201u /* a request of the kind is pending, the direction runs, the device is open */

/* Text outputs are caller buffers of this size: up to 64 ANSI characters and a NUL. */
#define VELTA3_TEXT_BUFFER 65

/* Device table: the status word of an entry holds the D2XX device flags of
 * the module's channel that the scan met first; indexA or indexB is
 * VELTA3_NO_CHANNEL when the scan found no such channel. */
#define VELTA3_DEVICE_FLAG_OPENED 0x00000001u     /* the channel is open, in this or another program */
#define VELTA3_DEVICE_FLAG_HIGH_SPEED 0x00000002u /* the bridge runs at USB high speed */
#define VELTA3_NO_CHANNEL 999u

/* Longest device command (words) and longest raw command and raw answer (bytes). */
#define VELTA3_MAX_COMMAND_WORDS 200u
#define VELTA3_MAX_KR7_BYTES 200u

/* Longest time-out of the two read exports, in ms. */
#define VELTA3_READ_TIMEOUT_MAX 2000u

/* responseStatus of the two read exports. */
#define VELTA3_RESPONSE_DELIVERED 0u /* the command succeeded; its words or bytes are returned */
#define VELTA3_RESPONSE_PENDING 1u   /* still under way when the read's time-out ran out */
#define VELTA3_RESPONSE_TIMEOUT 2u   /* given up: not served in time (no device open), or ended by a VELTA3_Open */
#define VELTA3_RESPONSE_FAILED 4u    /* the exchange failed, or the module answered wrongly or too short */

/* Bit 0 of startOut and startIn: the direction runs while it is set; the
 * other bits are kept and ignored. */
#define VELTA3_START_BIT 0x00000001u
/* Bit 0 of clearOut and clearIn: that side is emptied. */
#define VELTA3_CLEAR_BIT 0x00000001u

/* Bits of globalStatus, recomputed by the library about every millisecond.
 * A clear of either side (and an Open) forgets a bad packet and lost input;
 * the module error is forgotten once both sides have been cleared, in one
 * call or two.  The two trailer bits follow the last input packet. */
#define VELTA3_GLOBAL_BAD_PACKET 0x00000001u   /* a faulty input packet came since the last clear */
#define VELTA3_GLOBAL_OVERFLOW 0x00000002u     /* input was lost since the last clear, or the input ring is full */
#define VELTA3_GLOBAL_TRAILER_BIT11 0x01000000u /* bit 11 of the last input packet's status word */
#define VELTA3_GLOBAL_TRAILER_BIT12 0x02000000u /* bit 12 of the last input packet's status word */
#define VELTA3_GLOBAL_MODULE_ERROR 0x04000000u /* an input packet's status word reported a module error */

/* Callback types. */
#define VELTA3_CALLBACK_COMMAND 0u     /* a device command has ended (also by time-out) */
#define VELTA3_CALLBACK_KR7COMMAND 1u  /* a raw command has been completed */

/* Completion callback, registered by VELTA3_Open (null: none).  hndl is the
 * handle, typeCB a VELTA3_CALLBACK_ type, commandID the tag the command was
 * sent with.  It runs on a thread of the library, one call at a time; while
 * it runs no other completion of the handle is delivered (the commands go
 * on).  Each kind has one pending call: completions that end before it is
 * made come as one, with the latest tag; completions while no callback is
 * registered wait for the next one.  It may call every export of its handle
 * but VELTA3_Done (refused there with result 1).  An exception it throws
 * ends that call only. */
typedef void(VELTA3_CALL *TORMI1_DriverCallback)(uint32_t hndl, uint32_t typeCB, uint32_t commandID);

/* The application's string list filled by VELTA3_ListDiag; lines are UTF-8
 * "name<separator>value". */
typedef struct VELTA3_StringList {
    void *context;
    void(VELTA3_CALL *clear)(void *context);
    void(VELTA3_CALL *add)(void *context, const char *line);
    char separator;
} VELTA3_StringList;

/* ---- Lifecycle ----------------------------------------------------------- */

/* A new handle, or 0 when start-up failed.  VELTA3_Init runs with the log off;
 * VELTA3_InitDiag logs every line into "DLL.log" in the current directory
 * (emptied first; 0 when it cannot be created, also while another handle
 * writes it, whose lines then stop) and makes VELTA3_Open write
 * capture files of the stream.  The log is one per process: either call
 * configures it anew for every live handle.  Blocks while the handle's
 * three threads start (up to 1 s each on a starved machine) and the D2XX
 * library loads; a missing D2XX library only makes the device exports fail. */
VELTA3_API uint32_t VELTA3_CALL VELTA3_Init(void);
VELTA3_API uint32_t VELTA3_CALL VELTA3_InitDiag(void);

/* Releases the handle: stops its threads, closes the device if open, closes
 * the capture files and the log.  0, or 1 for an invalid handle and for a
 * call from the callback (refused, nothing released).  Blocks until every
 * thread of the handle has ended: a callback under way returns first, a
 * wait for the module is cut short.  No other export of the handle may run
 * meanwhile or be called afterwards. */
VELTA3_API uint32_t VELTA3_CALL VELTA3_Done(uint32_t hndl);

/* VELTA3_INTERFACE_VERSION; needs no handle. */
VELTA3_API uint32_t VELTA3_CALL VELTA3_InterfaceVersion(void);

/* ---- D2XX library and device table --------------------------------------- */

/* version (out): the D2XX library's version word.  0, 1, 2, 103 (the library
 * failed or is missing; version unchanged).  Blocks for the library's call. */
VELTA3_API uint32_t VELTA3_CALL VELTA3_DriverVersion(uint32_t hndl, uint32_t *version);

/* Scans the bus and replaces the device table, the list that the
 * VELTA3_Device_ queries and VELTA3_Open work on; at most 16 modules are
 * entered.  count (out): the modules found.  0, 1, 2, 103 (the D2XX library
 * failed: count 0, the previous table stays).  A device that is open runs on.
 * Blocks while the library lists the bus, and while an Open, Close or clear
 * of the handle runs. */
VELTA3_API uint32_t VELTA3_CALL VELTA3_DevicesInSystem(uint32_t hndl, uint32_t *count);

/* The device-table queries: entry index (0-based, below the count of the last
 * successful scan) of the table.  Each output is the caller's variable (out):
 * vid, pid the bridge's USB identifiers; serNo the module's 8-digit serial
 * number; typeNo its first three digits (the type number); typeName a text
 * buffer of VELTA3_TEXT_BUFFER bytes ("ORMI-modularni"); status the
 * VELTA3_DEVICE_FLAG_ bits; indexA, indexB the positions of channels A and
 * B in the D2XX library's device list at the scan (VELTA3_NO_CHANNEL: not
 * found).  0; 1; 2 when an output of the query is null; 101 when there is no
 * such entry (every output then 0 or empty, indexA and indexB too).  They
 * need no open device and do not wait; beside a rescan they read the old
 * table or the new one. */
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

/* ---- Device access ------------------------------------------------------- */

/* Opens entry index (0 to 7) of the device table: empties the host rings,
 * stops both directions, gives up a command still pending
 * (VELTA3_RESPONSE_TIMEOUT; a device command's callback goes to the new
 * callback), registers callback (may be null), opens the bridge, starts the
 * module's firmware and reads its capabilities and identification.  0; 1; 101 (no such entry, or the bridge's serial
 * numbers no longer match it); 102 (the bridge cannot be opened); 103 (the
 * module did not start or describe itself; everything is closed again);
 * 201 (the device is open already; nothing changes: close it first).
 * Blocks: usually well below a second; the module's start and its
 * description may take up to 1100 ms each, and each of its thread starts
 * and holds up to 1 s more on a starved machine.  It also waits while an
 * Open, Close or clear of the handle runs on another thread. */
VELTA3_API uint32_t VELTA3_CALL VELTA3_Open(uint32_t hndl, uint32_t index, TORMI1_DriverCallback callback);

/* impA to impD (out): the module's four capability words, read at the last
 * Open.  0; 1; 2; 103 when the last Open did not read them, or none ran (all
 * four then 0).  They stay after VELTA3_Close. */
VELTA3_API uint32_t VELTA3_CALL VELTA3_GetKR7Description(uint32_t hndl, uint32_t *impA, uint32_t *impB,
                                                         uint32_t *impC, uint32_t *impD);

/* The module's identification as read at the last Open: typ (its type),
 * vyrCislo (its serial number) and the six lines text0 to text5, each a text
 * buffer of VELTA3_TEXT_BUFFER bytes (out).  0; 1; 2 (one is null; none is
 * touched); 103 as VELTA3_GetKR7Description (every buffer then empty). */
VELTA3_API uint32_t VELTA3_CALL VELTA3_GetDeviceDescription(uint32_t hndl, char *typ, char *vyrCislo, char *text0,
                                                            char *text1, char *text2, char *text3, char *text4,
                                                            char *text5);

/* status (out): a fresh status word of the module, bits 0 to 3 from
 * characters 3 and 4 of its sixth identification line ("0" 0x09, "1" 0x08,
 * "2" 0x01; then "1" 0x02, "2" 0x04), other bits 0.  0; 1; 2; 103 (status
 * 0) when the request was not served within 1100 ms (so with no device
 * open), the exchange failed, or an Open on another thread ended it.
 * Blocks up to 1100 ms; it can time out while a device command with a long
 * time-out is being served. */
VELTA3_API uint32_t VELTA3_CALL VELTA3_GetDeviceStatus(uint32_t hndl, uint32_t *status);

/* Asks the module to reset and returns at once; the outcome is shown only in
 * the listing.  0; 1; 201 until the library has served the previous reset
 * (up to about 1100 ms). */
VELTA3_API uint32_t VELTA3_CALL VELTA3_DeviceReset(uint32_t hndl);

/* Does nothing: 0 for every value, without a handle check. */
VELTA3_API uint32_t VELTA3_CALL VELTA3_Clear(uint32_t hndl);

/* Closes the device: stops the link and protocol threads, closes the bridge
 * and the capture files.  The host rings keep their data (input can still be
 * read), the directions their start words, the callback stays registered.
 * 0, also when nothing is open; 1.  Blocks until those threads have ended (an
 * exchange under way is cut short), and while an Open, Close or clear of the
 * handle runs on another thread. */
VELTA3_API uint32_t VELTA3_CALL VELTA3_Close(uint32_t hndl);

/* ---- Commands ------------------------------------------------------------ */

/* Posts a device command and returns at once.  commandID: the caller's tag,
 * given back by the read and the callback.  commandBuf: commandLen words
 * (1 to VELTA3_MAX_COMMAND_WORDS); each word's bits 24-31 are the operation,
 * 0x20 read a byte, 0x40 write a byte, 0x80 wait; bits 8-15 the address,
 * bits 0-7 the byte to write, or for a wait n in bits 0-3 (n + 1 ms).  0;
 * 1; 2 (null, a length out of range, another operation: nothing is posted,
 * but a refused list replaces the words a read of the previous command is
 * built from); 201 while the previous device command is pending.  A list
 * whose encoding exceeds 992 bytes (199 write words and more) is posted but
 * ends VELTA3_RESPONSE_FAILED.  Each command ends with one callback of type
 * VELTA3_CALLBACK_COMMAND, also when it was given up. */
VELTA3_API uint32_t VELTA3_CALL VELTA3_SendCommand(uint32_t hndl, uint32_t commandID, const uint32_t *commandBuf,
                                                   uint32_t commandLen);

/* Waits up to timeout ms (0 to VELTA3_READ_TIMEOUT_MAX; 0 looks once) for
 * the last device command and reports it; the command stays as it is, so a
 * second read reports the same.  Outputs: commandID the command's tag (0
 * before any); responseBuf room for as many words as the command had;
 * responseLen the words returned (0 unless delivered); responseStatus a
 * VELTA3_RESPONSE_ value.  A read word comes back plus the byte the module
 * answered (32-bit addition), write and wait words unchanged.  0 (outcome
 * in responseStatus); 1; 2.  A module that does not answer fails the
 * command after 1000 ms plus its waits (VELTA3_RESPONSE_FAILED); with no
 * device open it is given up after 1100 ms plus its waits
 * (VELTA3_RESPONSE_TIMEOUT). */
VELTA3_API uint32_t VELTA3_CALL VELTA3_ReadCommandResponse(uint32_t hndl, uint32_t timeout, uint32_t *commandID,
                                                           uint32_t *responseBuf, uint32_t *responseLen,
                                                           uint32_t *responseStatus);

/* Posts a raw protocol command and returns at once: commandBuf's commandLen
 * bytes (1 to VELTA3_MAX_KR7_BYTES) go to the module unchanged; responseLen
 * (0 to VELTA3_MAX_KR7_BYTES) is the answer's expected payload in bytes,
 * timeout the ms the module has for it (any value; the command is given up
 * 1100 ms after that).  0; 1; 2 (null, a length out of range); 201 while the
 * previous raw command is pending (also for lengths of 201 to 1062).  A
 * command completed in time gets a callback of type
 * VELTA3_CALLBACK_KR7COMMAND; one given up gets none. */
VELTA3_API uint32_t VELTA3_CALL VELTA3_SendKR7Command(uint32_t hndl, uint32_t commandID, const uint8_t *commandBuf,
                                                      uint32_t commandLen, uint32_t responseLen, uint32_t timeout);

/* As VELTA3_ReadCommandResponse, for the last raw command: responseBuf room
 * for the command's responseLen bytes, responseLen (out) in bytes. */
VELTA3_API uint32_t VELTA3_CALL VELTA3_ReadKR7CommandResponse(uint32_t hndl, uint32_t timeout, uint32_t *commandID,
                                                              uint8_t *responseBuf, uint32_t *responseLen,
                                                              uint32_t *responseStatus);

/* ---- Data ---------------------------------------------------------------- */

/* The data exports work on the host rings with or without an open device;
 * after a failure of the bridge's channel B all but VELTA3_ClearDataBuffers
 * answer 103 until the next Open.  "Out" is the direction host to device,
 * "in" device to host. */

/* The host rings (all out): outSize and inSize 20971520 bytes, outCount and
 * inCount the bytes they hold, outFree and inFree their room; globalStatus
 * the VELTA3_GLOBAL_ bits.  0; 1; 2 (any output null); 103.  The values are
 * read one after another, without a lock. */
VELTA3_API uint32_t VELTA3_CALL VELTA3_GetDataBuffersStatus(uint32_t hndl, uint32_t *outSize, uint32_t *outCount,
                                                            uint32_t *outFree, uint32_t *inSize, uint32_t *inCount,
                                                            uint32_t *inFree, uint32_t *globalStatus);

/* The same for the module's own buffers: their sizes as its identification
 * gives them (0 when unknown), their fill levels as it last reported them
 * in an input packet, and size minus fill level (unsigned, may wrap). */
VELTA3_API uint32_t VELTA3_CALL VELTA3_GetDeviceBuffersStatus(uint32_t hndl, uint32_t *outSize, uint32_t *outCount,
                                                              uint32_t *outFree, uint32_t *inSize, uint32_t *inCount,
                                                              uint32_t *inFree, uint32_t *globalStatus);

/* Takes up to bytesToRead bytes of input out of the host ring into buffer
 * (room for bytesToRead bytes); bytesReturned (out) the bytes taken, 0 when
 * the ring is empty.  Never waits for data.  0; 1; 2; 103.  One reader at a
 * time. */
VELTA3_API uint32_t VELTA3_CALL VELTA3_ReadDataBuffer(uint32_t hndl, uint8_t *buffer, uint32_t bytesToRead,
                                                      uint32_t *bytesReturned);

/* Puts up to bytesToWrite bytes of buffer into the output host ring, as many
 * as fit; bytesWriten (out) the bytes taken.  Never waits for room.  0; 1;
 * 2; 103.  One writer at a time. */
VELTA3_API uint32_t VELTA3_CALL VELTA3_WriteDataBuffer(uint32_t hndl, const uint8_t *buffer, uint32_t bytesToWrite,
                                                       uint32_t *bytesWriten);

/* Runs or stops each direction by VELTA3_START_BIT of its word.  While input
 * is stopped the module's stream is dropped; while output is stopped written
 * data wait in the host ring.  Both are stopped after start-up and after
 * every Open (a start before the Open does not last); Close leaves them.
 * 0; 1; 103 while bridge channel B has failed since the last Open.  A call
 * that meets an Open or a Close of the handle waits for it to end and then
 * takes effect. */
VELTA3_API uint32_t VELTA3_CALL VELTA3_StartStopDataBufferTransfer(uint32_t hndl, uint32_t startOut,
                                                                   uint32_t startIn);

/* Empties each side whose word has VELTA3_CLEAR_BIT: its host ring, the
 * module's fill level and its globalStatus bits; the output side also the
 * link's output queue.  0; 1; 103 (the link's output queue could not be
 * emptied; a chosen input side stays cleared); 201 while a chosen direction
 * runs (nothing cleared).  Blocks while the stream threads finish the pass
 * they are in (up to 1 s each on a starved machine), and while an Open,
 * Close or clear of the handle runs on another thread. */
VELTA3_API uint32_t VELTA3_CALL VELTA3_ClearDataBuffers(uint32_t hndl, uint32_t clearOut, uint32_t clearIn);

/* ---- Diagnostics --------------------------------------------------------- */

/* Clears the application's list (*list) and adds a line per field of the
 * driver's state, on the caller's thread.  An invalid handle, a null list or
 * a list without clear or add: nothing happens. */
VELTA3_API void VELTA3_CALL VELTA3_ListDiag(uint32_t hndl, VELTA3_StringList **list);

#ifdef __cplusplus
}
#endif

#endif
