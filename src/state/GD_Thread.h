// The frame every worker thread of a handle shares: start with a bounded wait
// for the body to run, the body's start and stop lines, and the stop sequence.
#ifndef KORVA_GD_THREAD_H
#define KORVA_GD_THREAD_H

#include "platform/platform.h"
#include "state/M_GlobalData.h"

// The pause of every polling loop.
enum : uint32_t { GD_PAUSE_MS = 1 };
inline void GD_Pause() { PL_Sleep(GD_PAUSE_MS); }
// The pause of a stream thread (link B, protocol B, the data thread): the
// same 1 ms at most, ended early by a neighbouring stage that hands the
// thread work or frees room for it.  A signal is a hint: the thread looks
// at its rings again after every pause, so a lost or early one costs no
// more than the pause.  Each thread waits on the WakeB of its layer's ED.
//
// The wake chain, every signal of it:
//   from          to            for   after
//   link B        protocol B    work  handing a batch into USB.ED.KZBI
//   protocol B    data thread   work  decoding a batch into KR7.ED.KZBI
//   data thread   protocol B    room  taking KR7.ED.KZBI, while USB.ED.KZBI holds a packet
//   protocol B    link B        room  taking USB.ED.KZBI, while USB.ID.KZBI holds a packet
//   write export  data thread   work  bytes put into the host output ring
//   start export  data thread   work  setting the transfer words
//   data thread   protocol B    work  filling KR7.ED.KZBO
//   protocol B    data thread   room  taking KR7.ED.KZBO
//   protocol B    link B        work  filling USB.ED.KZBO
//   link B        protocol B    room  taking USB.ED.KZBO
// Input room is signalled only while the stage before holds packets for the
// ring: input is handed on about a packet at a time, and a signal for each
// would wake a thread for nothing.  Output room is signalled after every
// batch taken.  Two ends signal nothing.  The bridge: link B reads its
// levels every pass and waits for its transmit queue to drain (USB_Drain.h).
// The read export: room in the host input ring matters only once the ring
// is full, an overflow the status word reports already, and the rings
// before it hold many times the 1 ms the data thread takes to see the room;
// a signal per read would wake it for nothing nearly every time.
inline void GD_StreamPause(PL_Event &wake) { PL_EventWait(wake, GD_PAUSE_MS); }

// Pauses a starter waits for a new thread to report that it runs, and a
// holder for a held thread to begin its held pass.
enum : uint32_t { GD_THREAD_START_PAUSES = 1000, GD_THREAD_HOLD_PAUSES = 1000 };

// The time-out line of a start, as the link and the protocol log it; the
// protocol also keeps it as its start status.
extern const char GD_THREAD_START_TIMEOUT[];

// The log identity of a thread: category and tag of its layer and its letter.
struct TGD_ThreadInfo {
    uint32_t Category;
    const char *Tag;
    char Letter;
};

class TGD_Thread : public PL_Thread {
public:
    explicit TGD_Thread(const TGD_ThreadInfo &info) : Info(info) {}
    const TGD_ThreadInfo Info;
    TPGD GD = nullptr;
    TGD_Flag Spusten;
    // Passes begun and outstanding holds, both kept by the loop of GD_ThreadRun
    // and accessed sequentially consistent (see GD_ThreadHold).
    TGD_Word Passes;
    TGD_Word Holds;
    // An error raised in the thread, in a pass or in its body outside the
    // passes: the Error line, and what the thread's layer makes of it.
    // After a pass the loop goes on with the next one.
    virtual void ReportFailure() noexcept;

protected:
    // A body that failed outside its passes reports it with its stop line;
    // the thread ends.
    void ExecuteFailed() noexcept override;
};

// Start sequence: runs the thread and waits for it; the number of pauses made,
// GD_THREAD_START_PAUSES meaning the start timed out.  A thread the system
// cannot make is released and its error passed on; the field stays as it was.
uint32_t GD_ThreadStart(TPGD GD, TGD_Thread *thread, TGD_ThreadRef &field);
// The same, and a start that timed out logs `timeoutLine` (the thread's
// letter, then the pauses made) as a warning of the thread's layer.  The
// reference stays set either way, for the stop.
uint32_t GD_ThreadStartOrWarn(TPGD GD, TGD_Thread *thread, TGD_ThreadRef &field, const char *timeoutLine);

// Stop sequence.  A thread object has one owner, the field that refers to
// it: a stopper takes it out of the field with one exchange, so that each
// thread is told to end, waited for and released once, and a second stop
// finds nothing.  A null thread is skipped.
TGD_Thread *GD_ThreadTake(TGD_ThreadRef &field);
void GD_ThreadTerminateAndWait(TGD_Thread *thread);
void GD_ThreadRelease(TGD_Thread *thread);
void GD_ThreadStop(TGD_ThreadRef &field);

// A caller that resets what a thread works on holds it: the thread finishes
// the pass it is in, then serves nothing until resumed.  GD_ThreadHold
// holds the thread the field refers to and waits, at most
// GD_THREAD_HOLD_PAUSES pauses of 1 ms, until it has begun a held pass (no
// wait for a thread that has begun none); it returns the thread held, or
// null, for GD_ThreadResume.  The holder keeps the thread from being
// stopped meanwhile: holds and stops are made under the handle's lifecycle
// lock (release aside, which no other export of the handle may overlap).
TGD_Thread *GD_ThreadHold(TGD_ThreadRef &field);
void GD_ThreadResume(TGD_Thread *thread);
bool GD_ThreadHeld(const TGD_Thread *thread);

// Body frame: the start line, then (after any work of its own) the report
// that the loop runs; the stop line at the end.
void GD_ThreadBegin(TGD_Thread *thread);
void GD_ThreadRunning(TGD_Thread *thread);
void GD_ThreadEnd(TGD_Thread *thread);
// Counts a pass; false (after a 1 ms pause) while the thread is held.
bool GD_ThreadPass(TGD_Thread *thread);
// One failing pass ends only itself; it pauses as an idle pass does.
template <typename Thread>
void GD_ThreadTryPass(Thread &thread, void (*pass)(Thread &thread))
{
    try {
        pass(thread);
    } catch (...) {
        thread.ReportFailure();
        GD_Pause();
    }
}

// The body of every worker thread: the frame around the thread's passes,
// made until the thread is told to terminate; a held thread makes none, and
// a pass that fails ends only itself.
// `begin` (may be null) runs between the start line and the report that
// the loop runs.  Each pass tests the terminate request where its thread
// says.
template <typename Thread>
void GD_ThreadRun(Thread &thread, void (*pass)(Thread &thread), void (*begin)(Thread &thread) = nullptr)
{
    GD_ThreadBegin(&thread);
    if (begin)
        begin(thread);
    GD_ThreadRunning(&thread);
    while (!thread.Terminated())
        if (GD_ThreadPass(&thread))
            GD_ThreadTryPass(thread, pass);
    GD_ThreadEnd(&thread);
}

// The start of a stream thread, as GD_ThreadRun's `begin`: a thread that is
// woken for a short burst of work asks to be run soon.
template <typename Thread>
void GD_StreamThreadBegin(Thread &)
{
    PL_ThreadPreferLatency();
}

// The worker thread the caller runs on, and its record; null on any other thread.
const TGD_Thread *GD_ThreadCurrent();
TPGD GD_ThreadRecord();

// The thread's low 32 bits, as the listing shows references.
uint32_t GD_ThreadRefValue(const TGD_ThreadRef &field);

#endif
