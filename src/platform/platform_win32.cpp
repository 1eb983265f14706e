// Win32 implementation of the platform layer.
#include "platform/platform.h"
#include "platform/platform_seams.h"

#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <new>

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 texts are handed to the system as they are");

uint32_t PL_TickCount() { return GetTickCount(); }

uint64_t PL_TimeNs()
{
    static const uint64_t frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<uint64_t>(f.QuadPart);
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const uint64_t ticks = static_cast<uint64_t>(now.QuadPart);
    return ticks / frequency * 1000000000u + ticks % frequency * 1000000000u / frequency;
}

static thread_local uint32_t pausedMs = 0;

void PL_Sleep(uint32_t ms)
{
    pausedMs += ms;
    Sleep(ms);
}

uint32_t PL_PausedMs() { return pausedMs; }

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

// A timer that ends waits shorter than the scheduler's millisecond; systems
// before it have none, and their short waits last a millisecond.
static HANDLE HighResolutionTimer()
{
    return CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
}

// Without an event the wait is a plain pause, as the header allows.
PL_Event::PL_Event() : Handle(CreateEventW(nullptr, FALSE, FALSE, nullptr)), Timer(HighResolutionTimer()) {}

PL_Event::~PL_Event()
{
    for (HANDLE h : {Handle, Timer})
        if (h)
            CloseHandle(h);
}

void PL_EventSignal(PL_Event &event)
{
    if (event.Handle)
        SetEvent(event.Handle);
}

bool PL_EventWait(PL_Event &event, uint32_t ms)
{
    if (!event.Handle) {
        Sleep(ms);
        return false;
    }
    return WaitForSingleObject(event.Handle, ms) == WAIT_OBJECT_0;
}

constexpr uint32_t PL_US_PER_MS = 1000;

// A wait below a millisecond ends by the timer; its ms bound only guards a
// timer that could not be set.
bool PL_EventWaitUs(PL_Event &event, uint32_t us)
{
    const uint32_t ms = (us + PL_US_PER_MS - 1) / PL_US_PER_MS;
    if (!event.Handle || !event.Timer || us % PL_US_PER_MS == 0)
        return PL_EventWait(event, ms);
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(us) * 10;  // relative, in 100 ns
    if (!SetWaitableTimer(event.Timer, &due, 0, nullptr, nullptr, FALSE))
        return PL_EventWait(event, ms);
    const HANDLE both[2] = {event.Handle, event.Timer};
    return WaitForMultipleObjects(2, both, FALSE, ms) == WAIT_OBJECT_0;
}

// One step above the normal threads of the process and of the machine's
// other work: enough to run first when woken, while the application keeps
// the higher steps for its own threads.
void PL_ThreadPreferLatency() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL); }

// Thread names are left to the debugger on Windows.
void PL_ThreadSetName(const char *) {}

static std::atomic<int> timerRequests{0};

void PL_TimerBegin()
{
    timeBeginPeriod(1);
    timerRequests.fetch_add(1, std::memory_order_relaxed);
}

void PL_TimerEnd()
{
    timerRequests.fetch_sub(1, std::memory_order_relaxed);
    timeEndPeriod(1);
}

int PL_TimerRequests() { return timerRequests.load(std::memory_order_relaxed); }

// The system's conversions take int lengths; the driver's texts are short.
static int SystemLength(size_t length) { return static_cast<int>(std::min<size_t>(length, INT_MAX)); }

std::u16string PL_AnsiToUnicode(std::string_view ansi)
{
    const int length = SystemLength(ansi.size());
    const int needed = MultiByteToWideChar(CP_ACP, 0, ansi.data(), length, nullptr, 0);
    if (needed <= 0)
        return {};
    std::u16string out(static_cast<size_t>(needed), u'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi.data(), length, reinterpret_cast<wchar_t *>(out.data()), needed);
    return out;
}

// Characters that the code page lacks become the system's default character.
std::string PL_UnicodeToAnsi(std::u16string_view text)
{
    // The converted text is allocated: a test may make it run out.
    PL_AllocationPoint();
    const int length = SystemLength(text.size());
    const auto *wide = reinterpret_cast<const wchar_t *>(text.data());
    const int needed = WideCharToMultiByte(CP_ACP, 0, wide, length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return {};
    std::string out(static_cast<size_t>(needed), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide, length, out.data(), needed, nullptr, nullptr);
    return out;
}

static std::wstring WideName(const char *name)
{
    const std::u16string wide = PL_AnsiToUnicode(name);
    return std::wstring(wide.begin(), wide.end());
}

const char *const PL_D2XX_LIBRARY = "FTD2XX.DLL";

// A bare name leaves the search to the system's default order.
PL_Library PL_LibraryLoad(const char *bareName) { return LoadLibraryW(WideName(bareName).c_str()); }

void *PL_LibrarySymbol(PL_Library lib, const char *name)
{
    return lib ? reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(lib), name)) : nullptr;
}

void PL_LibraryFree(PL_Library lib)
{
    if (lib)
        FreeLibrary(static_cast<HMODULE>(lib));
}

struct PL_File {
    HANDLE Handle;
};

// Read sharing only: a second writer is refused by the system before the
// file is truncated.
PL_File *PL_FileCreateShared(const char *name)
{
    const HANDLE h = CreateFileW(WideName(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    PL_File *file = new (std::nothrow) PL_File{h};
    if (!file)
        CloseHandle(h);
    return file;
}

bool PL_FileWrite(PL_File *file, const void *data, size_t count)
{
    if (!file)
        return false;
    const auto *bytes = static_cast<const char *>(data);
    while (count > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(count, 0x40000000u));
        DWORD written = 0;
        if (!WriteFile(file->Handle, bytes, chunk, &written, nullptr) || written != chunk)
            return false;
        bytes += chunk;
        count -= chunk;
    }
    return true;
}

void PL_FileClose(PL_File *file)
{
    if (!file)
        return;
    CloseHandle(file->Handle);
    delete file;
}

static PL_DateTime DateTimeFrom(const SYSTEMTIME &t)
{
    return PL_DateTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

PL_DateTime PL_LocalTime()
{
    SYSTEMTIME t{};
    GetLocalTime(&t);
    return DateTimeFrom(t);
}

PL_DateTime PL_UtcTime()
{
    SYSTEMTIME t{};
    GetSystemTime(&t);
    return DateTimeFrom(t);
}

// The first character of the user's time separator, read once for the
// process; ":" when the locale gives none that fits one byte of a log line.
static char LocaleTimeSeparator()
{
    wchar_t text[8] = {};
    if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_STIME, text, static_cast<int>(std::size(text))) <= 0)
        return ':';
    const wchar_t first = text[0];
    return first > 0x20 && first < 0x7F ? static_cast<char>(first) : ':';
}

char PL_TimeSeparator()
{
    static const char separator = LocaleTimeSeparator();
    return separator;
}

// The SYSTEMTIME of `t` with its day of the week, which a date format may show.
static bool SystemTimeOf(const PL_DateTime &t, SYSTEMTIME &out)
{
    SYSTEMTIME in{};
    in.wYear = static_cast<WORD>(t.Year);
    in.wMonth = static_cast<WORD>(t.Month);
    in.wDay = static_cast<WORD>(t.Day);
    in.wHour = static_cast<WORD>(t.Hour);
    in.wMinute = static_cast<WORD>(t.Minute);
    in.wSecond = static_cast<WORD>(t.Second);
    FILETIME f{};
    return SystemTimeToFileTime(&in, &f) && FileTimeToSystemTime(&f, &out);
}

// The user's short date and long time of `t`, in UTF-8; empty when the system
// formats neither.
static std::string UserDateTimeText(const SYSTEMTIME &t)
{
    wchar_t date[128] = {}, time[128] = {};
    if (GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &t, nullptr, date, static_cast<int>(std::size(date)),
                        nullptr) <= 0 ||
        GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &t, nullptr, time, static_cast<int>(std::size(time))) <= 0)
        return {};
    std::u16string text(reinterpret_cast<const char16_t *>(date));
    text += u' ';
    text += reinterpret_cast<const char16_t *>(time);
    return PL_UnicodeToUtf8(text);
}

// The numeric form when the system cannot format the date.
std::string PL_LocalDateTimeText(const PL_DateTime &t)
{
    SYSTEMTIME s{};
    std::string text;
    if (SystemTimeOf(t, s))
        text = UserDateTimeText(s);
    return text.empty() ? PL_NumericDateTimeText(t) : text;
}
