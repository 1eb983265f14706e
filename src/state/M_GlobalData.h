// The driver-state record of one handle and every record type inside it.
#ifndef KORVA_M_GLOBALDATA_H
#define KORVA_M_GLOBALDATA_H

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <type_traits>

#include "ftd2xx/ft_abi.h"
#include "korva_velta3.h"
#include "platform/platform.h"
#include "state/GD_Lock.h"

class TGD_Thread;
struct TGD;
typedef TGD *TPGD;

// A field that threads share: it holds its atomic rather than being one, so
// every access is a call that names its memory order, and an access without
// one does not compile.  Relaxed access goes by GD_Load and GD_Store below.
template <typename T>
struct TGD_Atomic {
    TGD_Atomic() noexcept : Value(T{}) {}
    TGD_Atomic(const TGD_Atomic &) = delete;
    TGD_Atomic &operator=(const TGD_Atomic &) = delete;

    T load(std::memory_order order) const noexcept { return Value.load(order); }
    void store(T value, std::memory_order order) noexcept { Value.store(value, order); }
    T exchange(T value, std::memory_order order) noexcept { return Value.exchange(value, order); }
    bool compare_exchange_strong(T &expected, T desired, std::memory_order order) noexcept
    {
        return Value.compare_exchange_strong(expected, desired, order);
    }
    T fetch_or(T bits, std::memory_order order) noexcept { return Value.fetch_or(bits, order); }
    T fetch_and(T bits, std::memory_order order) noexcept { return Value.fetch_and(bits, order); }
    T fetch_add(T n, std::memory_order order) noexcept { return Value.fetch_add(n, order); }
    T fetch_sub(T n, std::memory_order order) noexcept { return Value.fetch_sub(n, order); }

private:
    std::atomic<T> Value;
};
typedef TGD_Atomic<uint32_t> TGD_Word;
typedef TGD_Atomic<bool> TGD_Flag;
typedef TGD_Atomic<uint8_t> TGD_Byte;
typedef TGD_Atomic<TGD_Thread *> TGD_ThreadRef;
typedef TGD_Atomic<PL_File *> TGD_Stream;

// The hand-over of a request record by its Stav: the requester writes the
// inputs, then raises Stav; the server tests it, reads the inputs, writes
// the results, then lowers it; the requester reads the results once it sees
// Stav lowered.  Raise and lower publish what was written before them; the
// test sees all of it.
inline void GD_Raise(TGD_Word &stav) { stav.store(1, std::memory_order_release); }
inline void GD_Lower(TGD_Word &stav) { stav.store(0, std::memory_order_release); }
inline bool GD_Raised(const TGD_Word &stav) { return stav.load(std::memory_order_acquire) != 0; }

// The sticky error bits of a layer (and the status word built from them):
// a thread sets bits, an export keeps some and clears the rest.  Both
// publish what was written before them; the read sees all of it.
inline void GD_SetBits(TGD_Word &bits, uint32_t mask) { bits.fetch_or(mask, std::memory_order_release); }
inline void GD_KeepBits(TGD_Word &bits, uint32_t mask) { bits.fetch_and(mask, std::memory_order_release); }
inline uint32_t GD_Bits(const TGD_Word &bits) { return bits.load(std::memory_order_acquire); }

// The switches a thread follows: a flag (a direction, or a one-shot
// hand-over such as DataKZBO), or a transfer word whose bit 0 starts the
// transfer (the word is kept as the application gave it).  Every store,
// a reset's as well as a toggle's, publishes what was written before it;
// the read sees all of it.
enum : uint32_t { GD_START_BIT = VELTA3_START_BIT };
inline void GD_Switch(TGD_Flag &flag, bool on) { flag.store(on, std::memory_order_release); }
inline bool GD_On(const TGD_Flag &flag) { return flag.load(std::memory_order_acquire); }
inline void GD_SetTransfer(TGD_Word &transfer, uint32_t word) { transfer.store(word, std::memory_order_release); }
inline bool GD_TransferRuns(const TGD_Word &transfer)
{
    return (transfer.load(std::memory_order_acquire) & GD_START_BIT) != 0;
}

// Plain fields and buffers that the listing reads while another thread may
// be writing them: each element is stored and loaded whole, so no value is
// torn and neither side races.  Hand-overs between threads still go by the
// records' flags.
template <typename T>
inline T GD_Load(const T &field)
{
    return std::atomic_ref<T>(const_cast<T &>(field)).load(std::memory_order_relaxed);
}
template <typename T>
inline void GD_Store(T &field, T value)
{
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}
// A shared field that hands nothing over: the same relaxed access.
template <typename T>
inline T GD_Load(const TGD_Atomic<T> &field)
{
    return field.load(std::memory_order_relaxed);
}
template <typename T>
inline void GD_Store(TGD_Atomic<T> &field, std::type_identity_t<T> value)
{
    field.store(value, std::memory_order_relaxed);
}
template <typename T>
inline void GD_StoreAll(T *dst, const T *src, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        GD_Store(dst[i], src[i]);
}
template <typename T>
inline void GD_LoadAll(T *dst, const T *src, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        dst[i] = GD_Load(src[i]);
}
template <typename T>
inline void GD_FillAll(T *dst, T value, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        GD_Store(dst[i], value);
}

// The value of an index field that names nothing (as the device table shows
// a channel the scan did not find).
enum : uint32_t { GD_NONE = VELTA3_NO_CHANNEL };

enum : uint32_t {
    GD_MARKER1 = 0x4B525641u,
    GD_MARKER2 = 0x56334C54u,
    GD_API_VERSION = VELTA3_INTERFACE_VERSION,
};

// Capacities.
enum : uint32_t {
    GD_KZA_SIZE = 1000,
    GD_PACKET_SIZE = 1040,
    GD_KZB_PACKETS = 64,
    GD_KZB_SIZE = GD_KZB_PACKETS * GD_PACKET_SIZE,  // 66560
    GD_KR7_KZB_SIZE = 65536,
    GD_DATA_BUFFER_SIZE = 20u * 1024u * 1024u,      // 20971520
    GD_BUFA_SIZE = 1000,
    GD_COMMAND_WORDS = VELTA3_MAX_COMMAND_WORDS,
    GD_KR7_COMMAND_BYTES = 1062,
    GD_DEVICES_MAX = 16,
    GD_INFO_TEXTS = 6,
    GD_INFO_LINE = 16,  // characters of each identification line
};

// ---- Global -----------------------------------------------------------------

struct TGD_Data {
    uint32_t Znacka1;
    uint32_t Znacka2;
    uint32_t VerzeAPI;
    uint32_t HNDL;
    uint32_t Diag;
    // The capture streams; GD_CAPTURE_FILES names their files.
    TGD_Stream Diag_FSDAFT;
    TGD_Stream Diag_FSDAUSB;
    TGD_Stream Diag_FSDAUSBD;
    TGD_Stream Diag_FSADUSB;
    TGD_Stream Diag_FSADKR7;
    TGD_Stream Diag_FSADKR7D;
};

// A capture stream of the record and the file it is written to.
struct TGD_CaptureFile {
    TGD_Stream TGD_Data::*Stream;
    const char *Name;
};
enum : size_t { GD_CAPTURE_FILES_COUNT = 6 };
// In their declared order, which is the order they are created in.
extern const std::array<TGD_CaptureFile, GD_CAPTURE_FILES_COUNT> GD_CAPTURE_FILES;

// ---- D2XX function table ----------------------------------------------------------

struct TFTD_Data {
    PL_Library FT_LibHandle;
    TFT_GetLibraryVersion FT_GetLibraryVersion;
    TFT_GetDriverVersion FT_GetDriverVersion;
    TFT_CreateDeviceInfoList FT_CreateDeviceInfoList;
    TFT_GetDeviceInfoList FT_GetDeviceInfoList;
    TFT_GetDeviceInfoDetail FT_GetDeviceInfoDetail;
    TFT_ListDevices FT_ListDevices;
    TFT_Open FT_Open;
    TFT_Close FT_Close;
    TFT_Read FT_Read;
    TFT_Write FT_Write;
    TFT_ResetDevice FT_ResetDevice;
    TFT_Purge FT_Purge;
    TFT_SetTimeouts FT_SetTimeouts;
    TFT_SetFlowControl FT_SetFlowControl;
    TFT_GetQueueStatus FT_GetQueueStatus;
    TFT_GetStatus FT_GetStatus;
    TFT_SetLatencyTimer FT_SetLatencyTimer;
    TFT_GetLatencyTimer FT_GetLatencyTimer;
    TFT_SetUSBParameters FT_SetUSBParameters;
    TFT_SetBitMode FT_SetBitMode;
    uint32_t FT_InitStatus;
};

// Declared with the table; nothing in the driver uses it.
struct TDeviceInfoListNode {
    uint32_t Flags;
    uint32_t DriverType;
    uint32_t ID;
    uint32_t LocId;
    char SerialNumber[64];
    char Description[64];
    uint32_t ftHandle;
};
typedef TDeviceInfoListNode *PTDeviceInfoListNode;

// ---- USB link -----------------------------------------------------------------------

struct TUSB_DeviceNode {
    uint32_t Status;
    uint32_t IndexA;
    uint32_t IndexB;
    uint16_t VID;
    uint16_t PID;
    std::string SerNo;     // ANSI
    std::string TypeNo;    // ANSI
    std::string TypeName;  // ANSI
};

typedef TUSB_DeviceNode TUSB_DeviceTab[GD_DEVICES_MAX];

struct TUSB_DevicesInSystem {
    uint32_t Pocet;
    TUSB_DeviceTab Tab;
};

struct TUSB_Modul {
    int32_t Index;
    FT_HANDLE HNDL_A;
    FT_HANDLE HNDL_B;
};

typedef uint8_t TUSB_KZA_Buf[GD_KZA_SIZE];
typedef uint8_t TUSB_KZB_Buf[GD_KZB_SIZE];
typedef uint8_t TKR7_KZB_Buf[GD_KR7_KZB_SIZE];
typedef uint8_t TORMI1_DataBuffer[GD_DATA_BUFFER_SIZE];

struct TUSB_KZA {
    TUSB_KZA_Buf Buf;
    TGD_Word Zapis;
    TGD_Word Cteni;
    TGD_Word Pocet;
    TGD_Word Volno;
};

struct TUSB_KZB {
    TUSB_KZB_Buf Buf;
    TGD_Word Zapis;
    TGD_Word Cteni;
    TGD_Word Pocet;
    TGD_Word Volno;
};

struct TUSB_ED {
    TUSB_KZB KZBI;
    TUSB_KZB KZBO;
    TGD_Flag DataKZBO;
    TGD_Flag StartAI;
    TGD_Flag StartAO;
    TGD_Flag StartBI;
    TGD_Flag StartBO;
    int32_t StatusInit;
    std::u16string StatusInitText;  // under TextAndResultLock
    int32_t Status;
    std::u16string StatusText;  // under TextAndResultLock
    TGD_Word ChybaThread;
    // Ends link thread B's pause (the wake chain: GD_StreamPause).
    PL_Event WakeB;
};

struct TUSB_ID {
    TUSB_KZA KZAI;
    TUSB_KZA KZAO;
    TUSB_KZB KZBI;
    TUSB_KZB KZBO;
    TGD_Flag VyslatAO;
    TGD_ThreadRef ThreadA;
    TGD_ThreadRef ThreadB;
};

struct TUSB_Data {
    TUSB_DevicesInSystem Devices GD_GUARDED_BY(DevicesLock);
    TUSB_Modul Modul;
    TUSB_ED ED;
    TUSB_ID ID;
    // Serialises a rescan's replacement of Devices against a lookup's copy,
    // for two application threads on one handle.
    TGD_Lock DevicesLock;
};

// ---- Module protocol ------------------------------------------------------------------

typedef uint8_t TKR7_BufA[GD_BUFA_SIZE];

// The Status of a request record, of either layer.  Protocol thread A
// stores OK or FAILED; device-service thread A copies that back (a device
// command whose answer falls short fails after all) or stores TIMEOUT for
// a forward it gave up.  NONE from a post or a reset until a result is in.
enum : uint32_t { GD_STATUS_OK = 0, GD_STATUS_FAILED = 1, GD_STATUS_TIMEOUT = 9, GD_STATUS_NONE = 999 };

struct TKR7_Implementace {
    uint32_t ImpA;
    uint32_t ImpB;
    uint32_t ImpC;
    uint32_t ImpD;
    uint8_t VerzeKR7;
    uint8_t PodporaPovelu;
    uint16_t MaxDotaz;
    uint16_t MaxOdpoved;
    uint8_t SirkaData;
    uint8_t SirkaAdresa;
};

inline void GD_StoreImplementace(TKR7_Implementace &to, const TKR7_Implementace &from)
{
    GD_Store(to.ImpA, from.ImpA);
    GD_Store(to.ImpB, from.ImpB);
    GD_Store(to.ImpC, from.ImpC);
    GD_Store(to.ImpD, from.ImpD);
    GD_Store(to.VerzeKR7, from.VerzeKR7);
    GD_Store(to.PodporaPovelu, from.PodporaPovelu);
    GD_Store(to.MaxDotaz, from.MaxDotaz);
    GD_Store(to.MaxOdpoved, from.MaxOdpoved);
    GD_Store(to.SirkaData, from.SirkaData);
    GD_Store(to.SirkaAdresa, from.SirkaAdresa);
}

struct TKR7_PovelImplementace {
    TGD_Word Stav;
    TGD_Word Generation;  // the executor's request number, see KR7_AbandonPovel
    TKR7_Implementace Implementace;
    TGD_Word Status;
};

struct TKR7_PovelInfo {
    TGD_Word Stav;
    TGD_Word Generation;  // the executor's request number, see KR7_AbandonPovel
    // Under TextAndResultLock, in every Info record.
    std::u16string Typ;
    std::u16string VyrCislo;
    std::u16string Text[GD_INFO_TEXTS];
    TGD_Word Status;
};

struct TKR7_PovelStartFW {
    TGD_Word Stav;
    TGD_Word Generation;  // the executor's request number, see KR7_AbandonPovel
    TGD_Word Status;
};

struct TKR7_PovelReset {
    TGD_Word Stav;
    TGD_Word Generation;  // the executor's request number, see KR7_AbandonPovel
    TGD_Word Status;
};

struct TKR7_PovelXX {
    TGD_Word Stav;
    TGD_Word Generation;  // the executor's request number, see KR7_AbandonPovel
    TKR7_BufA Dotaz;
    TGD_Word DotazPocet;
    TKR7_BufA Odpoved;
    TGD_Word OdpovedPocet;
    TGD_Word Timeout;
    TGD_Word Status;
};

typedef TKR7_PovelXX TKR7_PovelRAW;

struct TKR7_KZB {
    TKR7_KZB_Buf Buf;
    TGD_Word Zapis;
    TGD_Word Cteni;
    TGD_Word Pocet;
    TGD_Word Volno;
};

struct TKR7_ED {
    TKR7_KZB KZBI;
    TKR7_KZB KZBO;
    TGD_Flag DataKZBO;
    TKR7_PovelImplementace PovelImp;
    TKR7_PovelInfo PovelInfo;
    TKR7_PovelStartFW PovelStartFW;
    TKR7_PovelReset PovelReset;
    TKR7_PovelXX PovelXX;
    TKR7_PovelRAW PovelRAW;
    int32_t StatusInit;
    std::u16string StatusInitText;  // under TextAndResultLock
    int32_t Status;
    std::u16string StatusText;  // under TextAndResultLock
    TGD_Word ChybaThread;
    TGD_Word ChybaPaketB;
    TGD_Atomic<uint16_t> StatusPaketB;
    // Ends the protocol stream thread's pause (the wake chain: GD_StreamPause).
    PL_Event WakeB;
};

struct TKR7_ID {
    // Each advanced by one thread only; atomic so that the listing may read them.
    TGD_Byte PaketID_A;
    TGD_Byte PaketID_BI;
    TGD_Byte PaketID_BO;
    // Whether PaketID_BI is expected of the next input packet: not of the
    // first one after the protocol layer's reset, which sets it, since the
    // link dropped the stream until then.
    TGD_Flag ExpectID_BI;
    TGD_ThreadRef ThreadA;
    TGD_ThreadRef ThreadB;
    TGD_Word StartPrenosuAD;
    TGD_Word StartPrenosuDA;
    // Makes a command record's completion and its abandonment exclusive; a
    // completion stores its texts under it.  Lock order: GD_LOCK_ORDER.
    TGD_Lock PovelLock;
};

struct TKR7_Data {
    TKR7_ED ED;
    TKR7_ID ID;
};

// ---- Device service ----------------------------------------------------------------------

typedef uint32_t TORMI1_CommandBuffer[GD_COMMAND_WORDS];
typedef uint8_t TORMI1_KR7CommandBuffer[GD_KR7_COMMAND_BYTES];

// A command slot's lock makes a send's pending test, fill and raise one
// step, and so the copy back of its result, the read of it with its
// identifier, and the slot's reset at Open: every field is written under
// it.  Only the request flag (PovelXX.Stav, PovelRAW.Stav) is also tested
// without it, by the waits and thread A's pass, and the listing reads every
// field without it, each one whole.  Users reach the lock, the request and
// the identifier through TORMI1_CommandSlot.  Never held while the
// application's callback runs.  Lock order: GD_LOCK_ORDER.
struct TORMI1_PovelSend {
    TKR7_PovelXX PovelXX;
    uint32_t CommandID;
    TORMI1_CommandBuffer CommandBuf;
    uint32_t CommandBufLen;
    TORMI1_CommandBuffer ResponseBuf;
    uint32_t ResponseBufLen;
    TGD_Lock SlotLock;
};

struct TORMI1_PovelSendKR7 {
    TKR7_PovelRAW PovelRAW;
    uint32_t CommandID;
    TORMI1_KR7CommandBuffer CommandBuf;
    uint32_t CommandBufLen;
    TORMI1_KR7CommandBuffer ResponseBuf;
    uint32_t ResponseBufLen;
    TGD_Lock SlotLock;  // as the device-command slot's
};

struct TORMI1_Modul {
    // The five query requests: the results of each (none for StartFW and
    // Reset) and its Status are stored, emptied and read together under
    // TextAndResultLock.
    TKR7_PovelImplementace Imp;
    TKR7_PovelInfo Info;
    TKR7_PovelStartFW StartFW;
    TKR7_PovelReset Reset;
    TKR7_PovelInfo GetStatus;
    TORMI1_PovelSend Send;
    TORMI1_PovelSendKR7 SendKR7;
    TGD_Word ZaplneniM;
    TGD_Word ZaplneniG;
    uint32_t MaxBufM;
    uint32_t MaxBufG;
    TGD_Word Otevren;
    TGD_Word OtevrenStatus;
    uint32_t Stav;
};

struct TORMI1_BufData {
    TORMI1_DataBuffer D;
    TGD_Word Cteni;
    TGD_Word Zapis;
    TGD_Word Pocet;
    TGD_Word Volno;
    // The application's side of the ring (its read or write export) and the
    // ring's resets, one at a time; the data thread, the other side, never
    // takes it.  Lock order: GD_LOCK_ORDER.
    TGD_Lock AppSideLock;
};

struct TORMI1_BufModul {
    uint32_t Pocet;
    uint32_t Volno;
};

struct TORMI1_ED {
    TORMI1_BufData DataBufAD;
    TORMI1_BufData DataBufDA;
    TORMI1_BufModul ModulBufAD;
    TORMI1_BufModul ModulBufDA;
    TGD_Word GlobalStatus;
    // Ends the data thread's pause (the wake chain: GD_StreamPause).
    PL_Event WakeB;
};

struct TORMI1_ID {
    TGD_ThreadRef ThreadA;
    TGD_ThreadRef ThreadB;
    TGD_ThreadRef ThreadC;
    TGD_Atomic<TORMI1_DriverCallback> DrvCallback;
    TGD_Word StartPrenosuAD;
    TGD_Word StartPrenosuDA;
    // Resets of the request records by Open: a waiting export that sees the
    // count move knows that its request was abandoned, not answered.
    TGD_Word ResetCount;
    // The lifecycle exports of the handle (Open, Close, ClearDataBuffers,
    // DevicesInSystem) and the transfer start and stop one at a time, so
    // that the set of threads, the sections they work on and the transfer
    // words change under one of them only.  Taken by those exports alone,
    // never by a worker thread, never held while the application's callback
    // runs.  The callback takes it (a Close or a start from it), so no
    // holder waits for thread C.  Lock order: GD_LOCK_ORDER.
    TGD_Lock LifecycleLock;
};

struct TORMI1_Data {
    TORMI1_Modul Modul;
    TORMI1_ED ED;
    TORMI1_ID ID;
};

// ---- Lock order -----------------------------------------------------------------------------
//
// GD_LOCK_ORDER, the one order of the driver's locks: a thread that holds
// locks takes only one further down the chain.
//
//   ORMI1.ID.LifecycleLock
//     -> ORMI1.Modul.Send.SlotLock -> ORMI1.Modul.SendKR7.SlotLock
//     -> USB.DevicesLock or a host ring's AppSideLock
//     -> KR7.ID.PovelLock -> TextAndResultLock -> the log's lock
//
// Two locks stand outside the chain, and nothing is taken under either:
// the handle registry's RegistryLock, taken alone, and thread C's
// CallBackLock, taken alone or under the lifecycle lock only (Open's reset
// posts a callback).

// ---- The record -------------------------------------------------------------------------------

struct TGD {
    TGD_Data Global;
    TFTD_Data FTD;
    TUSB_Data USB;
    TKR7_Data KR7;
    TORMI1_Data ORMI1;
    // Guards two things, the fields marked with its name:
    // - the texts that worker threads replace while the listing or an
    //   export reads them (GD_GetText, GD_SetText);
    // - a query request's results with its Status (ORMI1.Modul's five
    //   queries): device-service thread A stores both under it, Open's reset
    //   empties both under it, and the exports read both under it, so no
    //   result is seen with the Status of another exchange.
    // The fields lie in the records inside, which clang's annotations
    // cannot tie to a lock of the enclosing record: the marks are comments.
    // Lock order: GD_LOCK_ORDER.
    TGD_Lock TextAndResultLock;
};

TPGD GD_Init();
void GD_SetDefaults(TPGD GD);
void GD_Done(TPGD GD);
// The live record that the handle names, or null when the handle is invalid.
TPGD GD_CheckHandle(uint32_t hndl);

// Initial values of the parts that the layers reset on their own.
void GD_ResetRing(TUSB_KZA &ring);
void GD_ResetRing(TUSB_KZB &ring);
void GD_ResetRing(TKR7_KZB &ring);
void GD_ResetRing(TORMI1_BufData &ring);
void GD_ResetPovel(TKR7_PovelImplementace &p);
// The caller holds TextAndResultLock: the record's texts are emptied here.
void GD_ResetPovel(TKR7_PovelInfo &p);
void GD_ResetPovel(TKR7_PovelStartFW &p);
void GD_ResetPovel(TKR7_PovelReset &p);
void GD_ResetPovel(TKR7_PovelXX &p, uint32_t status);
// The section resets take TextAndResultLock, since the listing may read the
// texts they empty.
void GD_ResetUSB_ED(TPGD GD);
void GD_ResetUSB_ID(TUSB_ID &id, bool keepThreads);
void GD_ResetKR7(TPGD GD, bool keepCountersAndThreads);
// The caller of a record in use holds both command slots' SlotLocks.
void GD_ResetORMI1(TPGD GD, bool keepThreads);
void GD_ResetDevices(TUSB_DevicesInSystem &devices);

// The capture streams, in the order of GD_CAPTURE_FILES.
std::array<TGD_Stream *, GD_CAPTURE_FILES_COUNT> GD_CaptureStreams(TGD_Data &g);
// Capture of channel-B traffic: writes the bytes to the stream when the
// record's capture switch is on and the stream is open.
void GD_Capture(TPGD GD, const TGD_Stream &stream, const uint8_t *bytes, uint32_t count);

// Texts that threads replace are read and written under TextAndResultLock.
std::u16string GD_GetText(TPGD GD, const std::u16string &field);
// A copy of a text for a caller that holds TextAndResultLock.
std::u16string GD_TextUnderLock(const std::u16string &field);
void GD_SetText(TPGD GD, std::u16string &field, std::u16string value);

#endif
