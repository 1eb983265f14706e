/* Helpers of the simulator's own tests: open channels, frame queries, check
 * answers and stream packets, all through the D2XX entry points. */
#ifndef KORVA_TESTS_SIM_SUPPORT_H
#define KORVA_TESTS_SIM_SUPPORT_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "AnswerTime.h"
#include "ftsim.h"

using bytes = std::vector<uint8_t>;
using test_clock = std::chrono::steady_clock;

constexpr uint32_t PACKET = 1040;
constexpr uint32_t PACKET_DATA = 1024;

inline double ms_since(test_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(test_clock::now() - t0).count();
}

/* Every test starts and ends on the default bus. */
class SimTest : public ::testing::Test {
protected:
    void SetUp() override { ftsim_reset(); }
    void TearDown() override { ftsim_reset(); }
};

/* List index of a serial in a fresh device list, or -1. */
inline int list_index(const char *serial)
{
    uint32_t n = 0;
    if (FT_CreateDeviceInfoList(&n) != FT_OK)
        return -1;
    for (uint32_t i = 0; i < n; i++) {
        char sn[FT_SERIAL_BUF + 1] = {};
        if (FT_GetDeviceInfoDetail(i, nullptr, nullptr, nullptr, nullptr, sn, nullptr, nullptr) == FT_OK &&
            std::strncmp(sn, serial, FT_SERIAL_BUF) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

inline FT_HANDLE open_channel(const char *serial, uint32_t read_timeout = 1, uint32_t write_timeout = 0)
{
    FT_HANDLE h = nullptr;
    int index = list_index(serial);
    EXPECT_GE(index, 0) << serial;
    EXPECT_EQ(FT_Open(index, &h), FT_OK) << serial;
    EXPECT_EQ(FT_SetTimeouts(h, read_timeout, write_timeout), FT_OK);
    return h;
}

inline FT_STATUS write_all(FT_HANDLE h, const bytes &data)
{
    uint32_t put = 0;
    FT_STATUS st = FT_Write(h, const_cast<uint8_t *>(data.data()), static_cast<uint32_t>(data.size()), &put);
    EXPECT_EQ(put, st == FT_OK ? data.size() : 0u);
    return st;
}

/* Reads until n bytes have come or wait_ms have passed. */
inline bytes read_bytes(FT_HANDLE h, size_t n, double wait_ms = kAnswerMs)
{
    bytes out(n);
    size_t got = 0;
    auto t0 = test_clock::now();
    while (got < n && ms_since(t0) < wait_ms) {
        uint32_t k = 0;
        if (FT_Read(h, out.data() + got, static_cast<uint32_t>(n - got), &k) != FT_OK)
            break;
        got += k;
    }
    out.resize(got);
    return out;
}

inline uint8_t sum8(const uint8_t *p, size_t n)
{
    uint8_t s = 0;
    for (size_t i = 0; i < n; i++)
        s = static_cast<uint8_t>(s + p[i]);
    return s;
}

/* A query as it goes out on the wire: FF F8 ID payload F7 S&F S>>4 F9 FF. */
inline bytes wire_query(uint8_t id, const bytes &payload)
{
    bytes q{0xFF, 0xF8, id};
    q.insert(q.end(), payload.begin(), payload.end());
    uint8_t s = sum8(q.data() + 2, q.size() - 2);
    q.insert(q.end(), {0xF7, static_cast<uint8_t>(s & 0x0F), static_cast<uint8_t>(s >> 4), 0xF9, 0xFF});
    return q;
}

/* The test of the host's exchange engine: framing, ID, check sum. */
inline ::testing::AssertionResult valid_answer(const bytes &a, uint8_t id)
{
    size_t m = a.size();
    if (m < 6 || a[0] != 0xFA || a[m - 1] != 0xFB || a[m - 4] != 0xF7)
        return ::testing::AssertionFailure() << "bad framing, " << m << " bytes";
    if (a[1] != id)
        return ::testing::AssertionFailure() << "ID " << int(a[1]) << " instead of " << int(id);
    if (sum8(a.data() + 1, m - 5) != static_cast<uint8_t>(a[m - 2] * 16 + a[m - 3]))
        return ::testing::AssertionFailure() << "check sum";
    return ::testing::AssertionSuccess();
}

inline bytes answer_payload(const bytes &a)
{
    return a.size() < 6 ? bytes{} : bytes(a.begin() + 2, a.end() - 4);
}

/* Byte k of a payload from nibble pairs, low nibble first. */
inline bytes nibble_pairs(const bytes &payload)
{
    bytes out;
    for (size_t k = 0; k + 1 < payload.size(); k += 2)
        out.push_back(static_cast<uint8_t>(payload[k] + 16 * payload[k + 1]));
    return out;
}

inline uint32_t le32(const uint8_t *p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline uint16_t le16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

struct trailer {
    uint32_t status;
    uint8_t sum;
    uint8_t id;
    uint16_t length_word;
    uint32_t fill_m;
    uint32_t fill_g;
};

inline trailer trailer_of(const uint8_t *packet)
{
    const uint8_t *t = packet + PACKET_DATA;
    return trailer{le32(t), t[4], t[5], le16(t + 6), le32(t + 8), le32(t + 12)};
}

inline uint32_t valid_count(uint16_t w)
{
    return (w & 0x8000) ? (w & 0x7FFu) : PACKET_DATA;
}

/* Follows a stream of device packets the way the host checks them, and
 * also checks that the payload is the stream's running counter. Packets lost
 * on the way (of `lost_count` payload bytes each) are told by the payload
 * counter, and the packet IDs must have jumped by as many. */
struct stream_follower {
    uint64_t next_byte = 0;
    uint8_t next_id = 0;
    uint64_t packets = 0;
    uint64_t lost = 0;
    uint32_t lost_count = PACKET_DATA;

    ::testing::AssertionResult take(const uint8_t *p)
    {
        trailer t = trailer_of(p);
        if (t.status != 0)
            return ::testing::AssertionFailure() << "status word " << t.status << " in packet " << packets;
        if (sum8(p, PACKET_DATA) != t.sum)
            return ::testing::AssertionFailure() << "check sum of packet " << packets;
        uint32_t count = valid_count(t.length_word);
        if (count > PACKET_DATA)
            return ::testing::AssertionFailure() << "count " << count;
        uint64_t skipped = static_cast<uint8_t>(t.id - next_id);
        if (count >= 4 && next_byte % 4 == 0) {
            uint64_t at = (next_byte / 4 & ~uint64_t{0xFFFFFFFF}) + le32(p);
            if (at * 4 < next_byte || (at * 4 - next_byte) % lost_count != 0)
                return ::testing::AssertionFailure() << "payload of packet " << packets << " starts at word " << at;
            skipped = (at * 4 - next_byte) / lost_count;
            if (static_cast<uint8_t>(skipped) != static_cast<uint8_t>(t.id - next_id))
                return ::testing::AssertionFailure() << skipped << " packets lost but ID " << int(t.id)
                                                     << " after " << int(next_id);
        }
        lost += skipped;
        next_byte += skipped * lost_count;
        for (uint32_t i = 0; i < count; i++)
            if (p[i] != ftsim_stream_byte(next_byte + i))
                return ::testing::AssertionFailure()
                       << "payload byte " << i << " of packet " << packets << " (ID " << int(t.id) << ")";
        next_byte += count;
        next_id = static_cast<uint8_t>(t.id + 1);
        packets++;
        return ::testing::AssertionSuccess();
    }
};

/* An output packet as the host builds it: data, zero status, sum, ID,
 * count + 0x8000, zero fill levels. */
inline bytes host_packet(const bytes &data, uint8_t id)
{
    bytes p(PACKET, 0);
    std::memcpy(p.data(), data.data(), std::min<size_t>(data.size(), PACKET_DATA));
    p[1028] = sum8(p.data(), PACKET_DATA);
    p[1029] = id;
    uint16_t w = static_cast<uint16_t>(data.size() + 0x8000);
    p[1030] = static_cast<uint8_t>(w);
    p[1031] = static_cast<uint8_t>(w >> 8);
    return p;
}

#endif
