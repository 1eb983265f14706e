/* The simulated USB bus: the channel list in list order, the table of open
 * handles, injected call faults, and the control functions of the bus. */
#include <algorithm>
#include <cstring>

#include "sim_internal.h"

namespace {

constexpr uint32_t DEVICE_TYPE_2232H = 6;
constexpr uint32_t FIRST_LOC_ID = 0x2011;
// reset_bus never touches next_handle, so handle numbers keep counting on across resets.
constexpr uintptr_t FIRST_HANDLE = 0x5100; /* never 0, never all ones */
// Stream channels get a receive queue of 4 << 20 = 4194304 bytes, and every other channel gets 64
// << 10 = 65536.
constexpr size_t RX_CAPACITY_STREAM = 4u << 20;
constexpr size_t RX_CAPACITY = 64u << 10;
constexpr size_t TX_CAPACITY = 64u << 10;
// ftsim_add_module checks against this length. A serial of exactly this length gives channel
// serials of FT_SERIAL_BUF characters, which is the most that ftsim_add_channel accepts.
constexpr size_t MODULE_SERIAL_MAX = FT_SERIAL_BUF - 1; /* leaves room for the letter */
constexpr uint16_t FTDI_VID = 0x0403;
// While the vidpid rule is on, channels whose id word holds FTDI_VID and one of these PIDs stay
// visible without any recorded VID/PID.
constexpr uint16_t STANDARD_PIDS[] = {0x6001, 0x6010, 0x6011, 0x6014, 0x6015};

std::string describe(const std::string &serial, ftsim_device device)
{
    // Otherwise the text is the fixed prefix plus the serial's last character, so "M1A" ends in
    // "A".
    if (device == FTSIM_DEVICE_NONE || serial.empty())
        return "FT simulated";
    return "ORMI modul " + serial.substr(serial.size() - 1);
}

// Builds a channel with default list info and device-sized queues but does not list it; callers
// push it. It uses up one location id from the bus, so the bus lock must be held or no other
// thread may exist yet.
sim_channel_ref new_channel(sim_bus *bus, const std::string &serial, uint32_t id_word, ftsim_device device)
{
    sim_channel_ref ch = std::make_shared<sim_channel>();
    ch->serial = serial;
    ch->description = describe(serial, device);
    ch->id_word = id_word;
    ch->flags = FT_FLAGS_HISPEED;
    ch->type = DEVICE_TYPE_2232H;
    ch->loc_id = bus->next_loc_id++;
    ch->device = device;
    ch->record.latency_timer = SIM_DEFAULT_LATENCY;
    ch->tx_last = sim_clock::now();
    ring_set_capacity(&ch->rx, device == FTSIM_DEVICE_STREAM ? RX_CAPACITY_STREAM : RX_CAPACITY);
    ring_set_capacity(&ch->tx, TX_CAPACITY);
    // The KR7 device gets the serial without its last letter, e.g. "M1A" gives "M1". An empty
    // serial passes an empty string instead of underflowing size() - 1.
    if (device == FTSIM_DEVICE_KR7)
        kr7_init(&ch->kr7, serial.substr(0, serial.empty() ? 0 : serial.size() - 1));
    else if (device == FTSIM_DEVICE_STREAM)
        stream_init(&ch->stream);
    return ch;
}

/* A channel leaves the bus: calls on its handles fail from now on. */
void unplug(const sim_channel_ref &ch)
{
    // Setting gone under the channel lock and waking waiters lets a read or write blocked in
    // wait_until wake up, see gone and return FT_IO_ERROR.
    std::lock_guard<std::mutex> guard(ch->lock);
    ch->gone = true;
    ch->changed.notify_all();
}

// A module is always two channels, appended in this order: serial+"A" with the KR7 device, then
// serial+"B" with the stream device, both with FTSIM_MODULE_ID.
void add_module(sim_bus *bus, const std::string &serial)
{
    bus->channels.push_back(new_channel(bus, serial + "A", FTSIM_MODULE_ID, FTSIM_DEVICE_KR7));
    bus->channels.push_back(new_channel(bus, serial + "B", FTSIM_MODULE_ID, FTSIM_DEVICE_STREAM));
}

/* Bus lock held (or no other thread yet). */
void reset_bus(sim_bus *bus)
{
    for (const sim_channel_ref &ch : bus->channels)
        unplug(ch);
    // Handles can point at channels that were already removed from the list, so this loop reaches
    // channels the first loop missed. Zeroing handle makes every old handle mismatch as well.
    for (const auto &entry : bus->handles) {
        std::lock_guard<std::mutex> guard(entry.second->lock);
        entry.second->gone = true;
        entry.second->handle = 0;
        entry.second->changed.notify_all();
    }
    bus->channels.clear();
    bus->handles.clear();
    bus->snapshot.clear();
    for (std::vector<sim_fault> &faults : bus->faults)
        faults.clear();
    bus->next_loc_id = FIRST_LOC_ID;
    bus->library_version = FTSIM_DEFAULT_LIBRARY_VERSION;
    bus->vidpid_rule = false;
    bus->vid = 0;
    bus->pid = 0;
    bus->vidpid_calls = 0;
    // After a reset the list holds just the two channels of the default module, with location ids
    // FIRST_LOC_ID and FIRST_LOC_ID + 1.
    add_module(bus, FTSIM_DEFAULT_MODULE);
}

bool vidpid_visible(const sim_bus *bus, uint32_t id_word)
{
    if (!bus->vidpid_rule)
        return true;
    // The id word carries the VID in its top 16 bits and the PID in its low 16, e.g. 0x04036010
    // splits into VID 0x0403 and PID 0x6010.
    uint16_t vid = static_cast<uint16_t>(id_word >> 16);
    uint16_t pid = static_cast<uint16_t>(id_word);
    if (vid == FTDI_VID && std::find(std::begin(STANDARD_PIDS), std::end(STANDARD_PIDS), pid) != std::end(STANDARD_PIDS))
        return true;
    // Other pairs appear only once at least one vidpid call has recorded exactly this VID and PID.
    return bus->vidpid_calls > 0 && vid == bus->vid && pid == bus->pid;
}

/* Bus lock held. */
std::vector<sim_channel_ref>::iterator find_listed(sim_bus *bus, const std::string &serial)
{
    // Returns the first match only. ftsim_add_channel does not reject duplicate serials, so later
    // channels with the same serial are never reached here.
    return std::find_if(bus->channels.begin(), bus->channels.end(),
                        [&](const sim_channel_ref &ch) { return ch->serial == serial; });
}

int remove_listed(sim_bus *bus, const std::string &serial)
{
    auto it = find_listed(bus, serial);
    if (it == bus->channels.end())
        return FTSIM_ENOCHANNEL;
    // The ref is copied before erase so that the channel stays alive for unplug. Open handles that
    // still hold it will see it gone.
    sim_channel_ref ch = *it;
    bus->channels.erase(it);
    unplug(ch);
    return FTSIM_OK;
}

} // namespace

namespace {

/* Frees the bus when the library is unloaded or the process ends, unless a
 * handle is still open: then a thread of the host may still be inside a
 * call, and the bus is left as it is. */
struct sim_bus_keeper {
    sim_bus *bus;
    ~sim_bus_keeper()
    {
        bool idle;
        {
            // handles is read under the bus lock, but the guard must end before delete, because
            // the mutex lives inside the bus it would destroy.
            std::lock_guard<std::mutex> guard(bus->lock);
            idle = bus->handles.empty();
        }
        if (idle)
            delete bus;
    }
};

sim_bus *new_bus()
{
    sim_bus *bus = new sim_bus;
    bus->next_handle = FIRST_HANDLE;
    reset_bus(bus);
    return bus;
}

} // namespace

sim_bus &sim_the_bus()
{
    // Function-local static: the bus is built once, on the first call, and keeper's destructor
    // runs at static destruction.
    static sim_bus_keeper keeper{new_bus()};
    return *keeper.bus;
}

// Scans this call's faults in insertion order. An entry with an empty serial matches any channel.
// Only the first match acts, and the caller needs the bus lock, since none is taken here.
bool bus_take_fault(sim_bus *bus, ftsim_call call, const std::string &serial, FT_STATUS *status)
{
    std::vector<sim_fault> &faults = bus->faults[call];
    for (size_t i = 0; i < faults.size(); i++) {
        sim_fault &f = faults[i];
        if (!f.serial.empty() && f.serial != serial)
            continue;
        // A pending skip lets this call pass without checking later entries; e.g. skip 2, times 1
        // passes two calls, fails the third, then erases itself.
        if (f.skip > 0) {
            f.skip--;
            return false;
        }
        *status = f.status;
        // FTSIM_ALWAYS never counts down, so such a fault stays until it is replaced or cleared.
        if (f.times != FTSIM_ALWAYS && --f.times == 0)
            faults.erase(faults.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
    }
    return false;
}

// Keeps list order and takes no lock of its own.
std::vector<sim_channel_ref> bus_visible(const sim_bus *bus)
{
    std::vector<sim_channel_ref> out;
    for (const sim_channel_ref &ch : bus->channels)
        if (vidpid_visible(bus, ch->id_word))
            out.push_back(ch);
    return out;
}

sim_channel_ref bus_find(const char *serial, ftsim_device device_for_null)
{
    sim_bus &bus = sim_the_bus();
    std::lock_guard<std::mutex> guard(bus.lock);
    for (const sim_channel_ref &ch : bus.channels)
        if (serial ? ch->serial == serial : ch->device == device_for_null)
            return ch;
    return nullptr;
}

sim_channel_ref bus_find_device(const char *serial, ftsim_device device)
{
    sim_channel_ref ch = bus_find(serial, device);
    // A named channel of another device yields nullptr, as does a missing one.
    return ch && ch->device == device ? ch : nullptr;
}

/* ---- control ------------------------------------------------------------ */

void ftsim_reset(void)
{
    sim_bus &bus = sim_the_bus();
    std::lock_guard<std::mutex> guard(bus.lock);
    reset_bus(&bus);
}

// Unlike ftsim_reset, this keeps faults, the rule, handles and location numbering, and adds no
// default module.
void ftsim_clear_bus(void)
{
    sim_bus &bus = sim_the_bus();
    std::lock_guard<std::mutex> guard(bus.lock);
    for (const sim_channel_ref &ch : bus.channels)
        unplug(ch);
    bus.channels.clear();
}

int ftsim_add_module(const char *serial)
{
    if (!serial || std::strlen(serial) > MODULE_SERIAL_MAX)
        return FTSIM_EINVAL;
    sim_bus &bus = sim_the_bus();
    std::lock_guard<std::mutex> guard(bus.lock);
    add_module(&bus, serial);
    return FTSIM_OK;
}

int ftsim_add_channel(const char *serial, uint32_t id_word, ftsim_device device)
{
    // Channel serials may be up to FT_SERIAL_BUF characters. The int cast lets a negative device
    // value fail the lower bound.
    if (!serial || std::strlen(serial) > FT_SERIAL_BUF || static_cast<int>(device) < FTSIM_DEVICE_NONE ||
        device > FTSIM_DEVICE_STREAM)
        return FTSIM_EINVAL;
    sim_bus &bus = sim_the_bus();
    std::lock_guard<std::mutex> guard(bus.lock);
    bus.channels.push_back(new_channel(&bus, serial, id_word, device));
    return FTSIM_OK;
}

int ftsim_remove_channel(const char *serial)
{
    if (!serial)
        return FTSIM_EINVAL;
    sim_bus &bus = sim_the_bus();
    std::lock_guard<std::mutex> guard(bus.lock);
    return remove_listed(&bus, serial);
}

int ftsim_unplug_module(const char *serial)
{
    if (!serial)
        return FTSIM_EINVAL;
    sim_bus &bus = sim_the_bus();
    std::lock_guard<std::mutex> guard(bus.lock);
    int a = remove_listed(&bus, std::string(serial) + "A");
    int b = remove_listed(&bus, std::string(serial) + "B");
    // Succeeds if either half was listed, so a module missing one channel still unplugs; it fails
    // only if neither was found.
    return a == FTSIM_OK || b == FTSIM_OK ? FTSIM_OK : FTSIM_ENOCHANNEL;
}

/* Runs change on the listed channel of that serial, under the bus lock. */
template <typename Change>
static int change_listed(const char *serial, Change change)
{
    if (!serial)
        return FTSIM_EINVAL;
    sim_bus &bus = sim_the_bus();
    std::lock_guard<std::mutex> guard(bus.lock);
    auto it = find_listed(&bus, serial);
    if (it == bus.channels.end())
        return FTSIM_ENOCHANNEL;
    change(bus, it);
    return FTSIM_OK;
}

int ftsim_move_channel(const char *serial, uint32_t position)
{
    return change_listed(serial, [position](sim_bus &bus, std::vector<sim_channel_ref>::iterator it) {
        sim_channel_ref ch = *it;
        bus.channels.erase(it);
        // Position counts in the list after removal and is clamped to its end: with A,B,C, moving
        // A to 1 gives B,A,C, and moving it to 5 gives B,C,A.
        size_t at = std::min<size_t>(position, bus.channels.size());
        bus.channels.insert(bus.channels.begin() + static_cast<std::ptrdiff_t>(at), ch);
    });
}

uint32_t ftsim_channel_count(void)
{
    sim_bus &bus = sim_the_bus();
    std::lock_guard<std::mutex> guard(bus.lock);
    return static_cast<uint32_t>(bus.channels.size());
}

int ftsim_set_busy(const char *serial, int busy)
{
    return change_listed(serial, [busy](sim_bus &, std::vector<sim_channel_ref>::iterator it) {
        (*it)->busy = busy != 0;
    });
}

int ftsim_set_list_info(const char *serial, uint32_t flags, uint32_t type, uint32_t loc_id, const char *description)
{
    // The by-reference capture is only used inside change_listed, while these parameters still
    // exist. A NULL description keeps the old text.
    return change_listed(serial, [&](sim_bus &, std::vector<sim_channel_ref>::iterator it) {
        (*it)->flags = flags;
        (*it)->type = type;
        (*it)->loc_id = loc_id;
        if (description)
            (*it)->description = description;
    });
}

void ftsim_set_library_version(uint32_t version)
{
    sim_bus &bus = sim_the_bus();
    std::lock_guard<std::mutex> guard(bus.lock);
    bus.library_version = version;
}

void ftsim_set_vidpid_rule(int on)
{
    sim_bus &bus = sim_the_bus();
    std::lock_guard<std::mutex> guard(bus.lock);
    bus.vidpid_rule = on != 0;
}

uint32_t ftsim_last_vidpid(uint32_t *vid, uint32_t *pid)
{
    sim_bus &bus = sim_the_bus();
    std::lock_guard<std::mutex> guard(bus.lock);
    if (vid)
        *vid = bus.vid;
    if (pid)
        *pid = bus.pid;
    // Either pointer may be NULL. A return of 0 means no vidpid call has been seen since the last
    // reset.
    return bus.vidpid_calls;
}

int ftsim_fault(const char *serial, ftsim_call call, uint32_t times, FT_STATUS status)
{
    return ftsim_fault_after(serial, call, 0, times, status);
}

int ftsim_fault_after(const char *serial, ftsim_call call, uint32_t skip, uint32_t times, FT_STATUS status)
{
    if (static_cast<int>(call) < 0 || call >= FTSIM_CALL_COUNT)
        return FTSIM_EINVAL;
    sim_bus &bus = sim_the_bus();
    std::lock_guard<std::mutex> guard(bus.lock);
    std::vector<sim_fault> &faults = bus.faults[call];
    // NULL becomes the empty key, which bus_take_fault matches for every channel.
    std::string key = serial ? serial : "";
    // At most one fault per call and key: an older one with this key is dropped first, so times 0
    // just clears it.
    faults.erase(std::remove_if(faults.begin(), faults.end(), [&](const sim_fault &f) { return f.serial == key; }),
                 faults.end());
    if (times > 0)
        faults.push_back(sim_fault{key, skip, times, status});
    return FTSIM_OK;
}

void ftsim_clear_faults(void)
{
    sim_bus &bus = sim_the_bus();
    std::lock_guard<std::mutex> guard(bus.lock);
    for (std::vector<sim_fault> &faults : bus.faults)
        faults.clear();
}

/* The channel named by serial (NULL: the first in the list), any device. */
static sim_channel_ref find_any(const char *serial)
{
    // The ref is returned after the bus lock is released, and callers then lock only the channel.
    sim_bus &bus = sim_the_bus();
    std::lock_guard<std::mutex> guard(bus.lock);
    if (!serial)
        return bus.channels.empty() ? nullptr : bus.channels.front();
    auto it = find_listed(&bus, serial);
    return it == bus.channels.end() ? nullptr : *it;
}

int ftsim_set_queue_sizes(const char *serial, uint32_t rx_capacity, uint32_t tx_capacity)
{
    if (rx_capacity == 0 || tx_capacity == 0)
        return FTSIM_EINVAL;
    sim_channel_ref ch = find_any(serial);
    if (!ch)
        return FTSIM_ENOCHANNEL;
    // Advancing first moves the bytes already due under the old sizes, because ring_set_capacity
    // empties a queue. A queue whose size is unchanged keeps its contents.
    std::lock_guard<std::mutex> guard(ch->lock);
    channel_advance(ch.get(), sim_clock::now());
    if (ch->rx.capacity != rx_capacity)
        ring_set_capacity(&ch->rx, rx_capacity);
    if (ch->tx.capacity != tx_capacity)
        ring_set_capacity(&ch->tx, tx_capacity);
    // Waiters wake and recompute their wait times from the new queues.
    ch->changed.notify_all();
    return FTSIM_OK;
}

int ftsim_set_tx_rate(const char *serial, uint32_t bytes_per_second)
{
    sim_channel_ref ch = find_any(serial);
    if (!ch)
        return FTSIM_ENOCHANNEL;
    std::lock_guard<std::mutex> guard(ch->lock);
    // Settling first credits the time so far at the old rate, so the new rate counts only from
    // now.
    channel_advance(ch.get(), sim_clock::now());
    ch->tx_rate = bytes_per_second;
    ch->changed.notify_all();
    return FTSIM_OK;
}

int ftsim_channel(const char *serial, ftsim_channel_info *info)
{
    if (!info)
        return FTSIM_EINVAL;
    sim_bus &bus = sim_the_bus();
    std::lock_guard<std::mutex> bus_guard(bus.lock);
    // NULL picks the first listed channel. An empty list gives begin() == end() and hence
    // FTSIM_ENOCHANNEL.
    auto it = serial ? find_listed(&bus, serial) : bus.channels.begin();
    if (it == bus.channels.end())
        return FTSIM_ENOCHANNEL;
    sim_channel_ref ch = *it;
    // The bus lock is taken before the channel lock, in this order.
    std::lock_guard<std::mutex> guard(ch->lock);
    channel_advance(ch.get(), sim_clock::now());
    *info = ch->record;
    info->listed = 1;
    info->open = ch->open_handle != 0;
    std::memcpy(info->calls, ch->calls, sizeof info->calls);
    // channel_rx_level reports at least the queue capacity for a host-paced stream, not just the
    // bytes queued.
    info->rx_queued = channel_rx_level(ch.get());
    info->tx_queued = static_cast<uint32_t>(ch->tx.count);
    return FTSIM_OK;
}
