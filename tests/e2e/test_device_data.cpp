// The host rings, the data thread and the six data exports, through the C
// interface against the simulated module's stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "device_support.h"

namespace {

typedef std::vector<uint8_t> Bytes;

const uint32_t kRing = 20u * 1024u * 1024u;
// Bytes per second of a stream that the threads keep up with however loaded
// the machine: where a test follows the stream, a packet the bridge loses
// would break it.
const uint32_t kSteadyRate = 100000;

Bytes Pattern(size_t n, uint32_t seed)
{
    Bytes b(n);
    uint32_t x = seed;
    for (uint8_t &byte : b) {
        x = x * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(x >> 24);
    }
    return b;
}

// What the module kept of the host's payload, appended to received; true
// once received is full.
bool TakeHostPayload(Bytes &received, size_t &taken)
{
    const uint32_t room = static_cast<uint32_t>(received.size() - taken);
    taken += ftsim_b_take_host_payload(nullptr, received.data() + taken, room);
    return taken == received.size();
}

class HostRings : public DeviceTest {};
class DataPath : public OpenDevice {};
// Tens of megabytes: with the log and the capture files off.
class QuietDataPath : public OpenDevice {
protected:
    bool WithLog() const override { return false; }
};

}  // namespace

TEST_F(HostRings, StartEmptyAndTakeWhatFits)
{
    Buffers b;
    ASSERT_EQ(DataBuffers(Handle, b), 0u);
    EXPECT_EQ(b.OutSize, kRing);
    EXPECT_EQ(b.OutCount, 0u);
    EXPECT_EQ(b.OutFree, kRing);
    EXPECT_EQ(b.InSize, kRing);
    EXPECT_EQ(b.InFree, kRing);
    EXPECT_EQ(b.Status, 0u);

    const Bytes big(25u * 1024u * 1024u, 0x11);
    uint32_t n = 1;
    ASSERT_EQ(VELTA3_WriteDataBuffer(Handle, big.data(), static_cast<uint32_t>(big.size()), &n), 0u);
    EXPECT_EQ(n, kRing);
    EXPECT_TRUE(Logged("Detail ", "WriteDataBuffer - bytesWriten=20971520, ORMI1.ED.DataBufDA.Pocet/Volno = "
                                  "20971520 / 0"));
    ASSERT_EQ(VELTA3_WriteDataBuffer(Handle, big.data(), 10, &n), 0u);
    EXPECT_EQ(n, 0u) << "a full ring takes nothing";
    ASSERT_EQ(DataBuffers(Handle, b), 0u);
    EXPECT_EQ(b.OutFree, 0u);

    uint8_t byte = 0;
    ASSERT_EQ(VELTA3_ReadDataBuffer(Handle, &byte, 1, &n), 0u);
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(Logged("Detail ", "ReadDataBuffer - bytesReturned=0"));
    EXPECT_EQ(VELTA3_ReadDataBuffer(Handle, &byte, 0, &n), 0u);
    EXPECT_TRUE(Logged("Detail ", "ReadDataBuffer (hndl=0x" + Hex8(Handle) + ", buffer=0x" +
                                      Hex8(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&byte))) +
                                      ", bytesToRead=0)"));
}

TEST_F(HostRings, RefuseBadArgumentsAndHandles)
{
    uint32_t v = 0;
    uint8_t byte = 0;
    EXPECT_EQ(VELTA3_ReadDataBuffer(Handle, nullptr, 1, &v), VELTA3_PARAMETER_ERROR);
    EXPECT_EQ(VELTA3_ReadDataBuffer(Handle, &byte, 1, nullptr), VELTA3_PARAMETER_ERROR);
    EXPECT_EQ(VELTA3_WriteDataBuffer(Handle, nullptr, 1, &v), VELTA3_PARAMETER_ERROR);
    EXPECT_EQ(VELTA3_WriteDataBuffer(Handle, &byte, 1, nullptr), VELTA3_PARAMETER_ERROR);
    for (auto status : {VELTA3_GetDataBuffersStatus, VELTA3_GetDeviceBuffersStatus}) {
        EXPECT_EQ(status(Handle, &v, &v, &v, &v, &v, nullptr, &v), VELTA3_PARAMETER_ERROR);
        EXPECT_EQ(status(0, &v, &v, &v, &v, &v, &v, &v), VELTA3_INVALID_HANDLE);
    }
    EXPECT_EQ(VELTA3_ReadDataBuffer(0, &byte, 1, &v), VELTA3_INVALID_HANDLE);
    EXPECT_EQ(VELTA3_WriteDataBuffer(0, &byte, 1, &v), VELTA3_INVALID_HANDLE);
    EXPECT_EQ(VELTA3_StartStopDataBufferTransfer(0, 1, 1), VELTA3_INVALID_HANDLE);
    EXPECT_EQ(VELTA3_ClearDataBuffers(0, 1, 1), VELTA3_INVALID_HANDLE);
    for (const char *line : {"ReadDataBuffer - CHYBA PARAMETRU", "WriteDataBuffer - CHYBA PARAMETRU",
                             "GetDataBuffersStatus - CHYBA PARAMETRU", "GetDeviceBuffersStatus - NEPLATNY HNDL",
                             "StartStopDataBufferTransfer - NEPLATNY HNDL", "ClearDataBuffers - NEPLATNY HNDL"})
        EXPECT_TRUE(Logged("Warning", line)) << line;
}

TEST_F(HostRings, ClearsAreRefusedOnlyWhileTheirDirectionRuns)
{
    const Bytes data(100, 1);
    uint32_t n = 0;
    ASSERT_EQ(VELTA3_WriteDataBuffer(Handle, data.data(), 100, &n), 0u);
    // Only bit 0 counts: output stays stopped, input runs.
    ASSERT_EQ(VELTA3_StartStopDataBufferTransfer(Handle, 2, 3), 0u);
    EXPECT_EQ(VELTA3_ClearDataBuffers(Handle, 0, 1), VELTA3_NOT_POSSIBLE_NOW);
    EXPECT_TRUE(Logged("Warning", "ClearDataBuffers - NEZASTAVEN TRANSFER DAT"));
    EXPECT_EQ(VELTA3_ClearDataBuffers(Handle, 1, 0), 0u);
    Buffers b;
    ASSERT_EQ(DataBuffers(Handle, b), 0u);
    EXPECT_EQ(b.OutCount, 0u);
    EXPECT_EQ(b.OutFree, kRing);
    EXPECT_EQ(VELTA3_ClearDataBuffers(Handle, 0, 0), 0u);
    EXPECT_TRUE(Logged("Detail ", "ClearDataBuffers - ret=0x00000000"));
    EXPECT_TRUE(Logged("Detail ", "StartStopDataBufferTransfer (hndl=0x" + Hex8(Handle) + ", startOut=2, startIn=3)"));
}

TEST_F(HostRings, OpenEmptiesTheRingsAndStopsBothDirections)
{
    const Bytes data(100, 1);
    uint32_t n = 0;
    ASSERT_EQ(VELTA3_WriteDataBuffer(Handle, data.data(), 100, &n), 0u);
    ASSERT_EQ(VELTA3_StartStopDataBufferTransfer(Handle, 1, 1), 0u);
    ASSERT_EQ(VELTA3_Open(Handle, 0, nullptr), 0u);
    Buffers b;
    ASSERT_EQ(DataBuffers(Handle, b), 0u);
    EXPECT_EQ(b.OutCount, 0u);
    EXPECT_EQ(VELTA3_ClearDataBuffers(Handle, 1, 1), 0u) << "both directions stopped";
    ftsim_b_stats stats{};
    ASSERT_EQ(ftsim_b_stats_get(nullptr, &stats), 0);
    EXPECT_EQ(stats.host_packets, 0u);
}

TEST_F(QuietDataPath, OutputDataReachesTheModuleByteForByte)
{
    // More than the ring holds, written as room frees up, so that the output
    // ring wraps; the module keeps at most 16 MiB, so it is taken as it comes.
    const Bytes data = Pattern(kRing + 3u * 1024u * 1024u + 123u, 7);
    ASSERT_EQ(VELTA3_StartStopDataBufferTransfer(Handle, 1, 0), 0u);
    Bytes received(data.size());
    size_t written = 0, taken = 0;
    ASSERT_TRUE(Eventually(
        [&] {
            uint32_t n = 0;
            const uint32_t rest = static_cast<uint32_t>(data.size() - written);
            if (rest > 0 && VELTA3_WriteDataBuffer(Handle, data.data() + written, rest, &n) == 0)
                written += n;
            return TakeHostPayload(received, taken);
        },
        60000));
    EXPECT_TRUE(received == data);
    ftsim_b_stats stats{};
    ASSERT_EQ(ftsim_b_stats_get(nullptr, &stats), 0);
    EXPECT_EQ(stats.host_bad_checksum + stats.host_bad_id + stats.host_bad_length + stats.host_bad_trailer, 0u);
    EXPECT_EQ(stats.host_payload_lost, 0u);
    EXPECT_GE(stats.host_packets, (data.size() + 1023) / 1024);
    Buffers b;
    ASSERT_EQ(DataBuffers(Handle, b), 0u);
    EXPECT_EQ(b.OutCount, 0u);
}

// A bridge that drains at its own pace: the link writes the next packet while
// those before it drain, and waits the drain out instead of asking the
// bridge over and over.  Its room grows with its late wakes, never beyond 16
// packets waiting when it writes the next.
TEST_F(QuietDataPath, OutputIntoADrainingBridgeArrivesWholeWithSeventeenPacketsQueuedAtMost)
{
    const uint32_t rate = 4000000;
    const Bytes data = Pattern(2u * 1024u * 1024u + 517u, 11);
    ASSERT_EQ(ftsim_set_tx_rate(kSerialB.c_str(), rate), 0);
    ftsim_channel_info before{};
    ASSERT_EQ(ftsim_channel(kSerialB.c_str(), &before), 0);
    ASSERT_EQ(VELTA3_StartStopDataBufferTransfer(Handle, 1, 0), 0u);
    uint32_t n = 0;
    ASSERT_EQ(VELTA3_WriteDataBuffer(Handle, data.data(), static_cast<uint32_t>(data.size()), &n), 0u);
    ASSERT_EQ(n, data.size());
    Bytes received(data.size());
    size_t taken = 0;
    ASSERT_TRUE(Eventually([&] { return TakeHostPayload(received, taken); }, 60000));
    EXPECT_TRUE(received == data);
    ftsim_channel_info after{};
    ASSERT_EQ(ftsim_channel(kSerialB.c_str(), &after), 0);
    EXPECT_LE(after.tx_peak, 17u * 1040u) << "never a write into a queue holding more than 16 packets";
    const uint32_t packets = static_cast<uint32_t>((data.size() + 1023) / 1024);
    const uint32_t queries = after.calls[FTSIM_CALL_GET_STATUS] - before.calls[FTSIM_CALL_GET_STATUS];
    EXPECT_LT(queries, 20u * packets) << "a packet drains in 260 us: a few looks at the queue, not a poll";
}

// A bridge whose channel-B writes fail, or whose transmit queue takes
// nothing, is looked at once per 1 ms pause, not polled; once it takes
// bytes again the output goes on where it stopped.
TEST_F(QuietDataPath, ABridgeThatTakesNothingIsNotPolledAndTheOutputGoesOnWhole)
{
    struct Case {
        const char *What;
        void (*Stop)();
        void (*Resume)();
    };
    const Case cases[] = {
        {"failing writes", [] { ftsim_fault(kSerialB.c_str(), FTSIM_CALL_WRITE, FTSIM_ALWAYS, FT_IO_ERROR); },
         [] { ftsim_clear_faults(); }},
        {"a queue that never drains", [] { ftsim_set_tx_rate(kSerialB.c_str(), 1); },
         [] { ftsim_set_tx_rate(kSerialB.c_str(), 8000000); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        ASSERT_EQ(VELTA3_Close(Handle), VELTA3_OK);
        ASSERT_EQ(VELTA3_Open(Handle, 0, RecordCall), VELTA3_OK);
        // Written before the stop: a failed write makes the data exports refuse.
        const Bytes data = Pattern(300u * 1024u + 5u, 13);
        uint32_t n = 0;
        ASSERT_EQ(VELTA3_WriteDataBuffer(Handle, data.data(), static_cast<uint32_t>(data.size()), &n), VELTA3_OK);
        c.Stop();
        ASSERT_EQ(VELTA3_StartStopDataBufferTransfer(Handle, 1, 0), VELTA3_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the first looks, before the pace is known

        ftsim_channel_info before{}, after{};
        ASSERT_EQ(ftsim_channel(kSerialB.c_str(), &before), 0);
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_EQ(ftsim_channel(kSerialB.c_str(), &after), 0);
        const auto elapsedMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        const uint32_t queries = after.calls[FTSIM_CALL_GET_STATUS] - before.calls[FTSIM_CALL_GET_STATUS];
        EXPECT_GT(queries, 0u);
        EXPECT_LE(queries, static_cast<uint32_t>(elapsedMs) + 2) << "at least 1 ms a look";

        c.Resume();
        Bytes received(data.size());
        size_t taken = 0;
        ASSERT_TRUE(Eventually([&] { return TakeHostPayload(received, taken); }, 60000));
        EXPECT_TRUE(received == data);
        ftsim_set_tx_rate(kSerialB.c_str(), 0);
    }
}

TEST_F(DataPath, SentPacketsAreCaptured)
{
    // Written before the start: a batch of 64 whole packets, then 33 and one of 672 bytes.
    const Bytes data = Pattern(100000, 3);
    uint32_t n = 0;
    ASSERT_EQ(VELTA3_WriteDataBuffer(Handle, data.data(), static_cast<uint32_t>(data.size()), &n), 0u);
    ASSERT_EQ(VELTA3_StartStopDataBufferTransfer(Handle, 1, 0), 0u);
    ftsim_b_stats stats{};
    ASSERT_TRUE(Eventually(
        [&] { return ftsim_b_stats_get(nullptr, &stats) == 0 && stats.host_payload_bytes == data.size(); }));
    ASSERT_EQ(VELTA3_Close(Handle), 0u);
    EXPECT_EQ(stats.host_packets, 98u);
    EXPECT_EQ(ReadFile("OdeslanePaketyDA_FT.bin").size(), 98u * 1040u);
    EXPECT_EQ(ReadFile("OdeslanePaketyDA_FT.bin"), ReadFile("OdeslanePaketyDA_USB.bin"));
    const std::string sent = ReadFile("OdeslanaDataDA_USB.bin");
    ASSERT_EQ(sent.size(), 98u * 1024u);
    const auto firstDifference =
        std::mismatch(data.begin(), data.begin() + 97 * 1024, reinterpret_cast<const uint8_t *>(sent.data())).first;
    EXPECT_EQ(firstDifference - data.begin(), 97 * 1024) << "the captured data differs from the data written";
}

// The stream runs on while the link drops it before the open: the first
// packet the protocol layer sees after each open jumps in ID, and is no bad
// packet.  Restarting the input direction within an open loses no packet.
// (A packet the bridge itself lost, on a machine too busy to read, is a
// real jump; a slow stream makes that unlikely, and it is told apart.)
TEST_F(HostRings, NoBadPacketAfterAnOpenOrARestartOfTheInput)
{
    ftsim_b_set_rate(nullptr, 100000);
    // A packet made with the fill level 1 shows that packets come through.
    const auto comeThrough = [&](uint32_t fill) {
        ftsim_b_set_words(nullptr, 0, fill, 0);
        Buffers m;
        return Eventually([&] { return DeviceBuffers(Handle, m) == 0 && m.InCount == fill; });
    };
    for (int open = 0; open < 2; ++open) {
        ASSERT_EQ(VELTA3_Open(Handle, 0, nullptr), 0u);
        ASSERT_TRUE(comeThrough(1u + open));
        ASSERT_EQ(VELTA3_StartStopDataBufferTransfer(Handle, 0, 1), 0u);
        ASSERT_TRUE(comeThrough(3u + open));
        ASSERT_EQ(VELTA3_StartStopDataBufferTransfer(Handle, 0, 0), 0u);
        ASSERT_TRUE(comeThrough(5u + open));
        ASSERT_EQ(VELTA3_StartStopDataBufferTransfer(Handle, 0, 1), 0u);
        ASSERT_TRUE(comeThrough(7u + open));
        const bool flagged =
            (Status(Handle) & VELTA3_GLOBAL_BAD_PACKET) != 0 || !Listed(Handle, "ED.ChybaPaketB=0x00000000");
        ftsim_channel_info bridge{};
        ASSERT_EQ(ftsim_channel(kSerialB.c_str(), &bridge), FTSIM_OK);
        EXPECT_FALSE(flagged && bridge.rx_overflow_packets == 0) << "open " << open;
        ASSERT_EQ(VELTA3_Close(Handle), 0u);
    }
    // A jump within the stream is still a bad packet.
    ASSERT_EQ(VELTA3_Open(Handle, 0, nullptr), 0u);
    ASSERT_TRUE(comeThrough(9u));
    ftsim_b_inject(nullptr, FTSIM_BAD_ID_JUMP, 1);
    EXPECT_TRUE(Eventually([&] { return (Status(Handle) & VELTA3_GLOBAL_BAD_PACKET) != 0; }));
    EXPECT_TRUE(Listed(Handle, "ED.ChybaPaketB=0x00000004"));
}

TEST_F(DataPath, ABadPacketLosesOnlyItsOwnPayloadAndSetsTheStatus)
{
    ftsim_b_set_rate(nullptr, kSteadyRate);
    ClearStartOfStream(Handle);
    ASSERT_EQ(VELTA3_StartStopDataBufferTransfer(Handle, 0, 1), 0u);
    StreamCheck check;
    Bytes buffer(1 << 20);
    ASSERT_TRUE(Eventually([&] { return Drain(Handle, check, buffer), check.Checked() >= 50000; }));
    ftsim_b_inject(nullptr, FTSIM_BAD_CHECKSUM, 1);
    ASSERT_TRUE(Eventually([&] { return (Status(Handle) & VELTA3_GLOBAL_BAD_PACKET) != 0; }));
    const uint64_t atBad = check.Checked();
    ASSERT_TRUE(Eventually([&] { return Drain(Handle, check, buffer), check.Checked() >= atBad + 50000; }));
    ftsim_b_stats stats{};
    ASSERT_EQ(ftsim_b_stats_get(nullptr, &stats), 0);
    EXPECT_EQ(stats.bad_made, 1u);

    // The bit stays until the input side is cleared.
    ASSERT_EQ(VELTA3_StartStopDataBufferTransfer(Handle, 0, 0), 0u);
    EXPECT_NE(Status(Handle) & VELTA3_GLOBAL_BAD_PACKET, 0u);
    ASSERT_EQ(VELTA3_ClearDataBuffers(Handle, 0, 1), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Status(Handle), 0u);
}

TEST_F(DataPath, TrailerAndModuleBitsReachTheStatusWord)
{
    // Only the bits under test: a loaded machine may lose a packet meanwhile.
    const uint32_t tested = VELTA3_GLOBAL_TRAILER_BIT11 | VELTA3_GLOBAL_TRAILER_BIT12 | VELTA3_GLOBAL_MODULE_ERROR;
    const auto bits = [&] { return Status(Handle) & tested; };
    ftsim_b_set_words(nullptr, 0x3800, 0, 100);
    ASSERT_TRUE(Eventually([&] { return bits() == tested; }));
    ftsim_b_set_words(nullptr, 0x0000, 0, 0);
    // The trailer bits follow the last packet; the module's error stays
    // until both sides have been cleared.
    ASSERT_TRUE(Eventually([&] { return bits() == VELTA3_GLOBAL_MODULE_ERROR; }));
    ASSERT_EQ(VELTA3_ClearDataBuffers(Handle, 0, 1), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(bits(), VELTA3_GLOBAL_MODULE_ERROR);
    ASSERT_EQ(VELTA3_ClearDataBuffers(Handle, 1, 0), 0u);
    EXPECT_TRUE(Eventually([&] { return bits() == 0u; }));
}

TEST_F(DataPath, ModuleFillLevelsAreReportedUnclamped)
{
    // The default identification sizes the output side 1 MiB.
    ftsim_b_set_words(nullptr, 0, 0x50, 1048576u + 100u);
    Buffers b;
    ASSERT_TRUE(Eventually([&] { return DeviceBuffers(Handle, b) == 0 && b.OutCount == 1048576u + 100u; }));
    EXPECT_EQ(b.OutFree, 4294967196u);
    EXPECT_EQ(b.InCount, 0x50u);
    EXPECT_EQ(b.InFree, 262144u - 0x50u);
}

TEST_F(QuietDataPath, AFullInputRingIsNoErrorButShowsInTheStatus)
{
    ftsim_b_set_rate(nullptr, FTSIM_RATE_HOST_PACE);
    ASSERT_EQ(VELTA3_StartStopDataBufferTransfer(Handle, 0, 1), 0u);
    Buffers b;
    ASSERT_TRUE(Eventually([&] { return DataBuffers(Handle, b) == 0 && b.InFree == 0; }, 60000));
    EXPECT_EQ(b.InCount, kRing);
    EXPECT_TRUE(Eventually([&] { return (Status(Handle) & VELTA3_GLOBAL_OVERFLOW) != 0; }));
    // Nothing was lost behind the full ring: the stream goes on where it stopped.
    StreamCheck check;
    Bytes buffer(1 << 20);
    ASSERT_TRUE(Eventually([&] { return Drain(Handle, check, buffer), check.Checked() >= kRing + 100000u; }, 60000));
}

// A failed channel-B status query or read (value 4) and a failed channel-B
// write (value 8) alike.
TEST_F(DataPath, AChannelBFailureRefusesTheDataExportsUntilTheNextOpen)
{
    struct Case {
        const char *Name;
        std::function<void(uint32_t h)> Arrange;
        const char *Bits;  // the link's error word in the listing
    };
    const Case cases[] = {
        {"status query",
         [](uint32_t) { ftsim_fault(kSerialB.c_str(), FTSIM_CALL_GET_STATUS, FTSIM_ALWAYS, FT_IO_ERROR); },
         "ED.ChybaThread=0x00000004"},
        {"write",
         [](uint32_t h) {
             ftsim_fault(kSerialB.c_str(), FTSIM_CALL_WRITE, FTSIM_ONCE, FT_IO_ERROR);
             const Bytes out(2048, 0x33);
             uint32_t n = 0;
             ASSERT_EQ(VELTA3_WriteDataBuffer(h, out.data(), static_cast<uint32_t>(out.size()), &n), 0u);
             ASSERT_EQ(VELTA3_StartStopDataBufferTransfer(h, 1, 0), 0u);
         },
         "ED.ChybaThread=0x00000008"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        c.Arrange(Handle);
        Buffers b;
        ASSERT_TRUE(Eventually([&] { return DataBuffers(Handle, b) == VELTA3_DEVICE_FAILURE; }));
        EXPECT_TRUE(Listed(Handle, c.Bits));
        uint32_t n = 0;
        uint8_t byte = 0;
        EXPECT_EQ(DeviceBuffers(Handle, b), VELTA3_DEVICE_FAILURE);
        EXPECT_EQ(VELTA3_ReadDataBuffer(Handle, &byte, 1, &n), VELTA3_DEVICE_FAILURE);
        EXPECT_EQ(VELTA3_WriteDataBuffer(Handle, &byte, 1, &n), VELTA3_DEVICE_FAILURE);
        EXPECT_EQ(VELTA3_StartStopDataBufferTransfer(Handle, 0, 1), VELTA3_DEVICE_FAILURE);
        // The input side: the failed write left the output running.
        EXPECT_EQ(VELTA3_ClearDataBuffers(Handle, 0, 1), 0u) << "the clear does not look at the link";
        for (const char *line : {"GetDataBuffersStatus - CHYBA FTDI", "GetDeviceBuffersStatus - CHYBA FTDI",
                                 "ReadDataBuffer - CHYBA FTDI", "WriteDataBuffer - CHYBA FTDI",
                                 "StartStopDataBufferTransfer - CHYBA FTDI"})
            EXPECT_TRUE(Logged("Warning", line)) << line;
        ASSERT_EQ(VELTA3_Close(Handle), 0u);
        EXPECT_EQ(DataBuffers(Handle, b), VELTA3_DEVICE_FAILURE) << "until the next open";
        ftsim_clear_faults();
        ASSERT_EQ(VELTA3_Open(Handle, 0, nullptr), 0u);
        EXPECT_EQ(DataBuffers(Handle, b), 0u);
        EXPECT_EQ(VELTA3_StartStopDataBufferTransfer(Handle, 0, 1), 0u);
        ASSERT_EQ(VELTA3_StartStopDataBufferTransfer(Handle, 0, 0), 0u);
    }
}

// The output packets count their ID from 0 again after an output-side clear.
TEST_F(DataPath, TheOutputPacketIDStartsAgainAfterAnOutputClear)
{
    const auto send = [&](uint64_t packetsThen) {
        const Bytes out(3 * 1024, 0x44);
        uint32_t n = 0;
        ASSERT_EQ(VELTA3_WriteDataBuffer(Handle, out.data(), static_cast<uint32_t>(out.size()), &n), 0u);
        ASSERT_EQ(VELTA3_StartStopDataBufferTransfer(Handle, 1, 0), 0u);
        ftsim_b_stats stats{};
        ASSERT_TRUE(Eventually(
            [&] { return ftsim_b_stats_get(nullptr, &stats) == 0 && stats.host_packets == packetsThen; }));
        ASSERT_EQ(VELTA3_StartStopDataBufferTransfer(Handle, 0, 0), 0u);
    };
    send(3);
    EXPECT_TRUE(Listed(Handle, "ID.PaketID_BO=3"));
    ASSERT_EQ(VELTA3_ClearDataBuffers(Handle, 1, 0), 0u);
    EXPECT_TRUE(Listed(Handle, "ID.PaketID_BO=0"));
    send(6);
    ASSERT_EQ(VELTA3_Close(Handle), 0u);
    const std::string wire = ReadFile("OdeslanePaketyDA_FT.bin");
    ASSERT_EQ(wire.size(), 6u * 1040u);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(static_cast<uint8_t>(wire[i * 1040 + 1029]), i % 3) << "packet " << i;
}

TEST_F(DataPath, ReleaseWhileStreamingEndsPromptly)
{
    const Bytes data(4u << 20, 0x5A);
    uint32_t n = 0;
    ASSERT_EQ(VELTA3_WriteDataBuffer(Handle, data.data(), static_cast<uint32_t>(data.size()), &n), 0u);
    ASSERT_EQ(VELTA3_StartStopDataBufferTransfer(Handle, 1, 1), 0u);
    Buffers b;
    ftsim_b_stats stats{};
    ASSERT_TRUE(Eventually([&] {
        return DataBuffers(Handle, b) == 0 && b.InCount > 0 && ftsim_b_stats_get(nullptr, &stats) == 0 &&
               stats.host_packets > 0;
    }));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(VELTA3_Done(Handle), 0u);
    EXPECT_LT(MsSince(start), 20000u);
    Handle = 0;
}

TEST_F(DataPath, ReleaseAfterTheDeviceVanishedEndsPromptly)
{
    ASSERT_EQ(VELTA3_StartStopDataBufferTransfer(Handle, 0, 1), 0u);
    ASSERT_EQ(ftsim_unplug_module(FTSIM_DEFAULT_MODULE), 0);
    const uint32_t wait = 0x80000000u;
    ASSERT_EQ(VELTA3_SendCommand(Handle, 1, &wait, 1), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(VELTA3_Done(Handle), 0u);
    EXPECT_LT(MsSince(start), 20000u);
    Handle = 0;
}

namespace {
struct LineCount {
    size_t Lines = 0;
    static void VELTA3_CALL Clear(void *c) { static_cast<LineCount *>(c)->Lines = 0; }
    static void VELTA3_CALL Add(void *c, const char *) { ++static_cast<LineCount *>(c)->Lines; }
};
}  // namespace

// The listing reads what the threads are changing; run under the thread
// sanitizer, this shows whether any of it is read or written unsafely.
TEST_F(QuietDataPath, ListingWhileStreamingAndCommandingIsSafe)
{
    ftsim_b_set_rate(nullptr, FTSIM_RATE_HOST_PACE);
    ASSERT_EQ(VELTA3_StartStopDataBufferTransfer(Handle, 1, 1), 0u);
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        const Bytes out = Pattern(256u * 1024u, 11);
        Bytes in(1u << 20);
        Bytes taken(1u << 20);
        while (!stop) {
            uint32_t n = 0;
            VELTA3_WriteDataBuffer(Handle, out.data(), static_cast<uint32_t>(out.size()), &n);
            VELTA3_ReadDataBuffer(Handle, in.data(), static_cast<uint32_t>(in.size()), &n);
            ftsim_b_take_host_payload(nullptr, taken.data(), static_cast<uint32_t>(taken.size()));
            uint32_t status = 0, imp[4] = {};
            EXPECT_EQ(VELTA3_GetDeviceStatus(Handle, &status), 0u);
            EXPECT_EQ(VELTA3_GetKR7Description(Handle, &imp[0], &imp[1], &imp[2], &imp[3]), 0u);
            char texts[8][VELTA3_TEXT_BUFFER];
            EXPECT_EQ(VELTA3_GetDeviceDescription(Handle, texts[0], texts[1], texts[2], texts[3], texts[4], texts[5],
                                                  texts[6], texts[7]),
                      0u);
            const uint32_t readWord = 0x20000000u;
            const uint8_t raw[] = {0x01, 0x02, 0x03};
            uint32_t id = 0, words[4] = {}, len = 0;
            uint8_t answer[16] = {};
            // Each read again while pending: a command still pending refuses the next.
            EXPECT_EQ(VELTA3_SendCommand(Handle, 1, &readWord, 1), 0u);
            Eventually([&] {
                EXPECT_EQ(VELTA3_ReadCommandResponse(Handle, VELTA3_READ_TIMEOUT_MAX, &id, words, &len, &status),
                          0u);
                return status != VELTA3_RESPONSE_PENDING;
            });
            EXPECT_EQ(VELTA3_SendKR7Command(Handle, 2, raw, sizeof raw, 4, kAnswerMs), 0u);
            Eventually([&] {
                EXPECT_EQ(
                    VELTA3_ReadKR7CommandResponse(Handle, VELTA3_READ_TIMEOUT_MAX, &id, answer, &len, &status), 0u);
                return status != VELTA3_RESPONSE_PENDING;
            });
        }
    });
    LineCount count;
    VELTA3_StringList list{&count, LineCount::Clear, LineCount::Add, '='};
    VELTA3_StringList *plist = &list;
    for (int i = 0; i < 200; ++i) {
        VELTA3_ListDiag(Handle, &plist);
        EXPECT_GT(count.Lines, 177u);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop = true;
    feeder.join();
}
