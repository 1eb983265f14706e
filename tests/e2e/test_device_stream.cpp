// The input stream at the bridge's rate, checked byte for byte through the C
// interface.  It runs alone (RUN_SERIAL): parallel tests would starve the
// threads that carry it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_support.h"

namespace {

const uint32_t kBridgeRate = 8000000;  // bytes per second, channel B in FIFO mode
const uint32_t kModuleDefaultRate = 1000000;
const uint32_t kRunSeconds = 10;
// The thread sanitizer slows the library and the simulator so much that on a
// loaded machine they carry only a fraction of the bridge's rate; such a run
// looks for races over the same ten seconds at the module's default rate.
#ifdef __SANITIZE_THREAD__
const uint32_t kRate = kModuleDefaultRate;
#else
const uint32_t kRate = kBridgeRate;
#endif

// The log stays off: ten seconds of stream would fill it with Detail lines.
// The bridge's queue holds twice the run: on a loaded machine the threads
// that pace themselves by 1 ms pauses fall behind, and what matters here is
// that every byte the bridge delivers reaches the caller in order (how fast
// it gets there is measured in bench/).  It is sized before
// the open, since a change empties it.
class Stream : public DeviceTest {
protected:
    bool WithLog() const override { return false; }
    virtual uint32_t ReceiveQueue() const { return 2 * kRunSeconds * kRate; }
    void SetUp() override
    {
        DeviceTest::SetUp();
        ASSERT_EQ(ftsim_set_queue_sizes(kSerialB.c_str(), ReceiveQueue(), 64u * 1024u), 0);
        ASSERT_EQ(VELTA3_Open(Handle, 0, nullptr), 0u);
    }
    // Input running, at the given rate from a clean start.
    void StartStream(uint32_t rate)
    {
        ClearStartOfStream(Handle);
        ftsim_b_set_rate(nullptr, rate);
        ASSERT_EQ(VELTA3_StartStopDataBufferTransfer(Handle, 0, 1), 0u);
        Start = std::chrono::steady_clock::now();
    }
    // Reads the input ring into Check while more() holds.
    template <typename More>
    void DrainWhile(More more)
    {
        while (more() && !HasFailure())
            if (Drain(Handle, Check, Buffer) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Reads until the made bytes are all checked; the rest may take long to
    // come through on a loaded machine, so it is waited for while it comes.
    void DrainUntilChecked(uint64_t made)
    {
        uint64_t checked = Check.Checked();
        auto lastGain = std::chrono::steady_clock::now();
        DrainWhile([&] {
            if (Check.Checked() != checked) {
                checked = Check.Checked();
                lastGain = std::chrono::steady_clock::now();
            }
            return checked < made && MsSince(lastGain) < kAnswerMs;
        });
    }
    StreamCheck Check;
    std::vector<uint8_t> Buffer = std::vector<uint8_t>(1 << 20);
    std::chrono::steady_clock::time_point Start;
};

// A burst of 4000 bad packets and two seconds of good stream behind it,
// through a bridge whose receive queue holds 12 MiB, some 60 % of that:
// a slow machine (sanitizers, load) keeps up if the library moves 3 MB/s,
// but were each bad packet to cost the stream thread a pause of its own,
// the burst alone would hold the stream up for longer than the whole run.
// Under the thread sanitizer the stream runs at the slower rate (see kRate):
// there the test looks for races, and the plain build shows the loss.
const uint32_t kReceiveQueue = 12u << 20;
const uint32_t kBurstPerKind = 1000;
// Under wine on a loaded machine the library catches up with less than
// that, so the Windows build runs the burst at the slower rate as well.
#ifdef _WIN32
const uint32_t kBurstRate = kModuleDefaultRate;
#else
const uint32_t kBurstRate = kRate;
#endif
const uint64_t kAfterBurst = 2 * kBurstRate;  // stream bytes
const ftsim_bad_packet kBurstKinds[] = {FTSIM_BAD_CHECKSUM, FTSIM_BAD_STATUS_WORD, FTSIM_BAD_COUNT,
                                        FTSIM_BAD_ID_JUMP};
const uint32_t kFirstBadFlags = 2;  // a check-sum mismatch

class BadBurst : public Stream {
protected:
    uint32_t ReceiveQueue() const override { return kReceiveQueue; }
};

ftsim_b_stats StreamStats()
{
    ftsim_b_stats stats{};
    EXPECT_EQ(ftsim_b_stats_get(nullptr, &stats), 0);
    return stats;
}

}  // namespace

TEST_F(Stream, TenSecondsAtTheBridgesRateArriveWhole)
{
    ASSERT_NO_FATAL_FAILURE(StartStream(kRate));
    DrainWhile([&] { return MsSince(Start) < kRunSeconds * 1000; });
    ftsim_b_set_rate(nullptr, 0);  // the module stops making packets
    ftsim_b_stats stats{};
    ASSERT_EQ(ftsim_b_stats_get(nullptr, &stats), 0);
    const uint64_t made = stats.stream_bytes - Check.FirstIndex();
    EXPECT_GE(made, (kRunSeconds - 1) * uint64_t{kRate});
    DrainUntilChecked(made);
    ftsim_channel_info info{};
    ASSERT_EQ(ftsim_channel(kSerialB.c_str(), &info), 0);
    EXPECT_EQ(info.rx_overflow_bytes, 0u) << "nothing lost in the bridge";
    EXPECT_EQ(Status(Handle), 0u);
    EXPECT_EQ(Check.Checked(), made) << "every byte made arrived";
}

// Every bad packet loses its payload and is flagged as always; the good
// packets behind the burst all arrive, in order.
TEST_F(BadBurst, EveryGoodByteBehindABurstOfBadPacketsArrives)
{
    const uint64_t kBoundMs = 30000;
    ASSERT_NO_FATAL_FAILURE(StartStream(kBurstRate));
    DrainWhile([&] { return Check.Checked() < kBurstRate / 8 && MsSince(Start) < kBoundMs; });
    for (ftsim_bad_packet kind : kBurstKinds)
        ASSERT_EQ(ftsim_b_inject(nullptr, kind, kBurstPerKind), 0);
    const uint64_t burst = kBurstPerKind * std::size(kBurstKinds);
    uint64_t afterBurst = 0;  // stream index once the whole burst was made
    DrainWhile([&] {
        const ftsim_b_stats s = StreamStats();
        if (afterBurst == 0 && s.bad_made == burst)
            afterBurst = s.stream_bytes;
        return (afterBurst == 0 || s.stream_bytes < afterBurst + kAfterBurst) && MsSince(Start) < kBoundMs;
    });
    ftsim_b_set_rate(nullptr, 0);
    const ftsim_b_stats stats = StreamStats();
    ASSERT_EQ(stats.bad_made, burst);
    const uint64_t made = stats.stream_bytes - Check.FirstIndex();
    DrainUntilChecked(made);
    ftsim_channel_info info{};
    ASSERT_EQ(ftsim_channel(kSerialB.c_str(), &info), 0);
    EXPECT_EQ(info.rx_overflow_bytes, 0u) << "nothing lost in the bridge";
    EXPECT_EQ(Check.Checked(), made) << "every good byte made arrived";
    EXPECT_EQ(Status(Handle), VELTA3_GLOBAL_BAD_PACKET) << "a bad packet was received; nothing else";
    EXPECT_TRUE(Listed(Handle, "ED.ChybaPaketB=0x" + Hex8(kFirstBadFlags))) << "the first one latched";
}
