/*
 * Runs the shared life cycle of a handle's worker threads. A starter publishes the thread in its
 * reference field and waits a bounded time for the body to report it runs; a stopper takes the
 * thread out of the field, ends it, waits and deletes it. While running, each pass is counted and
 * checked against a hold count, which lets a resetting caller pause the thread between passes. A
 * thread-local pointer names the worker the code runs on.
 */
#include "state/GD_Thread.h"

#include "log/M_Log.h"

// Per OS thread, so GD_ThreadCurrent and GD_ThreadRecord answer for the calling thread and give
// null on application threads.
static thread_local const TGD_Thread *CurrentThread = nullptr;

// %c takes the thread's letter and %u the pauses made, each 1 ms.
const char GD_THREAD_START_TIMEOUT[] = "Timeout spuštění thread, thread %c timeout = %u ms";

uint32_t GD_ThreadStart(TPGD GD, TGD_Thread *thread, TGD_ThreadRef &field)
{
    thread->GD = GD;
    // Cleared before Start, so the wait below sees only this run's report from GD_ThreadRunning.
    GD_Switch(thread->Spusten, false);
    try {
        thread->Start();
    } catch (...) {
        // The thread object is deleted and the error passed on; the field is not touched.
        delete thread;
        throw;
    }
    // Published with release only once the thread exists, so a stopper that loads the field sees
    // its GD.
    field.store(thread, std::memory_order_release);
    uint32_t pauses = 0;
    // Stops at GD_THREAD_START_PAUSES: a thread that reports after 3 pauses gives 3, one that
    // never reports gives 1000, which GD_ThreadStartOrWarn logs.
    while (!GD_On(thread->Spusten) && pauses < GD_THREAD_START_PAUSES) {
        GD_Pause();
        ++pauses;
    }
    return pauses;
}

uint32_t GD_ThreadStartOrWarn(TPGD GD, TGD_Thread *thread, TGD_ThreadRef &field, const char *timeoutLine)
{
    const uint32_t pauses = GD_ThreadStart(GD, thread, field);
    if (pauses >= GD_THREAD_START_PAUSES)
        Log_Printf(thread->Info.Category | LOG_WARNING, thread->Info.Tag, timeoutLine, thread->Info.Letter, pauses);
    return pauses;
}

// One exchange, so of two concurrent stoppers only one gets the thread; the other gets null.
TGD_Thread *GD_ThreadTake(TGD_ThreadRef &field) { return field.exchange(nullptr, std::memory_order_acq_rel); }

void GD_ThreadTerminateAndWait(TGD_Thread *thread)
{
    if (!thread)
        return;
    thread->Terminate();
    thread->WaitFor();
}

void GD_ThreadRelease(TGD_Thread *thread) { delete thread; }

void GD_ThreadStop(TGD_ThreadRef &field)
{
    TGD_Thread *thread = GD_ThreadTake(field);
    GD_ThreadTerminateAndWait(thread);
    // The object is deleted only after its body has ended; a null thread passes through both
    // steps.
    GD_ThreadRelease(thread);
}

bool GD_ThreadPass(TGD_Thread *thread)
{
    // Held passes are counted too, so a holder's wait ends at the next pass whether or not it runs
    // the body.
    thread->Passes.fetch_add(1, std::memory_order_seq_cst);
    if (!GD_ThreadHeld(thread))
        return true;
    GD_Pause();
    return false;
}

bool GD_ThreadHeld(const TGD_Thread *thread) { return thread->Holds.load(std::memory_order_seq_cst) != 0; }

// The hold is stored before the pass count is read, and a pass counts itself
// before it looks at the hold (both sequentially consistent): so the pass
// that moves the count on sees the hold, and everything of the pass before
// happened before the wait ends.
TGD_Thread *GD_ThreadHold(TGD_ThreadRef &field)
{
    TGD_Thread *thread = field.load(std::memory_order_acquire);
    if (!thread)
        return nullptr;
    thread->Holds.fetch_add(1, std::memory_order_seq_cst);
    const uint32_t begun = thread->Passes.load(std::memory_order_seq_cst);
    // No pass has begun, so none can be in progress.
    if (begun == 0)
        return thread;
    // Ends once Passes moves past begun, the next pass having seen the hold, or after 1000 pauses;
    // the thread is returned either way.
    for (uint32_t pauses = 0;
         thread->Passes.load(std::memory_order_seq_cst) == begun && pauses < GD_THREAD_HOLD_PAUSES; ++pauses)
        GD_Pause();
    return thread;
}

void GD_ThreadResume(TGD_Thread *thread)
{
    // Holds is a count, so nested holds each need their own resume.
    if (thread)
        thread->Holds.fetch_sub(1, std::memory_order_seq_cst);
}

static void ThreadLine(const TGD_Thread *thread, const char *what)
{
    Log_Printf(thread->Info.Category | LOG_INFO, thread->Info.Tag, "Thread %c %s", thread->Info.Letter, what);
}

// "USB B", "KR7 A", "ORMI1 C": the tag without its padding and the letter.
static void NameThread(const TGD_Thread *thread)
{
    char name[16];
    size_t n = 0;
    // Stops at the tag's first space or after 13 characters, leaving room in 16 bytes for the
    // space, the letter and the terminator.
    for (const char *t = thread->Info.Tag; *t != '\0' && *t != ' ' && n < sizeof name - 3; ++t)
        name[n++] = *t;
    name[n++] = ' ';
    name[n++] = thread->Info.Letter;
    name[n] = '\0';
    PL_ThreadSetName(name);
}

void GD_ThreadBegin(TGD_Thread *thread)
{
    CurrentThread = thread;
    NameThread(thread);
    ThreadLine(thread, "start");
}

void GD_ThreadRunning(TGD_Thread *thread) { GD_Switch(thread->Spusten, true); }

void GD_ThreadEnd(TGD_Thread *thread)
{
    ThreadLine(thread, "stop");
    CurrentThread = nullptr;
}

const TGD_Thread *GD_ThreadCurrent() { return CurrentThread; }

TPGD GD_ThreadRecord() { return CurrentThread ? CurrentThread->GD : nullptr; }

void TGD_Thread::ReportFailure() noexcept
{
    Log_Printf(Info.Category | LOG_ERROR, Info.Tag, "Thread %c - EXCEPTION", Info.Letter);
}

void TGD_Thread::ExecuteFailed() noexcept
{
    // The Error line, then the stop line, which also clears the current-thread pointer as a normal
    // end does.
    ReportFailure();
    GD_ThreadEnd(this);
}

uint32_t GD_ThreadRefValue(const TGD_ThreadRef &field)
{
    // Loaded relaxed; on 64-bit builds the pointer's upper half is dropped.
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(GD_Load(field)));
}
