/* Records and functions shared by the files of the simulated D2XX library.
 *
 * Locking: one bus lock guards the channel list, the handle table, the fault
 * table, the list snapshot and each channel's identity; each channel has its
 * own lock for its queues, its recorded configuration and the device behind
 * it. The bus lock is taken before a channel lock, never the other way. */
#ifndef KORVA_SIM_INTERNAL_H
#define KORVA_SIM_INTERNAL_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ftsim.h"

using sim_clock = std::chrono::steady_clock;
using sim_time = sim_clock::time_point;

constexpr uint32_t SIM_PACKET_SIZE = 1040;
constexpr uint32_t SIM_PACKET_DATA = 1024;
constexpr uint32_t SIM_IDENT_LEN = 128;
constexpr uint32_t SIM_REGISTERS = 256;
constexpr uint32_t SIM_MAX_QUERY = 1000;
constexpr uint32_t SIM_MAX_ANSWER_PAYLOAD = 994; /* a 1000-byte answer less framing */
constexpr uint8_t SIM_DEFAULT_LATENCY = 16;       /* ms, the bridge's own default */

/* Byte FIFO over a buffer allocated on first use. */
struct sim_ring {
    std::vector<uint8_t> buf;
    size_t head = 0;
    size_t count = 0;
    size_t capacity = 0;
};

void ring_set_capacity(sim_ring *ring, size_t capacity);
size_t ring_free(const sim_ring *ring);
size_t ring_put(sim_ring *ring, const uint8_t *src, size_t n);
size_t ring_get(sim_ring *ring, uint8_t *dst, size_t n);
void ring_clear(sim_ring *ring);

struct sim_answer {
    sim_time due;
    std::vector<uint8_t> bytes;
};

struct sim_answer_fault {
    uint32_t times = 0;
    uint32_t arg = 0;
};

/* Channel A's device: the KR7 responder. */
struct sim_kr7 {
    uint32_t caps[4] = {};
    uint8_t ident[SIM_IDENT_LEN] = {};
    uint8_t registers[SIM_REGISTERS] = {};
    std::vector<uint8_t> raw_answer;
    ftsim_raw_responder responder = nullptr;
    void *responder_context = nullptr;
    sim_answer_fault faults[FTSIM_ANSWER_FAULT_COUNT];
    uint8_t fault_head = 0;  /* faults hit answers to this head only; 0: every answer */
    uint8_t query_head = 0;  /* first payload byte of the query being answered */
    bool in_frame = false;
    std::vector<uint8_t> frame;
    std::deque<sim_answer> answers;
    std::vector<uint8_t> host_bytes;
    ftsim_a_stats stats = {};
};

/* Channel B's device: the packet stream and the checker of host packets. */
struct sim_stream {
    uint32_t rate = 0;
    uint16_t length_word = 0;
    uint32_t fill_m = 0;
    uint32_t fill_g = 0;
    uint8_t next_id = 0;
    uint64_t stream_bytes = 0;
    uint64_t packets_made = 0;
    uint64_t bad_made = 0;
    std::deque<ftsim_bad_packet> injected;
    /* packets accounted for since accrual_start, at a set rate */
    sim_time accrual_start;
    uint64_t accrued = 0;
    /* host-paced: the packet the host is part-way through */
    uint8_t partial[SIM_PACKET_SIZE] = {};
    uint32_t partial_used = SIM_PACKET_SIZE;
    /* host to device */
    uint8_t host_packet[SIM_PACKET_SIZE] = {};
    uint32_t host_fill = 0;
    bool host_id_known = false;
    uint8_t host_next_id = 0;
    sim_ring host_payload;
    ftsim_b_stats host = {};
};

struct sim_channel {
    std::mutex lock;
    std::condition_variable changed;

    /* identity and list state: bus lock */
    std::string serial;
    std::string description;
    uint32_t id_word = 0;
    uint32_t flags = 0;
    uint32_t type = 0;
    uint32_t loc_id = 0;
    ftsim_device device = FTSIM_DEVICE_NONE;
    bool busy = false;
    uintptr_t open_handle = 0;
    uint32_t calls[FTSIM_CALL_COUNT] = {};

    /* channel lock */
    uintptr_t handle = 0; /* 0 while closed */
    bool gone = false;    /* unplugged */
    ftsim_channel_info record = {};
    sim_ring rx;
    sim_ring tx;
    uint32_t tx_rate = 0;
    sim_time tx_last;
    double tx_credit = 0.0;
    sim_kr7 kr7;
    sim_stream stream;

    /* stream.host_payload: the channel lock, then this one; taking the
     * payload needs this one only */
    std::mutex payload_lock;
};

using sim_channel_ref = std::shared_ptr<sim_channel>;

/* Channel queues (sim_channel.cpp); the caller holds the channel lock. */
void channel_advance(sim_channel *ch, sim_time now);
void channel_open_state(sim_channel *ch, uintptr_t handle, sim_time now);
void channel_purge(sim_channel *ch, uint32_t mask, sim_time now);
uint32_t channel_rx_level(const sim_channel *ch);
FT_STATUS channel_read(sim_channel *ch, std::unique_lock<std::mutex> &lk, uintptr_t handle, uint8_t *buf,
                       uint32_t n, uint32_t *got);
FT_STATUS channel_write(sim_channel *ch, std::unique_lock<std::mutex> &lk, uintptr_t handle, const uint8_t *buf,
                        uint32_t n, uint32_t *put);
/* Puts device output into the receive queue, counting what does not fit. */
void channel_deliver_rx(sim_channel *ch, const uint8_t *data, size_t n);

/* KR7 responder (sim_kr7.cpp). */
void kr7_init(sim_kr7 *k, const std::string &module_serial);
void kr7_receive(sim_channel *ch, const uint8_t *data, size_t n, sim_time now);
void kr7_release_due(sim_channel *ch, sim_time now);
sim_time kr7_next_due(const sim_channel *ch);
void kr7_reset_parser(sim_kr7 *k);

/* Packet stream (sim_stream.cpp). */
void stream_init(sim_stream *s);
void stream_restart(sim_channel *ch, sim_time now);
void stream_accrue(sim_channel *ch, sim_time now);
sim_time stream_time_for(const sim_channel *ch, size_t missing);
bool stream_host_paced(const sim_channel *ch);
size_t stream_generate(sim_channel *ch, uint8_t *dst, size_t n);
void stream_host_receive(sim_channel *ch, const uint8_t *data, size_t n);
void stream_host_restart(sim_stream *s);

/* Bus (sim_bus.cpp). */
struct sim_fault {
    std::string serial; /* empty: any channel */
    uint32_t skip = 0;  /* calls it lets pass first */
    uint32_t times = 0;
    FT_STATUS status = FT_OK;
};

struct sim_bus {
    std::mutex lock;
    std::vector<sim_channel_ref> channels; /* list order */
    std::vector<std::pair<uintptr_t, sim_channel_ref>> handles;
    uintptr_t next_handle = 0;
    uint32_t next_loc_id = 0;
    std::vector<FT_DeviceListInfoNode> snapshot;
    std::vector<sim_fault> faults[FTSIM_CALL_COUNT];
    uint32_t library_version = FTSIM_DEFAULT_LIBRARY_VERSION;
    bool vidpid_rule = false;
    uint32_t vid = 0;
    uint32_t pid = 0;
    uint32_t vidpid_calls = 0;
};

sim_bus &sim_the_bus();
/* Bus lock held: the first matching fault of a call, used up once. */
bool bus_take_fault(sim_bus *bus, ftsim_call call, const std::string &serial, FT_STATUS *status);
/* Bus lock held: the channels the host can see now. */
std::vector<sim_channel_ref> bus_visible(const sim_bus *bus);
/* The channel named by serial, or for NULL the first one with that device. */
sim_channel_ref bus_find(const char *serial, ftsim_device device_for_null);
/* Like bus_find, but the channel must have that device. */
sim_channel_ref bus_find_device(const char *serial, ftsim_device device);

#endif
