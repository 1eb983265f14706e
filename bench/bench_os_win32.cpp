// The bench's system part on Windows: a thread snapshot and each thread's
// times, the working set; no spinning processes.
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include "bench_os.h"

uint32_t OS_ThreadId() { return static_cast<uint32_t>(GetCurrentThreadId()); }

static double Seconds(const FILETIME &t)  // of 100 ns units
{
    return double((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
}

// A thread's description (Windows 10, version 1607 and later; looked up, so
// that older systems run the bench too), in UTF-8.
static std::string ThreadName(HANDLE thread)
{
    using Describe = HRESULT(WINAPI *)(HANDLE, PWSTR *);
    static const auto describe = reinterpret_cast<Describe>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    PWSTR wide = nullptr;
    if (describe == nullptr || FAILED(describe(thread, &wide)) || wide == nullptr)
        return {};
    char text[64] = {};
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, sizeof text - 1, nullptr, nullptr);
    LocalFree(wide);
    return text;
}

// The system's snapshot lists the threads of every process; GetThreadTimes
// gives each one's kernel and user time.
OS_Threads OS_TakeThreads()
{
    OS_Threads snap;
    const HANDLE all = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (all == INVALID_HANDLE_VALUE)
        return snap;
    const DWORD self = GetCurrentProcessId();
    THREADENTRY32 e{};
    e.dwSize = sizeof e;
    for (BOOL more = Thread32First(all, &e); more; more = Thread32Next(all, &e)) {
        if (e.th32OwnerProcessID != self)
            continue;
        const HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, e.th32ThreadID);
        if (thread == nullptr)
            continue;
        FILETIME created, ended, kernel, user;
        if (GetThreadTimes(thread, &created, &ended, &kernel, &user))
            snap[e.th32ThreadID] = {ThreadName(thread), Seconds(kernel) + Seconds(user)};
        CloseHandle(thread);
    }
    CloseHandle(all);
    return snap;
}

double OS_ResidentMiB()
{
    PROCESS_MEMORY_COUNTERS counters{};
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return 0;
    return double(counters.WorkingSetSize) / (1024.0 * 1024.0);
}

// Windows keeps no load average; under wine the host's is at its drive Z:.
const char *const OS_LOAD_AVERAGE_FILE = "Z:\\proc\\loadavg";

int OS_StartSpinners(int) { return 0; }
void OS_StopSpinners() {}
