// The pace of the bridge's transmit queue, learnt from its levels, and the
// wait it gives the output writes.
#include <gtest/gtest.h>

#include "usb/USB_Drain.h"

namespace {

constexpr uint64_t kUs = 1000;  // ns
constexpr uint64_t kStart = 5000 * kUs;
constexpr uint32_t kPacket = 1040;

// A queue seen empty, two packets written, and seen again after `us` with
// `level` bytes left.
TUSB_Drain AfterTwoPackets(uint64_t us, uint32_t level)
{
    TUSB_Drain d;
    USB_DrainSeen(d, kStart, 0);
    USB_DrainWritten(d, 2 * kPacket);
    USB_DrainSeen(d, kStart + us * kUs, level);
    return d;
}

}  // namespace

TEST(UsbDrain, UnknownPaceWaitsTheFirstGuessAndAQueueWithRoomNone)
{
    TUSB_Drain d;
    USB_DrainSeen(d, kStart, 0);
    EXPECT_EQ(USB_DrainWaitUs(d, kStart), 0u);
    USB_DrainWritten(d, kPacket);
    EXPECT_EQ(USB_DrainWaitUs(d, kStart), 0u) << "one packet queued leaves room for the next";
    USB_DrainWritten(d, kPacket);
    EXPECT_EQ(USB_DrainWaitUs(d, kStart), uint32_t{USB_DRAIN_UNKNOWN_WAIT_US});
}

TEST(UsbDrain, APartlyDrainedQueueGivesThePaceAndTheWaitToOnePacket)
{
    TUSB_Drain d = AfterTwoPackets(130, kPacket);  // 8 MB/s: 125 ns a byte
    EXPECT_DOUBLE_EQ(d.NsPerByte, 125.0);
    EXPECT_EQ(USB_DrainWaitUs(d, kStart + 130 * kUs), 0u);
    USB_DrainWritten(d, kPacket);
    EXPECT_EQ(USB_DrainWaitUs(d, kStart + 130 * kUs), 130u);
    EXPECT_EQ(USB_DrainWaitUs(d, kStart + 160 * kUs), 100u) << "counted from the query, not the wait";

    // The next sample is averaged with what was learnt.
    USB_DrainSeen(d, kStart + 330 * kUs, kPacket);  // 1040 bytes in 200 us
    EXPECT_DOUBLE_EQ(d.NsPerByte, (125.0 + 1e5 / 520) / 2);
}

TEST(UsbDrain, TheWaitIsBounded)
{
    TUSB_Drain slow = AfterTwoPackets(20000, kPacket);  // 52 kB/s: 20 ms a packet
    USB_DrainWritten(slow, kPacket);
    EXPECT_EQ(USB_DrainWaitUs(slow, kStart + 20000 * kUs), uint32_t{USB_DRAIN_MAX_WAIT_US});

    TUSB_Drain late = AfterTwoPackets(130, kPacket);
    USB_DrainWritten(late, kPacket);
    EXPECT_EQ(USB_DrainWaitUs(late, kStart + 900 * kUs), uint32_t{USB_DRAIN_MIN_WAIT_US})
        << "a queue behind its estimate is looked at again soon, not at once";
}

TEST(UsbDrain, AnEmptiedQueueOnlyBoundsThePace)
{
    // Two packets gone within 1 ms: at most 480 ns a byte, nothing faster known.
    TUSB_Drain d = AfterTwoPackets(130, kPacket);
    USB_DrainSeen(d, kStart + 1130 * kUs, 0);
    EXPECT_DOUBLE_EQ(d.NsPerByte, 125.0);

    TUSB_Drain first = AfterTwoPackets(1000, 0);
    EXPECT_NEAR(first.NsPerByte, 1e6 / 2080, 1e-9);
    USB_DrainWritten(first, 2 * kPacket);
    USB_DrainSeen(first, kStart + 1130 * kUs, 0);  // faster than that bound
    EXPECT_NEAR(first.NsPerByte, 130e3 / 2080, 1e-9);
}

TEST(UsbDrain, AStalledQueueSlowsThePaceAndAShortSampleTeachesNothing)
{
    TUSB_Drain d = AfterTwoPackets(130, kPacket);
    USB_DrainSeen(d, kStart + 150 * kUs, kPacket - 100);  // 20 us: too short to learn from
    EXPECT_DOUBLE_EQ(d.NsPerByte, 125.0);
    USB_DrainSeen(d, kStart + 300 * kUs, kPacket - 100);
    EXPECT_DOUBLE_EQ(d.NsPerByte, (125.0 + 170e3 / 100) / 2) << "the short sample counts in the long one";
    USB_DrainSeen(d, kStart + 400 * kUs, kPacket - 100);
    EXPECT_DOUBLE_EQ(d.NsPerByte, (125.0 + 170e3 / 100)) << "nothing taken in 100 us";
}
