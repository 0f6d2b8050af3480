// The server objects' shared state and result helpers (com_object.h).
#include "com_object.h"

#include "suite_engine.h"

namespace quensync {

// Holds the counters and the engine pointer that the COM objects share, and turns results into
// what a COM client expects. Both Fail overloads end in the one that leaves the description as the
// thread's error info and returns the HRESULT unchanged, even when no error object could be made.
std::atomic<int> g_objects{0};
std::atomic<int> g_currentProfile{0};
std::atomic<Engine*> g_engine{nullptr};

Engine& TheEngine() {
    Engine* e = g_engine.load();
    return e ? *e : SuiteEngine();
}

HRESULT Fail(HRESULT hr, const std::string& description) {
    win::ICreateErrorInfo* create = nullptr;
    if (win::CreateErrorInfo(&create) == win::S_OK) {
        BSTR text = plat::BstrFromText(description);
        create->SetDescription(text);
        win::SysFreeString(text);
        win::IErrorInfo* info = nullptr;
        if (create->QueryInterface(win::IID_IErrorInfo, reinterpret_cast<void**>(&info)) == win::S_OK) {
            win::SetErrorInfo(0, info);
            info->Release();
        }
        create->Release();
    }
    return hr;
}

HRESULT Fail(const EngineStatus& status) {
    // A status that reads as success still goes out as E_FAIL, so a caller of Fail does not report
    // success.
    return Fail(status.Ok() ? win::E_FAIL : status.hr, status.description);
}

HRESULT PutText(const std::string& text, BSTR* out) {
    if (!out) return win::E_POINTER;
    *out = plat::BstrFromText(text);
    return win::S_OK;
}

std::vector<int> IdsOf(const win::VARIANT& ids) {
    std::vector<int> out;
    // Anything but a one-dimensional VT_I4 array gives an empty list, and so does an empty array,
    // whose upper bound lies below its lower.
    if (ids.vt != (win::VT_ARRAY | win::VT_I4) || !ids.parray || win::SafeArrayGetDim(ids.parray) != 1) return out;
    win::LONG lo = 0, hi = -1;
    win::SafeArrayGetLBound(ids.parray, 1, &lo);
    win::SafeArrayGetUBound(ids.parray, 1, &hi);
    for (win::LONG i = lo; i <= hi; ++i) {
        win::LONG v = 0;
        if (win::SafeArrayGetElement(ids.parray, &i, &v) == win::S_OK) out.push_back(v);
    }
    return out;
}

}  // namespace quensync
