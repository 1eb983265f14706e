// Start-up and release seen from inside: the timer requests, the failure
// paths (also those the platform layer's test faults make: no thread or no
// memory to be had, a thread that never reports its start) and the frame
// that every worker thread runs in.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "AnswerTime.h"
#include "LogFile.h"
#include "TestDir.h"
#include "kr7/KR7_Stream.h"
#include "kr7/KR7_Thread.h"
#include "ftsim.h"
#include "korva_velta3.h"
#include "log/M_Log.h"
#include "ormi1/M_ORMI1.h"
#include "ormi1/ORMI1_Threads.h"
#include "platform/platform.h"
#include "platform/platform_seams.h"
#include "state/GD_Thread.h"
#include "usb/USB_Threads.h"

using Lifecycle = InTestDir;

namespace {
// The log of a start-up that had no record: start, the record's lines, stop.
void ExpectStartUpWithoutARecord()
{
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find("Info    - HP      - Start programu -----"), std::string::npos);
    EXPECT_NE(lines[1].find("Info    - GD      - Init"), std::string::npos);
    EXPECT_NE(lines[2].find("Error   - ORMI1   - Init - EXCEPTION"), std::string::npos);
    EXPECT_NE(lines[3].find("Info    - HP      - Stop programu -----"), std::string::npos);
}
}  // namespace

TEST_F(Lifecycle, HandleHoldsOneTimerRequestForItsLife)
{
    const int before = PL_TimerRequests();
    const uint32_t h = ORMI1_Init();
    ASSERT_NE(h, 0u);
    EXPECT_EQ(PL_TimerRequests(), before + 1);
    TPGD GD = GD_CheckHandle(h);
    ASSERT_NE(GD, nullptr);
    EXPECT_NE(GD_Load(GD->ORMI1.ID.ThreadA), nullptr);
    EXPECT_NE(GD_Load(GD->ORMI1.ID.ThreadB), nullptr);
    EXPECT_NE(GD_Load(GD->ORMI1.ID.ThreadC), nullptr);
    EXPECT_EQ(GD->Global.Diag, 0u);
    EXPECT_EQ(ORMI1_Done(h), 0u);
    EXPECT_EQ(PL_TimerRequests(), before);
}

TEST_F(Lifecycle, HeldLogFileFailsStartUpAndRestoresTheTimer)
{
    PL_File *holder = PL_FileCreateShared("DLL.log");
    ASSERT_NE(holder, nullptr);
    const int before = PL_TimerRequests();
    EXPECT_EQ(ORMI1_InitDiag(), 0u);
    EXPECT_EQ(PL_TimerRequests(), before);
    PL_FileClose(holder);
}

TEST_F(Lifecycle, SecondDiagHandleFailsWhileTheFirstHoldsTheLog)
{
    const uint32_t first = ORMI1_InitDiag();
    ASSERT_NE(first, 0u);
    EXPECT_EQ(GD_CheckHandle(first)->Global.Diag, 1u);
    EXPECT_EQ(ORMI1_InitDiag(), 0u);
    EXPECT_EQ(ORMI1_Done(first), 0u) << "the first handle is still alive";
}

// Without memory for the record, start-up logs start, the record's lines and
// stop, and returns 0.  Run in a child whose address space is too small.
TEST_F(Lifecycle, NoMemoryForTheRecord)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers reserve address space of their own";
#elif defined(_WIN32)
    GTEST_SKIP() << "needs fork and an address-space limit";
#else
    const pid_t child = fork();
    if (child == 0) {
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        // Room for what runs now, not for a record of two 20 MiB rings.
        limit.rlim_cur = 0;
        FILE *maps = fopen("/proc/self/statm", "r");
        unsigned long pages = 0;
        if (!maps || fscanf(maps, "%lu", &pages) != 1)
            _exit(2);
        fclose(maps);
        limit.rlim_cur = pages * static_cast<unsigned long>(sysconf(_SC_PAGESIZE)) + 16u * 1024u * 1024u;
        setrlimit(RLIMIT_AS, &limit);
        const uint32_t h = ORMI1_InitDiag();
        _exit(h == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ExpectStartUpWithoutARecord();
#endif
}

namespace {

std::atomic<uint32_t> gCallbacks{0};
void VELTA3_CALL CountCallback(uint32_t, uint32_t, uint32_t) { gCallbacks.fetch_add(1); }

}  // namespace

// All seven loops count their passes in the one frame, so a hold of any of
// them waits for a held pass; a held callback thread delivers nothing.
TEST_F(Lifecycle, EveryWorkerThreadHonoursAHold)
{
    const uint32_t h = ORMI1_Init();
    ASSERT_NE(h, 0u);
    TPGD GD = GD_CheckHandle(h);
    // The link and protocol threads, with no device: their passes find nothing to do.
    ASSERT_LT(GD_ThreadStart(GD, new TUSB_ThreadA, GD->USB.ID.ThreadA), GD_THREAD_START_PAUSES);
    ASSERT_LT(GD_ThreadStart(GD, new TUSB_ThreadB, GD->USB.ID.ThreadB), GD_THREAD_START_PAUSES);
    ASSERT_LT(GD_ThreadStart(GD, new TKR7_ThreadA, GD->KR7.ID.ThreadA), GD_THREAD_START_PAUSES);
    ASSERT_LT(GD_ThreadStart(GD, new TKR7_ThreadB, GD->KR7.ID.ThreadB), GD_THREAD_START_PAUSES);
    for (TGD_ThreadRef *field : {&GD->USB.ID.ThreadA, &GD->USB.ID.ThreadB, &GD->KR7.ID.ThreadA, &GD->KR7.ID.ThreadB,
                                 &GD->ORMI1.ID.ThreadA, &GD->ORMI1.ID.ThreadB, &GD->ORMI1.ID.ThreadC}) {
        TGD_Thread *thread = GD_Load(*field);
        ASSERT_NE(thread, nullptr);
        SCOPED_TRACE(std::string(thread->Info.Tag) + thread->Info.Letter);
        ASSERT_TRUE(Eventually([&] { return GD_Load(thread->Passes) > 0; })) << "the loop counts its passes";
        const uint32_t before = GD_Load(thread->Passes);
        EXPECT_EQ(GD_ThreadHold(*field), thread);
        EXPECT_TRUE(GD_ThreadHeld(thread));
        EXPECT_GT(GD_Load(thread->Passes), before) << "the hold waited for a held pass";
        GD_ThreadResume(thread);
        EXPECT_FALSE(GD_ThreadHeld(thread));
    }

    auto *c = static_cast<TORMI1_ThreadC *>(GD_Load(GD->ORMI1.ID.ThreadC));
    GD_Store(GD->ORMI1.ID.DrvCallback, CountCallback);
    TGD_Thread *held = GD_ThreadHold(GD->ORMI1.ID.ThreadC);
    {
        TGD_Guard lock(c->CallBackLock);
        c->CB_Send = TORMI1_CallBack{true, 7, 0};
    }
    PL_Sleep(50);
    EXPECT_EQ(gCallbacks.load(), 0u) << "a held thread C calls nothing";
    GD_ThreadResume(held);
    EXPECT_TRUE(Eventually([] { return gCallbacks.load() == 1; }));
    EXPECT_EQ(ORMI1_Done(h), 0u);
}

namespace {

const char ORMI1_TAG[] = "ORMI1  ";
const std::string kStop = "Stop programu " + std::string(54, '-');

void DisarmFaults()
{
    for (const PL_Fault f : {PL_FAULT_THREAD_CREATE, PL_FAULT_THREAD_SILENT, PL_FAULT_ALLOCATION})
        PL_FaultArm(f, 0);
}

// A start-up or open made under one fault; the fault is off again afterwards.
template <typename Call>
auto UnderFault(PL_Fault fault, uint32_t nth, Call call)
{
    PL_FaultArm(fault, nth);
    const auto result = call();
    DisarmFaults();
    return result;
}

// Nobody holds "DLL.log" any more.
bool LogReleased()
{
    PL_File *f = PL_FileCreateShared("DLL.log");
    PL_FileClose(f);
    return f != nullptr;
}

class StartUpFaults : public InTestDir {
protected:
    void TearDown() override { DisarmFaults(); }
};

}  // namespace

// The n-th device-service thread cannot be made: start-up returns 0, stops
// the threads it started, releases the record and the log.
TEST_F(StartUpFaults, NoThreadToBeHadReleasesAllItTook)
{
    const char *const stops[] = {"Thread A stop", "Thread B stop"};
    for (uint32_t nth = 1; nth <= 3; ++nth) {
        SCOPED_TRACE(nth);
        const int timers = PL_TimerRequests();
        EXPECT_EQ(UnderFault(PL_FAULT_THREAD_CREATE, nth, [] { return VELTA3_InitDiag(); }), 0u);
        EXPECT_EQ(PL_TimerRequests(), timers);
        EXPECT_TRUE(LogHas("Error  ", ORMI1_TAG, "Init - EXCEPTION"));
        for (uint32_t i = 0; i < 2; ++i)
            EXPECT_EQ(LogHas("Info   ", ORMI1_TAG, stops[i]), i + 1 < nth) << stops[i];
        ASSERT_FALSE(LogTexts("HP     ").empty());
        EXPECT_EQ(LogTexts("HP     ").back(), kStop);
        EXPECT_TRUE(LogReleased());
    }
}

// No memory for the registry's entry of the new record: the same lines as
// without memory for the record, and nothing is held afterwards.
TEST_F(StartUpFaults, NoMemoryForTheRecordsEntry)
{
    EXPECT_EQ(UnderFault(PL_FAULT_ALLOCATION, 1, [] { return VELTA3_InitDiag(); }), 0u);
    ExpectStartUpWithoutARecord();
    EXPECT_TRUE(LogReleased());
    const uint32_t h = VELTA3_InitDiag();
    ASSERT_NE(h, 0u) << "the next start-up finds the log free";
    EXPECT_EQ(VELTA3_Done(h), 0u);
}

// A device-service thread that never reports its start: a Warning with the
// pauses waited, and start-up goes on to a valid handle.
TEST_F(StartUpFaults, AServiceThreadThatNeverReportsItsStart)
{
    for (const char letter : {'A', 'B', 'C'}) {
        SCOPED_TRACE(letter);
        const uint32_t nth = static_cast<uint32_t>(letter - 'A' + 1);
        const uint32_t h = UnderFault(PL_FAULT_THREAD_SILENT, nth, [] { return VELTA3_InitDiag(); });
        ASSERT_NE(h, 0u);
        EXPECT_TRUE(LogHas("Warning", ORMI1_TAG, std::string("Init - THREAD ") + letter + " TIMEOUT = 1000 ms"));
        EXPECT_EQ(VELTA3_Done(h), 0u);
    }
}

namespace {

// A handle that has scanned the simulator's default module.
class DeviceFaults : public InTestDir {
protected:
    void SetUp() override
    {
        ftsim_reset();
        Handle = VELTA3_InitDiag();
        ASSERT_NE(Handle, 0u);
        GD = GD_CheckHandle(Handle);
        uint32_t count = 0;
        ASSERT_EQ(VELTA3_DevicesInSystem(Handle, &count), 0u);
        ASSERT_EQ(count, 1u);
    }
    void TearDown() override
    {
        DisarmFaults();
        EXPECT_EQ(VELTA3_Done(Handle), 0u);
    }
    uint32_t Open() { return VELTA3_Open(Handle, 0, nullptr); }
    // The description query into Texts.
    uint32_t Describe()
    {
        return VELTA3_GetDeviceDescription(Handle, Texts[0], Texts[1], Texts[2], Texts[3], Texts[4], Texts[5],
                                           Texts[6], Texts[7]);
    }
    // Nothing of the link or the protocol layer left open or running.
    void ExpectNothingOpen()
    {
        for (const char *serial : {"30012345A", "30012345B"}) {
            ftsim_channel_info info{};
            ASSERT_EQ(ftsim_channel(serial, &info), FTSIM_OK);
            EXPECT_EQ(info.open, 0) << serial;
        }
        for (const TGD_ThreadRef *t : {&GD->USB.ID.ThreadA, &GD->USB.ID.ThreadB, &GD->KR7.ID.ThreadA,
                                       &GD->KR7.ID.ThreadB})
            EXPECT_EQ(GD_Load(*t), nullptr);
        EXPECT_EQ(GD_Load(GD->ORMI1.Modul.Otevren), 0u);
    }
    uint32_t Handle = 0;
    TPGD GD = nullptr;
    char Texts[8][VELTA3_TEXT_BUFFER] = {};
};

}  // namespace

// The threads of an open are made in the order link A, link B, protocol A,
// protocol B.  Without one the open takes down what it started, answers as
// its failing step does, and the handle opens again afterwards.
TEST_F(DeviceFaults, OpenWithoutAThreadTakesDownWhatItStarted)
{
    struct Case {
        uint32_t Nth, Result, OtevrenStatus;
    };
    const Case cases[] = {{1, 102, 4}, {2, 102, 4}, {3, 103, 6}, {4, 103, 6}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Nth);
        EXPECT_EQ(UnderFault(PL_FAULT_THREAD_CREATE, c.Nth, [&] { return Open(); }), c.Result);
        EXPECT_EQ(GD_Load(GD->ORMI1.Modul.OtevrenStatus), c.OtevrenStatus);
        ExpectNothingOpen();
        ASSERT_EQ(Open(), 0u);
        ASSERT_EQ(VELTA3_Close(Handle), 0u);
    }
    EXPECT_TRUE(LogHas("Error  ", ORMI1_TAG, "Open - EXCEPTION"));
    EXPECT_TRUE(LogHas("Warning", ORMI1_TAG, "Open - ZARIZENI NELZE OTEVRIT"));
}

// Out of memory as the open takes the module's buffer sizes, after the
// identification copied its eight texts: taken down like a module failure.
TEST_F(DeviceFaults, OpenOutOfMemoryLateTakesDownWhatItStarted)
{
    EXPECT_EQ(UnderFault(PL_FAULT_ALLOCATION, 9, [&] { return Open(); }), 103u);
    EXPECT_TRUE(LogHas("Error  ", ORMI1_TAG, "Open - EXCEPTION"));
    EXPECT_EQ(GD_Load(GD->ORMI1.Modul.OtevrenStatus), 6u);
    ExpectNothingOpen();
    EXPECT_EQ(Open(), 0u);
}

// An error that escapes an export's work stops at the export: its Error
// line and 103; the handle goes on.
TEST_F(DeviceFaults, AnErrorStopsAtTheExportEdge)
{
    ASSERT_EQ(Open(), 0u);
    const auto describe = [&] { return Describe(); };
    EXPECT_EQ(UnderFault(PL_FAULT_ALLOCATION, 1, describe), 103u);
    EXPECT_TRUE(LogHas("Error  ", ORMI1_TAG, "GetDeviceDescription - EXCEPTION"));
    EXPECT_EQ(describe(), 0u);
    EXPECT_EQ(std::string(Texts[0]).substr(0, 8), "ORMI-300");
}

// Out of memory at any allocation of a description query (the eight texts
// taken from the record, then each converted for the caller): 103 comes with
// every text empty, never with the texts converted before the failure.
TEST_F(DeviceFaults, ADescriptionOutOfMemoryFillsNoText)
{
    ASSERT_EQ(Open(), 0u);
    const auto describe = [&] { return Describe(); };
    const uint32_t allocations = 2 * 8;
    for (uint32_t nth = 1; nth <= allocations; ++nth) {
        SCOPED_TRACE(nth);
        std::memset(Texts, 'x', sizeof Texts);
        EXPECT_EQ(UnderFault(PL_FAULT_ALLOCATION, nth, describe), 103u);
        for (const char *text : Texts)
            EXPECT_STREQ(text, "");
    }
    EXPECT_EQ(UnderFault(PL_FAULT_ALLOCATION, allocations + 1, describe), 0u) << "no allocation beyond these";
    EXPECT_EQ(std::string(Texts[7]).substr(0, 4), "3110");
}

namespace {

// Ends a request as device-service thread A does once the protocol layer
// has answered: the protocol record's Status, the request's copy, the flag.
template <typename Request, typename Povel>
void AnsweredAsThreadA(TPGD GD, Request &request, Povel &povel, uint32_t status)
{
    TGD_Guard lock(GD->TextAndResultLock);
    GD_Store(povel.Status, status);
    GD_Store(request.Status, status);
    GD_Lower(request.Stav);
}

// Open's identification, and a status query of another thread that thread
// A serves after it through the protocol layer's one identification record.
struct IdentifiedTwice {
    const char *Name;
    uint32_t Identification, StatusQuery;
    uint32_t Result;
};

const IdentifiedTwice IdentifiedTwiceCases[] = {
    {"OpensOnItsOwnAnswer", 0, 1, 0},
    {"FailsOnItsOwnFailure", 1, 0, 103},
};

std::ostream &operator<<(std::ostream &os, const IdentifiedTwice &c) { return os << c.Name; }

class OpenBesideAStatusQuery : public DeviceFaults, public ::testing::WithParamInterface<IdentifiedTwice> {};

}  // namespace

// Open raises the capabilities and then the identification; a pass of
// thread A may find only the identification raised, serve it, serve a
// status query of another thread next and the capabilities in its next
// pass.  Open's wait ends only then, and Open judges the answer to its own
// identification, not the status query's.  The test serves the requests in
// thread A's place.
TEST_P(OpenBesideAStatusQuery, JudgesItsOwnIdentification)
{
    const IdentifiedTwice &c = GetParam();
    TORMI1_Modul &m = GD->ORMI1.Modul;
    TKR7_ED &ed = GD->KR7.ED;
    TGD_Thread *threadA = GD_ThreadHold(GD->ORMI1.ID.ThreadA);
    ASSERT_NE(threadA, nullptr);
    uint32_t opened = 0;
    std::thread opener([&] { opened = Open(); });
    EXPECT_TRUE(Eventually([&] { return GD_Raised(m.StartFW.Stav); }));
    AnsweredAsThreadA(GD, m.StartFW, ed.PovelStartFW, 0);
    EXPECT_TRUE(Eventually([&] { return GD_Raised(m.Info.Stav); }));
    AnsweredAsThreadA(GD, m.Info, ed.PovelInfo, c.Identification);
    GD_Store(ed.PovelInfo.Status, c.StatusQuery);
    AnsweredAsThreadA(GD, m.Imp, ed.PovelImp, 0);
    opener.join();
    GD_ThreadResume(threadA);
    EXPECT_EQ(opened, c.Result);
    EXPECT_EQ(LogHas("Warning", ORMI1_TAG, "Open - povel Info - CHYBNA ODPOVED"), c.Result != 0);
}

INSTANTIATE_TEST_SUITE_P(, OpenBesideAStatusQuery, ::testing::ValuesIn(IdentifiedTwiceCases),
                         [](const auto &p) { return std::string(p.param.Name); });

// Device-service thread A fails while it copies an identification back:
// that pass ends with one Error line, the thread goes on with its next
// pass, so the handle opens again and its next command is served.
TEST_F(DeviceFaults, AServiceThreadWhosePassFailsGoesOn)
{
    ASSERT_EQ(Open(), 0u);
    uint32_t status = 0;
    // The failed copy back ends the query as failed.
    EXPECT_EQ(UnderFault(PL_FAULT_ALLOCATION, 1, [&] { return VELTA3_GetDeviceStatus(Handle, &status); }),
              VELTA3_DEVICE_FAILURE);
    ASSERT_EQ(VELTA3_Close(Handle), 0u);
    ASSERT_EQ(Open(), 0u);
    const uint32_t word = 0x20000000u;
    ASSERT_EQ(VELTA3_SendCommand(Handle, 5, &word, 1), 0u);
    uint32_t id = 0, response = 0, len = 0, responseStatus = VELTA3_RESPONSE_PENDING;
    for (int read = 0; read < 10 && responseStatus == VELTA3_RESPONSE_PENDING; ++read)
        ASSERT_EQ(
            VELTA3_ReadCommandResponse(Handle, VELTA3_READ_TIMEOUT_MAX, &id, &response, &len, &responseStatus), 0u);
    EXPECT_EQ(responseStatus, VELTA3_RESPONSE_DELIVERED);
    EXPECT_EQ(id, 5u);
    const std::vector<std::string> texts = LogTexts(ORMI1_TAG);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Thread A - EXCEPTION"), 1);
    EXPECT_TRUE(LogHas("Error  ", ORMI1_TAG, "Thread A - EXCEPTION"));
    EXPECT_FALSE(LogHas("Info   ", ORMI1_TAG, "Thread A stop"));
}

namespace {

struct SilentThread {
    const char *Name;
    uint32_t Nth;   // in the open's order: link A, link B, protocol A, protocol B
    const char *Tag;
    char Letter;
    uint32_t Result;
    const char *Warning;    // of the open, or none
    const char *OrWarning;  // the other one it may log, or none
};

// A module that never answers ends the command after its own 1000 ms, which
// the open's wait of 1100 ms normally outlasts; on a loaded machine the
// open's wait may run out first.
const char kWrongAnswer[] = "Open - povel StartFW - CHYBNA ODPOVED";
const char kNoAnswer[] = "Open - povel StartFW - TIMEOUT";

const SilentThread SilentThreads[] = {
    {"LinkA", 1, "USB    ", 'A', 103, kWrongAnswer, kNoAnswer},
    {"LinkB", 2, "USB    ", 'B', 0, nullptr, nullptr},
    {"ProtocolA", 3, "KR7    ", 'A', 103, kNoAnswer, nullptr},
    {"ProtocolB", 4, "KR7    ", 'B', 103, kWrongAnswer, kNoAnswer},
};

std::ostream &operator<<(std::ostream &os, const SilentThread &c) { return os << c.Name; }

class OpenWithASilentThread : public DeviceFaults, public ::testing::WithParamInterface<SilentThread> {};

}  // namespace

// A thread of the open that never reports its start is logged with the
// pauses waited.  The open goes on: without link thread A or with the
// directions left off (the protocol layer did not come up whole) the module
// never answers; without protocol thread A nothing runs the firmware start,
// and the open's own wait of 1100 ms runs out.
TEST_P(OpenWithASilentThread, IsLoggedAndTheOpenGoesOn)
{
    const SilentThread &c = GetParam();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(UnderFault(PL_FAULT_THREAD_SILENT, c.Nth, [&] { return Open(); }), c.Result);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_TRUE(LogHas("Warning", c.Tag, std::string("Timeout spuštění thread, thread ") + c.Letter +
                                             " timeout = 1000 ms"));
    if (c.Warning) {
        EXPECT_TRUE(LogHas("Warning", ORMI1_TAG, c.Warning) ||
                    (c.OrWarning && LogHas("Warning", ORMI1_TAG, c.OrWarning)));
        EXPECT_EQ(GD_Load(GD->ORMI1.Modul.OtevrenStatus), 6u);
        ExpectNothingOpen();
    }
    if (c.Nth == 3) {
        EXPECT_GE(ms.count(), 1000 + 1100) << "the start's wait, then the firmware start's";
    }
}

INSTANTIATE_TEST_SUITE_P(, OpenWithASilentThread, ::testing::ValuesIn(SilentThreads),
                         [](const auto &p) { return std::string(p.param.Name); });
