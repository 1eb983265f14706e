// Ten seconds of the input stream at the bridge's rate, checked byte for byte
// through the C interface.  It runs alone (RUN_SERIAL): parallel tests would
// starve the threads that carry it.
#include <gtest/gtest.h>

#include <vector>

#include "device_support.h"

namespace {

const uint32_t kBridgeRate = 8000000;  // bytes per second, channel B in FIFO mode
const uint32_t kRunSeconds = 10;
// The thread sanitizer slows the library and the simulator so much that on a
// loaded machine they carry only a fraction of the bridge's rate; such a run
// looks for races over the same ten seconds at the module's default rate.
#ifdef __SANITIZE_THREAD__
const uint32_t kRate = 1000000;
#else
const uint32_t kRate = kBridgeRate;
#endif

// The log stays off: ten seconds of stream would fill it with Detail lines.
// The bridge's queue holds twice the run: on a loaded machine the threads
// that pace themselves by 1 ms pauses fall behind, and what matters here is
// that every byte the bridge delivers reaches the caller in order (how fast
// it gets there is measured in bench/).  It is sized before the open, since
// a change empties it.
class Stream : public DeviceTest {
protected:
    bool WithLog() const override { return false; }
    void SetUp() override
    {
        DeviceTest::SetUp();
        ASSERT_EQ(ftsim_set_queue_sizes(kSerialB.c_str(), 2 * kRunSeconds * kRate, 64u * 1024u), 0);
        ASSERT_EQ(VELTA3_Open(Handle, 0, nullptr), 0u);
    }
};

}  // namespace

TEST_F(Stream, TenSecondsAtTheBridgesRateArriveWhole)
{
    ClearStartOfStream(Handle);
    ftsim_b_set_rate(nullptr, kRate);
    ASSERT_EQ(VELTA3_StartStopDataBufferTransfer(Handle, 0, 1), 0u);
    StreamCheck check;
    std::vector<uint8_t> buffer(1 << 20);
    const auto start = std::chrono::steady_clock::now();
    auto drainWhile = [&](auto more) {
        while (more() && !HasFailure())
            if (Drain(Handle, check, buffer) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    drainWhile([&] { return MsSince(start) < kRunSeconds * 1000; });
    ftsim_b_set_rate(nullptr, 0);  // the module stops making packets
    ftsim_b_stats stats{};
    ASSERT_EQ(ftsim_b_stats_get(nullptr, &stats), 0);
    const uint64_t made = stats.stream_bytes - check.FirstIndex();
    EXPECT_GE(made, (kRunSeconds - 1) * uint64_t{kRate});
    // The rest may take long to come through: it is waited for while it comes.
    uint64_t checked = check.Checked();
    auto lastGain = std::chrono::steady_clock::now();
    drainWhile([&] {
        if (check.Checked() != checked) {
            checked = check.Checked();
            lastGain = std::chrono::steady_clock::now();
        }
        return checked < made && MsSince(lastGain) < kAnswerMs;
    });
    ftsim_channel_info info{};
    ASSERT_EQ(ftsim_channel(kSerialB.c_str(), &info), 0);
    EXPECT_EQ(info.rx_overflow_bytes, 0u) << "nothing lost in the bridge";
    EXPECT_EQ(Status(Handle), 0u);
    EXPECT_EQ(check.Checked(), made) << "every byte made arrived";
}
