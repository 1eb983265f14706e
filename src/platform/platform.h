// The services of the operating system and run-time library that the driver
// uses, behind one small interface: a POSIX implementation here, a Win32 one
// for the Windows build.  The faults and stalls that tests arm are apart,
// in platform_seams.h.
#ifndef KORVA_PLATFORM_H
#define KORVA_PLATFORM_H

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

// --- Tick count and waits -------------------------------------------------

// Milliseconds since an arbitrary start, unsigned 32-bit, wrapping.
uint32_t PL_TickCount();

// Milliseconds from `start` to `now`, correct across the 32-bit wrap.
inline uint32_t PL_TickDiff(uint32_t start, uint32_t now) { return now - start; }

// A time-out that every wait of the driver shares: started once, asked often.
struct PL_Timeout {
    uint32_t Start;
    uint32_t Ms;
};
inline PL_Timeout PL_TimeoutStart(uint32_t ms) { return PL_Timeout{PL_TickCount(), ms}; }
// At the limit already: a caller's wait of ms lasts at most ms, and a limit
// of 0 does not wait at all (the device service's waits for its requests).
inline bool PL_TimeoutExpired(const PL_Timeout &t) { return PL_TickDiff(t.Start, PL_TickCount()) >= t.Ms; }
// Strictly beyond the limit: a module gets at least its whole time to answer,
// also when the tick count moves just after the start (the channel-A
// exchange).  A limit of 0 passes once any time has elapsed, and the largest
// limit never passes.
inline bool PL_TimeoutExceeded(const PL_Timeout &t) { return PL_TickDiff(t.Start, PL_TickCount()) > t.Ms; }

// Nanoseconds since an arbitrary start, for waits shorter than the tick.
uint64_t PL_TimeNs();

void PL_Sleep(uint32_t ms);
// Milliseconds the calling thread has asked PL_Sleep for, for tests.
uint32_t PL_PausedMs();

// A pause that a neighbour may end: PL_EventWait waits at most `ms` and
// returns early, true, once PL_EventSignal has been called; a signal given
// while nobody waits ends the next wait at once.  Signals do not add up (one
// wait takes them all), and signalling is safe from any thread while the
// event lives.  One thread waits on an event.  Without the system's event (it
// could not be made) a wait is a plain pause and a signal does nothing.
struct PL_Event {
    PL_Event();
    ~PL_Event();
    PL_Event(const PL_Event &) = delete;
    PL_Event &operator=(const PL_Event &) = delete;
#ifdef _WIN32
    void *Handle;  // an auto-reset event
    void *Timer;   // a high-resolution timer for the waits below 1 ms; may be null
#else
    std::atomic<uint32_t> State{0};  // clear, signalled or its thread waiting
#endif
};
void PL_EventSignal(PL_Event &event);
bool PL_EventWait(PL_Event &event, uint32_t ms);
// The same for a wait counted in microseconds; where the system cannot wait
// less than a millisecond, a shorter wait lasts about one.
bool PL_EventWaitUs(PL_Event &event, uint32_t us);

// Asks the system to run the calling thread soon after it wakes, and to end
// its short waits on time: a stream thread that waits most of the time and
// then has little to do.  What the system refuses changes nothing.
void PL_ThreadPreferLatency();
// Names the calling thread for the system's tools (up to 15 characters kept).
void PL_ThreadSetName(const char *name);

// System timer resolution of 1 ms, requested and given back in pairs.
void PL_TimerBegin();
void PL_TimerEnd();
int PL_TimerRequests();  // outstanding requests, for tests

// --- Worker thread ----------------------------------------------------------

// Created without running; Start runs Execute on a new thread (std::system_error
// when the system cannot make one); Terminate asks the body to end; WaitFor
// blocks until Execute has returned.  An exception that ends Execute goes no
// further than ExecuteFailed, on the same thread.
class PL_Thread {
public:
    PL_Thread() = default;
    PL_Thread(const PL_Thread &) = delete;
    PL_Thread &operator=(const PL_Thread &) = delete;
    virtual ~PL_Thread();

    void Start();
    void Terminate() { TerminateRequested.store(true, std::memory_order_release); }
    bool Terminated() const { return TerminateRequested.load(std::memory_order_acquire); }
    void WaitFor();
    std::thread::id Id() const { return Worker.get_id(); }
    bool IsCurrent() const { return Id() == std::this_thread::get_id(); }

protected:
    virtual void Execute() = 0;
    virtual void ExecuteFailed() noexcept {}

private:
    void Run(bool reaches) noexcept;
    std::thread Worker;
    std::atomic<bool> TerminateRequested{false};
};

// --- Dynamic library ----------------------------------------------------------

typedef void *PL_Library;

// Loads a library by its bare file name through the system's default search.
PL_Library PL_LibraryLoad(const char *bareName);
void *PL_LibrarySymbol(PL_Library lib, const char *name);
void PL_LibraryFree(PL_Library lib);

// Bare file name of the D2XX library on this system.
extern const char *const PL_D2XX_LIBRARY;

// --- Share-mode file ------------------------------------------------------------

// A file created (or truncated) for writing while others may read it but not
// write it.  Creation fails (null) when another writer holds it, or without
// memory for the record of it.
struct PL_File;

PL_File *PL_FileCreateShared(const char *name);
// Writes all bytes in one call; false when the file did not take them all.
bool PL_FileWrite(PL_File *file, const void *data, size_t count);
void PL_FileClose(PL_File *file);

// --- Time of day ----------------------------------------------------------------

struct PL_DateTime {
    int Year, Month, Day, Hour, Minute, Second, Millisecond;
};

PL_DateTime PL_LocalTime();
PL_DateTime PL_UtcTime();
// The locale's time separator.
char PL_TimeSeparator();
// "d.m.yyyy hh:nn:ss" with the locale's time separator.
std::string PL_NumericDateTimeText(const PL_DateTime &t);
// The locale's short date and long time, one blank between them; on Windows
// the user's formats, elsewhere the numeric form.
std::string PL_LocalDateTimeText(const PL_DateTime &t);

// --- Texts ------------------------------------------------------------------------

// Conversions between the system ANSI code page, UTF-16 and UTF-8.
std::u16string PL_AnsiToUnicode(std::string_view ansi);
std::string PL_UnicodeToAnsi(std::u16string_view text);
std::string PL_UnicodeToUtf8(std::u16string_view text);
// Of well-formed UTF-8 only, as the driver's own texts are.
std::u16string PL_Utf8ToUnicode(std::string_view text);

// The signed 32-bit decimal number that the whole text spells (an optional
// sign, then digits only); false for an empty text, any other character or a
// value out of range.
bool PL_TextToInt32(std::string_view text, int32_t &value);

#endif
