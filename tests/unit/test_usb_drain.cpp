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

TEST(UsbDrain, AQueueThatNeverDrainedIsLookedAtOnceAMillisecond)
{
    TUSB_Drain d;
    USB_DrainSeen(d, kStart, 0);
    USB_DrainWritten(d, 2 * kPacket);
    EXPECT_EQ(USB_DrainWaitUs(d, kStart), uint32_t{USB_DRAIN_UNKNOWN_WAIT_US});
    USB_DrainSeen(d, kStart + 100 * kUs, 2 * kPacket);
    EXPECT_EQ(USB_DrainWaitUs(d, kStart + 100 * kUs), uint32_t{USB_DRAIN_MAX_WAIT_US})
        << "a byte takes longer than the 100 us that took none";
    EXPECT_EQ(USB_DrainRoom(d), uint32_t{USB_DRAIN_MIN_ROOM});

    // Once it drains, the bound of an emptied queue takes over.
    USB_DrainSeen(d, kStart + 1100 * kUs, 0);
    EXPECT_NEAR(d.NsPerByte, 1e6 / 2080, 1e-9);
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

namespace {

// A queue draining 8 MB/s (125 ns a byte), kept at one packet by writes of
// what drained, each wait ending `lateUs` after its due time.
struct LateWaits {
    TUSB_Drain D = AfterTwoPackets(130, kPacket);
    uint64_t Now = kStart + 130 * kUs;

    void Wait(uint64_t lateUs, uint64_t waitUs = 130)
    {
        USB_DrainWaiting(D, Now, static_cast<uint32_t>(waitUs));
        Now += (waitUs + lateUs) * kUs;
        USB_DrainWritten(D, static_cast<uint32_t>((waitUs + lateUs) * 8));
        USB_DrainSeen(D, Now, kPacket);
    }
};

}  // namespace

TEST(UsbDrain, TheRoomIsOnePacketPlusTheDrainOfTheLatestLateWake)
{
    LateWaits w;
    EXPECT_EQ(USB_DrainRoom(w.D), kPacket) << "no wait yet";
    w.Wait(0);
    EXPECT_EQ(USB_DrainRoom(w.D), kPacket);
    w.Wait(500);
    EXPECT_EQ(USB_DrainRoom(w.D), kPacket + 4000) << "500 us at 125 ns a byte";
    w.Wait(100);
    EXPECT_EQ(USB_DrainRoom(w.D), kPacket + 4000) << "the latest lateness is kept";

    // A wait that a neighbour ended early was not late.
    USB_DrainWaiting(w.D, w.Now, 1000);
    w.Now += 200 * kUs;
    USB_DrainWritten(w.D, 200 * 8);
    USB_DrainSeen(w.D, w.Now, kPacket);
    EXPECT_EQ(USB_DrainRoom(w.D), kPacket + 4000);

    // The wait counts down to the room: 2 packets over it drain in 260 us.
    USB_DrainWritten(w.D, 2 * kPacket + 4000);
    EXPECT_EQ(USB_DrainWaitUs(w.D, w.Now), 260u);
}

TEST(UsbDrain, ALateWakeIsForgottenAfterAQuarterToHalfASecond)
{
    LateWaits w;
    w.Wait(500);
    const uint64_t lateAt = w.Now;
    while (w.Now - lateAt < 250000 * kUs) {
        w.Wait(0, 1000);
        ASSERT_EQ(USB_DrainRoom(w.D), kPacket + 4000) << "within a quarter second";
    }
    while (w.Now - lateAt < 500000 * kUs)
        w.Wait(0, 1000);
    w.Wait(0, 1000);
    EXPECT_EQ(USB_DrainRoom(w.D), kPacket) << "gone after half a second";

    // Also when no wait came for a long time.
    w.Wait(500);
    w.Now += 600000 * kUs;
    USB_DrainSeen(w.D, w.Now, 0);
    EXPECT_EQ(USB_DrainRoom(w.D), kPacket);
}

TEST(UsbDrain, TheRoomIsBoundedInPacketsAndInDrainTime)
{
    struct Case {
        const char *What;
        uint32_t DrainUs;  // of two packets
        uint64_t LateUs;
        uint32_t Room;
    };
    const Case cases[] = {
        {"8 MB/s, 10 ms late: 2 ms of drain", 260, 10000, 16000},
        {"40 MB/s, 10 ms late: 16 packets", 52, 10000, 16 * kPacket},
        {"40 MB/s, 100 us late", 52, 100, kPacket + 4000},
        {"a slow bridge (20 ms a packet) keeps one packet", 40000, 10000, kPacket},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        const uint64_t start = kStart + 20000 * kUs;  // after the late wait began
        TUSB_Drain d;
        USB_DrainSeen(d, start, 0);
        USB_DrainWritten(d, 3 * kPacket);
        const uint64_t seen = start + c.DrainUs * kUs;
        USB_DrainWaiting(d, seen - (c.LateUs + 10) * kUs, 10);
        USB_DrainSeen(d, seen, kPacket);
        EXPECT_EQ(USB_DrainRoom(d), c.Room);
    }
}
