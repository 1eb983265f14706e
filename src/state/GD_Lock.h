// The driver's locks: a mutex that clang's thread-safety analysis knows as
// a lock, its scoped hold, and the annotations that name what a lock
// guards.  Other compilers see plain code: the annotations are empty.
// The one order of the locks is GD_LOCK_ORDER (state/M_GlobalData.h).
#ifndef KORVA_GD_LOCK_H
#define KORVA_GD_LOCK_H

#include <mutex>

#if defined(__clang__)
#define GD_THREAD_ANNOTATION(attribute) __attribute__((attribute))
#else
#define GD_THREAD_ANNOTATION(attribute)
#endif

#define GD_CAPABILITY GD_THREAD_ANNOTATION(capability("mutex"))
#define GD_SCOPED_CAPABILITY GD_THREAD_ANNOTATION(scoped_lockable)
#define GD_ACQUIRE(...) GD_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define GD_RELEASE(...) GD_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A field read and written only under `lock`.
#define GD_GUARDED_BY(lock) GD_THREAD_ANNOTATION(guarded_by(lock))
// A function that runs under `lock`, taken by its caller.
#define GD_REQUIRES(lock) GD_THREAD_ANNOTATION(requires_capability(lock))

struct GD_CAPABILITY TGD_Lock {
    void lock() GD_ACQUIRE() { Mutex.lock(); }
    void unlock() GD_RELEASE() { Mutex.unlock(); }

private:
    std::mutex Mutex;
};

// Holds a lock from its construction to the end of its scope.
struct GD_SCOPED_CAPABILITY TGD_Guard {
    explicit TGD_Guard(TGD_Lock &lock) GD_ACQUIRE(lock) : Held(lock) { Held.lock(); }
    ~TGD_Guard() GD_RELEASE() { Held.unlock(); }
    TGD_Guard(const TGD_Guard &) = delete;
    TGD_Guard &operator=(const TGD_Guard &) = delete;

private:
    TGD_Lock &Held;
};

#endif
