// What the bench asks of the operating system beyond the C++ library: the
// threads of the process with their CPU time, the resident memory, the
// machine's load and processes that spin.  bench_os_linux.cpp reads /proc,
// bench_os_win32.cpp asks the Win32 API.
#ifndef VELTA3_BENCH_OS_H
#define VELTA3_BENCH_OS_H

#include <cstdint>
#include <map>
#include <string>

struct OS_ThreadCpu {
    std::string Name;  // the system's name of the thread; empty when it has none
    double Seconds;    // CPU time used so far
};
// Every thread of the process, by the system's thread id.
using OS_Threads = std::map<uint32_t, OS_ThreadCpu>;

uint32_t OS_ThreadId();  // of the calling thread
OS_Threads OS_TakeThreads();
double OS_ResidentMiB();
// The file whose first line starts with the 1, 5 and 15 minute load
// averages; where the system has none, a path that does not open.
extern const char *const OS_LOAD_AVERAGE_FILE;

// Child processes that only burn CPU, ended with the bench whatever way it
// ends; returns how many started (0 where the system runs none).
int OS_StartSpinners(int n);
void OS_StopSpinners();

// The first line of a text file without its line end; empty when it cannot
// be read.  Shared by both systems' parts.
std::string OS_FirstLine(const std::string &path);

#endif
