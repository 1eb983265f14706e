#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <atomic>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "TestDir.h"
#include "LogFile.h"
#include "platform/platform.h"
#include "platform/platform_seams.h"

TEST(TickCount, DifferencesHoldAcrossTheWrap)
{
    struct Case {
        uint32_t start, now, diff;
    } cases[] = {
        {0, 0, 0}, {100, 250, 150}, {0xFFFFFFF0u, 0x10u, 0x20u}, {0xFFFFFFFFu, 0, 1}, {1, 0, 0xFFFFFFFFu},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PL_TickDiff(c.start, c.now), c.diff) << c.start << " -> " << c.now;
}

TEST(TickCount, TimeoutExpiresAfterItsTime)
{
    const uint32_t start = PL_TickCount();
    const PL_Timeout t = PL_TimeoutStart(5);
    const PL_Timeout never = PL_TimeoutStart(0xFFFFFFFFu);
    PL_Sleep(10);
#ifdef _WIN32
    // The tick count moves in steps of the system timer, under wine on a
    // loaded machine late ones: time-outs are measured against it.
    for (int step = 0; step < 1000 && PL_TickDiff(start, PL_TickCount()) < 10; ++step)
        PL_Sleep(10);
#else
    EXPECT_GE(PL_TickDiff(start, PL_TickCount()), 10u) << "a sleep ends only once the tick count shows it";
#endif
    EXPECT_TRUE(PL_TimeoutExpired(t));
    EXPECT_FALSE(PL_TimeoutExpired(never));
    EXPECT_TRUE(PL_TimeoutExpired(PL_TimeoutStart(0)));
}

// A wait of at most 1 ms that a signal ends early; the upper bounds are
// wide, for a loaded machine: only the outcome counts.
constexpr uint32_t kLongWaitMs = 60000;
constexpr uint32_t kWideBoundMs = 30000;

TEST(Event, ASignalBeforeTheWaitEndsTheNextWaitOnly)
{
    struct Case {
        const char *what;
        int signals;
    } cases[] = {{"one signal", 1}, {"signals do not add up", 3}};
    for (const Case &c : cases) {
        PL_Event event;
        for (int i = 0; i < c.signals; ++i)
            PL_EventSignal(event);
        const uint32_t start = PL_TickCount();
        EXPECT_TRUE(PL_EventWait(event, kLongWaitMs)) << c.what;
        EXPECT_LT(PL_TickDiff(start, PL_TickCount()), kWideBoundMs) << c.what;
        EXPECT_FALSE(PL_EventWait(event, 1)) << c.what << ": the signal is taken by one wait";
    }
}

TEST(Event, AWaitWithNoSignalEndsByItself)
{
    PL_Event event;
    const uint32_t start = PL_TickCount();
    EXPECT_FALSE(PL_EventWait(event, 1));
    EXPECT_FALSE(PL_EventWaitUs(event, 100)) << "a wait below a millisecond";
    EXPECT_LT(PL_TickDiff(start, PL_TickCount()), 1000u);

    PL_EventSignal(event);
    EXPECT_TRUE(PL_EventWaitUs(event, 100)) << "a signal ends a short wait as a long one";
}

TEST(Event, ASignalFromAnotherThreadEndsAWait)
{
    PL_Event event;
    std::atomic<bool> ended{false};
    // The signaller repeats until the wait has ended, so it does not matter
    // whether its first signal comes before the wait begins.
    std::thread signaller([&] {
        for (int i = 0; i < 100000 && !ended.load(); ++i) {
            PL_EventSignal(event);
            PL_Sleep(1);
        }
    });
    const uint32_t start = PL_TickCount();
    const bool signalled = PL_EventWait(event, kLongWaitMs);
    const uint32_t waited = PL_TickDiff(start, PL_TickCount());
    ended.store(true);
    signaller.join();
    EXPECT_TRUE(signalled);
    EXPECT_LT(waited, kWideBoundMs);
}

#ifdef __linux__
// The scheduler's short slice is asked for without touching the thread's
// nice value, whether the kernel grants the slice or not.
TEST(PreferLatency, KeepsTheThreadsNiceValue)
{
    int before = 0, after = 0, raised = 0;
    std::thread worker([&] {
        const id_t self = static_cast<id_t>(gettid());
        raised = setpriority(PRIO_PROCESS, self, getpriority(PRIO_PROCESS, self) + 3);
        before = getpriority(PRIO_PROCESS, self);
        PL_ThreadPreferLatency();
        after = getpriority(PRIO_PROCESS, self);
    });
    worker.join();
    ASSERT_EQ(raised, 0);
    EXPECT_EQ(after, before);
}

// A short wait for the bridge ends on time, not up to 50 us late.
TEST(PreferLatency, NarrowsTheThreadsTimerSlack)
{
    int slack = 0;
    std::thread worker([&] {
        PL_ThreadPreferLatency();
        slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    });
    worker.join();
    EXPECT_GT(slack, 0);
    EXPECT_LE(slack, 1000);
}
#endif

using ShareFile = InTestDir;

TEST_F(ShareFile, RefusesASecondWriterWhileReadersRead)
{
    PL_File *f = PL_FileCreateShared("x.log");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(PL_FileWrite(f, "abc", 3));

    EXPECT_EQ(PL_FileCreateShared("x.log"), nullptr) << "second writer in the same process";
    EXPECT_EQ(ReadFile("x.log"), "abc") << "the refused writer must not truncate";

#ifndef _WIN32  // share modes hold for every process on Windows; the lock needs a look from outside
    const pid_t child = fork();
    if (child == 0)
        _exit(PL_FileCreateShared("x.log") == nullptr ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "second writer in a child process";

    const int reader = open("x.log", O_RDONLY);
    ASSERT_GE(reader, 0);
    char buf[4] = {};
    EXPECT_EQ(read(reader, buf, 3), 3);
    EXPECT_STREQ(buf, "abc");
    close(reader);
#endif

    PL_FileClose(f);
    PL_File *again = PL_FileCreateShared("x.log");
    ASSERT_NE(again, nullptr) << "free again once closed";
    EXPECT_EQ(ReadFile("x.log"), "") << "a new writer truncates";
    PL_FileClose(again);
}

// One moment in the listing's form: the numeric one here, the user's short
// date and long time on Windows.
TEST(DateTimeText, ListingFormOfOneMoment)
{
    const PL_DateTime t{2026, 2, 3, 14, 5, 6, 7};
    const std::string text = PL_LocalDateTimeText(t);
#ifdef _WIN32
    const SYSTEMTIME tuesday{2026, 2, 2, 3, 14, 5, 6, 0};
    wchar_t date[128] = {}, time[128] = {};
    ASSERT_GT(GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &tuesday, nullptr, date, 128, nullptr), 0);
    ASSERT_GT(GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &tuesday, nullptr, time, 128), 0);
    const std::u16string user = reinterpret_cast<const char16_t *>(date) + std::u16string(u" ") +
                                reinterpret_cast<const char16_t *>(time);
    EXPECT_EQ(text, PL_UnicodeToUtf8(user));
#else
    EXPECT_EQ(text, "3.2.2026 14:05:06");
#endif
}

#ifdef _WIN32
TEST(AnsiText, SystemCodePageKeepsAsciiAndReplacesWhatItLacks)
{
    std::string ascii;
    for (int c = 0; c < 128; ++c)
        ascii.push_back(static_cast<char>(c));
    const std::u16string wide = PL_AnsiToUnicode(ascii);
    EXPECT_EQ(wide, std::u16string(ascii.begin(), ascii.end()));
    EXPECT_EQ(PL_UnicodeToAnsi(wide), ascii);
    if (GetACP() != 1252)
        GTEST_SKIP() << "code page " << GetACP();
    EXPECT_EQ(PL_AnsiToUnicode("\x80\xE9\xFF"), u"\u20AC\u00E9\u00FF");
    EXPECT_EQ(PL_UnicodeToAnsi(u"\u20AC\u00E9\u00FF"), "\x80\xE9\xFF");
    EXPECT_EQ(PL_UnicodeToAnsi(u"a\u4E2Db"), "a?b");
}
#else
TEST(AnsiText, Latin1MapsOneToOneAndOthersBecomeQuestionMarks)
{
    std::string all;
    for (int c = 0; c < 256; ++c)
        all.push_back(static_cast<char>(c));
    const std::u16string wide = PL_AnsiToUnicode(all);
    ASSERT_EQ(wide.size(), 256u);
    for (int c = 0; c < 256; ++c)
        EXPECT_EQ(wide[c], static_cast<char16_t>(c));
    EXPECT_EQ(PL_UnicodeToAnsi(wide), all);
    EXPECT_EQ(PL_UnicodeToAnsi(u"a\u0100b\u20ACc"), "a?b?c");
}
#endif

namespace {
// A character of each length of UTF-8, as UTF-16 and UTF-8 spell it.
struct Utf8Case {
    std::u16string_view Unicode;
    std::string_view Utf8;
};
const Utf8Case Utf8Cases[] = {
    {u"A", "A"},
    {u"\u0159", "\xC5\x99"},
    {u"\u20AC", "\xE2\x82\xAC"},
    {u"\U0001F600", "\xF0\x9F\x98\x80"},
    {u"Timeout spuštění", "Timeout spu\xC5\xA1t\xC4\x9Bn\xC3\xAD"},
};
}  // namespace

TEST(Utf8Text, EncodesEachRange)
{
    for (const Utf8Case &c : Utf8Cases)
        EXPECT_EQ(PL_UnicodeToUtf8(c.Unicode), c.Utf8);
    EXPECT_EQ(PL_UnicodeToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(Utf8Text, DecodesEachRange)
{
    for (const Utf8Case &c : Utf8Cases)
        EXPECT_EQ(PL_Utf8ToUnicode(c.Utf8), c.Unicode);
}

namespace {
class CountingThread : public PL_Thread {
public:
    std::atomic<int> Passes{0};
    std::atomic<bool> Began{false};

protected:
    void Execute() override
    {
        Began = true;
        while (!Terminated()) {
            ++Passes;
            PL_Sleep(1);
        }
    }
};
}  // namespace

TEST(WorkerThread, RunsOnlyAfterStartAndEndsWhenAsked)
{
    auto *t = new CountingThread;
    PL_Sleep(5);
    EXPECT_FALSE(t->Began) << "created without running";
    t->Start();
    while (t->Passes < 3)
        PL_Sleep(1);
    EXPECT_FALSE(t->Terminated());
    t->Terminate();
    t->WaitFor();
    const int passes = t->Passes;
    PL_Sleep(5);
    EXPECT_EQ(t->Passes, passes) << "no pass after WaitFor";
    t->WaitFor();  // a second wait returns at once
    delete t;
}

namespace {
// A body that fails at once; the failure is seen on the thread itself.
class FailingThread : public PL_Thread {
public:
    std::atomic<bool> Failed{false};

protected:
    void Execute() override { throw std::bad_alloc(); }
    void ExecuteFailed() noexcept override { Failed = true; }
};
}  // namespace

TEST(WorkerThread, AFailingBodyEndsItsThreadAndNothingElse)
{
    FailingThread t;
    t.Start();
    t.WaitFor();
    EXPECT_TRUE(t.Failed);
}

// The test seam: the n-th thread from the arming cannot be made, or is made
// but never reaches its body; each fault happens once.
TEST(WorkerThread, FaultsMadeOnPurposeHitTheThreadTheyAreArmedFor)
{
    CountingThread first, second, third;
    PL_FaultArm(PL_FAULT_THREAD_CREATE, 2);
    first.Start();
    EXPECT_THROW(second.Start(), std::system_error);
    third.Start();
    while (first.Passes == 0 || third.Passes == 0)
        PL_Sleep(1);
    first.Terminate();
    third.Terminate();

    CountingThread silent;
    PL_FaultArm(PL_FAULT_THREAD_SILENT, 1);
    silent.Start();
    PL_Sleep(20);
    EXPECT_FALSE(silent.Began);
    silent.Terminate();
    silent.WaitFor();
    EXPECT_FALSE(silent.Began);

    PL_FaultArm(PL_FAULT_ALLOCATION, 2);
    EXPECT_NO_THROW(PL_AllocationPoint());
    EXPECT_THROW(PL_AllocationPoint(), std::bad_alloc);
    EXPECT_NO_THROW(PL_AllocationPoint());
}

namespace {
// Whether the allocation fault was due at each of n occasions, in order.
std::vector<bool> Occasions(int n)
{
    std::vector<bool> due;
    for (int i = 0; i < n; ++i)
        due.push_back(PL_FaultDue(PL_FAULT_ALLOCATION));
    return due;
}
}  // namespace

// A fault armed for one thread: another thread's occasions neither count
// nor meet it; the named thread meets it at its own n-th occasion, once.
TEST(WorkerThread, AFaultArmedForAThreadIsDueOnThatThreadOnly)
{
    PL_FaultArmOn(PL_FAULT_ALLOCATION, 3, std::this_thread::get_id());
    std::vector<bool> elsewhere;
    std::thread other([&] { elsewhere = Occasions(5); });
    other.join();
    EXPECT_EQ(elsewhere, std::vector<bool>(5, false));
    EXPECT_EQ(Occasions(4), (std::vector<bool>{false, false, true, false}));
}

TEST(TimerPeriod, RequestsNest)
{
    const int before = PL_TimerRequests();
    PL_TimerBegin();
    PL_TimerBegin();
    EXPECT_EQ(PL_TimerRequests(), before + 2);
    PL_TimerEnd();
    PL_TimerEnd();
    EXPECT_EQ(PL_TimerRequests(), before);
}

#ifdef _WIN32
const char *const kSystemLibrary = "KERNEL32.DLL";
const char *const kSystemFunction = "GetTickCount";
#else
const char *const kSystemLibrary = "libc.so.6";
const char *const kSystemFunction = "strlen";
#endif

TEST(DynamicLibrary, MissingLibraryAndSymbol)
{
    EXPECT_EQ(PL_LibraryLoad("libvelta3-no-such-library.so"), nullptr);
    EXPECT_EQ(PL_LibrarySymbol(nullptr, "x"), nullptr);
    PL_LibraryFree(nullptr);
    PL_Library self = PL_LibraryLoad(kSystemLibrary);
    ASSERT_NE(self, nullptr);
    EXPECT_NE(PL_LibrarySymbol(self, kSystemFunction), nullptr);
    EXPECT_EQ(PL_LibrarySymbol(self, "velta3_no_such_symbol"), nullptr);
    PL_LibraryFree(self);
}
