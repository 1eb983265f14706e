// The bench's system part on Linux: /proc for threads, memory and load,
// fork for the spinning processes.
#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_os.h"

uint32_t OS_ThreadId() { return static_cast<uint32_t>(gettid()); }

// schedstat's first field is the run time in ns; far finer than stat's ticks.
OS_Threads OS_TakeThreads()
{
    OS_Threads snap;
    DIR *d = opendir("/proc/self/task");
    if (d == nullptr)
        return snap;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        const std::string sched = OS_FirstLine(base + "/schedstat");
        if (sched.empty())
            continue;
        snap[static_cast<uint32_t>(std::atoi(e->d_name))] = {OS_FirstLine(base + "/comm"),
                                                             std::strtod(sched.c_str(), nullptr) / 1e9};
    }
    closedir(d);
    return snap;
}

double OS_ResidentMiB()
{
    long pages = 0, resident = 0;
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (f != nullptr) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

const char *const OS_LOAD_AVERAGE_FILE = "/proc/loadavg";

// ---- processes that spin --------------------------------------------------------

// Children of the bench, as a build beside the application would be: same
// session, so the scheduler groups them with the bench.
static std::vector<pid_t> Spinners;

void OS_StopSpinners()
{
    for (pid_t pid : Spinners) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    Spinners.clear();
}

[[noreturn]] static void Spin(pid_t parent)
{
    // The death signal follows the forking thread, which is main's; a parent
    // gone before the call is seen in getppid.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(0);
    volatile uint64_t turns = 0;
    for (;;)
        turns = turns + 1;
}

int OS_StartSpinners(int n)
{
    [[maybe_unused]] static const bool stopAtExit = std::atexit(OS_StopSpinners) == 0;
    const pid_t parent = getpid();
    for (int i = 0; i < n; ++i) {
        const pid_t pid = fork();
        if (pid == 0)
            Spin(parent);
        if (pid > 0)
            Spinners.push_back(pid);
    }
    return static_cast<int>(Spinners.size());
}
