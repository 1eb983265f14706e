/* Channel B: the packet stream to the host and the checks of host packets. */
#include "sim_support.h"

#include <algorithm>
#include <atomic>

namespace {

// 64 packets of 1040 bytes, 66560 in all.
constexpr uint32_t BATCH = 64 * PACKET; /* the host's largest channel-B read */

// Fixture for channel B; open_b sets the rate before opening, since the stream starts at the open.
// The follower keeps its place across follow calls, so a test's reads are checked as one stream.
class StreamTest : public SimTest {
protected:
    void open_b(uint32_t rate)
    {
        ASSERT_EQ(ftsim_b_set_rate(nullptr, rate), FTSIM_OK);
        b = open_channel("30012345B");
    }
    void TearDown() override
    {
        // b stays null in a test that never opens the channel; it is closed before the base reset,
        // after which the handle would be invalid.
        if (b) {
            EXPECT_EQ(FT_Close(b), FT_OK);
        }
        SimTest::TearDown();
    }

    // Asks for n whole packets within the default answer wait; fewer bytes may come.
    bytes read_packets(size_t n) { return read_bytes(b, n * PACKET); }

    ::testing::AssertionResult follow(const bytes &data)
    {
        // Only whole packets can be checked; a partial one would put the follower out of step.
        if (data.size() % PACKET != 0)
            return ::testing::AssertionFailure() << data.size() << " bytes is no whole number of packets";
        for (size_t off = 0; off < data.size(); off += PACKET) {
            ::testing::AssertionResult r = follower.take(data.data() + off);
            if (!r)
                return r;
        }
        return ::testing::AssertionSuccess();
    }

    ftsim_b_stats stats()
    {
        ftsim_b_stats s = {};
        EXPECT_EQ(ftsim_b_stats_get(nullptr, &s), FTSIM_OK);
        return s;
    }

    FT_HANDLE b = nullptr;
    stream_follower follower;
};

TEST_F(StreamTest, HostPacedPacketsAreMadeAsTheHostReads)
{
    // In host-paced mode packets are made as the host reads, so right after the open at least a
    // full batch is reported ready.
    open_b(FTSIM_RATE_HOST_PACE);
    uint32_t rx = 0, tx = 0, ev = 0;
    ASSERT_EQ(FT_GetStatus(b, &rx, &tx, &ev), FT_OK);
    EXPECT_GE(rx, BATCH);

    bytes batch(BATCH);
    uint32_t got = 0;
    ASSERT_EQ(FT_Read(b, batch.data(), BATCH, &got), FT_OK);
    ASSERT_EQ(got, BATCH);
    EXPECT_TRUE(follow(batch));
    // 64 packets were read: IDs 0 to 63 and 64 full payloads of 1024 bytes.
    EXPECT_EQ(follower.next_id, 64);
    EXPECT_EQ(follower.next_byte, 64u * PACKET_DATA);

    /* Reads that cut packets anywhere still join up. */
    bytes joined;
    // These sizes add up to 10400 bytes, ten packets, with most reads ending inside a packet.
    for (uint32_t n : {1u, 1000u, 2079u, 1040u, 5000u, 3u, 1277u})
        for (uint8_t byte : read_bytes(b, n))
            joined.push_back(byte);
    ASSERT_EQ(joined.size(), 10u * PACKET);
    EXPECT_TRUE(follow(joined));
    EXPECT_EQ(follower.lost, 0u);
    // The simulator's count of stream bytes matches the follower's place: 74 full packets, 75776
    // bytes.
    EXPECT_EQ(stats().stream_bytes, follower.next_byte);
}

TEST_F(StreamTest, PacketIdsStartWhereSetAndWrap)
{
    // Set before the open so the first packet takes 254; the one-byte ID wraps from 255 to 0.
    ASSERT_EQ(ftsim_b_set_next_id(nullptr, 254), FTSIM_OK);
    open_b(FTSIM_RATE_HOST_PACE);
    bytes data = read_packets(4);
    ASSERT_EQ(data.size(), 4u * PACKET);
    const uint8_t ids[] = {254, 255, 0, 1};
    for (size_t i = 0; i < 4; i++)
        EXPECT_EQ(trailer_of(data.data() + i * PACKET).id, ids[i]) << i;
}

TEST_F(StreamTest, LengthWordAndFillLevelsAreTheSetOnes)
{
    open_b(FTSIM_RATE_HOST_PACE);
    struct words_case {
        uint16_t w;
        uint32_t valid;
    };
    // Bit 15 of the length word marks a count in its low 11 bits, else 1024 are valid: 0x8200
    // gives 512, and 0xB864 gives 0x064 = 100 with bits 11 to 13 set too.
    const words_case cases[] = {
        {0x0000, 1024}, {0x8200, 512}, {0x8000, 0}, {0xB864, 100}, /* bits 11, 12, 13 with a count of 100 */
    };
    uint32_t fill = 1000;
    for (const words_case &c : cases) {
        // Host-paced packets are made at the read, so the next two read carry the new words and
        // fill levels.
        ASSERT_EQ(ftsim_b_set_words(nullptr, c.w, fill, fill + 1), FTSIM_OK);
        bytes data = read_packets(2);
        ASSERT_TRUE(follow(data)) << c.w;
        for (size_t off = 0; off < data.size(); off += PACKET) {
            trailer t = trailer_of(data.data() + off);
            EXPECT_EQ(t.length_word, c.w);
            EXPECT_EQ(valid_count(t.length_word), c.valid);
            EXPECT_EQ(t.fill_m, fill);
            EXPECT_EQ(t.fill_g, fill + 1);
            // Bytes past the valid count must be zero; the follower moves the stream counter on
            // only by the valid count.
            for (size_t i = c.valid; i < PACKET_DATA; i++)
                ASSERT_EQ(data[off + i], 0) << "data past the valid count, W " << c.w;
        }
        fill += 10;
    }
    EXPECT_EQ(follower.lost, 0u);
}

TEST_F(StreamTest, InjectedBadPacketsComeInOrderAndUseNoStreamBytes)
{
    // Injected before the open, one of each kind comes first, in this order.
    for (ftsim_bad_packet kind : {FTSIM_BAD_STATUS_WORD, FTSIM_BAD_CHECKSUM, FTSIM_BAD_ID_JUMP, FTSIM_BAD_COUNT})
        ASSERT_EQ(ftsim_b_inject(nullptr, kind, 1), FTSIM_OK);
    open_b(FTSIM_RATE_HOST_PACE);
    bytes data = read_packets(6);
    ASSERT_EQ(data.size(), 6u * PACKET);
    const uint8_t *p = data.data();
    EXPECT_EQ(trailer_of(p).status, 1u);
    EXPECT_NE(trailer_of(p + PACKET).sum, sum8(p + PACKET, PACKET_DATA));
    EXPECT_EQ(trailer_of(p + 2 * PACKET).id, 3); /* 2 was due */
    // 0x87FF claims a count of 2047, more than a packet holds, and its ID 4 follows the jump to 3.
    EXPECT_EQ(trailer_of(p + 3 * PACKET).length_word, 0x87FF);
    EXPECT_EQ(trailer_of(p + 3 * PACKET).id, 4);

    /* The good packets after them start at stream byte 0 with the IDs going on. */
    follower.next_id = 5;
    EXPECT_TRUE(follow(bytes(data.begin() + 4 * PACKET, data.end())));
    EXPECT_EQ(follower.lost, 0u);
    EXPECT_EQ(stats().bad_made, 4u);
}

TEST_F(StreamTest, AtASetRatePacketsAccrueWithElapsedTime)
{
    constexpr double RATE = 8e6;
    open_b(static_cast<uint32_t>(RATE));
    auto before = test_clock::now();
    // The purge drops what came before it, so the elapsed time is measured from just before it.
    ASSERT_EQ(FT_Purge(b, FT_PURGE_RX), FT_OK);
    auto after = test_clock::now();
    std::this_thread::sleep_until(after + std::chrono::milliseconds(100));
    uint32_t rx = 0, tx = 0, ev = 0;
    ASSERT_EQ(FT_GetStatus(b, &rx, &tx, &ev), FT_OK);
    double elapsed_s = ms_since(before) / 1000;
    EXPECT_EQ(rx % PACKET, 0u);
    /* at least half of what 100 ms bring: clocks and sleeps differ by a few ms */
    EXPECT_GE(rx, static_cast<uint32_t>(0.05 * RATE / PACKET) * PACKET);
    EXPECT_LE(rx, static_cast<uint32_t>(elapsed_s * RATE / PACKET) * PACKET);
    // The purged packets show as a gap that the follower counts as loss.
    EXPECT_TRUE(follow(read_bytes(b, rx)));
}

TEST_F(StreamTest, ReadingAtASetRateEveryPacketVerifiesAndLossIsAccounted)
{
    for (uint32_t rate : {8000000u, 53000000u}) {
        // Each rate gets a fresh simulator and follower; the handle of the round before is then
        // invalid, so closing it returns FT_INVALID_HANDLE.
        ftsim_reset();
        follower = stream_follower{};
        if (b) {
            EXPECT_EQ(FT_Close(b), FT_INVALID_HANDLE);
        }
        auto t0 = test_clock::now(); /* the stream starts at the open */
        open_b(rate);
        bytes buf(BATCH);
        bytes pending;
        uint64_t total = 0;
        // Reads end anywhere, so bytes gather in pending and only whole packets are followed: with
        // 2500 pending, 2080 are checked and 420 wait for the next read.
        auto take = [&](const uint8_t *p, uint32_t n) {
            pending.insert(pending.end(), p, p + n);
            size_t whole = pending.size() / PACKET * PACKET;
            ASSERT_TRUE(follow(bytes(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(whole))));
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(whole));
            total += n;
        };
        while (ms_since(t0) < 300) {
            uint32_t rx = 0, tx = 0, ev = 0, got = 0;
            ASSERT_EQ(FT_GetStatus(b, &rx, &tx, &ev), FT_OK);
            // Asks for no more than is queued, capped at one batch.
            ASSERT_EQ(FT_Read(b, buf.data(), std::min(rx, BATCH), &got), FT_OK);
            take(buf.data(), got);
        }
        // Rate 0 stops packet making, so what is left can be drained and counted exactly.
        ASSERT_EQ(ftsim_b_set_rate(nullptr, 0), FTSIM_OK);
        double elapsed_s = ms_since(t0) / 1000;
        uint32_t rx = 0, tx = 0, ev = 0;
        ASSERT_EQ(FT_GetStatus(b, &rx, &tx, &ev), FT_OK);
        bytes rest = read_bytes(b, rx);
        take(rest.data(), static_cast<uint32_t>(rest.size()));
        EXPECT_TRUE(pending.empty());

        ftsim_channel_info info = {};
        ASSERT_EQ(ftsim_channel("30012345B", &info), FTSIM_OK);
        ftsim_b_stats s = stats();
        EXPECT_GT(follower.packets, 0u) << rate;
        // Every packet made was either read and checked or lost to queue overflow.
        EXPECT_EQ(follower.packets + info.rx_overflow_packets, s.packets_made) << rate;
        // Bytes read cannot exceed what the rate gives in the elapsed time, plus one packet of
        // slack.
        EXPECT_LE(total, static_cast<uint64_t>(elapsed_s * rate) + PACKET) << rate;
        /* The next packet shows the packets lost since the last one read. */
        ASSERT_EQ(ftsim_b_set_rate(nullptr, rate), FTSIM_OK);
        // Restarting makes one more packet, whose counter and ID jump over the overflowed packets,
        // so follower.lost must equal the overflow count.
        EXPECT_TRUE(follow(read_bytes(b, PACKET))) << rate;
        EXPECT_EQ(follower.lost, info.rx_overflow_packets) << rate;
    }
}

TEST_F(StreamTest, FullQueueLosesWholePacketsAndTheGapShows)
{
    constexpr uint32_t RATE = 200000; /* a packet each 5.2 ms */
    // Channel B's receive queue holds 5 packets, 5200 bytes.
    ASSERT_EQ(ftsim_set_queue_sizes("30012345B", 5 * PACKET, 4096), FTSIM_OK);
    open_b(RATE);
    // 80 ms make about 15 packets; the queue keeps 5 and drops the rest whole, so at least 5 are
    // lost.
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    ASSERT_EQ(ftsim_b_set_rate(nullptr, 0), FTSIM_OK); /* freezes the count of lost packets */
    ftsim_channel_info info = {};
    ASSERT_EQ(ftsim_channel("30012345B", &info), FTSIM_OK);
    EXPECT_EQ(info.rx_queued, 5 * PACKET);
    uint64_t lost = info.rx_overflow_packets;
    EXPECT_GE(lost, 5u);
    // Losses are whole packets of 1040 bytes each.
    EXPECT_EQ(info.rx_overflow_bytes, lost * PACKET);
    EXPECT_EQ(stats().packets_made, 5 + lost);

    // The 5 queued packets are the first made, so no gap shows yet.
    EXPECT_TRUE(follow(read_packets(5)));
    EXPECT_EQ(follower.lost, 0u);
    ASSERT_EQ(ftsim_b_set_rate(nullptr, RATE), FTSIM_OK);
    // The first packet made after the restart shows the whole gap.
    EXPECT_TRUE(follow(read_packets(1)));
    EXPECT_EQ(follower.lost, lost);
}

TEST_F(StreamTest, HostPacketsAreCheckedAndTheirPayloadKept)
{
    open_b(0);
    /* The worked output packet: data 01 02 03, count 3, ID 5. */
    bytes first = host_packet({0x01, 0x02, 0x03}, 5);
    // Trailer bytes: status 0 at 1024 to 1027, sum 1 + 2 + 3 = 6 at 1028, ID 5 at 1029, length
    // word 0x8003 as 03 80, then zero fill levels.
    const bytes worked_trailer = {0x00, 0x00, 0x00, 0x00, 0x06, 0x05, 0x03, 0x80,
                                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    ASSERT_EQ(bytes(first.begin() + PACKET_DATA, first.end()), worked_trailer);

    bytes payload(2500);
    for (size_t i = 0; i < payload.size(); i++)
        payload[i] = static_cast<uint8_t>(i * 7);
    bytes wire = first;
    // 1024 + 1024 + 452 = 2500 bytes in three packets with IDs 6, 7 and 8, after 5.
    const size_t counts[] = {1024, 1024, 452};
    size_t at = 0;
    uint8_t id = 6;
    for (size_t count : counts) {
        bytes p = host_packet(bytes(payload.begin() + static_cast<std::ptrdiff_t>(at),
                                    payload.begin() + static_cast<std::ptrdiff_t>(at + count)),
                              id++);
        wire.insert(wire.end(), p.begin(), p.end());
        at += count;
    }
    // The 4160 bytes go out as 1000, 2000 and 1160, so packets are split across writes.
    for (size_t off = 0, piece = 1000; off < wire.size(); off += piece, piece = 2000)
        ASSERT_EQ(write_all(b, bytes(wire.begin() + static_cast<std::ptrdiff_t>(off),
                                     wire.begin() + static_cast<std::ptrdiff_t>(std::min(wire.size(), off + piece)))),
                  FT_OK);

    ftsim_b_stats s = stats();
    EXPECT_EQ(s.host_packets, 4u);
    // 3 + 2500 payload bytes: the valid counts only, not the zero padding.
    EXPECT_EQ(s.host_payload_bytes, 2503u);
    EXPECT_EQ(s.host_bad_checksum + s.host_bad_id + s.host_bad_length + s.host_bad_trailer, 0u);
    bytes kept(4000);
    kept.resize(ftsim_b_take_host_payload(nullptr, kept.data(), static_cast<uint32_t>(kept.size())));
    bytes expected = {0x01, 0x02, 0x03};
    expected.insert(expected.end(), payload.begin(), payload.end());
    EXPECT_EQ(kept, expected);
    // Taking drains the kept payload, so a second call gets nothing.
    EXPECT_EQ(ftsim_b_take_host_payload(nullptr, kept.data(), 1), 0u);
}

TEST_F(StreamTest, BadHostPacketsAreCountedAndTheirPayloadDropped)
{
    open_b(0);
    struct bad_case {
        const char *name;
        uint64_t ftsim_b_stats::*counter;
        void (*spoil)(bytes *);
    };
    // Each spoil changes one trailer field of an otherwise good packet: the ID spoil makes a jump
    // of one, 0x8401 claims a count of 1025, and bytes 1024 and 1036 fall in the status word and
    // the G fill level. The check sum covers the data only, so trailer spoils leave it right.
    const bad_case cases[] = {
        {"check sum", &ftsim_b_stats::host_bad_checksum, [](bytes *p) { (*p)[1028]++; }},
        {"ID jump", &ftsim_b_stats::host_bad_id, [](bytes *p) { (*p)[1029]++; }},
        {"no 0x8000", &ftsim_b_stats::host_bad_length, [](bytes *p) { (*p)[1031] = 0x00; }},
        {"count 1025", &ftsim_b_stats::host_bad_length, [](bytes *p) {
             (*p)[1030] = 0x01;
             (*p)[1031] = 0x84;
         }},
        {"status word", &ftsim_b_stats::host_bad_trailer, [](bytes *p) { (*p)[1024] = 1; }},
        {"fill level", &ftsim_b_stats::host_bad_trailer, [](bytes *p) { (*p)[1036] = 1; }},
    };
    uint8_t id = 1;
    for (const bad_case &c : cases) {
        ftsim_b_stats before = stats();
        bytes good = host_packet(bytes(10, 0x11), id++);
        bytes bad = host_packet(bytes(10, 0x22), id);
        c.spoil(&bad);
        // The next good packet goes on from the bad packet's ID, spoiled or not, so it is not
        // counted as an ID jump itself.
        id = bad[1029];
        id++;
        ASSERT_EQ(write_all(b, good), FT_OK);
        ASSERT_EQ(write_all(b, bad), FT_OK);
        ftsim_b_stats after = stats();
        EXPECT_EQ(after.*(c.counter) - before.*(c.counter), 1u) << c.name;
        EXPECT_EQ(after.host_packets - before.host_packets, 2u) << c.name;
        // Only the good packet's 10 bytes are kept.
        EXPECT_EQ(after.host_payload_bytes - before.host_payload_bytes, 10u) << c.name;
    }
    /* ID 0 is accepted whatever came before. */
    ftsim_b_stats before = stats();
    ASSERT_EQ(write_all(b, host_packet(bytes(4, 0x33), 0)), FT_OK);
    EXPECT_EQ(stats().host_bad_id, before.host_bad_id);
    bytes kept(200);
    kept.resize(ftsim_b_take_host_payload(nullptr, kept.data(), 200));
    // Six good packets of 10 bytes plus the 4 of the last make 64; none of the spoiled 0x22 bytes
    // is among them.
    EXPECT_EQ(kept.size(), 64u);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), 0x22), 0);
}

TEST_F(StreamTest, ThreeThreadsShareTheLibrary)
{
    open_b(FTSIM_RATE_HOST_PACE);
    FT_HANDLE a = open_channel("30012345A");
    // Counts the two worker threads still running; done_guard lowers it when a lambda exits, also
    // through a failed ASSERT that returns early, so the polling loop ends even when a worker
    // fails.
    std::atomic<int> running{2};
    struct done_guard {
        std::atomic<int> &count;
        ~done_guard() { count--; }
    };
    std::thread commands([&] {
        done_guard done{running};
        const bytes query = wire_query(0x10, {0xE0});
        for (int i = 0; i < 100; i++) {
            ASSERT_EQ(write_all(a, query), FT_OK);
            ASSERT_TRUE(valid_answer(read_bytes(a, 38), 0x10));
        }
    });
    // The stream thread checks its reads with its own follower, apart from the fixture's.
    std::thread stream([&] {
        done_guard done{running};
        stream_follower own;
        bytes buf(BATCH);
        for (int i = 0; i < 100; i++) {
            uint32_t got = 0;
            ASSERT_EQ(FT_Read(b, buf.data(), BATCH, &got), FT_OK);
            for (uint32_t off = 0; off < got; off += PACKET)
                ASSERT_TRUE(own.take(buf.data() + off));
        }
    });
    // The main thread calls control functions on both channels while the workers use them; length
    // word 0 keeps full 1024-byte packets as the stream thread's follower expects, and register 1
    // plays no part in the capability queries.
    while (running > 0) {
        ftsim_channel_info info = {};
        ftsim_b_stats s = {};
        EXPECT_EQ(ftsim_channel("30012345B", &info), FTSIM_OK);
        EXPECT_EQ(ftsim_b_stats_get(nullptr, &s), FTSIM_OK);
        EXPECT_EQ(ftsim_b_set_words(nullptr, 0, 0, 0), FTSIM_OK);
        EXPECT_EQ(ftsim_a_poke(nullptr, 1, 2), FTSIM_OK);
        std::this_thread::yield();
    }
    commands.join();
    stream.join();
    // Channel A was opened in this test, so it is closed here; b is closed by TearDown.
    EXPECT_EQ(FT_Close(a), FT_OK);
}

} // namespace
