/* Channel queues: the receive and transmit queues of one bridge channel and
 * the time model behind them.
 *
 * Time is modelled lazily: nothing runs in the background. Every call on a
 * channel first brings it up to the present (channel_advance): the transmit
 * queue drains at its rate into the device, answers that have fallen due
 * enter the receive queue, and a stream adds the packets its rate has made
 * since the last call. A read that has to wait sleeps until its time-out or
 * the next moment at which something can arrive, whichever is first. */
#include <algorithm>
#include <cstring>

#include "sim_internal.h"

void ring_set_capacity(sim_ring *ring, size_t capacity)
{
    ring->buf.clear();
    ring->buf.shrink_to_fit();
    ring->head = 0;
    ring->count = 0;
    ring->capacity = capacity;
}

size_t ring_free(const sim_ring *ring)
{
    return ring->capacity - ring->count;
}

size_t ring_put(sim_ring *ring, const uint8_t *src, size_t n)
{
    n = std::min(n, ring_free(ring));
    if (n == 0)
        return 0;
    if (ring->buf.size() != ring->capacity)
        ring->buf.resize(ring->capacity);
    size_t tail = (ring->head + ring->count) % ring->capacity;
    size_t first = std::min(n, ring->capacity - tail);
    std::memcpy(ring->buf.data() + tail, src, first);
    std::memcpy(ring->buf.data(), src + first, n - first);
    ring->count += n;
    return n;
}

size_t ring_get(sim_ring *ring, uint8_t *dst, size_t n)
{
    n = std::min(n, ring->count);
    if (n == 0)
        return 0;
    size_t first = std::min(n, ring->capacity - ring->head);
    if (dst) {
        std::memcpy(dst, ring->buf.data() + ring->head, first);
        std::memcpy(dst + first, ring->buf.data(), n - first);
    }
    ring->head = (ring->head + n) % ring->capacity;
    ring->count -= n;
    if (ring->count == 0)
        ring->head = 0;
    return n;
}

void ring_clear(sim_ring *ring)
{
    ring->head = 0;
    ring->count = 0;
}

static void deliver_to_device(sim_channel *ch, const uint8_t *data, size_t n, sim_time now)
{
    if (ch->device == FTSIM_DEVICE_KR7)
        kr7_receive(ch, data, n, now);
    else if (ch->device == FTSIM_DEVICE_STREAM)
        stream_host_receive(ch, data, n);
}

void channel_deliver_rx(sim_channel *ch, const uint8_t *data, size_t n)
{
    size_t put = ring_put(&ch->rx, data, n);
    ch->record.rx_overflow_bytes += n - put;
}

static double seconds_between(sim_time from, sim_time to)
{
    return std::chrono::duration<double>(to - from).count();
}

static sim_time time_after_seconds(sim_time from, double seconds)
{
    /* Far futures are clamped so that the sum cannot overflow. */
    seconds = std::min(seconds, 3600.0);
    return from + std::chrono::duration_cast<sim_clock::duration>(std::chrono::duration<double>(seconds));
}

/* Hands the bytes that the transmit rate lets through to the device. */
static void drain_tx(sim_channel *ch, sim_time now)
{
    if (ch->tx.count == 0) {
        ch->tx_last = now;
        ch->tx_credit = 0.0;
        return;
    }
    size_t n = ch->tx.count;
    if (ch->tx_rate != 0) {
        ch->tx_credit += seconds_between(ch->tx_last, now) * ch->tx_rate;
        n = std::min(n, static_cast<size_t>(ch->tx_credit));
        ch->tx_credit -= static_cast<double>(n);
    }
    ch->tx_last = now;
    uint8_t chunk[4096];
    while (n > 0) {
        size_t k = ring_get(&ch->tx, chunk, std::min(n, sizeof chunk));
        deliver_to_device(ch, chunk, k, now);
        n -= k;
    }
    if (ch->tx.count == 0)
        ch->tx_credit = 0.0;
}

void channel_advance(sim_channel *ch, sim_time now)
{
    drain_tx(ch, now);
    if (ch->device == FTSIM_DEVICE_KR7)
        kr7_release_due(ch, now);
    else if (ch->device == FTSIM_DEVICE_STREAM)
        stream_accrue(ch, now);
}

/* When `bytes` more bytes of the transmit queue will have drained. */
static sim_time tx_time_for(const sim_channel *ch, size_t bytes)
{
    if (ch->tx.count == 0 || ch->tx_rate == 0)
        return sim_time::max();
    double need = static_cast<double>(std::min(bytes, ch->tx.count)) - ch->tx_credit;
    return time_after_seconds(ch->tx_last, std::max(need, 1.0) / ch->tx_rate);
}

/* The next moment at which the receive queue can grow by `missing` bytes. */
static sim_time next_rx_event(const sim_channel *ch, size_t missing)
{
    sim_time t = tx_time_for(ch, ch->tx.count);
    if (ch->device == FTSIM_DEVICE_KR7)
        t = std::min(t, kr7_next_due(ch));
    else if (ch->device == FTSIM_DEVICE_STREAM)
        t = std::min(t, stream_time_for(ch, missing));
    return t;
}

void channel_open_state(sim_channel *ch, uintptr_t handle, sim_time now)
{
    ch->record = ftsim_channel_info{};
    ch->record.latency_timer = SIM_DEFAULT_LATENCY;
    ch->handle = handle;
    ring_clear(&ch->rx);
    ring_clear(&ch->tx);
    ch->tx_last = now;
    ch->tx_credit = 0.0;
    if (ch->device == FTSIM_DEVICE_KR7) {
        kr7_reset_parser(&ch->kr7);
        ch->kr7.answers.clear();
    } else if (ch->device == FTSIM_DEVICE_STREAM) {
        stream_restart(ch, now);
        stream_host_restart(&ch->stream);
    }
}

void channel_purge(sim_channel *ch, uint32_t mask, sim_time now)
{
    channel_advance(ch, now);
    if (mask & FT_PURGE_RX) {
        ring_clear(&ch->rx);
        if (ch->device == FTSIM_DEVICE_STREAM)
            stream_restart(ch, now);
    }
    if (mask & FT_PURGE_TX) {
        ring_clear(&ch->tx);
        ch->tx_credit = 0.0;
        if (ch->device == FTSIM_DEVICE_KR7)
            kr7_reset_parser(&ch->kr7);
        else if (ch->device == FTSIM_DEVICE_STREAM)
            stream_host_restart(&ch->stream);
    }
}

uint32_t channel_rx_level(const sim_channel *ch)
{
    if (stream_host_paced(ch))
        return static_cast<uint32_t>(std::max(ch->rx.capacity, ch->rx.count));
    return static_cast<uint32_t>(ch->rx.count);
}

static FT_STATUS channel_state(const sim_channel *ch, uintptr_t handle)
{
    if (ch->gone)
        return FT_IO_ERROR;
    if (ch->handle != handle)
        return FT_INVALID_HANDLE;
    return FT_OK;
}

FT_STATUS channel_read(sim_channel *ch, std::unique_lock<std::mutex> &lk, uintptr_t handle, uint8_t *buf,
                       uint32_t n, uint32_t *got)
{
    sim_time now = sim_clock::now();
    sim_time deadline = now + std::chrono::milliseconds(ch->record.read_timeout);
    for (;;) {
        FT_STATUS st = channel_state(ch, handle);
        if (st != FT_OK)
            return st;
        channel_advance(ch, now);
        bool paced = stream_host_paced(ch);
        if (paced || ch->rx.count >= n || now >= deadline)
            break;
        ch->changed.wait_until(lk, std::min(deadline, next_rx_event(ch, n - ch->rx.count)));
        now = sim_clock::now();
    }
    size_t k = ring_get(&ch->rx, buf, n);
    if (k < n && stream_host_paced(ch))
        k += stream_generate(ch, buf + k, n - k);
    ch->record.bytes_read += k;
    *got = static_cast<uint32_t>(k);
    return FT_OK;
}

static void keep_host_bytes(sim_channel *ch, const uint8_t *data, size_t n)
{
    constexpr size_t host_log_limit = 1u << 20;
    if (ch->device != FTSIM_DEVICE_KR7)
        return;
    std::vector<uint8_t> &log = ch->kr7.host_bytes;
    n = std::min(n, host_log_limit - std::min(host_log_limit, log.size()));
    log.insert(log.end(), data, data + n);
}

FT_STATUS channel_write(sim_channel *ch, std::unique_lock<std::mutex> &lk, uintptr_t handle, const uint8_t *buf,
                        uint32_t n, uint32_t *put)
{
    sim_time now = sim_clock::now();
    sim_time deadline = now + std::chrono::milliseconds(ch->record.write_timeout);
    size_t done = 0;
    for (;;) {
        FT_STATUS st = channel_state(ch, handle);
        if (st != FT_OK)
            return st;
        channel_advance(ch, now);
        if (ch->tx_rate == 0) {
            keep_host_bytes(ch, buf + done, n - done);
            deliver_to_device(ch, buf + done, n - done, now);
            done = n;
        } else {
            size_t k = ring_put(&ch->tx, buf + done, n - done);
            keep_host_bytes(ch, buf + done, k);
            done += k;
        }
        if (done == n || now >= deadline)
            break;
        ch->changed.wait_until(lk, std::min(deadline, tx_time_for(ch, n - done)));
        now = sim_clock::now();
    }
    ch->record.bytes_written += done;
    ch->record.tx_peak = std::max(ch->record.tx_peak, static_cast<uint32_t>(ch->tx.count));
    *put = static_cast<uint32_t>(done);
    /* A reader on another thread may be waiting for the answer. */
    ch->changed.notify_all();
    return FT_OK;
}
