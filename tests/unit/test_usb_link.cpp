// The bridge channels, the link's open and close and its two transfer
// threads, against the simulated D2XX library.  A few D2XX entry points of
// the record's table are wrapped by a spy that records or bends their calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "AnswerTime.h"
#include "LogFile.h"
#include "Record.h"
#include "TestDir.h"
#include "ftd2xx/D_FTD2XXd.h"
#include "ftsim.h"
#include "log/M_Log.h"
#include "platform/platform.h"
#include "platform/platform_seams.h"
#include "state/GD_Ring.h"
#include "state/GD_Thread.h"
#include "state/M_GlobalData.h"
#include "usb/M_USB.h"
#include "usb/USB_Threads.h"

namespace {

// Channel serials the simulator is queried by. They are the module serial set in OneModule with A
// or B added.
const char *const SERIAL_A = "30012345A";
const char *const SERIAL_B = "30012345B";
// Padded to seven characters, as the log writes its tags.
const char USB_TAG[] = "USB    ";

// ---- Spy on the record's D2XX table --------------------------------------

struct Spy {
    // The D2XX table holds plain function pointers with no context. The wrappers therefore reach
    // the record and the real entries through static members, which makes one spy per process,
    // reset and installed by each test's SetUp.
    static inline TPGD GD = nullptr;
    static inline TFT_Read RealRead = nullptr;
    static inline TFT_Write RealWrite = nullptr;
    static inline TFT_Close RealClose = nullptr;
    static inline TFT_Purge RealPurge = nullptr;
    static inline TFT_GetStatus RealGetStatus = nullptr;

    // Atomic because the link's threads call the wrappers while the test reads these values.
    static inline std::atomic<uint32_t> LastRead{0};       // bytes asked by the last read
    static inline std::atomic<uint32_t> LastWrite{0};      // bytes asked by the last write
    // Taken with exchange(0) in Write, so the limit applies to a single write only.
    static inline std::atomic<uint32_t> WriteLimitA{0};    // next channel-A write passes at most this; 0 off
    static inline std::atomic<uint32_t> FailPurgeMask{0};  // purges with this mask fail
    // Also one-shot: Read clears it with exchange when it fires.
    static inline std::atomic<bool> TerminateOnReadB{false};
    static inline std::atomic<uint32_t> DroppedByTerminate{0};
    // Channel B's transmit queue level from the latest successful status query. Write compares it
    // with one packet.
    static inline std::atomic<uint32_t> LastTxB{0};
    static inline std::atomic<uint32_t> WritesB{0};
    static inline std::atomic<uint32_t> WritesBWhileTxFull{0};  // the queue held more than a packet
    static inline std::atomic<uint32_t> LargestWriteB{0};
    static inline std::mutex Lock;
    // Guarded by Lock, since Close may run on a link thread while the test reads the list.
    static inline std::vector<FT_HANDLE> Closed;

    // Compares with the current HNDL_B, so a call on channel A or on a null handle never counts as
    // B.
    static bool IsB(FT_HANDLE h) { return h && h == GD->USB.Modul.HNDL_B; }

    // Records the size the caller asked for before forwarding, so tests see the caller's bound,
    // not what the library returned.
    static FT_STATUS FT_CALL Read(FT_HANDLE h, void *buf, uint32_t n, uint32_t *got)
    {
        LastRead = n;
        const FT_STATUS st = RealRead(h, buf, n, got);
        // Input is on, so the thread would keep these bytes: stop it here.
        if (IsB(h) && st == FT_OK && *got > 0 && GD_Load(GD->USB.ED.StartBI) && TerminateOnReadB.exchange(false)) {
            DroppedByTerminate = *got;
            // The thread is told to end while it is still inside this read, between getting the
            // bytes and storing them.
            GD_Load(GD->USB.ID.ThreadB)->Terminate();
        }
        return st;
    }

    // Channel B writes are only counted and measured. Any other handle may be cut to WriteLimitA
    // once, to force a partial write.
    static FT_STATUS FT_CALL Write(FT_HANDLE h, void *buf, uint32_t n, uint32_t *put)
    {
        LastWrite = n;
        if (IsB(h)) {
            ++WritesB;
            if (LastTxB > GD_PACKET_SIZE)
                ++WritesBWhileTxFull;
            // The load and the store are separate steps. They are enough here because only thread
            // B writes to channel B.
            LargestWriteB = std::max(LargestWriteB.load(), n);
        } else if (const uint32_t limit = WriteLimitA.exchange(0)) {
            n = std::min(n, limit);
        }
        return RealWrite(h, buf, n, put);
    }

    // Notes each closed handle in order, so tests can check the close order and the handles used.
    static FT_STATUS FT_CALL Close(FT_HANDLE h)
    {
        {
            std::lock_guard<std::mutex> lock(Lock);
            Closed.push_back(h);
        }
        return RealClose(h);
    }

    static FT_STATUS FT_CALL Purge(FT_HANDLE h, uint32_t mask)
    {
        // Only a purge whose mask equals FailPurgeMask fails. Channel A purges with mask 3, and B
        // with masks 1 and 2, as the open-failure cases show.
        return mask == FailPurgeMask ? FT_STATUS{FT_IO_ERROR} : RealPurge(h, mask);
    }

    static FT_STATUS FT_CALL GetStatus(FT_HANDLE h, uint32_t *rx, uint32_t *tx, uint32_t *events)
    {
        // The level is kept only when the real query succeeded, so a failed query leaves the
        // previous value.
        const FT_STATUS st = RealGetStatus(h, rx, tx, events);
        if (IsB(h) && st == FT_OK)
            LastTxB = *tx;
        return st;
    }

    // Must run after FTD_Init has filled the table. Each exchange installs a wrapper and keeps the
    // real entry it replaces.
    static void Install(TPGD gd)
    {
        GD = gd;
        TFTD_Data &t = gd->FTD;
        RealRead = std::exchange(t.FT_Read, Read);
        RealWrite = std::exchange(t.FT_Write, Write);
        RealClose = std::exchange(t.FT_Close, Close);
        RealPurge = std::exchange(t.FT_Purge, Purge);
        RealGetStatus = std::exchange(t.FT_GetStatus, GetStatus);
    }

    // Clears every counter and flag and the closed list, so nothing carries over from an earlier
    // test.
    static void Reset()
    {
        for (std::atomic<uint32_t> *a : {&LastRead, &LastWrite, &WriteLimitA, &FailPurgeMask, &DroppedByTerminate,
                                         &LastTxB, &WritesB, &WritesBWhileTxFull, &LargestWriteB})
            *a = 0;
        TerminateOnReadB = false;
        std::lock_guard<std::mutex> lock(Lock);
        Closed.clear();
    }

    // Returns a copy made under the lock, so the caller can read it while threads keep closing.
    static std::vector<FT_HANDLE> ClosedHandles()
    {
        std::lock_guard<std::mutex> lock(Lock);
        return Closed;
    }
};

// ---- Fixture --------------------------------------------------------------

ftsim_channel_info Channel(const char *serial)
{
    // Zero-initialised, so a serial the simulator does not know leaves every field 0 and open
    // false.
    ftsim_channel_info info{};
    ftsim_channel(serial, &info);
    return info;
}

// Lines of the USB tag with exactly this severity and text.
size_t CountLines(const std::string &severity, const std::string &text)
{
    // Compares only the end of each line, which skips the timestamp before "] - ". For example,
    // severity "Warning" and text "X" match a line ending "] - Warning - USB     - X".
    const std::string tail = "] - " + severity + " - " + USB_TAG + " - " + text;
    const std::vector<std::string> lines = LogLines();
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string &line) {
        return line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    }));
}

// Position of a text among the USB lines of one reading of the log; the
// count of lines when it is not there.
size_t IndexIn(const std::vector<std::string> &texts, const std::string &text)
{
    // Two missing texts give equal positions, so a "less than" check between them fails rather
    // than passes.
    return static_cast<size_t>(std::find(texts.begin(), texts.end(), text) - texts.begin());
}

bool Logged(const std::string &text)
{
    const std::vector<std::string> texts = LogTexts(USB_TAG);
    // Reads the log file anew on each call, so it can be polled until a thread writes its line.
    return IndexIn(texts, text) < texts.size();
}

// Each test gets a fresh simulator, log, record and D2XX library with the spy installed and one
// module listed. TearDown releases them in reverse order.
class Link : public InTestDir {
protected:
    TPGD GD = nullptr;

    void SetUp() override
    {
        // The simulator is reset before the library is loaded, so the new record sees a clean bus.
        ftsim_reset();
        ASSERT_EQ(Log_Open(Log_DefaultCFG()), 0);
        GD = GD_Init();
        ASSERT_NE(GD, nullptr);
        ASSERT_EQ(FTD_Init(GD), 0u);
        Spy::Reset();
        Spy::Install(GD);
        OneModule();
    }

    void TearDown() override
    {
        // The link is closed first, so its threads stop before the library and the record they use
        // are released. The log is closed last, so their lines still reach it.
        USB_Close(GD);
        FTD_Done(GD);
        GD_Done(GD);
        Log_Close();
    }

    // The default bus lists channel A at index 0 and channel B at index 1.
    void OneModule()
    {
        // Pocet 1 makes USB_Open's index 0 this row, with channel A at bus index 0 and B at 1.
        TUSB_DevicesInSystem &d = GD->USB.Devices;
        d.Pocet = 1;
        d.Tab[0].IndexA = 0;
        d.Tab[0].IndexB = 1;
        d.Tab[0].SerNo = "30012345";
    }

    // Turns all four transfer directions on or off together.
    void Directions(bool on)
    {
        TUSB_ED &ed = GD->USB.ED;
        GD_Switch(ed.StartAI, on);
        GD_Switch(ed.StartAO, on);
        GD_Switch(ed.StartBI, on);
        GD_Switch(ed.StartBO, on);
    }

    // A query the module cannot interpret: it answers with an error packet.
    void SendQuery()
    {
        const uint8_t query[] = {0xFF, 0xF8, 0xF9};
        uint32_t count = 0;
        // The bytes go into the ring first, and then the send request is set, so the thread finds
        // them when it sees the request.
        USB_WriteKZAO(GD, query, sizeof query, count);
        USB_SetVyslatAO(GD);
    }

    void SendPackets(uint32_t packets)
    {
        // The fill i % 253 does not repeat every 1040 bytes, so the bytes at a given offset differ
        // from packet to packet. The capture check below relies on this.
        Bytes b(packets * GD_PACKET_SIZE);
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = static_cast<uint8_t>(i % 253);
        uint32_t count = 0;
        USB_WriteEDKZBO(GD, b.data(), static_cast<uint32_t>(b.size()), count);
        // The flag is raised only after all bytes are in the ring, so thread B never takes a part
        // batch.
        GD_Switch(GD->USB.ED.DataKZBO, true);
    }

    bool AnswerArrived() { return USB_FindInKZAI(GD, 0xFB); }

    // Drains ED.KZBI; the packets taken.
    uint32_t TakeInput()
    {
        uint8_t packet[GD_PACKET_SIZE];
        uint32_t count = 0, packets = 0;
        // Stops at the first read that returns less than a whole packet, including an empty ring.
        for (USB_ReadEDKZBI(GD, packet, GD_PACKET_SIZE, count); count == GD_PACKET_SIZE;
             USB_ReadEDKZBI(GD, packet, GD_PACKET_SIZE, count))
            ++packets;
        return packets;
    }

    // Packets that the simulated module received from the host on channel B.
    static uint64_t HostPackets()
    {
        ftsim_b_stats s{};
        ftsim_b_stats_get(SERIAL_B, &s);
        return s.host_packets;
    }

    // Closed means both handles null, both channels shut in the simulator, and no thread object
    // held for either channel.
    void ExpectClosed()
    {
        EXPECT_EQ(GD->USB.Modul.HNDL_A, nullptr);
        EXPECT_EQ(GD->USB.Modul.HNDL_B, nullptr);
        EXPECT_FALSE(Channel(SERIAL_A).open);
        EXPECT_FALSE(Channel(SERIAL_B).open);
        EXPECT_EQ(GD_Load(GD->USB.ID.ThreadA), nullptr);
        EXPECT_EQ(GD_Load(GD->USB.ID.ThreadB), nullptr);
    }
};

}  // namespace

// ---- Bridge channels ----------------------------------------------------------

TEST_F(Link, ChannelOpenConfiguresTheFixedValues)
{
    ASSERT_EQ(FTDI_A_Open(GD, 0), 0u);
    ASSERT_EQ(FTDI_B_Open(GD, 1), 0u);
    struct Expect {
        const char *Serial;
        uint32_t WriteTimeout;
    };
    // The two channels differ only in the write timeout: 0 for A and 1 for B.
    for (const Expect &e : {Expect{SERIAL_A, 0}, Expect{SERIAL_B, 1}}) {
        SCOPED_TRACE(e.Serial);
        const ftsim_channel_info c = Channel(e.Serial);
        EXPECT_TRUE(c.open);
        EXPECT_EQ(c.usb_in_size, 65536u);
        EXPECT_EQ(c.usb_out_size, 65536u);
        EXPECT_EQ(c.read_timeout, 1u);
        EXPECT_EQ(c.write_timeout, e.WriteTimeout);
        EXPECT_EQ(c.flow_control, 0x0100);
        EXPECT_EQ(c.xon, 0x11);
        EXPECT_EQ(c.xoff, 0x13);
        EXPECT_EQ(c.latency_timer, 16) << "left as the bridge has it";
        EXPECT_EQ(c.bit_mode, 0);
        // Configuration leaves the bridge as it is and never resets the device.
        EXPECT_EQ(c.calls[FTSIM_CALL_RESET_DEVICE], 0u);
    }
    EXPECT_NE(GD->USB.Modul.HNDL_A, nullptr);
    EXPECT_NE(GD->USB.Modul.HNDL_B, nullptr);
}

TEST_F(Link, ChannelOpenFailuresHoldNothingOpen)
{
    // A busy channel fails with FT_DEVICE_NOT_OPENED and keeps no handle.
    ftsim_set_busy(SERIAL_A, 1);
    EXPECT_EQ(FTDI_A_Open(GD, 0), uint32_t{FT_DEVICE_NOT_OPENED});
    EXPECT_EQ(GD->USB.Modul.HNDL_A, nullptr);

    ftsim_fault(SERIAL_B, FTSIM_CALL_OPEN, FTSIM_ONCE, FTSIM_STATUS_INVALID_HANDLE_VALUE);
    // The library's invalid-handle status comes back as the number 18.
    EXPECT_EQ(FTDI_B_Open(GD, 1), 18u);
    EXPECT_EQ(GD->USB.Modul.HNDL_B, nullptr);
    EXPECT_FALSE(Channel(SERIAL_B).open);
}

TEST_F(Link, FailedConfigurationOfBClosesBOnlyAndAStaysOpen)
{
    ASSERT_EQ(FTDI_A_Open(GD, 0), 0u);
    const FT_HANDLE a = GD->USB.Modul.HNDL_A;
    // Each configuration step after the open is failed once in turn. The handle opened for B must
    // be closed again each time.
    for (ftsim_call step : {FTSIM_CALL_SET_USB_PARAMETERS, FTSIM_CALL_SET_TIMEOUTS, FTSIM_CALL_SET_FLOW_CONTROL}) {
        SCOPED_TRACE(step);
        ftsim_fault(SERIAL_B, step, FTSIM_ONCE, FT_IO_ERROR);
        EXPECT_EQ(FTDI_B_Open(GD, 1), uint32_t{FT_IO_ERROR});
        EXPECT_EQ(GD->USB.Modul.HNDL_B, nullptr);
        EXPECT_FALSE(Channel(SERIAL_B).open);
        // A failure on B must leave channel A's handle and its open state untouched.
        EXPECT_EQ(GD->USB.Modul.HNDL_A, a);
        EXPECT_TRUE(Channel(SERIAL_A).open);
    }
    FTDI_A_Close(GD);
    EXPECT_FALSE(Channel(SERIAL_A).open);
}

TEST_F(Link, OpeningAnOpenChannelClosesItsOldHandleFirst)
{
    ASSERT_EQ(FTDI_A_Open(GD, 0), 0u);
    const FT_HANDLE first = GD->USB.Modul.HNDL_A;
    // Opening A again succeeds, and the spy's close list must hold exactly the first handle.
    ASSERT_EQ(FTDI_A_Open(GD, 0), 0u) << "the old handle is released before the new open";
    EXPECT_EQ(Spy::ClosedHandles(), std::vector<FT_HANDLE>{first});
}

TEST_F(Link, ClosingAClosedChannelCallsNothing)
{
    FTDI_A_Close(GD);
    FTDI_B_Close(GD);
    // With both handles null, no close reaches the library.
    EXPECT_TRUE(Spy::ClosedHandles().empty());
}

TEST_F(Link, ReadsAndWritesAreBoundedByTheChannel)
{
    ASSERT_EQ(FTDI_A_Open(GD, 0), 0u);
    ASSERT_EQ(FTDI_B_Open(GD, 1), 0u);
    // Sets the B stream rate to 0 before the reads below.
    ftsim_b_set_rate(SERIAL_B, 0);
    TUSB_KZA_Buf a{};
    TUSB_KZB_Buf b{};
    // Asked is what the test requests, Passed is what the spy must see reach the library, and Seen
    // is the spy counter to read. The caps 1000 and 66560 equal the starting room of the A and B
    // rings.
    struct Case {
        const char *Name;
        std::function<uint32_t(uint32_t, uint32_t &)> Call;
        const std::atomic<uint32_t> &Seen;
        uint32_t Asked, Passed;
    };
    const Case cases[] = {
        {"A write", [&](uint32_t n, uint32_t &c) { return FTDI_A_Zapis(GD, a, n, c); }, Spy::LastWrite, 1500, 1000},
        {"A read", [&](uint32_t n, uint32_t &c) { return FTDI_A_Cteni(GD, a, n, c); }, Spy::LastRead, 1500, 1000},
        {"A read of 0", [&](uint32_t n, uint32_t &c) { return FTDI_A_Cteni(GD, a, n, c); }, Spy::LastRead, 0, 0},
        {"B write", [&](uint32_t n, uint32_t &c) { return FTDI_B_Zapis(GD, b, n, c); }, Spy::LastWrite, 0xFFFFFFFF,
         66560},
        {"B read", [&](uint32_t n, uint32_t &c) { return FTDI_B_Cteni(GD, b, n, c); }, Spy::LastRead, 70000, 66560},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        // Starts at a value above every case's bound, so a call that leaves the count unset fails
        // the check on count.
        uint32_t count = 12345;
        EXPECT_EQ(c.Call(c.Asked, count), 0u);
        EXPECT_EQ(c.Seen.load(), c.Passed);
        EXPECT_LE(count, c.Passed);
    }
    uint32_t written = 0;
    FTDI_A_Zapis(GD, a, 1500, written);
    // When 1500 are asked for, the library takes 1000, and that is the count returned.
    EXPECT_EQ(written, 1000u) << "the out count is what the library took";
}

TEST_F(Link, PurgesPauseOnlyAfterSuccess)
{
    ASSERT_EQ(FTDI_A_Open(GD, 0), 0u);
    ASSERT_EQ(FTDI_B_Open(GD, 1), 0u);
    const auto start = std::chrono::steady_clock::now();
    // PL_PausedMs adds up the pauses the code asks for. Comparing it gives an exact count, while
    // the clock check above gives only a lower bound.
    const uint32_t pausedBefore = PL_PausedMs();
    EXPECT_EQ(FTDI_A_Purge(GD), 0u);
    EXPECT_EQ(FTDI_B_PurgeAD(GD), 0u);
    EXPECT_EQ(FTDI_B_PurgeDA(GD), 0u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    EXPECT_EQ(PL_PausedMs() - pausedBefore, 150u) << "one pause of 50 ms after each success";
    const ftsim_channel_info a = Channel(SERIAL_A), b = Channel(SERIAL_B);
    EXPECT_EQ(a.purges_rx, 1u);
    EXPECT_EQ(a.purges_tx, 1u);
    EXPECT_EQ(b.purges_rx, 1u);
    EXPECT_EQ(b.purges_tx, 1u);

    const uint32_t pausedBeforeFailures = PL_PausedMs();
    // A null serial applies the fault to any channel. The three failures cover one purge call of
    // each function below.
    ftsim_fault(nullptr, FTSIM_CALL_PURGE, 3, FT_IO_ERROR);
    EXPECT_EQ(FTDI_A_Purge(GD), uint32_t{FT_IO_ERROR});
    EXPECT_EQ(FTDI_B_PurgeAD(GD), uint32_t{FT_IO_ERROR});
    EXPECT_EQ(FTDI_B_PurgeDA(GD), uint32_t{FT_IO_ERROR});
    EXPECT_EQ(PL_PausedMs(), pausedBeforeFailures) << "no pause after a failure";
    // A failed purge does not count as done in the simulator.
    EXPECT_EQ(Channel(SERIAL_A).purges_rx, 1u);
}

// ---- Link open and close -------------------------------------------------------

TEST_F(Link, OpenResetsTheLinkAndStartsBothThreads)
{
    TUSB_Data &usb = GD->USB;
    uint32_t count = 0;
    // The rings, flags, error bits and init status are made dirty first, so the checks after the
    // open show what the open resets.
    USB_WriteKZA(usb.ID.KZAI, Bytes(10, 1).data(), 10, count);
    USB_WriteKZB(usb.ED.KZBO, Bytes(10, 1).data(), 10, count);
    GD_Switch(usb.ID.VyslatAO, true);
    GD_Switch(usb.ED.DataKZBO, true);
    GD_Store(usb.ED.ChybaThread, 0xF);
    usb.ED.StatusInit = 5;

    ASSERT_EQ(USB_Open(GD, 0), 0u);
    EXPECT_EQ(usb.Modul.Index, 0);
    EXPECT_NE(usb.Modul.HNDL_A, nullptr);
    EXPECT_NE(usb.Modul.HNDL_B, nullptr);
    EXPECT_EQ(usb.ED.StatusInit, 0);
    EXPECT_EQ(GD_GetText(GD, usb.ED.StatusInitText), u"OK");
    EXPECT_EQ(GD_Load(usb.ED.ChybaThread), 0u);
    for (const TUSB_KZA *r : {&usb.ID.KZAI, &usb.ID.KZAO})
        EXPECT_EQ(GD_Load(r->Volno), 1000u);
    for (const TUSB_KZB *r : {&usb.ID.KZBI, &usb.ID.KZBO, &usb.ED.KZBI, &usb.ED.KZBO})
        EXPECT_EQ(GD_Load(r->Volno), 66560u);
    EXPECT_FALSE(GD_Load(usb.ID.VyslatAO));
    EXPECT_FALSE(GD_Load(usb.ED.DataKZBO));
    for (const TGD_Flag *f : {&usb.ED.StartAI, &usb.ED.StartAO, &usb.ED.StartBI, &usb.ED.StartBO})
        EXPECT_FALSE(GD_Load(*f));
    ASSERT_NE(GD_Load(usb.ID.ThreadA), nullptr);
    ASSERT_NE(GD_Load(usb.ID.ThreadB), nullptr);
    // Spusten is set on both threads before the open returns.
    EXPECT_TRUE(GD_Load(GD_Load(usb.ID.ThreadA)->Spusten));
    EXPECT_TRUE(GD_Load(GD_Load(usb.ID.ThreadB)->Spusten));
    for (const char *serial : {SERIAL_A, SERIAL_B}) {
        EXPECT_EQ(Channel(serial).purges_rx, 1u);
        EXPECT_EQ(Channel(serial).purges_tx, 1u);
    }
    const std::vector<std::string> texts = LogTexts(USB_TAG);
    // Thread A starts before B. The next check ensures B's line exists, since two missing lines
    // would compare equal.
    EXPECT_LT(IndexIn(texts, "Thread A start"), IndexIn(texts, "Thread B start"));
    EXPECT_LT(IndexIn(texts, "Thread B start"), texts.size());
}

TEST_F(Link, CloseStopsBThenAAndClosesAThenB)
{
    ASSERT_EQ(USB_Open(GD, 0), 0u);
    // The handles are saved before the close, because the close sets the record's fields to null.
    const FT_HANDLE a = GD->USB.Modul.HNDL_A, b = GD->USB.Modul.HNDL_B;
    EXPECT_EQ(USB_Close(GD), 0u);
    // Close stops thread B before A, then closes A's handle before B's.
    EXPECT_EQ(Spy::ClosedHandles(), (std::vector<FT_HANDLE>{a, b}));
    EXPECT_EQ(GD->USB.Modul.Index, 999);
    ExpectClosed();
    const std::vector<std::string> texts = LogTexts(USB_TAG);
    EXPECT_LT(IndexIn(texts, "Thread B stop"), IndexIn(texts, "Thread A stop"));
    EXPECT_LT(IndexIn(texts, "Thread A stop"), texts.size());
}

TEST_F(Link, CloseOfANeverOpenedLinkOnlyClearsTheIndex)
{
    GD->USB.Modul.Index = 3;
    // Closing a link that never opened succeeds, closes no handle, and sets the index to 999.
    EXPECT_EQ(USB_Close(GD), 0u);
    EXPECT_EQ(GD->USB.Modul.Index, 999);
    EXPECT_TRUE(Spy::ClosedHandles().empty());
}

TEST_F(Link, EveryFailedOpenLeavesNothingOpenOrRunning)
{
    struct Case {
        const char *Message;
        std::function<void(TPGD)> Arrange;
        uint32_t Result;
        // True only for purge failures, which happen after both opens and the setting of the
        // index.
        bool IndexSet;  // the open got past both channel opens
    };
    const Case cases[] = {
        {"Modul nenalezen", [](TPGD gd) { gd->USB.Devices.Pocet = 0; }, 1, false},
        {"Modul (A) nelze otevrit", [](TPGD) { ftsim_set_busy(SERIAL_A, 1); }, FT_DEVICE_NOT_OPENED, false},
        {"Modul (A) nelze otevrit",
         [](TPGD) { ftsim_fault(SERIAL_A, FTSIM_CALL_OPEN, FTSIM_ONCE, FTSIM_STATUS_INVALID_HANDLE_VALUE); }, 18,
         false},
        {"Modul (A) nelze otevrit",
         [](TPGD) { ftsim_fault(SERIAL_A, FTSIM_CALL_SET_TIMEOUTS, FTSIM_ONCE, FT_IO_ERROR); }, FT_IO_ERROR, false},
        {"Modul (B) nelze otevrit",
         [](TPGD) { ftsim_fault(SERIAL_B, FTSIM_CALL_OPEN, FTSIM_ONCE, FT_DEVICE_NOT_FOUND); }, FT_DEVICE_NOT_FOUND,
         false},
        {"Modul (B) nelze otevrit",
         [](TPGD) { ftsim_fault(SERIAL_B, FTSIM_CALL_SET_FLOW_CONTROL, FTSIM_ONCE, FT_IO_ERROR); }, FT_IO_ERROR,
         false},
        {"Modul (A) nelze vymazat", [](TPGD) { Spy::FailPurgeMask = 3; }, 4, true},
        {"Modul (B/AD) nelze vymazat", [](TPGD) { Spy::FailPurgeMask = 1; }, 4, true},
        {"Modul (B/DA) nelze vymazat", [](TPGD) { Spy::FailPurgeMask = 2; }, 4, true},
    };
    for (const Case &c : cases) {
        // Messages repeat across cases, so the result is added to tell the cases apart.
        SCOPED_TRACE(c.Message + std::string(", result ") + std::to_string(c.Result));
        // Each case starts from a closed link, a clean simulator, no purge fault and one listed
        // module. Index 7 and error bits 2 are set as dirt that the open must handle.
        USB_Close(GD);
        ftsim_reset();
        Spy::FailPurgeMask = 0;
        OneModule();
        GD->USB.Modul.Index = 7;
        GD_Store(GD->USB.ED.ChybaThread, 2);
        c.Arrange(GD);
        // The log grows across cases, so the case's warning is counted before and after, and
        // exactly one new line must appear.
        const size_t before = CountLines("Warning", c.Message);
        EXPECT_EQ(USB_Open(GD, 0), c.Result);
        EXPECT_EQ(CountLines("Warning", c.Message), before + 1);
        ExpectClosed();
        // A failure before both channels open leaves the old index of 7, while a purge failure
        // leaves 0.
        EXPECT_EQ(GD->USB.Modul.Index, c.IndexSet ? 0 : 7);
        EXPECT_EQ(GD_Load(GD->USB.ED.ChybaThread), 0u) << "the reset comes first";
        EXPECT_EQ(GD->USB.ED.StatusInit, 0);
        EXPECT_EQ(GD_GetText(GD, GD->USB.ED.StatusInitText), u"");
    }
    EXPECT_FALSE(Logged("Thread A start")) << "no thread was started";
}

// The n-th thread the open starts (A, then B) cannot be made: the open
// passes the system's error on and leaves nothing open or running.
TEST_F(Link, AThreadThatCannotBeMadeLeavesNothingOpen)
{
    // Case 1 fails the creation of thread A, and case 2 fails the creation of B after A already
    // runs.
    for (const uint32_t nth : {1u, 2u}) {
        SCOPED_TRACE(nth);
        PL_FaultArm(PL_FAULT_THREAD_CREATE, nth);
        EXPECT_THROW(USB_Open(GD, 0), std::system_error);
        // Disarmed before the checks, so the next case and the final open create threads normally.
        PL_FaultArm(PL_FAULT_THREAD_CREATE, 0);
        ExpectClosed();
        EXPECT_EQ(GD->USB.Modul.Index, 999);
    }
    ASSERT_EQ(USB_Open(GD, 0), 0u) << "the link opens again";
}

// A thread that never reports its start is logged with the count of pauses
// waited; the open goes on and the close stops it all the same.
TEST_F(Link, AThreadThatNeverReportsItsStartIsLoggedAndKept)
{
    for (const char letter : {'A', 'B'}) {
        SCOPED_TRACE(letter);
        // The first or the second thread started never reports its start. The open still returns 0
        // after waiting.
        PL_FaultArm(PL_FAULT_THREAD_SILENT, letter == 'A' ? 1 : 2);
        ASSERT_EQ(USB_Open(GD, 0), 0u);
        EXPECT_EQ(CountLines("Warning", std::string("Timeout spuštění thread, thread ") + letter +
                                            " timeout = 1000 ms"),
                  1u);
        EXPECT_NE(GD_Load(GD->USB.ID.ThreadA), nullptr);
        EXPECT_NE(GD_Load(GD->USB.ID.ThreadB), nullptr);
        EXPECT_EQ(USB_Close(GD), 0u);
        ExpectClosed();
    }
}

namespace {
// Runs the real thread type with a body that throws at once, to test the handling of an exception
// outside any bridge call.
template <typename Thread>
class FailingBody : public Thread {
protected:
    void Execute() override { throw std::bad_alloc(); }
};
}  // namespace

// A link thread whose body fails ends with its lines and leaves the error
// bits of its channel set: the channel is served no more.
TEST_F(Link, AThreadWhoseBodyFailsMarksItsChannelFailed)
{
    struct Case {
        TGD_Thread *Thread;
        TGD_ThreadRef &Field;
        uint32_t Bits;
        const char *Line;
    };
    // Thread A failing sets bits 1 and 2, and thread B sets 4 and 8: both bits of the thread's
    // channel.
    const Case cases[] = {
        {new FailingBody<TUSB_ThreadA>, GD->USB.ID.ThreadA, 1 | 2, "Thread A - EXCEPTION"},
        {new FailingBody<TUSB_ThreadB>, GD->USB.ID.ThreadB, 4 | 8, "Thread B - EXCEPTION"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Line);
        // The bits are cleared before each case, so the check shows only this thread's bits.
        GD_Store(GD->USB.ED.ChybaThread, 0);
        EXPECT_EQ(GD_ThreadStart(GD, c.Thread, c.Field), GD_THREAD_START_PAUSES);
        // Stopping the thread is expected to wait for its exception lines, which are counted right
        // after.
        GD_ThreadStop(c.Field);
        EXPECT_EQ(GD_Load(GD->USB.ED.ChybaThread), c.Bits);
        EXPECT_EQ(CountLines("Error  ", c.Line), 1u);
    }
}

// ---- Transfer threads --------------------------------------------------------------

TEST_F(Link, CommandQueryGoesOutAndItsAnswerComesIn)
{
    ASSERT_EQ(USB_Open(GD, 0), 0u);
    Directions(true);
    SendQuery();
    // Eventually polls, so the test waits for the module's answer without a fixed sleep.
    ASSERT_TRUE(Eventually([&] { return AnswerArrived(); }));
    EXPECT_FALSE(GD_Load(GD->USB.ID.VyslatAO));
    EXPECT_EQ(GD_Load(GD->USB.ID.KZAO.Pocet), 0u);
    Bytes host(16);
    // The module received exactly the three query bytes.
    EXPECT_EQ(ftsim_a_host_bytes(SERIAL_A, host.data(), 16), 3u);
    EXPECT_EQ(Bytes(host.begin(), host.begin() + 3), (Bytes{0xFF, 0xF8, 0xF9}));
    uint8_t first = 0;
    uint32_t count = 0;
    USB_ReadKZAI(GD, &first, 1, count);
    EXPECT_EQ(first, 0xFA);
}

TEST_F(Link, PartialChannelAWriteIsSentOnWithTheNextRequest)
{
    ASSERT_EQ(USB_Open(GD, 0), 0u);
    GD_Switch(GD->USB.ED.StartAO, true);
    Bytes query(20);
    for (uint8_t i = 0; i < 20; ++i)
        query[i] = static_cast<uint8_t>(0x30 + i);
    // Only the first write to channel A is cut to 5 bytes. The second request writes the other 15
    // in full.
    Spy::WriteLimitA = 5;
    uint32_t count = 0;
    USB_WriteKZAO(GD, query.data(), 20, count);
    USB_SetVyslatAO(GD);
    // The request flag clears after a part write too. The unsent bytes stay in the ring.
    ASSERT_TRUE(Eventually([&] { return !GD_Load(GD->USB.ID.VyslatAO); }));
    EXPECT_EQ(GD_Load(GD->USB.ID.KZAO.Pocet), 15u) << "the rest waits for the next request";
    Bytes host(64);
    EXPECT_EQ(ftsim_a_host_bytes(SERIAL_A, host.data(), 64), 5u);

    USB_SetVyslatAO(GD);
    ASSERT_TRUE(Eventually([&] { return !GD_Load(GD->USB.ID.VyslatAO); }));
    EXPECT_EQ(GD_Load(GD->USB.ID.KZAO.Pocet), 0u);
    // The simulator's host byte count is cumulative, so after the second write it holds all 20
    // bytes, in order.
    ASSERT_EQ(ftsim_a_host_bytes(SERIAL_A, host.data(), 64), 20u);
    EXPECT_EQ(Bytes(host.begin(), host.begin() + 20), query);

    // A request with nothing to send only clears the flag.
    const uint32_t writes = Channel(SERIAL_A).calls[FTSIM_CALL_WRITE];
    USB_SetVyslatAO(GD);
    ASSERT_TRUE(Eventually([&] { return !GD_Load(GD->USB.ID.VyslatAO); }));
    EXPECT_EQ(Channel(SERIAL_A).calls[FTSIM_CALL_WRITE], writes);
}

TEST_F(Link, StreamBytesAreDroppedWhileInputIsOff)
{
    ASSERT_EQ(USB_Open(GD, 0), 0u);
    // The stream is read while input is off. More than 10 packets pass, yet neither ring gains a
    // byte.
    ASSERT_TRUE(Eventually([&] { return Channel(SERIAL_B).bytes_read > 10 * GD_PACKET_SIZE; }));
    EXPECT_EQ(GD_Load(GD->USB.ED.KZBI.Pocet), 0u);
    EXPECT_EQ(GD_Load(GD->USB.ID.KZBI.Pocet), 0u);

    GD_Switch(GD->USB.ED.StartBI, true);
    ASSERT_TRUE(Eventually([&] { return GD_RingCount(GD->USB.ED.KZBI) > 0; }));
    // Only whole packets are stored, so the count is a multiple of 1040.
    EXPECT_EQ(GD_RingCount(GD->USB.ED.KZBI) % GD_PACKET_SIZE, 0u) << "whole packets only";
}

TEST_F(Link, OnePacketIsWrittenWhileTheTransmitQueueHoldsAtMostOneAndCaptured)
{
    // Diag 1 with a shared file in Diag_FSDAFT makes each packet written on channel B also go to
    // that file.
    GD->Global.Diag = 1;
    GD_Store(GD->Global.Diag_FSDAFT, PL_FileCreateShared("OdeslanePaketyDA_FT.bin"));
    ASSERT_EQ(USB_Open(GD, 0), 0u);
    ftsim_set_tx_rate(SERIAL_B, 52000);  // one packet in about 20 ms: its room is one packet
    GD_Switch(GD->USB.ED.StartBO, true);
    SendPackets(4);
    ASSERT_TRUE(Eventually([&] { return HostPackets() == 4 && GD_RingCount(GD->USB.ID.KZBO) == 0; }));
    EXPECT_FALSE(GD_Load(GD->USB.ED.DataKZBO));
    // Four packets make four writes of one packet each, and none is made while the queue holds
    // more than one packet.
    EXPECT_EQ(Spy::WritesB.load(), 4u);
    EXPECT_EQ(Spy::LargestWriteB.load(), 1040u);
    EXPECT_EQ(Spy::WritesBWhileTxFull.load(), 0u);
    // A peak above one packet shows that the next write came while the previous packet was still
    // draining.
    EXPECT_GT(Channel(SERIAL_B).tx_peak, 1040u) << "the next packet waits behind the one draining";
    EXPECT_LE(Channel(SERIAL_B).tx_peak, 2u * 1040u);
    USB_Close(GD);
    // exchange takes the file out of the record before it is closed, so nothing can write to it
    // after the close.
    PL_FileClose(GD->Global.Diag_FSDAFT.exchange(nullptr, std::memory_order_acq_rel));
    const std::string captured = ReadFile("OdeslanePaketyDA_FT.bin");
    // The capture holds exactly the four packets sent.
    ASSERT_EQ(captured.size(), 4u * 1040u);
    // Every 997th byte is checked against the fill pattern, which covers all four packets.
    for (size_t i = 0; i < captured.size(); i += 997)
        EXPECT_EQ(static_cast<size_t>(static_cast<uint8_t>(captured[i])), i % 253);
}

TEST_F(Link, HeldThreadBLeavesTheOutputRingsAlone)
{
    ASSERT_EQ(USB_Open(GD, 0), 0u);
    GD_Switch(GD->USB.ED.StartBO, true);
    // While thread B is held, the output ring and its flag stay as the test left them, and nothing
    // reaches the module.
    TGD_Thread *held = GD_ThreadHold(GD->USB.ID.ThreadB);
    SendPackets(2);
    // 50 ms gives an unheld thread time to send, so the zero host count below means something.
    PL_Sleep(50);
    EXPECT_TRUE(GD_Load(GD->USB.ED.DataKZBO));
    EXPECT_EQ(GD_Load(GD->USB.ED.KZBO.Pocet), 2u * 1040u);
    EXPECT_EQ(HostPackets(), 0u);
    GD_ThreadResume(held);
    EXPECT_TRUE(Eventually([&] { return HostPackets() == 2; }));
}

TEST_F(Link, FailedBridgeCallsSetTheirBitAndTheThreadsGoOn)
{
    struct Case {
        const char *Serial;
        ftsim_call Call;
        uint32_t Bit;
        const char *Warning;
    };
    // The failed call decides the bit: 1 for channel A input, 2 for A output, 4 for B input, and 8
    // for B output. A failed status query on channel B sets 4 even when output is running.
    const Case cases[] = {
        {SERIAL_A, FTSIM_CALL_GET_STATUS, 1, "Thread AI - chyba FTDI_A_PocetDat - Status=0x00000004"},
        {SERIAL_A, FTSIM_CALL_READ, 1, "Thread AI - chyba FTDI_A_Cteni - Status=0x00000004"},
        {SERIAL_A, FTSIM_CALL_WRITE, 2, "Thread AO - chyba FTDI_A_Zapis - Status=0x00000004"},
        {SERIAL_B, FTSIM_CALL_GET_STATUS, 4, "Thread B  - chyba FTDI_B_PocetDat - Status=0x00000004"},
        {SERIAL_B, FTSIM_CALL_READ, 4, "Thread BI - chyba FTDI_B_Cteni - Status=0x00000004"},
        {SERIAL_B, FTSIM_CALL_WRITE, 8, "Thread BO - chyba FTDI_B_Zapis - 00000004"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Warning);
        USB_Close(GD);
        ftsim_reset();
        ASSERT_EQ(USB_Open(GD, 0), 0u);
        // The fault is armed after the open, so the open's own calls are not hit, and it fails one
        // call only.
        ftsim_fault(c.Serial, c.Call, FTSIM_ONCE, FT_IO_ERROR);
        Directions(true);
        SendQuery();
        SendPackets(1);
        ASSERT_TRUE(Eventually([&] { return GD_Load(GD->USB.ED.ChybaThread) != 0; }));
        EXPECT_EQ(GD_Load(GD->USB.ED.ChybaThread), c.Bit);
        // A failed A write consumes nothing, so the 3 bytes stay and the request is set again, so
        // the answer check below can pass.
        if (c.Bit == 2) {
            ASSERT_TRUE(Eventually([&] { return !GD_Load(GD->USB.ID.VyslatAO); }));
            EXPECT_EQ(GD_Load(GD->USB.ID.KZAO.Pocet), 3u) << "a failed write consumes nothing";
            USB_SetVyslatAO(GD);
        }
        // Each thread goes on: the answer comes in, the packet goes out and
        // packets come in (taken here, as the protocol's stream thread would).
        bool answered = false;
        uint32_t received = 0;
        // Keeps polling until the answer, some input and the one output packet have all been seen.
        // The three together show that every thread kept running.
        EXPECT_TRUE(Eventually([&] {
            answered = answered || AnswerArrived();
            received += TakeInput();
            return answered && received > 0 && HostPackets() == 1;
        }));
        // The directions are turned off before the log is read, so the threads stop moving data
        // while the warning is awaited.
        Directions(false);
        // The bit is set just before its line is written.
        EXPECT_TRUE(Eventually([&] { return CountLines("Warning", c.Warning) > 0; }));
        // Exactly one warning line, since the fault fails a single call.
        EXPECT_EQ(CountLines("Warning", c.Warning), 1u);
    }
}

TEST_F(Link, FailedChannelBStatusQueryPausesAndDoesNothingElse)
{
    ftsim_b_set_rate(SERIAL_B, FTSIM_RATE_HOST_PACE);
    ASSERT_EQ(USB_Open(GD, 0), 0u);
    GD_Switch(GD->USB.ED.StartBI, true);
    GD_Switch(GD->USB.ED.StartBO, true);
    ASSERT_TRUE(Eventually([&] { return Channel(SERIAL_B).calls[FTSIM_CALL_READ] > 0; }));
    // Every status query on B fails from here on. The checks after it show that a pass then
    // neither reads nor writes.
    ftsim_fault(SERIAL_B, FTSIM_CALL_GET_STATUS, FTSIM_ALWAYS, FT_IO_ERROR);
    // From the first failed query on, no pass gets beyond its status query.
    ASSERT_TRUE(Eventually([&] { return GD_Load(GD->USB.ED.ChybaThread) != 0; }));
    // A batch is offered after the failures begin. It must stay untaken while the status query
    // keeps failing.
    SendPackets(1);
    const ftsim_channel_info before = Channel(SERIAL_B);
    const auto start = std::chrono::steady_clock::now();
    PL_Sleep(200);
    const ftsim_channel_info after = Channel(SERIAL_B);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();

    EXPECT_EQ(GD_Load(GD->USB.ED.ChybaThread), 4u);
    EXPECT_EQ(after.calls[FTSIM_CALL_READ], before.calls[FTSIM_CALL_READ]);
    EXPECT_EQ(after.calls[FTSIM_CALL_WRITE], before.calls[FTSIM_CALL_WRITE]);
    const uint32_t passes = after.calls[FTSIM_CALL_GET_STATUS] - before.calls[FTSIM_CALL_GET_STATUS];
    EXPECT_GT(passes, 0u);
    // Each failed pass pauses at least 1 ms, so over the elapsed time there can be at most that
    // many queries, plus 2 for the edges of the window.
    EXPECT_LE(passes, static_cast<uint32_t>(elapsed) + 2) << "at least 1 ms per failed pass";
    EXPECT_TRUE(GD_Load(GD->USB.ED.DataKZBO)) << "the batch was not taken";
}

TEST_F(Link, TerminateBetweenReadAndRingWriteDropsTheBytes)
{
    // The stream is held at rate 0 until the terminate is armed and input is on, so the first
    // bytes read are the ones that are dropped.
    ftsim_b_set_rate(SERIAL_B, 0);
    ASSERT_EQ(USB_Open(GD, 0), 0u);
    GD_Switch(GD->USB.ED.StartBI, true);
    Spy::TerminateOnReadB = true;
    ftsim_b_set_rate(SERIAL_B, 1000000);
    ASSERT_TRUE(Eventually([&] { return Logged("Thread B stop"); }));
    EXPECT_GT(Spy::DroppedByTerminate.load(), 0u);
    // Neither ring got the bytes read before the terminate, and no error bit was set, since ending
    // on request is not a failure.
    EXPECT_EQ(GD_Load(GD->USB.ID.KZBI.Pocet), 0u);
    EXPECT_EQ(GD_Load(GD->USB.ED.KZBI.Pocet), 0u);
    EXPECT_EQ(GD_Load(GD->USB.ED.ChybaThread), 0u);
}

TEST_F(Link, UnpluggedModuleSetsErrorBitsAndCloseDoesNotWaitForIt)
{
    ASSERT_EQ(USB_Open(GD, 0), 0u);
    Directions(true);
    ftsim_unplug_module("30012345");
    // Only bits 1 and 4 are set, because the status queries of both channels fail before any read
    // or write.
    ASSERT_TRUE(Eventually([&] { return GD_Load(GD->USB.ED.ChybaThread) == (1u | 4u); }));
    for (const char *warning : {"Thread AI - chyba FTDI_A_PocetDat - Status=0x00000004",
                                "Thread B  - chyba FTDI_B_PocetDat - Status=0x00000004"})
        EXPECT_TRUE(Eventually([&] { return LogHas("Warning", USB_TAG, warning); })) << warning;
    // Neither thread ends on these errors. Both keep running until the close below stops them.
    EXPECT_FALSE(Logged("Thread A stop") || Logged("Thread B stop")) << "errors never end a thread";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(USB_Close(GD), 0u);
    // The close must finish well within 20 s even though the module is gone.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    ExpectClosed();
}
