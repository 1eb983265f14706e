// Start-up and release seen from inside: the timer requests and the failure paths.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "LogFile.h"
#include "TestDir.h"
#include "log/M_Log.h"
#include "ormi1/M_ORMI1.h"
#include "platform/platform.h"
#include "state/GD_Thread.h"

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
