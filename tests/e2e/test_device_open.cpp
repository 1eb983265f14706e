// Opening and closing a device through the C interface against the simulated
// D2XX library: what the module said about itself, every refusal, the
// capture files and what a close leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>

#include "device_support.h"

namespace {

using Texts = std::array<std::array<char, VELTA3_TEXT_BUFFER>, 8>;

uint32_t Description(uint32_t h, Texts &t)
{
    return VELTA3_GetDeviceDescription(h, t[0].data(), t[1].data(), t[2].data(), t[3].data(), t[4].data(),
                                       t[5].data(), t[6].data(), t[7].data());
}

std::string Padded(const std::string &text) { return text + std::string(16 - text.size(), ' '); }

uint64_t FileSize(const std::string &name) { return ReadFile(name).size(); }

const char *const kCaptureFiles[] = {
    "OdeslanePaketyDA_FT.bin", "OdeslanePaketyDA_USB.bin", "OdeslanaDataDA_USB.bin",
    "PrijatePaketyAD_USB.bin", "PrijatePaketyAD_KR7.bin",  "PrijataDataAD_KR7.bin",
};

using DeviceOpen = DeviceTest;

}  // namespace

TEST_F(DeviceOpen, OpensTheModuleAndKeepsWhatItSaidAfterClose)
{
    ASSERT_EQ(VELTA3_Open(Handle, 0, nullptr), 0u);
    for (int closed = 0; closed < 2; ++closed) {
        SCOPED_TRACE(closed ? "after close" : "open");
        uint32_t a = 0, b = 0, c = 0, d = 0;
        ASSERT_EQ(VELTA3_GetKR7Description(Handle, &a, &b, &c, &d), 0u);
        EXPECT_EQ(a, 0x00020301u);
        EXPECT_EQ(b, 0x03E803E0u);
        EXPECT_EQ(c, 0x00000088u);
        EXPECT_EQ(d, 0u);
        Texts t{};
        ASSERT_EQ(Description(Handle, t), 0u);
        EXPECT_STREQ(t[0].data(), Padded("ORMI-300").c_str());
        EXPECT_STREQ(t[1].data(), Padded(FTSIM_DEFAULT_MODULE).c_str());
        EXPECT_STREQ(t[2].data(), Padded("Simulovany modul").c_str());
        EXPECT_STREQ(t[7].data(), Padded("3110").c_str());
        // The sixth line begins "31": 1 MiB on the output side, 256 KiB on the input side.
        Buffers m;
        ASSERT_EQ(DeviceBuffers(Handle, m), 0u);
        EXPECT_EQ(m.OutSize, 1048576u);
        EXPECT_EQ(m.InSize, 262144u);
        if (!closed) {
            ASSERT_EQ(VELTA3_Close(Handle), 0u);
        }
    }
    EXPECT_TRUE(Logged("Detail ", "Open (hndl=0x" + Hex8(Handle) + ", index=0)"));
    EXPECT_TRUE(Logged("Detail ", "Open - USB_Open"));
    EXPECT_TRUE(Logged("Detail ", "Open - KR7_Open"));
    // Thread A logs the end of a request after the open has seen it end.
    for (const char *request : {"StartFW", "Implementace", "Info"}) {
        EXPECT_TRUE(Logged("Info   ", std::string("Thread A - povel ") + request)) << request;
        EXPECT_TRUE(Eventually([&] { return Logged("Info   ", std::string("Thread A - povel ") + request + " - OK"); }))
            << request;
    }
}

namespace {

// A refused open: how the bus is set up (after the scan of the fixture),
// the index asked for, the result, the warning, the open's outcome as the
// record keeps it (OtevrenStatus), whether the module had described its
// capabilities before the open failed, and the other warning a loaded
// machine may give instead.
struct Refusal {
    const char *Name;
    std::function<void(uint32_t h)> Arrange;
    uint32_t Index;
    uint32_t Result;
    const char *Warning;
    uint32_t OtevrenStatus;
    bool Described;
    const char *OrWarning = nullptr;
};

void PrintTo(const Refusal &c, std::ostream *os) { *os << c.Name; }

void Rescan(uint32_t h, uint32_t expected)
{
    uint32_t count = 0;
    ASSERT_EQ(VELTA3_DevicesInSystem(h, &count), 0u);
    ASSERT_EQ(count, expected);
}

const char kNotFound[] = "Open - ZARIZENI NENALEZENO";
const char kCannotOpen[] = "Open - ZARIZENI NELZE OTEVRIT";

const Refusal Refusals[] = {
    {"IndexBeyondTheTable", [](uint32_t) {}, 1, VELTA3_DEVICE_NOT_FOUND, kNotFound, 3, false},
    {"NinthOfTenModules",
     [](uint32_t h) {
         for (int i = 1; i < 10; ++i)
             ftsim_add_module(("3002000" + std::to_string(i)).c_str());
         Rescan(h, 10);
     },
     8, VELTA3_DEVICE_NOT_FOUND, kNotFound, 3, false},
    {"ChannelBMissing",
     [](uint32_t h) {
         ftsim_remove_channel(kSerialB.c_str());
         Rescan(h, 1);
     },
     0, VELTA3_DEVICE_NOT_FOUND, kNotFound, 3, false},
    {"ChannelsSwappedSinceTheScan", [](uint32_t) { ftsim_move_channel(kSerialA.c_str(), 1); }, 0,
     VELTA3_DEVICE_NOT_FOUND, kNotFound, 3, false},
    // The two serial numbers read before the link opens pass; those read
    // once it is up come back empty.
    {"SerialsDifferOnceTheLinkIsUp",
     [](uint32_t) { ftsim_fault_after(nullptr, FTSIM_CALL_GET_DEVICE_INFO_DETAIL, 2, FTSIM_ALWAYS, FT_OK); }, 0,
     VELTA3_DEVICE_NOT_FOUND, kNotFound, 3, false},
    {"ChannelHeldElsewhere", [](uint32_t) { ftsim_set_busy(kSerialB.c_str(), 1); }, 0, VELTA3_DEVICE_NOT_OPENED,
     kCannotOpen, 4, false},
    {"PurgeFails", [](uint32_t) { ftsim_fault(kSerialA.c_str(), FTSIM_CALL_PURGE, FTSIM_ALWAYS, FT_IO_ERROR); }, 0,
     VELTA3_DEVICE_NOT_OPENED, kCannotOpen, 4, false},
    // The protocol's time-out (1000 ms) usually ends the firmware start before the open's (1100 ms).
    {"ModuleSilent", [](uint32_t) { ftsim_a_fault(nullptr, FTSIM_ANSWER_NONE, FTSIM_ALWAYS, 0); }, 0,
     VELTA3_DEVICE_FAILURE, "Open - povel StartFW - CHYBNA ODPOVED", 6, false, "Open - povel StartFW - TIMEOUT"},
    // Firmware start, capabilities and identification 600 ms late each: the
    // last two share one wait of 1100 ms, and it runs out.
    {"CapabilitiesAndIdentificationTooLate",
     [](uint32_t) { ftsim_a_fault(nullptr, FTSIM_ANSWER_DELAY, 3, 600); }, 0, VELTA3_DEVICE_FAILURE,
     "Open - povel Info - TIMEOUT", 6, true},
    {"CapabilitiesRefused",
     [](uint32_t) {
         ftsim_a_fault_head(nullptr, 0xE0);
         ftsim_a_fault(nullptr, FTSIM_ANSWER_ERROR, FTSIM_ONCE, 3);
     },
     0, VELTA3_DEVICE_FAILURE, "Open - povel Info - CHYBNA ODPOVED", 6, false},
    {"IdentificationRefused",
     [](uint32_t) {
         ftsim_a_fault_head(nullptr, 0xE1);
         ftsim_a_fault(nullptr, FTSIM_ANSWER_ERROR, FTSIM_ONCE, 3);
     },
     0, VELTA3_DEVICE_FAILURE, "Open - povel Info - CHYBNA ODPOVED", 6, true},
};

class OpenRefused : public DeviceTest, public ::testing::WithParamInterface<Refusal> {};

}  // namespace

TEST_P(OpenRefused, AnswersItsCodeAndLeavesNothingOpen)
{
    const Refusal &r = GetParam();
    r.Arrange(Handle);
    EXPECT_EQ(VELTA3_Open(Handle, r.Index, RecordCall), r.Result);
    EXPECT_TRUE(Logged("Warning", r.Warning) || (r.OrWarning && Logged("Warning", r.OrWarning))) << r.Warning;
    EXPECT_TRUE(Listed(Handle, "Modul.OtevrenStatus=" + std::to_string(r.OtevrenStatus)));
    EXPECT_TRUE(Listed(Handle, "Modul.Otevren=0"));
    uint32_t a = 1, b = 1, c = 1, d = 1;
    EXPECT_EQ(VELTA3_GetKR7Description(Handle, &a, &b, &c, &d), r.Described ? 0u : VELTA3_DEVICE_FAILURE);
    EXPECT_EQ(a, r.Described ? 0x00020301u : 0u);
    if (!r.Described) {
        EXPECT_EQ(b | c | d, 0u);
    }
    for (const std::string &serial : {kSerialA, kSerialB}) {
        ftsim_channel_info info{};
        if (ftsim_channel(serial.c_str(), &info) == FTSIM_OK) {
            EXPECT_EQ(info.open, 0) << serial;
        }
    }
    if (r.Result == VELTA3_DEVICE_FAILURE) {
        // The protocol layer stops its threads before the link stops its own and closes.
        const size_t stops[] = {LogLineIndex("KR7    ", "Thread B stop"), LogLineIndex("KR7    ", "Thread A stop"),
                                LogLineIndex("USB    ", "Thread B stop"), LogLineIndex("USB    ", "Thread A stop")};
        EXPECT_TRUE(std::is_sorted(std::begin(stops), std::end(stops)));
        EXPECT_LT(stops[3], LogLines().size()) << "each stop is logged";
    }
}

INSTANTIATE_TEST_SUITE_P(, OpenRefused, ::testing::ValuesIn(Refusals),
                         [](const auto &p) { return std::string(p.param.Name); });

TEST_F(DeviceOpen, WithoutAScanNothingIsFound)
{
    const uint32_t fresh = VELTA3_Init();
    ASSERT_NE(fresh, 0u);
    EXPECT_EQ(VELTA3_Open(fresh, 0, nullptr), VELTA3_DEVICE_NOT_FOUND);
    EXPECT_EQ(VELTA3_Done(fresh), 0u);
}

TEST_F(DeviceOpen, InvalidHandleTouchesNothing)
{
    EXPECT_EQ(VELTA3_Open(0, 0, nullptr), VELTA3_INVALID_HANDLE);
    EXPECT_EQ(VELTA3_Close(0), VELTA3_INVALID_HANDLE);
    EXPECT_TRUE(Logged("Warning", "Open - NEPLATNY HNDL"));
    EXPECT_TRUE(Logged("Warning", "Close - NEPLATNY HNDL"));
}

TEST_F(DeviceOpen, CloseOfAHandleNeverOpened)
{
    EXPECT_EQ(VELTA3_Close(Handle), 0u);
    EXPECT_TRUE(Logged("Detail ", "Close (hndl=0x" + Hex8(Handle) + ")"));
    EXPECT_TRUE(Logged("Detail ", "Close - KR7_Done"));
    EXPECT_TRUE(Logged("Detail ", "Close - USB_Close"));
}

namespace {

// A device command with no device ends by thread A's time-out.
void CommandEndsByTimeout(uint32_t h, uint32_t commandID)
{
    const uint32_t wait = 0x80000000u;
    ASSERT_EQ(VELTA3_SendCommand(h, commandID, &wait, 1), 0u);
    uint32_t id = 0, response = 0, len = 0, status = VELTA3_RESPONSE_PENDING;
    ASSERT_TRUE(Eventually([&] {
        return VELTA3_ReadCommandResponse(h, 0, &id, &response, &len, &status) == 0 &&
               status != VELTA3_RESPONSE_PENDING;
    }));
    EXPECT_EQ(status, VELTA3_RESPONSE_TIMEOUT);
}

}  // namespace

// The callback is stored only once the link is up; a completion posted while
// none is stored waits in thread C for the next stored callback.
TEST_F(DeviceOpen, CallbackIsStoredOnlyPastTheLinkAndGetsWhatWaited)
{
    ftsim_set_busy(kSerialA.c_str(), 1);
    ASSERT_EQ(VELTA3_Open(Handle, 0, RecordCall), VELTA3_DEVICE_NOT_OPENED);
    CommandEndsByTimeout(Handle, 7);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Recorded().Count(), 0u);

    ftsim_set_busy(kSerialA.c_str(), 0);
    ASSERT_EQ(VELTA3_Open(Handle, 0, RecordCall), 0u);
    ASSERT_TRUE(Eventually([] { return Recorded().Count() == 1; }));
    EXPECT_EQ(Recorded().Get()[0], (Call{Handle, VELTA3_CALLBACK_COMMAND, 7}));
}

// The reset at the start of every open drops what the open before left:
// an open that then fails at the link keeps neither its callback nor its
// module's buffer sizes.
TEST_F(DeviceOpen, AReopenThatFailsAtTheLinkKeepsNothingOfTheOpenBefore)
{
    ASSERT_EQ(VELTA3_Open(Handle, 0, RecordCall), 0u);
    ASSERT_EQ(VELTA3_Close(Handle), 0u);
    ASSERT_TRUE(Listed(Handle, "Modul.MaxBufG=1048576"));
    ASSERT_FALSE(Listed(Handle, "ID.DrvCallback=0x00000000"));
    ftsim_set_busy(kSerialB.c_str(), 1);
    ASSERT_EQ(VELTA3_Open(Handle, 0, RecordCall), VELTA3_DEVICE_NOT_OPENED);
    EXPECT_TRUE(Listed(Handle, "ID.DrvCallback=0x00000000"));
    Buffers m;
    ASSERT_EQ(DeviceBuffers(Handle, m), 0u);
    EXPECT_EQ(m.OutSize, 0u);
    EXPECT_EQ(m.InSize, 0u);
    CommandEndsByTimeout(Handle, 9);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Recorded().Count(), 0u) << "no callback for a command that ended after the failed open";
}

TEST_F(DeviceOpen, CallbackStaysAfterAnOpenThatFailedOnTheModule)
{
    ftsim_a_fault(nullptr, FTSIM_ANSWER_NONE, FTSIM_ALWAYS, 0);
    ASSERT_EQ(VELTA3_Open(Handle, 0, RecordCall), VELTA3_DEVICE_FAILURE);
    CommandEndsByTimeout(Handle, 8);
    ASSERT_TRUE(Eventually([] { return Recorded().Count() == 1; }));
    EXPECT_EQ(Recorded().Get()[0], (Call{Handle, VELTA3_CALLBACK_COMMAND, 8}));
}

TEST_F(DeviceOpen, OpenWhileOpenIsRefusedAndTouchesNothing)
{
    ASSERT_EQ(VELTA3_Open(Handle, 0, nullptr), 0u);
    const uint8_t bytes[100] = {};
    uint32_t written = 0;
    ASSERT_EQ(VELTA3_WriteDataBuffer(Handle, bytes, sizeof bytes, &written), 0u);
    EXPECT_EQ(VELTA3_Open(Handle, 0, nullptr), VELTA3_NOT_POSSIBLE_NOW);
    EXPECT_TRUE(Logged("Warning", "Open - ZARIZENI JE JIZ OTEVRENO"));
    Buffers b;
    ASSERT_EQ(DataBuffers(Handle, b), 0u);
    EXPECT_EQ(b.OutCount, 100u);
    uint32_t status = 0;
    EXPECT_EQ(VELTA3_GetDeviceStatus(Handle, &status), 0u) << "the device still answers";
    EXPECT_EQ(VELTA3_Close(Handle), 0u);
    EXPECT_EQ(VELTA3_Open(Handle, 0, nullptr), 0u) << "after a close it opens again";
}

TEST_F(DeviceOpen, CaptureFilesAreCreatedAndAHeldOneIsSkipped)
{
    // Another writer holds one file: it is neither truncated nor taken.
    HeldFile held("OdeslanaDataDA_USB.bin", "held");
    ASSERT_TRUE(held.Held());
    ASSERT_EQ(VELTA3_Open(Handle, 0, nullptr), 0u);
    for (const char *name : kCaptureFiles)
        EXPECT_TRUE(FileExists(name)) << name;
    EXPECT_EQ(ReadFile("OdeslanaDataDA_USB.bin"), "held");
    // Received packets are captured whether input runs or not.
    EXPECT_TRUE(Eventually([] { return FileSize("PrijatePaketyAD_KR7.bin") >= 1040; }));
    ASSERT_EQ(VELTA3_Close(Handle), 0u);
    EXPECT_EQ(FileSize("PrijatePaketyAD_USB.bin"), 0u);
    EXPECT_EQ(FileSize("OdeslanePaketyDA_FT.bin"), 0u);
    held.Release();

    // A second open creates them anew, truncated.
    FILE *f = std::fopen("PrijatePaketyAD_USB.bin", "ab");
    ASSERT_NE(f, nullptr);
    std::fputs("older run", f);
    std::fclose(f);
    ASSERT_EQ(VELTA3_Open(Handle, 0, nullptr), 0u);
    ASSERT_EQ(VELTA3_Close(Handle), 0u);
    EXPECT_EQ(FileSize("PrijatePaketyAD_USB.bin"), 0u);
    EXPECT_EQ(FileSize("OdeslanaDataDA_USB.bin"), 0u) << "taken once it was free";
}

TEST_F(DeviceOpen, InputLeftInTheHostRingSurvivesClose)
{
    ASSERT_EQ(VELTA3_Open(Handle, 0, nullptr), 0u);
    ASSERT_EQ(VELTA3_StartStopDataBufferTransfer(Handle, 0, 1), 0u);
    Buffers b;
    ASSERT_TRUE(Eventually([&] { return DataBuffers(Handle, b) == 0 && b.InCount >= 4096; }));
    ASSERT_EQ(VELTA3_StartStopDataBufferTransfer(Handle, 0, 0), 0u);
    ASSERT_EQ(VELTA3_Close(Handle), 0u);
    ASSERT_EQ(DataBuffers(Handle, b), 0u);
    std::vector<uint8_t> data(b.InCount);
    uint32_t got = 0;
    ASSERT_EQ(VELTA3_ReadDataBuffer(Handle, data.data(), b.InCount, &got), 0u);
    EXPECT_EQ(got, b.InCount);
    StreamCheck stream;
    EXPECT_TRUE(stream.Take(data.data(), got));
}
