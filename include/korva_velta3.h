/* korva_velta3: driver library for ORMI data-acquisition modules behind an
 * FTDI dual-channel USB bridge.  The C interface of the library.
 *
 * A handle (VELTA3_Init) owns the driver's state and three threads of the
 * library; VELTA3_Open attaches it to one module of its device table
 * (VELTA3_DevicesInSystem) and starts four more.  Commands go to the module
 * through channel A of the bridge, measured data come in and output data go
 * out through channel B and two host rings of 20 MiB.
 *
 * Each export's comment says, in this order: what it does; its parameters;
 * its results by name, each with when it comes; how long it may block; its
 * thread rules.
 *
 * Results: every export but VELTA3_Init, VELTA3_InitDiag,
 * VELTA3_InterfaceVersion, VELTA3_Clear and VELTA3_ListDiag returns one of
 * the result codes below (VELTA3_OK ... VELTA3_NOT_POSSIBLE_NOW).  A refusal
 * with VELTA3_INVALID_HANDLE, or with VELTA3_PARAMETER_ERROR for a null
 * pointer or a value out of range, writes through no pointer and changes
 * nothing (VELTA3_SendCommand names its one exception).  Besides the codes
 * an export names, any export answers VELTA3_DEVICE_FAILURE when the system
 * has no memory or no thread to give (logged as "<name> - EXCEPTION";
 * VELTA3_Init and VELTA3_InitDiag answer 0 then, VELTA3_Open
 * VELTA3_DEVICE_NOT_OPENED when the link cannot start): what the call had
 * taken is released and the handle stays usable.  No C++ exception leaves
 * an export.
 *
 * Threads: every export may be called from any thread, also several at once
 * on one handle and from the completion callback, with two duties left to
 * the caller:
 *  - no export of a handle while VELTA3_Done of that handle runs, nor after;
 *  - one reader and one writer: at most one thread at a time calls
 *    VELTA3_ReadDataBuffer of a handle and at most one VELTA3_WriteDataBuffer
 *    (each may run beside the other and beside every other export).
 *
 * One at a time: VELTA3_Open, VELTA3_Close, VELTA3_ClearDataBuffers,
 * VELTA3_DevicesInSystem and VELTA3_StartStopDataBufferTransfer take their
 * handle's lifecycle lock.  A call of one of these five that meets another
 * of them running on another thread (the callback's thread too) waits until
 * that one has returned, and then runs.  Waiting behind one lasts as long as
 * that call still takes: behind an Open up to about 2.35 s (the bridge's
 * three purges of 50 ms, then the module's start and its description, up to
 * 1100 ms each), behind a scan as long as the D2XX library lists the bus,
 * behind a Close or a clear while the threads it stops or holds finish
 * their passes; on a starved machine each thread that the call starts or
 * holds may add up to 1 s.  So even VELTA3_StartStopDataBufferTransfer,
 * quick in itself, may block for seconds.  The other exports never wait for
 * these five beyond a short lock.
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

/* Interface version returned by VELTA3_InterfaceVersion, one byte a part:
 * 0x00MMmmpp, the major version in bits 16-23, the minor in bits 8-15, the
 * patch level in bits 0-7 and 0 in bits 24-31; 0x00010003 is 1.0.3.  The
 * library stamps the same word into every handle's state and checks it
 * with the handle. */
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
 * but VELTA3_Done (refused there with VELTA3_INVALID_HANDLE); a call of one
 * of the five that run one at a time waits as on any thread, and no holder
 * of their lock waits for the callback.  An exception it throws ends that
 * call only. */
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

/* Start a handle: its driver state, its three device-service threads and
 * the D2XX library, loaded by its bare name.  VELTA3_Init turns the log
 * off; VELTA3_InitDiag logs every line into "DLL.log" in the current
 * directory (emptied first) and makes VELTA3_Open write capture files of
 * the stream.  The log is one per process: either call configures it anew
 * for every live handle (VELTA3_Done of any handle closes it).
 * Parameters: none.
 * Result: the new handle; 0 when start-up failed, for VELTA3_InitDiag also
 * when "DLL.log" cannot be created, as while another handle writes it (whose
 * lines then stop).  A missing D2XX library does not fail start-up:
 * VELTA3_DriverVersion and VELTA3_DevicesInSystem then answer
 * VELTA3_DEVICE_FAILURE.
 * Blocks while the three threads start (up to 1 s each on a starved
 * machine) and the D2XX library loads.
 * Threads: any thread. */
VELTA3_API uint32_t VELTA3_CALL VELTA3_Init(void);
VELTA3_API uint32_t VELTA3_CALL VELTA3_InitDiag(void);

/* Releases the handle: stops its threads, closes the device if open and
 * the capture files, unloads the D2XX library, writes the log's stop line
 * and closes "DLL.log", the process's one log: the lines of every other
 * live handle are not written from then on, until a VELTA3_InitDiag creates
 * the file again.
 * hndl: the handle to release.
 * Results: VELTA3_OK, the handle released; VELTA3_INVALID_HANDLE for an
 * invalid handle, and for a call from the callback (refused: nothing
 * released).
 * Blocks until every thread of the handle has ended: a callback under way
 * returns first, a wait for the module is cut short.
 * Threads: from a thread of the application, not the callback's; no other
 * export of the handle may run meanwhile or be called afterwards. */
VELTA3_API uint32_t VELTA3_CALL VELTA3_Done(uint32_t hndl);

/* The version of this interface.
 * Parameters: none; it needs no handle, also not before any start-up.
 * Result: VELTA3_INTERFACE_VERSION.
 * Does not block.  Threads: any thread. */
VELTA3_API uint32_t VELTA3_CALL VELTA3_InterfaceVersion(void);

/* ---- D2XX library and device table --------------------------------------- */

/* Asks the D2XX library for its version.
 * version (out): the library's own version word (FT_GetLibraryVersion),
 * unchanged.
 * Results: VELTA3_OK; VELTA3_INVALID_HANDLE; VELTA3_PARAMETER_ERROR (version
 * null); VELTA3_DEVICE_FAILURE when the library failed or is missing
 * (version then unchanged).
 * Blocks for the library's call.  Threads: any thread. */
VELTA3_API uint32_t VELTA3_CALL VELTA3_DriverVersion(uint32_t hndl, uint32_t *version);

/* Scans the bus and replaces the device table, the list that the
 * VELTA3_Device_ queries and VELTA3_Open work on; at most 16 modules are
 * entered.  A device that is open runs on.
 * count (out): the modules found.
 * Results: VELTA3_OK; VELTA3_INVALID_HANDLE; VELTA3_PARAMETER_ERROR (count
 * null); VELTA3_DEVICE_FAILURE when the D2XX library failed or is missing
 * (count 0, the previous table stays).
 * Blocks while the library lists the bus.
 * Threads: one of the five that run one at a time (see the top of this
 * file): it waits behind an Open, Close, clear, scan or transfer switch of
 * the handle on another thread. */
VELTA3_API uint32_t VELTA3_CALL VELTA3_DevicesInSystem(uint32_t hndl, uint32_t *count);

/* The device-table queries: each reads entry index of the table as the
 * last scan left it; they need no open device.
 * index: the entry, 0-based, below the count of the last successful scan.
 * Each output is the caller's variable (out): vid, pid the bridge's USB
 * identifiers; serNo the module's 8-digit serial number; typeNo its first
 * three digits (the type number); typeName a text buffer of
 * VELTA3_TEXT_BUFFER bytes ("ORMI-modularni"); status the
 * VELTA3_DEVICE_FLAG_ bits; indexA, indexB the positions of channels A and
 * B in the D2XX library's device list at the scan (VELTA3_NO_CHANNEL: not
 * found).
 * Results: VELTA3_OK; VELTA3_INVALID_HANDLE; VELTA3_PARAMETER_ERROR when an
 * output of the query is null; VELTA3_DEVICE_NOT_FOUND when there is no
 * such entry (every output then 0 or empty, indexA and indexB too).
 * They do not block.  Threads: any thread; beside a rescan they read the old
 * table or the new one, never a mix. */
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

/* Opens an entry of the device table: resets the device service (empties
 * the host rings, stops both directions, gives up a command still pending
 * with VELTA3_RESPONSE_TIMEOUT), checks the entry against the bus, opens
 * the bridge, registers callback (which gets the callback of a device
 * command given up by the reset), starts the module's firmware and reads
 * its capabilities and identification.
 * index: the entry, 0 to 7.  callback: the completion callback, or null.
 * Results: VELTA3_OK, the device open; VELTA3_INVALID_HANDLE;
 * VELTA3_DEVICE_NOT_FOUND when there is no such entry or the bridge's
 * serial numbers do not match it; VELTA3_DEVICE_NOT_OPENED when the bridge
 * cannot be opened; VELTA3_DEVICE_FAILURE when the module did not start or
 * describe itself (everything is closed again); VELTA3_NOT_POSSIBLE_NOW
 * when the device is open already (nothing changes: close it first).
 * Blocks usually well below a second, up to about 2.35 s besides the D2XX
 * library's own calls: the bridge's three purges of 50 ms, then the
 * module's start and its description, up to 1100 ms each; each of its
 * thread starts and holds adds up to 1 s on a starved machine.
 * Threads: one of the five that run one at a time (see the top of this
 * file); of two Opens at once the second finds the device open. */
VELTA3_API uint32_t VELTA3_CALL VELTA3_Open(uint32_t hndl, uint32_t index, TORMI1_DriverCallback callback);

/* The module's four capability words, as the last Open read them; they
 * stay after VELTA3_Close.
 * impA to impD (out): the four words.
 * Results: VELTA3_OK; VELTA3_INVALID_HANDLE; VELTA3_PARAMETER_ERROR (one is
 * null); VELTA3_DEVICE_FAILURE when the last Open did not read them, or none
 * ran (all four then 0).
 * Does not block.  Threads: any thread. */
VELTA3_API uint32_t VELTA3_CALL VELTA3_GetKR7Description(uint32_t hndl, uint32_t *impA, uint32_t *impB,
                                                         uint32_t *impC, uint32_t *impD);

/* The module's identification, as the last Open read it.
 * Each output a text buffer of VELTA3_TEXT_BUFFER bytes (out): typ its
 * type, vyrCislo its serial number, text0 to text5 its six lines.
 * Results: VELTA3_OK; VELTA3_INVALID_HANDLE; VELTA3_PARAMETER_ERROR (one is
 * null; none is touched); VELTA3_DEVICE_FAILURE as for
 * VELTA3_GetKR7Description (every buffer then empty).
 * Does not block.  Threads: any thread. */
VELTA3_API uint32_t VELTA3_CALL VELTA3_GetDeviceDescription(uint32_t hndl, char *typ, char *vyrCislo, char *text0,
                                                            char *text1, char *text2, char *text3, char *text4,
                                                            char *text5);

/* Asks the module for its identification afresh and makes a status word
 * of it.
 * status (out): bits 0 to 3 from characters 3 and 4 of the sixth
 * identification line ("0" 0x09, "1" 0x08, "2" 0x01; then "1" 0x02, "2"
 * 0x04), other bits 0.
 * Results: VELTA3_OK; VELTA3_INVALID_HANDLE; VELTA3_PARAMETER_ERROR (status
 * null); VELTA3_DEVICE_FAILURE (status 0) when the request was not served
 * within 1100 ms (so with no device open), the exchange failed, or an Open
 * on another thread ended it.
 * Blocks up to 1100 ms; it can time out while a device command with a long
 * time-out is being served.  Threads: any thread. */
VELTA3_API uint32_t VELTA3_CALL VELTA3_GetDeviceStatus(uint32_t hndl, uint32_t *status);

/* Asks the module to reset; the outcome is shown only in the listing.
 * Parameters: the handle alone.
 * Results: VELTA3_OK, the reset posted; VELTA3_INVALID_HANDLE;
 * VELTA3_NOT_POSSIBLE_NOW until the library has served the previous reset
 * (up to about 1100 ms).
 * Does not block.  Threads: any thread. */
VELTA3_API uint32_t VELTA3_CALL VELTA3_DeviceReset(uint32_t hndl);

/* Does nothing.
 * hndl: any value; it is not checked.
 * Result: VELTA3_OK, always.
 * Does not block.  Threads: any thread. */
VELTA3_API uint32_t VELTA3_CALL VELTA3_Clear(uint32_t hndl);

/* Closes the device: stops the link and protocol threads, closes the bridge
 * and the capture files.  The host rings keep their data (input can still be
 * read), the directions their start words, the callback stays registered.
 * Parameters: the handle alone.
 * Results: VELTA3_OK, also when nothing is open; VELTA3_INVALID_HANDLE.
 * Blocks until those threads have ended (an exchange under way is cut
 * short).
 * Threads: one of the five that run one at a time (see the top of this
 * file); of two Closes at once the second finds nothing open. */
VELTA3_API uint32_t VELTA3_CALL VELTA3_Close(uint32_t hndl);

/* ---- Commands ------------------------------------------------------------ */

/* Posts a device command; device-service thread A sends it.  Each command
 * ends with one callback of type VELTA3_CALLBACK_COMMAND, also when it was
 * given up.  A list whose encoding exceeds 992 bytes (199 write words and
 * more) is posted but ends VELTA3_RESPONSE_FAILED.
 * commandID: the caller's tag, given back by the read and the callback.
 * commandBuf: commandLen words (1 to VELTA3_MAX_COMMAND_WORDS); each word's
 * bits 24-31 are the operation, 0x20 read a byte, 0x40 write a byte, 0x80
 * wait; bits 8-15 the address, bits 0-7 the byte to write, or for a wait n
 * in bits 0-3 (n + 1 ms).
 * Results: VELTA3_OK, posted; VELTA3_INVALID_HANDLE; VELTA3_PARAMETER_ERROR
 * for a null list, a length out of range or another operation (nothing is
 * posted, but a list refused for its operation replaces the words that a
 * read of the previous command is built from); VELTA3_NOT_POSSIBLE_NOW
 * while the previous device command is pending.
 * Does not block.  Threads: any thread; of two sends at once one is posted,
 * the other answers VELTA3_NOT_POSSIBLE_NOW. */
VELTA3_API uint32_t VELTA3_CALL VELTA3_SendCommand(uint32_t hndl, uint32_t commandID, const uint32_t *commandBuf,
                                                   uint32_t commandLen);

/* Waits for the last device command to end and reports it; the command
 * stays as it is, so a second read reports the same.  A read word comes
 * back plus the byte the module answered (32-bit addition), write and wait
 * words unchanged.  A module that does not answer fails the command after
 * 1000 ms plus its waits (VELTA3_RESPONSE_FAILED); with no device open it
 * is given up after 1100 ms plus its waits (VELTA3_RESPONSE_TIMEOUT).
 * timeout: the ms to wait, 0 to VELTA3_READ_TIMEOUT_MAX (0 looks once).
 * Outputs (out): commandID the command's tag (0 before any); responseBuf
 * room for as many words as the command had; responseLen the words
 * returned (0 unless delivered); responseStatus a VELTA3_RESPONSE_ value.
 * Results: VELTA3_OK, the outcome in responseStatus; VELTA3_INVALID_HANDLE;
 * VELTA3_PARAMETER_ERROR (an output null, timeout out of range).
 * Blocks up to timeout ms.  Threads: any thread. */
VELTA3_API uint32_t VELTA3_CALL VELTA3_ReadCommandResponse(uint32_t hndl, uint32_t timeout, uint32_t *commandID,
                                                           uint32_t *responseBuf, uint32_t *responseLen,
                                                           uint32_t *responseStatus);

/* Posts a raw protocol command: its bytes go to the module unchanged.  A
 * command completed in time gets a callback of type
 * VELTA3_CALLBACK_KR7COMMAND; one given up gets none.
 * commandID: the caller's tag.  commandBuf: commandLen bytes (1 to
 * VELTA3_MAX_KR7_BYTES).  responseLen: the answer's expected payload in
 * bytes (0 to VELTA3_MAX_KR7_BYTES).  timeout: the ms the module has for it
 * (any value; the command is given up 1100 ms after that).
 * Results: VELTA3_OK, posted; VELTA3_INVALID_HANDLE; VELTA3_PARAMETER_ERROR
 * (null, a length out of range); VELTA3_NOT_POSSIBLE_NOW while the previous
 * raw command is pending (also for lengths of 201 to 1062).
 * Does not block.  Threads: as VELTA3_SendCommand. */
VELTA3_API uint32_t VELTA3_CALL VELTA3_SendKR7Command(uint32_t hndl, uint32_t commandID, const uint8_t *commandBuf,
                                                      uint32_t commandLen, uint32_t responseLen, uint32_t timeout);

/* As VELTA3_ReadCommandResponse, for the last raw command: responseBuf room
 * for the command's responseLen bytes, responseLen (out) in bytes; the same
 * results, block and thread rules. */
VELTA3_API uint32_t VELTA3_CALL VELTA3_ReadKR7CommandResponse(uint32_t hndl, uint32_t timeout, uint32_t *commandID,
                                                              uint8_t *responseBuf, uint32_t *responseLen,
                                                              uint32_t *responseStatus);

/* ---- Data ---------------------------------------------------------------- */

/* The data exports work on the host rings with or without an open device;
 * after a failure of the bridge's channel B all but VELTA3_ClearDataBuffers
 * answer VELTA3_DEVICE_FAILURE until the next Open.  "Out" is the direction
 * host to device, "in" device to host. */

/* Reports the host rings.
 * Outputs (out): outSize and inSize 20971520 bytes, outCount and inCount
 * the bytes they hold, outFree and inFree their room; globalStatus the
 * VELTA3_GLOBAL_ bits.
 * Results: VELTA3_OK; VELTA3_INVALID_HANDLE; VELTA3_PARAMETER_ERROR (an
 * output null); VELTA3_DEVICE_FAILURE after a channel-B failure.
 * Does not block: the values are read one after another, without a lock.
 * Threads: any thread. */
VELTA3_API uint32_t VELTA3_CALL VELTA3_GetDataBuffersStatus(uint32_t hndl, uint32_t *outSize, uint32_t *outCount,
                                                            uint32_t *outFree, uint32_t *inSize, uint32_t *inCount,
                                                            uint32_t *inFree, uint32_t *globalStatus);

/* The same for the module's own buffers: their sizes as its identification
 * gives them (0 when unknown), their fill levels as it last reported them
 * in an input packet, and size minus fill level (unsigned, may wrap); the
 * same results, block and thread rules. */
VELTA3_API uint32_t VELTA3_CALL VELTA3_GetDeviceBuffersStatus(uint32_t hndl, uint32_t *outSize, uint32_t *outCount,
                                                              uint32_t *outFree, uint32_t *inSize, uint32_t *inCount,
                                                              uint32_t *inFree, uint32_t *globalStatus);

/* Takes input out of the host ring.
 * buffer: room for bytesToRead bytes.  bytesReturned (out): the bytes
 * taken, 0 when the ring is empty.
 * Results: VELTA3_OK; VELTA3_INVALID_HANDLE; VELTA3_PARAMETER_ERROR (buffer
 * or bytesReturned null); VELTA3_DEVICE_FAILURE after a channel-B failure.
 * Does not block: it never waits for data.
 * Threads: one reader at a time; beside every other export. */
VELTA3_API uint32_t VELTA3_CALL VELTA3_ReadDataBuffer(uint32_t hndl, uint8_t *buffer, uint32_t bytesToRead,
                                                      uint32_t *bytesReturned);

/* Puts output into the host ring, as many bytes as fit.
 * buffer: bytesToWrite bytes.  bytesWriten (out): the bytes taken.
 * Results: VELTA3_OK; VELTA3_INVALID_HANDLE; VELTA3_PARAMETER_ERROR (buffer
 * or bytesWriten null); VELTA3_DEVICE_FAILURE after a channel-B failure.
 * Does not block: it never waits for room.
 * Threads: one writer at a time; beside every other export. */
VELTA3_API uint32_t VELTA3_CALL VELTA3_WriteDataBuffer(uint32_t hndl, const uint8_t *buffer, uint32_t bytesToWrite,
                                                       uint32_t *bytesWriten);

/* Runs or stops each direction.  While input is stopped the module's
 * stream is dropped; while output is stopped written data wait in the host
 * ring.  Both are stopped after start-up and after every Open (a start
 * before the Open does not last); Close leaves them.
 * startOut, startIn: each direction runs while VELTA3_START_BIT of its word
 * is set.
 * Results: VELTA3_OK; VELTA3_INVALID_HANDLE; VELTA3_DEVICE_FAILURE while
 * bridge channel B has failed since the last Open.
 * Blocks only while it waits for its turn (below).
 * Threads: one of the five that run one at a time (see the top of this
 * file): a call that meets an Open waits for it, up to about 2.35 s, and
 * then takes effect. */
VELTA3_API uint32_t VELTA3_CALL VELTA3_StartStopDataBufferTransfer(uint32_t hndl, uint32_t startOut,
                                                                   uint32_t startIn);

/* Empties the chosen sides: a side's host ring, the module's fill level and
 * its globalStatus bits; the output side also the link's output queue.
 * clearOut, clearIn: a side is emptied when VELTA3_CLEAR_BIT of its word is
 * set.
 * Results: VELTA3_OK; VELTA3_INVALID_HANDLE; VELTA3_NOT_POSSIBLE_NOW while
 * a chosen direction runs (nothing cleared); VELTA3_DEVICE_FAILURE when the
 * link reports that its output queue could not be emptied (a chosen input
 * side stays cleared), which the link's clear of its rings never does, so
 * it comes only as any export's answer to a system out of memory.
 * Blocks while the stream threads finish the pass they are in (up to 1 s
 * each on a starved machine).
 * Threads: one of the five that run one at a time (see the top of this
 * file). */
VELTA3_API uint32_t VELTA3_CALL VELTA3_ClearDataBuffers(uint32_t hndl, uint32_t clearOut, uint32_t clearIn);

/* ---- Diagnostics --------------------------------------------------------- */

/* Clears the application's list and adds a line per field of the driver's
 * state, on the caller's thread.
 * list: the variable that holds the list (*list).
 * No result: an invalid handle, a null list or a list without clear or add
 * is ignored and nothing happens.
 * Does not block beyond short locks.  Threads: any thread. */
VELTA3_API void VELTA3_CALL VELTA3_ListDiag(uint32_t hndl, VELTA3_StringList **list);

#ifdef __cplusplus
}
#endif

#endif
