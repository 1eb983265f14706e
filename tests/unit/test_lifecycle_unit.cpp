// Start-up and release seen from inside: the timer requests, the failure
// paths and the frame that every worker thread runs in.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <mutex>

#include "LogFile.h"
#include "TestDir.h"
#include "kr7/KR7_Stream.h"
#include "kr7/KR7_Thread.h"
#include "log/M_Log.h"
#include "ormi1/M_ORMI1.h"
#include "ormi1/ORMI1_Threads.h"
#include "platform/platform.h"
#include "state/GD_Thread.h"
#include "usb/USB_Threads.h"

using Lifecycle = InTestDir;

TEST_F(Lifecycle, HandleHoldsOneTimerRequestForItsLife)
{
    const int before = PL_TimerRequests();
    const uint32_t h = ORMI1_Init();
    ASSERT_NE(h, 0u);
    EXPECT_EQ(PL_TimerRequests(), before + 1);
    TPGD GD = GD_CheckHandle(h);
    ASSERT_NE(GD, nullptr);
    EXPECT_NE(GD->ORMI1.ID.ThreadA.load(), nullptr);
    EXPECT_NE(GD->ORMI1.ID.ThreadB.load(), nullptr);
    EXPECT_NE(GD->ORMI1.ID.ThreadC.load(), nullptr);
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
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find("Info    - HP      - Start programu -----"), std::string::npos);
    EXPECT_NE(lines[1].find("Info    - GD      - Init"), std::string::npos);
    EXPECT_NE(lines[2].find("Error   - ORMI1   - Init - EXCEPTION"), std::string::npos);
    EXPECT_NE(lines[3].find("Info    - HP      - Stop programu -----"), std::string::npos);
#endif
}

namespace {

template <typename Pred>
bool SoonTrue(Pred pred)
{
    for (int pauses = 0; pauses < 10000; ++pauses) {
        if (pred())
            return true;
        PL_Sleep(1);
    }
    return pred();
}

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
        TGD_Thread *thread = field->load();
        ASSERT_NE(thread, nullptr);
        SCOPED_TRACE(std::string(thread->Info.Tag) + thread->Info.Letter);
        ASSERT_TRUE(SoonTrue([&] { return thread->Pruchod.load() > 0; })) << "the loop counts its passes";
        const uint32_t before = thread->Pruchod.load();
        EXPECT_EQ(GD_ThreadHold(*field), thread);
        EXPECT_TRUE(GD_ThreadHeld(thread));
        EXPECT_GT(thread->Pruchod.load(), before) << "the hold waited for a held pass";
        GD_ThreadResume(thread);
        EXPECT_FALSE(GD_ThreadHeld(thread));
    }

    auto *c = static_cast<TORMI1_ThreadC *>(GD->ORMI1.ID.ThreadC.load());
    GD->ORMI1.ID.DrvCallback.store(CountCallback);
    TGD_Thread *held = GD_ThreadHold(GD->ORMI1.ID.ThreadC);
    {
        std::lock_guard<std::mutex> lock(c->CallBackLock);
        c->CB_Send = TORMI1_CallBack{true, 7, 0};
    }
    PL_Sleep(50);
    EXPECT_EQ(gCallbacks.load(), 0u) << "a held thread C calls nothing";
    GD_ThreadResume(held);
    EXPECT_TRUE(SoonTrue([] { return gCallbacks.load() == 1; }));
    EXPECT_EQ(ORMI1_Done(h), 0u);
}
