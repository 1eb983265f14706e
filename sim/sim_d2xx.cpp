/* The D2XX entry points of the simulated library.
 *
 * A failed call writes through none of its pointers. Handles are numbers
 * from a table, never addresses, so a stale or foreign handle is refused
 * with FT_INVALID_HANDLE instead of being dereferenced. The declarations in
 * ftsim.h give the definitions C linkage and export them. */
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "sim_internal.h"

namespace {

/* FT_ListDevices flags. */
constexpr uint32_t LIST_NUMBER_ONLY = 0x80000000u;
// FT_ListDevices tests these three mode bits in a fixed order: number-only first, then by-index,
// then all.
constexpr uint32_t LIST_BY_INDEX = 0x40000000u;
constexpr uint32_t LIST_ALL = 0x20000000u;
constexpr uint32_t LIST_SERIAL_NUMBER = 1;
constexpr uint32_t LIST_DESCRIPTION = 2;
constexpr uint32_t LIST_LOCATION = 4;
// Exactly one of the three kind bits must be set, so asking for serial and description together
// (value 3) is refused.
constexpr uint32_t LIST_WHAT = LIST_SERIAL_NUMBER | LIST_DESCRIPTION | LIST_LOCATION;

// A handle carries a number from the bus handle table, not an address; handle_of turns that number
// back into the opaque handle type.
uintptr_t handle_value(FT_HANDLE h)
{
    return reinterpret_cast<uintptr_t>(h);
}

FT_HANDLE handle_of(uintptr_t value)
{
    return reinterpret_cast<FT_HANDLE>(value);
}

/* Bus lock held. */
sim_channel_ref channel_of_handle(sim_bus *bus, uintptr_t h)
{
    // Linear search of the table; an unknown or closed handle gives nullptr, which enter reports
    // as FT_INVALID_HANDLE.
    for (const auto &entry : bus->handles)
        if (entry.first == h)
            return entry.second;
    return nullptr;
}

/* Finds the channel of a handle, counts the call and applies its fault. */
FT_STATUS enter(FT_HANDLE h, ftsim_call call, sim_channel_ref *out)
{
    sim_bus &bus = sim_the_bus();
    std::lock_guard<std::mutex> guard(bus.lock);
    sim_channel_ref ch = channel_of_handle(&bus, handle_value(h));
    if (!ch)
        return FT_INVALID_HANDLE;
    // The call is counted before the fault check, so calls that a fault refuses still show in the
    // channel's counters.
    ch->calls[call]++;
    FT_STATUS st = FT_OK;
    // A matching fault is used up here and its status returned, and *out is left untouched.
    if (bus_take_fault(&bus, call, ch->serial, &st))
        return st;
    *out = ch;
    return FT_OK;
}

/* Runs f on the channel of an open, present handle with its lock held. */
template <typename F> FT_STATUS on_channel(FT_HANDLE h, ftsim_call call, F &&f)
{
    sim_channel_ref ch;
    // enter has already released the bus lock when it returns, so the channel lock below is taken
    // alone and the bus-before-channel order is never reversed.
    FT_STATUS st = enter(h, call, &ch);
    if (st != FT_OK)
        return st;
    std::unique_lock<std::mutex> lk(ch->lock);
    // An unplugged channel refuses every call with FT_IO_ERROR, even through a handle that is
    // still in the table.
    if (ch->gone)
        return FT_IO_ERROR;
    // The table entry and the channel's own handle field must agree; a handle the channel no
    // longer carries is refused.
    if (ch->handle != handle_value(h))
        return FT_INVALID_HANDLE;
    // The lock is passed by reference so the body, such as channel_read, gets the held lock itself
    // and not only the channel.
    return f(ch.get(), lk);
}

/* A call of the bus as a whole, with the bus lock held. */
template <typename F> FT_STATUS on_bus(ftsim_call call, F &&f)
{
    sim_bus &bus = sim_the_bus();
    std::lock_guard<std::mutex> guard(bus.lock);
    FT_STATUS st = FT_OK;
    // Bus-wide calls belong to no channel, so they look up their fault with an empty serial.
    if (bus_take_fault(&bus, call, std::string(), &st))
        return st;
    return f(&bus);
}

FT_DeviceListInfoNode list_node(const sim_channel &ch)
{
    FT_DeviceListInfoNode node{};
    // A channel is reported as opened while a handle is open on it or while it is marked busy.
    node.Flags = ch.flags | (ch.open_handle != 0 || ch.busy ? uint32_t{FT_FLAGS_OPENED} : 0u);
    node.Type = ch.type;
    node.ID = ch.id_word;
    node.LocId = ch.loc_id;
    // The node is zeroed first, so a shorter serial ends in zeros; a serial that fills the whole
    // array is copied with no terminating zero.
    std::memcpy(node.SerialNumber, ch.serial.data(), std::min(ch.serial.size(), sizeof node.SerialNumber));
    // The description is cut one byte short of the array, so its last byte always stays zero.
    std::memcpy(node.Description, ch.description.data(),
                std::min(ch.description.size(), sizeof node.Description - 1));
    node.ftHandle = ch.open_handle != 0 ? handle_of(ch.open_handle) : nullptr;
    return node;
}

/* One item of FT_ListDevices into the caller's buffer. */
void list_item(const sim_channel &ch, uint32_t what, void *buf)
{
    // A location is written as the four bytes of loc_id; any other kind is text, the serial for
    // LIST_SERIAL_NUMBER and the description otherwise.
    if (what == LIST_LOCATION) {
        std::memcpy(buf, &ch.loc_id, sizeof ch.loc_id);
        return;
    }
    const std::string &text = what == LIST_SERIAL_NUMBER ? ch.serial : ch.description;
    // Text is cut to FT_DESCRIPTION_BUF - 1 bytes and terminated, so the caller's buffer must hold
    // FT_DESCRIPTION_BUF bytes.
    size_t n = std::min<size_t>(text.size(), FT_DESCRIPTION_BUF - 1);
    std::memcpy(buf, text.data(), n);
    static_cast<char *>(buf)[n] = '\0';
}

// Writes only through a non-null pointer, for outputs the caller may leave out.
template <typename T> void put(T *out, T value)
{
    if (out)
        *out = value;
}

} // namespace

FT_STATUS FT_CALL FT_GetLibraryVersion(uint32_t *lpdwDLLVersion)
{
    // The null check comes before on_bus, so a bad pointer does not use up a queued fault.
    if (!lpdwDLLVersion)
        return FT_INVALID_PARAMETER;
    return on_bus(FTSIM_CALL_GET_LIBRARY_VERSION, [&](sim_bus *bus) {
        *lpdwDLLVersion = bus->library_version;
        return FT_STATUS{FT_OK};
    });
}

FT_STATUS FT_CALL FT_GetDriverVersion(FT_HANDLE ftHandle, uint32_t *lpdwDriverVersion)
{
    if (!lpdwDriverVersion)
        return FT_INVALID_PARAMETER;
    // The version is one constant for every channel, but the call still needs an open, present
    // handle and can be faulted.
    return on_channel(ftHandle, FTSIM_CALL_GET_DRIVER_VERSION, [&](sim_channel *, std::unique_lock<std::mutex> &) {
        *lpdwDriverVersion = FTSIM_DEFAULT_DRIVER_VERSION;
        return FT_STATUS{FT_OK};
    });
}

FT_STATUS FT_CALL FT_CreateDeviceInfoList(uint32_t *lpdwNumDevs)
{
    if (!lpdwNumDevs)
        return FT_INVALID_PARAMETER;
    return on_bus(FTSIM_CALL_CREATE_DEVICE_INFO_LIST, [&](sim_bus *bus) {
        // The snapshot is rebuilt from the channels visible now. FT_GetDeviceInfoList and
        // FT_GetDeviceInfoDetail read only this snapshot, so before the first call here they see
        // an empty list.
        bus->snapshot.clear();
        for (const sim_channel_ref &ch : bus_visible(bus))
            bus->snapshot.push_back(list_node(*ch));
        *lpdwNumDevs = static_cast<uint32_t>(bus->snapshot.size());
        return FT_STATUS{FT_OK};
    });
}

FT_STATUS FT_CALL FT_GetDeviceInfoList(FT_DeviceListInfoNode *pDest, uint32_t *lpdwNumDevs)
{
    if (!pDest || !lpdwNumDevs)
        return FT_INVALID_PARAMETER;
    return on_bus(FTSIM_CALL_GET_DEVICE_INFO_LIST, [&](sim_bus *bus) {
        // No capacity is passed: pDest must hold as many nodes as the last FT_CreateDeviceInfoList
        // reported.
        std::copy(bus->snapshot.begin(), bus->snapshot.end(), pDest);
        *lpdwNumDevs = static_cast<uint32_t>(bus->snapshot.size());
        return FT_STATUS{FT_OK};
    });
}

FT_STATUS FT_CALL FT_GetDeviceInfoDetail(uint32_t dwIndex, uint32_t *lpdwFlags, uint32_t *lpdwType,
                                                   uint32_t *lpdwID, uint32_t *lpdwLocId, void *pcSerialNumber,
                                                   void *pcDescription, FT_HANDLE *pftHandle)
{
    return on_bus(FTSIM_CALL_GET_DEVICE_INFO_DETAIL, [&](sim_bus *bus) {
        // An index past the snapshot returns before any output is written.
        if (dwIndex >= bus->snapshot.size())
            return FT_STATUS{FT_DEVICE_NOT_FOUND};
        const FT_DeviceListInfoNode &node = bus->snapshot[dwIndex];
        put(lpdwFlags, node.Flags);
        put(lpdwType, node.Type);
        put(lpdwID, node.ID);
        put(lpdwLocId, node.LocId);
        // The full fixed-size arrays are copied, trailing zeros included, so each buffer must be
        // at least that large.
        if (pcSerialNumber)
            std::memcpy(pcSerialNumber, node.SerialNumber, sizeof node.SerialNumber);
        if (pcDescription)
            std::memcpy(pcDescription, node.Description, sizeof node.Description);
        put(pftHandle, node.ftHandle);
        return FT_STATUS{FT_OK};
    });
}

FT_STATUS FT_CALL FT_ListDevices(void *pArg1, void *pArg2, uint32_t Flags)
{
    return on_bus(FTSIM_CALL_LIST_DEVICES, [&](sim_bus *bus) {
        // Unlike the info-list calls, this works on the live visible list and not on the snapshot.
        std::vector<sim_channel_ref> list = bus_visible(bus);
        uint32_t what = Flags & LIST_WHAT;
        bool one_kind = what == LIST_SERIAL_NUMBER || what == LIST_DESCRIPTION || what == LIST_LOCATION;
        // Number-only wins over every other flag and needs pArg1 to point at a uint32_t count.
        if (Flags & LIST_NUMBER_ONLY) {
            if (!pArg1)
                return FT_STATUS{FT_INVALID_PARAMETER};
            *static_cast<uint32_t *>(pArg1) = static_cast<uint32_t>(list.size());
            return FT_STATUS{FT_OK};
        }
        // In by-index mode pArg1 is the index itself, cast into the pointer. Example:
        // LIST_BY_INDEX | LIST_SERIAL_NUMBER with pArg1 (void *)2 copies the third visible
        // channel's serial into pArg2. A null pArg2 falls through to the next test.
        if ((Flags & LIST_BY_INDEX) && one_kind && pArg2) {
            uintptr_t index = reinterpret_cast<uintptr_t>(pArg1);
            if (index >= list.size())
                return FT_STATUS{FT_DEVICE_NOT_FOUND};
            list_item(*list[index], what, pArg2);
            return FT_STATUS{FT_OK};
        }
        if ((Flags & LIST_ALL) && one_kind && pArg1) {
            for (size_t i = 0; i < list.size(); i++) {
                // For locations pArg1 is an array of uint32_t; for text it is an array of buffer
                // pointers, and a null entry skips that channel.
                void *slot = what == LIST_LOCATION ? static_cast<void *>(static_cast<uint32_t *>(pArg1) + i)
                                                   : static_cast<void **>(pArg1)[i];
                if (slot)
                    list_item(*list[i], what, slot);
            }
            put(static_cast<uint32_t *>(pArg2), static_cast<uint32_t>(list.size()));
            return FT_STATUS{FT_OK};
        }
        // No mode flag, more than one item kind or a missing buffer ends here.
        return FT_STATUS{FT_INVALID_PARAMETER};
    });
}

// FT_Open has no handle yet, so it does its bus work itself; iDevice indexes the live visible
// list.
FT_STATUS FT_CALL FT_Open(int32_t iDevice, FT_HANDLE *pftHandle)
{
    if (!pftHandle)
        return FT_INVALID_PARAMETER;
    sim_bus &bus = sim_the_bus();
    std::lock_guard<std::mutex> guard(bus.lock);
    std::vector<sim_channel_ref> list = bus_visible(&bus);
    if (iDevice < 0 || static_cast<size_t>(iDevice) >= list.size())
        return FT_DEVICE_NOT_FOUND;
    const sim_channel_ref &ch = list[static_cast<size_t>(iDevice)];
    // The call is counted only once the index names a channel.
    ch->calls[FTSIM_CALL_OPEN]++;
    FT_STATUS st = FT_OK;
    if (bus_take_fault(&bus, FTSIM_CALL_OPEN, ch->serial, &st)) {
        // This fault status makes the open succeed with an all-ones handle that never enters the
        // table, so every later call on it returns FT_INVALID_HANDLE.
        if (st == FTSIM_STATUS_INVALID_HANDLE_VALUE) {
            *pftHandle = handle_of(~uintptr_t{0});
            return FT_OK;
        }
        return st;
    }
    // A channel takes one handle at a time; a busy or already open channel is refused.
    if (ch->busy || ch->open_handle != 0)
        return FT_DEVICE_NOT_OPENED;
    // Handle numbers only grow, so a closed handle is never issued again and stays refused.
    uintptr_t h = bus.next_handle++;
    bus.handles.emplace_back(h, ch);
    ch->open_handle = h;
    {
        // The channel lock is taken while the bus lock is held, the order the locking rule allows.
        // channel_open_state receives h, and on_channel accepts the handle only while ch->handle
        // equals it.
        std::lock_guard<std::mutex> channel_guard(ch->lock);
        channel_open_state(ch.get(), h, sim_clock::now());
    }
    *pftHandle = handle_of(h);
    return FT_OK;
}

FT_STATUS FT_CALL FT_Close(FT_HANDLE ftHandle)
{
    sim_bus &bus = sim_the_bus();
    std::lock_guard<std::mutex> guard(bus.lock);
    uintptr_t h = handle_value(ftHandle);
    auto it = std::find_if(bus.handles.begin(), bus.handles.end(), [&](const auto &e) { return e.first == h; });
    if (it == bus.handles.end())
        return FT_INVALID_HANDLE;
    sim_channel_ref ch = it->second;
    ch->calls[FTSIM_CALL_CLOSE]++;
    FT_STATUS st = FT_OK;
    // A faulted close returns before anything is removed, so the handle stays open.
    if (bus_take_fault(&bus, FTSIM_CALL_CLOSE, ch->serial, &st))
        return st;
    bus.handles.erase(it);
    ch->open_handle = 0;
    // Clearing the handle and notifying changed wakes any thread waiting on that condition so it
    // can see the close.
    std::lock_guard<std::mutex> channel_guard(ch->lock);
    ch->handle = 0;
    ch->changed.notify_all();
    // The handle is closed even on an unplugged channel; the caller still learns of the unplug
    // through FT_IO_ERROR.
    return ch->gone ? FT_IO_ERROR : FT_OK;
}

FT_STATUS FT_CALL FT_Read(FT_HANDLE ftHandle, void *lpBuffer, uint32_t dwBytesToRead,
                                    uint32_t *lpdwBytesReturned)
{
    // A null buffer is allowed only for a zero-byte read; the count pointer is always required.
    if (!lpdwBytesReturned || (!lpBuffer && dwBytesToRead > 0))
        return FT_INVALID_PARAMETER;
    return on_channel(ftHandle, FTSIM_CALL_READ, [&](sim_channel *ch, std::unique_lock<std::mutex> &lk) {
        return channel_read(ch, lk, handle_value(ftHandle), static_cast<uint8_t *>(lpBuffer), dwBytesToRead,
                            lpdwBytesReturned);
    });
}

FT_STATUS FT_CALL FT_Write(FT_HANDLE ftHandle, void *lpBuffer, uint32_t dwBytesToWrite,
                                     uint32_t *lpdwBytesWritten)
{
    // As in FT_Read, a null buffer is allowed only with zero bytes.
    if (!lpdwBytesWritten || (!lpBuffer && dwBytesToWrite > 0))
        return FT_INVALID_PARAMETER;
    return on_channel(ftHandle, FTSIM_CALL_WRITE, [&](sim_channel *ch, std::unique_lock<std::mutex> &lk) {
        return channel_write(ch, lk, handle_value(ftHandle), static_cast<const uint8_t *>(lpBuffer),
                             dwBytesToWrite, lpdwBytesWritten);
    });
}

FT_STATUS FT_CALL FT_ResetDevice(FT_HANDLE ftHandle)
{
    return on_channel(ftHandle, FTSIM_CALL_RESET_DEVICE, [&](sim_channel *ch, std::unique_lock<std::mutex> &) {
        // Both queues are purged, but the purge counters in the record are not touched; only
        // FT_Purge counts purges.
        channel_purge(ch, FT_PURGE_RX | FT_PURGE_TX, sim_clock::now());
        return FT_STATUS{FT_OK};
    });
}

FT_STATUS FT_CALL FT_Purge(FT_HANDLE ftHandle, uint32_t dwMask)
{
    return on_channel(ftHandle, FTSIM_CALL_PURGE, [&](sim_channel *ch, std::unique_lock<std::mutex> &) {
        channel_purge(ch, dwMask, sim_clock::now());
        // Each direction named in the mask counts once, so FT_PURGE_RX | FT_PURGE_TX adds one to
        // both counters.
        ch->record.purges_rx += (dwMask & FT_PURGE_RX) ? 1 : 0;
        ch->record.purges_tx += (dwMask & FT_PURGE_TX) ? 1 : 0;
        return FT_STATUS{FT_OK};
    });
}

FT_STATUS FT_CALL FT_SetTimeouts(FT_HANDLE ftHandle, uint32_t dwReadTimeout, uint32_t dwWriteTimeout)
{
    return on_channel(ftHandle, FTSIM_CALL_SET_TIMEOUTS, [&](sim_channel *ch, std::unique_lock<std::mutex> &) {
        ch->record.read_timeout = dwReadTimeout;
        ch->record.write_timeout = dwWriteTimeout;
        return FT_STATUS{FT_OK};
    });
}

FT_STATUS FT_CALL FT_SetFlowControl(FT_HANDLE ftHandle, uint16_t usFlowControl, uint8_t uXon, uint8_t uXoff)
{
    return on_channel(ftHandle, FTSIM_CALL_SET_FLOW_CONTROL, [&](sim_channel *ch, std::unique_lock<std::mutex> &) {
        ch->record.flow_control = usFlowControl;
        ch->record.xon = uXon;
        ch->record.xoff = uXoff;
        return FT_STATUS{FT_OK};
    });
}

FT_STATUS FT_CALL FT_GetQueueStatus(FT_HANDLE ftHandle, uint32_t *lpdwAmountInRxQueue)
{
    if (!lpdwAmountInRxQueue)
        return FT_INVALID_PARAMETER;
    return on_channel(ftHandle, FTSIM_CALL_GET_QUEUE_STATUS, [&](sim_channel *ch, std::unique_lock<std::mutex> &) {
        // The channel is advanced to the present first, so the level includes whatever has come
        // due since the last call.
        channel_advance(ch, sim_clock::now());
        *lpdwAmountInRxQueue = channel_rx_level(ch);
        return FT_STATUS{FT_OK};
    });
}

FT_STATUS FT_CALL FT_GetStatus(FT_HANDLE ftHandle, uint32_t *lpdwAmountInRxQueue,
                                         uint32_t *lpdwAmountInTxQueue, uint32_t *lpdwEventStatus)
{
    if (!lpdwAmountInRxQueue || !lpdwAmountInTxQueue || !lpdwEventStatus)
        return FT_INVALID_PARAMETER;
    return on_channel(ftHandle, FTSIM_CALL_GET_STATUS, [&](sim_channel *ch, std::unique_lock<std::mutex> &) {
        // Advanced as in FT_GetQueueStatus; the transmit level is read straight from the tx ring
        // and the event status is always 0.
        channel_advance(ch, sim_clock::now());
        *lpdwAmountInRxQueue = channel_rx_level(ch);
        *lpdwAmountInTxQueue = static_cast<uint32_t>(ch->tx.count);
        *lpdwEventStatus = 0;
        return FT_STATUS{FT_OK};
    });
}

int32_t FT_CALL FT_SetLatencyTimer(FT_HANDLE ftHandle, uint8_t ucLatency)
{
    // The binding types this export with an int32_t result, so the FT_STATUS is cast; the
    // static_asserts below hold that type.
    return static_cast<int32_t>(
        on_channel(ftHandle, FTSIM_CALL_SET_LATENCY_TIMER, [&](sim_channel *ch, std::unique_lock<std::mutex> &) {
            ch->record.latency_timer = ucLatency;
            return FT_STATUS{FT_OK};
        }));
}

int32_t FT_CALL FT_GetLatencyTimer(FT_HANDLE ftHandle, uint8_t *pucLatency)
{
    if (!pucLatency)
        return FT_INVALID_PARAMETER;
    return static_cast<int32_t>(
        on_channel(ftHandle, FTSIM_CALL_GET_LATENCY_TIMER, [&](sim_channel *ch, std::unique_lock<std::mutex> &) {
            *pucLatency = ch->record.latency_timer;
            return FT_STATUS{FT_OK};
        }));
}

int32_t FT_CALL FT_SetUSBParameters(FT_HANDLE ftHandle, uint32_t ulInTransferSize,
                                              uint32_t ulOutTransferSize)
{
    return static_cast<int32_t>(
        on_channel(ftHandle, FTSIM_CALL_SET_USB_PARAMETERS, [&](sim_channel *ch, std::unique_lock<std::mutex> &) {
            ch->record.usb_in_size = ulInTransferSize;
            ch->record.usb_out_size = ulOutTransferSize;
            return FT_STATUS{FT_OK};
        }));
}

FT_STATUS FT_CALL FT_SetBitMode(FT_HANDLE ftHandle, uint8_t ucMask, uint8_t ucMode)
{
    return on_channel(ftHandle, FTSIM_CALL_SET_BIT_MODE, [&](sim_channel *ch, std::unique_lock<std::mutex> &) {
        ch->record.bit_mask = ucMask;
        ch->record.bit_mode = ucMode;
        return FT_STATUS{FT_OK};
    });
}

// Bypasses the fault table and the per-channel call counters; it only stores the pair and counts
// its own calls in vidpid_calls.
FT_STATUS FT_CALL FT_SetVIDPID(uint32_t dwVID, uint32_t dwPID)
{
    sim_bus &bus = sim_the_bus();
    std::lock_guard<std::mutex> guard(bus.lock);
    bus.vid = dwVID;
    bus.pid = dwPID;
    bus.vidpid_calls++;
    return FT_OK;
}

/* The exports must have exactly the types the binding resolves them as. */
static_assert(std::is_same_v<decltype(&FT_GetLibraryVersion), TFT_GetLibraryVersion>);
static_assert(std::is_same_v<decltype(&FT_GetDriverVersion), TFT_GetDriverVersion>);
static_assert(std::is_same_v<decltype(&FT_CreateDeviceInfoList), TFT_CreateDeviceInfoList>);
static_assert(std::is_same_v<decltype(&FT_GetDeviceInfoList), TFT_GetDeviceInfoList>);
static_assert(std::is_same_v<decltype(&FT_GetDeviceInfoDetail), TFT_GetDeviceInfoDetail>);
static_assert(std::is_same_v<decltype(&FT_ListDevices), TFT_ListDevices>);
static_assert(std::is_same_v<decltype(&FT_Open), TFT_Open>);
static_assert(std::is_same_v<decltype(&FT_Close), TFT_Close>);
static_assert(std::is_same_v<decltype(&FT_Read), TFT_Read>);
static_assert(std::is_same_v<decltype(&FT_Write), TFT_Write>);
static_assert(std::is_same_v<decltype(&FT_ResetDevice), TFT_ResetDevice>);
static_assert(std::is_same_v<decltype(&FT_Purge), TFT_Purge>);
static_assert(std::is_same_v<decltype(&FT_SetTimeouts), TFT_SetTimeouts>);
static_assert(std::is_same_v<decltype(&FT_SetFlowControl), TFT_SetFlowControl>);
static_assert(std::is_same_v<decltype(&FT_GetQueueStatus), TFT_GetQueueStatus>);
static_assert(std::is_same_v<decltype(&FT_GetStatus), TFT_GetStatus>);
static_assert(std::is_same_v<decltype(&FT_SetLatencyTimer), TFT_SetLatencyTimer>);
static_assert(std::is_same_v<decltype(&FT_GetLatencyTimer), TFT_GetLatencyTimer>);
static_assert(std::is_same_v<decltype(&FT_SetUSBParameters), TFT_SetUSBParameters>);
static_assert(std::is_same_v<decltype(&FT_SetBitMode), TFT_SetBitMode>);
static_assert(std::is_same_v<decltype(&FT_SetVIDPID), TFT_SetVIDPID>);
