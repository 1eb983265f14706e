/* Control interface of the simulated D2XX library, for tests and the example.
 *
 * The simulated library exports the D2XX entry points of ftd2xx/ft_abi.h and
 * models a USB bus of bridge channels. A module "30012345" shows up as two
 * channels "30012345A" (KR7 command responder) and "30012345B" (packet
 * stream). These functions set the bus up, inject faults and let a test look
 * at what the host did. All of them are thread-safe.
 *
 * Channels are named by their serial text. Where a function says "NULL: the
 * first ... channel", a NULL serial picks the first channel of that kind in
 * list order, which on the default bus is "30012345A" or "30012345B".
 *
 * Results of the int functions: FTSIM_OK, or a negative FTSIM_E... code.
 * A test that links the library may also call the D2XX entry points
 * declared here directly. */
#ifndef KORVA_FTSIM_H
#define KORVA_FTSIM_H

#include <stdint.h>

#include "ftd2xx/ft_abi.h"

#if defined(_WIN32)
#if defined(FTSIM_BUILDING)
#define FTSIM_API __declspec(dllexport)
#else
#define FTSIM_API __declspec(dllimport)
#endif
#else
#define FTSIM_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
    FTSIM_OK = 0,
    FTSIM_ENOCHANNEL = -1, /* no channel with that serial (or of that kind) */
    FTSIM_EINVAL = -2      /* an argument out of range */
};

/* Vendor/product ID word of a module's channels, as FT_GetDeviceInfoDetail
 * reports it (vendor in the high half). */
#define FTSIM_MODULE_ID 0x0403FB72u
#define FTSIM_DEFAULT_MODULE "30012345"

/* Versions reported until changed. */
#define FTSIM_DEFAULT_LIBRARY_VERSION 0x00030215u
#define FTSIM_DEFAULT_DRIVER_VERSION 0x00021228u

/* What sits behind a channel. */
typedef enum {
    FTSIM_DEVICE_NONE = 0, /* takes what is written, never sends anything */
    FTSIM_DEVICE_KR7 = 1,  /* channel A of a module: answers KR7 queries */
    FTSIM_DEVICE_STREAM = 2 /* channel B of a module: 1040-byte packet stream */
} ftsim_device;

/* ---- The D2XX entry points, with the types of ftd2xx/ft_abi.h ----------- */

FTSIM_API FT_STATUS FT_CALL FT_GetLibraryVersion(uint32_t *lpdwDLLVersion);
FTSIM_API FT_STATUS FT_CALL FT_GetDriverVersion(FT_HANDLE ftHandle, uint32_t *lpdwDriverVersion);
FTSIM_API FT_STATUS FT_CALL FT_CreateDeviceInfoList(uint32_t *lpdwNumDevs);
FTSIM_API FT_STATUS FT_CALL FT_GetDeviceInfoList(FT_DeviceListInfoNode *pDest, uint32_t *lpdwNumDevs);
FTSIM_API FT_STATUS FT_CALL FT_GetDeviceInfoDetail(uint32_t dwIndex, uint32_t *lpdwFlags, uint32_t *lpdwType,
                                                   uint32_t *lpdwID, uint32_t *lpdwLocId, void *pcSerialNumber,
                                                   void *pcDescription, FT_HANDLE *pftHandle);
FTSIM_API FT_STATUS FT_CALL FT_ListDevices(void *pArg1, void *pArg2, uint32_t Flags);
FTSIM_API FT_STATUS FT_CALL FT_Open(int32_t iDevice, FT_HANDLE *pftHandle);
FTSIM_API FT_STATUS FT_CALL FT_Close(FT_HANDLE ftHandle);
FTSIM_API FT_STATUS FT_CALL FT_Read(FT_HANDLE ftHandle, void *lpBuffer, uint32_t dwBytesToRead,
                                    uint32_t *lpdwBytesReturned);
FTSIM_API FT_STATUS FT_CALL FT_Write(FT_HANDLE ftHandle, void *lpBuffer, uint32_t dwBytesToWrite,
                                     uint32_t *lpdwBytesWritten);
FTSIM_API FT_STATUS FT_CALL FT_ResetDevice(FT_HANDLE ftHandle);
FTSIM_API FT_STATUS FT_CALL FT_Purge(FT_HANDLE ftHandle, uint32_t dwMask);
FTSIM_API FT_STATUS FT_CALL FT_SetTimeouts(FT_HANDLE ftHandle, uint32_t dwReadTimeout, uint32_t dwWriteTimeout);
FTSIM_API FT_STATUS FT_CALL FT_SetFlowControl(FT_HANDLE ftHandle, uint16_t usFlowControl, uint8_t uXon,
                                              uint8_t uXoff);
FTSIM_API FT_STATUS FT_CALL FT_GetQueueStatus(FT_HANDLE ftHandle, uint32_t *lpdwAmountInRxQueue);
FTSIM_API FT_STATUS FT_CALL FT_GetStatus(FT_HANDLE ftHandle, uint32_t *lpdwAmountInRxQueue,
                                         uint32_t *lpdwAmountInTxQueue, uint32_t *lpdwEventStatus);
FTSIM_API int32_t FT_CALL FT_SetLatencyTimer(FT_HANDLE ftHandle, uint8_t ucLatency);
FTSIM_API int32_t FT_CALL FT_GetLatencyTimer(FT_HANDLE ftHandle, uint8_t *pucLatency);
FTSIM_API int32_t FT_CALL FT_SetUSBParameters(FT_HANDLE ftHandle, uint32_t ulInTransferSize,
                                              uint32_t ulOutTransferSize);
FTSIM_API FT_STATUS FT_CALL FT_SetBitMode(FT_HANDLE ftHandle, uint8_t ucMask, uint8_t ucMode);
FTSIM_API FT_STATUS FT_CALL FT_SetVIDPID(uint32_t dwVID, uint32_t dwPID);

/* ---- Bus ---------------------------------------------------------------- */

/* Back to the default bus: one module "30012345" with default settings, no
 * faults, nothing open (handles of before are invalid from now on), library
 * version and VID/PID rules as at load. Call it at the start of every test. */
FTSIM_API void ftsim_reset(void);

/* Removes every channel (an empty bus). */
FTSIM_API void ftsim_clear_bus(void);

/* Appends the two channels of a module: serial + "A" (KR7) and serial + "B"
 * (stream), ID word FTSIM_MODULE_ID, high-speed flag set. The identification
 * text is the default one with this serial and type number in it. serial is
 * taken as it is (up to 15 characters), so malformed module serials work. */
FTSIM_API int ftsim_add_module(const char *serial);

/* Appends one channel with any serial (up to 16 characters; 16 fill the
 * serial buffer with no NUL), ID word and device. Foreign devices, lone
 * module channels and duplicates are made this way. */
FTSIM_API int ftsim_add_channel(const char *serial, uint32_t id_word, ftsim_device device);

/* Unplugs a channel: it leaves the list; every later call on a handle of it
 * answers FT_IO_ERROR (FT_Close too, which still releases the handle), and a
 * read waiting in it returns FT_IO_ERROR at once. */
FTSIM_API int ftsim_remove_channel(const char *serial);

/* Unplugs both channels of a module (serial + "A", serial + "B"). */
FTSIM_API int ftsim_unplug_module(const char *serial);

/* Moves a channel to a list position (clamped to the end). */
FTSIM_API int ftsim_move_channel(const char *serial, uint32_t position);

/* Channels on the bus now (not the snapshot of FT_CreateDeviceInfoList),
 * also those that the VID/PID rule hides. */
FTSIM_API uint32_t ftsim_channel_count(void);

/* Marks a channel as held open by another process: it is listed with
 * FT_FLAGS_OPENED and FT_Open of it answers FT_DEVICE_NOT_OPENED. */
FTSIM_API int ftsim_set_busy(const char *serial, int busy);

/* Device-list details of a channel other than serial and ID word: the flags
 * word (FT_FLAGS_OPENED is added while the channel is open), type, location
 * and, unless NULL, the description (listed up to 63 characters). */
FTSIM_API int ftsim_set_list_info(const char *serial, uint32_t flags, uint32_t type, uint32_t loc_id,
                                  const char *description);

FTSIM_API void ftsim_set_library_version(uint32_t version);

/* When on, channels whose ID word is not a standard FTDI one are hidden
 * from the list until FT_SetVIDPID names their VID/PID (as FTDI's Linux
 * library does). Off by default. */
FTSIM_API void ftsim_set_vidpid_rule(int on);

/* The last FT_SetVIDPID arguments; returns how often it was called. */
FTSIM_API uint32_t ftsim_last_vidpid(uint32_t *vid, uint32_t *pid);

/* ---- Faults of D2XX calls ----------------------------------------------- */

typedef enum {
    FTSIM_CALL_GET_LIBRARY_VERSION,
    FTSIM_CALL_GET_DRIVER_VERSION,
    FTSIM_CALL_CREATE_DEVICE_INFO_LIST,
    FTSIM_CALL_GET_DEVICE_INFO_LIST,
    FTSIM_CALL_GET_DEVICE_INFO_DETAIL,
    FTSIM_CALL_LIST_DEVICES,
    FTSIM_CALL_OPEN,
    FTSIM_CALL_CLOSE,
    FTSIM_CALL_READ,
    FTSIM_CALL_WRITE,
    FTSIM_CALL_RESET_DEVICE,
    FTSIM_CALL_PURGE,
    FTSIM_CALL_SET_TIMEOUTS,
    FTSIM_CALL_SET_FLOW_CONTROL,
    FTSIM_CALL_GET_QUEUE_STATUS,
    FTSIM_CALL_GET_STATUS,
    FTSIM_CALL_SET_LATENCY_TIMER,
    FTSIM_CALL_GET_LATENCY_TIMER,
    FTSIM_CALL_SET_USB_PARAMETERS,
    FTSIM_CALL_SET_BIT_MODE,
    FTSIM_CALL_COUNT
} ftsim_call;

/* How many later calls a fault hits; FTSIM_ALWAYS: every one from now on,
 * 0: the fault is removed. */
#define FTSIM_ONCE 1u
#define FTSIM_ALWAYS 0xFFFFFFFFu

/* Status that makes a faulted FT_Open answer FT_OK with the invalid handle
 * value (all ones) and open nothing. */
#define FTSIM_STATUS_INVALID_HANDLE_VALUE 0xFFFFFFFFu

/* The next `times` calls of `call` answer `status` and do nothing else. For
 * the calls on a handle and for FT_Open, serial names the channel (NULL:
 * every channel); the list and version calls ignore serial. A fault set
 * again replaces the earlier one of the same call and serial. */
FTSIM_API int ftsim_fault(const char *serial, ftsim_call call, uint32_t times, FT_STATUS status);
/* The same, once `skip` calls it would hit have passed untouched. A
 * faulted FT_GetDeviceInfoDetail answering FT_OK writes nothing, so that the
 * caller reads its own buffers (an empty serial, say). */
FTSIM_API int ftsim_fault_after(const char *serial, ftsim_call call, uint32_t skip, uint32_t times,
                                FT_STATUS status);
FTSIM_API void ftsim_clear_faults(void);

/* ---- Channel queues and recorded configuration -------------------------- */

/* Receive and transmit queue capacities in bytes (defaults: 4 MiB receive on
 * stream channels, 64 KiB elsewhere; 64 KiB transmit). Bytes that arrive
 * for a full receive queue are lost and counted (a stream loses whole
 * packets). Changing a capacity empties that queue. */
FTSIM_API int ftsim_set_queue_sizes(const char *serial, uint32_t rx_capacity, uint32_t tx_capacity);

/* Rate in bytes per second at which the transmit queue drains into the
 * device; 0 (default): at once, so FT_GetStatus shows 0 bytes waiting. */
FTSIM_API int ftsim_set_tx_rate(const char *serial, uint32_t bytes_per_second);

typedef struct ftsim_channel_info {
    int listed;                 /* in the device list now */
    int open;                   /* open through this library */
    uint32_t read_timeout;      /* FT_SetTimeouts; 0 until set */
    uint32_t write_timeout;
    uint16_t flow_control;      /* FT_SetFlowControl; 0 until set */
    uint8_t xon, xoff;
    uint32_t usb_in_size;       /* FT_SetUSBParameters; 0 until set */
    uint32_t usb_out_size;
    uint8_t latency_timer;      /* FT_SetLatencyTimer; 16 until set */
    uint8_t bit_mask, bit_mode; /* FT_SetBitMode; 0 until set */
    uint32_t purges_rx;         /* successful FT_Purge calls naming that queue */
    uint32_t purges_tx;
    uint32_t calls[FTSIM_CALL_COUNT]; /* calls on this channel, failed ones too */
    uint32_t rx_queued;         /* bytes in the receive queue (FT_GetStatus) */
    uint32_t tx_queued;         /* bytes in the transmit queue */
    uint64_t bytes_read;        /* handed to the host by FT_Read */
    uint64_t bytes_written;     /* taken from the host by FT_Write */
    uint64_t rx_overflow_bytes; /* lost because the receive queue was full */
    uint64_t rx_overflow_packets; /* stream packets among them */
    uint32_t tx_peak;           /* most bytes in the transmit queue after a write */
} ftsim_channel_info;

/* The configuration recorded since the channel's last FT_Open, its counters
 * and queue levels. */
FTSIM_API int ftsim_channel(const char *serial, ftsim_channel_info *info);

/* ---- Channel A: the KR7 responder (NULL: the first KR7 channel) --------- */

/* Capability words answered to the capability query (head 0xE0). Default:
 * ImpA 0x00020301 (KR7 version 1, command support 3), ImpB 0x03E803E0
 * (query 992, response 1000 bytes), ImpC 0x00000088 (8-bit data and
 * addresses), ImpD 0. */
FTSIM_API int ftsim_a_set_caps(const char *serial, uint32_t imp_a, uint32_t imp_b, uint32_t imp_c,
                               uint32_t imp_d);

/* Identification text (head 0xE1): 128 characters of 8 bits each; the first
 * len bytes of text (at most 128, NULs allowed) and blanks after them.
 * Default: "ORMI-<type>" / serial / "Simulovany modul" / "FW 1.00" / 3 blank
 * lines / "3110": line 6 begins "31" (1 MiB output and 256 KiB input
 * buffers), its characters 3-4 "10". */
FTSIM_API int ftsim_a_set_ident(const char *serial, const char *text, uint32_t len);

/* The 256-byte register file that the generic micro-packets read and write;
 * all 0 at start. ftsim_a_peek returns the byte or a negative code. */
FTSIM_API int ftsim_a_poke(const char *serial, uint8_t address, uint8_t value);
FTSIM_API int ftsim_a_peek(const char *serial, uint8_t address);

/* Raw queries (any payload whose first byte is no command or micro-packet
 * head) are answered by a fixed payload, FTSIM_RAW_DEFAULT_ANSWER until set
 * otherwise (len 0 answers an empty payload), or by a responder. */
#define FTSIM_RAW_DEFAULT_ANSWER {0x01, 0x02, 0x03, 0x04}
#define FTSIM_RAW_DEFAULT_ANSWER_LEN 4u
FTSIM_API int ftsim_a_set_raw_answer(const char *serial, const uint8_t *payload, uint32_t len);

/* A responder gets the query payload and writes the answer payload (at most
 * answer_cap bytes); it returns the answer length, FTSIM_RAW_REFUSE for an
 * error micro-packet or FTSIM_RAW_SILENT for no answer. It runs inside a
 * D2XX call with the channel locked: it must not call this library. NULL
 * goes back to the fixed answer. */
#define FTSIM_RAW_REFUSE (-1)
#define FTSIM_RAW_SILENT (-2)
typedef int (*ftsim_raw_responder)(void *context, const uint8_t *payload, uint32_t len, uint8_t *answer,
                                   uint32_t answer_cap);
FTSIM_API int ftsim_a_set_raw_responder(const char *serial, ftsim_raw_responder responder, void *context);

/* Err values of the error micro-packet (F3, Err, pozice) that the responder
 * sends for a query it cannot interpret; pozice is the offset in the query
 * packet (0xF8 at 0) of the byte at fault. */
enum {
    FTSIM_ERR_FRAME = 1,       /* too short, ID not 0x1x, or no 0xF7 + nibbles before 0xF9 */
    FTSIM_ERR_CHECKSUM = 2,    /* check sum does not match */
    FTSIM_ERR_COMMAND = 3,     /* empty payload, or bytes after a command head */
    FTSIM_ERR_MICROPACKET = 4, /* a malformed generic micro-packet */
    FTSIM_ERR_RAW = 5          /* the raw responder refused */
};

/* Faults of the answers: each kind hits the next `times` answers
 * (FTSIM_ALWAYS, 0 removes it); kinds combine. */
typedef enum {
    FTSIM_ANSWER_DELAY,          /* answer arg ms later */
    FTSIM_ANSWER_NONE,           /* no answer at all */
    FTSIM_ANSWER_WRONG_ID,       /* packet ID of the next query (0x10 + (ID + 1) mod 16) */
    FTSIM_ANSWER_WRONG_CHECKSUM, /* check sum one too high */
    FTSIM_ANSWER_SHORT,          /* payload cut by arg bytes (0: 1), check sum valid */
    FTSIM_ANSWER_LONG,           /* arg (0: 1) zero bytes added to the payload, check sum valid */
    FTSIM_ANSWER_TRAILING,       /* arg (0: 1) zero bytes after the 0xFB */
    FTSIM_ANSWER_ERROR,          /* an error micro-packet with Err = arg, pozice 0, instead */
    FTSIM_ANSWER_FAULT_COUNT
} ftsim_answer_fault;
FTSIM_API int ftsim_a_fault(const char *serial, ftsim_answer_fault fault, uint32_t times, uint32_t arg);
/* Answer faults hit only the answers to queries whose payload begins with
 * head (0xE0 capabilities, 0xE1 identification, 0xEB firmware start, ...);
 * the other answers neither take nor use them up. 0 (default): every answer. */
FTSIM_API int ftsim_a_fault_head(const char *serial, uint8_t head);

typedef struct ftsim_a_stats {
    uint32_t queries;       /* framed queries received (F8 .. F9) */
    uint32_t capabilities;  /* answered queries by kind */
    uint32_t identifications;
    uint32_t firmware_starts;
    uint32_t resets;
    uint32_t generic;
    uint32_t raw;
    uint32_t errors;        /* queries answered with an error micro-packet */
    uint32_t answers;       /* answers put into the receive queue */
    uint8_t last_err;       /* Err of the last error micro-packet sent */
    uint16_t last_pozice;
} ftsim_a_stats;
FTSIM_API int ftsim_a_stats_get(const char *serial, ftsim_a_stats *stats);

/* Every byte the host wrote to the channel, in order (the first 1 MiB).
 * Copies at most cap bytes and returns the total kept. */
FTSIM_API uint32_t ftsim_a_host_bytes(const char *serial, uint8_t *buf, uint32_t cap);
FTSIM_API int ftsim_a_clear_host_bytes(const char *serial);

/* ---- Channel B: the packet stream (NULL: the first stream channel) ------ */

/* Rate of packets to the host in bytes per second while the channel is
 * open: 0 stops the stream, FTSIM_RATE_HOST_PACE makes data appear as fast
 * as the host reads. Default 1000000 (about one packet a millisecond). */
#define FTSIM_RATE_HOST_PACE 0xFFFFFFFFu
FTSIM_API int ftsim_b_set_rate(const char *serial, uint32_t bytes_per_second);

/* Words of the packets made from now on: status/length word W (bit 15 +
 * count in bits 0-10, flag bits 11-14; default 0: 1024 valid bytes) and the
 * fill levels ZaplneniM, ZaplneniG (default 0). */
FTSIM_API int ftsim_b_set_words(const char *serial, uint16_t length_word, uint32_t fill_m, uint32_t fill_g);

/* Packet ID of the next packet made; IDs count up by 1 mod 256 from 0. */
FTSIM_API int ftsim_b_set_next_id(const char *serial, uint8_t id);

/* Bad packets, made in the order injected ahead of the normal ones. A bad
 * packet's data does not use up stream bytes: the next good packet goes on
 * where the last good one ended. */
typedef enum {
    FTSIM_BAD_STATUS_WORD, /* status word 1 */
    FTSIM_BAD_CHECKSUM,    /* check sum one too high */
    FTSIM_BAD_ID_JUMP,     /* packet ID one further than due (never 0); the IDs go on from it */
    FTSIM_BAD_COUNT        /* W = 0x87FF: valid count above 1024 */
} ftsim_bad_packet;
FTSIM_API int ftsim_b_inject(const char *serial, ftsim_bad_packet kind, uint32_t count);

/* The payload bytes of the good packets, in order, are the little-endian
 * bytes of the 32-bit counter 0, 1, 2, ...: byte i of that stream is: */
static inline uint8_t ftsim_stream_byte(uint64_t i)
{
    return (uint8_t)((uint32_t)(i / 4u) >> (8u * (uint32_t)(i % 4u)));
}

typedef struct ftsim_b_stats {
    /* device to host */
    uint64_t packets_made;     /* packets made (into the queue or lost) */
    uint64_t bad_made;         /* injected bad packets among them */
    uint64_t stream_bytes;     /* payload bytes of good packets made so far: the
                                  stream index of the next good payload byte */
    uint8_t next_id;
    /* host to device: 1040-byte packets as written */
    uint64_t host_packets;
    uint64_t host_bad_checksum;  /* byte 1028 is not the sum of the data */
    uint64_t host_bad_id;        /* ID not 0 and not the previous ID + 1 */
    uint64_t host_bad_length;    /* W is not count + 0x8000 with count <= 1024 */
    uint64_t host_bad_trailer;   /* status word or fill words not 0 */
    uint64_t host_payload_bytes; /* payload bytes of good packets */
    uint64_t host_payload_lost;  /* of those, dropped because the store was full */
} ftsim_b_stats;
FTSIM_API int ftsim_b_stats_get(const char *serial, ftsim_b_stats *stats);

/* Takes up to cap bytes of the kept payload of good host packets (at most
 * 16 MiB are kept; the rest is counted lost); returns the count taken. It
 * never waits for the host's D2XX calls: what drained since the last of
 * them is kept at the next one. */
FTSIM_API uint32_t ftsim_b_take_host_payload(const char *serial, uint8_t *buf, uint32_t cap);

#ifdef __cplusplus
}
#endif

#endif
