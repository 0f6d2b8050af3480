// What the server's COM objects share: the count of live objects (for
// DllCanUnloadNow), the client's current profile, the engine behind them,
// and the helpers every method hands its results out with. Invariant: a
// failure goes out as its HRESULT with the description set as the thread's
// error info, and an object handed out carries one reference, the caller's
// (on a null out pointer it is released at once).
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "quensync/engine.h"
#include "quensync/interfaces.h"
#include "win/com.h"

namespace quensync {

using win::BSTR;
using win::HRESULT;
using win::LONG;

extern std::atomic<int> g_objects;
// The profile the client works on: the last one it named by id, saved, or
// ran a contract of. The translator settings are those of its application.
extern std::atomic<int> g_currentProfile;
// The engine a test put in (QuenSyncUseEngine); none: the suite's.
extern std::atomic<Engine*> g_engine;

Engine& TheEngine();

HRESULT Fail(HRESULT hr, const std::string& description);
HRESULT Fail(const EngineStatus& status);

template <class T>
HRESULT Put(T value, T* out) {
    if (!out) return win::E_POINTER;
    *out = value;
    return win::S_OK;
}

HRESULT PutText(const std::string& text, BSTR* out);

// Hands a new object (one reference) out as interface I.
template <class I, class T>
HRESULT Give(T* object, I** out) {
    if (!out) {
        object->Release();
        return win::E_POINTER;
    }
    *out = static_cast<I*>(object);
    return win::S_OK;
}

template <class... Is>
class Object : public plat::ComObject<Is...> {
protected:
    Object() { ++g_objects; }
    ~Object() override { --g_objects; }
};

// The contract ids of a client's array (a one-dimensional array of VT_I4).
std::vector<int> IdsOf(const win::VARIANT& ids);

}  // namespace quensync
