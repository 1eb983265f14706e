// Ten seconds of the input stream at the bridge's rate, checked byte for byte
// through the C interface.  It runs alone (RUN_SERIAL): parallel tests would
// starve the threads that carry it.
#include <gtest/gtest.h>

#include <vector>

#include "device_support.h"

namespace {

const uint32_t kBridgeRate = 8000000;  // bytes per second, channel B in FIFO mode
const uint32_t kRunSeconds = 10;

// The log stays off: ten seconds of stream would fill it with Detail lines.
// The bridge's queue holds the whole run: on a loaded machine the threads
// that pace themselves by 1 ms pauses fall behind for a while, and what
// matters here is that every byte the bridge delivers reaches the caller in
// order (how fast it gets there is measured in bench/).  It is sized before
// the open, since a change empties it.
class Stream : public DeviceTest {
protected:
    bool WithLog() const override { return false; }
    void SetUp() override
    {
        DeviceTest::SetUp();
        ASSERT_EQ(ftsim_set_queue_sizes(kSerialB.c_str(), kRunSeconds * kBridgeRate + kBridgeRate, 64u * 1024u), 0);
        ASSERT_EQ(VELTA3_Open(Handle, 0, nullptr), 0u);
    }
};

}  // namespace

TEST_F(Stream, TenSecondsAtTheBridgesRateArriveWhole)
{
    ClearStartOfStream(Handle);
    ftsim_b_set_rate(nullptr, kBridgeRate);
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
    EXPECT_GE(made, (kRunSeconds - 1) * uint64_t{kBridgeRate});
    drainWhile([&] { return check.Checked() < made && MsSince(start) < 6 * kRunSeconds * 1000; });
    ftsim_channel_info info{};
    ASSERT_EQ(ftsim_channel(kSerialB.c_str(), &info), 0);
    EXPECT_EQ(info.rx_overflow_bytes, 0u) << "nothing lost in the bridge";
    EXPECT_EQ(Status(Handle), 0u);
    EXPECT_EQ(check.Checked(), made) << "every byte made arrived";
}
