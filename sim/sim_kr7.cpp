/* Channel A's device: a module that answers KR7 queries.
 *
 * Bytes the host writes are scanned for queries (0xF8 .. 0xF9; the 0xFF
 * framing bytes and anything else between queries are ignored). Each query
 * is checked (length, packet ID, check-sum micro-packet) and answered with
 * one response packet that echoes its packet ID. An answer is queued with
 * the moment it falls due and enters the receive queue then. */
#include <algorithm>
#include <cstring>

#include "sim_internal.h"

namespace {

constexpr uint8_t QUERY_START = 0xF8;
constexpr uint8_t QUERY_END = 0xF9;
constexpr uint8_t ANSWER_START = 0xFA;
constexpr uint8_t ANSWER_END = 0xFB;
constexpr uint8_t CHECKSUM_HEAD = 0xF7;
constexpr uint8_t ERROR_HEAD = 0xF3;
constexpr uint8_t HEAD_CAPABILITIES = 0xE0;
constexpr uint8_t HEAD_IDENTIFICATION = 0xE1;
constexpr uint8_t HEAD_FIRMWARE_START = 0xEB;
constexpr uint8_t HEAD_RESET = 0xEF;
constexpr uint8_t MICRO_READ = 0x20;
constexpr uint8_t MICRO_WRITE = 0x40;
constexpr uint8_t MICRO_WAIT = 0x80;
// Packet IDs are the sixteen bytes 0x10 to 0x1F; micro-packet address nibbles use the same form of
// byte.
constexpr uint8_t PACKET_ID_BASE = 0x10;

constexpr uint32_t DEFAULT_CAPS[4] = {0x00020301u, 0x03E803E0u, 0x00000088u, 0x00000000u};
constexpr uint8_t DEFAULT_RAW_ANSWER[] = FTSIM_RAW_DEFAULT_ANSWER;
// The identification block is SIM_IDENT_LEN / IDENT_LINE = 8 lines of 16 bytes.
constexpr size_t IDENT_LINE = 16;

bool is_packet_id(uint8_t b)
{
    return (b & 0xF0) == PACKET_ID_BASE;
}

bool is_nibble(uint8_t b)
{
    return b <= 0x0F;
}

bool is_micro_head(uint8_t b)
{
    // A read, a write, or any wait byte 0x80 to 0x8F, whose low nibble sets the wait.
    return b == MICRO_READ || b == MICRO_WRITE || (b & 0xF0) == MICRO_WAIT;
}

uint8_t sum8(const uint8_t *p, size_t n)
{
    // The sum wraps modulo 256: 0xF0 + 0x20 gives 0x10.
    uint8_t s = 0;
    for (size_t i = 0; i < n; i++)
        s = static_cast<uint8_t>(s + p[i]);
    return s;
}

void put_nibbles(std::vector<uint8_t> *out, uint32_t value, int nibbles)
{
    // One byte per nibble, low nibble first: 0xAB in two nibbles becomes 0x0B, 0x0A.
    for (int i = 0; i < nibbles; i++)
        out->push_back(static_cast<uint8_t>((value >> (4 * i)) & 0x0F));
}

void default_ident(uint8_t *ident, const std::string &module_serial)
{
    // Each of the eight lines is cut at 16 bytes and padded with spaces, with no terminator;
    // substr copes with a serial shorter than three characters.
    const std::string lines[SIM_IDENT_LEN / IDENT_LINE] = {
        "ORMI-" + module_serial.substr(0, 3), module_serial, "Simulovany modul", "FW 1.00", "", "", "", "3110"};
    std::memset(ident, ' ', SIM_IDENT_LEN);
    for (size_t i = 0; i < SIM_IDENT_LEN / IDENT_LINE; i++)
        std::memcpy(ident + i * IDENT_LINE, lines[i].data(), std::min(IDENT_LINE, lines[i].size()));
}

/* Byte count of a length fault: arg, 1 for 0, at most a whole answer. */
size_t fault_bytes(uint32_t arg)
{
    // Example: arg 0 gives 1 byte, arg 5000 gives SIM_MAX_QUERY, 1000.
    return arg == 0 ? 1 : std::min<size_t>(arg, SIM_MAX_QUERY);
}

bool take_fault(sim_kr7 *k, ftsim_answer_fault fault, uint32_t *arg)
{
    sim_answer_fault *f = &k->faults[fault];
    // A count of 0 means off. With a fault head set, only answers to queries whose first payload
    // byte matches are hit; handle_query leaves query_head at 0 for malformed or empty queries, so
    // those are never hit.
    if (f->times == 0 || (k->fault_head != 0 && k->fault_head != k->query_head))
        return false;
    // FTSIM_ALWAYS is never counted down.
    if (f->times != FTSIM_ALWAYS)
        f->times--;
    *arg = f->arg;
    return true;
}

std::vector<uint8_t> error_payload(uint8_t err, uint16_t pozice)
{
    // Seven bytes: the head, the code in two nibbles and the position in four, low first. Example:
    // err 5 at position 3 gives F3 05 00 03 00 00 00.
    std::vector<uint8_t> p{ERROR_HEAD};
    put_nibbles(&p, err, 2);
    put_nibbles(&p, pozice, 4);
    return p;
}

void note_error(sim_kr7 *k, uint8_t err, uint16_t pozice)
{
    k->stats.errors++;
    k->stats.last_err = err;
    k->stats.last_pozice = pozice;
}

/* Frames a payload as a response, applies the answer faults and queues it. */
void answer(sim_channel *ch, uint8_t id, std::vector<uint8_t> payload, uint32_t delay_ms, sim_time now)
{
    sim_kr7 *k = &ch->kr7;
    uint32_t arg = 0;
    // Faults act in this order: an error replaces the payload, which short and long then trim or
    // pad; a wrong ID is chosen before the check-sum, so the sum matches the wrong ID unless the
    // check-sum fault also fires.
    if (take_fault(k, FTSIM_ANSWER_ERROR, &arg)) {
        payload = error_payload(static_cast<uint8_t>(arg), 0);
        note_error(k, static_cast<uint8_t>(arg), 0);
    }
    if (take_fault(k, FTSIM_ANSWER_SHORT, &arg))
        payload.erase(payload.end() - static_cast<std::ptrdiff_t>(std::min(payload.size(), fault_bytes(arg))),
                      payload.end());
    if (take_fault(k, FTSIM_ANSWER_LONG, &arg))
        payload.resize(payload.size() + fault_bytes(arg), 0);
    if (take_fault(k, FTSIM_ANSWER_WRONG_ID, &arg))
        id = static_cast<uint8_t>(PACKET_ID_BASE | ((id + 1) & 0x0F));
    // The check-sum is ID plus payload, sent as two nibbles low first: ID 0x11 with an empty
    // payload gives F7 01 01.
    uint8_t s = static_cast<uint8_t>(id + sum8(payload.data(), payload.size()));
    if (take_fault(k, FTSIM_ANSWER_WRONG_CHECKSUM, &arg))
        s = static_cast<uint8_t>(s + 1);

    sim_answer a;
    // Framing adds six bytes: start, ID, check-sum head, two nibbles and end.
    a.bytes.reserve(payload.size() + 8);
    a.bytes.push_back(ANSWER_START);
    a.bytes.push_back(id);
    a.bytes.insert(a.bytes.end(), payload.begin(), payload.end());
    a.bytes.push_back(CHECKSUM_HEAD);
    put_nibbles(&a.bytes, s, 2);
    a.bytes.push_back(ANSWER_END);
    if (take_fault(k, FTSIM_ANSWER_TRAILING, &arg))
        a.bytes.resize(a.bytes.size() + fault_bytes(arg), 0);
    if (take_fault(k, FTSIM_ANSWER_DELAY, &arg))
        delay_ms += arg;
    // Dropping the answer is checked last, so every fault above is still used up on it.
    if (take_fault(k, FTSIM_ANSWER_NONE, &arg))
        return;

    // Example: an answer due in 0 ms queued behind one due in 5 ms is held to those 5 ms, which
    // lets kr7_release_due stop at the first answer not yet due.
    a.due = now + std::chrono::milliseconds(delay_ms);
    if (!k->answers.empty())
        a.due = std::max(a.due, k->answers.back().due); /* answers keep their order */
    k->answers.push_back(std::move(a));
    // A zero-delay answer with nothing delayed ahead of it enters the receive queue during this
    // same call.
    kr7_release_due(ch, now);
}

void answer_error(sim_channel *ch, uint8_t id, uint8_t err, size_t pozice, sim_time now)
{
    note_error(&ch->kr7, err, static_cast<uint16_t>(pozice));
    answer(ch, id, error_payload(err, static_cast<uint16_t>(pozice)), 0, now);
}

/* Finds the first byte of the payload that breaks the generic
 * micro-packets (a missing byte counts at the payload's end). */
bool find_bad_micro_packet(const uint8_t *p, size_t n, size_t *bad)
{
    // Example: 40 11 12 05 is a write missing its high data nibble; the check at j = 4 runs past n
    // = 4 and reports position 4, the payload's end.
    size_t i = 0;
    while (i < n) {
        uint8_t head = p[i];
        size_t address_nibbles = 0;
        size_t data_nibbles = 0;
        if (head == MICRO_READ) {
            address_nibbles = 2;
        } else if (head == MICRO_WRITE) {
            address_nibbles = 2;
            data_nibbles = 2;
        } else if ((head & 0xF0) != MICRO_WAIT) {
            *bad = i;
            return true;
        }
        for (size_t j = 1; j <= address_nibbles + data_nibbles; j++) {
            // Address nibbles must be bytes of the 0x10 to 0x1F form, data nibbles plain 0x00 to
            // 0x0F.
            bool ok = i + j < n && (j <= address_nibbles ? is_packet_id(p[i + j]) : is_nibble(p[i + j]));
            if (!ok) {
                *bad = std::min(i + j, n);
                return true;
            }
        }
        i += 1 + address_nibbles + data_nibbles;
    }
    return false;
}

uint8_t micro_byte(const uint8_t *lo_hi)
{
    // Joins two nibble bytes, low one first: 0x11, 0x12 make 0x21.
    return static_cast<uint8_t>((lo_hi[0] & 0x0F) | ((lo_hi[1] & 0x0F) << 4));
}

void run_micro_packets(sim_channel *ch, uint8_t id, const uint8_t *p, size_t n, sim_time now)
{
    // Called only after find_bad_micro_packet accepted the payload, so it indexes without bounds
    // checks. Packets act in order, so a read after a write to the same register returns the new
    // value.
    sim_kr7 *k = &ch->kr7;
    std::vector<uint8_t> reply;
    uint32_t wait_ms = 0;
    for (size_t i = 0; i < n;) {
        if (p[i] == MICRO_READ) {
            put_nibbles(&reply, k->registers[micro_byte(p + i + 1)], 2);
            i += 3;
        } else if (p[i] == MICRO_WRITE) {
            k->registers[micro_byte(p + i + 1)] = micro_byte(p + i + 3);
            i += 5;
        } else {
            // Each wait byte adds its low nibble plus one millisecond to the answer's delay: 0x83
            // 0x80 gives 4 + 1 = 5 ms.
            wait_ms += (p[i] & 0x0Fu) + 1;
            i += 1;
        }
    }
    k->stats.generic++;
    answer(ch, id, std::move(reply), wait_ms, now);
}

void run_raw(sim_channel *ch, uint8_t id, const uint8_t *p, size_t n, sim_time now)
{
    sim_kr7 *k = &ch->kr7;
    k->stats.raw++;
    // With no responder, the fixed raw answer is sent.
    if (!k->responder) {
        answer(ch, id, k->raw_answer, 0, now);
        return;
    }
    uint8_t reply[SIM_MAX_ANSWER_PAYLOAD];
    int r = k->responder(k->responder_context, p, static_cast<uint32_t>(n), reply, sizeof reply);
    // FTSIM_RAW_SILENT is tested before the range check and queues no answer, though the query
    // still counts as raw.
    if (r == FTSIM_RAW_SILENT)
        return;
    // Any other negative result, or one larger than the buffer, becomes a raw error at position 2,
    // the first payload byte.
    if (r < 0 || static_cast<size_t>(r) > sizeof reply) {
        answer_error(ch, id, FTSIM_ERR_RAW, 2, now);
        return;
    }
    answer(ch, id, std::vector<uint8_t>(reply, reply + r), 0, now);
}

void run_command(sim_channel *ch, uint8_t id, uint8_t head, sim_time now)
{
    sim_kr7 *k = &ch->kr7;
    std::vector<uint8_t> reply;
    // Capabilities answer with 4 words of 8 nibbles, 32 bytes; identification with 128 bytes of 2
    // nibbles, 256 bytes. Firmware start and the default case, reached only by HEAD_RESET, answer
    // with an empty payload and change nothing but their counter.
    switch (head) {
    case HEAD_CAPABILITIES:
        k->stats.capabilities++;
        for (uint32_t word : k->caps)
            put_nibbles(&reply, word, 8);
        break;
    case HEAD_IDENTIFICATION:
        k->stats.identifications++;
        for (uint8_t c : k->ident)
            put_nibbles(&reply, c, 2);
        break;
    case HEAD_FIRMWARE_START:
        k->stats.firmware_starts++;
        break;
    default:
        k->stats.resets++;
        break;
    }
    answer(ch, id, std::move(reply), 0, now);
}

bool is_command_head(uint8_t b)
{
    return b == HEAD_CAPABILITIES || b == HEAD_IDENTIFICATION || b == HEAD_FIRMWARE_START || b == HEAD_RESET;
}

/* q: a whole query from 0xF8 to 0xF9. */
void handle_query(sim_channel *ch, const std::vector<uint8_t> &q, sim_time now)
{
    constexpr size_t shortest = 6; /* F8 ID F7 lo hi F9 */
    ch->kr7.stats.queries++;
    ch->kr7.query_head = 0;
    size_t len = q.size();
    // The reply echoes q[1] when it is a packet ID and uses 0x10 otherwise.
    uint8_t id = len > 2 && is_packet_id(q[1]) ? q[1] : PACKET_ID_BASE;
    if (len < shortest || !is_packet_id(q[1])) {
        answer_error(ch, id, FTSIM_ERR_FRAME, 1, now);
        return;
    }
    // The check-sum head and its two nibbles are found counting back from the end, just before the
    // 0xF9.
    if (q[len - 4] != CHECKSUM_HEAD || !is_nibble(q[len - 3]) || !is_nibble(q[len - 2])) {
        answer_error(ch, id, FTSIM_ERR_FRAME, len - 4, now);
        return;
    }
    // The sum covers the ID and the payload, q[1] through q[len - 5]. Example: F8 11 E0 F7 01 0F
    // F9 sums 0x11 + 0xE0 = 0xF1, matching nibbles 01 and 0F.
    uint8_t s = sum8(q.data() + 1, len - 5);
    if ((s & 0x0F) != q[len - 3] || (s >> 4) != q[len - 2]) {
        answer_error(ch, id, FTSIM_ERR_CHECKSUM, len - 3, now);
        return;
    }
    const uint8_t *payload = q.data() + 2;
    // The payload is the query less its six framing bytes; error positions count from the 0xF8 at
    // index 0, so the payload starts at index 2.
    size_t n = len - shortest;
    constexpr size_t payload_offset = 2;
    ch->kr7.query_head = n > 0 ? payload[0] : 0;
    if (n == 0) {
        answer_error(ch, id, FTSIM_ERR_COMMAND, payload_offset, now);
    } else if (is_command_head(payload[0])) {
        // A command takes no arguments; an extra byte is reported at its own position, index 3.
        if (n != 1)
            answer_error(ch, id, FTSIM_ERR_COMMAND, payload_offset + 1, now);
        else
            run_command(ch, id, payload[0], now);
    } else if (is_micro_head(payload[0])) {
        size_t bad = 0;
        if (find_bad_micro_packet(payload, n, &bad))
            answer_error(ch, id, FTSIM_ERR_MICROPACKET, payload_offset + bad, now);
        else
            run_micro_packets(ch, id, payload, n, now);
    } else {
        // Any other first byte makes a raw query for the responder or the fixed raw answer.
        run_raw(ch, id, payload, n, now);
    }
}

} // namespace

void kr7_init(sim_kr7 *k, const std::string &module_serial)
{
    *k = sim_kr7{};
    std::memcpy(k->caps, DEFAULT_CAPS, sizeof k->caps);
    default_ident(k->ident, module_serial);
    k->raw_answer.assign(DEFAULT_RAW_ANSWER, DEFAULT_RAW_ANSWER + FTSIM_RAW_DEFAULT_ANSWER_LEN);
}

void kr7_reset_parser(sim_kr7 *k)
{
    // Drops only a part-read query; answers already queued stay.
    k->in_frame = false;
    k->frame.clear();
}

void kr7_receive(sim_channel *ch, const uint8_t *data, size_t n, sim_time now)
{
    sim_kr7 *k = &ch->kr7;
    for (size_t i = 0; i < n; i++) {
        uint8_t b = data[i];
        // 0xF8 starts a frame wherever it appears, discarding any half-read one.
        if (b == QUERY_START) {
            k->in_frame = true;
            k->frame.assign(1, b);
            continue;
        }
        // Bytes between queries are skipped. The parser state lives in k, so one query may arrive
        // split over several writes.
        if (!k->in_frame)
            continue;
        k->frame.push_back(b);
        if (b == QUERY_END) {
            k->in_frame = false;
            handle_query(ch, k->frame, now);
        } else if (k->frame.size() >= SIM_MAX_QUERY) {
            kr7_reset_parser(k); /* no host sends a query this long */
        }
    }
}

void kr7_release_due(sim_channel *ch, sim_time now)
{
    sim_kr7 *k = &ch->kr7;
    // Releases in queue order and stops at the first answer not yet due; each released answer is
    // counted even if channel_deliver_rx could not fit all of it.
    while (!k->answers.empty() && k->answers.front().due <= now) {
        channel_deliver_rx(ch, k->answers.front().bytes.data(), k->answers.front().bytes.size());
        k->stats.answers++;
        k->answers.pop_front();
    }
}

sim_time kr7_next_due(const sim_channel *ch)
{
    // With nothing queued the latest possible time is returned, so a caller taking the earliest
    // deadline passes over it.
    return ch->kr7.answers.empty() ? sim_time::max() : ch->kr7.answers.front().due;
}

/* ---- control ------------------------------------------------------------ */

template <typename F> static int with_kr7(const char *serial, F &&f)
{
    // Finds the channel that has the KR7 device, then takes its lock.
    sim_channel_ref ch = bus_find_device(serial, FTSIM_DEVICE_KR7);
    if (!ch)
        return FTSIM_ENOCHANNEL;
    std::lock_guard<std::mutex> guard(ch->lock);
    // The channel is brought up to now before f changes anything; notify_all afterwards wakes
    // threads waiting on changed.
    channel_advance(ch.get(), sim_clock::now());
    int r = f(&ch->kr7);
    ch->changed.notify_all();
    return r;
}

int ftsim_a_set_caps(const char *serial, uint32_t imp_a, uint32_t imp_b, uint32_t imp_c, uint32_t imp_d)
{
    return with_kr7(serial, [&](sim_kr7 *k) {
        const uint32_t caps[4] = {imp_a, imp_b, imp_c, imp_d};
        std::memcpy(k->caps, caps, sizeof caps);
        return FTSIM_OK;
    });
}

int ftsim_a_set_ident(const char *serial, const char *text, uint32_t len)
{
    if (!text && len > 0)
        return FTSIM_EINVAL;
    return with_kr7(serial, [&](sim_kr7 *k) {
        std::memset(k->ident, ' ', sizeof k->ident);
        // len 0 leaves all 128 bytes as spaces; a longer text is cut at 128.
        if (len > 0)
            std::memcpy(k->ident, text, std::min<size_t>(len, sizeof k->ident));
        return FTSIM_OK;
    });
}

int ftsim_a_poke(const char *serial, uint8_t address, uint8_t value)
{
    return with_kr7(serial, [&](sim_kr7 *k) {
        k->registers[address] = value;
        return FTSIM_OK;
    });
}

int ftsim_a_peek(const char *serial, uint8_t address)
{
    // The same int carries either the register value, 0 to 255, or FTSIM_ENOCHANNEL.
    return with_kr7(serial, [&](sim_kr7 *k) { return static_cast<int>(k->registers[address]); });
}

int ftsim_a_set_raw_answer(const char *serial, const uint8_t *payload, uint32_t len)
{
    // The limit equals the responder's buffer, SIM_MAX_ANSWER_PAYLOAD bytes.
    if ((!payload && len > 0) || len > SIM_MAX_ANSWER_PAYLOAD)
        return FTSIM_EINVAL;
    return with_kr7(serial, [&](sim_kr7 *k) {
        k->raw_answer.assign(payload, payload + len);
        // Setting a fixed answer removes any responder, so run_raw sends this answer from now on.
        k->responder = nullptr;
        k->responder_context = nullptr;
        return FTSIM_OK;
    });
}

int ftsim_a_set_raw_responder(const char *serial, ftsim_raw_responder responder, void *context)
{
    return with_kr7(serial, [&](sim_kr7 *k) {
        k->responder = responder;
        // The context is kept only together with a responder.
        k->responder_context = responder ? context : nullptr;
        return FTSIM_OK;
    });
}

int ftsim_a_fault(const char *serial, ftsim_answer_fault fault, uint32_t times, uint32_t arg)
{
    // fault indexes faults[] directly, so its range is checked first. times 0 turns a fault off;
    // FTSIM_ALWAYS keeps it on.
    if (static_cast<int>(fault) < 0 || fault >= FTSIM_ANSWER_FAULT_COUNT)
        return FTSIM_EINVAL;
    return with_kr7(serial, [&](sim_kr7 *k) {
        k->faults[fault].times = times;
        k->faults[fault].arg = arg;
        return FTSIM_OK;
    });
}

int ftsim_a_fault_head(const char *serial, uint8_t head)
{
    return with_kr7(serial, [&](sim_kr7 *k) {
        // Head 0 lets faults hit every answer.
        k->fault_head = head;
        return FTSIM_OK;
    });
}

int ftsim_a_stats_get(const char *serial, ftsim_a_stats *stats)
{
    if (!stats)
        return FTSIM_EINVAL;
    return with_kr7(serial, [&](sim_kr7 *k) {
        *stats = k->stats;
        return FTSIM_OK;
    });
}

uint32_t ftsim_a_host_bytes(const char *serial, uint8_t *buf, uint32_t cap)
{
    // Returns the full count even when cap is smaller, so a call with a null buf can size the
    // buffer; with no KR7 channel the result is 0.
    uint32_t total = 0;
    with_kr7(serial, [&](sim_kr7 *k) {
        total = static_cast<uint32_t>(k->host_bytes.size());
        if (buf)
            std::memcpy(buf, k->host_bytes.data(), std::min<size_t>(cap, total));
        return FTSIM_OK;
    });
    return total;
}

int ftsim_a_clear_host_bytes(const char *serial)
{
    return with_kr7(serial, [&](sim_kr7 *k) {
        k->host_bytes.clear();
        return FTSIM_OK;
    });
}
