/* Channel semantics: time-outs, queue levels, drain rate, purge, overflow,
 * recorded configuration and injected call faults. */
#include "sim_support.h"

#include <functional>

namespace {

using ChannelTest = SimTest;

// Writing this query to a channel makes the simulated module queue a reply of CAPABILITY_ANSWER
// bytes, as the tests below rely on.
const bytes CAPABILITY_QUERY = {0xFF, 0xF8, 0x10, 0xE0, 0xF7, 0x00, 0x0F, 0xF9, 0xFF};
// The byte length of that reply. Buffer sizes, wait thresholds and the overflow arithmetic below
// are all derived from it.
constexpr size_t CAPABILITY_ANSWER = 38;

// Returns a zeroed record if the serial is unknown, because it uses EXPECT rather than ASSERT.
ftsim_channel_info channel_info(const char *serial)
{
    ftsim_channel_info info = {};
    EXPECT_EQ(ftsim_channel(serial, &info), FTSIM_OK);
    return info;
}

TEST_F(ChannelTest, ReadWaitsForItsTimeOutThenReturnsOkWithWhatCame)
{
    // With channel B silent, every read can only end by its time-out.
    ASSERT_EQ(ftsim_b_set_rate(nullptr, 0), FTSIM_OK);
    FT_HANDLE b = open_channel("30012345B");
    // A time-out of 0 must return at once. The others must wait at least 99% of the set time and
    // less than the time plus kAnswerMs, leaving slack for clock rounding and scheduling.
    for (uint32_t timeout : {0u, 20u, 60u}) {
        ASSERT_EQ(FT_SetTimeouts(b, timeout, 0), FT_OK);
        uint8_t buf[100];
        // Preset to 99 so that a result of 0 proves the count was written.
        uint32_t got = 99;
        auto t0 = test_clock::now();
        ASSERT_EQ(FT_Read(b, buf, sizeof buf, &got), FT_OK);
        double waited = ms_since(t0);
        EXPECT_EQ(got, 0u);
        EXPECT_GE(waited, timeout * 0.99) << timeout;
        EXPECT_LT(waited, timeout + kAnswerMs) << timeout;
    }
    EXPECT_EQ(FT_Close(b), FT_OK);
}

TEST_F(ChannelTest, ReadReturnsAsSoonAsTheWholeCountHasCome)
{
    /* A time-out far beyond any delay of a loaded machine. */
    FT_HANDLE a = open_channel("30012345A", 3 * kAnswerMs);
    ASSERT_EQ(write_all(a, CAPABILITY_QUERY), FT_OK);
    uint8_t buf[CAPABILITY_ANSWER + 10];
    uint32_t got = 0;
    auto t0 = test_clock::now();
    // Asking for exactly the reply length lets the read return the moment all 38 bytes are there,
    // long before the 3 * kAnswerMs time-out.
    ASSERT_EQ(FT_Read(a, buf, CAPABILITY_ANSWER, &got), FT_OK);
    EXPECT_EQ(got, CAPABILITY_ANSWER);
    EXPECT_LT(ms_since(t0), kAnswerMs);
    /* Asking for more than will come waits the time-out and gives what is there. */
    ASSERT_EQ(write_all(a, CAPABILITY_QUERY), FT_OK);
    // With a 30 ms time-out, a request for 48 bytes waits it out and then returns the 38 bytes
    // that came.
    ASSERT_EQ(FT_SetTimeouts(a, 30, 0), FT_OK);
    ASSERT_EQ(FT_Read(a, buf, sizeof buf, &got), FT_OK);
    EXPECT_EQ(got, CAPABILITY_ANSWER);
    EXPECT_EQ(FT_Close(a), FT_OK);
}

TEST_F(ChannelTest, ConfigurationCallsAreRecordedUntilTheNextOpen)
{
    FT_HANDLE a = open_channel("30012345A");
    ASSERT_EQ(FT_SetUSBParameters(a, 65536, 32768), FT_OK);
    ASSERT_EQ(FT_SetTimeouts(a, 1, 7), FT_OK);
    ASSERT_EQ(FT_SetFlowControl(a, FT_FLOW_RTS_CTS, 0x11, 0x13), FT_OK);
    ASSERT_EQ(FT_SetLatencyTimer(a, 2), FT_OK);
    ASSERT_EQ(FT_SetBitMode(a, 0xFF, 0x40), FT_OK);
    // Purging RX and TX together counts one purge of each queue, and the TX purge after it adds
    // one more, giving purges_rx 1 and purges_tx 2.
    ASSERT_EQ(FT_Purge(a, FT_PURGE_RX | FT_PURGE_TX), FT_OK);
    ASSERT_EQ(FT_Purge(a, FT_PURGE_TX), FT_OK);
    uint8_t latency = 0;
    ASSERT_EQ(FT_GetLatencyTimer(a, &latency), FT_OK);
    EXPECT_EQ(latency, 2);

    ftsim_channel_info info = channel_info("30012345A");
    EXPECT_TRUE(info.open);
    EXPECT_EQ(info.usb_in_size, 65536u);
    EXPECT_EQ(info.usb_out_size, 32768u);
    EXPECT_EQ(info.read_timeout, 1u);
    EXPECT_EQ(info.write_timeout, 7u);
    EXPECT_EQ(info.flow_control, FT_FLOW_RTS_CTS);
    EXPECT_EQ(info.xon, 0x11);
    EXPECT_EQ(info.xoff, 0x13);
    EXPECT_EQ(info.latency_timer, 2);
    EXPECT_EQ(info.bit_mask, 0xFF);
    EXPECT_EQ(info.bit_mode, 0x40);
    EXPECT_EQ(info.purges_rx, 1u);
    EXPECT_EQ(info.purges_tx, 2u);
    EXPECT_EQ(info.calls[FTSIM_CALL_PURGE], 2u);
    EXPECT_EQ(info.calls[FTSIM_CALL_SET_TIMEOUTS], 2u); /* open_channel sets them too */

    ASSERT_EQ(FT_Close(a), FT_OK);
    // Closing clears the open mark.
    EXPECT_FALSE(channel_info("30012345A").open);
    FT_HANDLE again = nullptr;
    // Reopening starts the recorded settings over, with USB size 0, latency 16 and purge counts 0.
    // The per-call counters are kept, so the opens add up to 2, from open_channel and this call.
    ASSERT_EQ(FT_Open(0, &again), FT_OK);
    info = channel_info("30012345A");
    EXPECT_EQ(info.usb_in_size, 0u);
    EXPECT_EQ(info.latency_timer, 16);
    EXPECT_EQ(info.purges_rx, 0u);
    EXPECT_EQ(info.calls[FTSIM_CALL_OPEN], 2u);
    EXPECT_EQ(FT_Close(again), FT_OK);
}

TEST_F(ChannelTest, StatusReportsBothQueuesAndTheTransmitQueueDrainsAtItsRate)
{
    constexpr uint32_t RATE = 1000;
    // The transmit queue drains at 1000 bytes a second, so 1000 bytes should take about one second
    // to leave it.
    ASSERT_EQ(ftsim_set_tx_rate("30012345A", RATE), FTSIM_OK);
    FT_HANDLE a = open_channel("30012345A");
    const bytes filler(RATE, 0x00); /* no query: nothing answers */
    auto t0 = test_clock::now();
    ASSERT_EQ(write_all(a, filler), FT_OK);
    uint32_t rx = 99, tx = 0, ev = 99;
    ASSERT_EQ(FT_GetStatus(a, &rx, &tx, &ev), FT_OK);
    EXPECT_EQ(rx, 0u);
    // At most the elapsed share of the rate can have drained; after 5 ms, for example, no more
    // than 5 bytes have left, so tx must still be at least 995.
    EXPECT_GE(static_cast<double>(tx), RATE - ms_since(t0) * RATE / 1000); /* no faster than the rate */
    EXPECT_LE(tx, RATE);
    EXPECT_EQ(ev, 0u);
    // The queue is polled every 20 ms, and the 20 s cap ends the loop if draining stalls.
    while (tx > 0 && ms_since(t0) < 20000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(FT_GetStatus(a, &rx, &tx, &ev), FT_OK);
    }
    EXPECT_EQ(tx, 0u);
    EXPECT_GE(ms_since(t0), 990.0); /* 1000 bytes at 1000 bytes a second */

    // Only once the queue is empty is the query sent, and rx is polled until the full reply is
    // counted. FT_GetQueueStatus must then agree with the rx level from FT_GetStatus.
    ASSERT_EQ(write_all(a, CAPABILITY_QUERY), FT_OK);
    while (rx < CAPABILITY_ANSWER && ms_since(t0) < 20000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(FT_GetStatus(a, &rx, &tx, &ev), FT_OK);
    }
    EXPECT_EQ(rx, CAPABILITY_ANSWER);
    uint32_t queued = 0;
    ASSERT_EQ(FT_GetQueueStatus(a, &queued), FT_OK);
    EXPECT_EQ(queued, CAPABILITY_ANSWER);
    EXPECT_EQ(FT_Close(a), FT_OK);
}

TEST_F(ChannelTest, WriteTakesWhatFitsByItsTimeOut)
{
    // The transmit queue holds only 100 bytes and drains at 1000 bytes a second, roughly 1 byte
    // per millisecond, so a 1000-byte write cannot finish within its 50 ms write time-out.
    ASSERT_EQ(ftsim_set_queue_sizes("30012345A", 4096, 100), FTSIM_OK);
    ASSERT_EQ(ftsim_set_tx_rate("30012345A", 1000), FTSIM_OK);
    FT_HANDLE a = open_channel("30012345A", 1, 50);
    bytes data(1000, 0x00);
    uint32_t put = 0;
    auto t0 = test_clock::now();
    ASSERT_EQ(FT_Write(a, data.data(), 1000, &put), FT_OK);
    double waited = ms_since(t0);
    EXPECT_GE(waited, 49.0);
    EXPECT_GE(put, 100u);
    // For example, if the write returns after 52 ms, put lies between 100 and 153.
    EXPECT_LE(put, 100 + waited + 1); /* the queue plus what drained meanwhile */
    // Both the module-side count and the channel's bytes_written equal put, so nothing beyond the
    // reported amount went out.
    EXPECT_EQ(ftsim_a_host_bytes(nullptr, nullptr, 0), put);
    EXPECT_EQ(channel_info("30012345A").bytes_written, put);
    EXPECT_EQ(FT_Close(a), FT_OK);
}

TEST_F(ChannelTest, PurgeEmptiesTheQueuesItNames)
{
    // At 1 byte a second, the query is still almost entirely in the transmit queue when it is
    // purged.
    ASSERT_EQ(ftsim_set_tx_rate("30012345A", 1), FTSIM_OK);
    FT_HANDLE a = open_channel("30012345A");
    ASSERT_EQ(write_all(a, CAPABILITY_QUERY), FT_OK);
    ASSERT_EQ(FT_Purge(a, FT_PURGE_TX), FT_OK);
    uint32_t rx = 0, tx = 99, ev = 0;
    ASSERT_EQ(FT_GetStatus(a, &rx, &tx, &ev), FT_OK);
    EXPECT_EQ(tx, 0u);
    // The 150 ms wait gives any unpurged bytes time to reach the module before its statistics are
    // read.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ftsim_a_stats stats = {};
    ASSERT_EQ(ftsim_a_stats_get(nullptr, &stats), FTSIM_OK);
    EXPECT_EQ(stats.queries, 0u); /* the purged query never reached the module */

    // With rate 0, the reply is already queued by the time write_all returns, as the GetStatus
    // call right after it shows.
    ASSERT_EQ(ftsim_set_tx_rate("30012345A", 0), FTSIM_OK);
    ASSERT_EQ(write_all(a, CAPABILITY_QUERY), FT_OK);
    ASSERT_EQ(FT_GetStatus(a, &rx, &tx, &ev), FT_OK);
    EXPECT_EQ(rx, CAPABILITY_ANSWER);
    ASSERT_EQ(FT_Purge(a, FT_PURGE_RX), FT_OK);
    ASSERT_EQ(FT_GetStatus(a, &rx, &tx, &ev), FT_OK);
    EXPECT_EQ(rx, 0u);
    EXPECT_EQ(FT_Close(a), FT_OK);
}

TEST_F(ChannelTest, FullReceiveQueueCountsWhatWasLost)
{
    // The receive queue holds 50 bytes, so two replies of 38 bytes each, 76 in all, overflow by
    // 26.
    ASSERT_EQ(ftsim_set_queue_sizes("30012345A", 50, 4096), FTSIM_OK);
    FT_HANDLE a = open_channel("30012345A");
    ASSERT_EQ(write_all(a, CAPABILITY_QUERY), FT_OK);
    ASSERT_EQ(write_all(a, CAPABILITY_QUERY), FT_OK);
    ftsim_channel_info info = channel_info("30012345A");
    EXPECT_EQ(info.rx_queued, 50u);
    EXPECT_EQ(info.rx_overflow_bytes, 2 * CAPABILITY_ANSWER - 50);
    // The kept 50 bytes are the earliest ones, so the first 38 form a whole valid reply and the
    // later bytes are the ones dropped.
    bytes got = read_bytes(a, 50);
    ASSERT_EQ(got.size(), 50u);
    EXPECT_TRUE(valid_answer(bytes(got.begin(), got.begin() + CAPABILITY_ANSWER), 0x10));
    EXPECT_EQ(FT_Close(a), FT_OK);
}

// Pairs a fault selector with a call that exercises it, so one loop can test faults on every
// channel call.
struct call_case {
    ftsim_call call;
    const char *name;
    std::function<FT_STATUS(FT_HANDLE)> invoke;
};

std::vector<call_case> channel_calls()
{
    // The buffers are static so the lambdas need no captures and their pointers stay valid after
    // this function returns. Every case shares them.
    static uint8_t buf[16];
    static uint32_t u;
    static uint8_t latency;
    return {
        {FTSIM_CALL_READ, "Read", [](FT_HANDLE h) { return FT_Read(h, buf, 4, &u); }},
        {FTSIM_CALL_WRITE, "Write", [](FT_HANDLE h) { return FT_Write(h, buf, 4, &u); }},
        {FTSIM_CALL_GET_STATUS, "GetStatus", [](FT_HANDLE h) { return FT_GetStatus(h, &u, &u, &u); }},
        {FTSIM_CALL_GET_QUEUE_STATUS, "GetQueueStatus", [](FT_HANDLE h) { return FT_GetQueueStatus(h, &u); }},
        {FTSIM_CALL_PURGE, "Purge", [](FT_HANDLE h) { return FT_Purge(h, FT_PURGE_RX | FT_PURGE_TX); }},
        {FTSIM_CALL_RESET_DEVICE, "ResetDevice", [](FT_HANDLE h) { return FT_ResetDevice(h); }},
        {FTSIM_CALL_SET_TIMEOUTS, "SetTimeouts", [](FT_HANDLE h) { return FT_SetTimeouts(h, 1, 0); }},
        {FTSIM_CALL_SET_FLOW_CONTROL, "SetFlowControl",
         [](FT_HANDLE h) { return FT_SetFlowControl(h, FT_FLOW_RTS_CTS, 0x11, 0x13); }},
        {FTSIM_CALL_SET_USB_PARAMETERS, "SetUSBParameters",
         [](FT_HANDLE h) { return static_cast<FT_STATUS>(FT_SetUSBParameters(h, 65536, 65536)); }},
        {FTSIM_CALL_SET_LATENCY_TIMER, "SetLatencyTimer",
         [](FT_HANDLE h) { return static_cast<FT_STATUS>(FT_SetLatencyTimer(h, 2)); }},
        {FTSIM_CALL_GET_LATENCY_TIMER, "GetLatencyTimer",
         [](FT_HANDLE h) { return static_cast<FT_STATUS>(FT_GetLatencyTimer(h, &latency)); }},
        {FTSIM_CALL_SET_BIT_MODE, "SetBitMode", [](FT_HANDLE h) { return FT_SetBitMode(h, 0, 0); }},
        {FTSIM_CALL_GET_DRIVER_VERSION, "GetDriverVersion", [](FT_HANDLE h) { return FT_GetDriverVersion(h, &u); }},
    };
}

TEST_F(ChannelTest, InjectedFaultHitsOnceOrFromThenOnAndOnlyItsChannel)
{
    FT_HANDLE a = open_channel("30012345A");
    FT_HANDLE b = open_channel("30012345B");
    const FT_STATUS statuses[] = {FT_IO_ERROR, FT_OTHER_ERROR, FT_DEVICE_NOT_FOUND, FT_INSUFFICIENT_RESOURCES};
    size_t k = 0;
    for (const call_case &c : channel_calls()) {
        // Statuses rotate through the four values, so case 0 gets FT_IO_ERROR, case 1
        // FT_OTHER_ERROR, and case 4 FT_IO_ERROR again.
        FT_STATUS st = statuses[k++ % std::size(statuses)];
        ASSERT_EQ(ftsim_fault("30012345A", c.call, FTSIM_ONCE, st), FTSIM_OK);
        // The fault is armed on A only, so B passes first and does not use it up; A then fails
        // exactly once.
        EXPECT_EQ(c.invoke(b), FT_OK) << c.name << " on the other channel";
        EXPECT_EQ(c.invoke(a), st) << c.name;
        EXPECT_EQ(c.invoke(a), FT_OK) << c.name << " after the one fault";

        // A null serial applies the fault to every channel; FTSIM_ALWAYS makes each call fail
        // until the fault is removed.
        ASSERT_EQ(ftsim_fault(nullptr, c.call, FTSIM_ALWAYS, st), FTSIM_OK);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(c.invoke(a), st) << c.name;
            EXPECT_EQ(c.invoke(b), st) << c.name;
        }
        // A mode of 0 removes the fault for this call.
        ASSERT_EQ(ftsim_fault(nullptr, c.call, 0, st), FTSIM_OK);
        EXPECT_EQ(c.invoke(a), FT_OK) << c.name << " after removal";
    }
    EXPECT_EQ(FT_Close(a), FT_OK);
    EXPECT_EQ(FT_Close(b), FT_OK);
}

TEST_F(ChannelTest, AFaultAfterSomeCallsLetsThemPassFirst)
{
    FT_HANDLE a = open_channel("30012345A");
    uint32_t rx = 0, tx = 0, ev = 0;
    // The skip count of 2 lets two calls pass; the third fails, and FTSIM_ONCE lets the fourth
    // pass again.
    ASSERT_EQ(ftsim_fault_after("30012345A", FTSIM_CALL_GET_STATUS, 2, FTSIM_ONCE, FT_IO_ERROR), FTSIM_OK);
    EXPECT_EQ(FT_GetStatus(a, &rx, &tx, &ev), FT_OK);
    EXPECT_EQ(FT_GetStatus(a, &rx, &tx, &ev), FT_OK);
    EXPECT_EQ(FT_GetStatus(a, &rx, &tx, &ev), FT_IO_ERROR);
    EXPECT_EQ(FT_GetStatus(a, &rx, &tx, &ev), FT_OK);
    EXPECT_EQ(FT_Close(a), FT_OK);
}

TEST_F(ChannelTest, FailedCallWritesNothing)
{
    FT_HANDLE a = open_channel("30012345A");
    ASSERT_EQ(write_all(a, CAPABILITY_QUERY), FT_OK);
    ASSERT_EQ(ftsim_fault(nullptr, FTSIM_CALL_GET_STATUS, FTSIM_ONCE, FT_IO_ERROR), FTSIM_OK);
    ASSERT_EQ(ftsim_fault(nullptr, FTSIM_CALL_READ, FTSIM_ONCE, FT_IO_ERROR), FTSIM_OK);
    // Every output is preset to 7, so a sum of 28 and an untouched buf[0] prove the failed calls
    // wrote nothing.
    uint32_t rx = 7, tx = 7, ev = 7, got = 7;
    uint8_t buf[CAPABILITY_ANSWER] = {};
    EXPECT_EQ(FT_GetStatus(a, &rx, &tx, &ev), FT_IO_ERROR);
    EXPECT_EQ(FT_Read(a, buf, sizeof buf, &got), FT_IO_ERROR);
    EXPECT_EQ(rx + tx + ev + got, 28u);
    EXPECT_EQ(buf[0], 0);
    ASSERT_EQ(FT_Read(a, buf, sizeof buf, &got), FT_OK); /* the answer is still there */
    EXPECT_EQ(got, CAPABILITY_ANSWER);
    EXPECT_EQ(FT_Close(a), FT_OK);
}

TEST_F(ChannelTest, OpenAndCloseFaults)
{
    FT_HANDLE h = nullptr;
    // A failed open leaves the channel closed, and the next open succeeds.
    ASSERT_EQ(ftsim_fault("30012345B", FTSIM_CALL_OPEN, FTSIM_ONCE, FT_DEVICE_NOT_OPENED), FTSIM_OK);
    EXPECT_EQ(FT_Open(1, &h), FT_DEVICE_NOT_OPENED);
    EXPECT_FALSE(channel_info("30012345B").open);
    ASSERT_EQ(FT_Open(1, &h), FT_OK);

    ASSERT_EQ(ftsim_fault(nullptr, FTSIM_CALL_CLOSE, FTSIM_ONCE, FT_IO_ERROR), FTSIM_OK);
    EXPECT_EQ(FT_Close(h), FT_IO_ERROR);
    EXPECT_TRUE(channel_info("30012345B").open); /* a failed close keeps the channel open */
    EXPECT_EQ(FT_Close(h), FT_OK);

    // This status makes FT_Open report FT_OK yet return an all-ones handle without opening the
    // channel, and calls on that handle are refused.
    ASSERT_EQ(ftsim_fault(nullptr, FTSIM_CALL_OPEN, FTSIM_ONCE, FTSIM_STATUS_INVALID_HANDLE_VALUE), FTSIM_OK);
    ASSERT_EQ(FT_Open(0, &h), FT_OK);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(h), ~uintptr_t{0});
    EXPECT_FALSE(channel_info("30012345A").open);
    uint32_t u = 0;
    EXPECT_EQ(FT_GetStatus(h, &u, &u, &u), FT_INVALID_HANDLE);
}

TEST_F(ChannelTest, ListAndVersionCallFaults)
{
    FT_DeviceListInfoNode nodes[2];
    uint32_t u = 0;
    const std::vector<std::pair<ftsim_call, std::function<FT_STATUS()>>> calls = {
        {FTSIM_CALL_CREATE_DEVICE_INFO_LIST, [&] { return FT_CreateDeviceInfoList(&u); }},
        {FTSIM_CALL_GET_DEVICE_INFO_LIST, [&] { return FT_GetDeviceInfoList(nodes, &u); }},
        {FTSIM_CALL_GET_DEVICE_INFO_DETAIL,
         [&] { return FT_GetDeviceInfoDetail(0, &u, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }},
        {FTSIM_CALL_LIST_DEVICES, [&] { return FT_ListDevices(&u, nullptr, 0x80000000u); }},
        {FTSIM_CALL_GET_LIBRARY_VERSION, [&] { return FT_GetLibraryVersion(&u); }},
    };
    // The scan comes first so the detail call by index 0 has an entry to answer from.
    ASSERT_EQ(FT_CreateDeviceInfoList(&u), FT_OK);
    for (const auto &c : calls) {
        ASSERT_EQ(ftsim_fault(nullptr, c.first, FTSIM_ONCE, FT_OTHER_ERROR), FTSIM_OK);
        EXPECT_EQ(c.second(), FT_OTHER_ERROR) << c.first;
        EXPECT_EQ(c.second(), FT_OK) << c.first;
    }
    // An ALWAYS fault is armed and then removed by ftsim_clear_faults, so the next call passes.
    ASSERT_EQ(ftsim_fault(nullptr, FTSIM_CALL_GET_LIBRARY_VERSION, FTSIM_ALWAYS, FT_IO_ERROR), FTSIM_OK);
    ftsim_clear_faults();
    EXPECT_EQ(FT_GetLibraryVersion(&u), FT_OK);
    // FTSIM_CALL_COUNT is not accepted as a call to fault and is refused with FTSIM_EINVAL.
    EXPECT_EQ(ftsim_fault(nullptr, FTSIM_CALL_COUNT, 1, FT_IO_ERROR), FTSIM_EINVAL);
}

} // namespace
