/* Channel B's device: the 1040-byte packet stream to the host and the
 * checker of the packets the host sends.
 *
 * At a set rate, whole packets accrue in the receive queue with elapsed
 * time while the channel is open; a packet that finds the queue full is
 * lost and counted, and the stream goes on past it, so the host sees the gap
 * in the packet IDs and in the payload counter. Paced by the host, packets
 * are made straight into the caller's buffer as FT_Read asks for them. */
#include <algorithm>
#include <cstring>

#include "sim_internal.h"

namespace {

// Packet trailer offsets from the packet start: a 4-byte status word, a 1-byte checksum, a 1-byte
// ID, a 2-byte length word and two 4-byte fill words, all little-endian, ending at byte 1040.
constexpr uint32_t OFFSET_STATUS = 1024;
constexpr uint32_t OFFSET_SUM = 1028;
constexpr uint32_t OFFSET_ID = 1029;
constexpr uint32_t OFFSET_LENGTH_WORD = 1030;
constexpr uint32_t OFFSET_FILL_M = 1032;
constexpr uint32_t OFFSET_FILL_G = 1036;
// Bit 15 of the length word says a count is given. The device reads the low 11 bits (0x8010 gives
// 16) and the host check reads 15 bits. BAD_COUNT_WORD sets the flag with the largest 11-bit
// count, 2047.
constexpr uint16_t COUNT_GIVEN = 0x8000;
constexpr uint16_t COUNT_MASK = 0x07FF;
constexpr uint16_t HOST_COUNT_MASK = 0x7FFF;
constexpr uint16_t BAD_COUNT_WORD = 0x87FF;
constexpr uint32_t BAD_STATUS_WORD = 1;
// Bytes per second: at 1,000,000 a 1040-byte packet falls due about 961 times a second.
constexpr uint32_t DEFAULT_RATE = 1000000;
// 16 MiB cap on the host payload ring; bytes that do not fit are counted in host_payload_lost.
constexpr size_t HOST_PAYLOAD_LIMIT = 16u << 20;

// Low byte first: 0x1234 is stored as 0x34, 0x12.
void put_le16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put_le32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint16_t get_le16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t get_le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint8_t sum_data(const uint8_t *p)
{
    // Summed in 32 bits and truncated, so the checksum is the data-area sum modulo 256.
    uint32_t s = 0;
    for (uint32_t i = 0; i < SIM_PACKET_DATA; i++)
        s += p[i];
    return static_cast<uint8_t>(s);
}

/* Stream bytes start .. start + count - 1: little-endian 32-bit counters. */
void fill_stream(uint8_t *dst, uint64_t start, uint32_t count)
{
    uint32_t k = 0;
    // Single bytes are written until the stream position is a multiple of 4, so whole words land
    // on counter boundaries. For start 6 and count 10: bytes 6 and 7, then counter 2 (bytes 8 to
    // 11), then counter 3 (bytes 12 to 15), and no tail.
    for (; k < count && (start + k) % 4 != 0; k++)
        dst[k] = ftsim_stream_byte(start + k);
    // The counter is truncated to 32 bits, so it wraps after 2^32 words.
    uint32_t word = static_cast<uint32_t>((start + k) / 4);
    for (; k + 4 <= count; k += 4, word++)
        put_le32(dst + k, word);
    for (; k < count; k++)
        dst[k] = ftsim_stream_byte(start + k);
}

uint32_t valid_count(uint16_t length_word)
{
    // With bit 15 clear the whole data area is valid: 0x0100 gives SIM_PACKET_DATA, while 0x8100
    // gives 256.
    return (length_word & COUNT_GIVEN) ? (length_word & COUNT_MASK) : SIM_PACKET_DATA;
}

/* Makes the next packet into dst, or with dst null only takes its place in
 * the stream (a packet lost before anyone saw it). */
void make_packet(sim_stream *s, uint8_t *dst)
{
    // Each packet uses at most one injected fault, taken from the front in the order added; kind
    // only matters when injected is true.
    bool injected = !s->injected.empty();
    ftsim_bad_packet kind = injected ? s->injected.front() : FTSIM_BAD_STATUS_WORD;
    if (injected)
        s->injected.pop_front();
    uint16_t w = injected && kind == FTSIM_BAD_COUNT ? BAD_COUNT_WORD : s->length_word;
    uint32_t count = valid_count(w);
    // Only good packets move the stream position, so after an injected or over-long packet the
    // next good one carries the same stream bytes again.
    bool good = !injected && count <= SIM_PACKET_DATA;
    // Clamped so that the fill and the memset stay inside the data area.
    count = std::min(count, SIM_PACKET_DATA);
    uint8_t id = s->next_id;
    // Later IDs continue from the jumped one, so the host sees one gap: with next_id 7 this packet
    // gets 8 and the next gets 9.
    if (injected && kind == FTSIM_BAD_ID_JUMP)
        id = static_cast<uint8_t>(id + 1 == 256 ? 1 : id + 1); /* ID 0 would pass any check */
    s->next_id = static_cast<uint8_t>(id + 1);
    s->packets_made++;
    s->bad_made += injected ? 1 : 0;
    // With a null dst the ID, counters and stream position still advance, but nothing is written.
    if (dst) {
        fill_stream(dst, s->stream_bytes, count);
        // Bytes past the valid count are zeroed and are included in the checksum.
        std::memset(dst + count, 0, SIM_PACKET_DATA - count);
        uint8_t sum = sum_data(dst);
        if (injected && kind == FTSIM_BAD_CHECKSUM)
            sum = static_cast<uint8_t>(sum + 1);
        put_le32(dst + OFFSET_STATUS, injected && kind == FTSIM_BAD_STATUS_WORD ? BAD_STATUS_WORD : 0);
        dst[OFFSET_SUM] = sum;
        dst[OFFSET_ID] = id;
        put_le16(dst + OFFSET_LENGTH_WORD, w);
        put_le32(dst + OFFSET_FILL_M, s->fill_m);
        put_le32(dst + OFFSET_FILL_G, s->fill_g);
    }
    if (good)
        s->stream_bytes += count;
}

/* n packets lost to a full queue, in one step when none is injected. */
void lose_packets(sim_channel *ch, uint64_t n)
{
    sim_stream *s = &ch->stream;
    // Every lost packet is counted, including those that use up an injected fault below.
    ch->record.rx_overflow_packets += n;
    ch->record.rx_overflow_bytes += n * SIM_PACKET_SIZE;
    // Pending faults are used up by the first lost packets, as make_packet would use them. For n =
    // 5 with 2 queued, two packets are made and discarded, then three are skipped arithmetically.
    while (n > 0 && !s->injected.empty()) {
        make_packet(s, nullptr);
        n--;
    }
    uint32_t count = valid_count(s->length_word);
    s->packets_made += n;
    // This matches make_packet for uninjected packets: the ID rises by one per packet (mod 256)
    // and the stream by count when count fits.
    s->next_id = static_cast<uint8_t>(s->next_id + n);
    if (count <= SIM_PACKET_DATA)
        s->stream_bytes += n * count;
}

bool at_set_rate(const sim_channel *ch)
{
    // Packets accrue only on an open stream channel whose rate is neither 0 nor host-paced.
    return ch->device == FTSIM_DEVICE_STREAM && ch->handle != 0 && ch->stream.rate != 0 &&
           ch->stream.rate != FTSIM_RATE_HOST_PACE;
}

void check_host_packet(sim_channel *ch, const uint8_t *p)
{
    sim_stream *s = &ch->stream;
    ftsim_b_stats *h = &s->host;
    h->host_packets++;
    // The checks are independent, so one packet can raise several counters; a packet that fails
    // any check adds no payload.
    bool bad = false;
    if (sum_data(p) != p[OFFSET_SUM]) {
        h->host_bad_checksum++;
        bad = true;
    }
    uint8_t id = p[OFFSET_ID];
    // ID 0 always passes, and the first packet after a restart sets the expectation. Any packet,
    // even a bad one, resets the expected ID, so expecting 5 and getting 9 counts once and 10 is
    // expected next.
    if (id != 0 && s->host_id_known && id != s->host_next_id) {
        h->host_bad_id++;
        bad = true;
    }
    s->host_id_known = true;
    s->host_next_id = static_cast<uint8_t>(id + 1);
    uint16_t w = get_le16(p + OFFSET_LENGTH_WORD);
    uint32_t count = w & HOST_COUNT_MASK;
    // The flag must be set: 0x0010 fails even though its count, 16, would fit.
    if (!(w & COUNT_GIVEN) || count > SIM_PACKET_DATA) {
        h->host_bad_length++;
        bad = true;
    }
    if (get_le32(p + OFFSET_STATUS) != 0 || get_le32(p + OFFSET_FILL_M) != 0 || get_le32(p + OFFSET_FILL_G) != 0) {
        h->host_bad_trailer++;
        bad = true;
    }
    if (bad)
        return;
    h->host_payload_bytes += count;
    // Only payload_lock guards the ring, so ftsim_b_take_host_payload can drain it without the
    // channel lock.
    std::lock_guard<std::mutex> payload(ch->payload_lock);
    // ring_put returns how many bytes fit; the rest is counted as lost.
    h->host_payload_lost += count - ring_put(&s->host_payload, p, count);
}

} // namespace

void stream_init(sim_stream *s)
{
    *s = sim_stream{};
    s->rate = DEFAULT_RATE;
    ring_set_capacity(&s->host_payload, HOST_PAYLOAD_LIMIT);
}

void stream_restart(sim_channel *ch, sim_time now)
{
    ch->stream.accrual_start = now;
    ch->stream.accrued = 0;
    // SIZE marks the leftover partial packet as used up, so stream_generate starts from a new
    // packet.
    ch->stream.partial_used = SIM_PACKET_SIZE;
}

void stream_host_restart(sim_stream *s)
{
    s->host_fill = 0;
    // Drops a half-gathered host packet and forgets the expected ID, so the next ID is accepted.
    s->host_id_known = false;
}

bool stream_host_paced(const sim_channel *ch)
{
    return ch->device == FTSIM_DEVICE_STREAM && ch->stream.rate == FTSIM_RATE_HOST_PACE;
}

void stream_accrue(sim_channel *ch, sim_time now)
{
    if (!at_set_rate(ch))
        return;
    sim_stream *s = &ch->stream;
    double seconds = std::chrono::duration<double>(now - s->accrual_start).count();
    // due is the total owed since accrual_start, not since the last call: at 1,000,000 bytes/s
    // after 0.5 s that is 500000 / 1040, or 480 packets.
    uint64_t due = static_cast<uint64_t>(seconds * s->rate / SIM_PACKET_SIZE);
    uint8_t packet[SIM_PACKET_SIZE];
    // Only whole packets go into rx, and only while a full packet's room is free.
    while (s->accrued < due && ring_free(&ch->rx) >= SIM_PACKET_SIZE) {
        make_packet(s, packet);
        ring_put(&ch->rx, packet, sizeof packet);
        s->accrued++;
    }
    if (s->accrued < due) {
        lose_packets(ch, due - s->accrued);
        // Catching accrued up to due keeps the lost packets from being owed again on the next
        // call.
        s->accrued = due;
    }
}

sim_time stream_time_for(const sim_channel *ch, size_t missing)
{
    // max() means no arrival is ever due from the passage of time.
    if (!at_set_rate(ch))
        return sim_time::max();
    const sim_stream *s = &ch->stream;
    // Rounds missing up to whole packets: with accrued 10, missing 1 and rate 1,040,000 this gives
    // 11 packets, due 0.011 s after accrual_start, capped at 3600 s.
    uint64_t packets = s->accrued + (missing + SIM_PACKET_SIZE - 1) / SIM_PACKET_SIZE;
    double seconds = std::min(3600.0, static_cast<double>(packets) * SIM_PACKET_SIZE / s->rate);
    return s->accrual_start +
           std::chrono::duration_cast<sim_clock::duration>(std::chrono::duration<double>(seconds));
}

size_t stream_generate(sim_channel *ch, uint8_t *dst, size_t n)
{
    sim_stream *s = &ch->stream;
    // First the rest of the leftover packet, then whole packets straight into dst, then one packet
    // made into partial with its head copied. With partial_used 1000 and n 2200: 40 bytes, two
    // packets ending at 2120, then 80 bytes with partial_used set to 80.
    size_t done = std::min<size_t>(n, SIM_PACKET_SIZE - s->partial_used);
    std::memcpy(dst, s->partial + s->partial_used, done);
    s->partial_used += static_cast<uint32_t>(done);
    for (; n - done >= SIM_PACKET_SIZE; done += SIM_PACKET_SIZE)
        make_packet(s, dst + done);
    if (done < n) {
        make_packet(s, s->partial);
        s->partial_used = static_cast<uint32_t>(n - done);
        std::memcpy(dst + done, s->partial, n - done);
    }
    return n;
}

void stream_host_receive(sim_channel *ch, const uint8_t *data, size_t n)
{
    sim_stream *s = &ch->stream;
    while (n > 0) {
        // An aligned whole packet is checked in place. Otherwise bytes gather in host_packet
        // across calls: sending 1000 and then 1080 bytes completes the first packet with 40 bytes
        // and checks the next 1040 in place.
        if (s->host_fill == 0 && n >= SIM_PACKET_SIZE) {
            check_host_packet(ch, data);
            data += SIM_PACKET_SIZE;
            n -= SIM_PACKET_SIZE;
            continue;
        }
        size_t k = std::min<size_t>(n, SIM_PACKET_SIZE - s->host_fill);
        std::memcpy(s->host_packet + s->host_fill, data, k);
        s->host_fill += static_cast<uint32_t>(k);
        data += k;
        n -= k;
        if (s->host_fill == SIM_PACKET_SIZE) {
            check_host_packet(ch, s->host_packet);
            s->host_fill = 0;
        }
    }
}

/* ---- control ------------------------------------------------------------ */

template <typename F> static int with_stream(const char *serial, F &&f)
{
    sim_channel_ref ch = bus_find_device(serial, FTSIM_DEVICE_STREAM);
    if (!ch)
        return FTSIM_ENOCHANNEL;
    // Changes are made under the channel lock, after the packets due so far have been made.
    std::lock_guard<std::mutex> guard(ch->lock);
    sim_time now = sim_clock::now();
    channel_advance(ch.get(), now); /* packets due so far are made with the old settings */
    int r = f(ch.get(), now);
    // Waiters are woken, since the change may alter what they wait for.
    ch->changed.notify_all();
    return r;
}

int ftsim_b_set_rate(const char *serial, uint32_t bytes_per_second)
{
    return with_stream(serial, [&](sim_channel *ch, sim_time now) {
        ch->stream.rate = bytes_per_second;
        // Accrual restarts from now, so the new rate does not count back over the time before the
        // change.
        ch->stream.accrual_start = now;
        ch->stream.accrued = 0;
        return FTSIM_OK;
    });
}

int ftsim_b_set_words(const char *serial, uint16_t length_word, uint32_t fill_m, uint32_t fill_g)
{
    return with_stream(serial, [&](sim_channel *ch, sim_time) {
        ch->stream.length_word = length_word;
        ch->stream.fill_m = fill_m;
        ch->stream.fill_g = fill_g;
        return FTSIM_OK;
    });
}

int ftsim_b_set_next_id(const char *serial, uint8_t id)
{
    return with_stream(serial, [&](sim_channel *ch, sim_time) {
        ch->stream.next_id = id;
        return FTSIM_OK;
    });
}

int ftsim_b_inject(const char *serial, ftsim_bad_packet kind, uint32_t count)
{
    // Kinds outside the enum's range are rejected; a count of 0 changes nothing.
    if (static_cast<int>(kind) < FTSIM_BAD_STATUS_WORD || kind > FTSIM_BAD_COUNT)
        return FTSIM_EINVAL;
    return with_stream(serial, [&](sim_channel *ch, sim_time) {
        // count copies are appended, and each is used by one later packet, whether it is read or
        // lost.
        ch->stream.injected.insert(ch->stream.injected.end(), count, kind);
        return FTSIM_OK;
    });
}

int ftsim_b_stats_get(const char *serial, ftsim_b_stats *stats)
{
    if (!stats)
        return FTSIM_EINVAL;
    return with_stream(serial, [&](sim_channel *ch, sim_time) {
        const sim_stream *s = &ch->stream;
        *stats = s->host;
        stats->packets_made = s->packets_made;
        stats->bad_made = s->bad_made;
        stats->stream_bytes = s->stream_bytes;
        stats->next_id = s->next_id;
        return FTSIM_OK;
    });
}

/* Only the payload's own lock: a test that takes the payload while the
 * host's calls run must not hold them up, as a module's own memory would
 * not.  What drained since the last D2XX call shows at the next one. */
uint32_t ftsim_b_take_host_payload(const char *serial, uint8_t *buf, uint32_t cap)
{
    sim_channel_ref ch = bus_find_device(serial, FTSIM_DEVICE_STREAM);
    if (!ch)
        return 0;
    std::lock_guard<std::mutex> payload(ch->payload_lock);
    // A null buf is passed with capacity 0.
    return static_cast<uint32_t>(ring_get(&ch->stream.host_payload, buf, buf ? cap : 0));
}
