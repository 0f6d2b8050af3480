// Kernel objects of a process: the handle table that HANDLE values index,
// and the base of every object that a wait can name.
//
// A facility that brings a new kind of kernel object (open files,
// processes, message queues) derives it from KernelObject, or from
// Waitable when a wait can name it, and hands it out with AddHandle:
//
//   class ProcessObject : public plat::Completion { ... };
//   auto process = std::make_shared<ProcessObject>(...);
//   win::HANDLE h = plat::AddHandle(process);   // nullptr when the table is full
//   ...                                          // at the child's exit:
//   process->Signal();                           // ends the waits on it
//
// CloseHandle (win/handle.h) closes a handle of any kind; the object goes
// when its last handle is closed and no wait holds it any more.
#pragma once

#include <atomic>
#include <memory>
#include <span>

#include "win/errors.h"
#include "win/types.h"

namespace plat {

// Anything a kernel handle stands for. Reference counted: every handle and
// every wait in progress holds one reference.
class KernelObject {
public:
    KernelObject() = default;
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;
    virtual ~KernelObject() = default;
};

namespace detail {
class WaitDomain;
}

// An object that a wait can name.
//
// A wait asks the objects it names, all under one lock, whether they are
// signalled; when its condition holds it takes them (an auto-reset event
// resets, a mutex gets its owner), else it sleeps until woken or until the
// shortest PollInterval passes, and asks again.
//
// Objects of this process (threads, processes, queues) keep their state in
// this process: whoever changes what IsSignalled() reads changes it
// atomically and calls WakeWaiters() afterwards. Completion does all of
// that for objects that are signalled once, at an end.
class Waitable : public KernelObject {
public:
    // Whether a wait on this object would end now. Called with the wait
    // lock held; must not block and must not call back into this layer.
    virtual bool IsSignalled() = 0;

    // Takes the object for the waiting thread at the end of a wait that
    // found it signalled, within the same hold of the wait lock. Returns
    // true when the object was a mutex whose owner died holding it.
    virtual bool Take() { return false; }

    // The longest time in milliseconds that a waiter may sleep before it
    // asks IsSignalled() again, for a state that can change without a call
    // to WakeWaiters() (an owner that dies). INFINITE when every change
    // wakes the waiters.
    virtual win::DWORD PollInterval() { return win::INFINITE; }

    detail::WaitDomain& Domain() const { return *domain_; }

protected:
    // An object of this process.
    Waitable();
    // An object whose state lives in memory shared by the processes of a
    // suite root (named mutexes and events).
    explicit Waitable(detail::WaitDomain& domain) : domain_(&domain) {}

private:
    detail::WaitDomain* domain_;
};

// A waitable object that becomes signalled once and stays so: threads,
// processes.
class Completion : public Waitable {
public:
    // Marks the object signalled and ends the waits on it.
    void Signal();
    bool IsSignalled() override;

private:
    std::atomic<bool> signalled_{false};
};

// Wakes every wait of this process, so that each asks its objects again.
// Call after changing the state of a Waitable of this process.
void WakeWaiters();

// Waits until one (waitAll false) or all (waitAll true) of the objects are
// signalled, at most timeoutMs milliseconds (INFINITE: no limit). Returns
// WAIT_OBJECT_0 + i (the first signalled object, or 0 when all were
// waited for), WAIT_ABANDONED_0 + i when that object (with waitAll: any
// object i) was a mutex whose owner died holding it, WAIT_TIMEOUT, or
// WAIT_FAILED with ERROR_INVALID_PARAMETER for an empty list or one with
// a null entry.
win::DWORD WaitForObjects(std::span<const std::shared_ptr<Waitable>> objects, bool waitAll,
                          win::DWORD timeoutMs);

// Enters an object in this process's handle table and returns the new
// handle: a small nonzero value, a multiple of 4 that fits in 32 bits.
// Returns nullptr with ERROR_NOT_ENOUGH_MEMORY when the table is full, or
// with ERROR_INVALID_PARAMETER for a null object.
win::HANDLE AddHandle(std::shared_ptr<KernelObject> object);

// The object behind a handle, or nullptr with ERROR_INVALID_HANDLE for a
// handle that was never given out or has been closed.
std::shared_ptr<KernelObject> HandleObject(win::HANDLE handle);

// As HandleObject, for a handle that must name an object of kind T; a
// handle of another kind gives nullptr with ERROR_INVALID_HANDLE.
template <class T>
std::shared_ptr<T> HandleObjectAs(win::HANDLE handle) {
    std::shared_ptr<KernelObject> object = HandleObject(handle);
    if (!object) return nullptr;
    std::shared_ptr<T> typed = std::dynamic_pointer_cast<T>(std::move(object));
    if (!typed) win::SetLastError(win::ERROR_INVALID_HANDLE);
    return typed;
}

// Removes a handle from the table, dropping its reference; false with
// ERROR_INVALID_HANDLE when the handle names nothing. This is CloseHandle.
bool RemoveHandle(win::HANDLE handle);

// For tests of callers: while error is nonzero, creating or opening any
// named kernel object (mutex, event, file mapping) fails with that error.
void SetNamedObjectFailure(win::DWORD error);

}  // namespace plat
