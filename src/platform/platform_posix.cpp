// POSIX implementation of the platform layer.
#include "platform/platform.h"
#include "platform/platform_seams.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/futex.h>
#include <sys/prctl.h>
#endif

#include <cstdio>
#include <new>

static uint64_t MonotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

uint32_t PL_TickCount() { return static_cast<uint32_t>(MonotonicNs() / 1000000u); }

uint64_t PL_TimeNs() { return MonotonicNs(); }

static thread_local uint32_t pausedMs = 0;

// Sleeps until the clock the tick count reads shows the whole time passed, so
// a wait that sleeps out its time-out always finds it expired; a sleep cut
// short (a signal, a clock read on another processor) sleeps the rest.
void PL_Sleep(uint32_t ms)
{
    pausedMs += ms;
    uint64_t now = MonotonicNs();
    const uint64_t deadline = now + static_cast<uint64_t>(ms) * 1000000u;
    do {
        const uint64_t left = deadline - now;
        timespec ts{static_cast<time_t>(left / 1000000000u), static_cast<long>(left % 1000000000u)};
        nanosleep(&ts, nullptr);
        now = MonotonicNs();
    } while (now < deadline);
}

uint32_t PL_PausedMs() { return pausedMs; }

// The event's states.  A signal that finds its thread waiting wakes it; one
// that finds none only leaves the state for the next wait, without a system
// call.
enum : uint32_t { PL_EVENT_CLEAR = 0, PL_EVENT_SIGNALLED = 1, PL_EVENT_WAITING = 2 };

PL_Event::PL_Event() = default;
PL_Event::~PL_Event() = default;

#if defined(__linux__) && defined(SYS_futex)
// A futex sleeps on the state word itself: a condition variable costs its
// mutex and clock reads on every 1 ms pause of an idle stream thread.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "the kernel waits on the word itself");

static uint32_t *EventWord(PL_Event &event) { return reinterpret_cast<uint32_t *>(&event.State); }

static void EventSleep(PL_Event &event, uint32_t us)
{
    const timespec limit{static_cast<time_t>(us / 1000000u), static_cast<long>(us % 1000000u) * 1000L};
    syscall(SYS_futex, EventWord(event), FUTEX_WAIT_PRIVATE, PL_EVENT_WAITING, &limit, nullptr, 0);
}

static void EventWake(PL_Event &event)
{
    syscall(SYS_futex, EventWord(event), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}
#else
static void EventSleep(PL_Event &, uint32_t us)
{
    const timespec limit{static_cast<time_t>(us / 1000000u), static_cast<long>(us % 1000000u) * 1000L};
    nanosleep(&limit, nullptr);
}
static void EventWake(PL_Event &) {}
#endif

void PL_EventSignal(PL_Event &event)
{
    if (event.State.exchange(PL_EVENT_SIGNALLED, std::memory_order_acq_rel) == PL_EVENT_WAITING)
        EventWake(event);
}

// A wait cut short (a signal of the system, a wake that came late) only
// makes the next look at the rings come sooner.
bool PL_EventWaitUs(PL_Event &event, uint32_t us)
{
    uint32_t state = PL_EVENT_CLEAR;
    if (event.State.compare_exchange_strong(state, PL_EVENT_WAITING, std::memory_order_acq_rel))
        EventSleep(event, us);
    return event.State.exchange(PL_EVENT_CLEAR, std::memory_order_acq_rel) == PL_EVENT_SIGNALLED;
}

bool PL_EventWait(PL_Event &event, uint32_t ms) { return PL_EventWaitUs(event, ms * 1000u); }

#if defined(__linux__) && defined(SYS_sched_setattr) && defined(SYS_sched_getattr)
// The kernel's scheduling attributes, first version (48 bytes), as its
// interface defines them; libc gives no declaration of its own.
struct PL_SchedAttr {
    uint32_t Size;
    uint32_t Policy;
    uint64_t Flags;
    int32_t Nice;
    uint32_t Priority;
    uint64_t RuntimeNs;
    uint64_t DeadlineNs;
    uint64_t PeriodNs;
};
constexpr uint32_t PL_SCHED_ATTR_SIZE = 48;
static_assert(sizeof(PL_SchedAttr) == PL_SCHED_ATTR_SIZE, "the kernel reads the first version's layout");
constexpr uint32_t PL_SCHED_NORMAL = 0;
constexpr uint64_t PL_SCHED_FLAG_RESET_ON_FORK = 0x01;  // the one flag of a normal thread kept
// A slice of 0.1 ms: a woken thread gets the processor soon instead of
// waiting behind the long slices of busy neighbours.  The thread's own
// nice value is kept; any other policy is left as it is.
constexpr uint64_t PL_SHORT_SLICE_NS = 100000;
// The kernel may end a wait this much late to merge wake-ups (50 us unless
// set); a wait of 100 us for the bridge's queue cannot spare that.
constexpr unsigned long PL_TIMER_SLACK_NS = 1000;

void PL_ThreadPreferLatency()
{
    prctl(PR_SET_TIMERSLACK, PL_TIMER_SLACK_NS, 0, 0, 0);
    PL_SchedAttr attr{};
    if (syscall(SYS_sched_getattr, 0, &attr, PL_SCHED_ATTR_SIZE, 0) != 0 || attr.Policy != PL_SCHED_NORMAL)
        return;
    attr.Size = PL_SCHED_ATTR_SIZE;
    attr.Flags &= PL_SCHED_FLAG_RESET_ON_FORK;
    attr.RuntimeNs = PL_SHORT_SLICE_NS;
    syscall(SYS_sched_setattr, 0, &attr, 0);
}
#else
void PL_ThreadPreferLatency() {}
#endif

void PL_ThreadSetName(const char *name)
{
    char kept[16];
    std::snprintf(kept, sizeof kept, "%s", name);
    pthread_setname_np(pthread_self(), kept);
}

// Linux sleeps are fine-grained already; the requests are only counted.
static std::atomic<int> timerRequests{0};
void PL_TimerBegin() { timerRequests.fetch_add(1, std::memory_order_relaxed); }
void PL_TimerEnd() { timerRequests.fetch_sub(1, std::memory_order_relaxed); }
int PL_TimerRequests() { return timerRequests.load(std::memory_order_relaxed); }

const char *const PL_D2XX_LIBRARY = "libftd2xx.so";

PL_Library PL_LibraryLoad(const char *bareName) { return dlopen(bareName, RTLD_NOW | RTLD_LOCAL); }

void *PL_LibrarySymbol(PL_Library lib, const char *name) { return lib ? dlsym(lib, name) : nullptr; }

void PL_LibraryFree(PL_Library lib)
{
    if (lib)
        dlclose(lib);
}

struct PL_File {
    int Fd;
};

PL_File *PL_FileCreateShared(const char *name)
{
    const int fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return nullptr;
    // The lock is taken before truncating, so a held file is never emptied.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ftruncate(fd, 0) != 0) {
        close(fd);
        return nullptr;
    }
    PL_File *file = new (std::nothrow) PL_File{fd};
    if (!file)
        close(fd);
    return file;
}

bool PL_FileWrite(PL_File *file, const void *data, size_t count)
{
    if (!file)
        return false;
    const ssize_t written = write(file->Fd, data, count);
    return written >= 0 && static_cast<size_t>(written) == count;
}

void PL_FileClose(PL_File *file)
{
    if (!file)
        return;
    close(file->Fd);
    delete file;
}

static PL_DateTime DateTimeFrom(const tm &t, long nsec)
{
    return PL_DateTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                       t.tm_min,         t.tm_sec,     static_cast<int>(nsec / 1000000L)};
}

PL_DateTime PL_LocalTime()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    localtime_r(&ts.tv_sec, &t);
    return DateTimeFrom(t, ts.tv_nsec);
}

PL_DateTime PL_UtcTime()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    gmtime_r(&ts.tv_sec, &t);
    return DateTimeFrom(t, ts.tv_nsec);
}

char PL_TimeSeparator() { return ':'; }

std::string PL_LocalDateTimeText(const PL_DateTime &t) { return PL_NumericDateTimeText(t); }

// ISO-8859-1: the first 256 code points map one to one.
std::u16string PL_AnsiToUnicode(std::string_view ansi)
{
    std::u16string out;
    out.reserve(ansi.size());
    for (const char c : ansi)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    return out;
}

std::string PL_UnicodeToAnsi(std::u16string_view text)
{
    // The converted text is allocated: a test may make it run out.
    PL_AllocationPoint();
    std::string out;
    out.reserve(text.size());
    for (const char16_t c : text)
        out.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
    return out;
}
